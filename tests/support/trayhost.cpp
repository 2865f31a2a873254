#include "trayhost.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

FakeTrayHost::FakeTrayHost()
    : FakeBusService(QStringLiteral(VU_FAKE_SNI_WATCHER_PATH))
{}

// "SERVICE PATH" of the first registered item.
QStringList FakeTrayHost::item() const
{
    // Until the watcher has written its journal this gives an empty list, which hasItem() and
    // callItem() take as no item.
    QFile journal(journalPath());
    if (!journal.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(journal.readLine()).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool FakeTrayHost::hasItem() const
{
    return item().size() == 2;
}

QDBusMessage FakeTrayHost::call(QDBusMessage message) const
{
    // A connection of its own makes the request travel over the bus although the item lives in
    // this same process. It is opened at the first call and then kept.
    static QDBusConnection probe =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-probe"));
    QDBusPendingCall pending = probe.asyncCall(message);
    QDeadlineTimer deadline(5000);
    while (!pending.isFinished() && !deadline.hasExpired())
        QTest::qWait(10);
    // After five seconds without an answer this is an invalid message, which has no arguments.
    return pending.reply();
}

QDBusMessage FakeTrayHost::callItem(const QString &method, const QVariantList &arguments,
                                    const QString &interface) const
{
    const QStringList where = item();
    if (where.size() != 2)
        return {};
    QDBusMessage message = QDBusMessage::createMethodCall(where.at(0), where.at(1), interface, method);
    message.setArguments(arguments);
    return call(message);
}

QString FakeTrayHost::itemToolTip() const
{
    const QDBusMessage reply =
        callItem(QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")},
                 QStringLiteral("org.freedesktop.DBus.Properties"));
    // A property read through Get arrives wrapped in a variant, so the structure has to be
    // unpacked in two steps.
    const QDBusArgument tip = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName, title, text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    // The icon images are read only to get past them: the fields of a D-Bus structure come in a
    // fixed order, and title and text follow the array.
    while (!tip.atEnd()) {
        int width, height;
        QByteArray bytes;
        tip.beginStructure();
        tip >> width >> height >> bytes;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return title + text;
}

QDBusMessage FakeTrayHost::callMenu(const QString &method, const QVariantList &arguments) const
{
    const QDBusMessage property =
        callItem(QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")},
                 QStringLiteral("org.freedesktop.DBus.Properties"));
    const QString path = property.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return {};
    // The menu belongs to the same service as the item but has its own object path.
    QDBusMessage message =
        QDBusMessage::createMethodCall(item().value(0), path, QStringLiteral("com.canonical.dbusmenu"), method);
    message.setArguments(arguments);
    return call(message);
}

QList<QPair<int, QString>> FakeTrayHost::menu() const
{
    // Asks from the root (0), to any depth (-1) and for all properties (empty list). Argument 0 of
    // the reply is the revision, argument 1 the layout.
    const QDBusArgument root =
        callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()}).arguments().value(1).value<QDBusArgument>();
    QList<QPair<int, QString>> entries;
    int rootId = 0;
    QVariantMap rootProperties;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        // Each child is a variant with its own id, properties and children. The children are left
        // unread, so the result holds top-level entries only.
        const QDBusArgument entry = child.variant().value<QDBusArgument>();
        int id = 0;
        QVariantMap properties;
        entry.beginStructure();
        entry >> id >> properties;
        entry.endStructure();
        entries.append({id, properties.value(QStringLiteral("type")) == QLatin1String("separator")
                                ? QStringLiteral("-")
                                : properties.value(QStringLiteral("label")).toString()});
    }
    root.endArray();
    root.endStructure();
    return entries;
}

bool FakeTrayHost::clickMenu(int id) const
{
    // The 0u matters, as the event's timestamp is an unsigned D-Bus type. True means that the call
    // was answered, not that the entry did something.
    return callMenu(QStringLiteral("Event"), {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
               .type() == QDBusMessage::ReplyMessage;
}

// Returns 2 without running a test when the host does not start, otherwise the result of qExec.
// The host is stopped before host is cleared, so the pointer is valid for the whole run.
int ExecWithTrayHost(QObject &test, FakeTrayHost *&host, int argc, char **argv, bool withHost)
{
    FakeTrayHost running;
    if (withHost) {
        if (!running.start())
            return 2;
        host = &running;
    }
    QApplication app(argc, argv);
    const int result = QTest::qExec(&test, argc, argv);
    running.stop();
    host = nullptr;
    return result;
}
