/*
 * Carries out power and session actions through logind on the system bus, trying the desktop's
 * session manager first for a log-off, and keeps the computer awake during work. Method calls are
 * sent without waiting; their replies run handlers later, and a failed action ends in a log line
 * and a signal. Keeping awake rests on a descriptor from logind: the inhibition lasts while it is
 * open. Because its reply may come after the caller has changed their mind, the wish, the pending
 * call and the held descriptor are tracked separately.
 */
#include "platform/powermanagement.h"

#include "core/errorlog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QPointer>

#include <functional>
#include <unistd.h>

namespace {

const QString Login1 = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString Login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

using ReplyHandler = std::function<void(const QDBusMessage &reply)>;

// Sends a call without waiting; the handler gets the reply or the error message in the main thread.
void CallAsync(QObject *context, const QDBusConnection &bus, const QString &service, const QString &path,
               const QString &interface, const QString &method, const QVariantList &arguments, ReplyHandler done)
{
    // Without a bus the handler runs inside this call, before it returns, so callers must have set
    // their state beforehand.
    if (!bus.isConnected()) {
        done(QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                       QStringLiteral("the bus is not available")));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    // Long enough for a person to answer an authorisation prompt.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 120000), context);
    // The context owns the watcher and is the receiver of the connection, so the handler is not
    // run after the context is destroyed.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)](QDBusPendingCallWatcher *) {
                         // The watcher is still emitting its signal here, and its reply is read on
                         // the next line, so it may only be deleted later.
                         watcher->deleteLater();
                         done(watcher->reply());
                     });
}

bool IsError(const QDBusMessage &reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}

QString ErrorText(const QDBusMessage &reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

// The desktop's own log-off, so that other programs of the session get to save their work.
struct SessionManager
{
    QString service, path, interface, method;
    QVariantList arguments;
};

// The order is the order of trial. Argument types must match each method's D-Bus signature
// exactly, which is why the number is wrapped as an unsigned integer.
QList<SessionManager> SessionManagers()
{
    return {
        {QStringLiteral("org.gnome.SessionManager"),
         QStringLiteral("/org/gnome/SessionManager"),
         QStringLiteral("org.gnome.SessionManager"),
         QStringLiteral("Logout"),
         {QVariant::fromValue(uint(1))}},
        {QStringLiteral("org.kde.Shutdown"),
         QStringLiteral("/Shutdown"),
         QStringLiteral("org.kde.Shutdown"),
         QStringLiteral("logout"),
         {}},
        {QStringLiteral("org.xfce.SessionManager"),
         QStringLiteral("/org/xfce/SessionManager"),
         QStringLiteral("org.xfce.Session.Manager"),
         QStringLiteral("Logout"),
         {false, true}},
    };
}

} // namespace

struct PowerManagement::Private
{
    // Set by the constructor of PowerManagement; calls use it as their context and emit its
    // signals through it.
    PowerManagement *q = nullptr;
    // Owned by this object and closed in Release(); -1 means that nothing is held.
    int inhibitFd = -1;
    // True from the request until its reply, so that a repeated wish does not fetch a second
    // descriptor that would overwrite the first.
    bool inhibitPending = false;
    // The caller's latest wish, compared with the reply when it arrives.
    bool awakeWanted = false;
    // Limits the log to one line per object, since the request is repeated whenever keeping awake
    // is wanted and not held.
    bool inhibitFailureLogged = false;

    QDBusConnection System() const { return QDBusConnection::systemBus(); }

    void Login1Call(const QString &method, const QVariantList &arguments, ReplyHandler done)
    {
        CallAsync(q, System(), Login1, Login1Path, Login1Manager, method, arguments, std::move(done));
    }

    // The result of a call that acts: a failure becomes a log line and actionFailed.
    ReplyHandler Acting(Action action, const QString &method)
    {
        // Success needs no handling; only an error is reported.
        return [this, action, method](const QDBusMessage &reply) {
            if (!IsError(reply))
                return;
            AddLogLine(method + QStringLiteral("() failed (") + ErrorText(reply) + QLatin1Char(')'));
            emit q->actionFailed(action, method, ErrorText(reply));
        };
    }

    // Asks first whether the action is possible, then requests it from the reply handler, so a
    // refusal gives sleepNotAllowed and a failed attempt gives actionFailed.
    void Sleep(Action action)
    {
        const bool hibernate = action == Action::Hibernate;
        const QString query = hibernate ? QStringLiteral("CanHibernate") : QStringLiteral("CanSuspend");
        Login1Call(query, {}, [this, action, hibernate, query](const QDBusMessage &reply) {
            // value(0) yields an invalid variant when the reply has no arguments, and the type
            // test below then rejects it.
            const QVariant answer = reply.arguments().value(0);
            // "challenge" means that logind would ask for authorisation first. That is acceptable,
            // because the call below passes true to permit such a prompt.
            const bool allowed =
                !IsError(reply) && answer.typeId() == QMetaType::QString &&
                (answer.toString() == QLatin1String("yes") || answer.toString() == QLatin1String("challenge"));
            if (!allowed) {
                AddLogLine(query + QStringLiteral("() answered ") +
                           (IsError(reply) ? ErrorText(reply) : answer.toString()));
                emit q->sleepNotAllowed(action);
                return;
            }
            const QString method = hibernate ? QStringLiteral("Hibernate") : QStringLiteral("Suspend");
            Login1Call(method, {true}, Acting(action, method));
        });
    }

    // Finds our own session: the one the desktop told us, else the one our process belongs to.
    void OwnSession(std::function<void(const QString &id, const QString &error)> done)
    {
        // With the variable set, done runs at once; otherwise it runs after two bus replies.
        const QString fromEnvironment = qEnvironmentVariable("XDG_SESSION_ID");
        if (!fromEnvironment.isEmpty()) {
            done(fromEnvironment, QString());
            return;
        }
        // logind answers with an object path, while the session methods used here take the id, so
        // a second call reads the Id property from that path.
        Login1Call(QStringLiteral("GetSessionByPID"), {QVariant::fromValue(uint(::getpid()))},
                   [this, done](const QDBusMessage &reply) {
                       if (IsError(reply)) {
                           done(QString(), ErrorText(reply));
                           return;
                       }
                       const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
                       CallAsync(q, System(), Login1, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("Get"),
                                 {QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Id")},
                                 [done](const QDBusMessage &property) {
                                     // Properties.Get wraps its value in a variant, which has to
                                     // be unpacked before the string can be read. An error reply
                                     // simply gives an empty id here.
                                     const QString id =
                                         property.arguments().value(0).value<QDBusVariant>().variant().toString();
                                     if (IsError(property) || id.isEmpty())
                                         done(QString(), IsError(property) ? ErrorText(property)
                                                                           : QStringLiteral("no session id"));
                                     else
                                         done(id, QString());
                                 });
                   });
    }

    // Gets the session id first and then calls the method with it. A failed lookup is reported
    // under the method's name, just like a failure of the method itself.
    void OnSession(Action action, const QString &method)
    {
        OwnSession([this, action, method](const QString &id, const QString &error) {
            if (id.isEmpty()) {
                AddLogLine(method + QStringLiteral("() failed (") + error + QLatin1Char(')'));
                emit q->actionFailed(action, method, error);
                return;
            }
            Login1Call(method, {id}, Acting(action, method));
        });
    }

    void LogOff()
    {
        QDBusConnection session = QDBusConnection::sessionBus();
        if (session.isConnected()) {
            // The first registered manager gets the call and ends the search. If it then reports
            // an error, that goes to actionFailed and logind is not tried.
            for (const SessionManager &manager : SessionManagers()) {
                if (!session.interface()->isServiceRegistered(manager.service))
                    continue;
                CallAsync(q, session, manager.service, manager.path, manager.interface, manager.method,
                          manager.arguments, Acting(Action::LogOff, manager.method));
                return;
            }
        }
        // Reached when there is no session bus or none of the listed managers is on it.
        OnSession(Action::LogOff, QStringLiteral("TerminateSession"));
    }

    void Inhibit()
    {
        // Set before the call: without a bus the handler runs immediately and clears the flag, and
        // setting it afterwards would block every later attempt.
        inhibitPending = true;
        // "block" holds sleep off for as long as the descriptor is open, whereas logind's "delay"
        // mode only postpones it briefly.
        const QVariantList arguments{QStringLiteral("sleep:idle"), QStringLiteral("Vidobrana Uploader"),
                                     QStringLiteral("Uploading videos"), QStringLiteral("block")};
        Login1Call(QStringLiteral("Inhibit"), arguments, [this](const QDBusMessage &reply) {
            inhibitPending = false;
            const auto descriptor = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
            if (IsError(reply) || !descriptor.isValid()) {
                if (!inhibitFailureLogged)
                    AddLogLine(QStringLiteral("Keep-awake not available (") +
                               (IsError(reply) ? ErrorText(reply) : QStringLiteral("no descriptor")) +
                               QLatin1Char(')'));
                inhibitFailureLogged = true;
                return;
            }
            // The wish may have been withdrawn while the call was under way; keeping the
            // descriptor would then hold the computer awake unasked. With on, off and on again
            // before the reply, this one reply serves the last wish.
            if (!awakeWanted)
                return; // the reply's own copy closes with it
            // The received descriptor is closed together with the reply, so a duplicate is needed
            // to keep the inhibition.
            inhibitFd = ::dup(descriptor.fileDescriptor());
        });
    }

    void Release()
    {
        if (inhibitFd >= 0)
            ::close(inhibitFd);
        inhibitFd = -1;
    }
};

PowerManagement::PowerManagement(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
}

PowerManagement::~PowerManagement()
{
    d->Release();
}

void PowerManagement::Request(Action action)
{
    // Our own inhibitor must not stand in the way of the shutdown or sleep being requested. It is
    // not taken again afterwards, even if the action fails: the caller has to ask anew. Logging
    // off and locking leave it in place.
    if (action != Action::LogOff && action != Action::Lock)
        SetKeepAwake(false);
    switch (action) {
    case Action::PowerOff:
        // The true argument lets logind ask the user for authorisation.
        d->Login1Call(QStringLiteral("PowerOff"), {true}, d->Acting(action, QStringLiteral("PowerOff")));
        break;
    case Action::Reboot:
        d->Login1Call(QStringLiteral("Reboot"), {true}, d->Acting(action, QStringLiteral("Reboot")));
        break;
    case Action::LogOff:
        d->LogOff();
        break;
    case Action::Lock:
        d->OnSession(action, QStringLiteral("LockSession"));
        break;
    case Action::Hibernate:
    case Action::Suspend:
        d->Sleep(action);
        break;
    }
}

void PowerManagement::SetKeepAwake(bool awake)
{
    // Recorded even when no call follows, because a pending reply reads it.
    d->awakeWanted = awake;
    if (!awake) {
        d->Release();
        return;
    }
    if (d->inhibitFd < 0 && !d->inhibitPending)
        d->Inhibit();
}

// Stays false while the request is still unanswered.
bool PowerManagement::KeepAwakeHeld() const
{
    return d->inhibitFd >= 0;
}
