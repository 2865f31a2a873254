#pragma once

class QDBusConnection;
class QString;

// Whether a service answers on the bus now, or the bus would start it when called.
bool BusServiceAvailable(const QDBusConnection &bus, const QString &service);
