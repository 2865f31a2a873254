#pragma once

#include "service/download_thread.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CheckedFolder;

// A row of the Download list.
struct TDownloadsRec
{
    enum State : quint8
    {
        Waiting = 0,
        Running = 2,
        Failed = 3,
        Done = 5
    };
    qint32 Id = 0;
    QByteArray Link;
    QString Name;
    quint8 State = Waiting;
    QByteArray ProgressText;
    QString Reason; // why a failed row failed (its tooltip); the same line is in the error log
};

// "received/total (percent%)" while a download runs; empty once it has all.
QByteArray DownloadProgressText(qint64 received, qint64 total);

// The link downloads: a list of links downloaded one at a time into a folder. Main thread only; the
// worker's progress, raised in its own thread, reaches the list through at most one pending delivery
// (the latest values win), so a fast download cannot flood the main thread.
class DownloadQueue final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadQueue)

public:
    explicit DownloadQueue(QObject *parent = nullptr);
    ~DownloadQueue() override;

    // Configures a new worker (proxy and the like) before it starts.
    void SetWorkerSetup(std::function<void(THttpDownThread &worker)> setup) { m_setup = std::move(setup); }

    const QList<TDownloadsRec> &Rows() const { return m_rows; }
    int RowOf(qint32 id) const;
    THttpDownVideoThread *Current() const { return m_current.data(); }
    bool DownloadRun() const { return m_run; }

    // Every line that begins with "http" after trimming becomes a waiting row; the number added.
    int AddLinks(const QString &text);
    // Starts the first waiting row into the folder unless a download runs; false when none started.
    // An empty or missing folder, or one reached through another user's link, starts nothing and
    // says so. The folder is held from here on: the run's later downloads go into the same folder
    // even when its path is made to lead elsewhere meanwhile.
    bool StartNext(const QString &folder);
    // Stops the run; a running download ends as failed.
    void Stop();
    // Removes every row that is not running.
    void Clear();
    // Bytes the running download has received so far; -1 when none runs.
    qint64 ReceivedByRunning() const;
    // Starts the running download again from the beginning when it still stands at the count taken
    // before (its connection died while the machine slept); true when it did.
    bool RestartStalled(qint64 receivedBefore);

signals:
    void rowsChanged();
    void rowChanged(int row);

private:
    bool StartHeld();
    void DownDone(THttpDownThread *worker);
    void FileName(THttpDownThread *worker, const QString &name);
    void ProgressArrived(const TProgressNotify &progress);
    void DeliverProgress();
    void SetRowState(int row, quint8 state);

    QList<TDownloadsRec> m_rows;
    QPointer<THttpDownVideoThread> m_current;
    qint32 m_nextId = 1;
    bool m_run = false;
    QString m_folder;
    std::shared_ptr<const CheckedFolder> m_heldFolder;
    qint64 m_received = 0; // of the running download
    qint32 m_restartTag = 0;
    std::function<void(THttpDownThread &)> m_setup;

    QMutex m_progressLock;
    bool m_progressPending = false;
    qint32 m_progressTag = 0;
    qint64 m_progressReceived = 0;
    qint64 m_progressTotal = 0;
};
