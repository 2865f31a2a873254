#pragma once

#include <QByteArray>

// The absolute URL a redirect goes to, after the target repairs, resolved against the current URL.
QByteArray RepairRedirectTarget(const QByteArray &target, const QByteArray &currentUrl);
// Whether both URLs name the same host (case-insensitive; scheme and port may differ).
bool SameHost(const QByteArray &a, const QByteArray &b);
