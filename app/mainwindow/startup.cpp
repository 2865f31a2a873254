#include "startup.h"

#include "core/funkce.h"
#include "core/jsonfile.h"
#include "mainwindow/application.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_version.h"
#include "mainwindow/widgetprompt.h"
#include "platform/executablefile.h"
#include "platform/installlocation.h"
#include "platform/instance.h"
#include "platform/keyring.h"
#include "platform/privatetempfolder.h"
#include "platform/terminationwatcher.h"
#include "service/http_thread.h"
#include "service/selfupdate.h"
#include "service/tlscheck.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cstdio>
#include <optional>

bool IsMinimiseOnly(const QStringList &arguments)
{
    return arguments == QStringList{QStringLiteral("/min")};
}

QStringList BuildForwardList(const QStringList &arguments, const QString &workingFolder)
{
    QStringList options;
    QStringList paths;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QStringLiteral("-p")))
            options.prepend(argument);
        else if (argument.startsWith(QStringLiteral("-b")))
            continue;
        else if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            paths.append(argument);
        else
            // The running instance has its own working folder.
            paths.append(QDir::cleanPath(QDir(workingFolder).absoluteFilePath(argument)));
    }
    return options + paths;
}

bool ReadSingleInstanceSetting(const QString &settingsFileName)
{
    try {
        const QString folder = FindSettingsFolder(settingsFileName, false, true);
        if (folder.isEmpty() || !QFileInfo(folder + settingsFileName).isFile())
            return false;
        TJSONfile settings(folder + settingsFileName, SettingsPassphrase());
        return settings.ReadBool(QStringLiteral("nastaveni"), QStringLiteral("single"), false);
    } catch (...) {
        return false;
    }
}

QString CommandLineHelp()
{
    return QStringLiteral(
        "Usage: VidobranaUploader [/min] [OPTION...] [FILE|FOLDER...]\n"
        "Uploads video files to the Vidobrana video service.\n"
        "\n"
        "  FILE, FOLDER  queued for upload; a folder adds the files directly in it. With the program\n"
        "                already running, they are handed to it.\n"
        "  /min          (as the only argument) start minimised; with the program running, show it\n"
        "  -p...         handed to a running instance ahead of the paths; no effect of its own\n"
        "  -b...         not handed to a running instance; no effect of its own\n"
        "  -...          any other argument beginning with \"-\" is ignored\n"
        "  --help        print this text and exit\n"
        "  --version     print the version and the helper programs found, and exit\n");
}

QString VersionText()
{
    QString text = QStringLiteral("Vidobrana Uploader " VU_VERSION_TEXT "\n");
    for (const QString &helper : {QStringLiteral("SdxUp_updater"), QStringLiteral("VidobranaUploaderShell")}) {
        const QString path = HelperProgramPath(helper);
        text +=
            helper + QStringLiteral(": ") + (path.isEmpty() ? QStringLiteral("not found") : path) + QLatin1Char('\n');
    }
    return text;
}

namespace {

// Test hook: VIDOBRANA_TEST_SLOW_START_MS stretches the time between taking the lock and building the
// window, as a large queue or a slow keyring would.
void SlowStartForTests()
{
    const int ms = qEnvironmentVariableIntValue("VIDOBRANA_TEST_SLOW_START_MS");
    if (ms > 0)
        QThread::msleep(ulong(std::min(ms, 60000)));
}

enum class Role
{
    Printed,         // --help or --version: printed, nothing else happens
    Forwarded,       // the arguments went to the running instance
    Rejected,        // another instance holds the lock
    RunningInstance, // this process goes on to create the windows
};

// Decided before the application object with its windowing system exists, so a start that only
// hands paths over needs no display.
Role DecideRole(int &argc, char **argv, QStringList &arguments, InstanceLock &lock,
                std::optional<QString> &updateFailure)
{
    QCoreApplication probe(argc, argv);
    arguments = QCoreApplication::arguments().mid(1);
    updateFailure = TakeUpdateFailure(arguments);
    for (const QString &argument : std::as_const(arguments)) {
        if (argument == QStringLiteral("--help") || argument == QStringLiteral("--version")) {
            const QString text = argument == QStringLiteral("--help") ? CommandLineHelp() : VersionText();
            std::fputs(text.toLocal8Bit().constData(), stdout);
            return Role::Printed;
        }
    }
    const bool single = ReadSingleInstanceSetting(SettingsFileNameFor(QCoreApplication::applicationFilePath()));

    if (!arguments.isEmpty()) {
        InstanceClient running;
        if (running.connectToRunning()) {
            running.sendShowInstance();
            if (!IsMinimiseOnly(arguments))
                running.sendHandOver(BuildForwardList(arguments, QDir::currentPath()));
            return Role::Forwarded;
        }
    }

    // A lock that cannot even be opened (no private runtime folder) must not keep the program from
    // starting; it then runs without the single-instance guard.
    if (single && lock.tryLock() == InstanceLock::Result::HeldByOther) {
        InstanceClient running;
        if (running.connectToRunning())
            running.sendShowInstance();
        return Role::Rejected;
    }
    return Role::RunningInstance;
}

} // namespace

int RunVidobranaUploader(int &argc, char **argv)
{
    InstallProgramFolderProbe();
    QStringList arguments;
    InstanceLock lock;
    std::optional<QString> updateFailure;
    if (DecideRole(argc, argv, arguments, lock, updateFailure) != Role::RunningInstance)
        return 0;

    VidobranaApplication app(argc, argv);
    // Once the event loop has ended nobody takes a worker's reports, so none may wait for that.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &AbandonAllWorkers);
    InstallTlsSupportProbe();
    InstallKeyring();
    QApplication::setApplicationName(QStringLiteral("Vidobrana Uploader"));
    QGuiApplication::setDesktopFileName(QStringLiteral("cz.vidobrana.Uploader"));
    QApplication::setWindowIcon(ProgramIcon());

    RemoveReplacementLeftovers(QCoreApplication::applicationFilePath());
    WidgetPrompt prompt;
    SetPrompt(&prompt);
    int exitCode = 0;
    {
        // Listening from the moment the lock is held: a second start while settings, keyring and queue
        // load finds this instance instead of starting another one or losing its paths. What it hands
        // over is kept until the window is up.
        InstanceServer server;
        server.hold();
        server.listen();
        SlowStartForTests();

        TForm_main form(arguments);
        if (updateFailure)
            form.Version().UpdateFailedAtRestart(*updateFailure);
        prompt.setParent(&form);
        QObject::connect(&server, &InstanceServer::showInstanceRequested, &form, &TForm_main::ShowInstance);
        QObject::connect(&server, &InstanceServer::handOverReceived, &form, &TForm_main::HandOverIntake);

        TerminationWatcher termination;
        QObject::connect(&termination, &TerminationWatcher::terminationRequested, &form, &TForm_main::EndSession);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form] { form.EndSession(); });

        // Closing the alert or the LOG window while the main window sits in the tray must not end the
        // program, and a shown drop target must not keep it alive: only the close sequence quits.
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&form, &TForm_main::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        form.show();
        QTimer::singleShot(0, &server, &InstanceServer::release);
        exitCode = QApplication::exec();
    }
    SetPrompt(nullptr);
    RemovePrivateTemporaryFolder();
    return exitCode;
}
