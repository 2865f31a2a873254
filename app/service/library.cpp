#include "service/library.h"

#include "core/companionfile.h"
#include "core/funkce.h"
#include "core/messages.h"
#include "core/userprompt.h"
#include "service/serviceurls.h"
#include "service/upload_thread.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A refused answer and a missing member both give an empty array, so the callers' loops simply do
// nothing.
QJsonArray ListMember(const QByteArray &answer, const char *member)
{
    QJsonObject object;
    if (!ParseApiListAnswer(answer, &object))
        return {};
    return object.value(QLatin1String(member)).toArray();
}

// Numbers may come as JSON numbers or as their text.
qint64 Integer(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Missing keys, fractions and text that is not a number give 0.
    return v.isString() ? v.toString().toLongLong() : v.toInteger();
}

// Text counts as true only when it is exactly "1" or "true"; a number counts when it is not 0, and
// a missing key is false.
bool Flag(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString() == QLatin1String("1") || v.toString() == QLatin1String("true");
    return v.isBool() ? v.toBool() : v.toInteger() != 0;
}

QByteArray Latin(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString().toUtf8();
}

// Fills only what the folder list and the deleted list have in common. Link, LocalPath and the
// subtitle marks are left to the callers, since the two answers differ there.
TFilesRec FileOf(const QJsonObject &o)
{
    TFilesRec r;
    r.Id = qint32(Integer(o, "id"));
    r.Size = Integer(o, "size");
    r.Name = o.value(QStringLiteral("name")).toString();
    r.Downloads = qint32(Integer(o, "downloads"));
    r.NormalViews = qint32(Integer(o, "normal_views"));
    r.PremiumViews = qint32(Integer(o, "premium_views"));
    r.Created = Latin(o, "dtm_created");
    r.Language = Latin(o, "language");
    r.Private = Flag(o, "private");
    r.Erotic = Flag(o, "erotic");
    r.Description = o.value(QStringLiteral("description")).toString();
    return r;
}

} // namespace

// No value means the answer was refused; an empty list means it was accepted but names no folders.
std::optional<QList<TFoldersRec>> ParseFoldersAnswer(const QByteArray &answer)
{
    QJsonObject object;
    if (!ParseApiListAnswer(answer, &object))
        return std::nullopt;
    QList<TFoldersRec> folders;
    for (const QJsonValue &value : object.value(QStringLiteral("folders")).toArray()) {
        const QJsonObject o = value.toObject();
        folders.append({qint32(Integer(o, "id")), o.value(QStringLiteral("name")).toString()});
    }
    return folders;
}

QList<TFilesRec> ParseFilesAnswer(const QByteArray &answer, const QString &apiBase)
{
    QList<TFilesRec> rows;
    for (const QJsonValue &value : ListMember(answer, "videos")) {
        const QJsonObject o = value.toObject();
        TFilesRec r = FileOf(o);
        for (const QJsonValue &sub : o.value(QStringLiteral("subtitles")).toArray()) {
            const QString lang = sub.toObject().value(QStringLiteral("language")).toString();
            // Marks are only ever set, so the order of the subtitles and duplicates do not matter.
            // Both "us" and "en" count as English, and other languages are ignored.
            if (lang == QLatin1String("cz"))
                r.SubtitlesCZ = true;
            else if (lang == QLatin1String("sk"))
                r.SubtitlesSK = true;
            else if (lang == QLatin1String("us") || lang == QLatin1String("en"))
                r.SubtitlesEN = true;
        }
        r.Link = Latin(o, "detail");
        // A detail of "/v/5" becomes the API base followed by "/v/5". An empty detail stays empty,
        // which FilesCellText relies on to mark a video as still processing.
        if (r.Link.startsWith('/'))
            r.Link.prepend(apiBase.toUtf8());
        rows.append(r);
    }
    return rows;
}

QList<TFilesRec> ParseDeletedAnswer(const QByteArray &answer, const CompanionFile &companion)
{
    QList<TFilesRec> rows;
    for (const QJsonValue &value : ListMember(answer, "videos")) {
        const QJsonObject o = value.toObject();
        TFilesRec r = FileOf(o);
        const QString id = QString::number(r.Id);
        // DismissDeleted is what hides entries, so a reload does not bring dismissed rows back
        // while the service still lists them.
        if (companion.IsDeletedEntryHidden(id))
            continue;
        r.LocalPath = companion.UploadedPathOf(id);
        r.Link = Latin(o, "link");
        rows.append(r);
    }
    return rows;
}

QList<TStatsRec> ParseStatsAnswer(const QByteArray &answer)
{
    QJsonObject object;
    if (!ParseApiListAnswer(answer, &object))
        return {};
    QList<TStatsRec> rows;
    // The array sits two levels deep, in a "views" member inside the "views" object; if either is
    // missing, the result is empty.
    const QJsonArray views = object.value(QStringLiteral("views")).toObject().value(QStringLiteral("views")).toArray();
    for (const QJsonValue &value : views) {
        const QJsonObject o = value.toObject();
        rows.append({Latin(o, "date"), qint32(Integer(o, "views"))});
    }
    return rows;
}

// Column numbers are those of FilesCellText. Columns from 3 on compare as equal, so sorting by
// them leaves the order alone.
int CompareFilesRec(const TFilesRec &a, const TFilesRec &b, int column)
{
    switch (column) {
    case 0:
        return QString::compare(a.Name, b.Name, Qt::CaseInsensitive);
    case 1:
        // Compared rather than subtracted, because the sizes are 64-bit and the result is an int:
        // 3 000 000 000 minus 0 would turn negative when cut to 32 bits.
        return a.Size < b.Size ? -1 : a.Size > b.Size ? 1 : 0;
    case 2:
        return QString::compare(QString::fromUtf8(a.Created), QString::fromUtf8(b.Created), Qt::CaseInsensitive);
    default:
        return 0;
    }
}

void SortFilesRows(QList<TFilesRec> &rows, int column, bool descending)
{
    // A negative column keeps the order in which the service sent the rows.
    if (column < 0)
        return;
    // Descending swaps the test instead of reversing the list, so rows that compare equal keep
    // their relative order both ways. Equal rows must give false here, as the standard sort
    // functions require.
    const auto before = [column, descending](const TFilesRec &a, const TFilesRec &b) {
        const int r = CompareFilesRec(a, b, column);
        return descending ? r > 0 : r < 0;
    };
    // Read through const iterators: a shared list that is already in order is not copied.
    if (std::is_sorted(rows.cbegin(), rows.cend(), before))
        return;
    std::stable_sort(rows.begin(), rows.end(), before);
}

// Folder 0 comes first whatever its name; the others follow by name, ignoring case. FoldersLoaded
// depends on this when it falls back to the first entry.
bool FolderLess(const TFoldersRec &a, const TFoldersRec &b)
{
    if ((a.Id == 0) != (b.Id == 0))
        return a.Id == 0;
    return QString::compare(a.Name, b.Name, Qt::CaseInsensitive) < 0;
}

QString FilesCellText(const TFilesRec &row, int column, bool deletedList)
{
    switch (column) {
    case 0:
        // Only the folder list shows the processing mark; a deleted video without a link keeps its
        // plain name.
        if (!deletedList && row.Link.isEmpty())
            return row.Name + u' ' + ConstantText(QStringLiteral("Processing"));
        return row.Name;
    case 1:
        return FormatSizeLong(double(row.Size));
    case 2:
        return QString::fromUtf8(row.Created);
    case 3:
        // This column means different things in the two lists: the local file for deleted videos,
        // the download count otherwise.
        return deletedList ? row.LocalPath : QString::number(row.Downloads);
    case 4:
        return QString::number(row.NormalViews) + QStringLiteral(" / ") + QString::number(row.PremiumViews);
    default:
        return {};
    }
}

QList<QByteArray> UpdateInfoFields(const VideoInfoEdit &edit, const TFilesRec &row)
{
    // Index 1 is "us" and 2 is "sk"; anything else, -1 included, falls back to "cz".
    const QByteArray language = edit.LanguageIndex == 1 ? "us" : edit.LanguageIndex == 2 ? "sk" : "cz";
    // An untouched name is sent back as listed, so a dot in it is not taken for an extension; only
    // a typed name is stripped.
    const QString name = edit.NameEdited ? NameWithoutExtension(edit.Name) : row.Name;
    return {"name=" + name.toUtf8(),
            "language=" + language,
            "description=" + edit.Description.toUtf8(),
            QByteArray("private=") + (edit.Private ? "1" : "0"),
            QByteArray("erotic=") + (edit.Erotic ? "1" : "0"),
            "folder=" + QByteArray::number(edit.Folder)};
}

bool ReloadGuard::Allow(quint32 now)
{
    // The unsigned difference stays right when the tick counter wraps: with a mark at 4 294 967
    // 000 and now at 704 it gives 1000. Before the first mark a reload is allowed at once.
    return !m_last || quint32(now - *m_last) > IntervalMs;
}

void ReloadGuard::Mark(quint32 now)
{
    m_last = now;
}

quint32 ReloadGuard::RemainingMs(quint32 now) const
{
    if (!m_last || quint32(now - *m_last) > IntervalMs)
        return 0;
    return IntervalMs + 1 - quint32(now - *m_last);
}

// ---------------------------------------------------------------------------------------------------

LibraryClient::LibraryClient(CompanionFile &companion, ApiCaller caller, QObject *parent)
    : QObject(parent)
    , m_companion(companion)
    , m_caller(std::move(caller))
    , m_tick(&TickCount)
{
    m_owedFolderReload = new QTimer(this);
    m_owedFolderReload->setSingleShot(true);
    connect(m_owedFolderReload, &QTimer::timeout, this, &LibraryClient::RunOwedFolderReload);
}

LibraryClient::~LibraryClient() = default;

void LibraryClient::SetClock(std::function<quint32()> tick)
{
    // An empty function selects the real tick count again, so Now can call m_tick without a check.
    m_tick = tick ? std::move(tick) : std::function<quint32()>(&TickCount);
}

quint32 LibraryClient::Now() const
{
    return m_tick();
}

bool LibraryClient::CallForThisAccount(const QByteArray &path, const QList<QByteArray> &fields,
                                       const QList<ApiFilePart> &files, std::function<void(const QByteArray &)> handler,
                                       ApiAnswerReader reader)
{
    if (!m_caller)
        return false;
    QPointer<LibraryClient> self(this);
    return m_caller(
        path, fields, files,
        [self, signIn = m_signIn, handler = std::move(handler)](THttpThread *, const QByteArray &answer) {
            // An answer for an account that has signed out since is not shown to the next one.
            if (self && self->m_signIn == signIn && handler)
                handler(answer);
        },
        std::move(reader));
}

bool LibraryClient::Call(const QByteArray &path, const QList<QByteArray> &fields,
                         void (LibraryClient::*handler)(const QByteArray &))
{
    return CallForThisAccount(path, fields, {}, [this, handler](const QByteArray &answer) {
        if (handler)
            (this->*handler)(answer);
    });
}

// Returns true only when a call was started. The flag blocks a second call while one is running,
// and the guard spaces out calls that follow each other.
bool LibraryClient::GuardedReload(bool &enabled, ReloadGuard &guard, const QByteArray &path,
                                  void (LibraryClient::*handler)(const QByteArray &))
{
    if (!enabled || !guard.Allow(Now()))
        return false;
    enabled = false;
    const bool called = Call(path, {}, handler);
    // When nothing was started no handler will run, so the flag must come back here. A started
    // call leaves it off until its handler sets it, which therefore has to happen after this line.
    enabled = !called;
    // Without an account nothing was asked, so the next try is not held back.
    if (called)
        guard.Mark(Now());
    emit enabledChanged();
    return called;
}

bool LibraryClient::ReloadFolders()
{
    if (!GuardedReload(m_foldersEnabled, m_foldersGuard, "/api/me/folders", &LibraryClient::FoldersLoaded))
        return false;
    // Asked after every change so far: it answers for them all.
    m_foldersReloadOwed = false;
    m_owedFolderReload->stop();
    return true;
}

void LibraryClient::FoldersLoaded(const QByteArray &answer)
{
    const qint32 noted = m_folderToSelect;
    m_folders = {{0, QStringLiteral("Výchozí")}};
    m_selectorItems = m_folders;
    if (const auto folders = ParseFoldersAnswer(answer)) {
        m_folders += *folders;
        m_selectorItems += *folders;
    }
    m_selectorChoice.reset();
    const qint32 tdir = m_defaultFolder ? m_defaultFolder() : 0;
    for (const TFoldersRec &f : std::as_const(m_selectorItems))
        if (f.Id == tdir)
            m_selectorChoice = tdir;
    std::stable_sort(m_folders.begin(), m_folders.end(), FolderLess);
    const bool stillThere =
        std::any_of(m_folders.cbegin(), m_folders.cend(), [noted](const TFoldersRec &f) { return f.Id == noted; });
    m_folderToSelect = stillThere ? noted : m_folders.first().Id;
    m_foldersEnabled = true;
    emit foldersChanged();
    emit enabledChanged();
    RunOwedFolderReload();
}

// The id -1 stands for the list of deleted videos. False does not always mean the choice was lost:
// a folder picked during a running load is remembered and fetched later.
bool LibraryClient::SelectFolder(qint32 id)
{
    m_selectedFolder = id;
    m_folderToSelect = id;
    if (id == -1)
        return ReloadDeleted();
    if (!m_filesEnabled) {
        // Loaded when the running call answers.
        m_pendingFolder = id;
        return false;
    }
    return LoadFiles(id);
}

// Takes effect with the next load; rows already held are not sorted again.
void LibraryClient::SetFilesOrder(int column, bool descending)
{
    m_filesColumn = column;
    m_filesDescending = descending;
}

bool LibraryClient::LoadFiles(qint32 id)
{
    m_pendingFolder.reset();
    m_filesEnabled = false;
    m_requestedFolder = id;
    // A folder may hold tens of thousands of videos: they are parsed and sorted in the request's thread,
    // so the main thread only takes the finished rows.
    auto rows = std::make_shared<QList<TFilesRec>>();
    ApiAnswerReader reader = [rows, base = ApiBaseUrl(), column = m_filesColumn,
                              descending = m_filesDescending](const QByteArray &answer) {
        *rows = ParseFilesAnswer(answer, base);
        SortFilesRows(*rows, column, descending);
    };
    const TAcc *account = m_account ? m_account() : nullptr;
    const bool called = CallForThisAccount(
        "/api/me/folders/" + QByteArray::number(id) + "/videos", {}, {},
        [this, rows, account](const QByteArray &) { FilesLoaded(std::move(*rows), account); }, std::move(reader));
    m_filesEnabled = !called;
    emit enabledChanged();
    return called;
}

void LibraryClient::FilesLoaded(QList<TFilesRec> rows, const TAcc *account)
{
    // Videos of a folder the user has left, or of an account that has signed out, are not shown.
    const bool otherFolder = m_pendingFolder && *m_pendingFolder != m_requestedFolder;
    const bool current = !otherFolder && (!m_account || m_account() == account);
    m_filesEnabled = true;
    if (current) {
        m_files = std::move(rows);
        m_listedFolder = m_requestedFolder;
        m_movedTo.clear();
        emit filesChanged();
    }
    emit enabledChanged();
    if (otherFolder)
        LoadFiles(*m_pendingFolder);
    m_pendingFolder.reset();
}

bool LibraryClient::ReloadDeleted()
{
    return GuardedReload(m_deletedEnabled, m_deletedGuard, "/api/me/videos/deleted", &LibraryClient::DeletedLoaded);
}

void LibraryClient::DeletedLoaded(const QByteArray &answer)
{
    // A refused answer parses to no rows, so it empties the list.
    m_deleted = ParseDeletedAnswer(answer, m_companion);
    m_deletedEnabled = true;
    emit deletedChanged();
    emit enabledChanged();
}

bool LibraryClient::ReloadStats()
{
    return GuardedReload(m_statsEnabled, m_statsGuard, "/api/me/views", &LibraryClient::StatsLoaded);
}

void LibraryClient::StatsLoaded(const QByteArray &answer)
{
    m_stats = ParseStatsAnswer(answer);
    m_statsEnabled = true;
    emit statsChanged();
    emit enabledChanged();
}

// A cancelled prompt or an empty name sends nothing and returns false, the same result as a call
// that could not be started.
bool LibraryClient::AddFolder()
{
    QString name;
    if (!Prompt().askText(ConstantText(QStringLiteral("FolderName")), ConstantText(QStringLiteral("ChooseFolderName")),
                          name) ||
        name.isEmpty())
        return false;
    // Folder names go out in the locale's encoding, not UTF-8.
    return Call("/api/me/folders/create", {"name=" + name.toLocal8Bit()}, &LibraryClient::FolderChanged);
}

bool LibraryClient::RenameFolder(qint32 id)
{
    // Folder 0 is the entry FoldersLoaded adds itself, so it cannot be renamed.
    if (id == 0)
        return false;
    QString name;
    if (!Prompt().askText(ConstantText(QStringLiteral("FolderName")), ConstantText(QStringLiteral("ChooseFolderName")),
                          name) ||
        name.isEmpty())
        return false;
    return Call("/api/me/folders/" + QByteArray::number(id) + "/update", {"name=" + name.toLocal8Bit()},
                &LibraryClient::FolderChanged);
}

void LibraryClient::FolderChanged(const QByteArray &answer)
{
    if (!ParseApiListAnswer(answer))
        return;
    // A reload already running may have been answered before the change.
    m_foldersReloadOwed = true;
    RunOwedFolderReload();
}

void LibraryClient::RunOwedFolderReload()
{
    if (!m_foldersReloadOwed || !m_foldersEnabled)
        return; // the running reload's answer comes back here
    const quint32 wait = m_foldersGuard.RemainingMs(Now());
    if (wait > 0) {
        m_owedFolderReload->start(int(wait));
        return;
    }
    // Without an account nothing is asked, and nothing stays owed to an account that is gone.
    if (!ReloadFolders())
        m_foldersReloadOwed = false;
}

bool LibraryClient::UpdateInfo(const QList<qint32> &ids, const VideoInfoEdit &edit)
{
    bool called = false;
    for (qint32 id : ids) {
        const auto row =
            std::find_if(m_files.cbegin(), m_files.cend(), [id](const TFilesRec &r) { return r.Id == id; });
        if (row == m_files.cend())
            continue;
        const qint32 folder = edit.Folder;
        const bool sent =
            CallForThisAccount("/api/me/videos/" + QByteArray::number(id) + "/update", UpdateInfoFields(edit, *row), {},
                               [this, id, folder](const QByteArray &answer) {
                                   if (ParseApiListAnswer(answer))
                                       m_movedTo.insert(id, folder);
                                   InfoUpdated(answer);
                               });
        called |= sent;
    }
    return called;
}

qint32 LibraryClient::FolderOf(qint32 id) const
{
    return m_movedTo.value(id, m_listedFolder);
}

// Replaces matching rows in place and reports only their ids, so a view can refresh those lines
// alone. Videos no longer in the held list are ignored, as after a change of folder.
void LibraryClient::InfoUpdated(const QByteArray &answer)
{
    QList<qint32> changed;
    for (const TFilesRec &updated : ParseFilesAnswer(answer, ApiBaseUrl())) {
        for (TFilesRec &row : m_files) {
            if (row.Id == updated.Id) {
                row = updated;
                changed.append(row.Id);
            }
        }
    }
    if (!changed.isEmpty())
        emit filesUpdated(changed);
}

void LibraryClient::DeleteVideos(const QList<qint32> &ids)
{
    for (qint32 id : ids) {
        if (CallForThisAccount("/api/me/videos/" + QByteArray::number(id) + "/delete", {}, {},
                               [this, id](const QByteArray &answer) { VideoDeleted(id, answer); }))
            ++m_pendingDeletes;
    }
}

void LibraryClient::VideoDeleted(qint32 id, const QByteArray &answer)
{
    --m_pendingDeletes;
    if (ParseApiAnswer(answer)) {
        if (m_files.removeIf([id](const TFilesRec &r) { return r.Id == id; }) > 0)
            emit filesChanged();
    } else {
        m_failedDeletes.append(id);
    }
    // One message for the refused deletes of one command.
    if (m_pendingDeletes <= 0 && !m_failedDeletes.isEmpty()) {
        m_pendingDeletes = 0;
        emit deleteFailed(std::exchange(m_failedDeletes, {}));
    }
}

// Nothing is sent to the service: the entry is hidden through the companion file, which
// ParseDeletedAnswer asks on the next reload, and removed from the held rows.
void LibraryClient::DismissDeleted(const QList<qint32> &ids)
{
    for (qint32 id : ids) {
        m_companion.HideDeletedEntry(QString::number(id));
        m_deleted.removeIf([id](const TFilesRec &r) { return r.Id == id; });
    }
    emit deletedChanged();
}

// Returns the paths in the order of the deleted list, not of the ids, and dismisses the rows it
// took.
QStringList LibraryClient::TakeForReupload(const QList<qint32> &ids)
{
    QStringList paths;
    QList<qint32> taken;
    for (const TFilesRec &row : std::as_const(m_deleted)) {
        // A file that is gone cannot be uploaded again; its row stays, so the user sees it.
        if (!ids.contains(row.Id) || row.LocalPath.isEmpty() || !QFileInfo(row.LocalPath).isFile())
            continue;
        paths.append(row.LocalPath);
        taken.append(row.Id);
    }
    // Dismissed only after the loop, because DismissDeleted removes rows from the very list the
    // loop walks through.
    if (!taken.isEmpty())
        DismissDeleted(taken);
    return paths;
}

// Uses the caller directly because Call has no way to pass a file. No callback is set, so the
// result tells only whether the request was started.
bool LibraryClient::SendSubtitles(const QByteArray &videoId, const QString &path, const QByteArray &language)
{
    if (!m_caller)
        return false;
    return m_caller("/api/me/subtitles/create", {"video=" + videoId, "language=" + language}, {{"files", path}}, {},
                    {});
}

bool LibraryClient::SendPanelSubtitles(qint32 videoId, const QString &path, int language)
{
    static const char *const codes[] = {"cz", "sk", "us"};
    if (language < 0 || language > 2)
        return false;
    return CallForThisAccount("/api/me/subtitles/create",
                              {"video=" + QByteArray::number(videoId), QByteArray("language=") + codes[language]},
                              {{"files", path}}, [this, videoId, language](const QByteArray &answer) {
                                  if (!ParseApiAnswer(answer))
                                      emit subtitlesFailed(videoId, language);
                              });
}

void LibraryClient::SignOut()
{
    ++m_signIn;
    m_folders.clear();
    m_selectorItems.clear();
    m_selectorChoice.reset();
    m_files.clear();
    m_deleted.clear();
    m_stats.clear();
    m_movedTo.clear();
    m_failedDeletes.clear();
    m_pendingDeletes = 0;
    m_foldersGuard = {};
    m_deletedGuard = {};
    m_statsGuard = {};
    m_foldersEnabled = m_filesEnabled = m_deletedEnabled = m_statsEnabled = true;
    m_selectedFolder = m_listedFolder = m_requestedFolder = m_folderToSelect = 0;
    m_pendingFolder.reset();
    emit foldersChanged();
    emit filesChanged();
    emit deletedChanged();
    emit statsChanged();
    emit enabledChanged();
}
