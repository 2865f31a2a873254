#include "core/uploadmodel.h"

#include "core/parallel.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/messages.h"
#include "core/userprompt.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

template <typename T> int Cmp(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int Sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// "film.part2.rar" -> head "film.", tail ".part2.rar"; a name without ".part" after its first
// character is all head.
void SplitPart(const QString &name, QString &head, QString &tail)
{
    const qsizetype p = name.indexOf(QLatin1String(".part"));
    if (p > 0) {
        head = name.left(p + 1);
        tail = name.mid(p);
    } else {
        head = name;
        tail.clear();
    }
}

void ReportException(const std::exception &e)
{
    AddLogLine(QStringLiteral("AP:") + QString::fromLocal8Bit(e.what()) + QStringLiteral(" : ") +
               ExceptionClassName(e));
}

void ReportUnknownException()
{
    AddLogLine(QStringLiteral("AP: : ") + CurrentExceptionClassName());
}

} // namespace

bool IsValidUpState(qint64 value)
{
    return value >= 0 && value < UpStateCount;
}

QString StateDisplayText(const TUpSoubor &item)
{
    const QString name = StateNames(int(item.State));
    if (item.State == UpState::Error && !item.StateText.isEmpty())
        return name + QStringLiteral(": ") + QString::fromUtf8(item.StateText);
    return name;
}

// --- TUploadList ---

int TUploadList::Add(std::unique_ptr<TUpSoubor> item)
{
    m_items.push_back(std::move(item));
    return Count() - 1;
}

int TUploadList::IndexOf(const TUpSoubor *item) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_items[size_t(i)].get() == item)
            return i;
    return -1;
}

int TUploadList::FindById(qint32 id) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_items[size_t(i)]->Id == id)
            return i;
    return -1;
}

TUpSoubor *TUploadList::Items(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[size_t(index)].get();
}

void TUploadList::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    m_items.erase(m_items.begin() + index);
}

void TUploadList::Clear()
{
    m_items.clear();
}

int TUploadList::Compare(const TUpSoubor *a, const TUpSoubor *b, quint8 column, bool partAware)
{
    if (!a || !b)
        return 0;
    switch (column) {
    case 0: {
        if (!partAware)
            return Sign(CompareNatural(a->Name, b->Name));
        QString headA, tailA, headB, tailB;
        SplitPart(a->Name, headA, tailA);
        SplitPart(b->Name, headB, tailB);
        if (const int r = CompareNatural(headA, headB))
            return Sign(r);
        if (const int r =
                QString::compare(QString::fromLatin1(a->Host), QString::fromLatin1(b->Host), Qt::CaseInsensitive))
            return Sign(r);
        return Sign(QString::compare(tailA, tailB, Qt::CaseInsensitive));
    }
    case 1:
        return Cmp(a->Size, b->Size);
    case 2:
        if (const int r =
                QString::compare(QString::fromLatin1(a->Host), QString::fromLatin1(b->Host), Qt::CaseInsensitive))
            return Sign(r);
        return Sign(CompareNatural(a->Name, b->Name));
    case 3:
        return Cmp(quint8(a->State), quint8(b->State));
    case 4:
        return Cmp(a->Elapsed, b->Elapsed);
    case 5:
        return Cmp(a->Remaining, b->Remaining);
    case 6:
        return Cmp(a->Speed, b->Speed);
    case 7:
        return Cmp(a->Percent, b->Percent);
    case 255:
        return Cmp(a->Id, b->Id);
    default:
        return 0;
    }
}

void TUploadList::Sort(bool ascending, bool partAware, quint8 column)
{
    Ascending = ascending;
    PartAware = partAware;
    SortColumn = column;
    if (column == 0 || column == 2) {
        SortByName(ascending, partAware, column);
        return;
    }
    // Stable, so rows with equal keys keep their places when the user sorts again.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [=](const std::unique_ptr<TUpSoubor> &a, const std::unique_ptr<TUpSoubor> &b) {
                         const int r = Compare(a.get(), b.get(), column, partAware);
                         return ascending ? r < 0 : r > 0;
                     });
}

void TUploadList::SortByName(bool ascending, bool partAware, quint8 column)
{
    // The same order as Compare, with each name's collation key made once: the collator's pairwise
    // compare took about a second for 100 000 items.
    struct Keyed
    {
        std::unique_ptr<TUpSoubor> item;
        std::optional<QCollatorSortKey> name; // always set; optional only for the default construction
        QString host;
        QString tail;
    };
    // Making the keys is most of the work: on all cores, each thread with its own collator.
    std::vector<Keyed> keyed(m_items.size());
    ParallelRanges(m_items.size(), 5000, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            std::unique_ptr<TUpSoubor> &item = m_items[i];
            QString head = item->Name;
            QString tail;
            if (column == 0 && partAware)
                SplitPart(item->Name, head, tail);
            // Folded once, so that plain comparisons give the case-insensitive order of Compare.
            QString host = QString::fromLatin1(item->Host).toCaseFolded();
            keyed[i] = {std::move(item), NaturalSortKey(head), std::move(host), tail.toCaseFolded()};
        }
    });
    auto compare = [column, partAware](const Keyed &a, const Keyed &b) {
        if (column == 2) {
            if (const int r = a.host.compare(b.host))
                return r;
            return a.name->compare(*b.name);
        }
        if (const int r = a.name->compare(*b.name); r || !partAware)
            return r;
        if (const int r = a.host.compare(b.host))
            return r;
        return a.tail.compare(b.tail);
    };
    ParallelStableSort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        const int r = compare(a, b);
        return ascending ? r < 0 : r > 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        m_items[i] = std::move(keyed[i].item);
}

void TUploadList::Move(int from, int to)
{
    const int count = Count();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    const auto first = m_items.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
}

// --- TAcc ---

QByteArray TAcc::GetToken() const
{
    QMutexLocker locker(&Lock);
    return Token;
}

void TAcc::SetToken(const QByteArray &token)
{
    QMutexLocker locker(&Lock);
    Token = token;
}

QByteArray TAcc::GetToken2() const
{
    QMutexLocker locker(&Lock);
    return Token2;
}

void TAcc::SetToken2(const QByteArray &token)
{
    QMutexLocker locker(&Lock);
    Token2 = token;
}

// --- TAccountList ---

int TAccountList::FindByUserName(const QByteArray &userName) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_items[size_t(i)]->UserName == userName)
            return i;
    return -1;
}

void TAccountList::ClearUsed()
{
    for (const auto &acc : m_items)
        acc->Used = false;
}

int TAccountList::AddOrReplace(const std::shared_ptr<TAcc> &account)
{
    if (!account || account->UserName.isEmpty())
        return -1;
    const int i = FindByUserName(account->UserName);
    if (i < 0) {
        if (account->Used)
            ClearUsed();
        m_items.push_back(account);
        return Count() - 1;
    }
    const std::shared_ptr<TAcc> stored = m_items[size_t(i)];
    if (stored == account)
        return i;
    if (account->Used && !stored->Used)
        ClearUsed();
    if (account->Password == "*****")
        account->Password = stored->Password;
    m_items[size_t(i)] = account;
    return i;
}

TAcc *TAccountList::Items(int index) const
{
    return Shared(index).get();
}

std::shared_ptr<TAcc> TAccountList::Shared(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    return m_items[size_t(index)];
}

void TAccountList::Put(int index, const std::shared_ptr<TAcc> &account)
{
    if (index < 0 || index >= Count() || !account)
        return;
    m_items[size_t(index)] = account;
}

void TAccountList::Clear()
{
    m_items.clear();
}

// --- UploadQueue ---

UploadQueue::UploadQueue(QObject *parent)
    : QObject(parent)
{
    m_tick = [] {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return quint32(timer.elapsed());
    };
    SetStopUpload({});
}

UploadQueue::~UploadQueue() = default;

TUpSoubor *UploadQueue::CreateUploadItem(const QString &path, UpState state, const TProfileSettings *defaults,
                                         const QByteArray &chunkData, qint64 partLength, qint64 partStart,
                                         qint32 partNumber, qint64 size)
{
    return CreateMeasuredItem(path, GetFileSize64(path), state, defaults, chunkData, partLength, partStart, partNumber,
                              size);
}

TUpSoubor *UploadQueue::CreateMeasuredItem(const QString &path, qint64 measured, UpState state,
                                           const TProfileSettings *defaults, const QByteArray &chunkData,
                                           qint64 partLength, qint64 partStart, qint32 partNumber, qint64 size)
{
    try {
        if (path.isEmpty() || measured < 0)
            return nullptr;

        auto item = std::make_unique<TUpSoubor>();
        item->Id = m_nextId++;
        item->Name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (partNumber > 0)
            item->Name += QLatin1Char('(') + QString::number(partNumber) + QLatin1Char(')');
        item->Path = path;
        if (defaults) {
            item->Options = static_cast<const TUpSettings &>(*defaults);
        }
        item->Size = size != 0 ? size : measured;
        item->State = state;
        item->RemoveWhenEnded = false;
        item->FromFolderMonitor = m_fromFolderMonitor;
        item->PartNumber = partNumber;
        item->PartStart = partStart;
        item->PartLength = partLength;
        if (partLength != 0)
            item->Size = partLength;
        item->ChunkData = chunkData;
        item->SizeKB = item->Size / 1024;

        TUpSoubor *raw = item.get();
        m_list.Add(std::move(item));
        if (defaults) {
            emit itemOptionsCreated(raw);
            if (defaults->Subtitles)
                emit subtitlesWanted(raw);
        }
        return raw;
    } catch (const std::exception &e) {
        ReportException(e);
    } catch (...) {
        ReportUnknownException();
    }
    return nullptr;
}

void UploadQueue::AddFilesToQueue(const QStringList &paths, const TProfileSettings *defaults, UpState state)
{
    const int first = m_list.Count();
    // One measurement a file: measuring twice was two thirds of adding a dropped folder of 10 000 files.
    for (const QString &path : paths)
        CreateMeasuredItem(path, GetFileSize64(path), state, defaults, QByteArray(), 0, 0, 0, 0);
    if (m_list.Count() > first)
        emit itemsAdded(first, m_list.Count() - first);
}

void UploadQueue::AddPendingFiles()
{
    try {
        // Case-insensitive order for the user, exact text as tie-break so that equal paths end up
        // next to each other (paths differing only in case are different files here).
        std::sort(m_pendingFiles.begin(), m_pendingFiles.end(), [](const QString &a, const QString &b) {
            const int r = QString::compare(a, b, Qt::CaseInsensitive);
            return r != 0 ? r < 0 : a < b;
        });
        for (qsizetype i = m_pendingFiles.size() - 1; i >= 0; --i) {
            if (m_pendingFiles.at(i).isEmpty() || (i > 0 && m_pendingFiles.at(i) == m_pendingFiles.at(i - 1)))
                m_pendingFiles.removeAt(i);
        }

        if (m_pendingFiles.isEmpty()) {
            const QString startDir = m_getDir ? m_getDir() : QString();
            const QStringList chosen = Prompt().chooseFiles(QString(), startDir, QString());
            if (!chosen.isEmpty()) {
                m_pendingFiles += chosen;
                if (m_setDir)
                    m_setDir(QFileInfo(chosen.first()).absolutePath());
            }
        }

        const QStringList paths = m_pendingFiles;
        m_pendingFiles.clear();
        AddFilesToQueue(paths, &m_defaults, UpState::Ready);

        if (m_list.Count() > 0)
            emit statusTextChanged(ConstantText(QStringLiteral("state4")));
    } catch (const std::exception &e) {
        ReportException(e);
    } catch (...) {
        ReportUnknownException();
    }

    try {
        SaveQueueIfDue(20);
    } catch (...) {
    }
}

void UploadQueue::SetItemState(TUpSoubor *item, UpState state, const QByteArray &text)
{
    if (!item)
        return;
    item->State = state;
    item->StateText = text;
    const int index = m_list.FindById(item->Id);
    if (index >= 0)
        emit itemStateChanged(index);
}

void UploadQueue::RemoveItem(TUpSoubor *item)
{
    if (!item)
        return;
    // Without a worker nothing would ever end the upload and remove the item later.
    if (item->State == UpState::Process && item->Worker) {
        item->RemoveWhenEnded = true;
        m_stopUpload(item);
        return;
    }
    const int index = m_list.IndexOf(item);
    if (index < 0)
        return;
    m_list.Delete(index);
    emit itemRemoved(index);
}

bool UploadQueue::IsAnyUploadRunning() const
{
    for (int i = 0; i < m_list.Count(); ++i) {
        const TUpSoubor *item = m_list.Items(i);
        if (!item->Worker)
            continue;
        const UploadWorkerControl *control = item->WorkerControl();
        if (!control || control->IsWorking())
            return true;
    }
    return false;
}

void UploadQueue::SetDirAccess(std::function<QString()> get, std::function<void(const QString &)> set)
{
    m_getDir = std::move(get);
    m_setDir = std::move(set);
}

void UploadQueue::SetQueueSaver(std::function<void()> save, std::function<bool()> saveRunning)
{
    m_saveQueue = std::move(save);
    m_saveRunning = std::move(saveRunning);
}

bool UploadQueue::SaveQueueIfDue(int seconds)
{
    if (!m_saveQueue || (m_saveRunning && m_saveRunning()))
        return false;
    const quint32 now = m_tick();
    if (m_haveQueueSave) {
        const qint64 diff = qAbs(qint64(now) - qint64(m_lastQueueSave)) / 1000;
        if (diff <= seconds)
            return false;
    }
    m_lastQueueSave = now;
    m_haveQueueSave = true;
    m_saveQueue();
    return true;
}

void UploadQueue::SetClock(std::function<quint32()> tick)
{
    m_tick = std::move(tick);
}

void UploadQueue::SetStopUpload(std::function<void(TUpSoubor *item)> stop)
{
    if (!stop) {
        stop = [](TUpSoubor *item) {
            if (UploadWorkerControl *control = item->WorkerControl())
                control->RequestStop();
        };
    }
    m_stopUpload = std::move(stop);
}
