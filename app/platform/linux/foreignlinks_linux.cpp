#include "platform/foreignlinks.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MaxLinks = 40; // as many as the kernel follows in one lookup

const char *const ForeignLink = "It is a link of another user.";

// Follows the links at the end of the path while this user owns them: the first name that is no link
// (it may be missing), or empty when a link of another user or a loop stops the walk.
QByteArray ResolveOwnLinks(QByteArray path)
{
    for (int hop = 0; hop <= MaxLinks; ++hop) {
        struct stat st = {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (st.st_uid != ::geteuid())
            return {};
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return path; // gone meanwhile: the open reports it
        if (length >= target.size())
            return {};
        target.truncate(length);
        if (!target.startsWith('/'))
            target.prepend(path.left(path.lastIndexOf('/') + 1));
        path = target;
    }
    return {};
}

} // namespace

bool MayFollowLinks(const QString &path)
{
    return !ResolveOwnLinks(QFile::encodeName(path)).isEmpty();
}

std::optional<FileIdentity> RegularFileIdentity(const QString &path)
{
    const QByteArray resolved = ResolveOwnLinks(QFile::encodeName(path));
    struct stat st = {};
    if (resolved.isEmpty() || ::lstat(resolved.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

std::unique_ptr<QFile> OpenRegularFile(const QString &path, const FileIdentity &expected, QString *error)
{
    const QByteArray resolved = ResolveOwnLinks(QFile::encodeName(path));
    if (resolved.isEmpty()) {
        *error = QString::fromLatin1(ForeignLink);
        return nullptr;
    }
    // Non-blocking, so that a pipe put in the file's place cannot hold the worker in open().
    const int fd = ::open(resolved.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP ? QString::fromLatin1(ForeignLink) : QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        FileIdentity{quint64(st.st_dev), quint64(st.st_ino)} != expected) {
        ::close(fd);
        *error = QStringLiteral("It is not the file that was checked.");
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file->errorString();
        return nullptr;
    }
    return file;
}
