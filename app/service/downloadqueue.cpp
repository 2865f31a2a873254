#include "service/downloadqueue.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/userprompt.h"
#include "platform/foreignlinks.h"
#include "service/download_thread.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>

QByteArray DownloadProgressText(qint64 received, qint64 total)
{
    if (total <= 0 || received >= total)
        return {};
    // Rounding can show 100% early: 999 of 1000 bytes are 99.9.
    const qint64 percent = qRound64(double(received) / double(total) * 100.0);
    return (FormatSize(double(received)) + u'/' + FormatSize(double(total)) + QStringLiteral(" (") +
            QString::number(percent) + QStringLiteral("%)"))
        .toUtf8();
}

DownloadQueue::DownloadQueue(QObject *parent)
    : QObject(parent)
{}

DownloadQueue::~DownloadQueue() = default;

int DownloadQueue::RowOf(qint32 id) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).Id == id)
            return i;
    return -1;
}

int DownloadQueue::AddLinks(const QString &text)
{
    int added = 0;
    for (const QString &line : text.split(u'\n')) {
        const QString link = line.trimmed();
        if (!link.startsWith(QLatin1String("http")))
            continue;
        TDownloadsRec row;
        // Ids start at 1 and rise, so the tag 0 of a report without a worker matches no row.
        row.Id = m_nextId++;
        row.Link = link.toUtf8();
        m_rows.append(row);
        ++added;
    }
    if (added)
        emit rowsChanged();
    return added;
}

bool DownloadQueue::StartNext(const QString &folder)
{
    if (m_current)
        return false;
    PathRefusal refusal = PathRefusal::Missing;
    CheckedFolder held = folder.trimmed().isEmpty() ? CheckedFolder() : CheckedFolder::Open(folder, &refusal);
    if (!held.IsOpen()) {
        const bool foreign = refusal == PathRefusal::ForeignLink;
        Prompt().showError(ConstantText(foreign ? QStringLiteral("sec_folder_refused") : QStringLiteral("SelDir")),
                           QStringLiteral("Uploader"));
        return false;
    }
    m_folder = folder;
    m_heldFolder = std::make_shared<const CheckedFolder>(std::move(held));
    return StartHeld();
}

bool DownloadQueue::StartHeld()
{
    if (m_current || !m_heldFolder)
        return false;
    const auto waiting = std::find_if(m_rows.begin(), m_rows.end(),
                                      [](const TDownloadsRec &r) { return r.State == TDownloadsRec::Waiting; });
    if (waiting == m_rows.end()) {
        m_run = false;
        return false;
    }
    SetRowState(int(waiting - m_rows.begin()), TDownloadsRec::Running);
    m_run = true;
    auto *worker = new THttpDownVideoThread(waiting->Link, m_heldFolder->HandlePath());
    worker->KeepFolder(m_heldFolder);
    worker->SetTag(waiting->Id);
    // One stalled server must not hold the whole run until Stop.
    worker->SetReadTimeoutMs(int(std::clamp<qint64>(Settings().timeout, 0, std::numeric_limits<int>::max())));
    // No fixed receive buffer: a fixed SO_RCVBUF would switch off the kernel's autotuning.
    connect(worker, &THttpDownThread::OnDownProgress, this, &DownloadQueue::ProgressArrived, Qt::DirectConnection);
    connect(worker, &THttpThread::OnError, this,
            [](THttpThread *, const HttpError &, const QString &text) { AddLogLine(text); });
    connect(worker, &THttpDownThread::OnDownDone, this, &DownloadQueue::DownDone);
    connect(worker, &THttpDownThread::OnFileName, this, &DownloadQueue::FileName);
    if (m_setup)
        m_setup(*worker);
    m_current = worker;
    m_received = 0;
    worker->start();
    return true;
}

void DownloadQueue::Stop()
{
    m_run = false;
    if (THttpDownVideoThread *worker = m_current.data()) {
        worker->RequestStop();
        // Forgotten at once, so a new run can start while the stopped worker winds down; its
        // DownDone still updates its own row.
        m_current.clear();
    }
}

void DownloadQueue::Clear()
{
    const qsizetype before = m_rows.size();
    m_rows.removeIf([](const TDownloadsRec &r) { return r.State != TDownloadsRec::Running; });
    if (m_rows.size() != before)
        emit rowsChanged();
}

qint64 DownloadQueue::ReceivedByRunning() const
{
    return m_current ? m_received : -1;
}

bool DownloadQueue::RestartStalled(qint64 receivedBefore)
{
    THttpDownVideoThread *worker = m_current.data();
    if (!worker || m_restartTag != 0 || receivedBefore < 0 || m_received != receivedBefore)
        return false;
    m_restartTag = worker->Tag();
    worker->RequestStop();
    return true;
}

void DownloadQueue::SetRowState(int row, quint8 state)
{
    // RowOf gives -1 for a row that is gone; the change is then dropped.
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].State = state;
    emit rowChanged(row);
}

void DownloadQueue::DownDone(THttpDownThread *worker)
{
    const int row = RowOf(worker->Tag());
    const bool completed = worker->Completed();
    if (!completed && m_restartTag != 0 && worker->Tag() == m_restartTag) {
        // Stopped for a restart: the row waits again and goes first, its partial file discarded.
        m_restartTag = 0;
        if (row >= 0)
            m_rows[row].ProgressText.clear();
        SetRowState(row, TDownloadsRec::Waiting);
        if (worker == m_current.data())
            m_current.clear();
        if (m_run)
            StartHeld();
        return;
    }
    if (worker->Tag() == m_restartTag)
        m_restartTag = 0;
    if (row >= 0) {
        QString reason;
        if (!completed)
            reason = worker->StopRequested() ? ConstantText(QStringLiteral("state_Aborted")) : worker->LastError();
        m_rows[row].Reason = reason;
    }
    SetRowState(row, completed ? TDownloadsRec::Done : TDownloadsRec::Failed);
    // A worker stopped earlier neither forgets a newer one nor starts the next row.
    if (worker != m_current.data())
        return;
    m_current.clear();
    if (m_run)
        StartHeld();
}

void DownloadQueue::FileName(THttpDownThread *worker, const QString &name)
{
    const int row = RowOf(worker->Tag());
    if (row < 0)
        return;
    m_rows[row].Name = name;
    emit rowChanged(row);
}

void DownloadQueue::ProgressArrived(const TProgressNotify &progress)
{
    // In the worker's thread.
    const qint32 tag = progress.Worker ? static_cast<THttpDownThread *>(progress.Worker)->Tag() : 0;
    QMutexLocker locker(&m_progressLock);
    m_progressTag = tag;
    m_progressReceived = progress.Sent;
    m_progressTotal = progress.Total;
    // With a delivery already queued only the stored values change: 500 reports during a busy
    // spell of the main thread cost one call, which shows the last of them.
    if (m_progressPending)
        return;
    m_progressPending = true;
    QMetaObject::invokeMethod(this, &DownloadQueue::DeliverProgress, Qt::QueuedConnection);
}

void DownloadQueue::DeliverProgress()
{
    qint32 tag = 0;
    qint64 received = 0, total = 0;
    {
        QMutexLocker locker(&m_progressLock);
        m_progressPending = false;
        tag = m_progressTag;
        received = m_progressReceived;
        total = m_progressTotal;
    }
    if (m_current && tag == m_current->Tag())
        m_received = received;
    const int row = RowOf(tag);
    if (row < 0 || received >= total)
        return;
    m_rows[row].ProgressText = DownloadProgressText(received, total);
    emit rowChanged(row);
}
