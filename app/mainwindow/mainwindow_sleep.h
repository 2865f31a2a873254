#pragma once

#include "platform/networkstatus.h"
#include "platform/sleepwatcher.h"

#include <QObject>

class DownloadQueue;
class QueueFile;
class UploadScheduler;

// Suspend and resume: the queue file is on disk before the machine sleeps (a delay lock holds the
// suspend back meanwhile), and after the wake every transfer that has not moved within a short
// grace is started again without counting a try: its connection most likely died in the sleep,
// and a dead connection would otherwise wait for the read time-out, or for ever where none is set.
class SleepWiring final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SleepWiring)

public:
    static constexpr int WakeGraceMs = 5000;

    SleepWiring(UploadScheduler &scheduler, QueueFile &queueFile, DownloadQueue *downloads, QObject *parent = nullptr);
    ~SleepWiring() override;

    SleepWatcher &Watcher() { return m_watcher; }
    // Shortened by tests.
    void SetWakeGraceMs(int milliseconds) { m_graceMs = milliseconds; }

private:
    void AboutToSleep();
    void Woke();

    UploadScheduler &m_scheduler;
    QueueFile &m_queueFile;
    DownloadQueue *m_downloads;
    SleepWatcher m_watcher;
    int m_graceMs = WakeGraceMs;
};

// "pause_metered": while the system reports the connection as metered, the scheduler holds the
// queue back and the status line says why. The system is asked only once the setting is on.
class MeteredWiring final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeteredWiring)

public:
    explicit MeteredWiring(UploadScheduler &scheduler, QObject *parent = nullptr);
    ~MeteredWiring() override;

    // After the settings were loaded or changed.
    void Apply();

private:
    void Update();

    UploadScheduler &m_scheduler;
    NetworkStatus m_status;
    bool m_started = false;
};
