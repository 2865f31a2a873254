#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Power actions of the computer and the keep-awake lock while uploads run. Every call goes out
// asynchronously and its outcome comes back as a signal in the main thread: the system may ask for a
// password before it answers, and the window must keep working meanwhile.
class PowerManagement final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PowerManagement)

public:
    enum class Action
    {
        PowerOff,
        Reboot,
        LogOff,
        Lock,
        Hibernate,
        Suspend,
    };
    Q_ENUM(Action)

    explicit PowerManagement(QObject *parent = nullptr);
    ~PowerManagement() override;

    // Hibernate and Suspend ask first whether the system allows them. The keep-awake lock is let go
    // before any action that powers off or sleeps, as it would block our own request.
    void Request(Action action);

    // At most one lock is held: asking again while it is held or asked for does nothing, and a lock
    // that arrives after its release was asked for is let go at once.
    void SetKeepAwake(bool awake);
    bool KeepAwakeHeld() const;

signals:
    // The system refused or could not be reached; method names the call, as in "PowerOff".
    void actionFailed(PowerManagement::Action action, const QString &method, const QString &error);
    // Hibernate or Suspend is not allowed here.
    void sleepNotAllowed(PowerManagement::Action action);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
