#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class UploadQueue;
class ProgressReporter;
struct TUpSoubor;

// The rows of the send buffer table; the number before the first blank is the size in kB.
QStringList SendBufferTable();
// The send buffer size in bytes for an upload worker: the row "buffer" of the send buffer table (a
// row outside the table counts as the key's default row), lowered below a speed limit (kB/s, 0 =
// none) so that one buffer never holds more than the limit allows; never below 2048.
int SendBufferSize(int bufferIndex, int maxSpeedKB);
// Seconds an upload worker waits before it begins: 2 s per retry already used, else the folder
// monitor's delay for items it found.
int UploadStartDelaySec(const TUpSoubor &item, int dirmonDelaySec);

// Decides when each upload item starts, how many run at once and what happens when one ends; runs
// the user's start/stop/abort/pause/queue/re-upload commands. Main thread only. Workers are made by
// an injected factory, so the scheduler knows them only as UploadWorkerControl.
class UploadScheduler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadScheduler)

public:
    // Creates, configures, connects and starts the worker for an item; null (or an exception) when
    // that failed. The worker must implement UploadWorkerControl.
    using WorkerFactory = std::function<QObject *(TUpSoubor *item)>;

    static constexpr int TimeWindowIntervalMs = 30001;
    static constexpr int QueueSaveSeconds = 90;
    static constexpr int MaxParallelCount = 100;
    // The wait after an outage: doubled on every failed retry, up to the longest.
    static constexpr int OutageFirstDelayMs = 15000;
    static constexpr int OutageLongestDelayMs = 10 * 60000;

    UploadScheduler(UploadQueue &queue, ProgressReporter &progress, QObject *parent = nullptr);
    ~UploadScheduler() override;

    void SetWorkerFactory(WorkerFactory factory);
    // 32-bit millisecond tick count (for the item's start tick).
    void SetClock(std::function<quint32()> tick);
    // Local date and time, for the time window.
    void SetLocalTime(std::function<QDateTime()> now);
    void SetOutageDelays(int firstMs, int longestMs);

    int ActiveUploads() const { return m_activeUploads; }
    int ParallelCount() const { return m_parallelCount; }
    bool Stopped() const { return m_stopped; }
    bool StartRequested() const { return m_startRequested; }
    bool StartServed() const { return m_startServed; }
    bool AutoStartDone() const { return m_autoStartDone; }
    bool InPass() const { return m_inPass; }
    // Closing: nothing new may start while the running uploads end.
    void SetStopped(bool stopped) { m_stopped = stopped; }
    // While set, an outage holds the queue: nothing starts automatically until the wait is over.
    bool WaitingForService() const { return m_outageTimer.isActive(); }
    int OutageDelayMs() const { return m_outageTimer.interval(); }
    // The end of the wait after an outage: the queue tries again.
    void RetryAfterOutage();

    void StartNext(int index = -1);
    bool StartUpload(TUpSoubor *item);
    void QueueFinished();
    void StopUpload(TUpSoubor *item);
    TUpSoubor *FindItemByWorker(const QObject *worker) const;
    bool IsAnyUploadRunning() const;
    void SetParallelCount(qint64 count);
    // Holds the keep-awake lock exactly while an upload runs and "prevent_sleep" is set.
    void UpdateKeepAwake();

    // Holds the queue back for a reason outside the user's commands (a metered connection): no
    // upload starts, running ones stop and become Paused without counting a try, and the status
    // line shows the reason. An empty reason ends the hold: the items it paused are queued again.
    void SetHold(const QString &reason);
    QString HoldReason() const { return m_holdReason; }
    // The bytes sent so far by each running upload, by item id.
    QHash<qint32, qint64> SentByRunning() const;
    // Starts again, without counting a try, every upload of the snapshot that has sent nothing
    // since and is still sending its file: its connection died while the machine slept. An upload
    // whose file is all sent waits for its answer instead, as a second send could make a second
    // video. Returns how many were restarted.
    int RestartStalled(const QHash<qint32, qint64> &sentBefore);

    // The commands of the toolbar and menus.
    void Start();                                     // Button4Click
    void FinishAndStop();                             // Button6Click
    void AbortAll();                                  // Button7Click
    void AbortItems(const QList<TUpSoubor *> &items); // Button11Click
    void Reupload(const QList<TUpSoubor *> &items);   // Button12Click
    void QueueItems(const QList<TUpSoubor *> &items); // Dofronty1Click
    void PauseItems(const QList<TUpSoubor *> &items); // Pozastaven1Click
    // Delete all: a stop of the user's like the two stop commands.
    void StopAll();
    void AskParallelCount(); // N14Click
    void AskMaxSpeed();      // Setmaxspeed1Click
    void ApplyMaxSpeed(qint64 kilobytesPerSecond);

    // Timer2: runs while "planovac" is set; a tick with "planovac" clear switches it off.
    void EnableTimeWindow(bool on);
    bool TimeWindowEnabled() const { return m_timer2.isActive(); }
    void Timer2Timer();
    // Acts on the time window as a range: the start or end the clock passed since the last look, or,
    // at the first look, a start when the time lies inside the window. Also for a machine just woken.
    void CheckTimeWindow();

public slots:
    // A version check ended in one of its success states.
    void VersionCheckSucceeded();
    // The worker's upload-done event; it waits while this runs.
    void UploadDone(QObject *worker, const QByteArray &videoId, const QByteArray &errorText,
                    const QByteArray &shortLink, const QByteArray &deleteLink, const QByteArray &link);
    // The worker's free event, after its destructor: the pointer is only an identity.
    void UploadWorkerFreed(QObject *worker);

signals:
    // Status-bar panel 0.
    void statusTextChanged(const QString &text);
    void trayAnimationWanted(bool animate);
    void trayHintChanged(const QString &hint);
    // kind: 0 success, 1 failure, 2 information.
    void alertWanted(const QString &text, const QString &link, int kind, int seconds);
    void finishSoundWanted();
    void keepAwakeWanted(bool awake);
    // The end of the queue (for the completion action's countdown).
    void queueFinished();
    void parallelCountChanged(int count);
    // A finished upload: the library remembers the local path of the new video.
    void videoUploaded(const QByteArray &videoId, const QString &path);
    // A subtitle file chosen for a finished item; lang is "cz", "sk" or "us".
    void subtitlesWanted(const QByteArray &videoId, const QString &subtitlesPath, const QByteArray &lang);

private:
    void ApplyRetryRule(TUpSoubor *item, const QByteArray &errorText);
    void WaitForService();
    void CancelOutageWait();
    // Start, the window's start and the start after the version check begin a new run unless one goes on.
    void BeginRun();
    void UserStop();
    // Nothing runs any more: the totals and the tray show it.
    void ShowIdle();
    bool IsAbandoned(const QObject *worker);

    UploadQueue &m_queue;
    ProgressReporter &m_progress;
    WorkerFactory m_factory;
    std::function<quint32()> m_tick;
    std::function<QDateTime()> m_localTime;
    int m_activeUploads = 0;
    int m_parallelCount = 2;
    bool m_stopped = true;
    bool m_startRequested = false;
    bool m_startServed = false;
    bool m_autoStartDone = false;
    bool m_inPass = false;
    bool m_finalisingForced = false;
    QTimer m_timer2;
    QDateTime m_lastWindowCheck;
    QTimer m_outageTimer;
    int m_outageFirstMs = OutageFirstDelayMs;
    int m_outageLongestMs = OutageLongestDelayMs;
    int m_outageLevel = 0;
    // What the run has done so far: completion actions follow only a run whose items were done.
    int m_runDone = 0;
    bool m_lastEndDone = false;
    QString m_holdReason;
    // Items stopped by the hold (they end Paused) or for a restart (they end Ready), by id.
    QSet<qint32> m_heldIds;
    QSet<qint32> m_restartIds;
    // Workers given up by a forced stop: whatever they still report is ignored.
    QList<QPointer<QObject>> m_abandoned;
};
