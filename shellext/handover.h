#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the file-manager helper does with a selection: hands the paths to the running program, or
// starts the program from its registered path and hands them over once it answers.
namespace ShellHandOver {

enum ExitCode
{
    Sent = 0,
    NoPaths = 1,
    NotSent = 2
};

// The command line's paths, made absolute against the folder, in order; one leading "--" ends the
// options, so names after it may begin with "-". A local "file://" URI stands for its path.
QStringList PathsFromArguments(const QStringList &arguments, const QString &workingFolder);

// Waits between the searches for a started program; tests may count instead of sleeping.
using Sleep = std::function<void(int ms)>;

// Finds the running program, else starts the registered one and searches after 1000 ms and then
// five more times, waiting 500 * n ms after the n-th; sends the paths that can travel.
int InvokeCommand(const QStringList &paths, const Sleep &sleep);

} // namespace ShellHandOver
