/*
 * Reads the feature flags of libcurl and registers that test with the core as a callback.
 */
#include "tlscheck.h"

#include "core/funkce.h"

#include <curl/curl.h>

bool CurlSupportsTls()
{
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    return info && (info->features & CURL_VERSION_SSL);
}

void InstallTlsSupportProbe()
{
    SetTlsSupportProbe(&CurlSupportsTls);
}
