/*
 * Looks for a running owner of the name first and asks for the startable services only when there
 * is none; a disconnected bus or a failed reply counts as unavailable.
 */
#include "platform/linux/busservice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>

bool BusServiceAvailable(const QDBusConnection &bus, const QString &service)
{
    const QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return false;
    if (names->isServiceRegistered(service))
        return true;
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}
