// A stand-in for the login manager on a private system bus, for tests and the demo. It owns
// "org.freedesktop.login1", answers the manager's calls the way its options say, and writes one JSON
// line per call into its journal. It can also stand in for a desktop session manager on the session
// bus. It refuses to run on the real system bus.
//
//   fake-login1 --journal FILE [--can-suspend ANSWER] [--can-hibernate ANSWER] [--fail METHOD[=ERROR]]...
//               [--delay METHOD=MS]... [--bad-type METHOD]... [--session-id ID] [--session-manager gnome|kde|xfce]
//
// It prints "ready" once its names are owned. The keep-awake lock's descriptor is watched: when the
// program closes it (or dies), the journal gets {"method":"InhibitorClosed","args":[MODE]}. The line "sleep true"
// (or "sleep false") on standard input sends PrepareForSleep as the manager does around a suspend.

#include "fakebus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// Answers D-Bus calls from settings fixed at startup and journals them, so a test can steer the
// replies and afterwards read what was asked. main() fills one Options from the command line; both
// FakeObject instances and the lock watchers read it by reference, so it has to outlive the event
// loop. A call enters through handleMessage(), which journals it, lets Answer() choose the reply
// and sends that at once or after a delay. Inhibit also leaves a pipe behind, whose closing adds a
// later journal line. The bus address is checked before anything connects.
struct Options
{
    QString journal;
    QHash<QString, QString> canAnswers; // "CanSuspend" -> "yes"
    QHash<QString, QString> failures;   // method -> error name
    QHash<QString, int> delays;         // method -> ms
    QStringList badTypes;
    QString sessionId = QStringLiteral("c7");
};

void Journal(const Options &options, const QString &method, const QVariantList &arguments)
{
    QJsonArray args;
    for (const QVariant &argument : arguments) {
        if (argument.canConvert<QDBusObjectPath>() && argument.typeId() == qMetaTypeId<QDBusObjectPath>())
            args.append(argument.value<QDBusObjectPath>().path());
        else if (argument.typeId() == qMetaTypeId<QDBusVariant>())
            args.append(QJsonValue::fromVariant(argument.value<QDBusVariant>().variant()));
        else
            args.append(QJsonValue::fromVariant(argument));
    }
    fakebus::AppendToJournal(options.journal, {{QStringLiteral("method"), method}, {QStringLiteral("args"), args}});
}

// Answers every call on the paths it is registered for, from the options.
class FakeObject final : public QDBusVirtualObject
{
public:
    FakeObject(const Options &options, QString introspection)
        : m_options(options)
        , m_introspection(std::move(introspection))
    {}

    QString introspect(const QString &) const override { return m_introspection; }

    // Returns true for every message, so QtDBus adds no reply of its own. The journal line comes
    // before the reply, so a caller that has its answer can already find the call there.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString method = message.member();
        Journal(m_options, method, message.arguments());
        const QDBusMessage reply = Answer(message);
        const int delay = m_options.delays.value(method, 0);
        // The reply is already built and only its sending waits, so a delay combines with --fail
        // or --bad-type. The lambda copies reply and connection because it runs after this call
        // has ended.
        if (delay > 0)
            QTimer::singleShot(delay, [reply, connection] { QDBusConnection(connection).send(reply); });
        else
            QDBusConnection(connection).send(reply);
        return true;
    }

private:
    QDBusMessage Answer(const QDBusMessage &message)
    {
        const QString method = message.member();
        if (m_options.failures.contains(method))
            return message.createErrorReply(m_options.failures.value(method), method + QStringLiteral(" refused"));
        if (m_options.badTypes.contains(method))
            return message.createReply(QVariant(int(7)));
        if (method.startsWith(QLatin1String("Can")))
            return message.createReply(m_options.canAnswers.value(method, QStringLiteral("yes")));
        if (method == QLatin1String("Inhibit"))
            return message.createReply(QVariant::fromValue(Inhibitor(message.arguments().value(3).toString())));
        if (method == QLatin1String("GetSessionByPID"))
            return message.createReply(QVariant::fromValue(
                QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_") + m_options.sessionId)));
        if (method == QLatin1String("Get") && message.arguments().value(1).toString() == QLatin1String("Id"))
            return message.createReply(QVariant::fromValue(QDBusVariant(m_options.sessionId)));
        return message.createReply();
    }

    // The write end goes to the caller; end of file on the read end means the lock was let go.
    QDBusUnixFileDescriptor Inhibitor(const QString &mode)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        QDBusUnixFileDescriptor descriptor(ends[1]);
        ::close(ends[1]);
        auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
        const Options &options = m_options;
        QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                         [notifier, &options, mode](QSocketDescriptor fd) {
                             char byte;
                             if (::read(int(fd), &byte, 1) > 0)
                                 return;
                             notifier->setEnabled(false);
                             ::close(int(fd));
                             Journal(options, QStringLiteral("InhibitorClosed"), {mode});
                             notifier->deleteLater();
                         });
        return descriptor;
    }

    // A reference, not a copy: main() declares the Options before the objects, so it is destroyed
    // after them.
    const Options &m_options;
    QString m_introspection;
};

struct SessionManagerName
{
    const char *key, *service, *path;
};

constexpr SessionManagerName SessionManagerNames[] = {
    {"gnome", "org.gnome.SessionManager", "/org/gnome/SessionManager"},
    {"kde", "org.kde.Shutdown", "/Shutdown"},
    {"xfce", "org.xfce.SessionManager", "/org/xfce/SessionManager"},
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption canSuspend(QStringLiteral("can-suspend"), QStringLiteral("CanSuspend answer."),
                                        QStringLiteral("answer"), QStringLiteral("yes"));
    const QCommandLineOption canHibernate(QStringLiteral("can-hibernate"), QStringLiteral("CanHibernate answer."),
                                          QStringLiteral("answer"), QStringLiteral("yes"));
    const QCommandLineOption fail(QStringLiteral("fail"), QStringLiteral("Answer METHOD with an error."),
                                  QStringLiteral("method[=error]"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Answer METHOD late."),
                                   QStringLiteral("method=ms"));
    const QCommandLineOption badType(QStringLiteral("bad-type"), QStringLiteral("Answer METHOD with an integer."),
                                     QStringLiteral("method"));
    const QCommandLineOption sessionId(QStringLiteral("session-id"), QStringLiteral("Own session id."),
                                       QStringLiteral("id"), QStringLiteral("c7"));
    const QCommandLineOption sessionManager(QStringLiteral("session-manager"),
                                            QStringLiteral("Also be the desktop's session manager."),
                                            QStringLiteral("gnome|kde|xfce"));
    Options options;
    options.journal =
        fakebus::ParseCommandLine(parser, {canSuspend, canHibernate, fail, delay, badType, sessionId, sessionManager});
    if (!fakebus::OnPrivateSystemBus("fake-login1"))
        return 2;

    options.canAnswers.insert(QStringLiteral("CanSuspend"), parser.value(canSuspend));
    options.canAnswers.insert(QStringLiteral("CanHibernate"), parser.value(canHibernate));
    for (const QString &entry : parser.values(fail)) {
        const QString name = entry.section(QLatin1Char('='), 1);
        options.failures.insert(entry.section(QLatin1Char('='), 0, 0),
                                name.isEmpty() ? QStringLiteral("org.freedesktop.DBus.Error.AccessDenied") : name);
    }
    for (const QString &entry : parser.values(delay))
        options.delays.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1).toInt());
    options.badTypes = parser.values(badType);
    options.sessionId = parser.value(sessionId);

    QDBusConnection system = QDBusConnection::systemBus();
    FakeObject manager(options, QString());
    if (!fakebus::Own(system, QStringLiteral("/org/freedesktop/login1"), &manager,
                      QStringLiteral("org.freedesktop.login1"), "fake-login1", QDBusConnection::SubPath))
        return 1;

    FakeObject desktop(options, QString());
    if (parser.isSet(sessionManager)) {
        QDBusConnection session = QDBusConnection::sessionBus();
        bool owned = false;
        for (const SessionManagerName &name : SessionManagerNames) {
            if (parser.value(sessionManager) != QLatin1String(name.key))
                continue;
            owned = session.registerVirtualObject(QString::fromLatin1(name.path), &desktop) &&
                    session.registerService(QString::fromLatin1(name.service));
        }
        if (!owned) {
            std::fprintf(stderr, "fake-login1: cannot be the session manager\n");
            return 1;
        }
    }
    fakebus::ReadCommands([&](const QStringList &words) {
        if (words.size() != 2 || words.at(0) != QLatin1String("sleep"))
            return;
        const bool sleeping = words.at(1) == QLatin1String("true");
        Journal(options, QStringLiteral("PrepareForSleep"), {sleeping});
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        system.send(signal);
    });
    return fakebus::Serve();
}
