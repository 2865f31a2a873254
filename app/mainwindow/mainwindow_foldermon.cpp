#include "mainwindow.h"

#include "core/errorlog.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "maintenance/foldermonitor.h"
#include "mainwindow/mainwindow_version.h"
#include "service/versioncheck.h"

#include <exception>

void TForm_main::StartFolderMonitors()
{
    TFolderMonitorList &monitors = FolderMonitors();
    // Old monitors go first, so a repeated call does not watch a folder twice.
    monitors.Clear();
    for (const TFolderMonEntry &entry : std::as_const(Settings().FolderMon)) {
        TFolderMonitor *monitor = monitors.AddNew();
        monitor->Assign(entry);
        // One folder that cannot be watched must not keep the others or the program from starting.
        try {
            monitor->Start();
        } catch (const std::exception &error) {
            AddLogLine(QString::fromLocal8Bit(error.what()) + QStringLiteral(" (") + entry.sFolder + u')');
        }
    }
    monitors.SetOnNewFiles(
        [this](TFolderMonitor *monitor, const QStringList &files) { FolderMonitorNewFiles(monitor, files); });
}

void TForm_main::FolderMonitorNewFiles(TFolderMonitor *, const QStringList &files)
{
    RunIntake([this, files] { AddFolderMonitorFiles(files); });
}

void TForm_main::AddFolderMonitorFiles(const QStringList &files)
{
    if (!VersionAllowsWork(m_version->Check().VersionState()))
        return;
    UploadQueue &queue = *m_queue;
    struct Mark
    {
        UploadQueue &queue;
        explicit Mark(UploadQueue &q)
            : queue(q)
        {
            queue.SetAddingFromFolderMonitor(true);
        }
        ~Mark() { queue.SetAddingFromFolderMonitor(false); }
    } mark(queue);
    PendingFiles() += files;
    queue.AddPendingFiles();
    WriteTestStateDump();
}
