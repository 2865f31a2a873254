#include "updater.h"

#include "platform/executablefile.h"
#include "platform/installlocation.h"
#include "service/selfupdate.h"
#include "statuswindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Blocks the caller but not its events, through a local loop that the timer ends. It needs an
// application object, which RunUpdater creates before window mode.
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void ErrorLine(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString Absolute(const QString &name)
{
    return QFileInfo(name).absoluteFilePath();
}

// Checks the private copy that is about to take the program's place: a program of this machine's kind,
// above the size floor and, when given, with the hash of the file the program verified.
QString CheckCopy(const QString &copy, const QByteArray &sha256)
{
    QFile file(copy);
    if (!file.open(QIODevice::ReadOnly))
        return copy + QStringLiteral(": ") + file.errorString();
    // A file of exactly MinimumProgramSize is refused too. This runs even when no hash was given.
    if (file.size() <= MinimumProgramSize || !ElfMatchesRunningProgram(copy))
        return copy + QStringLiteral(": not a program for this machine");
    if (sha256.isEmpty())
        return {};
    // The file is hashed in pieces from its start, as nothing has been read through this handle
    // yet.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return copy + QStringLiteral(": ") + file.errorString();
    // toHex gives lower case, so the expected text is trimmed and lowered first: " AB12\n" is
    // compared as "ab12".
    if (hash.result().toHex() != sha256.trimmed().toLower())
        return copy + QStringLiteral(": SHA-256 mismatch");
    return {};
}

QString OwnPath()
{
    // The kernel's link names the running binary whatever argv[0] says, and it works without an
    // application object, which /move does not create.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

bool HasDisplay()
{
    // QT_QPA_PLATFORM counts as well, since it can select a platform that needs no display server.
    // A variable that is set but empty still counts.
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

} // namespace

QString UpdaterTexts::Missing(const QString &target, const QString &download)
{
    return QStringLiteral("Error: Either target file \"") + target + QStringLiteral("\" or download file \"") +
           download + QStringLiteral("\" does not exist.");
}

QString ReadUpdateTarget(const QString &name)
{
    QFile file(name + QStringLiteral(".dat"));
    // An empty name is refused here, or a file called just ".dat" would be read.
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // Nothing is trimmed, so a trailing newline in the file would become part of the path.
    return QString::fromUtf8(file.readAll());
}

QStringList ReadUpdateArguments(const QString &name)
{
    QFile file(name + QStringLiteral(".args"));
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    const QByteArray all = file.readAll();
    for (const QByteArray &argument : all.split('\0'))
        arguments << QString::fromUtf8(argument);
    // Each argument ends with a NUL, so the last piece is empty.
    if (!arguments.isEmpty())
        arguments.removeLast();
    return arguments;
}

void WriteUpdateFailure(const QString &name, const QString &reason)
{
    if (name.isEmpty())
        return;
    QFile file(name + QStringLiteral(".failed"));
    // The work folder is the user's private one; a file that is there already is only rewritten.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reason.toUtf8());
}

namespace {

void Fail(const QString &name, const QString &reason)
{
    ErrorLine(reason);
    WriteUpdateFailure(name, reason);
}

} // namespace

QString MoveDownload(const QString &download, const QString &target, const QByteArray &sha256)
{
    // The lambda borrows sha256 by reference, so the check must not be kept beyond this call.
    return ReplaceExecutable(download, target, [&](const QString &copy) { return CheckCopy(copy, sha256); });
}

int RunWindowMode(const QString &name, const std::function<void(const QString &)> &status, const UpdaterTiming &timing)
{
    const auto show = [&](const QString &text) {
        status(text);
        ErrorLine(text);
    };
    Wait(timing.startDelayMs);

    const QString target = ReadUpdateTarget(name);
    const QString download = name.isEmpty() ? QString() : Absolute(name);
    if (target.isEmpty() || download.isEmpty()) {
        show(UpdaterTexts::ProblemFound);
        WriteUpdateFailure(name, UpdaterTexts::ProblemFound);
        Wait(timing.failureShowMs);
        return 1;
    }
    if (!QFileInfo::exists(target) || !QFileInfo::exists(download)) {
        show(UpdaterTexts::Missing(target, download));
        WriteUpdateFailure(name, UpdaterTexts::Missing(target, download));
        Wait(timing.failureShowMs);
        return 1;
    }

    // The old program ends through its normal closing path, which may take a while; replacing it
    // earlier would be harmless here, but a program that does not end is not to be updated under it.
    bool ended = false;
    for (int attempt = 0; attempt < timing.deleteTries && !ended; ++attempt) {
        show(UpdaterTexts::Deleting);
        ended = !ExecutableRunning(target);
        if (!ended)
            Wait(timing.retryMs);
    }
    if (!ended) {
        Fail(name, target + QStringLiteral(": the program is still running"));
        return 1;
    }

    show(UpdaterTexts::Moving);
    const QString failure = MoveDownload(download, target, {});
    if (!failure.isEmpty()) {
        Fail(name, failure);
        return 1;
    }
    show(UpdaterTexts::Success);
    return 0;
}

int RunElevate(const QString &name, const QByteArray &sha256, const QString &ownPath)
{
    const QString target = ReadUpdateTarget(name);
    if (target.isEmpty() || FolderWritable(QFileInfo(target).absolutePath()))
        return 0;
    // Root runs only the updater installed with the program, never a copy that this user could change.
    const QString installed = HelperProgramPath(QFileInfo(ownPath).fileName(), QFileInfo(target).absolutePath());
    if (installed.isEmpty() || !OnlyRootCanChange(installed)) {
        Fail(name, target + QStringLiteral(": the folder is not writable and no updater owned by root is installed "
                                           "with the program"));
        return 0;
    }
    if (sha256.isEmpty()) {
        Fail(name, QStringLiteral("no SHA-256 of the download"));
        return 0;
    }
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        Fail(name, target + QStringLiteral(": the folder is not writable and pkexec was not found"));
        return 0;
    }
    QProcess elevated;
    elevated.setProcessChannelMode(QProcess::ForwardedChannels);
    elevated.start(pkexec, {QFileInfo(installed).canonicalFilePath(), QStringLiteral("/move"), Absolute(name),
                            QString::fromLatin1(sha256)});
    if (!elevated.waitForStarted(-1))
        Fail(name, pkexec + QStringLiteral(" did not start"));
    else if (!elevated.waitForFinished(-1) || elevated.exitStatus() != QProcess::NormalExit || elevated.exitCode() != 0)
        Fail(name, QStringLiteral("the replacement with administrator rights was refused or failed (%1 ended with %2)")
                       .arg(QFileInfo(pkexec).fileName())
                       .arg(elevated.exitCode()));
    return 0;
}

int RunMove(const QString &name, const QByteArray &sha256)
{
    // The target is the program this updater was installed with; the ".dat" is the user's to write.
    const QString own = OwnPath();
    const QString target = ProgramOfHelper(own);
    if (target.isEmpty() || name.isEmpty() || sha256.isEmpty()) {
        ErrorLine(QStringLiteral("/move needs the download, its SHA-256 and a program installed with the updater"));
        return 1;
    }
    // As root, both the updater and the target's folder must be out of other users' reach, since
    // the target is derived from the updater's own path. Other users skip this test and have only
    // their own rights.
    if (RunningAsRoot() && (!OnlyRootCanChange(own) || !OnlyRootCanChange(QFileInfo(target).absolutePath()))) {
        ErrorLine(own + QStringLiteral(": not installed where only root can change it"));
        return 1;
    }
    const QString failure = MoveDownload(Absolute(name), target, sha256);
    if (!failure.isEmpty()) {
        ErrorLine(failure);
        return 1;
    }
    return 0;
}

int RunRestart(const QString &name, const QByteArray &sha256)
{
    const QString target = ReadUpdateTarget(name);
    if (target.isEmpty())
        return 0;
    QStringList arguments = ReadUpdateArguments(name);
    // The program learns at its start that it is still the old one, instead of being offered the same
    // update again.
    QFile file(target);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool replaced = !sha256.isEmpty() && file.open(QIODevice::ReadOnly) && hash.addData(&file) &&
                          hash.result().toHex() == sha256.trimmed().toLower();
    file.close();
    QFile failed(name + QStringLiteral(".failed"));
    if (!replaced && !sha256.isEmpty()) {
        QString reason = failed.open(QIODevice::ReadOnly) ? QString::fromUtf8(failed.read(4096)) : QString();
        if (reason.isEmpty())
            reason = target + QStringLiteral(": the program file was not replaced");
        arguments << QLatin1String(UpdateFailedOption) + reason.simplified();
    }
    failed.close();
    QFile::remove(failed.fileName());
    StartDetached(target, arguments, QFileInfo(target).absolutePath());
    return 0;
}

int RunUpdater(int argc, char **argv)
{
    if (argc < 2)
        return 1;
    const QString mode = QFile::decodeName(argv[1]);
    const QString name = argc > 2 ? QFile::decodeName(argv[2]) : QString();
    const QByteArray sha256 = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    if (mode == QStringLiteral("/elevate")) {
        QCoreApplication app(argc, argv);
        return RunElevate(name, sha256, QCoreApplication::applicationFilePath());
    }
    if (mode == QStringLiteral("/move"))
        return RunMove(name, sha256);
    if (mode == QStringLiteral("/restart"))
        return RunRestart(name, sha256);

    if (!HasDisplay()) {
        QCoreApplication app(argc, argv);
        return RunWindowMode(mode, [](const QString &) {});
    }
    QApplication app(argc, argv);
    StatusWindow window;
    window.show();
    return RunWindowMode(mode, [&window](const QString &text) { window.SetStatus(text); });
}
