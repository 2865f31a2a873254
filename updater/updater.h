#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// SdxUp_updater: replaces the program's executable by a downloaded one and starts it again. The runner
// script of a self-update calls it up to three times from the folder that holds the download `name`
// and "name.dat" (the target's path):
//   name             window mode: wait for the old program to end, replace it; 0 on success, else 1
//   /elevate name hash   only when the target's folder is not writable: "/move name hash" through
//                        pkexec, run by the updater installed with the target and owned by root; 0
//   /move name hash      replaces the program installed with this updater (not the ".dat"'s target) by
//                        the download, which must have that SHA-256; 0 on success, else 1
//   /restart name hash   starts the target in its folder, in a session of its own, with the program's
//                        own arguments ("name.args"); when the target does not have that SHA-256 the
//                        update failed and the program is told why ("--update-failed=" + the reason
//                        in "name.failed"); 0
//   (nothing)        1
// A failing window mode or /elevate writes its reason to "name.failed" in the work folder.

namespace UpdaterTexts {
inline const QString ProblemFound = QStringLiteral("Problem found ...");
inline const QString Deleting = QStringLiteral("Deleting old file ...");
inline const QString Moving = QStringLiteral("Moving downloaded file to desired directory ...");
inline const QString Success = QStringLiteral("Success. Restarting program now ...");
QString Missing(const QString &target, const QString &download);
} // namespace UpdaterTexts

// How long the window mode waits; the tests shorten nothing, the values are the program's.
struct UpdaterTiming
{
    int startDelayMs = 200;
    int failureShowMs = 4000;
    int deleteTries = 6;
    int retryMs = 2000;
};

// The target path written by the program: the whole of "name.dat", UTF-8. Empty when missing.
QString ReadUpdateTarget(const QString &name);
// The program's arguments written beside it: "name.args", UTF-8, each argument ended by NUL.
QStringList ReadUpdateArguments(const QString &name);
// Why the update failed, for "name.failed" (the last reason written wins).
void WriteUpdateFailure(const QString &name, const QString &reason);

// The window mode's steps. status gets every status text as it is shown; waits keep the event loop
// running, so a window stays painted and movable.
int RunWindowMode(const QString &name, const std::function<void(const QString &)> &status,
                  const UpdaterTiming &timing = {});
// The replacement shared by the window mode and /move. The private copy must be a program of this
// machine's kind above MinimumProgramSize and, unless sha256 is empty, have that SHA-256 (hex). Empty on
// success, else the reason.
QString MoveDownload(const QString &download, const QString &target, const QByteArray &sha256);
int RunElevate(const QString &name, const QByteArray &sha256, const QString &ownPath);
int RunMove(const QString &name, const QByteArray &sha256);
int RunRestart(const QString &name, const QByteArray &sha256);

// The whole program: parses the command line, shows the window where a display exists.
int RunUpdater(int argc, char **argv);
