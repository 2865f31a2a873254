#pragma once

#include <QString>

// File names for downloads. Names come from the service's answers or from links, so they are reduced
// to one plain name before they are joined to the download folder.

// No "/" or "\", none of the characters FAT and exFAT refuse (" * : < > ? |, shown as "_"), no "..", no
// control characters, no leading dot, no trailing dot or blank, at most maxBytes in UTF-8 (cut at a
// character boundary; 255 bytes are also at most 255 UTF-16 units, the FAT and exFAT bound); an empty
// result gives "video".
QString PlainFileName(const QString &name, int maxBytes = 255);
// A plain name split at its last dot. The part after it counts as the extension only when it is 1 to
// 16 letters or digits; otherwise the whole name is the stem, so a long "extension" is cut like any
// name instead of making every numbered name too long.
void SplitFileName(const QString &name, QString *stem, QString *suffix);
// The link's last path segment, percent-decoded and made plain.
QString FileNameOfUrl(const QByteArray &url);
// "name.mp4" for n < 0, else "name(" + n as three digits + ").mp4".
QString NumberedFileName(const QString &stem, const QString &suffix, int n);
// The bytes a stem may take so that "stem(999).suffix.part" still fits a 255-byte name.
int StemBudget(const QString &suffix);

// Some directory entry holds the name: a file, a folder or a link, a dangling one included.
bool NameHeld(const QString &path);
// Moves the finished side file into the folder under "stem.suffix", or, when that name is held, the
// first free "stem(000).suffix" … "stem(999).suffix". A name is never replaced nor followed, also
// when another program takes it meanwhile. The final path, or empty with the reason in *error.
QString MoveToFreeName(const QString &sidePath, const QString &folder, const QString &stem, const QString &suffix,
                       QString *error);
// Replaces target with the finished side file in one step.
bool ReplaceWith(const QString &sidePath, const QString &target, QString *error);
