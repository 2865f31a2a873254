#pragma once

#include <QString>

// Where the running program is installed, and where the helper programs shipped with it are.

inline constexpr char ProgramFileName[] = "VidobranaUploader";

// A folder of the system rather than of this user: one the user cannot write, one owned by root while
// the user is not root, or one under /usr. Nothing of ours is written beside a program there.
bool IsSystemProgramFolder(const QString &folder);
// The executable belongs to the package manager: dpkg, rpm or pacman lists it. Runs the package
// manager and waits for it (up to 10 s): never on the window's thread (see PackageManagedQuestion).
bool IsPackageManaged(const QString &executable);
// A helper program shipped with this one: beside the executable (a build folder), else in the install
// prefix's libexec/VidobranaUploader/. Empty when neither exists.
QString HelperProgramPath(const QString &name);
// The same for the program installed in programFolder.
QString HelperProgramPath(const QString &name, const QString &programFolder);
// The program a helper belongs to: ProgramFileName in the folder from which HelperProgramPath finds
// this very helper. Empty when there is none.
QString ProgramOfHelper(const QString &helperPath);
// Only root can change what the path names: it and every folder above it, links resolved, belong to
// root and no one else may write them (a sticky folder excepted: others cannot move root's entries).
bool OnlyRootCanChange(const QString &path);
// Makes the settings-folder search of core/funkce.h skip the program's folder when it is a system one.
void InstallProgramFolderProbe();
