#pragma once

#include <QFile>
#include <QString>

#include <memory>
#include <optional>

// Links in folders that other users may write, such as a shared drop folder. As with the kernel's
// protected_symlinks, a link is followed only when the user running the program owns it, so a link
// someone else planted never leads the program to this user's own files.

// False when the path ends in a link of another user, or in a chain of links that holds one or loops.
// Anything else, a missing path included, is true.
bool MayFollowLinks(const QString &path);

// Which regular file a path stood for.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// The regular file the path leads to through this user's links only; none for anything else.
std::optional<FileIdentity> RegularFileIdentity(const QString &path);
// Opens that file for reading: this user's links are followed, the file itself is opened without
// following a link and must still be the one of expected. Null with the reason in *error.
std::unique_ptr<QFile> OpenRegularFile(const QString &path, const FileIdentity &expected, QString *error);
