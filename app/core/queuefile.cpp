#include "core/queuefile.h"

#include "core/errorlog.h"
#include "core/jsonfile.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

const QString LinksSection = QStringLiteral("links");
const QString CounterKey = QStringLiteral("counter");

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
    {"_TDir", Field::TDir},
};

class SectionWriter
{
public:
    explicit SectionWriter(QByteArray &out)
        : m_out(out)
    {}

    void Key(const QByteArray &position, const char *suffix)
    {
        m_out += m_first ? '{' : ',';
        m_first = false;
        m_out += '"';
        m_out += position;
        m_out += suffix;
        m_out += "\":";
    }
    // Any valid escaping will do: the text is only parsed, the file is written by the document.
    void String(QStringView text)
    {
        static const char hex[] = "0123456789abcdef";
        m_out += '"';
        for (const QChar ch : text) {
            const char16_t u = ch.unicode();
            if (u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\') {
                m_out += char(u);
                continue;
            }
            const char escape[] = {'\\',        'u', hex[(u >> 12) & 0xF], hex[(u >> 8) & 0xF], hex[(u >> 4) & 0xF],
                                   hex[u & 0xF]};
            m_out.append(escape, sizeof escape);
        }
        m_out += '"';
    }
    void Int(qint64 value) { m_out += QByteArray::number(value); }
    void Bool(bool value) { m_out += value ? "true" : "false"; }
    void Close() { m_out += m_first ? "{}" : "}"; }

private:
    QByteArray &m_out;
    bool m_first = true;
};

void WriteItem(SectionWriter &w, const QByteArray &n, const TUpSoubor &item)
{
    const TUpState state = item.State == TUpState::Process ? TUpState::Aborted : item.State;
    for (const FieldKey &key : FieldKeys) {
        w.Key(n, key.suffix);
        switch (key.field) {
        case Field::Path:
            w.String(item.Path);
            break;
        case Field::Host:
            w.String(QString::fromUtf8(item.Host));
            break;
        case Field::Link:
            w.String(QString::fromUtf8(item.Link));
            break;
        case Field::LinkDel:
            w.String(QString::fromUtf8(item.DeleteLink));
            break;
        case Field::LinkShort:
            w.String(QString::fromUtf8(item.ShortLink));
            break;
        case Field::SubsCZ:
            w.String(item.SubtitlesCZ);
            break;
        case Field::SubsSK:
            w.String(item.SubtitlesSK);
            break;
        case Field::SubsEN:
            w.String(item.SubtitlesEN);
            break;
        case Field::Status:
            w.Int(qint64(state));
            break;
        case Field::PartNum:
            w.Int(item.PartNumber);
            break;
        case Field::PartStart:
            w.Int(item.PartStart);
            break;
        case Field::PartLen:
            w.Int(item.PartLength);
            break;
        // Resume data is opaque bytes: Latin-1 keeps every byte as it was.
        case Field::ChunkData:
            w.String(QString::fromLatin1(item.ChunkData));
            break;
        case Field::Private:
            w.Bool(item.Options.Private);
            break;
        case Field::Adult:
            w.Bool(item.Options.Adult);
            break;
        case Field::Desc:
            w.String(item.Options.Desc);
            break;
        case Field::Pass:
            w.String(item.Options.Pass);
            break;
        case Field::Lang:
            w.String(QString::fromUtf8(item.Options.Lang));
            break;
        case Field::TDir:
            w.Int(item.Options.TDir);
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
    }
}

// "<n>_<name>" with n written without padding; -1 for anything else.
qint64 PositionOf(QStringView key, QStringView *suffix)
{
    qsizetype i = 0;
    qint64 n = 0;
    while (i < key.size() && key[i].isDigit() && key[i].unicode() < 0x80) {
        if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
            return -1;
        n = n * 10 + (key[i].unicode() - u'0');
        ++i;
    }
    if (i == 0 || i >= key.size() || key[i] != u'_' || (i > 1 && key[0] == u'0'))
        return -1;
    *suffix = key.mid(i);
    return n;
}

const QHash<QString, Field> &FieldsBySuffix()
{
    static const QHash<QString, Field> fields = [] {
        QHash<QString, Field> map;
        for (const FieldKey &key : FieldKeys)
            map.insert(QString::fromLatin1(key.suffix), key.field);
        return map;
    }();
    return fields;
}

// An uploading item cannot be one after a restart: it comes back stopped. A number that is no state
// counts as missing.
TUpState LoadedState(qint64 stored)
{
    if (!IsValidUpState(stored))
        return TUpState::Ready;
    const auto state = TUpState(stored);
    return state == TUpState::Process ? TUpState::Aborted : state;
}

} // namespace

void WriteQueueSection(TJSONfile &document, const TUploadList &list, bool preserveFinished)
{
    // Built as text and parsed once: inserting millions of members one by one into a JSON object
    // costs many times more.
    QByteArray text;
    text.reserve(qsizetype(list.Count()) * 400 + 64);
    SectionWriter writer(text);
    for (int n = 0; n < list.Count(); ++n) {
        const TUpSoubor *item = list.Items(n);
        if (item->State == TUpState::Done && !preserveFinished)
            continue;
        WriteItem(writer, QByteArray::number(n), *item);
    }
    writer.Key(QByteArray(), "counter");
    writer.Int(list.Count());
    writer.Close();
    document.EraseSection(LinksSection);
    document.Document().insert(LinksSection, QJsonDocument::fromJson(text).object());
}

int ReadQueueSection(TJSONfile &document, UploadQueue &queue)
{
    const qint64 counter = document.ReadInt64(LinksSection, CounterKey, 0);
    const QJsonObject links = document.Document().value(LinksSection).toObject();
    if (counter <= 0 || links.isEmpty())
        return 0;

    std::vector<StoredItem> stored;
    QHash<qint64, size_t> indexOf;
    const QHash<QString, Field> &fields = FieldsBySuffix();
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        const QString key = it.key();
        QStringView suffix;
        const qint64 n = PositionOf(key, &suffix);
        if (n < 0 || n >= counter)
            continue;
        const auto field = fields.constFind(suffix.toString());
        if (field == fields.constEnd())
            continue;
        auto slot = indexOf.constFind(n);
        if (slot == indexOf.constEnd()) {
            slot = indexOf.insert(n, stored.size());
            stored.emplace_back().position = n;
        }
        Store(stored[*slot], *field, it.value());
    }
    std::sort(stored.begin(), stored.end(),
              [](const StoredItem &a, const StoredItem &b) { return a.position < b.position; });

    const int first = queue.List().Count();
    for (const StoredItem &s : stored) {
        if (s.path.isEmpty())
            continue;
        TUpSoubor *item = queue.CreateUploadItem(s.path, LoadedState(s.status), nullptr, s.chunkData, s.partLength,
                                                 s.partStart, Narrow<qint32>(s.partNumber), 0);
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
    // The settings save writes the same document right after its queue step, so that step only
    // fills the section: one write of the file instead of two.
    m_store.SaveQueue = [this] { SaveQueue(false); };
    m_store.SaveCompanion = [this] { SaveCompanion(); };
    m_queue.SetQueueSaver([this] { SaveQueue(); }, [this] { return m_store.SaveInProgress(); });
}

QueueFile::~QueueFile()
{
    m_store.LoadQueue = nullptr;
    m_store.SaveQueue = nullptr;
    m_store.SaveCompanion = nullptr;
    m_queue.SetQueueSaver({});
}

void QueueFile::SaveQueue()
{
    SaveQueue(true);
}

void QueueFile::SaveQueue(bool writeFile)
{
    if (m_store.SaveInProgress())
        return;
    m_store.SetSaveInProgress(true);
    try {
        WriteQueueSection(m_store.Document(), m_queue.List(), m_settings.PreserveFinished);
        // A failure here is reported by the next settings save.
        if (writeFile)
            m_store.Document().Save();
    } catch (...) {
    }
    m_store.SetSaveInProgress(false);
}

void QueueFile::LoadQueue()
{
    if (!m_store.FilePath().isEmpty())
        m_companion.Load(CompanionFile::PathBeside(m_store.FilePath()));
    ReadQueueSection(m_store.Document(), m_queue);
}

bool QueueFile::SaveCompanion()
{
    if (m_store.FilePath().isEmpty())
        return false;
    if (m_companion.Save(CompanionFile::PathBeside(m_store.FilePath())))
        return true;
    AddLogLine(m_companion.LastError());
    return false;
}

void QueueFile::WatchScheduler(UploadScheduler &scheduler)
{
    connect(&scheduler, &UploadScheduler::videoUploaded, this, [this](const QByteArray &videoId, const QString &path) {
        m_companion.RememberUploadedPath(QString::fromUtf8(videoId), path);
    });
}
