/*
 * Creates the scheduler, the progress reporter and the status displays, and offers the scheduler's
 * commands as actions. A click runs a small handler that passes the call on, together with the
 * currently selected items where the command needs them. The parallel count goes the other way
 * too: the scheduler reports a new number, the menu moves its mark, and the quick menu is copied
 * afresh from it. The actions must exist before the first menu update.
 */
#include "mainwindow/mainwindow_scheduler.h"

#include "core/progress.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "mainwindow/statusbar.h"
#include "service/uploadstarter.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>

namespace {

// Copies every item of a menu with its caption, shortcut, check mark, help text, enabled and visible
// state and sub-items; a copy triggers its source, so both menus run the same handler.
void CopyMenuItems(QMenu *source, QMenu *target)
{
    // The copied states are a snapshot: a later change in the source does not reach the copy, so
    // the target has to be emptied and filled again. Submenus are copied by the same function, one
    // level at a time.
    for (QAction *item : source->actions()) {
        if (item->isSeparator()) {
            target->addSeparator()->setObjectName(item->objectName() + QStringLiteral("Copy"));
            continue;
        }
        QAction *copy = target->addAction(item->text());
        copy->setObjectName(item->objectName() + QStringLiteral("Copy"));
        copy->setShortcut(item->shortcut());
        copy->setCheckable(item->isCheckable());
        copy->setChecked(item->isChecked());
        copy->setWhatsThis(item->whatsThis());
        copy->setEnabled(item->isEnabled());
        copy->setVisible(item->isVisible());
        if (item->menu()) {
            auto *sub = new QMenu(item->text(), target);
            sub->setObjectName(item->menu()->objectName() + QStringLiteral("Copy"));
            CopyMenuItems(item->menu(), sub);
            copy->setMenu(sub);
        } else {
            // Only entries without a submenu are connected. With the source as context object, the
            // connection ends when the source is deleted.
            QObject::connect(copy, &QAction::triggered, item, [item] { item->trigger(); });
        }
    }
}

} // namespace

SchedulerWiring::SchedulerWiring(QMainWindow *window, UploadQueue &queue)
    : QObject(window)
    , m_window(window)
    , m_queue(queue)
    , m_trayHint(QStringLiteral("Vidobrana Uploader"))
{
    // The scheduler needs the reporter and the worker factory needs both, so they are made in this
    // order.
    m_progress = new ProgressReporter(queue, this);
    m_scheduler = new UploadScheduler(queue, *m_progress, this);
    m_scheduler->SetWorkerFactory(MakeUploadStarter(*m_scheduler, *m_progress, Settings().Accounts));

    m_statusBar = new MainStatusBar(window);
    window->setStatusBar(m_statusBar);
    // Unparented until the frame puts it under the list, so it never floats over the window meanwhile.
    m_countPanel = new UploadCountPanel();

    connect(m_scheduler, &UploadScheduler::statusTextChanged, m_statusBar, &MainStatusBar::SetStateText);
    connect(&queue, &UploadQueue::statusTextChanged, m_statusBar, &MainStatusBar::SetStateText);
    connect(m_progress, &ProgressReporter::panelTextChanged, m_statusBar, &MainStatusBar::SetPanelText);
    connect(m_progress, &ProgressReporter::countLabelsChanged, m_countPanel, &UploadCountPanel::SetCounts);
    // Hints come from both the reporter and the scheduler. The latest one wins; it is kept in
    // m_trayHint and passed on.
    auto setHint = [this](const QString &hint) {
        m_trayHint = hint;
        emit trayHintChanged(hint);
    };
    connect(m_progress, &ProgressReporter::trayHintChanged, this, setHint);
    connect(m_scheduler, &UploadScheduler::trayHintChanged, this, setHint);
    connect(m_scheduler, &UploadScheduler::parallelCountChanged, this, &SchedulerWiring::UpdateParallelMenu);

    // UpdateParallelMenu uses the number actions, which are null until CreateActions has run. The
    // direct call then marks the count the scheduler starts with, without waiting for a change
    // signal.
    CreateActions();
    UpdateParallelMenu(m_scheduler->ParallelCount());
}

SchedulerWiring::~SchedulerWiring()
{
    // Once the panel has a parent, Qt deletes it together with that parent. A panel that was never
    // placed has no other owner and would leak.
    if (m_countPanel && !m_countPanel->parent())
        delete m_countPanel.data();
}

void SchedulerWiring::CreateActions()
{
    auto make = [this](const char *name, const QString &text, const QKeySequence &key,
                       void (SchedulerWiring::*slot)()) {
        auto *action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            action->setShortcut(key);
            // Shortcuts work as soon as the window exists, wherever the frame puts the actions.
            m_window->addAction(action);
        }
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    actStart =
        make("Button4", QStringLiteral("Start uploading"), QKeySequence(Qt::Key_F5), &SchedulerWiring::Button4Click);
    actReupload = make("Button12", QStringLiteral("Re-upload selected file"), QKeySequence(Qt::Key_F6),
                       &SchedulerWiring::Button12Click);
    actAbortSelected = make("Button11", QStringLiteral("Abort selected file"), QKeySequence(Qt::Key_F7),
                            &SchedulerWiring::Button11Click);
    actAbortAll =
        make("Button7", QStringLiteral("Abort all uploads"), QKeySequence(Qt::Key_F8), &SchedulerWiring::Button7Click);
    actFinishAndStop =
        make("Button6", QStringLiteral("Finish uploads in progress and stop"), {}, &SchedulerWiring::Button6Click);
    actQueueSelected = make("Dofronty1", QStringLiteral("Queue for upload"), {}, &SchedulerWiring::Dofronty1Click);
    actPauseSelected = make("Pozastaven1", QStringLiteral("Paused upload"), {}, &SchedulerWiring::Pozastaven1Click);
    actSetMaxSpeed = make("Setmaxspeed1", QStringLiteral("Set max speed"), {}, &SchedulerWiring::Setmaxspeed1Click);

    m_parallelMenu = new QMenu(QStringLiteral("Parallel upload count"), m_window);
    m_parallelMenu->setObjectName(QStringLiteral("Paralelnupload1"));
    m_parallelGroup = new QActionGroup(this);
    m_parallelGroup->setExclusive(true);
    using Slot = void (SchedulerWiring::*)();
    // The handlers must stand in the order of the captions, because the loop pairs them by index:
    // index 2 gets the caption "3", the object name N31 and the handler N31Click.
    const std::array<Slot, 8> handlers = {
        &SchedulerWiring::N11Click, &SchedulerWiring::N21Click, &SchedulerWiring::N31Click, &SchedulerWiring::N41Click,
        &SchedulerWiring::N51Click, &SchedulerWiring::N61Click, &SchedulerWiring::N71Click, &SchedulerWiring::N81Click};
    for (int i = 0; i < 8; ++i) {
        QAction *action = m_parallelMenu->addAction(QString::number(i + 1));
        action->setObjectName(QLatin1Char('N') + QString::number(i + 1) + QLatin1Char('1'));
        action->setCheckable(true);
        m_parallelGroup->addAction(action);
        connect(action, &QAction::triggered, this, handlers[size_t(i)]);
        N11_N81[size_t(i)] = action;
    }
    N14 = m_parallelMenu->addAction(QStringLiteral("..."));
    N14->setObjectName(QStringLiteral("N14"));
    N14->setCheckable(true);
    // In the same exclusive group as the eight numbers, so checking this entry clears the mark of
    // the number, and the other way round.
    m_parallelGroup->addAction(N14);
    connect(N14, &QAction::triggered, this, &SchedulerWiring::N14Click);

    // Still empty here; the first UpdateParallelMenu fills it.
    m_fastParalSel = new QMenu(m_window);
    m_fastParalSel->setObjectName(QStringLiteral("pmFastParalSel"));
}

void SchedulerWiring::SetSelectionSource(std::function<QList<TUpSoubor *>()> selected)
{
    m_selected = std::move(selected);
}

QList<TUpSoubor *> SchedulerWiring::Selected() const
{
    // Until a source has been set, the selection counts as empty and the commands get an empty
    // list.
    return m_selected ? m_selected() : QList<TUpSoubor *>();
}

void SchedulerWiring::ApplyLoadedSettings()
{
    // The menu is not touched here: its mark follows when the scheduler reports a changed count.
    m_scheduler->SetParallelCount(Settings().up_max);
    m_scheduler->EnableTimeWindow(Settings().planovac);
}

void SchedulerWiring::UpdateParallelMenu(int count)
{
    // Counts 1 to 8 have an entry of their own, any other number is shown on the last one: 3 marks
    // index 2, while 12 marks N14 and changes its text to "12". Going back to a small count
    // restores the dots. setChecked() does not emit triggered, so marking an entry does not run
    // its click handler and set the count again.
    if (count >= 1 && count <= 8) {
        N11_N81[size_t(count - 1)]->setChecked(true);
        N14->setText(QStringLiteral("..."));
    } else {
        N14->setChecked(true);
        N14->setText(QString::number(count));
    }
    RebuildFastParalSel();
}

void SchedulerWiring::RebuildFastParalSel()
{
    // Without this, each update would add another full set of copies below the old ones.
    m_fastParalSel->clear();
    CopyMenuItems(m_parallelMenu, m_fastParalSel);
}

void SchedulerWiring::Button4Click()
{
    m_scheduler->Start();
}

void SchedulerWiring::Button6Click()
{
    m_scheduler->FinishAndStop();
}

void SchedulerWiring::Button7Click()
{
    m_scheduler->AbortAll();
}

void SchedulerWiring::Button11Click()
{
    // The selection is read at the click and not stored, so the list holds the items selected at
    // that moment.
    m_scheduler->AbortItems(Selected());
}

void SchedulerWiring::Button12Click()
{
    m_scheduler->Reupload(Selected());
}

void SchedulerWiring::Dofronty1Click()
{
    m_scheduler->QueueItems(Selected());
}

void SchedulerWiring::Pozastaven1Click()
{
    m_scheduler->PauseItems(Selected());
}

void SchedulerWiring::N11Click()
{
    // Like the other number handlers, this one only sets the count; the menus follow through
    // parallelCountChanged.
    m_scheduler->SetParallelCount(1);
}

void SchedulerWiring::N21Click()
{
    m_scheduler->SetParallelCount(2);
}

void SchedulerWiring::N31Click()
{
    m_scheduler->SetParallelCount(3);
}

void SchedulerWiring::N41Click()
{
    m_scheduler->SetParallelCount(4);
}

void SchedulerWiring::N51Click()
{
    m_scheduler->SetParallelCount(5);
}

void SchedulerWiring::N61Click()
{
    m_scheduler->SetParallelCount(6);
}

void SchedulerWiring::N71Click()
{
    m_scheduler->SetParallelCount(7);
}

void SchedulerWiring::N81Click()
{
    m_scheduler->SetParallelCount(8);
}

void SchedulerWiring::N14Click()
{
    // The click has already put the mark on this entry. If the count was 3 and the box is
    // cancelled, the update below moves the mark back to "3".
    m_scheduler->AskParallelCount();
    // A cancelled box leaves the count as it was; the radio mark must follow it too.
    UpdateParallelMenu(m_scheduler->ParallelCount());
}

void SchedulerWiring::Setmaxspeed1Click()
{
    m_scheduler->AskMaxSpeed();
}

void SchedulerWiring::StartAfterVersionCheck()
{
    m_scheduler->VersionCheckSucceeded();
}
