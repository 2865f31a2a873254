#include "platform/openfiles.h"

#include "core/funkce.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// The access mode of an open descriptor from /proc/PID/fdinfo/FD: true when it may write.
bool DescriptorWrites(const QString &fdinfoPath)
{
    QFile info(fdinfoPath);
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (!line.startsWith("flags:"))
            continue;
        bool ok = false;
        const qlonglong flags = line.mid(6).trimmed().toLongLong(&ok, 8);
        return ok && (flags & 03) != 0; // O_WRONLY or O_RDWR
    }
    return false;
}

} // namespace

bool FileOpenForWriting(const FileIdentity &file)
{
    // A writer anywhere shows as a descriptor on the same file whose access mode is not read-only.
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString pid = QFileInfo(processes.next()).fileName();
        if (!IsAllDigits(pid))
            continue;
        const QString fdFolder = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        QDirIterator descriptors(fdFolder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        while (descriptors.hasNext()) {
            const QString link = descriptors.next();
            // The descriptor's own file, whatever names it has now.
            struct stat st = {};
            if (::stat(QFile::encodeName(link).constData(), &st) != 0 ||
                FileIdentity{quint64(st.st_dev), quint64(st.st_ino)} != file)
                continue;
            const QString fd = QFileInfo(link).fileName();
            if (DescriptorWrites(QStringLiteral("/proc/") + pid + QStringLiteral("/fdinfo/") + fd))
                return true;
        }
    }
    return false;
}
