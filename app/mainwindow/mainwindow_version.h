#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QDockWidget;
class QMenu;
class QTimer;
class TForm_main;
class TForm_update;
class MessageBarArea;
class PackageManagedQuestion;
class VersionCheck;

// The main window's version concern: Timer8 runs the version check 50 ms after the window is first
// shown and then every five hours; the answer reaches the status bar, the scheduler, the Help menu and
// the message bars, which sit under the toolbar. Missing-library log lines get a bar of their own.
class VersionWiring final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VersionWiring)

public:
    explicit VersionWiring(TForm_main &window);
    ~VersionWiring() override;

    VersionCheck &Check() { return *m_check; }
    MessageBarArea &MessageBars() { return *m_bars; }
    QTimer *Timer8() const { return m_timer8; }
    // The frame's Help menu, shown once a version answer names an update link, and its "Update" item.
    QMenu *HelpMenu() const { return m_helpMenu; }
    QAction *UpdateAction() const { return m_update; }

    // Runs the account check that goes with each version check (the sign-in part provides it).
    void SetAccountCheck(std::function<void()> check) { m_accountCheck = std::move(check); }

    void ShowMessageBar(const QString &text, int kind, int seconds);
    // Made on first use.
    TForm_update &UpdateDialog();
    // Whether the running executable belongs to the package manager (tests replace the question; it
    // runs on a thread of its own).
    void SetPackageManagedProbe(std::function<bool()> probe);
    // The updater could not replace the program and started this old copy again: the user is told why
    // and how to update at the first showing, and no update starts by itself in this run, so a required
    // update does not go round download, restart, check, download.
    void UpdateFailedAtRestart(const QString &reason);
    bool UpdateFailedBefore() const { return m_restartFailure.has_value(); }

public slots:
    // Help, "Update", and the update bar's acknowledge button.
    void Automaticky1Click();
    // The update dialog, modal; for a package-managed program the texts and the link instead.
    void ShowUpdateDialog();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FirstShow();
    void Timer8Timer();
    void ShowHelpMenu();
    void UpdateTitles();
    void ShowPackageUpdateText();
    // The version check asks for the update by itself.
    void AutomaticUpdate(bool dialog);
    void ShowRestartFailure();
    // False when the package question has no answer yet: `then` runs again when it comes.
    bool PackageAnswerKnown(void (VersionWiring::*then)());

    TForm_main &m_window;
    VersionCheck *m_check = nullptr;
    MessageBarArea *m_bars = nullptr;
    QDockWidget *m_barDock = nullptr;
    QTimer *m_timer8 = nullptr;
    QMenu *m_helpMenu = nullptr;
    QAction *m_update = nullptr;
    std::function<void()> m_accountCheck;
    PackageManagedQuestion *m_packageQuestion = nullptr;
    void (VersionWiring::*m_afterPackageAnswer)() = nullptr;
    TForm_update *m_updateDialog = nullptr;
    bool m_shown = false;
    std::optional<QString> m_restartFailure;
};
