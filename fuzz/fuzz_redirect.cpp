// The Location header of a redirect, repaired and resolved against the URL it came from. The input is
// the header's value, a line break, and the current URL.

#include "fuzzsupport.h"

#include "service/http_thread.h"

#include <QUrl>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const qsizetype newline = bytes.indexOf('\n');
    const QByteArray location = newline < 0 ? bytes : bytes.left(newline);
    const QByteArray current = newline < 0 ? QByteArrayLiteral("https://api.example.test/a/b") : bytes.mid(newline + 1);

    const QByteArray target = RepairRedirectTarget(location, current);
    const QUrl currentUrl = QUrl::fromEncoded(current);
    // A target that is no URL comes back empty, which the worker refuses like any other scheme.
    if (location.trimmed().startsWith("//") && currentUrl.scheme() == QLatin1String("https"))
        FuzzCheck(!target.toLower().startsWith("http:"), "a protocol-relative target never lowers https");
    return 0;
}
