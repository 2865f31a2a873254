/*
 * Carries out the chosen completion action once the upload queue has ended, after a countdown the
 * user can cancel. The scheduler's queueFinished signal starts the countdown if a mode above 0 is
 * chosen; each timer tick lowers the counter, and the last one hands the mode to
 * PerformCompletionAction. That either closes or locks, or saves the settings and asks m_power for
 * the action. The mode set by the menu is read again when the countdown ends, so a change made
 * meanwhile counts. An event filter serves the panel's click and keeps the panel centred.
 */
#include "mainwindow/mainwindow_completion.h"

#include "core/errorlog.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/userprompt.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

using Action = PowerManagement::Action;

} // namespace

// The panel must exist before the filters go onto the window and the list, since eventFilter uses
// Panel3 for their resize and move events.
CompletionWiring::CompletionWiring(QMainWindow &window, QWidget &list, UploadScheduler &scheduler,
                                   std::function<void()> save, std::function<void()> close)
    : QObject(&window)
    , m_window(window)
    , m_list(list)
    , m_scheduler(scheduler)
    , m_save(std::move(save))
    , m_close(std::move(close))
    , m_power(new PowerManagement(this))
{
    CreateMenu();
    CreatePanel();
    TimerShutdown = new QTimer(this);
    TimerShutdown->setInterval(1000);
    connect(TimerShutdown, &QTimer::timeout, this, &CompletionWiring::TimerShutdownTimer);

    connect(&scheduler, &UploadScheduler::queueFinished, this, &CompletionWiring::QueueFinished);
    connect(&scheduler, &UploadScheduler::keepAwakeWanted, this, &CompletionWiring::KeepAwake);
    connect(m_power, &PowerManagement::actionFailed, this,
            [this](Action action, const QString &method) { ActionFailed(action, method); });
    connect(m_power, &PowerManagement::sleepNotAllowed, this, &CompletionWiring::SleepNotAllowed);
    window.installEventFilter(this);
    list.installEventFilter(this);
}

CompletionWiring::~CompletionWiring() = default;

void CompletionWiring::CreateMenu()
{
    VypnoutPCpodokonen1 = new QMenu(QStringLiteral("Shutdown computer after finish"), &m_window);
    VypnoutPCpodokonen1->setObjectName(QStringLiteral("VypnoutPCpodokonen1"));
    m_modeGroup = new QActionGroup(this);
    m_modeGroup->setExclusive(true);
    // Each item carries its action code as data, because the menu order differs from the codes:
    // "Hibernation" stands fifth but has code 3.
    auto item = [this](const char *name, const QString &caption, int tag) {
        QAction *action = VypnoutPCpodokonen1->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        action->setData(tag);
        m_modeGroup->addAction(action);
        return action;
    };
    Vypnout1 = item("Vypnout1", QStringLiteral("Turn off"), 1);
    Restartovat1 = item("Restartovat1", QStringLiteral("Restart"), 2);
    Odhlsitse1 = item("Odhlsitse1", QStringLiteral("Log off"), 5);
    Uzamknout1 = item("Uzamknout1", QStringLiteral("Lock"), 6);
    Reimspnku1 = item("Reimspnku1", QStringLiteral("Hibernation"), 3);
    spornreim1 = item("spornreim1", QStringLiteral("Suspend"), 4);
    Close1 = item("Close1", QStringLiteral("Close"), 7);
    Nevypnat1 = item("Nevypnat1", QStringLiteral("Do nothing"), 0);
    // Matches the initial m_shutdownMode of 0. Checking an item from code does not emit the
    // group's triggered signal, so VypnoutModeClick is not run by it.
    Nevypnat1->setChecked(true);
    connect(m_modeGroup, &QActionGroup::triggered, this, &CompletionWiring::VypnoutModeClick);
}

void CompletionWiring::CreatePanel()
{
    // A direct child of the window and in none of its layouts, so it floats over the other widgets
    // and FormCanResize has to place it.
    Panel3 = new QFrame(&m_window);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedSize(153, 121);
    Panel3->setFrameShape(QFrame::Panel);
    Panel3->setFrameShadow(QFrame::Raised);
    Panel3->setAutoFillBackground(true);
    Panel3->setCursor(Qt::PointingHandCursor);
    auto *layout = new QVBoxLayout(Panel3);
    layout->setContentsMargins(2, 4, 2, 4);
    layout->setSpacing(0);

    QFont small = Panel3->font();
    small.setPixelSize(11);
    Label2 = new QLabel(QStringLiteral("Shutdown in"), Panel3);
    Label2->setObjectName(QStringLiteral("Label2"));
    Panel3Caption = new QLabel(QString::number(CountdownSeconds), Panel3);
    Panel3Caption->setObjectName(QStringLiteral("Panel3Caption"));
    Label1 = new QLabel(QStringLiteral("(click to skip)"), Panel3);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont big(QStringLiteral("Tahoma"));
    big.setPixelSize(53);
    Panel3Caption->setFont(big);
    for (QLabel *label : {Label2, Panel3Caption, Label1}) {
        if (label != Panel3Caption)
            label->setFont(small);
        label->setAlignment(Qt::AlignCenter);
        // Clicks on the labels reach the panel, which cancels.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    layout->addWidget(Label2);
    // The stretch of 1 gives the number the height that the two small lines leave over.
    layout->addWidget(Panel3Caption, 1);
    layout->addWidget(Label1);
    Panel3->installEventFilter(this);
    // Hidden explicitly, or it would appear together with the window when that is first shown.
    Panel3->hide();
}

// A null item, or one without data, gives 0, the code of "Do nothing".
int CompletionWiring::ActionTag(const QAction *item)
{
    return item ? item->data().toInt() : 0;
}

// Changes the length of a tick, not their number: at 10 ms the 30 ticks take about 0.3 s instead
// of 30 s.
void CompletionWiring::SetTickInterval(int milliseconds)
{
    TimerShutdown->setInterval(milliseconds);
}

void CompletionWiring::VypnoutModeClick(QAction *item)
{
    m_shutdownMode = ActionTag(item);
    // A menu click has checked the item already; this covers a direct call of the slot. The item
    // must not be null here, although ActionTag accepts null.
    item->setChecked(true);
}

void CompletionWiring::QueueFinished()
{
    if (m_shutdownMode > 0)
        StartShutdownCountdown();
}

// Called during a countdown, it begins again at 30, as both the counter and the timer restart.
void CompletionWiring::StartShutdownCountdown()
{
    m_shutdownCountdown = CountdownSeconds;
    Panel3Caption->setText(QString::number(m_shutdownCountdown));
    // Placed before it is shown, because the event filter ignores moves and resizes while the
    // panel is hidden.
    FormCanResize();
    Panel3->show();
    Panel3->raise();
    TimerShutdown->start();
}

// The first tick turns 30 into 29 and the 29th leaves 1, which still returns; the 30th reaches 0
// and goes on to the action.
void CompletionWiring::TimerShutdownTimer()
{
    --m_shutdownCountdown;
    Panel3Caption->setText(QString::number(m_shutdownCountdown));
    if (m_shutdownCountdown >= 1)
        return;
    // Stopped before the action runs: a message box opened by it would keep the event loop going,
    // and further ticks would count below 0 and start the action again.
    TimerShutdown->stop();
    Panel3->hide();
    // Uploads started during the countdown (a drop, the time window) must not be cut off by a power
    // action; the next end of the queue counts down again.
    if (m_scheduler.IsAnyUploadRunning() || m_scheduler.ActiveUploads() > 0) {
        AddLogLine(QStringLiteral("Completion action skipped: an upload is running"));
        return;
    }
    PerformCompletionAction(m_shutdownMode);
}

// Skips this one countdown and leaves m_shutdownMode as it is, so the next end of the queue counts
// down again.
void CompletionWiring::Panel3Click()
{
    TimerShutdown->stop();
    Panel3->hide();
}

// Centres across the window's width but down the list's height. With a window 1000 wide and a list
// 400 high starting at y 100, the panel of 153 by 121 goes to x 500 - 76 = 424 and y 200 + 100 -
// 60 = 240. The list must lie inside the window for mapTo to work.
void CompletionWiring::FormCanResize()
{
    const QPoint listTop = m_list.mapTo(&m_window, QPoint(0, 0));
    const int left = m_window.width() / 2 - Panel3->width() / 2;
    const int top = m_list.height() / 2 + listTop.y() - Panel3->height() / 2;
    Panel3->move(left, top);
}

bool CompletionWiring::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel3 && event->type() == QEvent::MouseButtonRelease) {
        Panel3Click();
        // The click is used up here; the window's and the list's events are passed on below.
        return true;
    }
    if ((watched == &m_window || watched == &m_list) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move) && Panel3->isVisible())
        FormCanResize();
    return QObject::eventFilter(watched, event);
}

// Code 0 or an unknown code matches nothing and does nothing. An exception ends the action
// silently.
void CompletionWiring::PerformCompletionAction(int code)
{
    try {
        if (code == 7) {
            m_close();
            return;
        }
        if (code == 6) {
            m_power->Request(Action::Lock);
            return;
        }
        // 1–5 end or suspend the session: the settings are saved first.
        static const std::pair<int, Action> sessionActions[] = {{1, Action::PowerOff},
                                                                {2, Action::Reboot},
                                                                {3, Action::Hibernate},
                                                                {4, Action::Suspend},
                                                                {5, Action::LogOff}};
        for (const auto &[tag, action] : sessionActions) {
            if (tag == code) {
                // Comes before the request because the session may be gone afterwards. If saving
                // throws, the request is not made.
                m_save();
                m_power->Request(action);
                return;
            }
        }
    } catch (...) {
    }
}

// Failures of the other actions show no message. The method name is put before "() Failed", so a
// method X reads "X() Failed".
void CompletionWiring::ActionFailed(Action action, const QString &method)
{
    if (action == Action::PowerOff || action == Action::Reboot || action == Action::LogOff)
        Prompt().showError(QStringLiteral("Exit Error"), method + QStringLiteral("() Failed"));
}

void CompletionWiring::SleepNotAllowed(Action action)
{
    Prompt().showInfo(
        ConstantText(action == Action::Hibernate ? QStringLiteral("no_sleep") : QStringLiteral("no_hibernate")),
        QStringLiteral("Vidobrana Uploader"));
}

// Keeps no count of running uploads; every wish is forwarded as it comes, repeats included.
void CompletionWiring::KeepAwake(bool awake)
{
    m_power->SetKeepAwake(awake);
}
