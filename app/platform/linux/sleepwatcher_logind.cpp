#include "platform/sleepwatcher.h"

#include "core/errorlog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace {

const QString Login1 = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString Login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

struct SleepWatcher::Private
{
    int lockFd = -1;
    bool lockPending = false;
    bool failureLogged = false;
    bool listening = false;
    // A lock that arrives after the system began to sleep is let go at once.
    bool sleeping = false;

    void Release()
    {
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
    }
};

SleepWatcher::SleepWatcher(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{}

SleepWatcher::~SleepWatcher()
{
    d->Release();
}

void SleepWatcher::Start()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // Naming the service makes the bus library deliver the signal only from the name's owner, so
    // another program on the bus cannot fake a sleep or a wake.
    if (!d->listening)
        d->listening = bus.connect(Login1, Login1Path, Login1Manager, QStringLiteral("PrepareForSleep"), this,
                                   SLOT(OnPrepareForSleep(bool)));
    if (d->lockFd >= 0 || d->lockPending)
        return;
    d->lockPending = true;
    QDBusMessage call = QDBusMessage::createMethodCall(Login1, Login1Path, Login1Manager, QStringLiteral("Inhibit"));
    call.setArguments({QStringLiteral("sleep"), QStringLiteral("Vidobrana Uploader"),
                       QStringLiteral("Saving the upload queue"), QStringLiteral("delay")});
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        d->lockPending = false;
        const QDBusMessage reply = watcher->reply();
        const auto descriptor = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
        if (reply.type() != QDBusMessage::ReplyMessage || !descriptor.isValid()) {
            if (!d->failureLogged)
                AddLogLine(QStringLiteral("Sleep delay lock not available (") + reply.errorName() + QLatin1Char(')'));
            d->failureLogged = true;
            return;
        }
        if (!d->sleeping)
            d->lockFd = ::dup(descriptor.fileDescriptor());
    });
}

void SleepWatcher::ReadyToSleep()
{
    d->Release();
}

bool SleepWatcher::LockHeld() const
{
    return d->lockFd >= 0;
}

void SleepWatcher::OnPrepareForSleep(bool sleeping)
{
    d->sleeping = sleeping;
    if (sleeping) {
        emit aboutToSleep();
        return;
    }
    Start();
    emit woke();
}
