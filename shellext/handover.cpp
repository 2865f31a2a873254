#include "handover.h"

#include "platform/desktopintegration.h"
#include "platform/instance.h"

#include <QDir>
#include <QProcess>

namespace ShellHandOver {

QStringList PathsFromArguments(const QStringList &arguments, const QString &workingFolder)
{
    QStringList paths;
    const QDir folder(workingFolder);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i == 0 && arguments[i] == QLatin1String("--"))
            continue;
        if (!arguments[i].isEmpty())
            paths << QDir::cleanPath(folder.absoluteFilePath(arguments[i]));
    }
    return paths;
}

int InvokeCommand(const QStringList &paths, const Sleep &sleep)
{
    QStringList lines;
    for (const QString &path : paths) {
        if (IsHandOverLine(path))
            lines << path;
    }
    if (lines.isEmpty())
        return NotSent;

    InstanceClient client;
    if (!client.connectToRunning()) {
        const QString program = ReadRegisteredProgramPath();
        if (program.isEmpty())
            return NotSent;
        // No arguments: the paths travel by the hand-over once the program answers.
        if (!QProcess::startDetached(program, {}))
            return NotSent;
        sleep(1000);
        bool found = client.connectToRunning();
        for (int n = 1; n <= 5 && !found; ++n) {
            sleep(500 * n);
            found = client.connectToRunning();
        }
        if (!found)
            return NotSent;
    }
    return client.sendHandOver(lines) ? Sent : NotSent;
}

} // namespace ShellHandOver
