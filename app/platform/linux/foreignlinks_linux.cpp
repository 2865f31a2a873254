#include "platform/foreignlinks.h"

#include "core/funkce.h"
#include "core/messages.h"

#include <QHash>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int MaxLinks = 40; // as many as the kernel follows in one lookup
constexpr int ReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY;

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

struct Resolved
{
    Descriptor fd;
    PathRefusal refusal = PathRefusal::None;
    int error = 0;
};

Resolved Refused(PathRefusal refusal, int error = 0)
{
    Resolved r;
    r.refusal = refusal;
    r.error = error;
    return r;
}

Resolved FromErrno(int error)
{
    return Refused(error == ENOENT ? PathRefusal::Missing : PathRefusal::Failed, error);
}

// As the kernel's protected_symlinks, without its exception for sticky folders: root's links are
// part of the system (/home may be one), anyone else's are not ours to follow.
bool MayFollowLinkOf(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

FileIdentity IdentityOf(const struct stat &st)
{
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

std::atomic<bool> g_noOpenat2{false};

// One call for a path without any link in it; ELOOP when it has one.
int OpenWithoutLinks(const char *path, int flags)
{
    if (g_noOpenat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = quint64(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int fd = int(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
    // Older kernels, and sandboxes that refuse system calls they do not know.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        g_noOpenat2.store(true, std::memory_order_relaxed);
    return fd;
}

void PushNames(QList<QByteArray> &pending, const QByteArray &path)
{
    const QList<QByteArray> names = path.split('/');
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        if (!it->isEmpty() && *it != ".")
            pending.push_back(*it);
}

// The path resolved from start (absolute paths from "/") one name at a time. Each name is opened
// without following it; a link is read and its target walked in its place when its owner allows.
// The last name is opened with flags, and must still be what was looked at.
Resolved Walk(int start, const QByteArray &path, int flags)
{
    const bool absolute = path.startsWith('/');
    Descriptor folder(::openat(absolute ? AT_FDCWD : start, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return FromErrno(errno);
    QList<QByteArray> pending; // the next name last
    PushNames(pending, path);
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeLast();
        Descriptor entry(::openat(folder.Get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry)
            return FromErrno(errno);
        struct stat st = {};
        if (::fstat(entry.Get(), &st) != 0)
            return FromErrno(errno);
        if (S_ISLNK(st.st_mode)) {
            if (!MayFollowLinkOf(st.st_uid) || ++links > MaxLinks)
                return Refused(PathRefusal::ForeignLink, ELOOP);
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlinkat(entry.Get(), "", target.data(), size_t(target.size()));
            if (length < 0)
                return FromErrno(errno);
            if (length >= target.size())
                return Refused(PathRefusal::Failed, ENAMETOOLONG);
            target.truncate(length);
            if (target.startsWith('/')) {
                folder.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!folder)
                    return FromErrno(errno);
            }
            PushNames(pending, target);
            continue;
        }
        if (!pending.isEmpty()) {
            if (!S_ISDIR(st.st_mode))
                return Refused(PathRefusal::Failed, ENOTDIR);
            folder = std::move(entry);
            continue;
        }
        if (flags & O_PATH) {
            Resolved r;
            r.fd = std::move(entry);
            return r;
        }
        Descriptor opened(::openat(folder.Get(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC));
        if (!opened)
            return errno == ELOOP ? Refused(PathRefusal::Changed) : FromErrno(errno);
        struct stat now = {};
        if (::fstat(opened.Get(), &now) != 0)
            return FromErrno(errno);
        if (IdentityOf(now) != IdentityOf(st))
            return Refused(PathRefusal::Changed);
        Resolved r;
        r.fd = std::move(opened);
        return r;
    }
    // The path ended in a folder that the walk already holds ("/", or a link to ".").
    Descriptor opened(::openat(folder.Get(), ".", flags | O_CLOEXEC));
    if (!opened)
        return FromErrno(errno);
    Resolved r;
    r.fd = std::move(opened);
    return r;
}

Resolved Resolve(const QString &path, int flags)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty())
        return Refused(PathRefusal::Missing, ENOENT);
    const int fd = OpenWithoutLinks(bytes.constData(), flags);
    if (fd >= 0) {
        Resolved r;
        r.fd.Reset(fd);
        return r;
    }
    // A link somewhere, or no openat2: the walk decides whether it may be followed.
    if (errno != ELOOP && errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)
        return FromErrno(errno);
    return Walk(AT_FDCWD, bytes, flags);
}

PathLook Look(Resolved resolved)
{
    PathLook look;
    look.refusal = resolved.refusal;
    if (resolved.refusal != PathRefusal::None) {
        look.reason = QString::fromLocal8Bit(std::strerror(resolved.error));
        return look;
    }
    struct stat st = {};
    if (::fstat(resolved.fd.Get(), &st) != 0) {
        look.refusal = PathRefusal::Failed;
        look.reason = QString::fromLocal8Bit(std::strerror(errno));
        return look;
    }
    look.isDir = S_ISDIR(st.st_mode);
    look.isFile = S_ISREG(st.st_mode);
    look.identity = IdentityOf(st);
    look.size = look.isFile ? qint64(st.st_size) : -1;
    return look;
}

QString WithoutDelimiter(const QString &folder)
{
    QString result = folder;
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QString Joined(const QString &folder, const QString &name)
{
    const QString base = WithoutDelimiter(folder);
    return base.endsWith(QLatin1Char('/')) ? QString(base + name) : QString(base + QLatin1Char('/') + name);
}

// The names of one folder's files (filtered) and subfolders, each list in case-insensitive order.
void ListFolder(const CheckedFolder &folder, QStringList *files, std::vector<CheckedFolder::Entry> *subfolders,
                bool filterOn, bool include, const QString &extensions)
{
    QStringList found, folderNames;
    QHash<QString, CheckedFolder::Entry> byName;
    for (CheckedFolder::Entry &entry : folder.Entries()) {
        const QString full = Joined(folder.Path(), entry.name);
        if (!entry.isDir) {
            if (files && (!filterOn || MatchesExtensionList(full, extensions, include)))
                found.append(full);
        } else if (subfolders) {
            folderNames << entry.name;
            byName.insert(entry.name, std::move(entry));
        }
    }
    if (files) {
        SortCaseInsensitive(found);
        files->append(found);
    }
    if (subfolders) {
        SortCaseInsensitive(folderNames);
        for (const QString &name : std::as_const(folderNames)) {
            CheckedFolder::Entry entry = byName.take(name);
            entry.name = Joined(folder.Path(), name);
            subfolders->push_back(std::move(entry));
        }
    }
}

} // namespace

PathLook LookAtPath(const QString &path)
{
    return Look(Resolve(path, O_PATH));
}

bool MayFollowLinks(const QString &path)
{
    return Resolve(path, O_PATH).refusal != PathRefusal::ForeignLink;
}

std::optional<FileIdentity> RegularFileIdentity(const QString &path)
{
    const PathLook look = LookAtPath(path);
    if (look.refusal != PathRefusal::None || !look.isFile)
        return std::nullopt;
    return look.identity;
}

std::unique_ptr<QFile> OpenRegularFile(const QString &path, const std::optional<FileIdentity> &expected,
                                       PathRefusal *refusal, QString *error)
{
    auto refuse = [&](PathRefusal why, int code) -> std::unique_ptr<QFile> {
        *refusal = why;
        *error = RefusalText(why, QString::fromLocal8Bit(std::strerror(code)));
        return nullptr;
    };
    // Non-blocking, so that a pipe put in the file's place cannot hold the worker in open().
    Resolved resolved = Resolve(path, ReadFlags);
    if (resolved.refusal != PathRefusal::None)
        return refuse(resolved.refusal, resolved.error);
    struct stat st = {};
    if (::fstat(resolved.fd.Get(), &st) != 0)
        return refuse(PathRefusal::Failed, errno);
    if (!S_ISREG(st.st_mode))
        return refuse(PathRefusal::NotRegular, 0);
    if (expected && IdentityOf(st) != *expected)
        return refuse(PathRefusal::Changed, 0);
    const int fd = resolved.fd.Get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *refusal = PathRefusal::Failed;
        *error = file->errorString();
        return nullptr;
    }
    resolved.fd.Release();
    *refusal = PathRefusal::None;
    return file;
}

QString RefusalText(PathRefusal refusal, const QString &detail)
{
    switch (refusal) {
    case PathRefusal::None:
        return {};
    case PathRefusal::Missing:
        return ConstantText(QStringLiteral("sec_path_missing"));
    case PathRefusal::ForeignLink:
        return ConstantText(QStringLiteral("sec_link_refused"));
    case PathRefusal::NotRegular:
        return ConstantText(QStringLiteral("sec_not_regular"));
    case PathRefusal::Changed:
        return ConstantText(QStringLiteral("sec_file_changed"));
    case PathRefusal::Failed:
        return detail;
    }
    return detail;
}

// ---------------------------------------------------------------------------------------------------

CheckedFolder::~CheckedFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CheckedFolder::CheckedFolder(CheckedFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_identity(other.m_identity)
{}

CheckedFolder &CheckedFolder::operator=(CheckedFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_identity = other.m_identity;
    }
    return *this;
}

CheckedFolder CheckedFolder::Open(const QString &path, PathRefusal *refusal)
{
    CheckedFolder folder;
    Resolved resolved = Resolve(path, FolderFlags);
    if (resolved.refusal == PathRefusal::None) {
        struct stat st = {};
        if (::fstat(resolved.fd.Get(), &st) == 0) {
            folder.m_fd = resolved.fd.Release();
            folder.m_path = path;
            folder.m_identity = IdentityOf(st);
        } else {
            resolved.refusal = PathRefusal::Failed;
        }
    } else if (resolved.error == ENOTDIR) {
        resolved.refusal = PathRefusal::NotRegular;
    }
    if (refusal)
        *refusal = resolved.refusal;
    return folder;
}

QString CheckedFolder::HandlePath() const
{
    return m_fd < 0 ? QString() : QStringLiteral("/proc/self/fd/") + QString::number(m_fd);
}

std::vector<CheckedFolder::Entry> CheckedFolder::Entries() const
{
    std::vector<Entry> entries;
    if (m_fd < 0)
        return entries;
    // A descriptor of its own: the listing's position is not shared with the held one.
    const int listing = ::openat(m_fd, ".", FolderFlags | O_CLOEXEC);
    DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return entries;
    }
    while (const dirent *d = ::readdir(dir)) {
        const char *name = d->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st = {};
        if (::fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Entry entry;
        entry.name = QFile::decodeName(name);
        if (S_ISLNK(st.st_mode)) {
            if (!MayFollowLinkOf(st.st_uid))
                continue;
            const Resolved target = Walk(m_fd, QByteArray(name), O_PATH);
            if (target.refusal != PathRefusal::None || ::fstat(target.fd.Get(), &st) != 0)
                continue;
            entry.isLink = true;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            continue;
        entry.isDir = S_ISDIR(st.st_mode);
        entry.identity = IdentityOf(st);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

// ---------------------------------------------------------------------------------------------------

void ListFiles(const QString &folder, QStringList &list, bool filterOn, bool include, const QString &extensions)
{
    QStringList files;
    ListFolder(CheckedFolder::Open(folder), &files, nullptr, filterOn, include, extensions);
    list.append(files);
}

void ListSubfolders(const QString &folder, QStringList &list)
{
    std::vector<CheckedFolder::Entry> subfolders;
    ListFolder(CheckedFolder::Open(folder), nullptr, &subfolders, false, true, QString());
    for (const CheckedFolder::Entry &entry : subfolders)
        list.append(entry.name);
}

void EnumerateFolder(QStringList &list, const QString &folder, bool recursive, bool include, const QString &extensions,
                     bool filterOn)
{
    const CheckedFolder root = CheckedFolder::Open(folder);
    if (!root.IsOpen())
        return;
    QStringList files;
    if (recursive) {
        std::vector<CheckedFolder::Entry> work;
        ListFolder(root, nullptr, &work, false, true, QString());
        // Linked folders may form loops; each real folder is walked once.
        QSet<QPair<quint64, quint64>> seen{{root.Identity().device, root.Identity().inode}};
        for (size_t i = 0; i < work.size(); ++i) {
            const CheckedFolder::Entry entry = work[i];
            const QPair<quint64, quint64> key{entry.identity.device, entry.identity.inode};
            if (seen.contains(key))
                continue;
            seen.insert(key);
            // Opened again by the same rule; a folder swapped since it was listed is left out.
            const CheckedFolder sub = CheckedFolder::Open(entry.name);
            if (!sub.IsOpen() || sub.Identity() != entry.identity)
                continue;
            ListFolder(sub, &files, &work, filterOn, include, extensions);
        }
    }
    ListFolder(root, &files, nullptr, filterOn, include, extensions);
    list.append(files);
}

void EnumerateFolderAsk(QStringList &list, const QString &folder, bool noQuestion, bool include,
                        const QString &extensions, bool filterOn)
{
    const QString withDelimiter = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const bool recursive = noQuestion || AskWalkSubfolders(withDelimiter);
    EnumerateFolder(list, withDelimiter, recursive, include, extensions, filterOn);
}
