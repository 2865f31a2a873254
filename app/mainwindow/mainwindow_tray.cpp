#include "mainwindow/mainwindow_tray.h"

#include "core/messages.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "mainwindow/alertwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "platform/desktopnotifications.h"
#include "platform/windowplacement.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QSoundEffect>
#include <QTimer>
#include <QWindowStateChangeEvent>

TrayWiring::TrayWiring(QMainWindow &window, MainFrame &frame, SchedulerWiring &scheduling)
    : QObject(&window)
    , m_window(window)
    , m_frame(frame)
{
    for (int i = 0; i < 8; ++i)
        ilTrayIcon << QIcon(QStringLiteral(":/icons/tray_%1.png").arg(i));

    pmTrayIcon = new QMenu(&window);
    pmTrayIcon->setObjectName(QStringLiteral("pmTrayIcon"));
    auto item = [this](const char *name, const QString &caption) {
        QAction *action = pmTrayIcon->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    Zobrazit1 = item("Zobrazit1", QStringLiteral("Show"));
    pmTrayIcon->addSeparator();
    Showdroptarget2 = item("Showdroptarget2", QStringLiteral("Show drop target"));
    Showdroptarget2->setCheckable(true);
    Resetmainwindowposition1 = item("Resetmainwindowposition1", QStringLiteral("Reset main window position"));
    Resetdroptargetposition1 = item("Resetdroptargetposition1", QStringLiteral("Reset drop target position"));
    pmTrayIcon->addSeparator();
    Konec2 = item("Konec2", QStringLiteral("Exit"));
    connect(Zobrazit1, &QAction::triggered, this, &TrayWiring::Zobrazit1Click);
    connect(Konec2, &QAction::triggered, this, &TrayWiring::Konec2Click);
    connect(Resetmainwindowposition1, &QAction::triggered, this, &TrayWiring::Resetmainwindowposition1Click);
    // Both "Show drop target" items run the one command and carry the same mark.
    connect(Showdroptarget2, &QAction::triggered, frame.actShowDropTarget, &QAction::trigger);
    connect(frame.actShowDropTarget, &QAction::toggled, Showdroptarget2, &QAction::setChecked);

    TrayIconMain = new QSystemTrayIcon(ilTrayIcon.value(0), this);
    TrayIconMain->setObjectName(QStringLiteral("TrayIconMain"));
    TrayIconMain->setContextMenu(pmTrayIcon);
    TrayIconMain->setToolTip(scheduling.TrayHint());
    connect(TrayIconMain, &QSystemTrayIcon::activated, this, &TrayWiring::TrayIconMainMouseUp);

    m_animation = new QTimer(this);
    m_animation->setInterval(AnimationStepMs);
    connect(m_animation, &QTimer::timeout, this, &TrayWiring::NextFrame);

    m_alert = new TfrmAlertWindow();
    m_notifications = new DesktopNotifications(this);
    connect(m_notifications, &DesktopNotifications::copyLinkRequested, this, &TrayWiring::CopyNotificationLink);
    SetClipboardWriter({});
    m_focusForCopy = new QTimer(this);
    m_focusForCopy->setSingleShot(true);
    m_focusForCopy->setInterval(FocusForCopyMs);
    connect(m_focusForCopy, &QTimer::timeout, this,
            [this] { SayLinkNotCopied(std::exchange(m_linkAwaitingFocus, QString())); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &TrayWiring::CopyOnceFocused);
    // A line the service did not show is not lost.
    connect(m_notifications, &DesktopNotifications::notShown, m_alert, &TfrmAlertWindow::ShowAlert);
    m_sound = new QSoundEffect(this);
    m_sound->setSource(SoundSource());

    UploadScheduler &scheduler = scheduling.Scheduler();
    connect(&scheduler, &UploadScheduler::trayAnimationWanted, this, &TrayWiring::Animate);
    connect(&scheduler, &UploadScheduler::alertWanted, this, &TrayWiring::ShowAlert);
    connect(&scheduler, &UploadScheduler::finishSoundWanted, this, &TrayWiring::PlayFinishSound);
    connect(&scheduling, &SchedulerWiring::trayHintChanged, TrayIconMain, &QSystemTrayIcon::setToolTip);
    connect(frame.actShowTray, &QAction::triggered, this, &TrayWiring::Viditelnosttrayikony1Click);
    connect(frame.actAlwaysOnTop, &QAction::triggered, this, &TrayWiring::Vdynavrchu1Click);
    window.installEventFilter(this);
}

TrayWiring::~TrayWiring()
{
    delete m_alert;
}

QUrl TrayWiring::SoundSource()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/notify.wav");
    if (QFileInfo(beside).isFile())
        return QUrl::fromLocalFile(beside);
    return QUrl(QStringLiteral("qrc:/sounds/notify.wav"));
}

void TrayWiring::ApplyLoadedSettings()
{
    // setChecked() does not emit triggered, so Viditelnosttrayikony1Click does not run and the
    // icon is shown or hidden explicitly.
    m_frame.actShowTray->setChecked(Settings().ico);
    SetTrayVisible(Settings().ico);
}

void TrayWiring::SetTrayVisible(bool visible)
{
    TrayIconMain->setVisible(visible);
}

bool TrayWiring::MinimiseToTray() const
{
    return m_frame.actShowTray->isChecked() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayWiring::Animating() const
{
    return m_animation->isActive();
}

void TrayWiring::TrayIconMainMouseUp(QSystemTrayIcon::ActivationReason reason)
{
    // A plain click toggles the window; other activations, such as the one for the context menu,
    // are ignored.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // Qt counts a minimised window as visible, so both tests are needed: a minimised window is
    // brought back, not hidden.
    if (m_window.isVisible() && !m_window.isMinimized())
        m_window.hide();
    else
        Zobrazit1Click();
}

void TrayWiring::Zobrazit1Click()
{
    // Only the minimised bit is cleared, so a window that was maximised comes back maximised.
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

void TrayWiring::Konec2Click()
{
    m_window.close();
}

void TrayWiring::Viditelnosttrayikony1Click()
{
    // A checkable action changes its mark before it emits triggered, so this reads the new state.
    Settings().ico = m_frame.actShowTray->isChecked();
    SetTrayVisible(Settings().ico);
}

void TrayWiring::Vdynavrchu1Click()
{
    // Changing the flag makes a new native window: it must come back where it was, as it was.
    const QRect geometry = m_window.geometry();
    // Read before the flag changes, because setWindowFlag() hides the window. One that was hidden
    // in the tray stays hidden.
    const bool visible = m_window.isVisible();
    m_window.setWindowFlag(Qt::WindowStaysOnTopHint, m_frame.actAlwaysOnTop->isChecked());
    m_window.setGeometry(geometry);
    if (visible)
        m_window.show();
}

void TrayWiring::Resetmainwindowposition1Click()
{
    m_window.move(0, 0);
}

void TrayWiring::Animate(bool animate)
{
    if (animate) {
        // Starting a running timer begins its interval again, so repeated requests within 500 ms
        // would keep putting off the next frame.
        if (!m_animation->isActive())
            m_animation->start();
        return;
    }
    m_animation->stop();
    // With icon 0 already showing, nothing is set and no signal goes out.
    if (m_iconIndex != 0) {
        m_iconIndex = 0;
        TrayIconMain->setIcon(ilTrayIcon.value(0));
        emit iconChanged(0);
    }
}

void TrayWiring::NextFrame()
{
    // Wraps after the last icon: from 7, (7 + 1) % 8 gives 0. The constructor fills the list, so
    // the divisor is not zero.
    m_iconIndex = (m_iconIndex + 1) % int(ilTrayIcon.size());
    TrayIconMain->setIcon(ilTrayIcon.value(m_iconIndex));
    emit iconChanged(m_iconIndex);
}

void TrayWiring::ShowAlert(const QString &text, const QString &link, int kind, int seconds)
{
    // Where the compositor places windows, the alert window cannot sit in its corner; elsewhere the
    // desktop's service is the user's choice.
    if ((CompositorPlacesWindows() || Settings().desktop_notifications) && m_notifications->Available())
        m_notifications->Show(text, link, m_alert->mniCopyLink->text(), kind, seconds);
    else
        m_alert->ShowAlert(text, link, kind, seconds);
}

void TrayWiring::CopyNotificationLink(const QString &link, const QString &activationToken)
{
    // A Wayland compositor gives the clipboard only to the program that has the focus, and tells it
    // nothing when it refuses. The service's token for the user's action may win the focus; without
    // it, or when the focus does not come, the user learns that the link was not copied.
    if (!CompositorPlacesWindows() || QGuiApplication::applicationState() == Qt::ApplicationActive) {
        m_writeClipboard(link);
        return;
    }
    if (activationToken.isEmpty()) {
        SayLinkNotCopied(link);
        return;
    }
    if (!m_linkAwaitingFocus.isEmpty())
        SayLinkNotCopied(m_linkAwaitingFocus);
    m_linkAwaitingFocus = link;
    m_focusForCopy->start();
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.show();
    m_window.raise();
    RequestActivation(m_window.windowHandle(), activationToken);
}

void TrayWiring::CopyOnceFocused(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive || m_linkAwaitingFocus.isEmpty())
        return;
    m_focusForCopy->stop();
    m_writeClipboard(std::exchange(m_linkAwaitingFocus, QString()));
}

void TrayWiring::SetClipboardWriter(std::function<void(const QString &)> write)
{
    m_writeClipboard = write ? std::move(write) : std::function<void(const QString &)>([](const QString &text) {
        QGuiApplication::clipboard()->setText(text);
    });
}

void TrayWiring::SayLinkNotCopied(const QString &link)
{
    m_notifications->Show(ConstantText(QStringLiteral("misc_link_not_copied")), link, QString(), 1,
                          LinkNotCopiedSeconds);
}

void TrayWiring::PlayFinishSound()
{
    // Counts requests to play, whether or not a sound is heard.
    ++m_soundsPlayed;
    m_sound->play();
}

bool TrayWiring::eventFilter(QObject *watched, QEvent *event)
{
    // The icon must really be showing as well as wanted, or hiding the window would take it off
    // the taskbar with no icon to bring it back.
    if (watched == &m_window && event->type() == QEvent::WindowStateChange && m_window.isMinimized() &&
        MinimiseToTray() && TrayIconMain->isVisible())
        QTimer::singleShot(0, &m_window, [this] {
            // The hide waits until the state change has been handled. The window may have been
            // restored by then, so its state is tested again.
            if (m_window.isMinimized())
                m_window.hide();
        });
    // The event is only observed here, so the window still gets it.
    return QObject::eventFilter(watched, event);
}
