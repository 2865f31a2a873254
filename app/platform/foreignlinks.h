#pragma once

#include "core/fileidentity.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Paths that another user may change: watched and shared folders, dropped or added folders, the
// download folder. Every read of a queued file and every walk of a folder goes through here. A path
// is resolved one name at a time from the folder before it, never by the kernel in one go, so a link
// is followed only when this user (or root) made it, in the middle of a path as well as at its end:
// a link that someone else planted never leads the program to this user's own files. Files are
// opened without blocking and only when they are regular files, and a file can be held to the
// identity it had when it was first seen.

enum class PathRefusal
{
    None,
    Missing,
    ForeignLink, // a link of another user, or a chain of links that loops
    NotRegular,  // a pipe, socket or device where a file was expected, or no folder where one was
    Changed,     // another file than the one first seen
    Failed,      // any other error; the reason says which
};

// What a path leads to.
struct PathLook
{
    PathRefusal refusal = PathRefusal::Missing;
    bool isDir = false;
    bool isFile = false; // a regular file
    FileIdentity identity;
    qint64 size = -1;
    QString reason; // the system's text for Failed
};

// Nothing is opened for reading: a pipe or a device is only looked at.
PathLook LookAtPath(const QString &path);
// False when some name of the path is a link of another user, or the links loop. Anything else, a
// missing path included, is true.
bool MayFollowLinks(const QString &path);
// The regular file the path leads to; none for anything else.
std::optional<FileIdentity> RegularFileIdentity(const QString &path);
// Opens the regular file the path leads to for reading; with expected, it must still be that file.
// Null with the refusal and its text.
std::unique_ptr<QFile> OpenRegularFile(const QString &path, const std::optional<FileIdentity> &expected,
                                       PathRefusal *refusal, QString *error);
// The user's text for a refusal (the message catalogue's); detail is the system's reason for Failed.
QString RefusalText(PathRefusal refusal, const QString &detail = {});

// A folder held open: what it holds is found from the handle, so renaming or replacing the folder's
// path afterwards does not change which folder that is.
class CheckedFolder
{
public:
    CheckedFolder() = default;
    ~CheckedFolder();
    CheckedFolder(CheckedFolder &&other) noexcept;
    CheckedFolder &operator=(CheckedFolder &&other) noexcept;
    CheckedFolder(const CheckedFolder &) = delete;
    CheckedFolder &operator=(const CheckedFolder &) = delete;

    // Closed when the path does not lead to a folder by the rule above.
    static CheckedFolder Open(const QString &path, PathRefusal *refusal = nullptr);
    bool IsOpen() const { return m_fd >= 0; }
    QString Path() const { return m_path; }
    FileIdentity Identity() const { return m_identity; }
    // A path that names this very folder for as long as it is held, for calls that take only a path
    // (a watch, a file created inside it). Empty when closed.
    QString HandlePath() const;

    struct Entry
    {
        QString name;
        bool isDir = false;
        bool isLink = false; // a link this user may follow, to what isDir says
        FileIdentity identity;
    };
    // The regular files and folders in it, unsorted. A link counts as what it leads to when it may be
    // followed and is left out otherwise.
    std::vector<Entry> Entries() const;

private:
    int m_fd = -1;
    QString m_path;
    FileIdentity m_identity;
};

// Full paths of the regular files directly in the folder, in case-insensitive order.
void ListFiles(const QString &folder, QStringList &list, bool filterOn, bool include, const QString &extensions);
// Full paths of the folders directly in the folder, in case-insensitive order.
void ListSubfolders(const QString &folder, QStringList &list);
// Files of all subfolders (breadth first, each real folder once) when recursive, then the folder's
// own files.
void EnumerateFolder(QStringList &list, const QString &folder, bool recursive, bool include, const QString &extensions,
                     bool filterOn);
// As EnumerateFolder; asks "Projít podsložky?" unless noQuestion, which means recursive.
void EnumerateFolderAsk(QStringList &list, const QString &folder, bool noQuestion, bool include,
                        const QString &extensions, bool filterOn);
