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

TVersionWiring::TVersionWiring(TForm_main &window)
    : QObject(&window)
    , m_window(window)
{
    m_check = new TVersionCheck(Settings().Accounts, this);

    // A dock at the top sits between the toolbar and the window's content, whatever the content is.
    m_barDock = new QDockWidget(&window);
    m_barDock->setObjectName(QStringLiteral("dockMessageBars"));
    m_barDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_barDock->setAllowedAreas(Qt::TopDockWidgetArea);
    m_barDock->setTitleBarWidget(new QWidget(m_barDock));
    m_barDock->toggleViewAction()->setVisible(false);
    m_bars = new TMessageBarArea(m_barDock);
    m_barDock->setWidget(m_bars);
    window.addDockWidget(Qt::TopDockWidgetArea, m_barDock);
    m_barDock->hide();
    connect(m_bars, &TMessageBarArea::openBarCountChanged, m_barDock,
            [this](int count) { m_barDock->setVisible(count > 0); });
    connect(m_bars, &TMessageBarArea::updateRequested, this, &TVersionWiring::Automaticky1Click);
    connect(errorLogNotifier(), &ErrorLogNotifier::missingLibraries, this,
            [this](const QString &text) { ShowMessageBar(text, 2, TVersionCheck::MissingLibrariesBarSeconds); });

    m_timer8 = new QTimer(this);
    m_timer8->setObjectName(QStringLiteral("Timer8"));
    m_timer8->setInterval(TVersionCheck::FirstCheckDelayMs);
    connect(m_timer8, &QTimer::timeout, this, &TVersionWiring::Timer8Timer);

    m_helpMenu = window.Frame().mnuHelp;
    m_update = window.Frame().actUpdate;
    connect(m_update, &QAction::triggered, this, &TVersionWiring::Automaticky1Click);

    TSchedulerWiring &scheduling = window.Scheduling();
    connect(m_check, &TVersionCheck::messageBarWanted, this, &TVersionWiring::ShowMessageBar);
    connect(m_check, &TVersionCheck::updateMenuWanted, this, &TVersionWiring::ShowHelpMenu);
    connect(m_check, &TVersionCheck::statusTextChanged, scheduling.StatusBarMain(), &TStatusBarMain::SetStateText);
    connect(m_check, &TVersionCheck::titlesRefreshWanted, this, &TVersionWiring::UpdateTitles);
    connect(m_check, &TVersionCheck::abortAllWanted, &scheduling, &TSchedulerWiring::Button7Click);
    connect(m_check, &TVersionCheck::checkSucceeded, &scheduling, &TSchedulerWiring::StartAfterVersionCheck);
    connect(m_check, &TVersionCheck::accountCheckWanted, this, [this] {
        if (m_accountCheck)
            m_accountCheck();
    });
    // The update dialog and the update command come with the self-update; until then the check's log
    // line ("Error #07", "Error #10") is all these steps do.

    window.installEventFilter(this);
}

TVersionWiring::~TVersionWiring() = default;

bool TVersionWiring::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window && event->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        FirstShow();
    }
    return QObject::eventFilter(watched, event);
}

void TVersionWiring::FirstShow()
{
    m_timer8->start();
}

void TVersionWiring::Timer8Timer()
{
    m_timer8->setInterval(TVersionCheck::CheckIntervalMs);
    m_check->TimerTick();
}

void TVersionWiring::ShowMessageBar(const QString &text, int kind, int seconds)
{
    m_bars->ShowMessageBar(text, kind, seconds);
}

void TVersionWiring::ShowHelpMenu()
{
    m_helpMenu->menuAction()->setVisible(true);
}

void TVersionWiring::UpdateTitles()
{
    m_window.setWindowTitle(QStringLiteral(" Vidobrana Uploader " VU_VERSION_TEXT));
}

void TVersionWiring::Automaticky1Click()
{
    switch (m_check->VersionState()) {
    case TVersionState::NotChecked:
    case TVersionState::CheckFailed:
        m_check->RestartCheck();
        break;
    default:
        // The confirmation and the update dialog come with the self-update.
        break;
    }
}
