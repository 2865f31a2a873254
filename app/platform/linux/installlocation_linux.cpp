#include "platform/installlocation.h"

#include "core/funkce.h"
#include "platform/executablefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool UnderUsr(const QString &path)
{
    return QDir::cleanPath(path).startsWith(QStringLiteral("/usr/"));
}

} // namespace

bool IsSystemProgramFolder(const QString &folder)
{
    const QByteArray path = QDir::cleanPath(folder).toLocal8Bit();
    struct stat st
    {
    };
    // A folder that is empty or cannot be examined counts as a system folder.
    if (folder.isEmpty() || ::stat(path.constData(), &st) != 0)
        return true;
    if (::access(path.constData(), W_OK) != 0)
        return true;
    // A root-owned folder counts as a system one for an ordinary user even if its group or mode
    // bits grant write access.
    if (st.st_uid == 0 && ::getuid() != 0)
        return true;
    return UnderUsr(folder + QLatin1Char('/'));
}

bool IsPackageManaged(const QString &executable)
{
    const QString path = QFileInfo(executable).canonicalFilePath();
    if (path.isEmpty())
        return false;
    // Only the package database knows: a "cmake --install" into /usr/local is the user's own. Each
    // manager found is asked, since one may be installed beside the system's own with an empty database.
    static const struct
    {
        const char *program;
        const char *option;
    } managers[] = {{"dpkg-query", "-S"}, {"rpm", "-qf"}, {"pacman", "-Qo"}};
    for (const auto &manager : managers) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(manager.program));
        if (!program.isEmpty() && RunAndWait(program, {QString::fromLatin1(manager.option), path}, 10000) == 0)
            return true;
    }
    return false;
}

QString HelperProgramPath(const QString &name)
{
    return HelperProgramPath(name, QCoreApplication::applicationDirPath());
}

QString HelperProgramPath(const QString &name, const QString &programFolder)
{
    // A helper beside the program wins over one in the libexec folder.
    for (const QString &folder : QStringList{programFolder, programFolder + QStringLiteral("/" VU_LIBEXEC_FROM_BIN)}) {
        const QFileInfo helper(QDir::cleanPath(folder + QLatin1Char('/') + name));
        if (helper.isFile() && helper.isExecutable())
            return helper.absoluteFilePath();
    }
    return {};
}

QString ProgramOfHelper(const QString &helperPath)
{
    const QFileInfo helper(helperPath);
    const QString self = helper.canonicalFilePath();
    if (self.isEmpty())
        return {};
    const QString folder = QFileInfo(self).absolutePath();
    for (const QString &candidate : {folder, QDir::cleanPath(folder + QStringLiteral("/" VU_BIN_FROM_LIBEXEC))}) {
        const QString program = candidate + QLatin1Char('/') + QLatin1String(ProgramFileName);
        if (QFileInfo::exists(program) &&
            QFileInfo(HelperProgramPath(helper.fileName(), candidate)).canonicalFilePath() == self)
            return program;
    }
    return {};
}

bool OnlyRootCanChange(const QString &path)
{
    QString current = QFileInfo(path).canonicalFilePath();
    if (current.isEmpty())
        return false;
    // Whoever can write to a parent folder can swap what lies beneath it, so each level up to the
    // root folder must pass.
    for (;;) {
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(current).constData(), &st) != 0 || st.st_uid != 0)
            return false;
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // Write access for others is tolerated only on a sticky directory, where they cannot
        // rename or delete entries they do not own: root's /tmp with mode 1777 passes, a folder
        // with 0775 fails.
        if (othersWrite && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
            return false;
        if (current == QStringLiteral("/"))
            return true;
        current = QFileInfo(current).absolutePath();
    }
}

void InstallProgramFolderProbe()
{
    SetProgramFolderProbe([](const QString &folder) { return !IsSystemProgramFolder(folder); });
}
