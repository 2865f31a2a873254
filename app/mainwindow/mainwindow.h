#pragma once

#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QTimer;
class QueueFile;
class QTreeView;
class SettingsStore;
class AccountWiring;
class CompletionWiring;
class TrayWiring;
class TDropTargetForm;
class GlobalHotkey;
class LibraryClient;
class LibraryPart;
class SubtitlesChooser;
class DownloadPart;
class DockProgress;
class MeteredWiring;
class SleepWiring;
class DownloadQueue;
class MainFrame;
class SchedulerWiring;
class VersionWiring;
class UploadQueue;
class TFolderMonitor;
class TFolderMonitorList;
class TForm_settings;
class TForm_adv_options;
struct TUpSoubor;

// The main window. Its parts live in one file per concern: mainwindow.cpp (creation, showing,
// destruction, the queue list), mainwindow_intake.cpp (paths from the command line, a second start
// and drops), mainwindow_close.cpp (the close sequence).
class TForm_main final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm_main)

public:
    // arguments: the command line without the program name.
    explicit TForm_main(const QStringList &arguments = {}, QWidget *parent = nullptr);
    ~TForm_main() override;

    UploadQueue &Queue() { return *m_queue; }
    QStringList &PendingFiles();

    bool SessionEnding() const { return m_sessionEnding; }
    bool StartedWithPaths() const { return m_startedWithPaths; }

    // The intakes: each appends to PendingFiles, which AddPendingFiles turns into items.
    void CommandLineIntake(const QStringList &arguments);
    // Each message's lines are looked at in order, at most HandOverSlice per event (a file's stat, a
    // folder's listing), and its paths become one intake; a message that comes meanwhile waits its turn.
    void HandOverIntake(const QString &text);
    static constexpr int HandOverSlice = 1000;
    void DropIntake(const QList<QUrl> &urls);

    // A second start asks the running instance to show itself.
    void ShowInstance();
    // The desktop session or the system ends the program: close without asking, and save.
    void EndSession();

    // The settings file (mainwindow_settings.cpp): loaded while the window is created, saved when it
    // closes and before a power action.
    void LoadSettings();
    void SaveSettings();
    SettingsStore &SettingsFile();

    // Scheduling (mainwindow_scheduler.h): the scheduler, progress totals, status bar and the upload
    // commands with their actions and menus.
    SchedulerWiring &Scheduling() { return *m_scheduling; }

    // Frame and upload list (mainwindow_frame.h, mainwindow_list.h): toolbar, menus, tabs, the list
    // VST1 with its commands, and the default file settings.
    MainFrame &Frame() { return *m_frame; }

    // Version check and message bars (mainwindow_version.h).
    VersionWiring &Version() { return *m_version; }

    // Queue file (core/queuefile.h): the stored queue and the companion file of uploaded paths.
    QueueFile &QueueStore() { return *m_queueFile; }

    // Sign-in and account (mainwindow_account.h): the sign-in dialog on every showing while the first
    // account is not signed in, the periodic account check, Logout.
    AccountWiring &Account() { return *m_account; }

    // Completion actions, countdown and keep-awake (mainwindow_completion.h).
    CompletionWiring &Completion() { return *m_completion; }

    // Tray icon, alert window, sound, always on top (mainwindow_tray.h).
    TrayWiring &Tray() { return *m_tray; }

    // The dock's progress, the metered-connection hold, and suspend and resume (dockprogress.h,
    // mainwindow_sleep.h).
    MeteredWiring &Metered() { return *m_metered; }
    SleepWiring &Sleep() { return *m_sleep; }

    // Drop target and hot key (mainwindow_desktop.cpp).
    TDropTargetForm &DropTarget() { return *m_dropTarget; }
    GlobalHotkey &HotKeyManager1() { return *m_hotkey; }
    void Showdroptarget1Click();

    // Language (mainwindow_language.cpp): the translation of every open form and of the message texts.
    void LoadLanguage(int langId);
    void UpdateTitles();
    void ChangeLanguageClick(QAction *item);
    void Resetdroptargetposition1Click();
    void HotKeyManager1HotKeyPressed();

    // The account's library on the service (mainwindow_library.h): "My files", "Deleted files", "Stats".
    LibraryPart &Library() { return *m_library; }
    // The subtitle chooser of newly queued items (subtitlesdialog.h).
    SubtitlesChooser &Subtitles() { return *m_subtitles; }
    // The link downloads (mainwindow_download.h), on the page "tsDownload".
    DownloadPart &Download() { return *m_download; }

    // Watched folders (mainwindow_foldermon.cpp): one monitor per stored entry, started while the window
    // is created and stopped when it closes.
    TFolderMonitorList &FolderMonitors() { return *m_folderMonitors; }
    void FolderMonitorNewFiles(TFolderMonitor *monitor, const QStringList &files);

    // The settings dialog and the options window (mainwindow_options.cpp); made when first needed.
    TForm_settings &SettingsDialog();
    TForm_adv_options &OptionsWindow();
    void Nastaven1Click();
    // Runs an intake now, or, while the options window is open or an earlier intake waits (a dropped
    // folder being listed), after them: an intake never re-enters the adding that opened the window,
    // and intakes are made in the order they came.
    void RunIntake(std::function<void()> intake);

signals:
    // The close sequence has ended; the program quits on it, not on its last window.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void FormCreate(const QStringList &arguments);
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void Timer11Timer();
    void BringToFront();
    // Asks every running upload to stop and waits for them while the window keeps working.
    void StopUploadsForClose();
    // Stops every worker (uploads, version and account checks) before the window goes away, within
    // the stop rule's 20 s.
    void StopWorkersForClose();
    void WriteTestStateDump();
    // Drop target and hot key (mainwindow_desktop.cpp).
    void DesktopCreate();
    void DesktopLoad();
    void DesktopSave();
    void LanguageCreate();
    // Sign-in and account (mainwindow_account.cpp).
    void AccountCreate();
    void AccountShow();
    void LibraryCreate();
    void StartFolderMonitors();
    void AddFolderMonitorFiles(const QStringList &files);
    void ItemOptionsCreated(TUpSoubor *item);
    void RunWaitingIntakes();

    std::unique_ptr<UploadQueue> m_queue;
    std::unique_ptr<SettingsStore> m_settingsFile;
    // Scheduling; declared after the queue so that it goes first.
    std::unique_ptr<SchedulerWiring> m_scheduling;
    // Version check; uses the scheduling, so it goes before it.
    std::unique_ptr<VersionWiring> m_version;
    // Queue file; holds hooks into the queue and the settings file, so it goes first.
    std::unique_ptr<QueueFile> m_queueFile;
    CompletionWiring *m_completion = nullptr;      // a child of the window
    TrayWiring *m_tray = nullptr;                  // a child of the window
    std::unique_ptr<TDropTargetForm> m_dropTarget; // a window of its own, without owner
    GlobalHotkey *m_hotkey = nullptr;
    // The library; after the queue file, whose companion it reads.
    std::unique_ptr<LibraryClient> m_libraryClient;
    std::unique_ptr<DownloadQueue> m_downloadQueue;
    // Reports into the queue, so it goes before it.
    std::unique_ptr<TFolderMonitorList> m_folderMonitors;
    MainFrame *m_frame = nullptr;            // a child of the window
    LibraryPart *m_library = nullptr;        // a child of the frame
    SubtitlesChooser *m_subtitles = nullptr; // a child of the window
    DownloadPart *m_download = nullptr;      // a child of the frame
    AccountWiring *m_account = nullptr;      // sign-in; a child of the window
    DockProgress *m_dock = nullptr;          // a child of the window
    MeteredWiring *m_metered = nullptr;      // a child of the window
    SleepWiring *m_sleep = nullptr;          // a child of the window
    QTreeView *m_list = nullptr;             // VST1, in the frame
    QTimer *Timer11 = nullptr;
    QTimer *m_stateDumpTimer = nullptr;
    bool m_sessionEnding = false;
    bool m_startedWithPaths = false;
    bool m_closing = false;
    bool m_languagePending = true;
    TForm_settings *m_settingsDialog = nullptr;
    TForm_adv_options *m_optionsWindow = nullptr;
    bool m_optionsOpen = false;
    struct WaitingIntake
    {
        quint64 listing = 0;       // a dropped folder's listing, until it is back
        std::function<void()> run; // empty while the listing is away
    };
    QList<WaitingIntake> m_waitingIntakes;
    // Dropped folders are listed on a pool thread; the list comes back through the channel, which
    // the window closes when it goes.
    struct ListingChannel;
    std::shared_ptr<ListingChannel> m_listingChannel;
    quint64 m_lastListing = 0;
    void TakeListing(quint64 listing, const QStringList &files);
    void CloseListingChannel();
    int m_showRequests = 0;
    // The hand-over messages being looked at: the first one's lines from m_handOverNext on, and the
    // paths found in it so far.
    QList<QStringList> m_handOvers;
    qsizetype m_handOverNext = 0;
    QStringList m_handOverFound;
    bool m_handOverPosted = false;
    void ContinueHandOver();
};
