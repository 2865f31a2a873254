/*
 * Checks whether a program file fits this machine and place, swaps an executable for a new one,
 * and starts programs. ReplaceExecutable copies the new file into a private folder beside the
 * target, lets the caller check that copy, and renames it into place, so the target name holds
 * either the old or the complete new program. RemoveReplacementLeftovers clears away private
 * folders that an interrupted replacement left behind. StartDetached and RunAndWait share Spawn,
 * which gives the child a fresh signal state and no open files but /dev/null.
 */
#include "platform/executablefile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char **environ;

namespace {

struct ElfIdentity
{
    unsigned char elfClass = 0;
    unsigned char byteOrder = 0;
    quint16 machine = 0;
    quint16 type = 0;
};

bool ReadElfIdentity(const QString &path, ElfIdentity &identity)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(sizeof(Elf64_Ehdr));
    // 20 bytes reach just past e_machine: 16 of identification, 2 of type, 2 of machine. Shorter
    // files cannot be judged.
    if (head.size() < 20 || !head.startsWith(ELFMAG))
        return false;
    identity.elfClass = uchar(head[EI_CLASS]);
    identity.byteOrder = uchar(head[EI_DATA]);
    // e_type and e_machine sit at the same offsets in both classes.
    const auto half = [&](int offset) {
        // "low" is the byte at the lower offset. In a little-endian file the bytes 3E 00 give 0x00
        // << 8 | 0x3E = 62, the number of x86-64; a big-endian file stores its first byte as the
        // upper half.
        const quint16 low = uchar(head[offset]), high = uchar(head[offset + 1]);
        return identity.byteOrder == ELFDATA2MSB ? quint16(low << 8 | high) : quint16(high << 8 | low);
    };
    identity.type = half(16);
    identity.machine = half(18);
    return true;
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// Flushes the folder's entry list, so a rename in it survives a power cut.
void SyncFolder(const QString &folder)
{
    // Best effort: the rename has already happened by then, so a failure here is not reported.
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString ErrnoText(const QString &what)
{
    // Reads errno when called, so it has to come before any other call that could change it.
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool ElfMatchesRunningProgram(const QString &path)
{
    ElfIdentity candidate, running;
    if (!ReadElfIdentity(path, candidate) || !ReadElfIdentity(QStringLiteral("/proc/self/exe"), running))
        return false;
    // Class, byte order and machine must equal those of the running program. The type need not:
    // position-independent programs are ET_DYN, others ET_EXEC, and either may replace the other.
    return candidate.elfClass == running.elfClass && candidate.byteOrder == running.byteOrder &&
           candidate.machine == running.machine && (candidate.type == ET_EXEC || candidate.type == ET_DYN);
}

// Compares device and inode rather than paths, so a program started through a link or another name
// is found too. This process itself does not count. A process whose exe link may not be read is
// passed over, and a path that cannot be examined gives false.
bool ExecutableRunning(const QString &path)
{
    struct stat target
    {
    };
    if (::stat(Native(path).constData(), &target) != 0)
        return false;
    const QString self = QString::number(::getpid());
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString pid = QFileInfo(processes.next()).fileName();
        // Entries of /proc that are not process numbers convert to 0 and are skipped.
        if (pid == self || pid.toLongLong() <= 0)
            continue;
        struct stat exe
        {
        };
        // stat follows the exe link to the file itself, even when it was renamed or deleted since.
        const QByteArray link = "/proc/" + pid.toLatin1() + "/exe";
        if (::stat(link.constData(), &exe) == 0 && exe.st_dev == target.st_dev && exe.st_ino == target.st_ino)
            return true;
    }
    return false;
}

bool FolderAllowsExec(const QString &folder)
{
    struct statvfs fs
    {
    };
    // A folder that cannot be queried counts as not allowing execution.
    return ::statvfs(Native(folder).constData(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) == 0;
}

bool FolderWritable(const QString &folder)
{
    // access() judges by the real user id, not the effective one.
    return ::access(Native(folder).constData(), W_OK) == 0;
}

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

// Returns an empty string on success, otherwise the reason, with the old program still under its
// name. The source is only read and stays where it is. An empty checkCopy skips the check.
QString ReplaceExecutable(const QString &source, const QString &target,
                          const std::function<QString(const QString &copy)> &checkCopy)
{
    struct stat old
    {
    };
    if (::lstat(Native(target).constData(), &old) != 0)
        return ErrnoText(target);
    // rename() would replace a link itself rather than the program it points to, so a link is
    // refused here.
    if (!S_ISREG(old.st_mode))
        return target + QStringLiteral(": not a plain file");
    // Not following a link, and not hanging on a pipe put in the download's place.
    const int in = ::open(Native(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return ErrnoText(source);
    struct stat got
    {
    };
    // Asked of the open descriptor, not the name: what is checked is what gets copied.
    if (::fstat(in, &got) != 0 || !S_ISREG(got.st_mode)) {
        ::close(in);
        return source + QStringLiteral(": not a plain file");
    }

    const QString folder = QFileInfo(target).absolutePath();
    // mkdtemp fills in the X's in place and creates the folder for this user only. For
    // /opt/app/tool the copy becomes /opt/app/.tool.aB3xYz/tool. Lying beside the target keeps it
    // on the same file system, which rename() needs.
    QByteArray privateFolder =
        Native(folder + QStringLiteral("/.") + QFileInfo(target).fileName() + QStringLiteral(".XXXXXX"));
    if (!::mkdtemp(privateFolder.data())) {
        ::close(in);
        return ErrnoText(folder);
    }
    const QByteArray copy = privateFolder + '/' + Native(QFileInfo(target).fileName());
    const int out = ::open(copy.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The argument is built before the body runs, so an ErrnoText passed in still sees the errno
    // of the failed call and not that of the cleanup.
    const auto fail = [&](const QString &reason) {
        ::close(in);
        if (out >= 0)
            ::close(out);
        ::unlink(copy.constData());
        ::rmdir(privateFolder.constData());
        return reason;
    };
    if (out < 0)
        return fail(ErrnoText(QString::fromLocal8Bit(copy)));

    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(ErrnoText(source));
        if (n == 0)
            break;
        // write() may take less than offered: of 1000 bytes it may accept 600, and the next round
        // offers the remaining 400.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return fail(ErrnoText(QString::fromLocal8Bit(copy)));
            done += w;
        }
    }
    // The contents must be on disk before the rename; otherwise a power cut could leave the
    // target's name on an incomplete file.
    if (::fsync(out) != 0)
        return fail(ErrnoText(QString::fromLocal8Bit(copy)));
    if (checkCopy) {
        // The callback sees the finished copy, still with mode 0600: it can be read there but not
        // executed.
        const QString refusal = checkCopy(QString::fromLocal8Bit(copy));
        if (!refusal.isEmpty())
            return fail(refusal);
    }
    // As root the new file would otherwise belong to root in a folder of some user. The special bits
    // of the old file are not carried over: the new program gets no rights beyond running.
    if (::geteuid() == 0 && ::fchown(out, old.st_uid, old.st_gid) != 0)
        return fail(ErrnoText(QString::fromLocal8Bit(copy)));
    // An old mode of 04755 becomes 0755.
    if (::fchmod(out, old.st_mode & 0777) != 0)
        return fail(ErrnoText(QString::fromLocal8Bit(copy)));
    // The name changes over in one step. A process still running the old program keeps its file,
    // which could not have been overwritten in place while in use.
    if (::rename(copy.constData(), Native(target).constData()) != 0)
        return fail(ErrnoText(target));
    ::close(in);
    ::close(out);
    ::rmdir(privateFolder.constData());
    SyncFolder(folder);
    return {};
}

// Must not run while ReplaceExecutable is working on the same program: its private folder matches
// the pattern as well.
void RemoveReplacementLeftovers(const QString &executable)
{
    const QFileInfo program(executable);
    // The private folder's name is the one ReplaceExecutable gives it: "." + name + "." + six characters.
    const QString pattern = QLatin1Char('.') + program.fileName() + QStringLiteral(".??????");
    const QFileInfoList leftovers =
        QDir(program.absolutePath())
            .entryInfoList({pattern}, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Earlier versions left a side file rather than a folder.
    for (const QFileInfo &leftover : leftovers) {
        // Others may be able to write to this folder, so only entries of this user are deleted,
        // and links are left alone.
        if (leftover.isSymLink() || leftover.ownerId() != ::getuid())
            continue;
        if (leftover.isDir())
            QDir(leftover.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(leftover.absoluteFilePath());
    }
}

namespace {

// posix_spawn runs the child inside the C library until its exec. (Qt's process start runs Qt code in
// a vfork child that shares this process's memory; ThreadSanitizer's state for the starting thread is
// left broken by it.)
pid_t Spawn(const QString &program, const QStringList &arguments, const QString &workingFolder, bool newSession)
{
    // Holds the strings that argv points into, so it is filled completely first and lives until
    // posix_spawn returns.
    std::vector<QByteArray> storage;
    storage.push_back(Native(program));
    for (const QString &argument : arguments)
        storage.push_back(Native(argument));
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Closes whatever else this process has open, so the child does not hold on to its files or
    // sockets.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const QByteArray folder = Native(workingFolder);
    // The folder changes before the exec, so a relative program path is looked up from the new
    // folder. PATH is not searched.
    if (!workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    // Blocked and ignored signals would otherwise be inherited through the exec, and the child
    // could be deaf to them.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);

    pid_t pid = -1;
    // The error comes back as the result, not in errno; callers just get -1.
    const int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? pid : -1;
}

} // namespace

qint64 StartDetached(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    // With a session of its own the child is not hung up along with this program's terminal. The
    // result is its process id, or -1.
    return qint64(Spawn(program, arguments, workingFolder, true));
}

// Returns the exit code, 0 to 255, or -1 if the program did not start, died from a signal or ran
// out of time. A timeout of -1 waits without limit.
int RunAndWait(const QString &program, const QStringList &arguments, int timeoutMs)
{
    const pid_t pid = Spawn(program, arguments, QString(), false);
    if (pid <= 0)
        return -1;
    const QDeadlineTimer deadline(timeoutMs);
    int status = 0;
    for (;;) {
        // Asked before the deadline is looked at, so a child that has just finished still delivers
        // its code, even with a timeout of 0.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended < 0 && errno != EINTR)
            return -1;
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        ::usleep(5000);
    }
}
