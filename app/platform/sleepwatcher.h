#pragma once

#include <QObject>

#include <memory>

// The system's suspend and resume. From Start() on, a delay lock holds a suspend back until the
// program has said it is ready (the system waits a few seconds at most); the lock is taken again
// after every wake.
class SleepWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SleepWatcher)

public:
    explicit SleepWatcher(QObject *parent = nullptr);
    ~SleepWatcher() override;

    void Start();
    // What must be on disk before the sleep is; lets the suspend go on.
    void ReadyToSleep();
    bool LockHeld() const;

signals:
    void aboutToSleep();
    void woke();

private slots:
    void OnPrepareForSleep(bool sleeping);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
