#include "tlscheck.h"

#include "core/funkce.h"

#include <curl/curl.h>

bool CurlSupportsTls()
{
    // Asked by every worker; the library's build does not change while the program runs.
    static const bool supported = [] {
        const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
        return info && (info->features & CURL_VERSION_SSL);
    }();
    return supported;
}

void InstallTlsSupportProbe()
{
    SetTlsSupportProbe(&CurlSupportsTls);
}
