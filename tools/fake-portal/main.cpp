// A stand-in for the desktop portal's global shortcuts on a private session bus, for tests: it owns
// "org.freedesktop.portal.Desktop", answers CreateSession and BindShortcuts with Request objects whose
// Response signal follows the reply, closes sessions, and writes each call as one JSON line
// {"method", "path", "args"} into its journal. A line "activate ID" on its standard input makes it
// report that the user pressed the shortcut ID of the session bound last.
//
//   fake-portal --journal FILE [--refuse] [--without-shortcuts] [--decoy]
//
// --refuse answers BindShortcuts as cancelled by the user; --without-shortcuts offers no global
// shortcuts at all (an older portal); --decoy sends, before each answer, a successful Response on a
// request path the caller never asked for. It prints "ready" once its name is owned.

#include "fakebus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>

namespace {

// Plays the portal's two-step answers: a call gets a request path as its reply, and the outcome
// follows as a Response signal on that path. Portal::handleMessage() sorts the calls, journals
// those it accepts and leaves creating and binding sessions to Answer(), which sends both parts.
// Paths are built from the caller's bus name and its tokens, so no table of sessions or requests
// is kept. The session bound last is the only state that changes, and it links a binding to a
// later Activate(). The Shortcut types must be registered before calls are served.
const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One entry of the a(sa{sv}) list, used both for what the caller asks and for what is granted.
// Both operators below stream the fields in this order, which is the order on the bus.
struct Shortcut
{
    QString id;
    QVariantMap properties;
};

// The begin and end calls make the two values one structure, (sa{sv}); without them they would be
// marshalled as two separate values.
QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Option values may arrive bare or still in a variant wrapper, and both give the same text. A
// missing key gives an empty string.
QString Unwrapped(const QVariant &value)
{
    return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant().toString() : value.toString();
}

class Portal final : public QDBusVirtualObject
{
public:
    Portal(QString journal, bool refuse, bool withShortcuts, bool decoy)
        : m_journal(std::move(journal))
        , m_refuse(refuse)
        , m_withShortcuts(withShortcuts)
        , m_decoy(decoy)
    {}

    QString introspect(const QString &path) const override
    {
        // With --without-shortcuts the interface is missing from introspection as well as refused
        // in handleMessage(), so a caller sees the same thing whichever way it looks.
        if (path != Path || !m_withShortcuts)
            return {};
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
            "<method name=\"CreateSession\"><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"BindShortcuts\"><arg type=\"o\" direction=\"in\"/><arg type=\"a(sa{sv})\" "
            "direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"o\" direction=\"out\"/></method>"
            "<signal name=\"Activated\"><arg type=\"o\"/><arg type=\"s\"/><arg type=\"t\"/><arg type=\"a{sv}\"/>"
            "</signal>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QDBusConnection bus(connection);
        const QString member = message.member();
        // Left to QtDBus, which answers from introspect(). It comes before the checks below, which
        // would refuse it for its interface.
        if (member == QLatin1String("Introspect"))
            return false;
        const QVariantList in = message.arguments();
        // The caller's unique name as the portal puts it into object paths.
        const QString sender = message.service().mid(1).replace(u'.', u'_');
        // Close is called on a session's own path, so it is handled before the check that refuses
        // paths other than Path. The path isn't compared with the sessions handed out; the journal
        // keeps it, so a test can tell which one was closed.
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session") &&
            member == QLatin1String("Close")) {
            Record(member, message.path(), {});
            bus.send(message.createReply());
            return true;
        }
        // Calls refused here leave no journal line, so the journal shows nothing of an attempt to
        // use shortcuts that aren't offered.
        if (!m_withShortcuts || message.interface() != Interface || message.path() != Path) {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                              QStringLiteral("No such method")));
            return true;
        }
        if (member == QLatin1String("CreateSession") && in.size() == 1) {
            const QVariantMap options = qdbus_cast<QVariantMap>(in.at(0));
            // A caller ":1.42" with the token "t1" gets
            // /org/freedesktop/portal/desktop/session/1_42/t1. The token is the caller's choice,
            // so using it twice gives the same path twice.
            const QString session = Path + QStringLiteral("/session/") + sender + u'/' +
                                    Unwrapped(options.value(QStringLiteral("session_handle_token")));
            Record(member, message.path(), {Unwrapped(options.value(QStringLiteral("handle_token")))});
            // Creating a session succeeds with --refuse too, since that option acts on
            // BindShortcuts. The handle goes out as a plain string, while the request in the reply
            // is an object path.
            Answer(bus, message, sender, Unwrapped(options.value(QStringLiteral("handle_token"))), 0,
                   {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (member == QLatin1String("BindShortcuts") && in.size() == 4) {
            const QString session = in.at(0).value<QDBusObjectPath>().path();
            // The cast reads the undecoded list through the operator>> above, which works because
            // main() has registered both Shortcut and its list.
            const auto shortcuts = qdbus_cast<QList<Shortcut>>(in.at(1));
            const QVariantMap options = qdbus_cast<QVariantMap>(in.at(3));
            QJsonArray asked;
            QList<Shortcut> granted;
            for (const Shortcut &shortcut : shortcuts) {
                // Each shortcut goes into two lists: asked, in plain JSON for the journal, and
                // granted, for the Response. The wanted trigger is handed back as the trigger
                // description, so nothing is ever reassigned.
                const QString trigger = Unwrapped(shortcut.properties.value(QStringLiteral("preferred_trigger")));
                asked.append(
                    QJsonObject{{"id", shortcut.id},
                                {"description", Unwrapped(shortcut.properties.value(QStringLiteral("description")))},
                                {"preferred_trigger", trigger}});
                granted.append(
                    {shortcut.id,
                     {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
                      {QStringLiteral("trigger_description"), trigger}}});
            }
            Record(member, message.path(), {session, asked, in.at(2).toString()});
            // A later binding replaces this one, so Activate() reports on the newest session even
            // when several were bound.
            m_boundSession = session;
            // A refusal is response 1 with empty results; otherwise it is 0 with the granted list
            // in the caller's order.
            Answer(bus, message, sender, Unwrapped(options.value(QStringLiteral("handle_token"))), m_refuse ? 1 : 0,
                   m_refuse ? QVariantMap() : QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(granted)}});
            return true;
        }
        // Reached by other methods of this interface and by a known one with the wrong number of
        // arguments, for example CreateSession with two. Nothing is journaled.
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                          QStringLiteral("Unexpected call")));
        return true;
    }

    void Activate(QDBusConnection &bus, const QString &id) const
    {
        // Before the first BindShortcuts there is no session to name in the signal, so the input
        // line has no effect.
        if (m_boundSession.isEmpty())
            return;
        QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("Activated"));
        // The types have to give "osta{sv}", as introspect() declares. That is why the session is
        // wrapped as an object path and the time in milliseconds is a qulonglong.
        signal << QVariant::fromValue(QDBusObjectPath(m_boundSession)) << id
               << qulonglong(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
        bus.send(signal);
    }

private:
    // The reply names the request; its Response follows, as a real portal's does after its dialog.
    void Answer(QDBusConnection &bus, const QDBusMessage &message, const QString &sender, const QString &token,
                uint response, const QVariantMap &results)
    {
        // Built like the session path: sender "1_42" and token "r1" give .../request/1_42/r1. A
        // caller that knows its own name and token can thus listen before it calls.
        const QString request = Path + QStringLiteral("/request/") + sender + u'/' + token;
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // The 50 ms put the Response after the reply and give a caller time to subscribe to the
        // path it has just learned. Everything is captured by value because message and references
        // are gone by then.
        QTimer::singleShot(
            50, QCoreApplication::instance(), [bus, request, response, results, decoy = m_decoy, sender]() mutable {
                // The decoy goes out first, so a caller that takes a Response without comparing
                // its path picks up the wrong one. Its last path element is "decoy", which differs
                // from the real request unless the caller chose that very token.
                if (decoy) {
                    QDBusMessage fake = QDBusMessage::createSignal(
                        Path + QStringLiteral("/request/") + sender + QStringLiteral("/decoy"),
                        QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
                    const QList<Shortcut> all{Shortcut{QStringLiteral("show-hide"), QVariantMap()}};
                    QVariantMap granted;
                    // Both results are filled in, so the decoy looks like a success for
                    // CreateSession and for BindShortcuts alike.
                    granted.insert(QStringLiteral("session_handle"),
                                   QString(Path + QStringLiteral("/session/decoy/decoy")));
                    granted.insert(QStringLiteral("shortcuts"), QVariant::fromValue(all));
                    // The response code is an unsigned value on the bus, hence 0u; a plain 0 would
                    // be sent as a signed integer.
                    fake << 0u << granted;
                    bus.send(fake);
                }
                QDBusMessage signal = QDBusMessage::createSignal(
                    request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
                signal << response << results;
                bus.send(signal);
            });
    }

    void Record(const QString &method, const QString &path, const QJsonArray &args)
    {
        fakebus::AppendToJournal(m_journal, {{"method", method}, {"path", path}, {"args", args}});
    }

    QString m_journal;
    bool m_refuse;
    bool m_withShortcuts;
    bool m_decoy;
    QString m_boundSession;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption refuse(QStringLiteral("refuse"), QStringLiteral("Refuse every binding."));
    const QCommandLineOption without(QStringLiteral("without-shortcuts"), QStringLiteral("No global shortcuts."));
    const QCommandLineOption decoy(QStringLiteral("decoy"), QStringLiteral("Answer unasked requests too."));
    const QString journal = fakebus::ParseCommandLine(parser, {refuse, without, decoy});
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();

    QDBusConnection session = QDBusConnection::sessionBus();
    Portal portal(journal, parser.isSet(refuse), !parser.isSet(without), parser.isSet(decoy));
    if (!fakebus::Own(session, Path, &portal, Service, "fake-portal", QDBusConnection::SubPath))
        return 1;
    fakebus::ReadCommands([&](const QStringList &words) {
        if (words.size() == 2 && words.at(0) == QLatin1String("activate"))
            portal.Activate(session, words.at(1));
    });
    return fakebus::Serve();
}
