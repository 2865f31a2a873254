// A stand-in for the desktop's tray host on a private session bus, for tests: it owns
// "org.kde.StatusNotifierWatcher", says a host is present, and writes each registered tray item as one
// line "SERVICE PATH" into its journal, so that a test can read the item and click it.
//
//   fake-sni-watcher --journal FILE
//
// It prints "ready" once its name is owned.

#include "fakebus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>

namespace {

// Serves both as the bus name that main() claims and as the interface of the signal Watcher sends.
// introspect() spells the same name out by hand, so a change here has to be made there too.
const QString WatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Answers the calls on its object path by hand: handleMessage() picks the reply by member name
// alone, without looking at the message's interface. The item list lives as long as the process,
// and entries are not taken out of it.
class Watcher final : public QDBusVirtualObject
{
public:
    explicit Watcher(QString journal)
        : m_journal(std::move(journal))
    {}

    QString introspect(const QString &) const override
    {
        // A new property needs an entry in this XML, a case in Property() and a place in the
        // GetAll list below.
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QDBusConnection bus(connection);
        const QString member = message.member();
        if (member == QLatin1String("Introspect"))
            return false; // answered from introspect()
        if (member == QLatin1String("RegisterStatusNotifierItem")) {
            QString service = message.arguments().value(0).toString();
            QString path = QStringLiteral("/StatusNotifierItem");
            // The argument may be a bus name or an object path. "/Tray" sent by ":1.42" becomes
            // service ":1.42" and path "/Tray", with the sender's own bus name filled in;
            // "org.example.App" keeps its name and gets the default path.
            if (service.startsWith(QLatin1Char('/'))) {
                path = service;
                service = message.service();
            }
            // The list and the signal join service and path without a space (":1.42/Tray"), unlike
            // the journal line (":1.42 /Tray").
            m_items << QString(service + path);
            QFile file(m_journal);
            // Append keeps the lines of earlier registrations. If the file cannot be opened, the
            // item is still registered and answered.
            if (file.open(QIODevice::Append))
                file.write((service + QLatin1Char(' ') + path + QLatin1Char('\n')).toUtf8());
            bus.send(message.createReply());
            QDBusMessage registered =
                QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"), WatcherInterface,
                                           QStringLiteral("StatusNotifierItemRegistered"));
            registered << QString(service + path);
            bus.send(registered);
            return true;
        }
        if (member == QLatin1String("Get")) {
            // Get carries the interface first and the property name second, hence value(1). Its
            // reply type is a variant, so the value has to be wrapped in QDBusVariant.
            bus.send(message.createReply(
                QVariant::fromValue(QDBusVariant(Property(message.arguments().value(1).toString())))));
            return true;
        }
        if (member == QLatin1String("GetAll")) {
            QVariantMap all;
            for (const QString &name :
                 {QStringLiteral("RegisteredStatusNotifierItems"), QStringLiteral("IsStatusNotifierHostRegistered"),
                  QStringLiteral("ProtocolVersion")})
                all.insert(name, Property(name));
            bus.send(message.createReply(all));
            return true;
        }
        // Other calls, RegisterStatusNotifierHost among them, get an empty reply. Returning true
        // without one would leave the caller waiting for its timeout.
        bus.send(message.createReply());
        return true;
    }

private:
    QVariant Property(const QString &name) const
    {
        if (name == QLatin1String("IsStatusNotifierHostRegistered"))
            return true;
        if (name == QLatin1String("ProtocolVersion"))
            return 0;
        // Reached for RegisteredStatusNotifierItems, and equally for a name that is not known
        // here.
        return m_items;
    }

    QString m_journal;
    QStringList m_items;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QString journal = fakebus::ParseCommandLine(parser, {});

    QDBusConnection session = QDBusConnection::sessionBus();
    Watcher watcher(journal);
    if (!fakebus::Own(session, QStringLiteral("/StatusNotifierWatcher"), &watcher, WatcherInterface,
                      "fake-sni-watcher"))
        return 1;
    return fakebus::Serve();
}
