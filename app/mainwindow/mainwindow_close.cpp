#include "mainwindow.h"

#include "core/funkce.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "maintenance/foldermonitor.h"
#include "mainwindow/droptarget.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_version.h"
#include "mainwindow/subtitlesdialog.h"
#include "service/downloadqueue.h"
#include "service/http_thread.h"

#include <QCloseEvent>
#include <QSet>
#include <QTimer>

void TForm_main::EndSession()
{
    m_sessionEnding = true;
    SettingsFile().SetSessionEnding(true);
    close();
}

void TForm_main::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    m_closing = true;
    m_subtitles->Abandon();
    StopWorkersForClose();
    FormClose();
    event->accept();
    emit closed();
}

bool TForm_main::FormCloseQuery()
{
    bool canClose = true;
    try {
        if (m_sessionEnding || !m_queue->IsAnyUploadRunning())
            return true;
        canClose = false;
        if (!Prompt().askYesNo(ConstantText(QStringLiteral("quit_message")), windowTitle()))
            return false;
        StopUploadsForClose();
        canClose = true;
    } catch (...) {
    }
    return canClose;
}

void TForm_main::StopUploadsForClose()
{
    // A worker that stays deaf to its stop request is abandoned once its stop is overdue, so the
    // program always gets to close.
    QSet<const QObject *> abandoned;
    auto stillRunning = [&] {
        const TUploadList &list = m_queue->List();
        for (int i = 0; i < list.Count(); ++i) {
            const TUpSoubor *item = list.Items(i);
            const UploadWorkerControl *control = item->WorkerControl();
            if (item->Worker && !abandoned.contains(item->Worker) && (!control || control->IsWorking()))
                return true;
        }
        return false;
    };
    auto askToStop = [&] {
        const TUploadList &list = m_queue->List();
        for (int i = 0; i < list.Count(); ++i) {
            TUpSoubor *item = list.Items(i);
            UploadWorkerControl *control = item->WorkerControl();
            if (!control || abandoned.contains(item->Worker))
                continue;
            if (control->RequestStop()) {
                control->ForceStop();
                abandoned.insert(item->Worker);
            }
        }
    };
    // No new upload may start while we wait for the running ones.
    m_scheduling->Scheduler().SetStopped(true);
    askToStop();
    while (stillRunning()) {
        PumpMessagesFor(1000);
        askToStop();
    }
}

void TForm_main::StopWorkersForClose()
{
    // Also when the session ends, which does not ask: the window, the queue and the scheduler go
    // away after this, and a worker still running would report into them.
    try {
        m_scheduling->Scheduler().SetStopped(true);
        // A running download is stopped with the others below, and its end starts no other row.
        m_downloadQueue->Stop();
        m_version->Timer8()->stop();
        StopAllWorkers(&PumpMessagesFor);
    } catch (...) {
    }
}

void TForm_main::FormClose()
{
    try {
        // Before the saves: a change reported later would reach a window that is going away.
        FolderMonitors().StopAll();
        hide();
        SaveSettings();
        DropTarget().hide();
    } catch (...) {
    }
}
