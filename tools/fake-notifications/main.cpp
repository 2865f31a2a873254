// A stand-in for the desktop's notification service on a private session bus, for tests: it owns
// "org.freedesktop.Notifications", answers Notify with an id (the replaced one when asked to replace)
// and writes each call as one JSON line {"method", "id", "args"} into its journal. A line
// "action ID KEY [TOKEN]" on its standard input makes it report that the user chose the action, first
// sending TOKEN as the action's activation token when given.
//
//   fake-notifications --journal FILE [--notify-error NAME]
//
// With --notify-error every Notify call is journalled and answered with the D-Bus error NAME.
//
// It prints "ready" once its name is owned.

#include "fakebus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace {

// Plays a notification service on one object path: calls come in through Server::handleMessage(),
// which numbers and journals notifications, and chosen actions go out as signals driven by
// standard input. main() registers the object, then the name, and serves both sides from its event
// loop. The state is the last id handed out and the journal's file name. Nothing is kept about a
// notification itself, so an action can be reported for whatever id the input line names.
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// The hints' keys and values as text; a byte (urgency) arrives as a number.
QJsonObject Hints(const QVariant &argument)
{
    QJsonObject hints;
    QVariantMap map;
    // QtDBus delivers an a{sv} argument undecoded, as a QDBusArgument, so it has to be read out
    // here; the string list of actions arrives ready to use.
    argument.value<QDBusArgument>() >> map;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QVariant value = it.value();
        // A value still in its variant wrapper is opened first, so the type test below sees the
        // inner type. A byte 2 then becomes the number 2, while a boolean true becomes the text
        // "true".
        if (value.canConvert<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        if (value.typeId() == QMetaType::UChar)
            hints.insert(it.key(), int(value.value<uchar>()));
        else
            hints.insert(it.key(), value.toString());
    }
    return hints;
}

class Server final : public QDBusVirtualObject
{
public:
    Server(QString journal, QString notifyError)
        : m_journal(std::move(journal))
        , m_notifyError(std::move(notifyError))
    {}

    QString introspect(const QString &) const override
    {
        // These signatures have to agree with handleMessage(): the eight inputs of Notify are the
        // eight arguments it checks for, and the "u" output is the id it returns.
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\">"
            "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" "
            "direction=\"in\"/>"
            "<arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
            "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
            "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
            "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QDBusConnection bus(connection);
        const QString member = message.member();
        if (member == QLatin1String("Introspect"))
            return false;
        const QVariantList in = message.arguments();
        if (member == QLatin1String("Notify") && in.size() == 8) {
            const uint replaces = in.at(1).toUInt();
            const uint id = !m_notifyError.isEmpty() ? 0 : replaces != 0 ? replaces : ++m_lastId;
            Record(member, id,
                   QJsonArray{in.at(0).toString(), qint64(replaces), in.at(2).toString(), in.at(3).toString(),
                              in.at(4).toString(), QJsonArray::fromStringList(in.at(5).toStringList()), Hints(in.at(6)),
                              in.at(7).toInt()});
            if (!m_notifyError.isEmpty())
                bus.send(message.createErrorReply(m_notifyError, QStringLiteral("refused by the test")));
            else
                bus.send(message.createReply(QVariant::fromValue(id)));
            return true;
        }
        if (member == QLatin1String("GetCapabilities")) {
            bus.send(message.createReply(QStringList{QStringLiteral("actions"), QStringLiteral("body")}));
            return true;
        }
        Record(member, 0, QJsonArray());
        bus.send(message.createReply());
        return true;
    }

    void Record(const QString &method, uint id, const QJsonArray &args)
    {
        fakebus::AppendToJournal(m_journal, {{"method", method}, {"id", qint64(id)}, {"args", args}});
    }

private:
    QString m_journal;
    QString m_notifyError;
    uint m_lastId = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption notifyError(
        QStringLiteral("notify-error"), QStringLiteral("Answer Notify with this D-Bus error."), QStringLiteral("name"));
    const QString journal = fakebus::ParseCommandLine(parser, {notifyError});

    QDBusConnection session = QDBusConnection::sessionBus();
    Server server(journal, parser.value(notifyError));
    if (!fakebus::Own(session, Path, &server, Interface, "fake-notifications"))
        return 1;
    fakebus::ReadCommands([&](const QStringList &words) {
        if ((words.size() == 3 || words.size() == 4) && words.at(0) == QLatin1String("action")) {
            if (words.size() == 4) {
                QDBusMessage token = QDBusMessage::createSignal(Path, Interface, QStringLiteral("ActivationToken"));
                token << words.at(1).toUInt() << words.at(3);
                session.send(token);
            }
            QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("ActionInvoked"));
            signal << words.at(1).toUInt() << words.at(2);
            session.send(signal);
        }
    });
    return fakebus::Serve();
}
