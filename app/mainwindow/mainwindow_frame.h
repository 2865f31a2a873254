#pragma once

#include <QObject>

#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QTabWidget;
class QToolBar;
class QToolButton;
class TForm_error_log;
class TForm_error_report;
class SchedulerWiring;
class UploadListPart;
class UploadQueue;
struct TProfileSettings;

// The main window's frame: the toolbar Panel6, the main menu MainMenu1, the page control pgcMain with
// the "Upload" tab (the upload list, the file counts and the default file settings). Commands that
// other parts of the window carry out are actions here, for them to connect.
class MainFrame final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainFrame)

public:
    MainFrame(QMainWindow &window, UploadQueue &queue, SchedulerWiring &scheduling);
    ~MainFrame() override;

    UploadListPart &UploadList() const { return *m_list; }

    QToolBar *Panel6 = nullptr;
    QToolButton *Button1 = nullptr;
    QToolButton *PNGButton3 = nullptr;
    QToolButton *Button4 = nullptr;
    QToolButton *Button12 = nullptr;
    QToolButton *Button11 = nullptr;
    QToolButton *Button6 = nullptr;
    QToolButton *Button7 = nullptr;
    QToolButton *PNGButton8 = nullptr;
    QToolButton *PngSpeedButton1 = nullptr;
    QToolButton *PNGButton1 = nullptr;
    QToolButton *PNGButton2 = nullptr;
    QToolButton *PngSpeedButton2 = nullptr;
    QToolButton *PNGButton4 = nullptr;
    QToolButton *btnLogout = nullptr;

    QMenuBar *MainMenu1 = nullptr;
    QMenu *mnuFile = nullptr;
    QMenu *mnuTools = nullptr;
    QMenu *mnuLanguage = nullptr; // hidden until the language part fills it
    QMenu *mnuHelp = nullptr;     // hidden until the version check offers an update

    // Commands of other parts of the window.
    QAction *actErrorLog = nullptr;       // File, "Error LOG"
    QAction *actExit = nullptr;           // File, "Exit": closes the window
    QAction *actCopyLinks = nullptr;      // Tools, "Copy links to clipboard" (no action)
    QAction *actShutdownAfter = nullptr;  // Tools, "Shutdown computer after finish"
    QAction *actAlwaysOnTop = nullptr;    // Tools, "Always on top"
    QAction *actShowTray = nullptr;       // Tools, "Show tray icon"
    QAction *actShowDropTarget = nullptr; // Tools, "Show drop target"
    QAction *actSettings = nullptr;       // Tools, "Settings", Alt+S; toolbar and list menu too
    QAction *actHelp = nullptr;           // toolbar "Help": the problem report
    QAction *actLogout = nullptr;         // toolbar "Logout"
    QAction *actUpdate = nullptr;         // Help, "Update"
    QAction *actBugReport = nullptr;      // Help, "Bug && suggestion report" (hidden)

    QTabWidget *pgcMain = nullptr;
    QWidget *tabUpload = nullptr;

    // "Výchozí nastavení souboru": each change writes the upload defaults at once.
    QGroupBox *grpDefaults = nullptr;
    // Entries carry the folder number as their item data; the library part fills it.
    QComboBox *cbbFolder = nullptr;
    QComboBox *cbbLang = nullptr;
    QPlainTextEdit *mmoDesc = nullptr;
    QCheckBox *chkErotic = nullptr;
    QCheckBox *chkPrivate = nullptr;
    QCheckBox *chkSubtitles = nullptr;

    // After the settings are loaded: the controls show the defaults and the "cbbLang" position.
    void ShowDefaults();

    // The language code of a cbbLang position: "cz", "us", "sk"; "cz" for anything else.
    static QByteArray LangCode(int position);

public slots:
    void cbbFolderChange();
    void cbbLangChange();
    void mmoDescChange();
    void chkEroticClick();
    void chkPrivateClick();
    void chkSubtitlesClick();
    // File, "Error LOG": the LOG window, not modal.
    void ErrorLOG1Click();
    // The upload list's "Report problem": the report with the logs of the selected items.
    void Reportproblem1Click();
    // Toolbar "Help", the hidden menu command and a report bar's tick: the report without item logs.
    void PNGButton4Click();

public:
    // Made on first use.
    TForm_error_report &ErrorReport();

private:
    void CreateActions();
    void CreateToolbar(SchedulerWiring &scheduling);
    void CreateMenus(SchedulerWiring &scheduling);
    void CreateUploadTab(SchedulerWiring &scheduling);
    QToolButton *AddButton(const char *name, const QString &icon, const QString &hint, QAction *command);

    QMainWindow &m_window;
    UploadQueue &m_queue;
    TProfileSettings &m_defaults;
    UploadListPart *m_list = nullptr;
    std::unique_ptr<TForm_error_log> m_errorLog;
    TForm_error_report *m_errorReport = nullptr;
    bool m_showing = false;
};
