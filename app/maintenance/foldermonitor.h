#pragma once

#include "core/settings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DirectoryWatcher;
struct DirectoryChange;
class TFolderMonitor;

// The main window's handler for the files one change brought.
using NewFilesHandler = std::function<void(TFolderMonitor *monitor, const QStringList &files)>;

// One watched folder: queues every file that appears in it (or in its subtree) and passes the
// extension filter.
class TFolderMonitor final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFolderMonitor)

public:
    explicit TFolderMonitor(QObject *parent = nullptr);
    ~TFolderMonitor() override;

    bool bActive = false;
    QString sFolder; // with a trailing "/"
    bool bSubFolders = false;
    QString sExt;
    bool bInclude = false;
    QStringList NewFiles;
    NewFilesHandler OnNewFiles;

    void Assign(const TFolderMonEntry &entry);
    TFolderMonEntry Entry() const;

    // Starts the watch when the entry is on and its folder exists; throws the watcher's errors.
    void Start();
    // No change is reported afterwards.
    void Stop();
    bool Watching() const;

    // One batch of changes, in order.
    void WatcherChange(const QList<DirectoryChange> &changes);

private:
    std::unique_ptr<DirectoryWatcher> m_watcher;
};

// The watched folders of the settings, in their order; owns its monitors.
class TFolderMonitorList
{
public:
    TFolderMonitorList();
    ~TFolderMonitorList();
    TFolderMonitorList(const TFolderMonitorList &) = delete;
    TFolderMonitorList &operator=(const TFolderMonitorList &) = delete;

    TFolderMonitor *AddNew();
    TFolderMonitor *Items(int index) const { return m_items.at(index).get(); }
    int Count() const { return int(m_items.size()); }
    void Clear();
    void SetOnNewFiles(NewFilesHandler handler);
    // Every watch stops; the entries stay.
    void StopAll();

private:
    std::vector<std::unique_ptr<TFolderMonitor>> m_items;
    NewFilesHandler m_onNewFiles;
};
