/*
 * Replaces a program's executable with a downloaded one, in separate runs of the same binary.
 * RunUpdater picks the mode from the first argument; whatever is not a known switch is taken as
 * the download's name and goes to window mode. Window mode and /move meet in MoveDownload, which
 * has CheckCopy judge the copy. The runs share no memory: the ".dat" file and the arguments carry
 * the paths and the hash between them.
 */
#include "updater.h"

#include "platform/executablefile.h"
#include "platform/installlocation.h"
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
        Wait(timing.failureShowMs);
        return 1;
    }
    if (!QFileInfo::exists(target) || !QFileInfo::exists(download)) {
        show(UpdaterTexts::Missing(target, download));
        Wait(timing.failureShowMs);
        return 1;
    }

    // The old program ends through its normal closing path, which may take a while; replacing it
    // earlier would be harmless here, but a program that does not end is not to be updated under it.
    bool ended = false;
    // By default this looks up to six times and waits two seconds after each failed look, the last
    // included, so giving up takes about twelve seconds.
    for (int attempt = 0; attempt < timing.deleteTries && !ended; ++attempt) {
        show(UpdaterTexts::Deleting);
        ended = !ExecutableRunning(target);
        if (!ended)
            Wait(timing.retryMs);
    }
    if (!ended) {
        ErrorLine(target + QStringLiteral(": the program is still running"));
        return 1;
    }

    show(UpdaterTexts::Moving);
    // With an empty hash, CheckCopy tests only the size and the kind of program.
    const QString failure = MoveDownload(download, target, {});
    if (!failure.isEmpty()) {
        ErrorLine(failure);
        return 1;
    }
    show(UpdaterTexts::Success);
    return 0;
}

// Each path returns 0, so the exit code does not tell whether the program was replaced; the
// reasons for stopping go to stderr.
int RunElevate(const QString &name, const QByteArray &sha256, const QString &ownPath)
{
    const QString target = ReadUpdateTarget(name);
    // In a writable folder nobody needs to be asked for a password.
    if (target.isEmpty() || FolderWritable(QFileInfo(target).absolutePath()))
        return 0;
    // Root runs only the updater installed with the program, never a copy that this user could change.
    const QString installed = HelperProgramPath(QFileInfo(ownPath).fileName(), QFileInfo(target).absolutePath());
    if (installed.isEmpty() || !OnlyRootCanChange(installed)) {
        ErrorLine(target + QStringLiteral(": no updater owned by root is installed with it"));
        return 0;
    }
    // /move refuses an empty hash, so stopping here avoids a password prompt for a run bound to
    // fail.
    if (sha256.isEmpty()) {
        ErrorLine(QStringLiteral("no SHA-256 of the download"));
        return 0;
    }
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        ErrorLine(QStringLiteral("pkexec not found"));
        return 0;
    }
    QProcess elevated;
    elevated.setProcessChannelMode(QProcess::ForwardedChannels);
    // The download is passed as an absolute path because pkexec does not keep the caller's working
    // folder.
    elevated.start(pkexec, {QFileInfo(installed).canonicalFilePath(), QStringLiteral("/move"), Absolute(name),
                            QString::fromLatin1(sha256)});
    // The wait has no time limit, as the user may take long over the password. If pkexec cannot
    // start, there is nothing to wait for.
    if (elevated.waitForStarted(-1))
        elevated.waitForFinished(-1);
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

int RunRestart(const QString &name)
{
    const QString target = ReadUpdateTarget(name);
    // An unreadable or empty ".dat" starts nothing and still gives 0.
    if (!target.isEmpty())
        StartDetached(target, {}, QFileInfo(target).absolutePath());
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
        // /elevate needs the application object for its own file path; /move and /restart run
        // without one.
        QCoreApplication app(argc, argv);
        return RunElevate(name, sha256, QCoreApplication::applicationFilePath());
    }
    if (mode == QStringLiteral("/move"))
        return RunMove(name, sha256);
    if (mode == QStringLiteral("/restart"))
        return RunRestart(name);

    // From here on the first argument is the download's name, not a switch. QApplication would
    // abort without a usable display, so the core application serves the waits and the texts go
    // only to stderr.
    if (!HasDisplay()) {
        QCoreApplication app(argc, argv);
        return RunWindowMode(mode, [](const QString &) {});
    }
    QApplication app(argc, argv);
    // Declared after app, so the window is destroyed before it, as Qt requires of widgets.
    StatusWindow window;
    window.show();
    return RunWindowMode(mode, [&window](const QString &text) { window.SetStatus(text); });
}
