#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "mainwindow/statusbar.h"

#include <array>
#include <functional>

class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;
class ProgressReporter;
class MainStatusBar;
class UploadQueue;
class UploadScheduler;
struct TUpSoubor;

// The main window's scheduling concern: it owns the scheduler and the progress reporter, the status
// bar and the file counts, and the commands with their actions. The frame places the actions in the
// toolbar and menus; the list view tells it which rows are selected.
class SchedulerWiring final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SchedulerWiring)

public:
    SchedulerWiring(QMainWindow *window, UploadQueue &queue);
    ~SchedulerWiring() override;

    UploadScheduler &Scheduler() { return *m_scheduler; }
    ProgressReporter &Progress() { return *m_progress; }
    MainStatusBar *StatusBarMain() const { return m_statusBar; }
    // pnlBottom, to be placed under the upload list.
    UploadCountPanel *CountPanel() const { return m_countPanel.data(); }

    // The selected rows' items in list order (the list view provides it).
    void SetSelectionSource(std::function<QList<TUpSoubor *>()> selected);

    // Tools, "Parallel upload count": "1" ... "8" and "...".
    QMenu *parallelMenu() const { return m_parallelMenu; }
    // The Start button's right-click menu: a copy of parallelMenu, rebuilt whenever the count changes.
    QMenu *pmFastParalSel() const { return m_fastParalSel; }

    // Actions with their captions and shortcuts, for the toolbar and menus.
    QAction *actStart = nullptr;         // "Start uploading", F5
    QAction *actReupload = nullptr;      // "Re-upload selected file", F6
    QAction *actAbortSelected = nullptr; // "Abort selected file", F7
    QAction *actAbortAll = nullptr;      // "Abort all uploads", F8
    QAction *actFinishAndStop = nullptr; // "Finish uploads in progress and stop"
    QAction *actQueueSelected = nullptr; // "Queue for upload"
    QAction *actPauseSelected = nullptr; // "Paused upload"
    QAction *actSetMaxSpeed = nullptr;   // "Set max speed"
    std::array<QAction *, 8> N11_N81{};  // "1" ... "8"
    QAction *N14 = nullptr;              // "..."

    // The tray icon's hint as the totals last left it.
    QString TrayHint() const { return m_trayHint; }

    // pmFastParalSel again from parallelMenu, as it reads now.
    void RebuildFastParalSel();

    // Runs after the settings are loaded: the count from "up_max", clamped, and the time window.
    void ApplyLoadedSettings();

public slots:
    void Button4Click();
    void Button6Click();
    void Button7Click();
    void Button11Click();
    void Button12Click();
    void Dofronty1Click();
    void Pozastaven1Click();
    void N11Click();
    void N21Click();
    void N31Click();
    void N41Click();
    void N51Click();
    void N61Click();
    void N71Click();
    void N81Click();
    void N14Click();
    void Setmaxspeed1Click();
    // A version check ended in a success state.
    void StartAfterVersionCheck();

signals:
    void trayHintChanged(const QString &hint);

private:
    void CreateActions();
    void UpdateParallelMenu(int count);
    QList<TUpSoubor *> Selected() const;

    QMainWindow *m_window;
    UploadQueue &m_queue;
    ProgressReporter *m_progress = nullptr;
    UploadScheduler *m_scheduler = nullptr;
    MainStatusBar *m_statusBar = nullptr;
    QPointer<UploadCountPanel> m_countPanel;
    QMenu *m_parallelMenu = nullptr;
    QMenu *m_fastParalSel = nullptr;
    QActionGroup *m_parallelGroup = nullptr;
    std::function<QList<TUpSoubor *>()> m_selected;
    QString m_trayHint;
};
