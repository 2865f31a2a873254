#include "platform/runtimefolder.h"

#include "core/errorlog.h"

#include <QDir>
#include <QMutex>
#include <QSet>
#include <QSysInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder of this user that no one else can enter, and not a link to one.
bool IsPrivateFolder(const QByteArray &path)
{
    struct stat st = {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// The folder, made 0700 when missing. An existing one must be ours; it is closed to others if it was
// not. Its parent must be ours (or root's) and closed to others' writes, so no one can put another
// folder in its place.
bool MakePrivateFolder(const QByteArray &path)
{
    const QByteArray parent = path.left(path.lastIndexOf('/'));
    struct stat up = {};
    if (::stat(parent.isEmpty() ? "/" : parent.constData(), &up) != 0 || !S_ISDIR(up.st_mode) ||
        (up.st_uid != ::getuid() && up.st_uid != 0) || (up.st_mode & 022) != 0)
        return false;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

QString HostPart()
{
    QString host = QSysInfo::machineHostName().left(16);
    for (QChar &c : host)
        if (!c.isLetterOrNumber() && c != u'-' && c != u'.')
            c = u'_';
    return host.isEmpty() ? QStringLiteral("local") : host;
}

void LogOnce(const QString &line)
{
    static QMutex lock;
    static QSet<QString> written;
    QMutexLocker locker(&lock);
    if (!written.contains(line)) {
        written.insert(line);
        AddLogLine(line);
    }
}

} // namespace

QString PrivateRuntimeFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) {
        if (IsPrivateFolder(QFile::encodeName(QDir::cleanPath(xdg))))
            return QDir::cleanPath(xdg);
        LogOnce(QStringLiteral("XDG_RUNTIME_DIR is not a folder of this user closed to others, not used: ") + xdg);
    }
    // The login manager's folder for this user; only root can make it, so no one can take its place.
    const QByteArray perUser = "/run/user/" + QByteArray::number(::getuid());
    if (IsPrivateFolder(perUser)) {
        LogOnce(QStringLiteral("No usable XDG_RUNTIME_DIR; the instance lock and socket are in ") +
                QFile::decodeName(perUser));
        return QFile::decodeName(perUser);
    }
    // Never a fixed name in the shared temporary folder, which another user could make first. One
    // folder per machine, for a home shared between machines.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    cache = QDir::cleanPath(cache);
    const QByteArray base = QFile::encodeName(cache);
    const QByteArray folder = base + "/vu-run-" + QFile::encodeName(HostPart());
    if (!QDir::isAbsolutePath(cache) || !(QDir().mkpath(cache) && MakePrivateFolder(folder))) {
        LogOnce(QStringLiteral("No usable XDG_RUNTIME_DIR, and no private folder could be made in ") + cache +
                QStringLiteral("; no single instance and no hand-over"));
        return {};
    }
    LogOnce(QStringLiteral("No usable XDG_RUNTIME_DIR; the instance lock and socket are in ") +
            QFile::decodeName(folder));
    return QFile::decodeName(folder);
}
