#include "serviceurls.h"

namespace {
QString fromEnv(const char *name, const char *fallback)
{
    QString url = qEnvironmentVariable(name);
    if (url.isEmpty())
        url = QString::fromLatin1(fallback);
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}
} // namespace

QString ApiBaseUrl()
{
    return fromEnv("VIDOBRANA_API_URL", VU_API_URL);
}

QString UploadBaseUrl()
{
    return fromEnv("VIDOBRANA_UPLOAD_URL", VU_UPLOAD_URL);
}
