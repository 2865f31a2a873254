#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class UploadQueue;
struct TUpSoubor;
class TUploadList;

// One progress notification of an upload worker, by the names the display uses.
struct UploadProgressValues
{
    quint32 StartTick = 0; // tick when the transfer began; 0 during the start delay
    quint32 Speed = 0;     // bytes per second
    quint32 Elapsed = 0;   // whole seconds
    quint32 Eta = 0;       // remaining seconds
    quint32 LastTick = 0;  // tick of this notification
    qint64 Total = 0;      // bytes to send
    qint64 Sent = 0;       // bytes sent
    qint64 Delta = 0;      // bytes sent since the previous notification
};

// The item whose current worker is this one; null for a worker that no item runs any more (ended,
// abandoned by a forced stop, or its item deleted).
TUpSoubor *FindItemByWorker(const TUploadList &list, const QObject *worker);

// Turns what upload workers report into the per-item progress fields, the status-bar totals, the tray
// hint and the file counts. Main thread only; the window shows what the signals carry.
class ProgressReporter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressReporter)

public:
    static constexpr int TotalsIntervalMs = 1000;
    static constexpr int ListRefreshMs = 1500;
    static constexpr int CountLabelsMs = 1000;

    explicit ProgressReporter(UploadQueue &queue, QObject *parent = nullptr);
    ~ProgressReporter() override;

    void SetClock(std::function<quint32()> tick);

    // Bytes sent by all uploads since the totals were last stored (the settings' run counter).
    static qint64 SessionBytes();
    double TotalSpeedKB() const { return m_totalSpeedKB; }
    // The remaining time of the last totals refresh, in seconds.
    double TotalRemainingSeconds() const { return m_totalRemaining; }
    QString SpeedText() const { return m_speedText; }
    QString RemainingText() const { return m_remainingText; }

    void UploadProgress(QObject *worker, const UploadProgressValues &values);
    void UploadError(QObject *worker, const QString &text);
    // WM_REFRESHTOTALS; any wParam other than 0 is ignored.
    void RefreshTotals(int wParam = 0);
    // The same at once, without the one-second spacing: when the last upload has stopped.
    void RefreshTotalsNow();
    void UpdateCountLabels();
    void tmrUpdateListTimer();

    // tmrUpdateList: started when an upload starts, stopped when the queue is finished.
    void StartListRefresh();
    void StopListRefresh();
    bool ListRefreshRunning() const { return m_tmrUpdateList.isActive(); }

signals:
    // Status-bar panels 1 (speed), 2 (session bytes) and 3 (remaining time).
    void panelTextChanged(int panel, const QString &text);
    void trayHintChanged(const QString &hint);
    void rowChanged(int index);
    void countLabelsChanged(const QString &total, const QString &done, const QString &left);

private:
    void RefreshRow(int index);
    void ComputeTotals(quint32 now);

    UploadQueue &m_queue;
    std::function<quint32()> m_tick;
    double m_totalSpeedKB = 0;
    double m_totalRemaining = 0;
    QString m_speedText;
    QString m_remainingText;
    quint32 m_lastTotalsTick = 0;
    bool m_inTotals = false;
    QTimer m_tmrUpdateList;
    QTimer m_timer10;
};
