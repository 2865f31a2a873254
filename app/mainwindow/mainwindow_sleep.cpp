#include "mainwindow/mainwindow_sleep.h"

#include "core/messages.h"
#include "core/queuefile.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "service/downloadqueue.h"

#include <QTimer>

SleepWiring::SleepWiring(UploadScheduler &scheduler, QueueFile &queueFile, DownloadQueue *downloads, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_queueFile(queueFile)
    , m_downloads(downloads)
{
    connect(&m_watcher, &SleepWatcher::aboutToSleep, this, &SleepWiring::AboutToSleep);
    connect(&m_watcher, &SleepWatcher::woke, this, &SleepWiring::Woke);
    m_watcher.Start();
}

SleepWiring::~SleepWiring() = default;

void SleepWiring::AboutToSleep()
{
    // A save already under way may hold an older state, so the queue is written once more after it.
    m_queueFile.WaitForSaves();
    m_queueFile.SaveQueue();
    m_queueFile.WaitForSaves();
    m_watcher.ReadyToSleep();
}

void SleepWiring::Woke()
{
    const QHash<qint32, qint64> sent = m_scheduler.SentByRunning();
    const qint64 received = m_downloads ? m_downloads->ReceivedByRunning() : -1;
    QTimer::singleShot(m_graceMs, this, [this, sent, received] {
        m_scheduler.RestartStalled(sent);
        if (m_downloads)
            m_downloads->RestartStalled(received);
    });
}

MeteredWiring::MeteredWiring(UploadScheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
{
    connect(&m_status, &NetworkStatus::meteredChanged, this, &MeteredWiring::Update);
}

MeteredWiring::~MeteredWiring() = default;

void MeteredWiring::Apply()
{
    if (Settings().pause_metered && !m_started)
        m_started = m_status.Start();
    Update();
}

void MeteredWiring::Update()
{
    const bool hold = Settings().pause_metered && m_status.Metered();
    if (hold == !m_scheduler.HoldReason().isEmpty())
        return;
    m_scheduler.SetHold(hold ? ConstantText(QStringLiteral("desk_metered")) : QString());
}
