/*
 * Chooses the service addresses at run time: an environment variable wins when it is set and not
 * empty, otherwise a built-in value is used. The two base addresses lose their trailing slashes,
 * because callers append paths that begin with one.
 */
#include "serviceurls.h"

#include "core/funkce.h"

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

QString ReportUrl()
{
    // The maker's report page is kept scrambled in the program, as it always was.
    static const char scrambled[] = "172047134249083141097202011100221111174006098242086185003151241009221047195246106"
                                    "221039190018104214020160012112248092177";
    const QString url = qEnvironmentVariable("VIDOBRANA_REPORT_URL");
    // An override is returned as given, trailing slash included.
    return url.isEmpty() ? UnscrambleText(QString::fromLatin1(scrambled)) : url;
}
