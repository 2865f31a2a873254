#include "mainwindow/mainwindow_version.h"

#include "core/errorlog.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/userprompt.h"
#include "maintenance/updatedialog.h"
#include "mainwindow/formtranslation.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/messagebar.h"
#include "mainwindow/statusbar.h"
#include "platform/installlocation.h"
#include "platform/packagequestion.h"
#include "service/selfupdate.h"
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
    // Queued: inside HandleVersionResponse the modal download would hold up the check's worker.
    connect(
        m_check, &VersionCheck::updateDialogWanted, this, [this] { AutomaticUpdate(true); }, Qt::QueuedConnection);
    connect(
        m_check, &VersionCheck::updateCommandWanted, this, [this] { AutomaticUpdate(false); }, Qt::QueuedConnection);
    m_packageQuestion = new PackageManagedQuestion(this);
    connect(m_packageQuestion, &PackageManagedQuestion::answered, this, [this] {
        if (const auto then = std::exchange(m_afterPackageAnswer, nullptr))
            (this->*then)();
    });

    window.installEventFilter(this);
}

VersionWiring::~VersionWiring() = default;

bool VersionWiring::eventFilter(QObject *watched, QEvent *event)
{
    // The window is shown again after being hidden in the tray or when its always-on-top flag
    // changes. The mark keeps those later shows from starting the timer again.
    if (watched == &m_window && event->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        FirstShow();
    }
    return QObject::eventFilter(watched, event);
}

void VersionWiring::FirstShow()
{
    m_timer8->start();
    if (m_restartFailure)
        QTimer::singleShot(0, this, &VersionWiring::ShowRestartFailure);
    // Asked early, so that the update command rarely has to wait for the answer.
    m_packageQuestion->Ask();
}

void VersionWiring::UpdateFailedAtRestart(const QString &reason)
{
    m_restartFailure = reason;
    AddLogLine(QStringLiteral("UPDATE: not installed: ") + reason);
}

void VersionWiring::ShowRestartFailure()
{
    const QString crlf = QStringLiteral("\r\n");
    QString text = ConstantText(QStringLiteral("upd_install_failed"));
    if (!m_restartFailure->isEmpty())
        text += crlf + QStringLiteral("(") + *m_restartFailure + QLatin1Char(')');
    Prompt().showWarning(text + crlf + crlf + ConstantText(QStringLiteral("upd_manual")), {});
}

void VersionWiring::AutomaticUpdate(bool dialog)
{
    // Told at the start already; the Update command stays for the user's own try.
    if (m_restartFailure)
        return;
    if (dialog)
        ShowUpdateDialog();
    else
        Automaticky1Click();
}

void VersionWiring::SetPackageManagedProbe(std::function<bool()> probe)
{
    m_packageQuestion->SetProbe(std::move(probe));
}

bool VersionWiring::PackageAnswerKnown(void (VersionWiring::*then)())
{
    if (m_packageQuestion->Answered())
        return true;
    // The dialog is the further step: a command waiting behind it would only ask again.
    if (m_afterPackageAnswer != &VersionWiring::ShowUpdateDialog)
        m_afterPackageAnswer = then;
    m_packageQuestion->Ask();
    return false;
}

void VersionWiring::Timer8Timer()
{
    // Setting the interval of a running timer restarts it, so the next check is counted from this
    // tick.
    m_timer8->setInterval(VersionCheck::CheckIntervalMs);
    m_check->TimerTick();
}

void VersionWiring::ShowMessageBar(const QString &text, int kind, int seconds)
{
    m_bars->ShowMessageBar(text, kind, seconds);
}

void VersionWiring::ShowHelpMenu()
{
    // Goes through the menu's action, which is its entry in the menu bar; showing the QMenu itself
    // would pop it up.
    m_helpMenu->menuAction()->setVisible(true);
}

void VersionWiring::UpdateTitles()
{
    m_window.UpdateTitles();
}

TForm_update &VersionWiring::UpdateDialog()
{
    if (!m_updateDialog) {
        m_updateDialog = new TForm_update(
            *m_check, [this] { return m_window.close(); }, &m_window);
        m_updateDialog->Update().SetArguments(RestartArguments(QCoreApplication::arguments().mid(1)));
        TranslateNewForm(*m_updateDialog);
    }
    return *m_updateDialog;
}

void VersionWiring::Automaticky1Click()
{
    const VersionCheckState state = m_check->VersionState();
    if (state == VersionCheckState::NotChecked || state == VersionCheckState::CheckFailed) {
        m_check->RestartCheck();
        return;
    }
    if (!PackageAnswerKnown(&VersionWiring::Automaticky1Click))
        return;
    if (m_packageQuestion->Managed()) {
        ShowPackageUpdateText();
        return;
    }
    const QString crlf = QStringLiteral("\r\n");
    if (state == VersionCheckState::UpToDate && !Prompt().askYesNo(ConstantText(QStringLiteral("akt_aktu1")), {}))
        return;
    if (state == VersionCheckState::UpdateAvailable &&
        !Prompt().askYesNo(ConstantText(QStringLiteral("akt_aktu2")) + crlf +
                               ConstantText(QStringLiteral("akt_aktu3")) + crlf + crlf + m_check->VersionHistory(),
                           {}))
        return;
    ShowUpdateDialog();
}

void VersionWiring::ShowUpdateDialog()
{
    if (!PackageAnswerKnown(&VersionWiring::ShowUpdateDialog))
        return;
    if (m_packageQuestion->Managed()) {
        ShowPackageUpdateText();
        return;
    }
    TForm_update &dialog = UpdateDialog();
    if (!dialog.isVisible())
        dialog.exec();
}

void VersionWiring::ShowPackageUpdateText()
{
    // A program the package manager installed is updated by it, never by replacing the file here.
    const QString crlf = QStringLiteral("\r\n");
    QString text;
    switch (m_check->VersionState()) {
    case VersionCheckState::UpdateRequired:
        text = ConstantText(QStringLiteral("akt_aktu"));
        break;
    case VersionCheckState::UpdateAvailable:
        text = ConstantText(QStringLiteral("akt_aktu5"));
        break;
    default:
        text = ConstantText(QStringLiteral("ver_current")) + QLatin1Char(' ') + QLatin1String(ProgramVersionText);
        break;
    }
    if (!m_check->UpdateLink().isEmpty())
        text += crlf + m_check->UpdateLink();
    text += crlf + crlf + ConstantText(QStringLiteral("upd_package_manager"));
    Prompt().showInfo(text, {});
}
