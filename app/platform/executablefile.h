#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Checks and replacement of the program's own executable for a self-update.

// A download this size or smaller is no program.
inline constexpr qint64 MinimumProgramSize = 500000;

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

// Replaces target by a copy of source: the copy goes to a private folder (mode 0700) beside the target, is
// flushed, passes checkCopy (given the copy's path; empty or the reason), gets the target's mode without
// setuid, setgid and sticky bits (and, as root, its owner and group) and is renamed over the target, so
// the old program stays whole until that moment. Neither path may be a link, and both must be plain
// files. Empty on success, else the reason; the private folder never stays.
QString ReplaceExecutable(const QString &source, const QString &target,
                          const std::function<QString(const QString &copy)> &checkCopy = {});

// Removes the private folders of this user that an interrupted replacement left beside the executable.
void RemoveReplacementLeftovers(const QString &executable);

// Starts the program in a session of its own with stdin, stdout and stderr on /dev/null and no other
// descriptor of ours, and does not wait. The process id, or -1 when it could not be started.
qint64 StartDetached(const QString &program, const QStringList &arguments, const QString &workingFolder);
// Runs the program with stdin, stdout and stderr on /dev/null and waits for it: its exit code, or -1
// when it could not be started, did not exit normally or was killed after timeoutMs.
int RunAndWait(const QString &program, const QStringList &arguments, int timeoutMs);
