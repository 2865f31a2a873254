#include "platform/launcherentry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

// The signal KDE Plasma's task manager, Ubuntu's dock, Dash to Dock and Plank read: the object path
// is ours to choose, the desktop file's URI says which icon it is about.
LauncherEntry::LauncherEntry(QString desktopFileId, QObject *parent)
    : QObject(parent)
    , m_appUri(QStringLiteral("application://") + desktopFileId)
{}

LauncherEntry::~LauncherEntry() = default;

void LauncherEntry::Publish(const State &state)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/cz/vidobrana/Uploader/LauncherEntry"),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    const QVariantMap properties{
        {QStringLiteral("progress"), qBound(0.0, state.progress, 1.0)},
        {QStringLiteral("progress-visible"), state.progressVisible},
        {QStringLiteral("count"), state.count},
        {QStringLiteral("count-visible"), state.countVisible},
        {QStringLiteral("urgent"), state.urgent},
    };
    signal.setArguments({m_appUri, properties});
    bus.send(signal);
}
