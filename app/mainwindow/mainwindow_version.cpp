#include "mainwindow/mainwindow_version.h"

#include "core/errorlog.h"
#include "core/settings.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/messagebar.h"
#include "mainwindow/statusbar.h"
#include "service/versioncheck.h"

#include <QAction>
#include <QDockWidget>
#include <QEvent>
#include <QMenu>
#include <QTimer>

VersionWiring::VersionWiring(TForm_main &window)
    : QObject(&window)
    , m_window(window)
{
    m_check = new VersionCheck(Settings().Accounts, this);

    // A dock at the top sits between the toolbar and the window's content, whatever the content is.
    m_barDock = new QDockWidget(&window);
    m_barDock->setObjectName(QStringLiteral("dockMessageBars"));
    m_barDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_barDock->setAllowedAreas(Qt::TopDockWidgetArea);
    m_barDock->setTitleBarWidget(new QWidget(m_barDock));
    m_barDock->toggleViewAction()->setVisible(false);
    m_bars = new MessageBarArea(m_barDock);
    m_barDock->setWidget(m_bars);
    window.addDockWidget(Qt::TopDockWidgetArea, m_barDock);
    m_barDock->hide();
    connect(m_bars, &MessageBarArea::openBarCountChanged, m_barDock,
            [this](int count) { m_barDock->setVisible(count > 0); });
    connect(m_bars, &MessageBarArea::updateRequested, this, &VersionWiring::Automaticky1Click);
    connect(m_bars, &MessageBarArea::problemReportRequested, &window.Frame(), &MainFrame::PNGButton4Click);
    connect(errorLogNotifier(), &ErrorLogNotifier::missingLibraries, this,
            [this](const QString &text) { ShowMessageBar(text, 2, VersionCheck::MissingLibrariesBarSeconds); });

    m_timer8 = new QTimer(this);
    m_timer8->setObjectName(QStringLiteral("Timer8"));
    m_timer8->setInterval(VersionCheck::FirstCheckDelayMs);
    connect(m_timer8, &QTimer::timeout, this, &VersionWiring::Timer8Timer);

    m_helpMenu = window.Frame().mnuHelp;
    m_update = window.Frame().actUpdate;
    connect(m_update, &QAction::triggered, this, &VersionWiring::Automaticky1Click);

    SchedulerWiring &scheduling = window.Scheduling();
    connect(m_check, &VersionCheck::messageBarWanted, this, &VersionWiring::ShowMessageBar);
    connect(m_check, &VersionCheck::updateMenuWanted, this, &VersionWiring::ShowHelpMenu);
    connect(m_check, &VersionCheck::statusTextChanged, scheduling.StatusBarMain(), &MainStatusBar::SetStateText);
    connect(m_check, &VersionCheck::titlesRefreshWanted, this, &VersionWiring::UpdateTitles);
    connect(m_check, &VersionCheck::abortAllWanted, &scheduling, &SchedulerWiring::Button7Click);
    connect(m_check, &VersionCheck::checkSucceeded, &scheduling, &SchedulerWiring::StartAfterVersionCheck);
    connect(m_check, &VersionCheck::accountCheckWanted, this, [this] {
        if (m_accountCheck)
            m_accountCheck();
    });
    // The update dialog and the update command come with the self-update; until then the check's log
    // line ("Error #07", "Error #10") is all these steps do.

    window.installEventFilter(this);
}

VersionWiring::~VersionWiring() = default;

bool VersionWiring::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window && event->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        FirstShow();
    }
    return QObject::eventFilter(watched, event);
}

void VersionWiring::FirstShow()
{
    m_timer8->start();
}

void VersionWiring::Timer8Timer()
{
    m_timer8->setInterval(VersionCheck::CheckIntervalMs);
    m_check->TimerTick();
}

void VersionWiring::ShowMessageBar(const QString &text, int kind, int seconds)
{
    m_bars->ShowMessageBar(text, kind, seconds);
}

void VersionWiring::ShowHelpMenu()
{
    m_helpMenu->menuAction()->setVisible(true);
}

void VersionWiring::UpdateTitles()
{
    m_window.setWindowTitle(QStringLiteral(" Vidobrana Uploader " VU_VERSION_TEXT));
}

void VersionWiring::Automaticky1Click()
{
    switch (m_check->VersionState()) {
    case VersionCheckState::NotChecked:
    case VersionCheckState::CheckFailed:
        m_check->RestartCheck();
        break;
    default:
        // The confirmation and the update dialog come with the self-update.
        break;
    }
}
