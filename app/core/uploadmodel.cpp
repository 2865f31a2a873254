#include "core/uploadmodel.h"

#include "core/parallel.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/messages.h"
#include "core/userprompt.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

namespace {

// Compares with < alone. Subtracting instead could overflow for qint64 sizes and would lose
// fractions of doubles.
template <typename T> int Cmp(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Text compares may return any magnitude. Cutting the result to -1, 0 or 1 gives Compare one range
// for all columns.
int Sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// "film.part2.rar" -> head "film.", tail ".part2.rar": where the tail starts; a name without ".part"
// after its first character is all head (-1).
qsizetype TailStart(const QString &name)
{
    // The search is case-sensitive and takes the first match, so "a.part1.part2" gives 1.
    const qsizetype p = name.indexOf(QLatin1String(".part"));
    return p > 0 ? p : -1;
}

void SplitPart(const QString &name, QString &head, QString &tail)
{
    const qsizetype p = TailStart(name);
    if (p > 0) {
        // The dot goes into both halves: for "film.part2.rar" p is 4, the head takes five
        // characters and the tail starts at the same dot. SortByName cuts names the same way, so
        // the two places have to change together.
        head = name.left(p + 1);
        tail = name.mid(p);
    } else {
        head = name;
        tail.clear();
    }
}

// For use in catch blocks: the queue's methods log an exception and carry on, so that it does not
// travel into Qt's event loop, which does not support that.
void ReportException(const std::exception &e)
{
    AddLogLine(QStringLiteral("AP:") + QString::fromLocal8Bit(e.what()) + QStringLiteral(" : ") +
               ExceptionClassName(e));
}

// No exception object is at hand here, so the message part stays blank and only the class is
// logged. It has to be called while an exception is being handled.
void ReportUnknownException()
{
    AddLogLine(QStringLiteral("AP: : ") + CurrentExceptionClassName());
}

} // namespace

// Takes a wide integer so that a number can be tested before it is cast to the enum. Cut to eight
// bits first, 256 would pass as 0.
bool IsValidUpState(qint64 value)
{
    return value >= 0 && value < UpStateCount;
}

QString StateDisplayText(const TUpSoubor &item)
{
    const QString name = StateNames(int(item.State));
    // StateText is shown for the Error state only; with another state it is left out even when it
    // is set.
    if (item.State == UpState::Error && !item.StateText.isEmpty())
        return name + QStringLiteral(": ") + QString::fromUtf8(item.StateText);
    return name;
}

// --- TUploadList ---

int TUploadList::Add(std::unique_ptr<TUpSoubor> item)
{
    // The list takes ownership. It stores pointers, so growth of the vector leaves the items where
    // they are and a TUpSoubor pointer taken earlier stays valid. An index does not last: Delete,
    // Move and Sort can change it.
    m_items.push_back(std::move(item));
    return Count() - 1;
}

// Every progress notification and every change of an upload's state looks up its row: in a list of
// 100 000 items a walk from the top is over a millisecond each, and eight uploads make dozens of
// them a second.
template <typename Matches> int TUploadList::RememberedRow(const void *key, Matches matches) const
{
    if (!key)
        return -1;
    if (const auto hint = m_rowHints.find(key); hint != m_rowHints.end()) {
        if (hint->second < Count() && matches(m_items[size_t(hint->second)].get()))
            return hint->second;
        m_rowHints.erase(hint);
    }
    for (int i = 0; i < Count(); ++i) {
        if (matches(m_items[size_t(i)].get())) {
            // Keys of items and workers long gone are never looked for again; the map stays small.
            if (m_rowHints.size() >= 1024)
                m_rowHints.clear();
            m_rowHints[key] = i;
            return i;
        }
    }
    return -1;
}

int TUploadList::IndexOf(const TUpSoubor *item) const
{
    return RememberedRow(item, [item](const TUpSoubor *candidate) { return candidate == item; });
}

int TUploadList::IndexOfWorker(const QObject *worker) const
{
    return RememberedRow(worker, [worker](const TUpSoubor *candidate) { return candidate->Worker.data() == worker; });
}

// An item keeps its Id when sorting or moving changes its index, so this finds it again. The
// search is linear.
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
    if (m_beforeRemoval)
        m_beforeRemoval();
    m_items.erase(m_items.begin() + index);
}

void TUploadList::Clear()
{
    if (m_beforeRemoval && !m_items.empty())
        m_beforeRemoval();
    m_items.clear();
}

// Gives the ascending order as -1, 0 or 1; Sort turns it round for descending. Column 255 orders
// by Id. The faster routes in Sort must agree with this order, so a change here needs the same
// change there.
int TUploadList::Compare(const TUpSoubor *a, const TUpSoubor *b, quint8 column, bool partAware)
{
    if (!a || !b)
        return 0;
    switch (column) {
    case 0: {
        if (!partAware)
            return Sign(CompareNatural(a->Name, b->Name));
        // Stem first, then host, then tail. This keeps the parts of one archive on one host
        // together: "a.part1" and "a.part2" on host x come before "a.part1" on host y, where
        // comparing whole names would mix the hosts.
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
        // Orders by the number of the state, not by the name shown to the user.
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

namespace {

using ItemVector = std::vector<std::unique_ptr<TUpSoubor>>;

// Puts the items in the order of the sorted entries, whose index is the item's place before.
template <typename Entry> void Reorder(ItemVector &items, const std::vector<Entry> &entries)
{
    // The entries must name each old place exactly once, because a place named twice would yield
    // an already moved, null pointer. Entries with the indexes 2, 0, 1 turn A, B, C into C, A, B.
    ItemVector sorted(items.size());
    for (size_t i = 0; i < entries.size(); ++i)
        sorted[i] = std::move(items[entries[i].index]);
    items.swap(sorted);
}

// Sorts on one value per item copied out first: comparing through the items' pointers missed the
// cache on every step, which took over a second for a million items.
template <typename Value> void SortByValue(ItemVector &items, bool ascending, Value (*valueOf)(const TUpSoubor &))
{
    struct Entry
    {
        Value value;
        quint32 index;
    };
    std::vector<Entry> entries(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        entries[i] = {valueOf(*items[i]), quint32(i)};
    // Stable, so rows with equal keys keep their places when the user sorts again.
    ParallelStableSort(entries.begin(), entries.end(), [ascending](const Entry &a, const Entry &b) {
        // Descending swaps the operands and does not negate the result. A negated < would be true
        // for equal values, which a sort does not allow, and equal rows would lose their order.
        return ascending ? a.value < b.value : b.value < a.value;
    });
    Reorder(items, entries);
}

// Ranks of texts compared after case folding: equal texts get equal ranks, and ranks order as the
// texts do. Hosts and part tails are few, so their compares become integer compares, and each
// distinct text is folded once.
class TextRanks
{
public:
    quint32 Add(const QByteArray &latin1)
    {
        // Looks up the exact bytes first, so a host seen before costs one hash lookup and no
        // decoding or folding.
        if (const auto found = m_latin1.constFind(latin1); found != m_latin1.constEnd())
            return *found;
        return m_latin1[latin1] = AddText(QString::fromLatin1(latin1));
    }
    quint32 Add(QStringView text)
    {
        // The map keeps the view and not a copy, so the characters behind it must outlive this
        // object. SortByName passes views into item names, which stay unchanged while it runs.
        if (const auto found = m_views.constFind(text); found != m_views.constEnd())
            return *found;
        return m_views[text] = AddText(text.toString());
    }
    // Turns the ids Add gave into ranks.
    std::vector<quint32> Ranks() const
    {
        // Ids follow the order of first appearance, so they say nothing about sorting until they
        // are turned into ranks, after the last Add. For the texts "c", "a", "b" with ids 0, 1, 2,
        // byRank becomes 1, 2, 0 and the returned ranks are 2, 0, 1.
        std::vector<quint32> byRank(size_t(m_texts.size()));
        for (size_t i = 0; i < byRank.size(); ++i)
            byRank[i] = quint32(i);
        std::sort(byRank.begin(), byRank.end(),
                  [this](quint32 a, quint32 b) { return m_texts[a].compare(m_texts[b]) < 0; });
        std::vector<quint32> rankOf(byRank.size());
        for (size_t rank = 0; rank < byRank.size(); ++rank)
            rankOf[byRank[rank]] = quint32(rank);
        return rankOf;
    }

private:
    quint32 AddText(const QString &text)
    {
        const QString folded = text.toCaseFolded();
        if (const auto found = m_ids.constFind(folded); found != m_ids.constEnd())
            return *found;
        // The id is the place the text is about to take in m_texts, so it has to be read before
        // the append.
        const auto id = quint32(m_texts.size());
        m_ids.insert(folded, id);
        m_texts << folded;
        return id;
    }

    QHash<QByteArray, quint32> m_latin1;
    QHash<QStringView, quint32> m_views;
    QHash<QString, quint32> m_ids;
    QStringList m_texts;
};

// Puts the first byte highest, so that comparing two results as integers orders them like
// comparing the bytes one by one. The cast to quint8 keeps bytes from 0x80 up from being
// sign-extended over the others. Eight bytes are always read.
quint64 BigEndian64(const char *bytes)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | quint8(bytes[i]);
    return value;
}

} // namespace

void TUploadList::Sort(bool ascending, bool partAware, quint8 column)
{
    Ascending = ascending;
    PartAware = partAware;
    SortColumn = column;
    switch (column) {
    case 0:
    case 2:
        // SortByName gives up before it moves anything, so the fallback starts from the untouched
        // list and gives the order directly through Compare.
        if (!SortByName(ascending, partAware, column))
            std::stable_sort(m_items.begin(), m_items.end(),
                             [=](const std::unique_ptr<TUpSoubor> &a, const std::unique_ptr<TUpSoubor> &b) {
                                 const int r = Compare(a.get(), b.get(), column, partAware);
                                 return ascending ? r < 0 : r > 0;
                             });
        return;
    case 1:
        return SortByValue<qint64>(m_items, ascending, [](const TUpSoubor &item) { return item.Size; });
    case 3:
        return SortByValue<quint8>(m_items, ascending, [](const TUpSoubor &item) { return quint8(item.State); });
    case 4:
        return SortByValue<double>(m_items, ascending, [](const TUpSoubor &item) { return item.Elapsed; });
    case 5:
        return SortByValue<double>(m_items, ascending, [](const TUpSoubor &item) { return item.Remaining; });
    case 6:
        return SortByValue<double>(m_items, ascending, [](const TUpSoubor &item) { return item.Speed; });
    case 7:
        return SortByValue<quint8>(m_items, ascending, [](const TUpSoubor &item) { return item.Percent; });
    case 255:
        return SortByValue<qint32>(m_items, ascending, [](const TUpSoubor &item) { return item.Id; });
    default:
        return; // every pair compares equal
    }
}

// Works in three stages: collation keys on several threads, ranks for hosts and tails on the
// calling thread, then the sort of the entries. Returns false with the list unchanged when a key
// could not be made.
bool TUploadList::SortByName(bool ascending, bool partAware, quint8 column)
{
    // The same order as Compare, with each name's collation key made once, straight from ICU into
    // one buffer per thread, and its first 16 bytes kept beside the item's ranks so that most
    // compares touch nothing else.
    struct Entry
    {
        quint64 prefix[2];
        const char *key;
        quint32 host, tail, index;
    };
    const size_t count = m_items.size();
    std::vector<Entry> entries(count);
    // Stays empty unless parts matter, and its emptiness is the test for that further down.
    std::vector<QStringView> tails(partAware && column == 0 ? count : 0);
    // Guards only the list of buffers. The entries and tails have their full size beforehand and
    // each range writes its own indexes, so they need no lock.
    std::mutex lock;
    std::vector<std::vector<char>> buffers;
    std::atomic<bool> failed = false;
    // Making the keys is most of the work: on all cores.
    ParallelRanges(count, 5000, [&](size_t begin, size_t end) {
        std::vector<char> keys;
        keys.reserve((end - begin) * 64);
        std::vector<size_t> offsets(end - begin);
        for (size_t i = begin; i < end && !failed; ++i) {
            const QString &name = m_items[i]->Name;
            QStringView head = name;
            if (!tails.empty()) {
                if (const qsizetype p = TailStart(name); p > 0) {
                    head = head.left(p + 1);
                    tails[i] = QStringView(name).mid(p);
                }
            }
            // An offset and not a pointer, since appending further keys may move the buffer.
            // Pointers are taken in the second loop, when the buffer has its final size.
            offsets[i - begin] = keys.size();
            if (!AppendNaturalSortKey(head, keys))
                failed = true;
            // A prefix is always read as 16 bytes. Even a key that is nothing but its ending zero
            // then has 16 bytes of its own, and the following key cannot slip into the prefix.
            keys.resize(keys.size() + 15); // zeros after the end, for the prefix
        }
        if (failed)
            return;
        for (size_t i = begin; i < end; ++i) {
            const char *key = keys.data() + offsets[i - begin];
            entries[i] = {{BigEndian64(key), BigEndian64(key + 8)}, key, 0, 0, quint32(i)};
        }
        // Moving the buffer keeps its bytes where the entries point.
        std::lock_guard guard(lock);
        buffers.push_back(std::move(keys));
    });
    if (failed)
        return false;

    // Ids are collected for all items before ranks are asked for, because a text met late can
    // still sort before the earlier ones.
    TextRanks hosts, tailTexts;
    std::vector<quint32> hostIds(count), tailIds(tails.size());
    for (size_t i = 0; i < count; ++i)
        hostIds[i] = hosts.Add(m_items[i]->Host);
    for (size_t i = 0; i < tails.size(); ++i)
        tailIds[i] = tailTexts.Add(tails[i]);
    const std::vector<quint32> hostRank = hosts.Ranks(), tailRank = tailTexts.Ranks();
    for (size_t i = 0; i < count; ++i) {
        entries[i].host = hostRank[hostIds[i]];
        entries[i].tail = tails.empty() ? 0 : tailRank[tailIds[i]];
    }

    auto compareKeys = [](const Entry &a, const Entry &b) {
        for (int i = 0; i < 2; ++i) {
            if (a.prefix[i] != b.prefix[i])
                return a.prefix[i] < b.prefix[i] ? -1 : 1;
            // Equal bytes: a 0 among them ended both keys.
            if (quint8(a.prefix[i]) == 0)
                return 0;
        }
        // Reached only when both keys share 16 bytes without a zero among those tested, so neither
        // has ended before this point and reading on from byte 16 stays inside the keys.
        return qstrcmp(a.key + 16, b.key + 16);
    };
    auto compare = [column, partAware, compareKeys](const Entry &a, const Entry &b) {
        if (column == 2) {
            if (a.host != b.host)
                return a.host < b.host ? -1 : 1;
            return compareKeys(a, b);
        }
        // Without part awareness the name alone decides. Otherwise equal stems go on to host and
        // tail, as in Compare.
        if (const int r = compareKeys(a, b); r || !partAware)
            return r;
        if (a.host != b.host)
            return a.host < b.host ? -1 : 1;
        return a.tail < b.tail ? -1 : (a.tail > b.tail ? 1 : 0);
    };
    ParallelStableSort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        const int r = compare(a, b);
        return ascending ? r < 0 : r > 0;
    });
    Reorder(m_items, entries);
    return true;
}

void TUploadList::Move(int from, int to)
{
    const int count = Count();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    const auto first = m_items.begin();
    // Rotating shifts the items in between by one place and keeps their order. With A, B, C, D,
    // moving 0 to 2 gives B, C, A, D, and moving 3 to 1 gives A, D, B, C. The item ends exactly at
    // index "to".
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
}

// --- TAcc ---

QByteArray TAcc::GetToken() const
{
    // The copy is made while the lock is held, so a thread can read the token while another one
    // sets it. Both tokens share this lock, but each call takes it separately.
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

// Keeps one account for each user name and returns its index, or -1 for a null account or an empty
// name. Names are compared byte for byte, so case counts.
int TAccountList::AddOrReplace(const std::shared_ptr<TAcc> &account)
{
    if (!account || account->UserName.isEmpty())
        return -1;
    const int i = FindByUserName(account->UserName);
    if (i < 0) {
        // The flags are cleared before the new account joins the list, so its own flag survives
        // and no other account stays in use beside it.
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
    // Five asterisks count as a password that was not changed, so the stored one is carried over
    // to the new object.
    if (account->Password == "*****")
        account->Password = stored->Password;
    // The object is exchanged and not overwritten, so whoever still shares the old account keeps
    // it unchanged.
    m_items[size_t(i)] = account;
    return i;
}

int TAccountList::AddAsFirst(const std::shared_ptr<TAcc> &account)
{
    const int index = AddOrReplace(account);
    if (index <= 0)
        return index;
    std::rotate(m_items.begin(), m_items.begin() + index, m_items.begin() + index + 1);
    return 0;
}

TAcc *TAccountList::Items(int index) const
{
    // The list goes on holding the account, so the plain pointer lasts only as long as the entry
    // does. Code that needs it longer takes Shared.
    return Shared(index).get();
}

std::shared_ptr<TAcc> TAccountList::Shared(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    return m_items[size_t(index)];
}

// Swaps the entry without the checks of AddOrReplace: neither the name nor the Used flags of the
// other accounts are looked at.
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
        // Starts at the first call and is shared by all queues, so ticks are milliseconds since
        // then and not a time of day.
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return quint32(timer.elapsed());
    };
    // An empty function installs the default stop action, so RemoveItem can call m_stopUpload
    // without a test.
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
        // A negative measurement refuses the file, even when the caller passes a size of its own.
        if (path.isEmpty() || measured < 0)
            return nullptr;

        auto item = std::make_unique<TUpSoubor>();
        item->Id = m_nextId++;
        // Without a slash lastIndexOf gives -1, and adding 1 keeps the whole path as the name.
        item->Name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (partNumber > 0)
            item->Name += QLatin1Char('(') + QString::number(partNumber) + QLatin1Char(')');
        item->Path = path;
        if (defaults) {
            item->Options = static_cast<const TUpSettings &>(*defaults);
        }
        // A part length beats the given size, and the given size beats the measured one. A file
        // measured at 5000 bytes with a part length of 2000 ends with Size 2000, and SizeKB,
        // worked out afterwards, is 1.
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

        // Taken before the move, which leaves item null. The object joins the list before the
        // signals go out, so a directly connected receiver already finds it there.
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
    for (const QString &path : paths) {
        TUpSoubor *item = CreateMeasuredItem(path, GetFileSize64(path), state, defaults, QByteArray(), 0, 0, 0, 0);
        if (item && m_sighting)
            item->Identity = m_sighting(path);
    }
    if (m_list.Count() > first)
        emit itemsAdded(first, m_list.Count() - first);
}

void UploadQueue::AddPendingFiles()
{
    try {
        // Case-insensitive order for the user, exact text as tie-break so that equal paths end up
        // next to each other (paths differing only in case are different files here).
        SortCaseInsensitive(m_pendingFiles);
        for (qsizetype i = m_pendingFiles.size() - 1; i >= 0; --i) {
            if (m_pendingFiles.at(i).isEmpty() || (i > 0 && m_pendingFiles.at(i) == m_pendingFiles.at(i - 1)))
                m_pendingFiles.removeAt(i);
        }

        if (m_pendingFiles.isEmpty()) {
            const QString startDir = m_getDir ? m_getDir() : QString();
            const QStringList chosen = Prompt().chooseFiles(QString(), startDir, VideoFileFilter());
            if (!chosen.isEmpty()) {
                m_pendingFiles += chosen;
                if (m_setDir)
                    m_setDir(QFileInfo(chosen.first()).absolutePath());
            }
        }

        // Kept apart from the pending list, which the next intake clears.
        m_intake += m_pendingFiles;
        m_intakeFromFolderMonitor.insert(m_intakeFromFolderMonitor.size(), m_pendingFiles.size(), m_fromFolderMonitor);
        m_pendingFiles.clear();
    } catch (const std::exception &e) {
        ReportException(e);
    } catch (...) {
        ReportUnknownException();
    }
    if (!m_intakePosted)
        ContinueIntake();
}

bool UploadQueue::AddIntakeSlice()
{
    if (m_intakeDone >= m_intake.size())
        return false;
    const qsizetype end = m_intakeDone + std::min<qsizetype>(IntakeSlice, m_intake.size() - m_intakeDone);
    // The slice may come while another intake has the mark set (or not): each path keeps the mark it
    // was taken with, so a watched file still gets its start delay and readiness check.
    const bool marking = m_fromFolderMonitor;
    const auto restore = qScopeGuard([this, marking] { m_fromFolderMonitor = marking; });
    while (m_intakeDone < end) {
        const bool mark = m_intakeFromFolderMonitor.at(m_intakeDone);
        qsizetype runEnd = m_intakeDone + 1;
        while (runEnd < end && m_intakeFromFolderMonitor.at(runEnd) == mark)
            ++runEnd;
        const QStringList run = m_intake.mid(m_intakeDone, runEnd - m_intakeDone);
        m_intakeDone = runEnd;
        m_fromFolderMonitor = mark;
        AddFilesToQueue(run, &m_defaults, UpState::Ready);
    }
    if (m_intakeDone < m_intake.size())
        return true;
    m_intake.clear();
    m_intakeFromFolderMonitor.clear();
    m_intakeDone = 0;
    return false;
}

void UploadQueue::ContinueIntake()
{
    // This call uses up the posted event. The flag is set again only when another slice remains,
    // and the status text and the save wait for the last one.
    m_intakePosted = false;
    try {
        // One slice per event: 10 000 files at once held the window for over 100 ms.
        if (AddIntakeSlice()) {
            m_intakePosted = true;
            QMetaObject::invokeMethod(this, &UploadQueue::ContinueIntake, Qt::QueuedConnection);
            return;
        }
        if (m_list.Count() > 0)
            emit statusTextChanged(ConstantText(QStringLiteral("state4")));
    } catch (const std::exception &e) {
        ReportException(e);
    } catch (...) {
        ReportUnknownException();
    }

    try {
        // In a block of its own, so it is also tried after the intake has failed.
        SaveQueueIfDue(20);
    } catch (...) {
    }
}

void UploadQueue::FinishIntake()
{
    try {
        // Adds the rest without going back to the event loop. An event still posted then finds no
        // paths and only does the closing steps.
        while (AddIntakeSlice()) {
        }
    } catch (const std::exception &e) {
        ReportException(e);
    } catch (...) {
        ReportUnknownException();
    }
}

void UploadQueue::SetItemState(TUpSoubor *item, UpState state, const QByteArray &text)
{
    if (!item)
        return;
    item->State = state;
    item->StateText = text;
    // An item outside the list still gets its state and text, but no signal, as there is no row to
    // report.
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
        // Set before the stop is requested, because the stop function may end the upload before it
        // returns.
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
        // A worker that offers no control cannot be asked, so it counts as running.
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
        // Whole seconds are compared: 20999 ms gives 20 and is not yet due at a limit of 20, while
        // 21000 ms is. When the 32-bit tick wraps to a small number, the absolute difference is
        // huge and the save simply becomes due.
        const qint64 diff = qAbs(qint64(now) - qint64(m_lastQueueSave)) / 1000;
        if (diff <= seconds)
            return false;
    }
    // Noted before saving, so a save that throws is not repeated at once but waits for the next
    // interval.
    m_lastQueueSave = now;
    m_haveQueueSave = true;
    m_saveQueue();
    return true;
}

// The function must return milliseconds and must not be empty, since SaveQueueIfDue calls it
// without a test.
void UploadQueue::SetClock(std::function<quint32()> tick)
{
    m_tick = std::move(tick);
}

void UploadQueue::SetStopUpload(std::function<void(TUpSoubor *item)> stop)
{
    // Passing an empty function brings the default back, which asks the item's worker to stop and
    // does nothing when there is no control.
    if (!stop) {
        stop = [](TUpSoubor *item) {
            if (UploadWorkerControl *control = item->WorkerControl())
                control->RequestStop();
        };
    }
    m_stopUpload = std::move(stop);
}
