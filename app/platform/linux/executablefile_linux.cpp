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
    if (head.size() < 20 || !head.startsWith(ELFMAG))
        return false;
    identity.elfClass = uchar(head[EI_CLASS]);
    identity.byteOrder = uchar(head[EI_DATA]);
    // e_type and e_machine sit at the same offsets in both classes.
    const auto half = [&](int offset) {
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
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString ErrnoText(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool ElfMatchesRunningProgram(const QString &path)
{
    ElfIdentity candidate, running;
    if (!ReadElfIdentity(path, candidate) || !ReadElfIdentity(QStringLiteral("/proc/self/exe"), running))
        return false;
    return candidate.elfClass == running.elfClass && candidate.byteOrder == running.byteOrder &&
           candidate.machine == running.machine && (candidate.type == ET_EXEC || candidate.type == ET_DYN);
}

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
    return ::statvfs(Native(folder).constData(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) == 0;
}

bool FolderWritable(const QString &folder)
{
    return ::access(Native(folder).constData(), W_OK) == 0;
}

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

QString ReplaceExecutable(const QString &source, const QString &target)
{
    struct stat old
    {
    };
    if (::stat(Native(target).constData(), &old) != 0)
        return ErrnoText(target);
    const QString folder = QFileInfo(target).absolutePath();
    QByteArray side = Native(folder + QStringLiteral("/.") + QFileInfo(target).fileName() + QStringLiteral(".XXXXXX"));
    const int out = ::mkstemp(side.data());
    if (out < 0)
        return ErrnoText(folder);
    const auto fail = [&](const QString &reason) {
        ::close(out);
        ::unlink(side.constData());
        return reason;
    };

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(source + QStringLiteral(": ") + in.errorString());
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return fail(source + QStringLiteral(": ") + in.errorString());
        for (qsizetype done = 0; done < chunk.size();) {
            const ssize_t n = ::write(out, chunk.constData() + done, size_t(chunk.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail(ErrnoText(QString::fromLocal8Bit(side)));
            done += n;
        }
    }
    // As root the new file would otherwise belong to root in a folder of some user.
    if (::geteuid() == 0 && ::fchown(out, old.st_uid, old.st_gid) != 0)
        return fail(ErrnoText(QString::fromLocal8Bit(side)));
    if (::fchmod(out, old.st_mode & 07777) != 0 || ::fsync(out) != 0)
        return fail(ErrnoText(QString::fromLocal8Bit(side)));
    if (::rename(side.constData(), Native(target).constData()) != 0)
        return fail(ErrnoText(target));
    ::close(out);
    SyncFolder(folder);
    return {};
}

void RemoveReplacementLeftovers(const QString &executable)
{
    const QFileInfo program(executable);
    // The side file's name is the one ReplaceExecutable gives it: "." + name + "." + six characters.
    const QString pattern = QLatin1Char('.') + program.fileName() + QStringLiteral(".??????");
    const QFileInfoList leftovers =
        QDir(program.absolutePath()).entryInfoList({pattern}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &leftover : leftovers)
        if (!leftover.isSymLink() && leftover.ownerId() == ::getuid())
            QFile::remove(leftover.absoluteFilePath());
}

namespace {

// posix_spawn runs the child inside the C library until its exec. (Qt's process start runs Qt code in
// a vfork child that shares this process's memory; ThreadSanitizer's state for the starting thread is
// left broken by it.)
pid_t Spawn(const QString &program, const QStringList &arguments, const QString &workingFolder, bool newSession)
{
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
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const QByteArray folder = Native(workingFolder);
    if (!workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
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
    const int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? pid : -1;
}

} // namespace

qint64 StartDetached(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    return qint64(Spawn(program, arguments, workingFolder, true));
}

int RunAndWait(const QString &program, const QStringList &arguments, int timeoutMs)
{
    const pid_t pid = Spawn(program, arguments, QString(), false);
    if (pid <= 0)
        return -1;
    const QDeadlineTimer deadline(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended < 0 && errno != EINTR)
            return -1;
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        ::usleep(5000);
    }
}
