#pragma once

#include "core/keyringpasswords.h"
#include "core/uploadmodel.h"

#include <QIODevice>
#include <QList>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class DocumentWriter;
class TJSONfile;
struct DocumentWrite;

// One watched folder as the settings file keeps it.
struct TFolderMonEntry
{
    bool bActive = false;
    QString sFolder;
    bool bSubFolders = false;
    QString sExt;
    bool bInclude = false;
};

constexpr int UploadListColumns = 8;

// The program-wide settings. Fields are named after their keys (a "-" becomes
// "_"); their types and defaults come from the key table in settingskeys.cpp.
// Main thread only, except that workers get copies of what they need when they
// are started.
class AppSettings
{
public:
    AppSettings();
    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

    // Every key back to its default, the accounts and watched folders emptied,
    // run state reset.
    void ResetToDefaults();

    // "nastaveni"
    bool single = false;
    qint64 verze = 0;
    QString ip;
    QString dir;
    QString dirdown;
    qint64 dirmon_delay = 0;
    bool adv_settings = false;
    bool remove_finished = false;
    bool PreserveFinished = false;
    qint64 hotkey = 0;
    qint64 log_interval = 0;
    QString copy_format;
    qint64 uploadnuto_celk = 0;
    qint64 today_data = 0;
    QString today_day;
    bool upozorneni = false;
    qint64 upozorneni_cas = 0;
    bool upozorneni_zvuk = false;
    bool nahravat_start = false;
    bool balloon = false;
    qint64 balloon_time = 0;
    bool desktop_notifications = false;
    qint64 buffer = 0;
    qint64 max_speed = 0;
    qint64 up_max = 0;
    QString proxy_server;
    QString proxy_port;
    QString proxy_name;
    QString proxy_pass;
    bool proxy_enabled = false;
    qint64 proxy_type = 0;
    qint64 timeout = 0;
    qint64 pokusy_max = 0;
    bool prevent_sleep = false;
    bool pause_metered = false;
    QString NewMessageVisitedAll;
    bool ico = false;
    bool DropTargetVisible = false;
    bool planovac = false;
    bool planovac_s = false;
    bool planovac_e = false;
    QString planovac_start;
    QString planovac_end;
    bool planovac_ukoncit = false;
    qint64 lang = 0;
    qint64 cbbLang = 0;
    bool SaveLogin = false;
    QString keyring_id;                         // made at the first load of a file without one
    std::array<qint64, UploadListColumns> L1{}; // column widths by column index
    std::array<qint64, UploadListColumns> P1{}; // column index at each position; -1 ends the list
    std::array<bool, UploadListColumns> V1{};   // column visible by column index

    // "settings"
    qint64 wp_l = 0;
    qint64 wp_t = 0;
    qint64 wp_r = 0;
    qint64 wp_b = 0;
    qint64 ws = 0;
    qint64 wd_l = 0;
    qint64 wd_t = 0;

    // "FolderMon"
    QList<TFolderMonEntry> FolderMon;

    // "hostingA"; the first account is the one the program signs in with.
    TAccountList Accounts;

    // Run state, not stored as keys.
    bool VersionChanged = false;
    qint64 RunBytes = 0; // uploaded since the last settings save

    // The proxy port; text that is no number counts as 0.
    int ProxyPort() const;

    // True when the identifier was seen before; records it otherwise. Identifiers
    // starting with "x" are remembered for this run only.
    bool IsMessageSeen(const QString &id);

private:
    QString m_seenThisRun;
};

// The one settings object of the program.
AppSettings &Settings();

// The settings file's name: the program's file name with the extension ".nast".
QString SettingsFileName();
// The same for a given program path, before the application object exists.
QString SettingsFileNameFor(const QString &programPath);
// The companion file's base: the program's file name without extension, to
// which ".dat" is added.
QString CompanionBaseName();

// Where the main window goes: the stored normal-state rectangle, centred on the
// desktop where "wp-l" / "wp-t" are 0, at least the minimum size, and kept
// reachable on the desktop.
QRect PlaceMainWindow(const AppSettings &settings, const QRect &desktop, const QSize &minimum);
// The column at each position after applying "P1_0", "P1_1", ... to the default
// order, as the moves of the list's header would leave them. Entries that name
// no column are skipped.
QList<int> ColumnOrder(const AppSettings &settings);
// "P1_" + position of column i holds i.
void StoreColumnOrder(AppSettings &settings, const QList<int> &columnAtPosition);

// Loads and saves the settings document: one per run, owned by the main window.
// It reads the keys into the settings object and the upload defaults, and
// writes them back in the save's order. The queue and the companion file belong
// to their own unit, reached through the hooks.
class SettingsStore
{
public:
    SettingsStore(AppSettings &settings, TProfileSettings &defaults);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // Opens the document (loading it). A file that exists and is readable but
    // cannot be deciphered is moved aside as FILE.bad, and the run starts with
    // defaults. False when the load failed.
    bool Open(const QString &filePath);
    QString FilePath() const { return m_filePath; }
    TJSONfile &Document() { return *m_document; }

    // The load, in the order of the main window's creation. LoadAll runs them
    // all, then the queue.
    void ReadPlainKeys();
    void ReadFolderMon();
    void ReadProfile();
    void ReadAccounts();
    void LoadAll();

    // Saves queue, settings and companion file. False when the settings document
    // could not be written (the user was told); also false, without writing, when
    // a save is already running.
    bool SaveSettings();

    // Hands the passwords the file would keep to the keyring now, not only at the next save: after a
    // sign-in, after the settings dialog, and at the load for passwords the file still holds.
    void OfferPasswords();
    // Where the passwords go; its answers fill the settings whenever they come.
    KeyringPasswords &Passwords() { return m_passwords; }

    // Once the session ends nobody can answer a message box: failures are only logged.
    void SetSessionEnding(bool ending) { m_sessionEnding = ending; }

    // The next save moves the settings file (and its companion) to this path. The
    // old files are deleted only once the new one has been written and reads back
    // as the saved document; otherwise the save goes to the old file and nothing
    // is deleted.
    void SetMoveTarget(const QString &filePath) { m_moveTarget = filePath; }
    QString MoveTarget() const { return m_moveTarget; }

    // The mark shared with the queue save: a timed queue save never runs inside a
    // settings save.
    bool SaveInProgress() const { return m_saving; }
    void SetSaveInProgress(bool on) { m_saving = on; }

    // The root members the queue adds to every write of the document, in place
    // of the document's own section "links".
    void SetQueueMembers(std::function<void(QByteArray &text)> append);
    // The document's write as it stands now, with the queue's members.
    DocumentWrite PrepareWrite() const;
    // Writes on the background writer; a failure becomes a log line.
    void SubmitWrites(const QList<DocumentWrite> &writes);
    DocumentWriter &Writer() { return *m_writer; }

    // Filled by the queue unit. SaveQueue is the settings save's queue step;
    // CompanionWrite gives the companion file's write (no path: none).
    std::function<void()> LoadQueue;
    std::function<void()> SaveQueue;
    std::function<DocumentWrite()> CompanionWrite;

private:
    bool SaveDocuments(bool tellUser);
    bool MoveFiles();
    void ShowFailure(const QString &text) const;
    void WriteStep(int step);
    void WriteFolderMon();
    void WriteColumnOrder();
    void WriteAccounts();
    std::pair<const char *, qint64> AccountsSection();
    const QString &EnsureFileId();
    void PasswordRead(const QString &key, const QString &password);
    void SetFileMember(const QString &key, const QString &from, const QString &to);

    AppSettings &m_settings;
    TProfileSettings &m_defaults;
    std::unique_ptr<TJSONfile> m_document;
    std::unique_ptr<DocumentWriter> m_writer;
    std::function<void(QByteArray &)> m_queueMembers;
    QString m_filePath;
    QString m_moveTarget;
    bool m_saving = false;
    bool m_sessionEnding = false;
    KeyringPasswords m_passwords;
    // The file on disk names keyring_id: entries under old keys may go.
    bool m_fileIdStored = false;
    // Accounts the file no longer lists, whose keyring entries go after the next successful save.
    QSet<QByteArray> m_droppedAccounts;
};

// The command-line companion: "show FILE" prints the deciphered document as
// indented JSON, "write FILE" enciphers the JSON object read from the input
// into FILE. Returns the exit code: 0, 1 for a wrong command line, 2 when a
// file cannot be read, deciphered or written or the input is no JSON object; on
// any error nothing is written and one line goes to errors.
int RunSettingsTool(const QStringList &arguments, QIODevice &input, QIODevice &output, QIODevice &errors);
