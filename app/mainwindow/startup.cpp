#include "startup.h"

#include "core/funkce.h"
#include "core/jsonfile.h"
#include "mainwindow/application.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/widgetprompt.h"
#include "platform/instance.h"
#include "platform/terminationwatcher.h"
#include "service/http_thread.h"
#include "service/tlscheck.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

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

namespace {

enum class Role
{
    Forwarded,       // the arguments went to the running instance
    Rejected,        // another instance holds the lock
    RunningInstance, // this process goes on to create the windows
};

// Decided before the application object with its windowing system exists, so a start that only
// hands paths over needs no display.
Role DecideRole(int &argc, char **argv, QStringList &arguments, InstanceLock &lock)
{
    QCoreApplication probe(argc, argv);
    arguments = QCoreApplication::arguments().mid(1);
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
    QStringList arguments;
    InstanceLock lock;
    if (DecideRole(argc, argv, arguments, lock) != Role::RunningInstance)
        return 0;

    VidobranaApplication app(argc, argv);
    // Once the event loop has ended nobody takes a worker's reports, so none may wait for that.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &AbandonAllWorkers);
    InstallTlsSupportProbe();
    QApplication::setApplicationName(QStringLiteral("Vidobrana Uploader"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.png")));

    WidgetPrompt prompt;
    SetPrompt(&prompt);
    int exitCode = 0;
    {
        TForm_main form(arguments);
        prompt.setParent(&form);

        InstanceServer server;
        QObject::connect(&server, &InstanceServer::showInstanceRequested, &form, &TForm_main::ShowInstance);
        QObject::connect(&server, &InstanceServer::handOverReceived, &form, &TForm_main::HandOverIntake);
        server.listen();

        TerminationWatcher termination;
        QObject::connect(&termination, &TerminationWatcher::terminationRequested, &form, &TForm_main::EndSession);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form] { form.EndSession(); });

        // Closing the alert or the LOG window while the main window sits in the tray must not end the
        // program, and a shown drop target must not keep it alive: only the close sequence quits.
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&form, &TForm_main::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        form.show();
        exitCode = QApplication::exec();
    }
    SetPrompt(nullptr);
    return exitCode;
}
