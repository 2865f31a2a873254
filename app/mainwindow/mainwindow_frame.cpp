#include "mainwindow/mainwindow_frame.h"

#include "core/settings.h"
#include "core/uploadmodel.h"
#include "maintenance/errorlogwindow.h"
#include "maintenance/problemreport.h"
#include "mainwindow/formtranslation.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/statusbar.h"
#include "service/reportsender.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// m_defaults refers to the queue's own defaults, so a write through it takes effect there without
// a further call. The queue must therefore outlive the frame, and so must the scheduling object,
// which a toolbar handler keeps by reference.
MainFrame::MainFrame(QMainWindow &window, UploadQueue &queue, SchedulerWiring &scheduling)
    : QObject(&window)
    , m_window(window)
    , m_queue(queue)
    , m_defaults(queue.Defaults())
{
    window.setMinimumSize(730, 410);
    m_list = new UploadListPart(&window, queue, scheduling);
    // Has to come before the connections and the Create calls below: until then the action
    // pointers are null, and there would be nothing to connect or to put into the menus.
    CreateActions();
    connect(m_list, &UploadListPart::settingsWanted, actSettings, &QAction::trigger);
    connect(m_list, &UploadListPart::problemReportWanted, this, &MainFrame::Reportproblem1Click);
    connect(actHelp, &QAction::triggered, this, &MainFrame::PNGButton4Click);
    connect(actBugReport, &QAction::triggered, this, &MainFrame::PNGButton4Click);
    CreateToolbar(scheduling);
    CreateMenus(scheduling);
    CreateUploadTab(scheduling);
}

MainFrame::~MainFrame() = default;

void MainFrame::CreateActions()
{
    // The object names differ from the member names, for example actExit is "Exit1". Code that
    // finds an action by name has to use the text given here.
    auto make = [this](const char *name, const QString &text) {
        auto *action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    actErrorLog = make("ErrorLOG1", QStringLiteral("Error LOG"));
    connect(actErrorLog, &QAction::triggered, this, &MainFrame::ErrorLOG1Click);
    actExit = make("Exit1", QStringLiteral("Exit"));
    // Exit goes through close(), so the window gets its close event and can still do its closing
    // work or refuse.
    connect(actExit, &QAction::triggered, &m_window, &QWidget::close);
    actCopyLinks = make("Copylinkstoclipboard1", QStringLiteral("Copy links to clipboard"));
    actShutdownAfter = make("Shutdowncomputerafterfinish1", QStringLiteral("Shutdown computer after finish"));
    actAlwaysOnTop = make("Alwaysontop1", QStringLiteral("Always on top"));
    // The tick itself holds the state of a checkable action: the drop target code, for one, reads
    // it back with isChecked().
    actAlwaysOnTop->setCheckable(true);
    actShowTray = make("Showtrayicon1", QStringLiteral("Show tray icon"));
    actShowTray->setCheckable(true);
    actShowDropTarget = make("Showdroptarget1", QStringLiteral("Show drop target"));
    actShowDropTarget->setCheckable(true);
    actSettings = make("Settings1", QStringLiteral("Settings"));
    actSettings->setShortcut(QKeySequence(Qt::ALT | Qt::Key_S));
    // A shortcut works through the widgets that hold its action. With the window itself as one of
    // them, Alt+S does not depend on the Tools menu.
    m_window.addAction(actSettings);
    actHelp = make("Help1", QStringLiteral("Help"));
    actLogout = make("Logout1", QStringLiteral("Logout"));
    actUpdate = make("Update1", QStringLiteral("Update"));
    // A doubled ampersand shows as a single one; alone it would mark the next character as a
    // keyboard mnemonic.
    actBugReport = make("Bugsuggestionreport1", QStringLiteral("Bug && suggestion report"));
    actBugReport->setVisible(false);
}

// Needs Panel6 to exist. The icon is a name inside the program's resources: "start" becomes
// ":/icons/start.png". The click is passed on to the action, while the button keeps its own icon
// and hint and does not follow the action's text or enabled state.
QToolButton *MainFrame::AddButton(const char *name, const QString &icon, const QString &hint, QAction *command)
{
    auto *button = new QToolButton(Panel6);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setFixedSize(32, 32);
    button->setIconSize(QSize(24, 24));
    button->setIcon(QIcon(QStringLiteral(":/icons/") + icon + QStringLiteral(".png")));
    button->setToolTip(hint);
    // A click leaves the keyboard focus where it was, for example in the upload list, and the
    // buttons stay out of the tab order.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, command, &QAction::trigger);
    Panel6->addWidget(button);
    return button;
}

void MainFrame::CreateToolbar(SchedulerWiring &scheduling)
{
    Panel6 = new QToolBar(&m_window);
    Panel6->setObjectName(QStringLiteral("Panel6"));
    Panel6->setMovable(false);
    Panel6->setFloatable(false);
    Panel6->setFixedHeight(36);
    // Without this, a right click on the toolbar would open the main window's own menu, where the
    // toolbar can be hidden.
    Panel6->setContextMenuPolicy(Qt::PreventContextMenu);
    Panel6->setStyleSheet(QStringLiteral("QToolBar { spacing: 1px; padding: 1px 4px; }"));
    m_window.addToolBar(Qt::TopToolBarArea, Panel6);

    UploadListPart &list = *m_list;
    Button1 = AddButton("Button1", QStringLiteral("add_file"), QStringLiteral("Add file"), list.Button1);
    PNGButton3 = AddButton("PNGButton3", QStringLiteral("add_folder"), QStringLiteral("Add folder"), list.PNGButton3);
    Panel6->addSeparator();
    Button4 = AddButton("Button4", QStringLiteral("start"), QStringLiteral("Start uploading"), scheduling.actStart);
    // The signal connected below is sent only under this policy. A right click on the start button
    // then opens the scheduler's menu; the position comes relative to the button and popup() wants
    // screen coordinates, hence mapToGlobal.
    Button4->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Button4, &QWidget::customContextMenuRequested, this,
            [this, &scheduling](const QPoint &pos) { scheduling.pmFastParalSel()->popup(Button4->mapToGlobal(pos)); });
    Button12 = AddButton("Button12", QStringLiteral("reupload"), QStringLiteral("Re-upload selected file"),
                         scheduling.actReupload);
    Button11 = AddButton("Button11", QStringLiteral("abort_selected"), QStringLiteral("Abort selected file"),
                         scheduling.actAbortSelected);
    Button6 = AddButton("Button6", QStringLiteral("finish_stop"), QStringLiteral("Finish uploads in progress and stop"),
                        scheduling.actFinishAndStop);
    Button7 =
        AddButton("Button7", QStringLiteral("abort_all"), QStringLiteral("Abort all uploads"), scheduling.actAbortAll);
    Panel6->addSeparator();
    PNGButton8 = AddButton("PNGButton8", QStringLiteral("settings"), QStringLiteral("Settings"), actSettings);
    Panel6->addSeparator();
    PngSpeedButton1 = AddButton("PngSpeedButton1", QStringLiteral("move_top"), QStringLiteral("Move to the top"),
                                list.PngSpeedButton1);
    PNGButton1 =
        AddButton("PNGButton1", QStringLiteral("move_up"), QStringLiteral("Move up (ctrl+up)"), list.PNGButton1);
    PNGButton2 =
        AddButton("PNGButton2", QStringLiteral("move_down"), QStringLiteral("Move down (ctrl+down)"), list.PNGButton2);
    PngSpeedButton2 = AddButton("PngSpeedButton2", QStringLiteral("move_bottom"), QStringLiteral("Move to the bottom"),
                                list.PngSpeedButton2);
    Panel6->addSeparator();
    PNGButton4 = AddButton("PNGButton4", QStringLiteral("help"), QStringLiteral("Help"), actHelp);
    btnLogout = AddButton("btnLogout", QStringLiteral("logout"), QStringLiteral("Logout"), actLogout);
}

void MainFrame::CreateMenus(SchedulerWiring &scheduling)
{
    MainMenu1 = new QMenuBar(&m_window);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    m_window.setMenuBar(MainMenu1);

    mnuFile = MainMenu1->addMenu(QStringLiteral("File"));
    mnuFile->setObjectName(QStringLiteral("File1"));
    // The entries are the same action objects that the toolbar buttons trigger, so disabling an
    // action here also greys its menu entry.
    mnuFile->addAction(m_list->Button1);
    mnuFile->addAction(m_list->PNGButton3);
    mnuFile->addSeparator();
    mnuFile->addAction(scheduling.actStart);
    mnuFile->addAction(scheduling.actReupload);
    mnuFile->addAction(scheduling.actAbortSelected);
    mnuFile->addAction(scheduling.actAbortAll);
    mnuFile->addSeparator();
    mnuFile->addAction(actErrorLog);
    mnuFile->addSeparator();
    mnuFile->addAction(actExit);

    mnuTools = MainMenu1->addMenu(QStringLiteral("Tools"));
    mnuTools->setObjectName(QStringLiteral("Tools1"));
    mnuTools->addAction(actCopyLinks);
    mnuTools->addAction(m_list->Smazatve1);
    mnuTools->addSeparator();
    mnuTools->addAction(scheduling.actSetMaxSpeed);
    // Adding a ready-made menu does not pass its ownership to Tools; it stays with its maker.
    mnuTools->addMenu(scheduling.parallelMenu());
    mnuTools->addAction(actShutdownAfter);
    mnuTools->addAction(actAlwaysOnTop);
    mnuTools->addAction(actShowTray);
    mnuTools->addAction(actShowDropTarget);
    mnuTools->addSeparator();
    mnuTools->addAction(actSettings);

    mnuLanguage = MainMenu1->addMenu(QStringLiteral("Language"));
    mnuLanguage->setObjectName(QStringLiteral("Language1"));
    // The title in the menu bar belongs to the menu's action, so that is what must be hidden, here
    // and for Help below. Entries can still be added meanwhile.
    mnuLanguage->menuAction()->setVisible(false);

    mnuHelp = MainMenu1->addMenu(QStringLiteral("Help"));
    mnuHelp->setObjectName(QStringLiteral("Help2"));
    mnuHelp->addAction(actUpdate);
    mnuHelp->addSeparator();
    mnuHelp->addAction(actBugReport);
    mnuHelp->menuAction()->setVisible(false);
}

void MainFrame::CreateUploadTab(SchedulerWiring &scheduling)
{
    pgcMain = new QTabWidget(&m_window);
    pgcMain->setObjectName(QStringLiteral("pgcMain"));
    pgcMain->setDocumentMode(false);
    m_window.setCentralWidget(pgcMain);

    // Ctrl+Tab and Ctrl+Shift+Tab move between the visible pages wherever the focus is.
    for (const bool forward : {true, false}) {
        auto *turn = new QAction(this);
        // With Shift held, Qt reports the Tab key as Backtab, so the backward shortcut has to name
        // that key.
        turn->setShortcut(forward ? QKeySequence(Qt::CTRL | Qt::Key_Tab)
                                  : QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab));
        turn->setShortcutContext(Qt::WindowShortcut);
        connect(turn, &QAction::triggered, this, [this, forward] {
            const int count = pgcMain->count();
            // Tries the other pages in turn, from the nearest to the farthest, and stops before
            // coming back to the current one. If no other page is visible, nothing changes.
            for (int step = 1, index = pgcMain->currentIndex(); step < count; ++step) {
                // Going back adds count - step instead of subtracting, so the remainder is not
                // taken of a negative number. With three pages and page 0 current, step 1 gives (0
                // + 2) % 3 = 2 and step 2 gives 1.
                const int next = (index + (forward ? step : count - step)) % count;
                if (pgcMain->isTabVisible(next)) {
                    pgcMain->setCurrentIndex(next);
                    // The focus goes to the page's first control, so the keyboard can go on there.
                    QWidget *page = pgcMain->currentWidget();
                    // The focus chain is a ring through the whole window, so controls outside the
                    // page are passed over and the walk ends when it is back at the page. The page
                    // has to be switched first, since controls on a page that is not showing do
                    // not count as visible.
                    for (QWidget *w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
                        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() &&
                            w->isEnabled()) {
                            w->setFocus(Qt::TabFocusReason);
                            break;
                        }
                    }
                    return;
                }
            }
        });
        m_window.addAction(turn);
    }

    tabUpload = new QWidget(pgcMain);
    tabUpload->setObjectName(QStringLiteral("tabUpload"));
    pgcMain->addTab(tabUpload, QStringLiteral("Upload"));
    auto *page = new QVBoxLayout(tabUpload);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(2);
    // The list view is made by the list part and only moved into this page; its stretch of 1 gives
    // it the spare height.
    m_list->VST1->setParent(tabUpload);
    page->addWidget(m_list->VST1, 1);
    // The count panel is optional; without one the page goes straight from the list to the
    // defaults.
    if (UploadCountPanel *counts = scheduling.CountPanel()) {
        counts->setParent(tabUpload);
        page->addWidget(counts);
    }

    grpDefaults = new QGroupBox(QStringLiteral("Výchozí nastavení souboru"), tabUpload);
    grpDefaults->setObjectName(QStringLiteral("grpDefaults"));
    auto *grid = new QGridLayout(grpDefaults);
    grid->setContentsMargins(8, 4, 8, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);

    cbbFolder = new QComboBox(grpDefaults);
    cbbFolder->setObjectName(QStringLiteral("cbbFolder"));
    cbbFolder->setMinimumWidth(150);
    cbbLang = new QComboBox(grpDefaults);
    cbbLang->setObjectName(QStringLiteral("cbbLang"));
    // LangCode turns these positions into codes and the settings store the position, so a change
    // of order here needs the same change there and alters what a stored number means.
    cbbLang->addItems({QStringLiteral("Čeština"), QStringLiteral("Angličtina"), QStringLiteral("Slovenština")});
    mmoDesc = new QPlainTextEdit(grpDefaults);
    mmoDesc->setObjectName(QStringLiteral("mmoDesc"));
    mmoDesc->setTabChangesFocus(true);
    mmoDesc->setFixedHeight(mmoDesc->fontMetrics().lineSpacing() * 3 + 10);
    chkPrivate = new QCheckBox(QStringLiteral("Soukromý soubor"), grpDefaults);
    chkPrivate->setObjectName(QStringLiteral("chkPrivate"));
    chkErotic = new QCheckBox(QStringLiteral("Erotický obsah"), grpDefaults);
    chkErotic->setObjectName(QStringLiteral("chkErotic"));
    chkSubtitles = new QCheckBox(QStringLiteral("Nahrávat s titulky"), grpDefaults);
    chkSubtitles->setObjectName(QStringLiteral("chkSubtitles"));

    auto label = [this](const QString &text, QWidget *buddy) {
        auto *caption = new QLabel(text, grpDefaults);
        // Swaps the three-letter prefix of the control's name for "lbl": "cbbFolder" gives
        // "lblFolder" and "mmoDesc" gives "lblDesc". A prefix of another length would give an odd
        // name.
        caption->setObjectName(QStringLiteral("lbl") + buddy->objectName().mid(3));
        caption->setBuddy(buddy);
        return caption;
    };
    grid->addWidget(label(QStringLiteral("Výběr složky:"), cbbFolder), 0, 0);
    grid->addWidget(cbbFolder, 0, 1);
    grid->addWidget(label(QStringLiteral("Jazyk:"), cbbLang), 1, 0);
    grid->addWidget(cbbLang, 1, 1);
    auto *descLabel = label(QStringLiteral("Popis:"), mmoDesc);
    grid->addWidget(descLabel, 0, 2, Qt::AlignTop);
    // The description spans the three rows that the check boxes fill beside it, and its column
    // takes the spare width.
    grid->addWidget(mmoDesc, 0, 3, 3, 1);
    grid->addWidget(chkPrivate, 0, 4);
    grid->addWidget(chkErotic, 1, 4);
    grid->addWidget(chkSubtitles, 2, 4);
    grid->setColumnStretch(3, 1);
    page->addWidget(grpDefaults);

    // Connected last on purpose: addItems has already moved cbbLang from no selection to its first
    // entry, and a handler connected earlier would have stored that as the user's choice.
    connect(cbbFolder, &QComboBox::currentIndexChanged, this, &MainFrame::cbbFolderChange);
    connect(cbbLang, &QComboBox::currentIndexChanged, this, &MainFrame::cbbLangChange);
    connect(mmoDesc, &QPlainTextEdit::textChanged, this, &MainFrame::mmoDescChange);
    connect(chkErotic, &QCheckBox::toggled, this, &MainFrame::chkEroticClick);
    connect(chkPrivate, &QCheckBox::toggled, this, &MainFrame::chkPrivateClick);
    connect(chkSubtitles, &QCheckBox::toggled, this, &MainFrame::chkSubtitlesClick);
}

// One dialog serves both report commands and is kept between them, so callers must set up
// ReportLogs before each use. The window owns it as its parent, hence the plain pointer.
TForm_error_report &MainFrame::ErrorReport()
{
    if (!m_errorReport) {
        m_errorReport = new TForm_error_report(&m_window);
        TranslateNewForm(*m_errorReport);
    }
    return *m_errorReport;
}

void MainFrame::Reportproblem1Click()
{
    TForm_error_report &report = ErrorReport();
    QList<QStringList> logs;
    for (const TUpSoubor *item : m_list->SelectedItems())
        logs << item->Log;
    report.ReportLogs() = ReportItemLogs(logs);
    report.exec();
    report.ReportLogs().clear();
}

void MainFrame::PNGButton4Click()
{
    TForm_error_report &report = ErrorReport();
    report.ReportLogs().clear();
    report.exec();
}

void MainFrame::ErrorLOG1Click()
{
    if (!m_errorLog) {
        // Made without a parent, so it is a window of its own that the main window does not keep
        // beneath it, and the frame has to own it.
        m_errorLog = std::make_unique<TForm_error_log>();
        TranslateNewForm(*m_errorLog);
    }
    m_errorLog->show();
    // show() does nothing for a window that is already open, so these two calls bring it forward
    // from behind others.
    m_errorLog->raise();
    m_errorLog->activateWindow();
}

// The cases follow the order of the entries in cbbLang. Position 0 and the -1 of an empty
// selection both end in the default.
QByteArray MainFrame::LangCode(int position)
{
    switch (position) {
    case 1:
        return QByteArrayLiteral("us");
    case 2:
        return QByteArrayLiteral("sk");
    default:
        return QByteArrayLiteral("cz");
    }
}

void MainFrame::ShowDefaults()
{
    // The setters below send the same change signals as the user's actions. With the flag set the
    // handlers ignore them, so a position replaced by 0 for display stays in the settings as it
    // was.
    m_showing = true;
    chkPrivate->setChecked(m_defaults.Private);
    chkErotic->setChecked(m_defaults.Adult);
    chkSubtitles->setChecked(m_defaults.Subtitles);
    mmoDesc->setPlainText(m_defaults.Desc);
    const qint64 position = Settings().cbbLang;
    // The range is checked on the 64-bit value before it is narrowed, so a huge number cannot wrap
    // into a valid position. With three entries 0 to 2 are kept, while -1 or 3 shows the first
    // entry.
    cbbLang->setCurrentIndex(position >= 0 && position < cbbLang->count() ? int(position) : 0);
    m_showing = false;
}

void MainFrame::cbbFolderChange()
{
    // An index of -1 means no selection, as when the list is emptied. It carries no folder number,
    // and toInt() would turn that into 0, so the last folder is kept.
    if (m_showing || cbbFolder->currentIndex() < 0)
        return;
    m_defaults.TDir = cbbFolder->currentData().toInt();
}

void MainFrame::cbbLangChange()
{
    if (m_showing)
        return;
    // A lost selection falls back to the first entry. The nested run does the storing, and the
    // return keeps this run from doing it a second time.
    if (cbbLang->count() > 0 && cbbLang->currentIndex() < 0) {
        cbbLang->setCurrentIndex(0); // runs this handler again
        return;
    }
    // Both forms are kept: the position to show the choice again, the code for the uploads.
    Settings().cbbLang = cbbLang->currentIndex();
    m_defaults.Lang = LangCode(cbbLang->currentIndex());
}

void MainFrame::mmoDescChange()
{
    // textChanged is also sent when code sets the text, so the flag is needed here just as for the
    // other controls.
    if (!m_showing)
        m_defaults.Desc = mmoDesc->toPlainText();
}

// Connected to toggled, not clicked, as are the two handlers below, so a tick set by code outside
// ShowDefaults reaches the defaults too.
void MainFrame::chkEroticClick()
{
    if (!m_showing)
        m_defaults.Adult = chkErotic->isChecked();
}

void MainFrame::chkPrivateClick()
{
    if (!m_showing)
        m_defaults.Private = chkPrivate->isChecked();
}

void MainFrame::chkSubtitlesClick()
{
    if (!m_showing)
        m_defaults.Subtitles = chkSubtitles->isChecked();
}
