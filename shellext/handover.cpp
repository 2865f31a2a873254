/*
 * Turns a file manager's command line into clean absolute paths and gets them to the running
 * program. The paths from PathsFromArguments go to InvokeCommand, which connects, starting the
 * program first if none answers, and sends them all in one hand-over.
 */
#include "handover.h"

#include "platform/desktopintegration.h"
#include "platform/instance.h"

#include <QDir>
#include <QProcess>
#include <QUrl>

namespace ShellHandOver {

QStringList PathsFromArguments(const QStringList &arguments, const QString &workingFolder)
{
    QStringList paths;
    const QDir folder(workingFolder);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Only the first argument is an end mark: "-- --" still yields a file named "--".
        if (i == 0 && arguments[i] == QLatin1String("--"))
            continue;
        const QString &argument = arguments[i];
        if (argument.startsWith(QLatin1String("file://"))) {
            const QUrl url(argument, QUrl::StrictMode);
            const QString host = url.host();
            if (url.isValid() && url.isLocalFile() && (host.isEmpty() || host == QLatin1String("localhost")))
                paths << QDir::cleanPath(url.toLocalFile());
        } else if (!argument.isEmpty()) {
            paths << QDir::cleanPath(folder.absoluteFilePath(argument));
        }
    }
    return paths;
}

int InvokeCommand(const QStringList &paths, const Sleep &sleep)
{
    // Filtered before connecting, so a selection with nothing to send does not start the program.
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
        // The waits add up to at most 8500 ms: 1000, then 500 + 1000 + 1500 + 2000 + 2500.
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
