#pragma once

#include <QString>
#include <QStringList>

// Checks and replacement of the program's own executable for a self-update.

// An ELF executable for this machine: the class, byte order and machine of the running program, and
// the type of an executable or a position-independent one.
bool ElfMatchesRunningProgram(const QString &path);
// Some process of this user other than this one runs the file (same device and inode), which
// processes of other users would not show.
bool ExecutableRunning(const QString &path);
// The folder lies on a file system that lets programs run (not mounted noexec).
bool FolderAllowsExec(const QString &folder);
// The folder may be written by this process.
bool FolderWritable(const QString &folder);
bool RunningAsRoot();

// Replaces target by a copy of source: the copy goes to a side file in the target's folder, is flushed,
// gets the target's mode (and, as root, its owner and group) and is renamed over the target, so the old
// program stays whole until that moment. Empty on success, else the reason; the side file never stays.
QString ReplaceExecutable(const QString &source, const QString &target);

// Removes the side files of this user that an interrupted replacement left beside the executable.
void RemoveReplacementLeftovers(const QString &executable);

// Starts the program in a session of its own with stdin, stdout and stderr on /dev/null and no other
// descriptor of ours, and does not wait. The process id, or -1 when it could not be started.
qint64 StartDetached(const QString &program, const QStringList &arguments, const QString &workingFolder);
// Runs the program with stdin, stdout and stderr on /dev/null and waits for it: its exit code, or -1
// when it could not be started, did not exit normally or was killed after timeoutMs.
int RunAndWait(const QString &program, const QStringList &arguments, int timeoutMs);
