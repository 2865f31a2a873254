#include "platform/directorywatcher.h"

#include "core/funkce.h"
#include "core/threadhandoff.h"
#include "platform/foreignlinks.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Only names that appear are of interest, so deletions and writes inside a folder are not asked
// for; IN_MOVED_FROM is there to pair up renames. IN_UNMOUNT, IN_IGNORED and IN_Q_OVERFLOW arrive
// without being asked for. IN_ONLYDIR makes adding a watch fail if the name is no longer a folder.
constexpr uint32_t WatchMask =
    IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// A rename's two halves come one right after the other; a "moved from" still alone after this long
// left the watched tree.
constexpr int MovePairWaitMs = 50;

// One entry of the queue between the two threads. The change is filled in for Change, the reason
// for Ended and Failure; Overflow carries neither.
struct Output
{
    enum Kind
    {
        Change,
        Ended,
        Overflow,
        Failure
    };
    Kind kind = Change;
    DirectoryChange change;
    QString reason;
};

QString Join(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

} // namespace

class DirectoryWatcher::Reader
{
public:
    Reader(DirectoryWatcher *owner, const QString &root, bool subtree)
        : m_owner(owner)
        , m_root(root)
        , m_subtree(subtree)
    {}

    ~Reader()
    {
        // The thread polls both descriptors, so it must be joined before they are closed.
        StopThread();
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    void Open()
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("Error inotify_init1");
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            throw std::runtime_error("Error inotify_init1");
        // The watched folder itself may be reached through this user's links, but no one else's.
        const CheckedFolder root = CheckedFolder::Open(FullPath(QString()));
        if (!root.IsOpen())
            throw std::runtime_error("Directory not found");
        m_rootWd = inotify_add_watch(m_fd, QFile::encodeName(root.HandlePath()).constData(), WatchMask);
        if (m_rootWd < 0)
            throw std::runtime_error(std::string("Error inotify_add_watch: ") + std::strerror(errno));
        m_paths.insert(m_rootWd, QString());
        if (m_subtree) {
            QString error;
            AddSubfolders(QString(), &error);
            if (!error.isEmpty())
                throw std::runtime_error(error.toStdString());
        }
    }

    void StartThread()
    {
        // A plain thread: its join is visible to ThreadSanitizer, QThread::wait is not.
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "DirectoryWatcher");
            Run();
        });
    }

    void StopThread()
    {
        if (!m_thread.joinable())
            return;
        // The eventfd is never read back, so it stays readable once written: the thread sees the
        // request even if it was not in poll() at that moment.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }

    std::vector<Output> Take()
    {
        // Leaves the queue empty, which makes the next Push post a new Deliver.
        std::lock_guard lock(m_mutex);
        return std::exchange(m_outputs, {});
    }

private:
    struct Move
    {
        int wd;
        QString name;
        bool isDir;
    };

    void Run()
    {
        while (!m_ended) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            // Waits without limit unless a "moved from" is pending. Then a quiet spell of
            // MovePairWaitMs means that its other half is not coming.
            const int n = ::poll(fds, 2, m_moves.isEmpty() ? -1 : MovePairWaitMs);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[1].revents & POLLIN))
                return;
            if (n == 0) {
                FlushMovedOut();
                continue;
            }
            ReadAll();
        }
    }

    // Reads until the kernel's queue is empty. After a new folder was listed the queue is drained once
    // more: creations that happened before the listing are in it by then, and their files were
    // already listed.
    void ReadAll()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        bool listed = true;
        while (listed && !m_ended) {
            listed = false;
            for (;;) {
                // The descriptor is non-blocking: an empty queue gives -1 at once, which ends this
                // pass.
                const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
                if (length <= 0)
                    break;
                for (ssize_t at = 0; at < length && !m_ended;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    listed |= Handle(*event);
                    // Events vary in size: len counts the name with its zero padding. A 16-byte
                    // header with len 16 puts the next event 32 bytes on.
                    at += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
            // A pass that listed no folder has consumed the events that could repeat listed files.
            // Names kept longer would swallow later, genuine creations.
            if (!listed)
                m_listed.clear();
        }
    }

    // True when a folder was listed.
    bool Handle(const inotify_event &event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            Push({Output::Overflow, {}, {}});
            return false;
        }
        if (event.wd == m_rootWd && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
            const char *reason = (event.mask & IN_UNMOUNT)     ? "unmounted"
                                 : (event.mask & IN_MOVE_SELF) ? "moved or renamed"
                                                               : "deleted";
            m_ended = true;
            Push({Output::Ended, {}, QString::fromLatin1(reason)});
            return false;
        }
        if (event.mask & IN_IGNORED) {
            m_paths.remove(event.wd);
            return false;
        }
        const auto folder = m_paths.constFind(event.wd);
        if (folder == m_paths.cend() || event.len == 0)
            return false;
        const QString name = Join(*folder, QFile::decodeName(event.name));
        const bool isDir = event.mask & IN_ISDIR;

        if (event.mask & IN_MOVED_FROM) {
            m_moves.insert(event.cookie, {event.wd, name, isDir});
            return false;
        }
        if (!(event.mask & (IN_CREATE | IN_MOVED_TO)))
            return false;

        bool watched = false;
        if (event.mask & IN_MOVED_TO) {
            const auto from = m_moves.constFind(event.cookie);
            if (from != m_moves.cend()) {
                const Move move = *from;
                m_moves.erase(from);
                if (isDir)
                    Rename(move.name, name);
                if (move.wd == event.wd)
                    return false;
                watched = true;
            }
        }
        DirectoryChange change{name, isDir, {}};
        if (isDir && m_subtree) {
            if (!watched) {
                QString error;
                if (const int wd = AddWatch(name, &error); wd >= 0)
                    m_paths.insert(wd, name);
                AddSubfolders(name, &error);
                if (!error.isEmpty())
                    Push({Output::Failure, {}, error});
            }
            QStringList files;
            EnumerateFolder(files, FullPath(name) + QLatin1Char('/'), true, true, QString(), false);
            for (const QString &file : std::as_const(files)) {
                if (!m_listed.contains(file)) {
                    m_listed.insert(file);
                    change.found << file;
                }
            }
            Push({Output::Change, change, {}});
            return true;
        }
        if (!isDir && m_listed.remove(FullPath(name)))
            return false;
        Push({Output::Change, change, {}});
        return false;
    }

    // The watch is put on the folder opened by the link rule, through its handle: a folder swapped
    // for another user's link right after it appeared is not watched in its place.
    int AddWatch(const QString &name, QString *error)
    {
        const CheckedFolder folder = CheckedFolder::Open(FullPath(name));
        if (!folder.IsOpen())
            return -1;
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder.HandlePath()).constData(), WatchMask);
        if (wd < 0 && errno == ENOSPC && error->isEmpty())
            *error = QStringLiteral("Error inotify_add_watch: ") + QString::fromLocal8Bit(std::strerror(errno));
        return wd;
    }

    // Watches every real folder below the named one, breadth first.
    void AddSubfolders(const QString &name, QString *error)
    {
        QStringList queue{name};
        QSet<int> seen;
        while (!queue.isEmpty()) {
            const QString folder = queue.takeFirst();
            for (const CheckedFolder::Entry &entry : CheckedFolder::Open(FullPath(folder)).Entries()) {
                if (!entry.isDir || entry.isLink)
                    continue;
                const QString child = Join(folder, entry.name);
                const int wd = AddWatch(child, error);
                if (wd < 0 || seen.contains(wd))
                    continue;
                seen.insert(wd);
                m_paths.insert(wd, child);
                queue << child;
            }
        }
    }

    // m_root has no trailing "/" and is empty for "/".
    QString FullPath(const QString &name) const { return m_root + QLatin1Char('/') + name; }

    void Rename(const QString &from, const QString &to)
    {
        // The slash keeps neighbours apart: renaming "a" to "b" turns "a/x" into "b/x" (mid(1) is
        // "/x") but leaves "ab" alone.
        const QString prefix = from + QLatin1Char('/');
        for (auto it = m_paths.begin(); it != m_paths.end(); ++it) {
            if (*it == from)
                *it = to;
            else if (it->startsWith(prefix))
                *it = to + it->mid(from.size());
        }
    }

    // Folders moved out of the tree: their watches would report under names that no longer exist.
    void FlushMovedOut()
    {
        for (const Move &move : std::as_const(m_moves)) {
            if (!move.isDir)
                continue;
            const QString prefix = move.name + QLatin1Char('/');
            for (auto it = m_paths.begin(); it != m_paths.end();) {
                if (it.key() != m_rootWd && (*it == move.name || it->startsWith(prefix))) {
                    inotify_rm_watch(m_fd, it.key());
                    it = m_paths.erase(it);
                } else {
                    ++it;
                }
            }
        }
        m_moves.clear();
    }

    void Push(Output output)
    {
        bool wasEmpty;
        {
            std::lock_guard lock(m_mutex);
            // Only the push into an empty queue posts a Deliver; later entries go out with the
            // same call, so a burst of events does not flood the event loop.
            wasEmpty = m_outputs.empty();
            m_outputs.push_back(std::move(output));
        }
        if (wasEmpty) {
            HandOverPost(m_owner, [this] {
                QMetaObject::invokeMethod(m_owner, &DirectoryWatcher::Deliver, Qt::QueuedConnection);
            });
        }
    }

    DirectoryWatcher *m_owner;
    const QString m_root;
    const bool m_subtree;
    int m_fd = -1;
    int m_wake = -1;
    int m_rootWd = -1;
    bool m_ended = false;
    std::thread m_thread;
    // Reader thread only from StartThread on.
    QHash<int, QString> m_paths; // watch -> folder relative to the root ("" for the root)
    QHash<uint32_t, Move> m_moves;
    QSet<QString> m_listed;

    std::mutex m_mutex;
    std::vector<Output> m_outputs;
};

DirectoryWatcher::DirectoryWatcher(QObject *parent)
    : QObject(parent)
{}

DirectoryWatcher::~DirectoryWatcher()
{
    // Joins the reader thread while this object is still whole, so the thread cannot post to an
    // owner that is gone.
    Stop();
}

void DirectoryWatcher::Start(const QString &directory, bool watchSubtree)
{
    Stop();
    QString root = QDir::cleanPath(directory);
    if (root.isEmpty() || !QFileInfo(root).isDir())
        throw std::runtime_error("Directory not found");
    if (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // With the empty root FullPath("usr") gives "/usr"; keeping "/" would give "//usr".
    auto reader = std::make_unique<Reader>(this, root == QLatin1String("/") ? QString() : root, watchSubtree);
    // Open comes before the reader is stored: if it throws, m_reader stays null and Active() is
    // false.
    reader->Open();
    m_reader = std::move(reader);
    m_directory = directory;
    m_reader->StartThread();
}

void DirectoryWatcher::Stop()
{
    m_reader.reset();
}

bool DirectoryWatcher::Active() const
{
    return m_reader != nullptr;
}

void DirectoryWatcher::Deliver()
{
    HandOverAcquire(this);
    // A queued call can arrive after Stop().
    if (!m_reader)
        return;
    // A handler may stop the watch, or delete this watcher (a modal window it opens lets the program
    // close meanwhile): nothing is reported, nor touched, after that.
    const QPointer<DirectoryWatcher> self(this);
    QList<DirectoryChange> changes;
    // The batch now belongs to this loop, so its entries outlive the reader if a handler stops the
    // watch.
    for (Output &output : m_reader->Take()) {
        if (output.kind == Output::Change) {
            changes << std::move(output.change);
            continue;
        }
        // Changes are gathered into one signal, but must go out before a different kind of output
        // to keep the order of events.
        if (!changes.isEmpty())
            emit changed(std::exchange(changes, {}));
        if (!self || !m_reader)
            return;
        if (output.kind == Output::Ended) {
            // Stopped before the signal, so a handler sees an inactive watcher and may call Start
            // again.
            Stop();
            emit ended(output.reason);
            return;
        }
        if (output.kind == Output::Overflow)
            emit overflowed();
        else
            emit watchFailed(output.reason);
    }
    if (!changes.isEmpty())
        emit changed(changes);
}
