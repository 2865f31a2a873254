#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QMainWindow;
class QMenu;
class QSoundEffect;
class QTimer;
class MainFrame;
class SchedulerWiring;
class TfrmAlertWindow;
class DesktopNotifications;

// The tray icon with its animation, hint and menu; the alert window; the end-of-queue sound; and the
// window commands that go with them (always on top, position reset). Without a tray host the icon
// cannot show, and minimising leaves the window on the taskbar.
class TrayWiring final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayWiring)

public:
    static constexpr int AnimationStepMs = 500;
    // How long the line saying that a link was not copied stays.
    static constexpr int LinkNotCopiedSeconds = 15;
    // How long a link to copy waits for the focus its activation token asked for.
    static constexpr int FocusForCopyMs = 3000;

    TrayWiring(QMainWindow &window, MainFrame &frame, SchedulerWiring &scheduling);
    ~TrayWiring() override;

    QSystemTrayIcon *TrayIconMain = nullptr;
    QList<QIcon> ilTrayIcon;
    QMenu *pmTrayIcon = nullptr;
    QAction *Zobrazit1 = nullptr;                // "Show"
    QAction *Showdroptarget2 = nullptr;          // "Show drop target", marked as Showdroptarget1
    QAction *Resetmainwindowposition1 = nullptr; // "Reset main window position"
    QAction *Resetdroptargetposition1 = nullptr; // "Reset drop target position"
    QAction *Konec2 = nullptr;                   // "Exit"
    TfrmAlertWindow *frmAlertWindow() const { return m_alert; }
    DesktopNotifications *Notifications() const { return m_notifications; }

    // After the settings are loaded: the "ico" mark, the icon and minimise-to-tray.
    void ApplyLoadedSettings();
    bool Animating() const;
    int IconIndex() const { return m_iconIndex; }
    // Minimising goes to the tray: the mark is on and a tray host shows the icon.
    bool MinimiseToTray() const;
    // The sound file: "notify.wav" beside the program, else the built-in one.
    static QUrl SoundSource();
    QSoundEffect *Sound() const { return m_sound; }
    int SoundsPlayed() const { return m_soundsPlayed; }
    // Where a copied link goes (tests replace the clipboard); empty restores the clipboard.
    void SetClipboardWriter(std::function<void(const QString &)> write);

public slots:
    void TrayIconMainMouseUp(QSystemTrayIcon::ActivationReason reason);
    void Zobrazit1Click();
    void Konec2Click();
    void Viditelnosttrayikony1Click();
    void Vdynavrchu1Click();
    void Resetmainwindowposition1Click();
    void SetTrayVisible(bool visible);
    void Animate(bool animate);
    void ShowAlert(const QString &text, const QString &link, int kind, int seconds);
    void PlayFinishSound();
    // "Copy link" chosen on a desktop notification.
    void CopyNotificationLink(const QString &link, const QString &activationToken);

signals:
    void iconChanged(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void NextFrame();
    void CopyOnceFocused(Qt::ApplicationState state);
    void SayLinkNotCopied(const QString &link);

    QMainWindow &m_window;
    MainFrame &m_frame;
    TfrmAlertWindow *m_alert = nullptr;
    DesktopNotifications *m_notifications = nullptr;
    QTimer *m_animation = nullptr;
    QTimer *m_focusForCopy = nullptr;
    QString m_linkAwaitingFocus;
    std::function<void(const QString &)> m_writeClipboard;
    QSoundEffect *m_sound = nullptr;
    int m_iconIndex = 0;
    int m_soundsPlayed = 0;
};
