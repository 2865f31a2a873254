#pragma once

#include <QByteArray>
#include <QCollator>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <vector>

// Shared helpers: display formats, file and folder queries, the settings-folder search and its
// write test, natural order, path shortening and folder enumeration. Query helpers never throw;
// they answer with a neutral value (empty text, -1, false).

// "%.2n" ladders with the system locale's separators: B, KB, MB (FormatSize) or up to TB.
QString FormatSize(double bytes);
QString FormatSizeLong(double bytes);
// FormatSize of the file's size, "---" when it cannot be read.
QString FormatFileSize(const QString &path);
// B/s below 500, kB/s below 4096 kB/s, MB/s above.
QString FormatSpeed(double bytesPerSecond);
// [d d ][hh:]mm:ss, computed in 16-bit unsigned parts (the minute count wraps at 65536).
QString FormatDuration(double seconds);
// Local time as "yyyy-mm-dd hh:nn:ss".
QString NowText();

// Size of an existing file, -1 otherwise.
qint64 GetFileSize64(const QString &path);

enum class KnownFolder
{
    LocalAppData,  // $XDG_CONFIG_HOME, else ~/.config
    CommonAppData, // /var/lib ($VIDOBRANA_TEST_COMMON_DATA in tests)
    ProgramFolder, // the folder of the running executable
    Documents,
};
// The folder with a trailing "/", empty when it cannot be determined.
QString GetKnownFolder(KnownFolder folder);
// The file manager's Send To folder (Thunar's "sendto") with a trailing "/".
QString GetSendToFolder();

// The settings-folder candidates in search order, each with a trailing "/": the program's folder (only
// where the probe below allows it), then the user's and the machine's data folders.
QStringList SettingsFolderCandidates();
// Whether settings may live beside the program in the given folder; installed by the platform layer
// at start. Without a probe the folder is allowed.
using ProgramFolderProbe = bool (*)(const QString &folder);
void SetProgramFolderProbe(ProgramFolderProbe probe);
// Folder (with a trailing "/") for the settings file, empty when none qualifies.
QString FindSettingsFolder(const QString &fileName, bool writeTest, bool existingOnly);
QString FindSettingsFolder(const QString &fileName, bool writeTest, bool existingOnly, const QStringList &candidates);
// True when the settings file can be written at the path. Never changes an existing file's bytes.
// Folders it had to make stay unless keepNewFolders is off.
bool TestSettingsFile(const QString &path, bool showMessages, bool keepNewFolders = true);
// The settings file the start-up search would read once folder holds the file and the file at
// leaving is gone: that folder's, another one found first, or empty when the search never looks
// in folder.
QString SettingsFileReadFirst(const QString &folder, const QString &fileName, const QString &leaving);

// Random text drawn from the given alphabet, or from the switched-on digit, lower-case and upper-case
// alphabets (all three when none is on).
QString RandomText(int length, bool useLower, bool useUpper, const QString &alphabet = QString(),
                   bool useDigits = true);

// TLS availability comes from the network library, which the core does not link: the service layer
// installs a probe at start (see service/tlscheck.h). Without a probe the answer is false.
using TlsSupportProbe = bool (*)();
void SetTlsSupportProbe(TlsSupportProbe probe);
// The folder arguments are kept for the callers; TLS is part of the linked network library here.
bool HasTlsLibraries(const QString &folder);
bool FindTlsLibraries(const QString &programFolder);

// Always false: no 32-bit-on-64-bit mode exists on this platform.
bool IsWow64();

// Natural, case-insensitive order ("a2" before "a10"): negative, 0 or positive.
int CompareNatural(const QString &a, const QString &b);
// Appends text's collation key to keys: bytes ending with the only 0 byte among them, which order
// texts as CompareNatural does when compared as C strings; for sorting many texts. False, with
// nothing appended, when no collator could be made.
bool AppendNaturalSortKey(QStringView text, std::vector<char> &keys);

// Sorts texts as QString::compare with Qt::CaseInsensitive orders them, equal ones by their exact
// text, so that equal texts end up next to each other. Each text is case-folded once instead of at
// every compare.
void SortCaseInsensitive(QStringList &texts);

// Appends the pieces of text cut at each separator; with unique, pieces already in the list are
// skipped except the last one.
void SplitText(const QString &separator, const QString &text, QStringList &list, bool unique);
// Folder path for display with middle folders replaced by "..".
QString ShortenPath(const QString &path);
// Extension filter by substring of the list; an empty list passes everything.
bool MatchesExtensionList(const QString &path, const QString &extensions, bool include);

// Asks "Projít podsložky?" with the shortened folder path; true for Yes. The folder walks themselves
// are in platform/foreignlinks.h.
bool AskWalkSubfolders(const QString &folder);

// The list the "Add folder" command filters with.
QString VideoExtensionList();
// The file chooser's filter of the same video types (in lower and upper case, as the chooser tells
// case apart here), then all files.
QString VideoFileFilter();

// Processes events for the given time, then returns.
void PumpMessagesFor(int ms);
// Milliseconds of a monotonic clock, wrapping in 32 bits like the tick counts the rules compare.
quint32 TickCount();

// Non-empty and only the characters 0-9.
bool IsAllDigits(const QString &text);

// Fills each "%s" of the format with the kernel's major, minor and patch numbers and the rest of the
// release text ("%%" gives "%").
QString FormatOsVersion(const QString &format);
QString FormatOsVersion(const QString &format, const QString &kernelRelease);
// PRETTY_NAME of /etc/os-release, else "Linux".
QString OsPrettyName();

// Reversible scrambling of the UTF-8 form into groups of three decimal digits.
QString ScrambleText(const QString &text);
QString UnscrambleText(const QString &text);
