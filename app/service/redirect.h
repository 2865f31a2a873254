#pragma once

#include <QByteArray>

// The absolute URL a redirect goes to, after the target repairs, resolved against the current URL.
QByteArray RepairRedirectTarget(const QByteArray &target, const QByteArray &currentUrl);
