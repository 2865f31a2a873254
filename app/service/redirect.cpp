/*
 * Turns a redirect target into an absolute URL and compares the hosts of two URLs.
 */
#include "service/redirect.h"

#include <QUrl>

QByteArray RepairRedirectTarget(const QByteArray &target, const QByteArray &currentUrl)
{
    const QUrl current = QUrl::fromEncoded(currentUrl);
    QByteArray scheme = current.scheme().toLatin1();
    if (scheme.isEmpty())
        scheme = "http";
    QByteArray repaired = target.trimmed();
    repaired.replace(' ', "%20");
    if (repaired == "/./")
        repaired = "/";
    if (repaired.startsWith("//")) {
        // Protocol-relative: keep the current scheme, so https is never lowered to http.
        repaired = scheme + ':' + repaired;
    } else if (repaired.startsWith("./")) {
        QByteArray authority = QUrl::toAce(current.host());
        // The host comes without the brackets an IPv6 address needs before a port.
        if (current.host().contains(u':'))
            authority = '[' + current.host().toLatin1() + ']';
        if (current.port() != -1)
            authority += ':' + QByteArray::number(current.port());
        // Dropping only the dot roots the path at the host: on host h, port 8080, "./a" gives
        // "//h:8080/a" after the scheme, whatever folder the current URL is in.
        repaired = scheme + "://" + authority + repaired.mid(1);
    }
    return current.resolved(QUrl::fromEncoded(repaired)).toEncoded();
}

bool SameHost(const QByteArray &a, const QByteArray &b)
{
    const QString hostA = QUrl::fromEncoded(a).host();
    // Two URLs without a host do not count as equal.
    return !hostA.isEmpty() && hostA.compare(QUrl::fromEncoded(b).host(), Qt::CaseInsensitive) == 0;
}
