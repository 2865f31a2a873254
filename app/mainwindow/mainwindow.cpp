#include "mainwindow.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/messages.h"
#include "core/queuefile.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "maintenance/foldermonitor.h"
#include "mainwindow/alertwindow.h"
#include "mainwindow/application.h"
#include "mainwindow/dockprogress.h"
#include "mainwindow/droptarget.h"
#include "mainwindow/imageadv.h"
#include "mainwindow/logindialog.h"
#include "mainwindow/mainwindow_account.h"
#include "mainwindow/mainwindow_completion.h"
#include "mainwindow/mainwindow_download.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_library.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_sleep.h"
#include "mainwindow/mainwindow_tray.h"
#include "mainwindow/mainwindow_version.h"
#include "mainwindow/subtitlesdialog.h"
#include "platform/foreignlinks.h"
#include "platform/globalhotkey.h"
#include "service/downloadqueue.h"
#include "service/library.h"
#include "service/versioncheck.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QShowEvent>
#include <QTimer>

TForm_main::TForm_main(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent)
    , m_queue(std::make_unique<UploadQueue>())
    , m_folderMonitors(std::make_unique<TFolderMonitorList>())
{
    // The queue and the folder monitors are created in the initialiser list because FormCreate
    // hands out references to the queue from its first steps.
    FormCreate(arguments);
    // After anything making the window logged; a problem report may be sent before the log is opened.
    AddApplicationStartLine();
}

TForm_main::~TForm_main()
{
    // Runs in the destructor body, while the members are still alive. Child objects left to Qt
    // would be deleted only after the members, the queue among them, are gone.
    FormDestroy();
}

QStringList &TForm_main::PendingFiles()
{
    // Gives out the queue's own list, so a caller's changes take effect there directly.
    return m_queue->PendingFiles();
}

void TForm_main::FormCreate(const QStringList &arguments)
{
    // The caption carries the product title: it tells a person which window this is, and tools
    // that look for the program by its window title keep working.
    setObjectName(QStringLiteral("Form_main"));
    setWindowTitle(QStringLiteral(" Vidobrana Uploader " VU_VERSION_TEXT));
    setWindowIcon(ProgramIcon());
    resize(730, 410);
    setAcceptDrops(true);

    // Every item keeps the file its path led to when it was added; its upload sends that one.
    m_queue->SetFileSighting(&RegularFileIdentity);
    Timer11 = new QTimer(this);
    Timer11->setSingleShot(true);
    connect(Timer11, &QTimer::timeout, this, &TForm_main::Timer11Timer);

    m_scheduling = std::make_unique<SchedulerWiring>(this, *m_queue);
    m_frame = new MainFrame(*this, *m_queue, *m_scheduling);
    m_list = m_frame->UploadList().VST1;
    m_version = std::make_unique<VersionWiring>(*this);
    m_completion = new CompletionWiring(
        *this, *m_list, m_scheduling->Scheduler(), [this] { SaveSettings(); }, [this] { close(); });
    // The Tools item becomes the submenu of completion actions.
    QAction *placeholder = m_frame->actShutdownAfter;
    m_frame->actShutdownAfter = m_completion->VypnoutPCpodokonen1->menuAction();
    m_frame->mnuTools->insertAction(placeholder, m_frame->actShutdownAfter);
    delete placeholder;
    m_tray = new TrayWiring(*this, *m_frame, *m_scheduling);
    DesktopCreate();
    LanguageCreate();
    AccountCreate();

    m_queueFile = std::make_unique<QueueFile>(*m_queue, SettingsFile(), Settings());
    m_queueFile->WatchScheduler(m_scheduling->Scheduler());
    LibraryCreate();

    m_dock = new DockProgress(*m_queue, m_scheduling->Progress(), this);
    m_sleep = new SleepWiring(m_scheduling->Scheduler(), *m_queueFile, m_downloadQueue.get(), this);
    m_metered = new MeteredWiring(m_scheduling->Scheduler(), this);

    LoadSettings();
    StartFolderMonitors();
    m_scheduling->ApplyLoadedSettings();
    m_metered->Apply();
    m_tray->ApplyLoadedSettings();
    DesktopLoad();
    m_frame->ShowDefaults();
    m_download->ShowSettings();
    connect(m_frame->actSettings, &QAction::triggered, this, &TForm_main::Nastaven1Click);
    connect(&m_version->Check(), &VersionCheck::versionStateChanged, this, &TForm_main::WriteTestStateDump);
    connect(m_queue.get(), &UploadQueue::itemOptionsCreated, this, &TForm_main::ItemOptionsCreated);
    CommandLineIntake(arguments);
    UpdateTitles();
}

void TForm_main::LibraryCreate()
{
    m_libraryClient = std::make_unique<LibraryClient>(
        m_queueFile->Companion(),
        [this](const QByteArray &path, const QList<QByteArray> &fields, const QList<ApiFilePart> &files,
               ApiAnswerHandler handler, ApiAnswerReader reader) {
            return StartApiRequest(Settings().Accounts, path, fields, files, ProxySettingsOf(Settings()),
                                   m_libraryClient.get(), std::move(handler), std::move(reader)) != nullptr;
        });
    m_libraryClient->SetDefaultFolderAccess([this] { return m_queue->Defaults().TDir; });
    m_libraryClient->SetAccountAccess(
        [] { return Settings().Accounts.Count() > 0 ? Settings().Accounts.Items(0) : nullptr; });
    m_library = new LibraryPart(*m_frame, *m_libraryClient, *m_queue);
    m_subtitles = new SubtitlesChooser(*this, *m_queue, m_scheduling->Scheduler());
    m_downloadQueue = std::make_unique<DownloadQueue>();
    m_download = new DownloadPart(*m_frame, *m_downloadQueue);
    connect(m_account, &AccountWiring::accountConfirmed, m_libraryClient.get(),
            [this] { m_libraryClient->ReloadFolders(); });
    // What one account's library showed is neither shown to nor changed by the next one.
    connect(m_account, &AccountWiring::signedOut, m_libraryClient.get(), &LibraryClient::SignOut);
    connect(m_account, &AccountWiring::accountLost, m_libraryClient.get(), &LibraryClient::SignOut);
    // A new sign-in comes after the start's account check, and the Upload tab's folder box needs
    // the list before the first upload.
    connect(m_account, &AccountWiring::signedIn, m_libraryClient.get(), [this] { m_libraryClient->ReloadFolders(); });
    connect(&m_scheduling->Scheduler(), &UploadScheduler::subtitlesWanted, m_libraryClient.get(),
            [this](const QByteArray &videoId, const QString &path, const QByteArray &language) {
                m_libraryClient->SendSubtitles(videoId, path, language);
            });
}

void TForm_main::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; only shows made by the program run FormShow.
    if (!event->spontaneous())
        FormShow();
}

void TForm_main::FormShow()
{
    // Each flag is cleared before its work starts, so another show event, even one arriving during
    // that work, does not repeat it.
    if (m_languagePending) {
        m_languagePending = false;
        LoadLanguage(Settings().lang);
    }
    if (m_startedWithPaths) {
        m_startedWithPaths = false;
        RunIntake([this] { m_queue->AddPendingFiles(); });
    }
    AccountShow();
    WriteTestStateDump();
}

void TForm_main::FormDestroy()
{
    try {
        // Its connections go first, so no late signal of a closing widget reaches the library client.
        delete m_library;
        m_library = nullptr;
        delete m_download;
        m_download = nullptr;
        Timer11->stop();
        CloseListingChannel();
        m_folderMonitors->StopAll();
        m_queue->PendingFiles().clear();
        m_queue->List().Clear();
    } catch (...) {
    }
}

// Test hook: when VIDOBRANA_TEST_STATE_DIR names a folder, the window writes "<pid>.json" there after
// it is shown, after every intake and when the version state changes, with the queue's paths, item
// states and folder-monitor flags and its own state, so that process-level tests can watch a running
// instance from outside.
void TForm_main::WriteTestStateDump()
{
    // The variable is read once per process; setting it later has no effect.
    static const QString folder = qEnvironmentVariable("VIDOBRANA_TEST_STATE_DIR");
    if (folder.isEmpty())
        return;
    // Started with the first dump: from then on the state is written four times a second.
    if (!m_stateDumpTimer) {
        m_stateDumpTimer = new QTimer(this);
        connect(m_stateDumpTimer, &QTimer::timeout, this, &TForm_main::WriteTestStateDump);
        m_stateDumpTimer->start(250);
    }
    const TfrmAlertWindow *alert = m_tray->frmAlertWindow();
    const QWidget *closeImage = alert->imgClose;
    // Gives a centre in screen coordinates, of the whole widget when no area is passed. A widget
    // of 20 by 10 at screen position 100, 50 gives 109, 54.
    auto Point = [](const QWidget *widget, QRect area = {}) {
        const QPoint centre = widget->mapToGlobal((area.isNull() ? widget->rect() : area).center());
        return QJsonArray{centre.x(), centre.y()};
    };
    const QWidget *fileMenu = m_frame->MainMenu1;
    // The three arrays run in parallel: position i in each describes the same queue item.
    QJsonArray queue, states, fromFolderMonitor;
    const TUploadList &list = m_queue->List();
    for (int i = 0; i < list.Count(); ++i) {
        queue.append(list.Items(i)->Path);
        states.append(int(list.Items(i)->State));
        fromFolderMonitor.append(list.Items(i)->FromFolderMonitor);
    }
    // The window id is written as text because a reader that takes JSON numbers as doubles could
    // lose digits of a 64-bit value. Values of the alert window and the countdown are zero or
    // empty while their widgets are hidden.
    const QJsonObject state{
        {QStringLiteral("queue"), queue},
        {QStringLiteral("states"), states},
        {QStringLiteral("fromFolderMonitor"), fromFolderMonitor},
        {QStringLiteral("versionState"), int(m_version->Check().VersionState())},
        {QStringLiteral("minimized"), isMinimized()},
        {QStringLiteral("visible"), isVisible()},
        {QStringLiteral("showRequests"), m_showRequests},
        {QStringLiteral("winId"), QString::number(winId())},
        {QStringLiteral("trayVisible"), m_tray->TrayIconMain->isVisible()},
        {QStringLiteral("alertLines"), alert->isVisible() ? alert->VisibleCount() : 0},
        {QStringLiteral("alertClose"), alert->isVisible() ? Point(closeImage) : QJsonArray()},
        {QStringLiteral("dropTarget"), m_dropTarget->isVisible()},
        {QStringLiteral("fileMenu"),
         Point(fileMenu, m_frame->MainMenu1->actionGeometry(m_frame->mnuFile->menuAction()))},
        {QStringLiteral("shutdownMode"), m_completion->ShutdownMode()},
        {QStringLiteral("countdown"), m_completion->Panel3->isVisible() ? m_completion->ShutdownCountdown() : 0}};
    // QSaveFile writes to a temporary file and puts it in place at commit, so a test reading in
    // between finds the previous complete state, not half a file. If opening fails, this dump is
    // skipped and the timer tries again.
    QSaveFile file(
        QDir(folder).filePath(QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson());
        file.commit();
    }
}
