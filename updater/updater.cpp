#include "updater.h"

#include "platform/executablefile.h"
#include "statuswindow.h"

#include <QApplication>
#include <QCoreApplication>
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

// Running as root, the updater writes into a folder the user could not: only a plain file of this
// machine's kind may take the program's place, and neither path may lead elsewhere through a link.
QString RootRefusal(const QString &download, const QString &target)
{
    for (const QString &path : {download, target}) {
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile())
            return path + QStringLiteral(": not a plain file");
    }
    if (!ElfMatchesRunningProgram(download))
        return download + QStringLiteral(": not a program for this machine");
    return {};
}

bool HasDisplay()
{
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
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString MoveDownload(const QString &download, const QString &target)
{
    if (RunningAsRoot()) {
        const QString refusal = RootRefusal(download, target);
        if (!refusal.isEmpty())
            return refusal;
    }
    return ReplaceExecutable(download, target);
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
    const QString failure = MoveDownload(download, target);
    if (!failure.isEmpty()) {
        ErrorLine(failure);
        return 1;
    }
    show(UpdaterTexts::Success);
    return 0;
}

int RunElevate(const QString &name, const QString &ownPath)
{
    const QString target = ReadUpdateTarget(name);
    if (target.isEmpty() || FolderWritable(QFileInfo(target).absolutePath()))
        return 0;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        ErrorLine(QStringLiteral("pkexec not found"));
        return 0;
    }
    QProcess elevated;
    elevated.setProcessChannelMode(QProcess::ForwardedChannels);
    elevated.start(pkexec, {Absolute(ownPath), QStringLiteral("/move"), Absolute(name)});
    if (elevated.waitForStarted(-1))
        elevated.waitForFinished(-1);
    return 0;
}

int RunMove(const QString &name)
{
    const QString target = ReadUpdateTarget(name);
    if (target.isEmpty() || name.isEmpty() || !QFileInfo::exists(target) || !QFileInfo::exists(name))
        return 1;
    const QString failure = MoveDownload(Absolute(name), target);
    if (!failure.isEmpty()) {
        ErrorLine(failure);
        return 1;
    }
    return 0;
}

int RunRestart(const QString &name)
{
    const QString target = ReadUpdateTarget(name);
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
    if (mode == QStringLiteral("/elevate")) {
        QCoreApplication app(argc, argv);
        return RunElevate(name, QCoreApplication::applicationFilePath());
    }
    if (mode == QStringLiteral("/move"))
        return RunMove(name);
    if (mode == QStringLiteral("/restart"))
        return RunRestart(name);

    if (!HasDisplay()) {
        QCoreApplication app(argc, argv);
        return RunWindowMode(mode, [](const QString &) {});
    }
    QApplication app(argc, argv);
    StatusWindow window;
    window.show();
    return RunWindowMode(mode, [&window](const QString &text) { window.SetStatus(text); });
}
