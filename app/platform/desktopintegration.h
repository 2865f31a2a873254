#pragma once

#include <QString>
#include <QStringList>

// The desktop's per-user entries through which the program starts with the session, appears in the
// file manager's menus, and tells the file-manager helper where it lives. Every file is written
// atomically, in UTF-8, for the current user only.

// One argument of a desktop entry's Exec key as desktop entries quote it: quoted when
// it holds a reserved character, with '"', '`', '$' and '\' escaped inside the quotes, and '%'
// doubled. The result still needs EscapeDesktopValue before it goes into the file.
QString QuoteExecArgument(const QString &argument);
// A string value of a desktop entry: '\', newline, tab and carriage return escaped.
QString EscapeDesktopValue(const QString &value);
// The reverse of both, for an Exec value as read from a file: the arguments, field codes kept as they
// stand ("%F"); empty when the quoting is broken.
QStringList SplitExecValue(const QString &rawValue);

// $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME (default ~/.local/share), without a trailing
// "/"; relative values count as unset.
QString ConfigHome();
QString DataHome();
// The folders of $XDG_CONFIG_DIRS in order (default /etc/xdg).
QStringList ConfigDirs();

// Start with the session: $XDG_CONFIG_HOME/autostart/VidobranaUploader.desktop.
enum class AutostartState
{
    Off,
    On,
    Minimized
};
QString AutostartEntryPath();
// On when the entry starts exactly this program, Minimized when with "/min" alone; anything else
// (another program path, other arguments, Hidden=true, no entry) is Off.
AutostartState ReadAutostart(const QString &programPath);
// Off removes the entry.
bool WriteAutostart(const QString &programPath, AutostartState state, QString *error = nullptr);

// The "Open With" entry for all files: $XDG_DATA_HOME/applications/vidobrana-uploader-sendorix.desktop.
QString SimpleShellVerbPath();
bool SetSimpleShellVerb(const QString &programPath, bool create, QString *error = nullptr);

// The Send To entry in GetSendToFolder().
QString SendToEntryPath();
bool SetSendToShortcut(const QString &programPath, bool create, QString *error = nullptr);

// Where the file-manager helper finds the program: "Path=" in
// $XDG_CONFIG_HOME/VidobranaUploader/registry.ini. Empty when missing.
QString RegistryIniPath();
QString ReadRegisteredProgramPath();
bool WriteRegisteredProgramPath(const QString &programPath, QString *error = nullptr);
bool RemoveRegisteredProgramPath(QString *error = nullptr);
