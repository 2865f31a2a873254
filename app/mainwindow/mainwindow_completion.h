#pragma once

#include "platform/powermanagement.h"

#include <QObject>

#include <array>
#include <functional>

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMainWindow;
class QMenu;
class QTimer;
class UploadScheduler;

// What happens when the queue is done: the Tools submenu of completion actions, the 30-second
// countdown panel over the upload list that a click cancels, the action itself, and the keep-awake
// lock while uploads run. The chosen action is not stored, so every run starts with "Do nothing".
class CompletionWiring final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompletionWiring)

public:
    static constexpr int CountdownSeconds = 30;

    // list: VST1, over which the countdown is centred. save and close: the window's settings save
    // and its normal close path.
    CompletionWiring(QMainWindow &window, QWidget &list, UploadScheduler &scheduler, std::function<void()> save,
                     std::function<void()> close);
    ~CompletionWiring() override;

    // Tools, "Shutdown computer after finish": the eight radio items, each tagged with its code.
    QMenu *VypnoutPCpodokonen1 = nullptr;
    QAction *Vypnout1 = nullptr;     // 1 "Turn off"
    QAction *Restartovat1 = nullptr; // 2 "Restart"
    QAction *Odhlsitse1 = nullptr;   // 5 "Log off"
    QAction *Uzamknout1 = nullptr;   // 6 "Lock"
    QAction *Reimspnku1 = nullptr;   // 3 "Hibernation"
    QAction *spornreim1 = nullptr;   // 4 "Suspend"
    QAction *Close1 = nullptr;       // 7 "Close"
    QAction *Nevypnat1 = nullptr;    // 0 "Do nothing"

    QFrame *Panel3 = nullptr;
    QLabel *Panel3Caption = nullptr; // the seconds left
    QLabel *Label1 = nullptr;        // "(click to skip)"
    QLabel *Label2 = nullptr;        // "Shutdown in"
    QTimer *TimerShutdown = nullptr;

    int ShutdownMode() const { return m_shutdownMode; }
    int ShutdownCountdown() const { return m_shutdownCountdown; }
    PowerManagement &Power() { return *m_power; }
    // The countdown's second, shortened by tests.
    void SetTickInterval(int milliseconds);

    static int ActionTag(const QAction *item);

public slots:
    void VypnoutModeClick(QAction *item);
    void StartShutdownCountdown();
    void TimerShutdownTimer();
    void Panel3Click();
    void FormCanResize();
    void PerformCompletionAction(int code);
    // The scheduler's keep-awake wish (each upload start, and the end of the queue).
    void KeepAwake(bool awake);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateMenu();
    void CreatePanel();
    void QueueFinished();
    void ActionFailed(PowerManagement::Action action, const QString &method);
    void SleepNotAllowed(PowerManagement::Action action);

    QMainWindow &m_window;
    QWidget &m_list;
    UploadScheduler &m_scheduler;
    std::function<void()> m_save;
    std::function<void()> m_close;
    PowerManagement *m_power = nullptr;
    QActionGroup *m_modeGroup = nullptr;
    int m_shutdownMode = 0;
    int m_shutdownCountdown = CountdownSeconds;
};
