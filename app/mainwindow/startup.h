#pragma once

#include "core/settings.h"

#include <QString>
#include <QStringList>

// The program's start: it becomes the running instance, or hands its arguments to the one that
// runs and ends. arguments are always the command line without the program name.

// Exactly one argument, "/min".
bool IsMinimiseOnly(const QStringList &arguments);
// What a second start hands over: arguments beginning with "-p" first, those beginning with "-b"
// left out, the others in their order, relative paths made absolute against workingFolder.
QStringList BuildForwardList(const QStringList &arguments, const QString &workingFolder);
// "nastaveni"/"single" of the settings file found in an existing-file-only search; false when there
// is no such file or it cannot be read.
bool ReadSingleInstanceSetting(const QString &settingsFileName);

// The texts of --help and --version.
QString CommandLineHelp();
QString VersionText();

int RunVidobranaUploader(int &argc, char **argv);
