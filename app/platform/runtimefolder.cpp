#include "runtimefolder.h"

#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

QString PrivateRuntimeFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir())
        return QDir::cleanPath(xdg);

    const QByteArray path = QDir::tempPath().toLocal8Bit() + "/vidobrana-uploader-" + QByteArray::number(getuid());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // An existing folder must be ours and closed to others, or someone could sit in our place.
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return {};
    return QString::fromLocal8Bit(path);
}
