#pragma once

#include <QString>
#include <QStringList>

// The file-manager entries that run the helper with the selected files and folders: a Nautilus
// script, a Nemo action, a Dolphin service menu and a Thunar custom action (merged into the user's
// uca.xml). Written all or nothing; registering twice leaves one of each; unregistering removes
// exactly ours.
namespace ShellEntries {

QString NautilusScriptPath();
QString NemoActionPath();
QString DolphinServiceMenuPath();
QString ThunarActionsPath();

// The argument quoted for a POSIX shell: single quotes, an inner ' written as '\''.
QString ShellQuote(const QString &argument);

// False with a reason when anything could not be prepared or written; nothing is then left changed.
bool Register(const QString &helperPath, QString *error);
bool Unregister(QString *error);

// The Thunar actions file with our action added (any earlier copy of it replaced) or removed; false
// when the text is no well-formed actions file.
bool MergeThunarAction(const QByteArray &original, const QString &helperPath, QByteArray *merged);
bool RemoveThunarAction(const QByteArray &original, QByteArray *result);

} // namespace ShellEntries
