/*
 * Holds the lock that marks the running instance and lets a later start reach that instance
 * through its socket. Lock and sockets share one private folder, and the process id in a socket's
 * name tells connectToRunning which entry is its own and which owner has died.
 */
#include "platform/instance.h"
#include "platform/runtimefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace InstanceProtocol;

namespace {

QString SocketPrefix()
{
    return QLatin1String(InstanceGuid) + QLatin1Char('.');
}

bool ProcessIsGone(qint64 pid)
{
    // Signal 0 only tests for existence. EPERM would mean a live process of another user, so ESRCH
    // alone counts as gone; zero and negative ids would address process groups.
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

QString InstanceLockPath()
{
    const QString folder = PrivateRuntimeFolder();
    return folder.isEmpty() ? QString()
                            : folder + QLatin1Char('/') + QLatin1String(InstanceGuid) + QStringLiteral(".lock");
}

QString InstanceSocketPath(qint64 pid)
{
    const QString folder = PrivateRuntimeFolder();
    return folder.isEmpty()
               ? QString()
               : folder + QLatin1Char('/') + SocketPrefix() + QString::number(pid) + QStringLiteral(".sock");
}

InstanceLock::~InstanceLock()
{
    unlock();
}

InstanceLock::Result InstanceLock::tryLock(const QString &path)
{
    // A second descriptor on the same file would conflict with our own flock, so a held lock is
    // simply confirmed.
    if (m_fd >= 0)
        return Result::Acquired;
    if (path.isEmpty())
        return Result::Unavailable;
    // O_CLOEXEC keeps started programs from inheriting the descriptor and with it the lock;
    // O_NOFOLLOW refuses a symbolic link as the lock file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read errno before close(), which may change it.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Result::HeldByOther : Result::Unavailable;
    }
    m_fd = fd;
    return Result::Acquired;
}

// The file stays on disk: removing it could let two processes lock different files under one name.
void InstanceLock::unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

bool PeerIsSameUser(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return false;
    struct ucred cred
    {
    };
    socklen_t size = sizeof cred;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

bool InstanceClient::connectToRunning()
{
    const QString folder = PrivateRuntimeFolder();
    if (folder.isEmpty())
        return false;
    // Sockets are listed only with QDir::System.
    QFileInfoList candidates =
        QDir(folder).entryInfoList({SocketPrefix() + QStringLiteral("*.sock")}, QDir::System, QDir::NoSort);
    // The longest-running instance first, so repeated starts keep talking to the same one.
    std::sort(candidates.begin(), candidates.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() != b.lastModified() ? a.lastModified() < b.lastModified() : a.fileName() < b.fileName();
    });
    const qint64 ownPid = QCoreApplication::applicationPid();
    for (const QFileInfo &candidate : candidates) {
        // Cuts the prefix and the five characters of ".sock", leaving "4242" for process 4242.
        const QString pidText = candidate.fileName().mid(SocketPrefix().size()).chopped(5);
        bool numeric = false;
        const qint64 pid = pidText.toLongLong(&numeric);
        if (!numeric || pid == ownPid)
            continue;
        if (connectTo(candidate.filePath()))
            return true;
        // A live instance that merely failed to answer keeps its socket file.
        if (ProcessIsGone(pid))
            QFile::remove(candidate.filePath());
    }
    return false;
}
