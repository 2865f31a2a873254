#include "core/queuefile.h"

#include "core/documentwriter.h"
#include "core/funkce.h"
#include "core/jsonfile.h"
#include "core/jsonflat.h"
#include "core/parallel.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/uploadmodel.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QString LinksSection = QString::fromLatin1(SectionQueue);
constexpr char CounterKey[] = "counter";

enum class Field
{
    Path,
    Host,
    Link,
    LinkDel,
    LinkShort,
    SubsCZ,
    SubsSK,
    SubsEN,
    Status,
    PartNum,
    PartStart,
    PartLen,
    ChunkData,
    Private,
    Adult,
    Desc,
    Pass,
    Lang,
    TDir,
    SubsAsk,
    FromMon,
    FileId,
};

struct FieldKey
{
    const char *suffix;
    Field field;
};

// The keys of one position, in the order they are written.
constexpr FieldKey FieldKeys[] = {
    {"_path", Field::Path},           {"_host", Field::Host},           {"_link", Field::Link},
    {"_linkdel", Field::LinkDel},     {"_linkshort", Field::LinkShort}, {"_SubsCZ", Field::SubsCZ},
    {"_SubsSK", Field::SubsSK},       {"_SubsEN", Field::SubsEN},       {"_status", Field::Status},
    {"_PartNum", Field::PartNum},     {"_PartStart", Field::PartStart}, {"_PartLen", Field::PartLen},
    {"_ChunkData", Field::ChunkData}, {"_Private", Field::Private},     {"_Adult", Field::Adult},
    {"_Desc", Field::Desc},           {"_Pass", Field::Pass},           {"_Lang", Field::Lang},
    {"_TDir", Field::TDir},           {"_SubsAsk", Field::SubsAsk},     {"_FromMon", Field::FromMon},
    {"_FileId", Field::FileId},
};

} // namespace

// Named outside this file's anonymous namespace, since the header's QueueCopy holds them.
namespace queuecopy {

// What the section needs of one written position: value copies only, so the text can be built on
// the writer's thread while the list goes on changing.
struct QueueRecord
{
    // What few items have stays out of the record, so a large list's copy stays small.
    struct Rare
    {
        QString subsCZ, subsSK, subsEN, pass;
        QByteArray link, deleteLink, shortLink, chunkData;
    };

    QString path, desc;
    QByteArray host, lang;
    std::unique_ptr<const Rare> rare;
    qint64 partStart = 0, partLength = 0;
    FileIdentity identity;
    qint32 position = 0, partNumber = 0, tdir = 0;
    UpState state = UpState::Ready;
    bool priv = false, adult = false, subtitlesAsked = false, fromMonitor = false, hasIdentity = false;
};

struct QueueSnapshot
{
    std::vector<QueueRecord> records;
    // The list's items in its order when the copy began, while a copy runs over several events.
    std::vector<const TUpSoubor *> items;
    int counter = 0;
};

} // namespace queuecopy

using queuecopy::QueueRecord;
using queuecopy::QueueSnapshot;

namespace {

// Snapshots are used again instead of freed: fresh memory for a large list costs a page fault per
// 4 KiB, which on a virtual machine made the copy several times slower than the copying itself.
class SnapshotPool
{
public:
    // The free snapshot with the most room, or a new one.
    std::shared_ptr<QueueSnapshot> Take()
    {
        std::unique_ptr<QueueSnapshot> snapshot;
        {
            std::lock_guard lock(m_mutex);
            const auto roomiest = std::max_element(m_free.begin(), m_free.end(), LessRoom);
            if (roomiest != m_free.end()) {
                snapshot = std::move(*roomiest);
                m_free.erase(roomiest);
            }
        }
        if (!snapshot)
            snapshot = std::make_unique<QueueSnapshot>();
        // Released on whichever thread drops the last copy, mostly the writer's.
        return std::shared_ptr<QueueSnapshot>(
            snapshot.release(), [this](QueueSnapshot *used) { Give(std::unique_ptr<QueueSnapshot>(used)); });
    }

    // Unless a free snapshot has room for count records, one is made on another thread, so that
    // the window's copy does not meet fresh memory. Small lists copy quickly either way.
    void PrepareFor(size_t count)
    {
        if (count < 10000)
            return;
        {
            std::lock_guard lock(m_mutex);
            if (m_preparing || std::any_of(m_free.begin(), m_free.end(),
                                           [count](const auto &s) { return s->records.capacity() >= count; }))
                return;
            m_preparing = true;
        }
        std::thread([this, count] {
            auto spare = std::make_unique<QueueSnapshot>();
            spare->records.resize(count + count / 2); // every page written once, here
            spare->items.resize(count + count / 2);
            Give(std::move(spare), true);
        }).detach();
    }

private:
    static bool LessRoom(const std::unique_ptr<QueueSnapshot> &a, const std::unique_ptr<QueueSnapshot> &b)
    {
        return a->records.capacity() < b->records.capacity();
    }

    void Give(std::unique_ptr<QueueSnapshot> snapshot, bool prepared = false)
    {
        // Its texts are let go here, not by the next copy on the window's thread; the memory stays.
        snapshot->records.clear();
        snapshot->items.clear();
        std::unique_ptr<QueueSnapshot> dropped;
        {
            std::lock_guard lock(m_mutex);
            if (prepared)
                m_preparing = false;
            m_free.push_back(std::move(snapshot));
            // The one held, one being written, one waiting: a fourth goes, the one with least room.
            if (m_free.size() > 3) {
                const auto smallest = std::min_element(m_free.begin(), m_free.end(), LessRoom);
                dropped = std::move(*smallest);
                m_free.erase(smallest);
            }
        }
        // dropped is freed here, outside the lock.
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<QueueSnapshot>> m_free;
    bool m_preparing = false;
};

SnapshotPool &Snapshots()
{
    // Never destroyed: a snapshot may be released by a writer thread as the program ends.
    static SnapshotPool *pool = new SnapshotPool;
    return *pool;
}

void AppendBytes(QByteArray &out, const QByteArray &utf8)
{
    AppendJsonString(out, QString::fromUtf8(utf8));
}

void AppendRecord(QByteArray &out, const QueueRecord &item)
{
    static const QueueRecord::Rare none;
    const QueueRecord::Rare &rare = item.rare ? *item.rare : none;
    const QByteArray n = QByteArray::number(item.position);
    for (const FieldKey &key : FieldKeys) {
        // Only on the few items whose subtitles chooser was never answered.
        if (key.field == Field::SubsAsk && !item.subtitlesAsked)
            continue;
        // Older readers pass over these two; an item without them loads as an added one.
        if ((key.field == Field::FromMon && !item.fromMonitor) || (key.field == Field::FileId && !item.hasIdentity))
            continue;
        out += ',';
        out += '"';
        out += n;
        out += key.suffix;
        out += "\":";
        switch (key.field) {
        case Field::Path:
            AppendJsonString(out, item.path);
            break;
        case Field::Host:
            AppendBytes(out, item.host);
            break;
        case Field::Link:
            AppendBytes(out, rare.link);
            break;
        case Field::LinkDel:
            AppendBytes(out, rare.deleteLink);
            break;
        case Field::LinkShort:
            AppendBytes(out, rare.shortLink);
            break;
        case Field::SubsCZ:
            AppendJsonString(out, rare.subsCZ);
            break;
        case Field::SubsSK:
            AppendJsonString(out, rare.subsSK);
            break;
        case Field::SubsEN:
            AppendJsonString(out, rare.subsEN);
            break;
        case Field::Status:
            out += QByteArray::number(int(item.state));
            break;
        case Field::PartNum:
            out += QByteArray::number(item.partNumber);
            break;
        case Field::PartStart:
            out += QByteArray::number(item.partStart);
            break;
        case Field::PartLen:
            out += QByteArray::number(item.partLength);
            break;
        // Resume data is opaque bytes: Latin-1 keeps every byte as it was.
        case Field::ChunkData:
            AppendJsonString(out, QString::fromLatin1(rare.chunkData));
            break;
        case Field::Private:
            out += item.priv ? "true" : "false";
            break;
        case Field::Adult:
            out += item.adult ? "true" : "false";
            break;
        case Field::Desc:
            AppendJsonString(out, item.desc);
            break;
        case Field::Pass:
            AppendJsonString(out, rare.pass);
            break;
        case Field::Lang:
            AppendBytes(out, item.lang);
            break;
        case Field::TDir:
            out += QByteArray::number(item.tdir);
            break;
        case Field::SubsAsk:
        case Field::FromMon:
            out += "true";
            break;
        case Field::FileId:
            AppendJsonString(out, FileIdentityText(item.identity));
            break;
        }
    }
}

// What one stored position holds; missing or mistyped keys keep the defaults.
struct StoredItem
{
    qint64 position = 0;
    QString path;
    QByteArray host, link, deleteLink, shortLink, chunkData;
    QString subsCZ, subsSK, subsEN;
    qint64 status = 0, partNumber = 0, partStart = 0, partLength = 0;
    bool subtitlesAsked = false;
    bool fromMonitor = false;
    std::optional<FileIdentity> identity;
    TUpSettings options;
};

template <typename Int> Int Narrow(qint64 value)
{
    return value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max() ? Int(0) : Int(value);
}

void Store(StoredItem &item, Field field, const QJsonValue &value)
{
    auto text = [&](QString &target) {
        if (value.isString())
            target = value.toString();
    };
    auto bytes = [&](QByteArray &target) {
        if (value.isString())
            target = value.toString().toUtf8();
    };
    auto integer = [&](qint64 &target) { JsonIntegerOf(value, &target); };
    auto boolean = [&](bool &target) {
        if (value.isBool())
            target = value.toBool();
    };
    switch (field) {
    case Field::Path:
        text(item.path);
        break;
    case Field::Host:
        bytes(item.host);
        break;
    case Field::Link:
        bytes(item.link);
        break;
    case Field::LinkDel:
        bytes(item.deleteLink);
        break;
    case Field::LinkShort:
        bytes(item.shortLink);
        break;
    case Field::SubsCZ:
        text(item.subsCZ);
        break;
    case Field::SubsSK:
        text(item.subsSK);
        break;
    case Field::SubsEN:
        text(item.subsEN);
        break;
    case Field::Status:
        integer(item.status);
        break;
    case Field::PartNum:
        integer(item.partNumber);
        break;
    case Field::PartStart:
        integer(item.partStart);
        break;
    case Field::PartLen:
        integer(item.partLength);
        break;
    case Field::ChunkData:
        if (value.isString())
            item.chunkData = value.toString().toLatin1();
        break;
    case Field::Private:
        boolean(item.options.Private);
        break;
    case Field::Adult:
        boolean(item.options.Adult);
        break;
    case Field::Desc:
        text(item.options.Desc);
        break;
    case Field::Pass:
        text(item.options.Pass);
        break;
    case Field::Lang:
        bytes(item.options.Lang);
        break;
    case Field::TDir: {
        qint64 folder = 0;
        if (JsonIntegerOf(value, &folder))
            item.options.TDir = Narrow<qint32>(folder);
        break;
    }
    case Field::SubsAsk:
        boolean(item.subtitlesAsked);
        break;
    case Field::FromMon:
        boolean(item.fromMonitor);
        break;
    case Field::FileId:
        if (value.isString())
            item.identity = FileIdentityFromText(value.toString());
        break;
    }
}

// "<n>_<name>" with n written without padding; -1 for anything else.
qint64 PositionOf(QByteArrayView key, QByteArrayView *suffix)
{
    qsizetype i = 0;
    qint64 n = 0;
    while (i < key.size() && key[i] >= '0' && key[i] <= '9') {
        if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
            return -1;
        n = n * 10 + (key[i] - '0');
        ++i;
    }
    if (i == 0 || i >= key.size() || key[i] != '_' || (i > 1 && key[0] == '0'))
        return -1;
    *suffix = key.sliced(i);
    return n;
}

const FieldKey *FieldOf(QByteArrayView suffix)
{
    for (const FieldKey &key : FieldKeys)
        if (suffix == key.suffix)
            return &key;
    return nullptr;
}

// An uploading item cannot be one after a restart: it comes back stopped. A number that is no state
// counts as missing.
UpState LoadedState(qint64 stored)
{
    if (!IsValidUpState(stored))
        return UpState::Ready;
    const auto state = UpState(stored);
    return state == UpState::Process ? UpState::Aborted : state;
}

// Copies one position's saved fields; a Done item left out is a gap that "counter" still counts.
void CopyRecord(const TUpSoubor &item, int n, bool preserveFinished, QueueRecord &r)
{
    if (item.State == UpState::Done && !preserveFinished) {
        r.position = -1;
        return;
    }
    r.position = n;
    r.state = item.State == UpState::Process ? UpState::Aborted : item.State;
    r.path = item.Path;
    r.host = item.Host;
    r.partNumber = item.PartNumber;
    r.partStart = item.PartStart;
    r.partLength = item.PartLength;
    r.priv = item.Options.Private;
    r.adult = item.Options.Adult;
    r.desc = item.Options.Desc;
    r.lang = item.Options.Lang;
    r.tdir = item.Options.TDir;
    r.subtitlesAsked = item.AwaitingSubtitles;
    r.fromMonitor = item.FromFolderMonitor;
    r.hasIdentity = item.Identity.has_value();
    r.identity = item.Identity.value_or(FileIdentity{});
    if (!item.Link.isEmpty() || !item.DeleteLink.isEmpty() || !item.ShortLink.isEmpty() ||
        !item.SubtitlesCZ.isEmpty() || !item.SubtitlesSK.isEmpty() || !item.SubtitlesEN.isEmpty() ||
        !item.ChunkData.isEmpty() || !item.Options.Pass.isEmpty())
        r.rare.reset(new QueueRecord::Rare{item.SubtitlesCZ, item.SubtitlesSK, item.SubtitlesEN, item.Options.Pass,
                                           item.Link, item.DeleteLink, item.ShortLink, item.ChunkData});
}

std::function<void(QByteArray &)> WriterOf(std::shared_ptr<QueueSnapshot> snapshot)
{
    return [snapshot = std::shared_ptr<const QueueSnapshot>(std::move(snapshot))](QByteArray &out) {
        out.reserve(out.size() + qsizetype(snapshot->records.size()) * 480 + 64);
        // "counter" first, so that every position's keys start with a comma.
        out += ",\"links\":{\"counter\":";
        out += QByteArray::number(snapshot->counter);
        for (const QueueRecord &record : snapshot->records)
            if (record.position >= 0)
                AppendRecord(out, record);
        out += '}';
    };
}

} // namespace

// The items as they were in the list when the copy began, each copied when its slice comes. The
// list must not free an item while the copy runs (TUploadList::SetBeforeRemoval).
class QueueCopy
{
public:
    QueueCopy(const TUploadList &list, bool preserveFinished)
        : m_snapshot(Snapshots().Take())
        , m_preserveFinished(preserveFinished)
    {
        const int count = list.Count();
        m_snapshot->counter = count;
        // Made by the slices that fill them: in fresh memory that alone is a page fault per 4 KiB.
        m_snapshot->records.reserve(size_t(count));
        m_snapshot->items.resize(size_t(count));
        for (int i = 0; i < count; ++i)
            m_snapshot->items[size_t(i)] = list.Items(i);
    }

    bool Done() const { return m_next >= m_snapshot->items.size(); }

    // Copies the next `count` records; the window waits, and with a core free the other half is
    // copied beside it.
    void Copy(size_t count)
    {
        const std::vector<const TUpSoubor *> &items = m_snapshot->items;
        const size_t first = m_next;
        const size_t last = first + std::min(count, items.size() - first);
        m_next = last;
        m_snapshot->records.resize(last); // within the capacity reserved: the others stay where they are
        ShareChunks(last - first, 8192, [&](size_t begin, size_t end) {
            for (size_t i = first + begin; i < first + end; ++i) {
                // Each item is a block of its own with the path's text in another: asked for ahead,
                // their cache misses overlap instead of coming one after the other.
                if (i + 16 < items.size()) {
                    const TUpSoubor *ahead = items[i + 16];
                    __builtin_prefetch(&ahead->State);
                    __builtin_prefetch(&ahead->Path);
                    __builtin_prefetch(&ahead->Options);
                    __builtin_prefetch(&ahead->SubtitlesCZ);
                }
                if (i + 8 < items.size())
                    __builtin_prefetch(items[i + 8]->Path.constData(), 1);
                CopyRecord(*items[i], int(i), m_preserveFinished, m_snapshot->records[i]);
            }
        });
    }

    std::function<void(QByteArray &)> TakeWriter()
    {
        const size_t count = m_snapshot->records.size();
        m_snapshot->items.clear(); // nothing may follow them once the copy is handed over
        Snapshots().PrepareFor(count);
        return WriterOf(std::move(m_snapshot));
    }

private:
    std::shared_ptr<QueueSnapshot> m_snapshot;
    size_t m_next = 0;
    bool m_preserveFinished;
};

std::function<void(QByteArray &)> QueueSectionWriter(const TUploadList &list, bool preserveFinished)
{
    QueueCopy copy(list, preserveFinished);
    copy.Copy(size_t(list.Count()));
    return copy.TakeWriter();
}

int ReadQueueSection(TJSONfile &document, UploadQueue &queue)
{
    qint64 counter = 0;
    std::vector<StoredItem> stored;
    QHash<qint64, size_t> indexOf;
    size_t last = 0; // a position's keys mostly come together
    auto member = [&](QByteArrayView key, const QJsonValue &value) {
        if (key == CounterKey) {
            counter = JsonIntegerOf(value, &counter) ? counter : 0;
            return;
        }
        QByteArrayView suffix;
        const qint64 n = PositionOf(key, &suffix);
        const FieldKey *field = n < 0 ? nullptr : FieldOf(suffix);
        if (!field)
            return;
        if (last >= stored.size() || stored[last].position != n) {
            auto slot = indexOf.constFind(n);
            if (slot == indexOf.constEnd()) {
                slot = indexOf.insert(n, stored.size());
                stored.emplace_back().position = n;
            }
            last = *slot;
        }
        Store(stored[last], field->field, value);
    };
    // The load kept the section as checked text: read member by member, it costs a fraction of a tree.
    if (const QByteArray flat = document.TakeFlatSection(LinksSection); !flat.isEmpty()) {
        ReadFlatObject(flat, member);
    } else {
        const QJsonObject links = document.Document().value(LinksSection).toObject();
        for (auto it = links.constBegin(); it != links.constEnd(); ++it)
            member(it.key().toUtf8(), it.value());
    }
    if (counter <= 0)
        return 0;
    std::erase_if(stored, [counter](const StoredItem &s) { return s.position >= counter; });
    std::sort(stored.begin(), stored.end(),
              [](const StoredItem &a, const StoredItem &b) { return a.position < b.position; });

    // A look at each file is most of a large queue's load: done on all cores first.
    std::vector<qint64> sizes(stored.size(), -1);
    ParallelRanges(stored.size(), 2000, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            sizes[i] = GetFileSize64(stored[i].path);
    });

    const int first = queue.List().Count();
    for (size_t i = 0; i < stored.size(); ++i) {
        const StoredItem &s = stored[i];
        TUpSoubor *item = queue.CreateMeasuredItem(s.path, sizes[i], LoadedState(s.status), nullptr, s.chunkData,
                                                   s.partLength, s.partStart, Narrow<qint32>(s.partNumber), 0);
        if (!item)
            continue;
        item->Options = s.options;
        item->Options.Each = false;
        item->Host = s.host;
        item->Link = s.link;
        item->DeleteLink = s.deleteLink;
        item->ShortLink = s.shortLink;
        item->SubtitlesCZ = s.subsCZ;
        item->SubtitlesSK = s.subsSK;
        item->SubtitlesEN = s.subsEN;
        item->AwaitingSubtitles = s.subtitlesAsked;
        item->FromFolderMonitor = s.fromMonitor;
        item->Identity = s.identity;
    }
    const int created = queue.List().Count() - first;
    if (created > 0)
        emit queue.itemsAdded(first, created);
    return created;
}

QueueFile::QueueFile(UploadQueue &queue, SettingsStore &store, const AppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_store(store)
    , m_settings(settings)
{
    m_store.LoadQueue = [this] { LoadQueue(); };
    // The settings save writes the document right after its queue step, so that step only takes the
    // queue's state: one write of the file instead of two.
    m_store.SaveQueue = [this] { TakeQueueForSettings(); };
    m_store.CompanionWrite = [this] { return CompanionWrite(); };
    m_queue.SetQueueSaver([this] { SaveQueue(); }, [this] { return m_store.SaveInProgress() || m_copy; });
    m_queue.List().SetBeforeRemoval([this] {
        if (m_copy) {
            m_copy->Copy(std::numeric_limits<size_t>::max());
            HandOverCopy();
        }
    });

    m_soonSave.setSingleShot(true);
    connect(&m_soonSave, &QTimer::timeout, this, &QueueFile::SoonSaveDue);
    // A crash right after an upload finished must not upload it again, and one after the user
    // removed an item must not bring it back.
    connect(&m_queue, &UploadQueue::itemStateChanged, this, [this](int index) {
        const TUpSoubor *item = m_queue.List().Items(index);
        if (item && item->State == UpState::Done)
            ScheduleSoonSave();
    });
    connect(&m_queue, &UploadQueue::itemRemoved, this, &QueueFile::ScheduleSoonSave);
    // A large intake's first save then finds memory ready for the longer list.
    connect(&m_queue, &UploadQueue::itemsAdded, this,
            [this] { Snapshots().PrepareFor(size_t(m_queue.List().Count())); });
}

QueueFile::~QueueFile()
{
    m_store.LoadQueue = nullptr;
    m_store.SaveQueue = nullptr;
    m_store.CompanionWrite = nullptr;
    m_queue.SetQueueSaver({});
    m_queue.List().SetBeforeRemoval({});
}

void QueueFile::SaveQueue()
{
    StartSave(false);
}

void QueueFile::StartSave(bool withCompanion)
{
    if (m_store.SaveInProgress())
        return;
    if (m_copy) {
        m_again = true;
        m_againCompanion = m_againCompanion || withCompanion;
        return;
    }
    try {
        m_queue.FinishIntake();
        m_copy = std::make_unique<QueueCopy>(m_queue.List(), m_settings.PreserveFinished);
        m_copyCompanion = withCompanion;
    } catch (...) {
        m_copy.reset();
        return;
    }
    ContinueCopy(); // the first slice at once
}

void QueueFile::ContinueCopy()
{
    m_copyPosted = false;
    if (!m_copy) {
        if (m_again) {
            const bool withCompanion = m_againCompanion;
            m_again = m_againCompanion = false;
            StartSave(withCompanion);
        }
        return;
    }
    try {
        QElapsedTimer slice;
        slice.start();
        m_copy->Copy(m_sliceItems);
        // The cost per item grows with the list (cache misses), so the next slice follows this one's pace.
        const double pace = double(CopySliceNs) / double(std::max<qint64>(slice.nsecsElapsed(), 1));
        m_sliceItems = std::clamp<size_t>(size_t(double(m_sliceItems) * std::min(pace, 4.0)), 2048, 1 << 20);
        if (!m_copy->Done()) {
            PostContinue();
            return;
        }
        HandOverCopy();
    } catch (...) {
        m_copy.reset();
        if (m_again)
            PostContinue();
    }
}

void QueueFile::PostContinue()
{
    if (m_copyPosted)
        return;
    m_copyPosted = true;
    QMetaObject::invokeMethod(this, &QueueFile::ContinueCopy, Qt::QueuedConnection);
}

void QueueFile::HandOverCopy()
{
    const std::unique_ptr<QueueCopy> copy = std::move(m_copy);
    const bool withCompanion = std::exchange(m_copyCompanion, false);
    const bool saving = m_store.SaveInProgress();
    m_store.SetSaveInProgress(true);
    try {
        m_store.SetQueueMembers(copy->TakeWriter());
        if (!m_store.FilePath().isEmpty()) {
            QList<DocumentWrite> writes{m_store.PrepareWrite()};
            if (withCompanion)
                writes << CompanionWrite();
            m_store.SubmitWrites(writes);
        }
    } catch (...) {
    }
    m_store.SetSaveInProgress(saving);
    // Not started here: the caller may be about to free an item.
    if (m_again)
        PostContinue();
}

void QueueFile::FinishCopies()
{
    for (;;) {
        if (!m_copy && m_again && !m_store.SaveInProgress()) {
            m_copy = std::make_unique<QueueCopy>(m_queue.List(), m_settings.PreserveFinished);
            m_copyCompanion = m_againCompanion;
            m_again = m_againCompanion = false;
        }
        if (!m_copy)
            return;
        m_copy->Copy(std::numeric_limits<size_t>::max());
        HandOverCopy();
    }
}

void QueueFile::TakeQueueForSettings()
{
    if (m_store.SaveInProgress())
        return;
    // The settings save writes queue and companion file right after this step, with the newest state.
    m_copy.reset();
    m_copyCompanion = m_again = m_againCompanion = false;
    m_queue.FinishIntake();
    m_store.SetSaveInProgress(true);
    try {
        m_store.SetQueueMembers(QueueSectionWriter(m_queue.List(), m_settings.PreserveFinished));
    } catch (...) {
    }
    m_store.SetSaveInProgress(false);
}

void QueueFile::LoadQueue()
{
    if (!m_store.FilePath().isEmpty())
        m_companion.Load(CompanionFile::PathBeside(m_store.FilePath()));
    ReadQueueSection(m_store.Document(), m_queue);
    // From now on the list is the queue's state: the parsed section would only hold memory.
    m_store.Document().Document().remove(LinksSection);
    m_store.SetQueueMembers(QueueSectionWriter(m_queue.List(), m_settings.PreserveFinished));
}

DocumentWrite QueueFile::CompanionWrite() const
{
    if (m_store.FilePath().isEmpty())
        return DocumentWrite();
    return m_companion.PrepareWrite(CompanionFile::PathBeside(m_store.FilePath()));
}

void QueueFile::WaitForSaves()
{
    FinishCopies();
    m_store.Writer().WaitForIdle();
}

void QueueFile::ScheduleSoonSave()
{
    if (m_soonSave.isActive())
        return;
    const qint64 since = m_lastSoonSave.isValid() ? m_lastSoonSave.elapsed() : SoonSaveMs;
    // A zero wait still gathers the changes of one command (several rows removed at once).
    m_soonSave.start(int(std::clamp<qint64>(SoonSaveMs - since, 0, SoonSaveMs)));
}

void QueueFile::SoonSaveDue()
{
    // Only inside a settings save's nested event loop; that save writes the newest state anyway,
    // but try again shortly in case it fails.
    if (m_store.SaveInProgress()) {
        m_soonSave.start(SoonSaveMs / 10);
        return;
    }
    m_lastSoonSave.start();
    if (m_store.FilePath().isEmpty())
        return;
    StartSave(true);
}

void QueueFile::WatchScheduler(UploadScheduler &scheduler)
{
    connect(&scheduler, &UploadScheduler::videoUploaded, this, [this](const QByteArray &videoId, const QString &path) {
        m_companion.RememberUploadedPath(QString::fromUtf8(videoId), path);
        ScheduleSoonSave();
    });
}
