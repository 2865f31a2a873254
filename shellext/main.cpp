// VidobranaUploaderShell: run by the file manager's menu entries with the selected paths, or with
// --register / --unregister to write or remove those entries.
#include "handover.h"
#include "shellentries.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--register")} ||
        arguments == QStringList{QStringLiteral("--unregister")}) {
        QString error;
        const bool ok = arguments.first() == QLatin1String("--register")
                            ? ShellEntries::Register(QCoreApplication::applicationFilePath(), &error)
                            : ShellEntries::Unregister(&error);
        if (!ok)
            std::fprintf(stderr, "VidobranaUploaderShell: %s\n", qPrintable(error));
        return ok ? 0 : 1;
    }
    const QStringList paths = ShellHandOver::PathsFromArguments(arguments, QDir::currentPath());
    if (paths.isEmpty())
        return ShellHandOver::NoPaths;
    return ShellHandOver::InvokeCommand(paths, [](int ms) { QThread::msleep(ms); });
}
