#include "platform/desktopnotifications.h"

#include "platform/linux/busservice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

#include <optional>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString CopyAction = QStringLiteral("copy-link");

struct Line
{
    QString text;
    QString link;
    QString copyLabel;
    int kind = 0;
    int seconds = 0;
};

// Some servers read the body as markup; a file name or link is only ever text.
QString Escaped(QString text)
{
    // The ampersand must come first; otherwise the one in "&lt;" would be escaped again.
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
}

} // namespace

struct DesktopNotifications::Private
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    uint shownId = 0;
    QString shownLink;
    // Sent just before the action it belongs to.
    QString activationToken;
    bool sending = false;
    // The newest line that came while the service had not yet given the id to replace.
    std::optional<Line> waiting;
};

DesktopNotifications::DesktopNotifications(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    if (!d->bus.isConnected())
        return;
    d->bus.connect(Service, Path, Interface, QStringLiteral("ActivationToken"), this,
                   SLOT(OnActivationToken(uint, QString)));
    d->bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                   SLOT(OnActionInvoked(uint, QString)));
    d->bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                   SLOT(OnNotificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::Available() const
{
    return BusServiceAvailable(d->bus, Service);
}

void DesktopNotifications::Show(const QString &text, const QString &link, const QString &copyLabel, int kind,
                                int seconds)
{
    d->waiting = Line{text, link, copyLabel, kind, seconds};
    if (!d->sending)
        Send();
}

void DesktopNotifications::Send()
{
    const Line line = *std::exchange(d->waiting, std::nullopt);
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QStringList actions;
    if (!line.link.isEmpty() && !line.copyLabel.isEmpty())
        actions << CopyAction << line.copyLabel;
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(line.kind == 1 ? 2 : 1))},
                            {QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()}};
    call << QGuiApplication::applicationDisplayName() << d->shownId << QString() << line.text << Escaped(line.link)
         << actions << hints << qint32(qMax(1, line.seconds) * 1000);
    d->sending = true;
    auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(call), this);
    const bool offersCopy = !actions.isEmpty();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, line, offersCopy](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        d->sending = false;
        const QDBusPendingReply<uint> reply = *w;
        if (!reply.isError()) {
            d->shownId = reply.value();
            d->shownLink = offersCopy ? line.link : QString();
        }
        if (d->waiting)
            Send();
        if (reply.isError())
            emit notShown(line.text, line.link, line.kind, line.seconds);
    });
}

void DesktopNotifications::OnActivationToken(uint id, const QString &token)
{
    d->activationToken = id == d->shownId && id != 0 ? token : QString();
}

void DesktopNotifications::OnActionInvoked(uint id, const QString &action)
{
    const QString token = std::exchange(d->activationToken, QString());
    if (id == d->shownId && id != 0 && action == CopyAction && !d->shownLink.isEmpty())
        emit copyLinkRequested(d->shownLink, token);
}

void DesktopNotifications::OnNotificationClosed(uint id, uint)
{
    // The close signal of an earlier or foreign notification must not clear the current one.
    if (id != d->shownId)
        return;
    d->shownId = 0;
    d->shownLink.clear();
}
