#include "maintenance/foldermonitor.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "platform/directorywatcher.h"
#include "platform/foreignlinks.h"

#include <QFileInfo>

namespace {

// Makes a folder ready to have a name appended: "/data" becomes "/data/", and "/data/" comes back
// unchanged.
QString WithDelimiter(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

TFolderMonitor::TFolderMonitor(QObject *parent)
    : QObject(parent)
{}

TFolderMonitor::~TFolderMonitor()
{
    Stop();
}

void TFolderMonitor::Assign(const TFolderMonEntry &entry)
{
    bActive = entry.bActive;
    sFolder = entry.sFolder;
    bSubFolders = entry.bSubFolders;
    sExt = entry.sExt;
    bInclude = entry.bInclude;
}

TFolderMonEntry TFolderMonitor::Entry() const
{
    return {bActive, sFolder, bSubFolders, sExt, bInclude};
}

void TFolderMonitor::Start()
{
    // The empty test has to come before the directory test: WithDelimiter turns an empty folder
    // into "/", which is a directory.
    if (!bActive || sFolder.isEmpty() || !QFileInfo(WithDelimiter(sFolder)).isDir())
        return;
    auto watcher = std::make_unique<DirectoryWatcher>();
    connect(watcher.get(), &DirectoryWatcher::changed, this, &TFolderMonitor::WatcherChange);
    connect(watcher.get(), &DirectoryWatcher::ended, this, [this](const QString &reason) {
        AddLogLine(QStringLiteral("Folder monitor stopped, the folder was ") + reason + QStringLiteral(": ") + sFolder);
    });
    connect(watcher.get(), &DirectoryWatcher::overflowed, this,
            [this] { AddLogLine(QStringLiteral("Folder monitor missed changes (too many at once): ") + sFolder); });
    connect(watcher.get(), &DirectoryWatcher::watchFailed, this,
            [this](const QString &error) { AddLogLine(error + QStringLiteral(" (") + sFolder + u')'); });
    watcher->Start(sFolder, bSubFolders);
    // Stored only once Start has returned. If it throws, the local pointer destroys the new
    // watcher and m_watcher keeps what it had.
    m_watcher = std::move(watcher);
}

void TFolderMonitor::Stop()
{
    m_watcher.reset();
}

bool TFolderMonitor::Watching() const
{
    return m_watcher && m_watcher->Active();
}

void TFolderMonitor::WatcherChange(const QList<DirectoryChange> &changes)
{
    const QString folder = WithDelimiter(sFolder);
    for (const DirectoryChange &change : changes) {
        const QString path = folder + change.name;
        // Another user's link, anywhere in the path, is no file of theirs to queue.
        const PathLook look = LookAtPath(path);
        if (look.refusal != PathRefusal::None)
            continue;
        if (!look.isDir) {
            if (look.isFile && MatchesExtensionList(path, sExt, bInclude))
                NewFiles << path;
        } else if (bSubFolders) {
            for (const QString &file : change.found) {
                if (MatchesExtensionList(file, sExt, bInclude))
                    NewFiles << file;
            }
        }
    }
    // The list is emptied also when the handler throws.
    const QStringList files = std::exchange(NewFiles, {});
    if (!files.isEmpty() && OnNewFiles)
        OnNewFiles(this, files);
}

TFolderMonitorList::TFolderMonitorList() = default;

TFolderMonitorList::~TFolderMonitorList()
{
    Clear();
}

TFolderMonitor *TFolderMonitorList::AddNew()
{
    m_items.push_back(std::make_unique<TFolderMonitor>());
    m_items.back()->OnNewFiles = m_onNewFiles;
    return m_items.back().get();
}

void TFolderMonitorList::Clear()
{
    StopAll();
    m_items.clear();
}

void TFolderMonitorList::SetOnNewFiles(NewFilesHandler handler)
{
    m_onNewFiles = std::move(handler);
    for (const auto &monitor : m_items)
        monitor->OnNewFiles = m_onNewFiles;
}

void TFolderMonitorList::StopAll()
{
    for (const auto &monitor : m_items)
        monitor->Stop();
}
