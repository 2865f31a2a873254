#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// One name that appeared in a watched folder: created, or moved in from another folder. A rename
// inside one folder is not reported.
struct DirectoryChange
{
    QString name; // relative to the watched folder, "/" between levels
    bool isDir = false;
    // For a folder in a watched subtree: the files of its tree (full paths, every level breadth first,
    // then its own), listed after its watches were in place. Files whose own creation was also seen
    // by then are listed here only. Links of other users are not followed (see foreignlinks.h).
    QStringList found;
};

// Watches one folder, or a whole subtree with one watch per real folder, for names that appear.
// A reader thread drains the kernel's notifications into memory as soon as they come, so a busy
// main thread never lets the kernel's queue overflow; the main thread gets them in order as
// batches.
class DirectoryWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DirectoryWatcher)

public:
    explicit DirectoryWatcher(QObject *parent = nullptr);
    ~DirectoryWatcher() override;

    // Starts watching. Throws std::runtime_error: "Directory not found", "Error inotify_init1",
    // "Error inotify_add_watch: " + reason.
    void Start(const QString &directory, bool watchSubtree);
    // Stops the reader thread; no signal comes afterwards.
    void Stop();
    bool Active() const;
    QString Directory() const { return m_directory; }

signals:
    void changed(const QList<DirectoryChange> &changes);
    // The watched folder itself was deleted, moved away or unmounted: the watch has ended.
    void ended(const QString &reason);
    // The kernel dropped notifications.
    void overflowed();
    // A folder of the subtree could not be watched (the per-user watch limit, for example).
    void watchFailed(const QString &error);

private:
    class Reader;
    void Deliver();

    std::unique_ptr<Reader> m_reader;
    QString m_directory;
};
