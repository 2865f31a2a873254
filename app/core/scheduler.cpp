#include "core/scheduler.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/uploadmodel.h"
#include "core/uploadworker.h"
#include "core/userprompt.h"

#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

namespace {

// A cross-cast from the QObject side to the control interface: null when the worker is null or
// does not implement it, so callers test the result.
UploadWorkerControl *ControlOf(QObject *worker)
{
    return dynamic_cast<UploadWorkerControl *>(worker);
}

// "hh:mm" of the time plan; none when the hour or minute is not a valid number.
std::optional<QTime> TimeOfDay(const QString &text)
{
    if (text.size() < 5)
        return std::nullopt;
    bool hourOk = false;
    bool minuteOk = false;
    const int hour = text.mid(0, 2).toInt(&hourOk);
    const int minute = text.mid(3, 2).toInt(&minuteOk);
    const QTime time(hour, minute);
    if (!hourOk || !minuteOk || !time.isValid())
        return std::nullopt;
    return time;
}

// The latest moment at or before now whose time of day is the given one.
QDateTime LatestAt(const QDateTime &now, const QTime &time)
{
    QDateTime at(now.date(), time);
    if (at > now)
        at = QDateTime(now.date().addDays(-1), time);
    return at;
}

// The window from start to end, across midnight when the end is earlier; empty when they are equal.
bool InsideWindow(const QTime &time, const QTime &start, const QTime &end)
{
    if (start < end)
        return time >= start && time < end;
    if (end < start)
        return time >= start || time < end;
    return false;
}

} // namespace

QStringList SendBufferTable()
{
    // Rows must stay in ascending order, because SendBufferSize stops at the first row that is too
    // large, and each must begin with its number followed by a blank. The "buffer" setting is an
    // index into this list, so inserting a row shifts the meaning of stored values.
    return {QStringLiteral("4 kB (Dial-up)"),
            QStringLiteral("8 kB"),
            QStringLiteral("16 kB (ISDN)"),
            QStringLiteral("24 kB"),
            QStringLiteral("32 kB (ADSL)"),
            QStringLiteral("64 kB"),
            QStringLiteral("128 kB"),
            QStringLiteral("256 kB"),
            QStringLiteral("512 kB (BroadBand)"),
            QStringLiteral("1024 kB"),
            QStringLiteral("2048 kB (100Mbit+)"),
            QStringLiteral("4096 kB"),
            QStringLiteral("8192 kB (1Gbit+)"),
            QStringLiteral("16384 kB"),
            QStringLiteral("32768 kB")};
}

int SendBufferSize(int bufferIndex, int maxSpeedKB)
{
    // Parsed once, on the first call; "512 kB (BroadBand)" yields 512.
    static const QList<int> kb = [] {
        QList<int> sizes;
        for (const QString &row : SendBufferTable())
            sizes.append(row.section(u' ', 0, 0).toInt());
        return sizes;
    }();
    if (bufferIndex < 0 || bufferIndex >= kb.size())
        bufferIndex = int(FindSettingKey(SectionGeneral, "buffer")->intDefault);
    const int chosen = kb.at(bufferIndex) * 1024;
    int result = chosen;
    if (maxSpeedKB > 0) {
        // Finds the largest row that fits the limit without going above the chosen row. With 256
        // kB chosen and a limit of 100, the row 128 is the first above 100, so the result is the
        // row before it, 64 kB. With 64 kB chosen and a limit of 300, the loop breaks at 128 kB
        // and the choice stands.
        for (int row = 0; row < kb.size(); ++row) {
            if (kb.at(row) * 1024 > chosen)
                break;
            if (kb.at(row) > maxSpeedKB) {
                // A limit below the first row, such as 3 kB/s against 4 kB, gives 0 here, which
                // the final minimum raises to 2048.
                result = row > 0 ? kb.at(row - 1) * 1024 : 0;
                break;
            }
        }
    }
    return qMax(result, 2048);
}

int UploadStartDelaySec(const TUpSoubor &item, int dirmonDelaySec)
{
    // The retry delay takes precedence over the folder monitor's: a monitored item on its third
    // retry waits 6 s, whatever dirmonDelaySec is.
    if (item.Tries > 0)
        return 2 * item.Tries;
    if (item.FromFolderMonitor)
        return qMax(0, dirmonDelaySec);
    return 0;
}

UploadScheduler::UploadScheduler(UploadQueue &queue, ProgressReporter &progress, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_progress(progress)
    , m_tick(&TickCount)
    , m_localTime(&QDateTime::currentDateTime)
{
    m_parallelCount = int(std::clamp<qint64>(Settings().up_max, 1, MaxParallelCount));
    m_timer2.setInterval(TimeWindowIntervalMs);
    connect(&m_timer2, &QTimer::timeout, this, &UploadScheduler::Timer2Timer);
    m_outageTimer.setSingleShot(true);
    connect(&m_outageTimer, &QTimer::timeout, this, &UploadScheduler::RetryAfterOutage);
    m_queue.SetStopUpload([this](TUpSoubor *item) { StopUpload(item); });
}

UploadScheduler::~UploadScheduler()
{
    m_queue.SetStopUpload({});
}

void UploadScheduler::SetWorkerFactory(WorkerFactory factory)
{
    m_factory = std::move(factory);
}

void UploadScheduler::SetClock(std::function<quint32()> tick)
{
    // An empty function restores the default, so m_tick can be called without a test.
    m_tick = tick ? std::move(tick) : std::function<quint32()>(&TickCount);
}

void UploadScheduler::SetLocalTime(std::function<QDateTime()> now)
{
    m_localTime = now ? std::move(now) : std::function<QDateTime()>(&QDateTime::currentDateTime);
}

void UploadScheduler::SetOutageDelays(int firstMs, int longestMs)
{
    m_outageFirstMs = qMax(1, firstMs);
    m_outageLongestMs = qMax(m_outageFirstMs, longestMs);
}

TUpSoubor *UploadScheduler::FindItemByWorker(const QObject *worker) const
{
    // The leading :: is needed because this member hides the free function of the same name.
    return ::FindItemByWorker(m_queue.List(), worker);
}

bool UploadScheduler::IsAnyUploadRunning() const
{
    return m_queue.IsAnyUploadRunning();
}

void UploadScheduler::StartNext(int index)
{
    if (m_inPass || (index == -1 && (m_stopped || WaitingForService())))
        return;
    if (!m_holdReason.isEmpty()) {
        emit statusTextChanged(m_holdReason);
        return;
    }
    m_inPass = true;
    const TUploadList &list = m_queue.List();
    const int count = list.Count();
    if (index < count) {
        if (count == 0) {
            QueueFinished();
            emit statusTextChanged(ConstantText(QStringLiteral("state1")));
        } else {
            TUpSoubor *chosen = nullptr;
            bool awaiting = false;
            if (index == -1 && m_activeUploads < m_parallelCount) {
                for (int i = 0; i < count && !chosen; ++i) {
                    TUpSoubor *item = list.Items(i);
                    awaiting |= item->AwaitingSubtitles;
                    if (item->State == UpState::Ready && !item->AwaitingSubtitles)
                        chosen = item;
                }
            } else if (index >= 0) {
                chosen = list.Items(index);
            }

            if (!chosen) {
                // An item whose subtitles are still being chosen is not finished with.
                // The count first: the walk of a long list is only needed when nothing is counted.
                if (m_activeUploads == 0 && !awaiting && !IsAnyUploadRunning())
                    QueueFinished();
            } else if (m_activeUploads < m_parallelCount) {
                if (chosen->State == UpState::Ready && !chosen->AwaitingSubtitles) {
                    chosen->Percent = 0;
                    m_queue.SetItemState(chosen, UpState::Process, {});
                    ++m_activeUploads;
                    emit statusTextChanged(ConstantText(QStringLiteral("state3")));
                    m_progress.StartListRefresh();
                    if (StartUpload(chosen)) {
                        emit trayAnimationWanted(true);
                    } else {
                        --m_activeUploads;
                        ApplyRetryRule(chosen, {});
                    }
                }
                if (m_activeUploads + 1 <= m_parallelCount) {
                    m_inPass = false;
                    StartNext(-1);
                    return;
                }
            }
        }
    }
    m_inPass = false;
}

// Returns false for an item that already has a worker, and also when the factory is unset, throws,
// or returns null or an object without the control interface. The caller then takes back the slot
// it counted.
bool UploadScheduler::StartUpload(TUpSoubor *item)
{
    if (!item || item->Worker)
        return false;
    try {
        if (!m_factory)
            return false;
        QObject *worker = m_factory(item);
        if (!worker || !ControlOf(worker))
            return false;
        item->Worker = worker;
        item->StartTick = item->LastTick = m_tick();
        UpdateKeepAwake();
        return true;
    } catch (...) {
        return false;
    }
}

// With pokusy_max at 3, failures one to three put the item back to Ready with Tries 1, 2 and 3,
// and the fourth sets Error. The error text is kept only for that last one.
void UploadScheduler::ApplyRetryRule(TUpSoubor *item, const QByteArray &errorText)
{
    if (item->Tries < Settings().pokusy_max) {
        ++item->Tries;
        m_queue.SetItemState(item, UpState::Ready, {});
    } else {
        m_queue.SetItemState(item, UpState::Error, errorText);
    }
}

void UploadScheduler::QueueFinished()
{
    emit statusTextChanged(ConstantText(QStringLiteral("state4")));
    emit trayAnimationWanted(false);
    emit trayHintChanged(QStringLiteral("Vidobrana Uploader"));
    m_progress.StopListRefresh();
    // A run that uploaded nothing, or whose last upload failed or was stopped, is no finished queue:
    // no finish alert and no completion action (which could turn the computer off).
    const bool itemsDone = m_runDone > 0 && m_lastEndDone;
    m_runDone = 0;
    m_lastEndDone = false;
    if (itemsDone && Settings().upozorneni) {
        emit alertWanted(QStringLiteral("Upload dokončen"), QString(), 2, int(Settings().upozorneni_cas));
        if (Settings().upozorneni_zvuk)
            emit finishSoundWanted();
    }
    UpdateKeepAwake();
    if (itemsDone)
        emit queueFinished();
}

void UploadScheduler::WaitForService()
{
    // The uploads that failed together wait together.
    if (WaitingForService())
        return;
    const int delay = int(std::min<qint64>(qint64(m_outageFirstMs) << std::min(m_outageLevel, 20), m_outageLongestMs));
    ++m_outageLevel;
    m_outageTimer.start(delay);
    emit statusTextChanged(ConstantText(QStringLiteral("q_service_wait"))
                               .arg(m_localTime().addMSecs(delay).toString(QStringLiteral("HH:mm:ss"))));
}

void UploadScheduler::CancelOutageWait()
{
    m_outageTimer.stop();
}

void UploadScheduler::RetryAfterOutage()
{
    m_outageTimer.stop();
    StartNext(-1);
}

void UploadScheduler::BeginRun()
{
    if (m_activeUploads == 0 && !IsAnyUploadRunning()) {
        m_runDone = 0;
        m_lastEndDone = false;
    }
}

void UploadScheduler::UserStop()
{
    m_stopped = true;
    m_startRequested = false;
    // The start at launch is not owed any more: the stop holds until the user starts again.
    m_autoStartDone = true;
    if (WaitingForService()) {
        CancelOutageWait();
        if (!IsAnyUploadRunning())
            emit statusTextChanged(ConstantText(QStringLiteral("state5")));
    }
}

void UploadScheduler::ShowIdle()
{
    m_progress.RefreshTotalsNow();
    emit trayAnimationWanted(false);
    emit trayHintChanged(QStringLiteral("Vidobrana Uploader"));
}

void UploadScheduler::UpdateKeepAwake()
{
    // Emitted on every call, even when the value has not changed, so receivers must accept
    // repeats.
    emit keepAwakeWanted(Settings().prevent_sleep && m_activeUploads > 0);
}

void UploadScheduler::SetHold(const QString &reason)
{
    const bool wasHeld = !m_holdReason.isEmpty();
    m_holdReason = reason;
    const TUploadList &list = m_queue.List();
    if (!reason.isEmpty()) {
        for (int i = 0; i < list.Count(); ++i) {
            TUpSoubor *item = list.Items(i);
            UploadWorkerControl *control = item->WorkerControl();
            if (item->State != UpState::Process || !control || control->StopRequested())
                continue;
            m_heldIds.insert(item->Id);
            control->RequestStop();
        }
        emit statusTextChanged(reason);
        return;
    }
    if (!wasHeld)
        return;
    for (int i = 0; i < list.Count(); ++i) {
        TUpSoubor *item = list.Items(i);
        if (m_heldIds.contains(item->Id) && item->State == UpState::Paused)
            m_queue.SetItemState(item, UpState::Ready, {});
    }
    // An item still ending its stop keeps its mark until it has ended.
    m_heldIds.removeIf([&list](qint32 id) {
        const int index = list.FindById(id);
        return index < 0 || list.Items(index)->State != UpState::Process;
    });
    emit statusTextChanged(ConstantText(QStringLiteral("state4")));
    StartNext(-1);
}

QHash<qint32, qint64> UploadScheduler::SentByRunning() const
{
    QHash<qint32, qint64> sent;
    const TUploadList &list = m_queue.List();
    for (int i = 0; i < list.Count(); ++i) {
        const TUpSoubor *item = list.Items(i);
        if (item->State == UpState::Process && item->Worker)
            sent.insert(item->Id, item->BytesDone);
    }
    return sent;
}

int UploadScheduler::RestartStalled(const QHash<qint32, qint64> &sentBefore)
{
    int restarted = 0;
    const TUploadList &list = m_queue.List();
    for (int i = 0; i < list.Count(); ++i) {
        TUpSoubor *item = list.Items(i);
        UploadWorkerControl *control = item->WorkerControl();
        if (item->State != UpState::Process || !control || control->StopRequested())
            continue;
        const auto before = sentBefore.constFind(item->Id);
        const bool allSent = item->BytesTotal > 0 && item->BytesDone >= item->BytesTotal;
        if (before == sentBefore.cend() || *before != item->BytesDone || allSent)
            continue;
        m_restartIds.insert(item->Id);
        control->RequestStop();
        ++restarted;
    }
    return restarted;
}

// Asks the worker to stop and, only if RequestStop returns true, offers the forced stop. Without
// force the item keeps its worker and slot until the worker reports through UploadDone, where
// StopRequested turns the result into Aborted.
void UploadScheduler::StopUpload(TUpSoubor *item)
{
    if (!item || !item->Worker)
        return;
    QObject *worker = item->Worker.data();
    UploadWorkerControl *control = ControlOf(worker);
    if (!control || !control->RequestStop())
        return;
    // The id outlives the item, whereas the item pointer must not be used after the question,
    // which can let other events run.
    const qint32 id = item->Id;
    const bool force = Prompt().askYesNo(
        QStringLiteral(
            "Do you want to force stop this upload?\r\nNOTE: It might be dangerous and it can crash whole program."),
        QStringLiteral("Uploader"));
    if (!force)
        return;
    // While the question was open the worker may have ended on its own and the item may be gone.
    const int index = m_queue.List().FindById(id);
    // Comparing the worker as well catches an item that was restarted with a new worker in the
    // meantime.
    if (index < 0 || m_queue.List().Items(index)->Worker.data() != worker)
        return;
    control->ForceStop();
    // The abandoned thread may still be writing its log, so nothing more is read from it.
    m_finalisingForced = true;
    // Settles the item in the worker's place. This has to come before the worker joins
    // m_abandoned, since UploadDone ignores abandoned workers.
    UploadDone(worker, {}, {}, {}, {}, {});
    m_finalisingForced = false;
    m_abandoned.append(QPointer<QObject>(worker));
    // Null skips the abandoned test, which would otherwise return before the save and the next
    // pass.
    UploadWorkerFreed(nullptr);
}

bool UploadScheduler::IsAbandoned(const QObject *worker)
{
    // Destroyed workers are dropped first, so the list does not grow and a null pointer is not
    // compared as if it were a worker.
    m_abandoned.removeIf([](const QPointer<QObject> &p) { return p.isNull(); });
    for (const QPointer<QObject> &p : std::as_const(m_abandoned))
        if (p.data() == worker)
            return true;
    return false;
}

void UploadScheduler::UploadDone(QObject *worker, const QByteArray &videoId, const QByteArray &errorText,
                                 const QByteArray &shortLink, const QByteArray &deleteLink, const QByteArray &link)
{
    if (IsAbandoned(worker))
        return;
    TUpSoubor *item = FindItemByWorker(worker);
    if (!item)
        return;
    UploadWorkerControl *control = ControlOf(worker);
    bool outage = false;
    // Held or restarted by the program: neither the item's success nor its failure.
    bool setAside = false;
    try {
        item->Remaining = 0;
        item->RemainingKB = 0;
        if (control && !m_finalisingForced) {
            item->ChunkData = control->ResumeData();
            item->Log += control->TakeLog();
        }
        if (!videoId.isEmpty()) {
            m_queue.SetItemState(item, UpState::Done, {});
            item->Link = link;
            item->DeleteLink = deleteLink;
            item->ShortLink = shortLink;
            item->ChunkData.clear();
            if (item->Size == 0) {
                item->Size = GetFileSize64(item->Path);
                item->SizeKB = item->Size / 1024;
            }
            emit videoUploaded(videoId, item->Path);
            if (!item->SubtitlesCZ.isEmpty())
                emit subtitlesWanted(videoId, item->SubtitlesCZ, QByteArrayLiteral("cz"));
            if (!item->SubtitlesSK.isEmpty())
                emit subtitlesWanted(videoId, item->SubtitlesSK, QByteArrayLiteral("sk"));
            if (!item->SubtitlesEN.isEmpty())
                emit subtitlesWanted(videoId, item->SubtitlesEN, QByteArrayLiteral("us"));
        } else if (m_heldIds.contains(item->Id)) {
            setAside = true;
            // A hold that ended while the worker was stopping queues the item at once.
            if (m_holdReason.isEmpty())
                m_heldIds.remove(item->Id);
            m_queue.SetItemState(item, m_holdReason.isEmpty() ? UpState::Ready : UpState::Paused, {});
        } else if (m_restartIds.contains(item->Id)) {
            setAside = true;
            m_queue.SetItemState(item, UpState::Ready, {});
        } else if (control && control->StopRequested()) {
            m_queue.SetItemState(item, UpState::Aborted, {});
        } else if (control && control->FailureIsFinal()) {
            m_queue.SetItemState(item, UpState::Error, errorText);
        } else if (control && control->FailedOutsideFile()) {
            // Not the file's fault: it waits in its place, with its tries untouched, until the service
            // answers again.
            outage = true;
            m_queue.SetItemState(item, UpState::Ready, {});
        } else {
            ApplyRetryRule(item, errorText);
        }
        if (!outage && !setAside)
            m_lastEndDone = item->State == UpState::Done;
        if (item->State == UpState::Done) {
            ++m_runDone;
            m_outageLevel = 0;
            CancelOutageWait();
        }
        if (Settings().balloon && !outage && !setAside) {
            const int seconds = int(Settings().balloon_time);
            if (item->State == UpState::Done)
                emit alertWanted(item->Name,
                                 QString::fromUtf8(item->ShortLink.isEmpty() ? item->Link : item->ShortLink), 0,
                                 seconds);
            else
                emit alertWanted(item->Name, QString(), 1, seconds);
        }
        if (!videoId.isEmpty() && Settings().remove_finished)
            item->RemoveWhenEnded = true;
    } catch (...) {
        AddLogLine(QStringLiteral("AP: End"));
    }
    m_restartIds.remove(item->Id);
    item->Worker = nullptr;
    m_activeUploads = qMax(0, m_activeUploads - 1);
    // A stopped queue or a changed setting never reaches the end of the queue with the lock.
    UpdateKeepAwake();
    if (item->RemoveWhenEnded)
        m_queue.RemoveItem(item);
    m_progress.RefreshTotals(0);
    if (outage && !m_stopped)
        WaitForService();
}

void UploadScheduler::UploadWorkerFreed(QObject *worker)
{
    if (worker && IsAbandoned(worker))
        return;
    // The save's copy of a large list is an event of its own, so that this one stays short; it
    // runs right after and takes the finished state with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            try {
                m_queue.SaveQueueIfDue(QueueSaveSeconds);
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
    StartNext(-1);
    // After a stop or during an outage the last upload's end leaves nothing running.
    if (m_activeUploads == 0 && !IsAnyUploadRunning())
        ShowIdle();
}

// Clamps to 1..100, so 0 becomes 1 and 500 becomes 100. Lowering the limit stops no running
// upload; new ones just wait until the count falls below it. Raising it fills the new slots at
// once only if an upload is already running.
void UploadScheduler::SetParallelCount(qint64 count)
{
    m_parallelCount = int(std::clamp<qint64>(count, 1, MaxParallelCount));
    Settings().up_max = m_parallelCount;
    emit parallelCountChanged(m_parallelCount);
    if (IsAnyUploadRunning())
        StartNext(-1);
}

void UploadScheduler::Start()
{
    BeginRun();
    // The user (or the window) asks now: an outage's wait is cut short.
    CancelOutageWait();
    m_startRequested = true;
    m_startServed = false;
    m_stopped = false;
    StartNext(-1);
}

void UploadScheduler::FinishAndStop()
{
    UserStop();
    if (IsAnyUploadRunning())
        emit statusTextChanged(ConstantText(QStringLiteral("state6")));
}

void UploadScheduler::AbortAll()
{
    UserStop();
    if (IsAnyUploadRunning())
        emit statusTextChanged(ConstantText(QStringLiteral("state5")));
    // A forced stop finalises items and may remove them, so walk a snapshot by id.
    QList<qint32> ids;
    for (int i = 0; i < m_queue.List().Count(); ++i)
        ids.append(m_queue.List().Items(i)->Id);
    for (const qint32 id : std::as_const(ids)) {
        const int index = m_queue.List().FindById(id);
        if (index >= 0)
            StopUpload(m_queue.List().Items(index));
    }
}

// Unlike AbortAll this leaves m_stopped alone, so in a running queue a freed slot goes to the next
// ready item. The ids are collected before the first stop, which may remove items the caller's
// pointers refer to.
void UploadScheduler::AbortItems(const QList<TUpSoubor *> &items)
{
    QList<qint32> ids;
    for (const TUpSoubor *item : items)
        ids.append(item->Id);
    for (const qint32 id : std::as_const(ids)) {
        const int index = m_queue.List().FindById(id);
        if (index >= 0)
            StopUpload(m_queue.List().Items(index));
    }
}

void UploadScheduler::Reupload(const QList<TUpSoubor *> &items)
{
    QList<qint32> ids;
    for (const TUpSoubor *item : items)
        ids.append(item->Id);
    for (const qint32 id : std::as_const(ids)) {
        const int index = m_queue.List().FindById(id);
        if (index < 0)
            continue;
        TUpSoubor *item = m_queue.List().Items(index);
        if (item->State == UpState::Process)
            continue;
        if (item->State == UpState::Done &&
            !Prompt().askYesNo(ConstantText(QStringLiteral("reupload_message")), QStringLiteral("Uploader")))
            continue;
        item->Tries = 0;
        m_queue.SightAgain(item);
        m_queue.SetItemState(item, UpState::Ready, {});
        StartNext(m_queue.List().IndexOf(item));
    }
}

void UploadScheduler::StopAll()
{
    UserStop();
}

// Only changes the state; no pass is started. Tries is kept, so an item that had used up its
// retries goes back to Error after one more failure.
void UploadScheduler::QueueItems(const QList<TUpSoubor *> &items)
{
    for (TUpSoubor *item : items)
        if (item->State == UpState::Paused || item->State == UpState::Aborted || item->State == UpState::Error)
            m_queue.SetItemState(item, UpState::Ready, {});
}

void UploadScheduler::PauseItems(const QList<TUpSoubor *> &items)
{
    // Only waiting items can be paused; StartNext then passes over them because it looks for
    // Ready.
    for (TUpSoubor *item : items)
        if (item->State == UpState::Ready)
            m_queue.SetItemState(item, UpState::Paused, {});
}

void UploadScheduler::AskParallelCount()
{
    QString answer = QString::number(m_parallelCount);
    if (!Prompt().askText(QStringLiteral("Uploader"), QString(), answer))
        return;
    bool ok = false;
    const qint64 count = answer.trimmed().toLongLong(&ok);
    // Text that is not a number counts as 2, while numbers out of range are clamped by
    // SetParallelCount.
    SetParallelCount(ok ? count : 2);
}

void UploadScheduler::AskMaxSpeed()
{
    QString answer = QString::number(Settings().max_speed);
    if (!Prompt().askText(QStringLiteral("Uploader"), ConstantText(QStringLiteral("MaxSpeed")), answer))
        return;
    bool ok = false;
    const qint64 speed = answer.trimmed().toLongLong(&ok);
    ApplyMaxSpeed(ok ? speed : 0);
}

void UploadScheduler::ApplyMaxSpeed(qint64 kilobytesPerSecond)
{
    // A negative limit means nothing sensible; it counts as no limit.
    const int speed = int(std::clamp<qint64>(kilobytesPerSecond, 0, std::numeric_limits<int>::max()));
    Settings().max_speed = speed;
    // Computed from the stored table row, not from the size now in use, so raising the limit
    // brings back a larger buffer that a lower limit had reduced.
    const int buffer = SendBufferSize(int(Settings().buffer), speed);
    const TUploadList &list = m_queue.List();
    for (int i = 0; i < list.Count(); ++i) {
        UploadWorkerControl *control = list.Items(i)->WorkerControl();
        if (!control)
            continue;
        control->SetSendBufferSize(buffer);
        control->SetMaxSpeed(speed);
    }
}

void UploadScheduler::EnableTimeWindow(bool on)
{
    if (!on) {
        m_timer2.stop();
        return;
    }
    m_timer2.start();
    m_lastWindowCheck = QDateTime();
    CheckTimeWindow();
}

void UploadScheduler::Timer2Timer()
{
    if (!Settings().planovac) {
        m_timer2.stop();
        return;
    }
    CheckTimeWindow();
}

void UploadScheduler::CheckTimeWindow()
{
    if (!Settings().planovac)
        return;
    const QDateTime now = m_localTime();
    const QDateTime last = std::exchange(m_lastWindowCheck, now);
    const std::optional<QTime> start =
        Settings().planovac_s ? TimeOfDay(Settings().planovac_start) : std::optional<QTime>();
    const std::optional<QTime> end =
        Settings().planovac_e ? TimeOfDay(Settings().planovac_end) : std::optional<QTime>();
    if (!last.isValid() || now < last) {
        // A first look (or a clock set back) has no passed boundary; inside the window it starts.
        if (!last.isValid() && start && end && InsideWindow(now.time(), *start, *end))
            Start();
        return;
    }
    // Each boundary acts once, on the first look after the clock passed it, however long the program
    // or the machine slept; a stop the user gives inside the window therefore holds.
    const QDateTime startAt = start ? LatestAt(now, *start) : QDateTime();
    const QDateTime endAt = end ? LatestAt(now, *end) : QDateTime();
    const bool startDue = start && startAt > last;
    const bool endDue = end && endAt > last;
    if (startDue && (!endDue || startAt > endAt)) {
        Start();
    } else if (endDue) {
        if (Settings().planovac_ukoncit)
            AbortAll();
        else
            FinishAndStop();
    }
}

void UploadScheduler::VersionCheckSucceeded()
{
    if ((Settings().nahravat_start && !m_autoStartDone) || (m_startRequested && !m_startServed)) {
        BeginRun();
        m_autoStartDone = true;
        m_startServed = true;
        m_stopped = false;
        StartNext(-1);
    }
}
