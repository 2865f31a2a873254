#pragma once

#include "service/api_request.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

#include <functional>
#include <optional>

class CompanionFile;
struct TAcc;

// Rows of the library lists, as the service's answers give them.
struct TFoldersRec
{
    qint32 Id = 0; // 0 = the default folder
    QString Name;
};

struct TFilesRec
{
    qint32 Id = 0;
    qint64 Size = 0;
    QString Name;
    QString LocalPath; // deleted rows: the file it was uploaded from
    qint32 Downloads = 0;
    qint32 NormalViews = 0;
    qint32 PremiumViews = 0;
    QByteArray Created;
    QByteArray Language; // "cz", "sk", "us"
    bool Private = false;
    bool Erotic = false;
    bool SubtitlesCZ = false;
    bool SubtitlesSK = false;
    bool SubtitlesEN = false;
    QString Description;
    QByteArray Link;
};

struct TStatsRec
{
    QByteArray Date;
    qint32 Views = 0;
};

// The folder list of a "/api/me/folders" answer in answer order; nothing when the answer brings no data.
std::optional<QList<TFoldersRec>> ParseFoldersAnswer(const QByteArray &answer);
// The videos of a folder's list or of an update answer. A "detail" beginning with "/" gets the API
// base URL in front. Subtitles in "us" and "en" both count as English.
QList<TFilesRec> ParseFilesAnswer(const QByteArray &answer, const QString &apiBase);
// The deleted videos, without the entries the user dismissed; each with the path it was uploaded from.
QList<TFilesRec> ParseDeletedAnswer(const QByteArray &answer, const CompanionFile &companion);
QList<TStatsRec> ParseStatsAnswer(const QByteArray &answer);

// Column 0 by name, 1 by size, 2 by the created text (texts case-insensitive); other columns equal.
int CompareFilesRec(const TFilesRec &a, const TFilesRec &b, int column);
// A stable sort by CompareFilesRec; rows already in that order are left as they are (and not copied
// when shared). A negative column keeps the order.
void SortFilesRows(QList<TFilesRec> &rows, int column, bool descending);
// The default folder first, the others by name.
bool FolderLess(const TFoldersRec &a, const TFoldersRec &b);
// Column 0 name (+ " " + "Processing" for a video the service has not finished), 1 size, 2 created,
// 3 downloads (deleted list: the local path), 4 normal / premium views.
QString FilesCellText(const TFilesRec &row, int column, bool deletedList);

// The panel's values for a video's "/update" call.
struct VideoInfoEdit
{
    QString Name;
    bool NameEdited = true; // false: each video keeps its own name
    int LanguageIndex = 0;  // cbbLang2: 0 Czech, 1 English, 2 Slovak
    QString Description;
    bool Private = false;
    bool Erotic = false;
    qint32 Folder = 0;
};
QList<QByteArray> UpdateInfoFields(const VideoInfoEdit &edit, const TFilesRec &row);

// A reload is refused within 5000 ms of the last one.
class ReloadGuard
{
public:
    static constexpr quint32 IntervalMs = 5000;
    bool Allow(quint32 now);
    void Mark(quint32 now);
    // How long until Allow says yes (0: now).
    quint32 RemainingMs(quint32 now) const;

private:
    std::optional<quint32> m_last;
};

// The signed-in account's library on the service: folders, the videos of one folder, deleted videos
// and view statistics, with the commands that change them. Holds the rows the lists show and whether
// each list may be used (a list is disabled while its call runs). Main thread only.
class LibraryClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LibraryClient)

public:
    // Starts one API call; false when none was made (no account). The reader, when given, runs in the
    // request's own thread before the handler.
    using ApiCaller =
        std::function<bool(const QByteArray &path, const QList<QByteArray> &fields, const QList<ApiFilePart> &files,
                           ApiAnswerHandler handler, ApiAnswerReader reader)>;

    LibraryClient(CompanionFile &companion, ApiCaller caller, QObject *parent = nullptr);
    ~LibraryClient() override;

    void SetClock(std::function<quint32()> tick);
    // The profile's TDir, for the upload folder selector after a folder load.
    void SetDefaultFolderAccess(std::function<qint32()> get) { m_defaultFolder = std::move(get); }
    // The account the calls go out for; a folder's videos asked for by another one are not shown.
    void SetAccountAccess(std::function<const TAcc *()> get) { m_account = std::move(get); }
    // The order the files list shows (its last header click); a folder's videos come sorted so.
    void SetFilesOrder(int column, bool descending);

    const QList<TFoldersRec> &Folders() const { return m_folders; }
    const QList<TFilesRec> &Files() const { return m_files; }
    const QList<TFilesRec> &Deleted() const { return m_deleted; }
    const QList<TStatsRec> &Stats() const { return m_stats; }
    bool FoldersEnabled() const { return m_foldersEnabled; }
    bool FilesEnabled() const { return m_filesEnabled; }
    bool DeletedEnabled() const { return m_deletedEnabled; }
    bool StatsEnabled() const { return m_statsEnabled; }
    qint32 SelectedFolder() const { return m_selectedFolder; }
    // The folder whose videos Files() holds.
    qint32 ListedFolder() const { return m_listedFolder; }
    // After a folder load: the row to select, and the upload selectors' items (answer order) and choice.
    qint32 FolderToSelect() const { return m_folderToSelect; }
    const QList<TFoldersRec> &SelectorItems() const { return m_selectorItems; }
    std::optional<qint32> SelectorChoice() const { return m_selectorChoice; }

    // The commands; each returns whether a call was made.
    bool ReloadFolders();
    bool SelectFolder(qint32 id);
    bool ReloadDeleted();
    bool ReloadStats();
    // Input box for a new folder's name; nothing is sent for an empty answer.
    bool AddFolder();
    // The same for renaming; the default folder cannot be renamed.
    bool RenameFolder(qint32 id);
    bool UpdateInfo(const QList<qint32> &ids, const VideoInfoEdit &edit);
    // The folder a listed video is in: the listed folder, or where a Save since the load moved it.
    qint32 FolderOf(qint32 id) const;
    // Each row goes when the service confirms its delete; a refused one stays and deleteFailed tells.
    void DeleteVideos(const QList<qint32> &ids);
    void DismissDeleted(const QList<qint32> &ids);
    // The local files of the deleted rows that still exist; their rows are dismissed.
    QStringList TakeForReupload(const QList<qint32> &ids);
    // The answer is not examined (the sending after an upload); false when no call was made.
    bool SendSubtitles(const QByteArray &videoId, const QString &path, const QByteArray &language);
    // From the file panel: subtitlesFailed tells when the service did not take the file.
    bool SendPanelSubtitles(qint32 videoId, const QString &path, int language);
    // The account signed out: every list is emptied, its guards and selections forgotten, and answers
    // to calls made before are dropped, so nothing of one account is shown to or changed by the next.
    void SignOut();

signals:
    void foldersChanged();
    void filesChanged();
    void deletedChanged();
    void statsChanged();
    void enabledChanged();
    void filesUpdated(const QList<qint32> &ids);
    void deleteFailed(const QList<qint32> &ids);
    // language: 0 Czech, 1 Slovak, 2 English.
    void subtitlesFailed(qint32 videoId, int language);

private:
    // One list's reload: at most one at a time, and not again within the guard's 5 s of the last call.
    bool GuardedReload(bool &enabled, ReloadGuard &guard, const QByteArray &path,
                       void (LibraryClient::*handler)(const QByteArray &));
    bool Call(const QByteArray &path, const QList<QByteArray> &fields,
              void (LibraryClient::*handler)(const QByteArray &));
    // Starts a call whose handler runs only while the same account is signed in.
    bool CallForThisAccount(const QByteArray &path, const QList<QByteArray> &fields, const QList<ApiFilePart> &files,
                            std::function<void(const QByteArray &)> handler, ApiAnswerReader reader = {});
    bool LoadFiles(qint32 id);
    void FoldersLoaded(const QByteArray &answer);
    void FilesLoaded(QList<TFilesRec> rows, const TAcc *account);
    void DeletedLoaded(const QByteArray &answer);
    void StatsLoaded(const QByteArray &answer);
    void FolderChanged(const QByteArray &answer);
    // A folder reload that must not be lost: run now, after the running one, or once the guard allows.
    void RunOwedFolderReload();
    void InfoUpdated(const QByteArray &answer);
    void VideoDeleted(qint32 id, const QByteArray &answer);
    quint32 Now() const;

    CompanionFile &m_companion;
    ApiCaller m_caller;
    std::function<quint32()> m_tick;
    std::function<qint32()> m_defaultFolder;
    std::function<const TAcc *()> m_account;
    QList<TFoldersRec> m_folders;
    QList<TFoldersRec> m_selectorItems;
    std::optional<qint32> m_selectorChoice;
    QList<TFilesRec> m_files;
    QList<TFilesRec> m_deleted;
    QList<TStatsRec> m_stats;
    ReloadGuard m_foldersGuard, m_deletedGuard, m_statsGuard;
    bool m_foldersReloadOwed = false;
    QTimer *m_owedFolderReload = nullptr;
    bool m_foldersEnabled = true;
    bool m_filesEnabled = true;
    bool m_deletedEnabled = true;
    bool m_statsEnabled = true;
    qint32 m_selectedFolder = 0;
    qint32 m_listedFolder = 0;
    qint32 m_requestedFolder = 0;
    std::optional<qint32> m_pendingFolder;
    qint32 m_folderToSelect = 0;
    QHash<qint32, qint32> m_movedTo; // video id → folder a Save put it in since the last load
    QList<qint32> m_failedDeletes;
    int m_pendingDeletes = 0;
    quint64 m_signIn = 0; // counts sign-outs
    int m_filesColumn = -1;
    bool m_filesDescending = false;
};
