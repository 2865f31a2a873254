#include "funkce.h"

#include "messages.h"
#include "userprompt.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <unicode/ucol.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// This is 40 * 1024 * 1024 bytes. An existing file of this size or more fails TestSettingsFile
// before it is opened, and without a message.
constexpr qint64 kSettingsTestLimit = 41943040;
constexpr char16_t kDelimiter = u'/';

QString WithDelimiter(const QString &folder)
{
    // An empty folder stays empty. With a delimiter it would turn into "/", the root of the file
    // system.
    if (folder.isEmpty() || folder.endsWith(kDelimiter))
        return folder;
    return folder + kDelimiter;
}

// "%.2n": thousands separators and two decimals.
QString FormatGrouped(double value)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}

// "%.Nf": decimals, no thousands separators.
QString FormatFixed(double value, int decimals)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

QString ProgramCaption()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Vidobrana Uploader") : name;
}

bool WriteAndReadBack(QFile &file, const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    // The flush brings out errors that buffering would hide, such as a full disk, before the text
    // is read back from the start.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.seek(0))
        return false;
    return file.read(bytes.size()) == bytes;
}

bool ProbeNewFile(const QString &path, const QString &text, bool keepNewFolders)
{
    // The missing folder levels, deepest first, so that a probe that only looks can take them away.
    QStringList missing;
    // For /a/b/c/file with just /a present this collects /a/b/c and then /a/b. It has to run
    // before mkpath, which would make the missing levels look like old ones.
    for (QString folder = QFileInfo(path).absolutePath(); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).absolutePath()) {
        // The parent of the root is the root itself, so without this stop the loop might not end.
        if (QDir(folder).isRoot())
            break;
        missing << folder;
    }
    bool ok = false;
    if (QDir().mkpath(QFileInfo(path).absolutePath())) {
        QFile file(path);
        // NewOnly: a file that appeared meanwhile is never clobbered.
        if (file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
            ok = WriteAndReadBack(file, text);
            file.close();
            // remove stands first in the condition, so the probe file is taken away even when
            // writing to it failed.
            ok = file.remove() && ok;
        }
    }
    if (!keepNewFolders) {
        // rmdir takes only an empty folder: whatever another program put there meanwhile stays.
        for (const QString &folder : std::as_const(missing))
            QDir().rmdir(folder);
    }
    return ok;
}

bool ProbeExistingFile(const QString &path, const QString &text)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    // Root passes every permission check; the missing write bits still mark the file read-only.
    if (!(info.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther)))
        return false;
    QFile file(path);
    // Append does not truncate, and nothing is written: the user's settings keep every byte.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        return false;
    file.close();
    // A save replaces the file through a side file in the same folder, so that must work too.
    QTemporaryFile side(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    // open fails when the folder does not allow new files, even if the settings file itself is
    // writable.
    if (!side.open())
        return false;
    return WriteAndReadBack(side, text);
}

QCollator &NaturalCollator()
{
    // One collator per thread, because a QCollator must not be used from several threads at once,
    // and building one for each comparison would be slow.
    thread_local QCollator collator = [] {
        // The C locale gets a plain code-point comparison without numeric mode.
        QLocale locale = QLocale::system();
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        // Digit runs compare as numbers, so "clip2" comes before "clip10".
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

// Null until SetTlsSupportProbe is called, and HasTlsLibraries answers false as long as it is.
TlsSupportProbe g_tlsProbe = nullptr;
// Null has the opposite effect here: without a probe the program folder is accepted as a
// candidate.
ProgramFolderProbe g_programFolderProbe = nullptr;

// Gives the byte that ScrambleText and UnscrambleText XOR with. It depends on the total length as
// well as the position, so both directions must pass the same length. For length 1 and position 0
// it is 73 + 0 + 92 = 165.
quint8 ScrambleMix(qsizetype length, qsizetype position)
{
    return quint8((length * 73 + position * 151 + 0x5C) & 0xFF);
}

} // namespace

QString FormatSize(double bytes)
{
    // MB is the largest unit here: 1536 bytes show as 1.50 KB, while 5 GB show as 5120.00 MB, with
    // the separators of the system locale.
    double x = bytes;
    if (x < 1024)
        return FormatGrouped(x) + QStringLiteral(" B");
    x /= 1024;
    if (x < 1024)
        return FormatGrouped(x) + QStringLiteral(" KB");
    x /= 1024;
    return FormatGrouped(x) + QStringLiteral(" MB");
}

QString FormatSizeLong(double bytes)
{
    static const char *const units[] = {" B", " KB", " MB", " GB", " TB"};
    double x = bytes;
    int unit = 0;
    // Stops at the last unit, so larger values simply grow in TB. 5368709120 is divided three
    // times and shows as 5.00 GB.
    while (x >= 1024 && unit < 4) {
        x /= 1024;
        ++unit;
    }
    return FormatGrouped(x) + QLatin1String(units[unit]);
}

QString FormatFileSize(const QString &path)
{
    const qint64 size = GetFileSize64(path);
    // A negative size means there is no regular file at the path, which is kept apart from an
    // empty file's 0.00 B.
    return size < 0 ? QStringLiteral("---") : FormatSize(double(size));
}

QString FormatSpeed(double bytesPerSecond)
{
    double x = bytesPerSecond;
    // The switch to kB comes at 500 and not at 1024, so 512 shows as 0.5 kB/s. In the same way kB
    // runs up to 4096, which becomes 4.0 MB/s.
    if (x < 500)
        return FormatFixed(x, 0) + QStringLiteral(" B/s");
    x /= 1024;
    if (x < 4096)
        return FormatFixed(x, 1) + QStringLiteral(" kB/s");
    return FormatFixed(x / 1024, 1) + QStringLiteral(" MB/s");
}

QString FormatDuration(double seconds)
{
    // A remaining time of an idle line is infinite; show it as nothing left rather than garbage. Whole
    // 64-bit counts, so that a long queue on a slow line shows its true days; beyond any sensible
    // time the value is held at the bound.
    constexpr double Longest = 1e15;
    const double x = (std::isfinite(seconds) && seconds > 0) ? std::min(seconds, Longest) : 0.0;
    const qint64 total = qint64(std::floor(x));
    const qint64 s = total % 60;
    const qint64 m = total / 60 % 60;
    const qint64 h = total / 3600 % 24;
    const qint64 d = total / 86400;
    QString result;
    if (d > 0)
        result += QString::number(d) + QStringLiteral(" d ");
    if (d > 0 || h > 0)
        result += QStringLiteral("%1:").arg(h, 2, 10, QLatin1Char('0'));
    result += QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return result;
}

QString NowText()
{
    // Every worker stamps several log lines per request; the local time's conversion (which looks at
    // the time zone file each time) is made once a second for all of them. Never destroyed: a worker
    // may still log while the program exits.
    struct Shown
    {
        std::mutex lock;
        qint64 second = std::numeric_limits<qint64>::min();
        QString text;
    };
    static Shown *const shown = new Shown;
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    std::lock_guard locker(shown->lock);
    if (second != shown->second) {
        shown->text = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        shown->second = second;
    }
    return shown->text;
}

qint64 GetFileSize64(const QString &path)
{
    if (path.isEmpty())
        return -1;
    const QFileInfo info(path);
    // A folder gives -1 like a missing file, since its size would say nothing about content.
    return info.isFile() ? info.size() : -1;
}

QString GetKnownFolder(KnownFolder folder)
{
    QString path;
    switch (folder) {
    case KnownFolder::LocalAppData: {
        path = qEnvironmentVariable("XDG_CONFIG_HOME");
        // The XDG base directory rules ask for a relative value to be ignored, so it is treated
        // like an unset one.
        if (path.isEmpty() || QDir::isRelativePath(path)) {
            const QString home = QDir::homePath();
            path = home.isEmpty() ? QString() : home + QStringLiteral("/.config");
        }
        break;
    }
    case KnownFolder::CommonAppData:
        // Tests run as root, who could write the real one.
        path = qEnvironmentVariable("VIDOBRANA_TEST_COMMON_DATA", QStringLiteral("/var/lib"));
        break;
    case KnownFolder::ProgramFolder:
        // Qt needs the application object to know its folder. Without one the path stays empty,
        // and SettingsFolderCandidates drops it.
        if (QCoreApplication::instance())
            path = QCoreApplication::applicationDirPath();
        break;
    case KnownFolder::Documents:
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    }
    return WithDelimiter(path);
}

QString GetSendToFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || QDir::isRelativePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Thunar/sendto/");
}

QStringList SettingsFolderCandidates()
{
    const QString folderName = QStringLiteral("VidobranaUploader/");
    const QString local = GetKnownFolder(KnownFolder::LocalAppData);
    const QString common = GetKnownFolder(KnownFolder::CommonAppData);
    const QString program = GetKnownFolder(KnownFolder::ProgramFolder);
    QStringList candidates;
    // The order of the list is the order of preference: the program folder, then the user's
    // folders, then the common ones. Both search functions depend on it.
    if (!g_programFolderProbe || g_programFolderProbe(program))
        candidates << program;
    // Without the check an unknown user folder would leave the bare relative name, which would
    // point into the current directory.
    candidates << (local.isEmpty() ? QString() : local + folderName) << local;
    candidates << common + folderName << common;
    // An empty entry would make the search test the file name relative to the current directory.
    candidates.removeAll(QString());
    return candidates;
}

void SetProgramFolderProbe(ProgramFolderProbe probe)
{
    g_programFolderProbe = probe;
}

QString FindSettingsFolder(const QString &fileName, bool writeTest, bool existingOnly)
{
    return FindSettingsFolder(fileName, writeTest, existingOnly, SettingsFolderCandidates());
}

QString FindSettingsFolder(const QString &fileName, bool writeTest, bool existingOnly, const QStringList &candidates)
{
    // The first pass looks for a file that is already there, across the whole list. An existing
    // file in a late candidate thus wins over creating a new one in an early candidate.
    for (const QString &candidate : candidates) {
        const QString folder = WithDelimiter(candidate);
        const QString path = folder + fileName;
        // Messages are on here, because the user should hear about an existing settings file that
        // cannot be written.
        if (QFileInfo::exists(path) && (!writeTest || TestSettingsFile(path, true)))
            return folder;
    }
    if (existingOnly)
        return QString();
    for (const QString &candidate : candidates) {
        const QString folder = WithDelimiter(candidate);
        // Messages are off, since failing on one folder just moves the search to the next. Without
        // the write test the first candidate is returned, whether it exists or not.
        if (!writeTest || TestSettingsFile(folder + fileName, false))
            return folder;
    }
    return QString();
}

QString SettingsFileReadFirst(const QString &folder, const QString &fileName, const QString &leaving)
{
    const QString wanted = WithDelimiter(folder);
    for (const QString &candidate : SettingsFolderCandidates()) {
        const QString path = WithDelimiter(candidate) + fileName;
        // Tested before the existence check, so the wanted folder's path is returned even when no
        // file is there yet. A file in an earlier candidate is found first, because a search from
        // the top would also meet it first.
        if (WithDelimiter(candidate) == wanted)
            return path;
        // The file being left is passed over, as it is not meant to count at the next start.
        if (path != leaving && QFileInfo::exists(path))
            return path;
    }
    return QString();
}

bool TestSettingsFile(const QString &path, bool showMessages, bool keepNewFolders)
{
    if (path.isEmpty())
        return false;
    const QString text = RandomText(12, true, false, QString(), true);
    const QFileInfo info(path);
    // A missing file is tested by creating and removing one. An existing file is merely opened,
    // and the test text goes into a side file.
    if (!info.exists()) {
        const bool ok = ProbeNewFile(path, text, keepNewFolders);
        if (!ok && showMessages)
            Prompt().showError(QStringLiteral("Not possible to create settings file!\r\n\r\n") + path,
                               ProgramCaption());
        return ok;
    }
    if (info.size() >= kSettingsTestLimit)
        return false;
    const bool ok = ProbeExistingFile(path, text);
    if (!ok && showMessages)
        Prompt().showError(
            QStringLiteral("ERROR: Settings file read only!\r\n(delete it or change permissions)\r\n\r\n") + path,
            ProgramCaption());
    return ok;
}

QString RandomText(int length, bool useLower, bool useUpper, const QString &alphabet, bool useDigits)
{
    static const QString digits = QStringLiteral("0123456789");
    static const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    static const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    QString chars = alphabet;
    // A given alphabet overrides the three switches. A character that occurs twice in it is drawn
    // twice as often.
    if (chars.isEmpty()) {
        if (useDigits)
            chars += digits;
        if (useLower)
            chars += lower;
        if (useUpper)
            chars += upper;
    }
    // With all switches off the full set is used, because bounded and at need at least one
    // character to choose from.
    if (chars.isEmpty())
        chars = digits + lower + upper;
    QString result;
    result.reserve(qMax(0, length));
    for (int i = 0; i < length; ++i)
        result += chars.at(QRandomGenerator::global()->bounded(int(chars.size())));
    return result;
}

void SetTlsSupportProbe(TlsSupportProbe probe)
{
    g_tlsProbe = probe;
}

bool HasTlsLibraries(const QString &)
{
    return g_tlsProbe && g_tlsProbe();
}

bool FindTlsLibraries(const QString &programFolder)
{
    return HasTlsLibraries(programFolder);
}

bool IsWow64()
{
    return false;
}

int CompareNatural(const QString &a, const QString &b)
{
    return NaturalCollator().compare(a, b);
}

namespace {

// The ICU collator NaturalCollator uses inside, opened as QCollator opens it, so that its keys can
// be made in one call into a buffer that is used again.
class NaturalKeyMaker
{
public:
    NaturalKeyMaker()
    {
        // ICU calls do nothing once the status holds a failure, so the single check after the last
        // attribute covers the whole sequence.
        UErrorCode status = U_ZERO_ERROR;
        // ICU names locales with an underscore, so "en-US" is passed as "en_US".
        const QByteArray name = NaturalCollator().locale().bcp47Name().replace(u'-', u'_').toLatin1();
        m_collator = ucol_open(name.constData(), &status);
        ucol_setAttribute(m_collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        // Secondary strength tells accents apart but not case, which matches the case-insensitive
        // setting of NaturalCollator. The two must be changed together, or keys and comparisons
        // would order differently.
        ucol_setAttribute(m_collator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
        ucol_setAttribute(m_collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        ucol_setAttribute(m_collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
        if (U_FAILURE(status) && m_collator) {
            ucol_close(m_collator);
            m_collator = nullptr;
        }
    }
    ~NaturalKeyMaker()
    {
        if (m_collator)
            ucol_close(m_collator);
    }
    // A copy would hold the same ICU handle and close it a second time.
    NaturalKeyMaker(const NaturalKeyMaker &) = delete;
    NaturalKeyMaker &operator=(const NaturalKeyMaker &) = delete;

    bool Append(QStringView text, std::vector<char> &keys)
    {
        if (!m_collator)
            return false;
        const auto *chars = reinterpret_cast<const UChar *>(text.utf16());
        const auto length = int32_t(text.size());
        // ICU returns the size the whole key needs even when the buffer is too small. A key over
        // 512 bytes therefore costs a second call once, and the larger buffer is kept for later
        // texts.
        int32_t size = ucol_getSortKey(m_collator, chars, length, m_buffer.data(), int32_t(m_buffer.size()));
        if (size > int32_t(m_buffer.size())) {
            m_buffer.resize(size_t(size));
            size = ucol_getSortKey(m_collator, chars, length, m_buffer.data(), size);
        }
        if (size <= 0)
            return false;
        // The size includes the zero byte that ends an ICU key, so keys placed one after another
        // keep their boundaries.
        keys.insert(keys.end(), m_buffer.begin(), m_buffer.begin() + size);
        return true;
    }

private:
    UCollator *m_collator = nullptr;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(512);
};

} // namespace

bool AppendNaturalSortKey(QStringView text, std::vector<char> &keys)
{
    // Each thread has its own maker, as Append writes into the maker's buffer.
    thread_local NaturalKeyMaker maker;
    return maker.Append(text, keys);
}

void SplitText(const QString &separator, const QString &text, QStringList &list, bool unique)
{
    // With an empty separator the text stays whole, whereas QString::split would cut it between
    // the characters.
    const QStringList pieces = separator.isEmpty() ? QStringList{text} : text.split(separator);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const bool last = i == pieces.size() - 1;
        // The check also looks at what the list held before the call, and the last piece is
        // exempt. Splitting "a;a;b;b" at ";" into an empty list gives a, b, b.
        if (unique && !last && list.contains(pieces.at(i)))
            continue;
        list.append(pieces.at(i));
    }
}

QString ShortenPath(const QString &path)
{
    QStringList parts;
    SplitText(QString(kDelimiter), path, parts, false);
    const qsizetype n = parts.size();
    if (n < 2)
        return path;
    // Joins the levels before the last two parts. It reads parts anew on each call, so the loop
    // below sees the path get shorter as levels are replaced.
    auto prefix = [&] {
        QString result;
        for (qsizetype i = 0; i <= n - 3; ++i)
            result += parts.at(i) + kDelimiter;
        return result;
    };
    if (n >= 4) {
        // Levels become ".." from the left until the prefix is under 20 characters.
        // "/srv/recordings/holiday/clips/" starts with a prefix of 24, goes through 23 to 15, and
        // ends as "/../../holiday/clips".
        for (qsizetype i = 1; i <= n - 3; ++i) {
            if (prefix().size() < 20)
                break;
            parts[i] = QStringLiteral("..");
        }
    }
    // The last part is dropped: a file name, or the empty piece after a closing delimiter.
    const QString result = prefix() + parts.at(n - 2);
    // A path such as "/clip" leaves nothing after that, so it is returned unchanged.
    return result.isEmpty() ? path : result;
}

namespace {

// The text QString::compare(Qt::CaseInsensitive) compares in effect: each code point simply
// case-folded, in UTF-16 units of the same number, so that a plain compare of two of these orders
// as the case-insensitive one does.
QString FoldedForCompare(const QString &text)
{
    QString folded(text.size(), Qt::Uninitialized);
    const QChar *in = text.constData();
    QChar *out = folded.data();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = in[i].unicode();
        // A surrogate without its partner goes to the other branch and is handled as a single
        // unit, so the index cannot run past the end.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && in[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::toCaseFolded(QChar::surrogateToUcs4(unit, in[i + 1].unicode()));
            out[i] = QChar(QChar::highSurrogate(code));
            out[i + 1] = QChar(QChar::lowSurrogate(code));
            // The second half of the pair has been written already.
            ++i;
        } else {
            out[i] = QChar(char16_t(QChar::toCaseFolded(char32_t(unit))));
        }
    }
    return folded;
}

} // namespace

void SortCaseInsensitive(QStringList &texts)
{
    struct Entry
    {
        QString folded;
        qsizetype index;
    };
    // Folding once per text keeps the many comparisons of the sort plain. The index leads back to
    // the original spelling.
    std::vector<Entry> entries;
    entries.reserve(size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i)
        entries.push_back({FoldedForCompare(texts.at(i)), i});
    std::sort(entries.begin(), entries.end(), [&texts](const Entry &a, const Entry &b) {
        if (const int r = QString::compare(a.folded, b.folded); r != 0)
            return r < 0;
        // Texts that differ in case alone are ordered by their code units, "B.avi" before "b.avi".
        // std::sort is not stable, so without this their order could vary.
        return texts.at(a.index) < texts.at(b.index);
    });
    QStringList sorted;
    sorted.reserve(texts.size());
    // The texts are moved out after the sort has finished, because the comparison still reads
    // them.
    for (const Entry &entry : entries)
        sorted.append(std::move(texts[entry.index]));
    texts = std::move(sorted);
}

bool MatchesExtensionList(const QString &path, const QString &extensions, bool include)
{
    // An empty list admits the file whatever include says.
    if (extensions.isEmpty())
        return true;
    // Cut off first, so a dot in a folder name is not taken for the start of an extension. Without
    // a delimiter lastIndexOf gives -1 and the whole path is the name.
    const QString name = path.mid(path.lastIndexOf(kDelimiter) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name ending in a dot has no extension either.
    const QString extension = (dot < 0 || dot == name.size() - 1) ? QString() : name.mid(dot).toLower();
    // The extension is lowered and the list is not, so the list has to be written in lower case. A
    // name without extension counts as not found: it is refused when including and admitted when
    // excluding.
    const bool found = !extension.isEmpty() && extensions.contains(extension);
    return include ? found : !found;
}

bool AskWalkSubfolders(const QString &folder)
{
    return Prompt().askYesNo(QStringLiteral("Projít podsložky?\r\n\r\n") + ShortenPath(WithDelimiter(folder)) +
                                 QStringLiteral("\r\n"),
                             ProgramCaption());
}

QString VideoExtensionList()
{
    // In lower case, as MatchesExtensionList needs it. Entries that occur twice make no difference
    // to its search.
    return QStringLiteral("*.avi;*.mpg;*.mpeg;*.wmv;*.wm;*.mov;*.mp4;*.m1v;*.mpe;*.mpa;*.mkv;*.mov;*.flv;*.vob;*.mkv");
}

QString VideoFileFilter()
{
    QStringList patterns;
    for (const QString &pattern : VideoExtensionList().split(u';', Qt::SkipEmptyParts)) {
        for (const QString &form : {pattern.toLower(), pattern.toUpper()}) {
            if (!patterns.contains(form))
                patterns << form;
        }
    }
    return ConstantText(QStringLiteral("desk_video_files")) + QStringLiteral(" (") + patterns.join(u' ') +
           QStringLiteral(");;") + ConstantText(QStringLiteral("desk_all_files")) + QStringLiteral(" (*)");
}

void PumpMessagesFor(int ms)
{
    // An event loop needs the application object, so without one the time is simply slept through.
    if (!QCoreApplication::instance()) {
        if (ms > 0)
            QThread::msleep(ulong(ms));
        return;
    }
    // Handles what is pending once and does not wait.
    if (ms <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    // A nested loop that wakes for each event and once at the deadline, instead of spinning.
    QEventLoop loop;
    // The loop is the timer's context object, so the timer cannot fire into it after it is gone.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    // Other slots run in here, so a caller must expect its own state to have changed on return.
    loop.exec();
}

quint32 TickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The count wraps after 2^32 milliseconds, about 49.7 days. Subtracting two values as quint32
    // still gives the right span across one wrap.
    return quint32(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool IsAllDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar ch : text)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    return true;
}

QString FormatOsVersion(const QString &format)
{
    return FormatOsVersion(format, QSysInfo::kernelVersion());
}

QString FormatOsVersion(const QString &format, const QString &kernelRelease)
{
    static const QRegularExpression release(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?(.*)$"));
    const QRegularExpressionMatch match = release.match(kernelRelease.trimmed());
    // Four values are built for the format: three numbers and the rest. "6.1.0-18-amd64" gives 6,
    // 1, 0 and "18-amd64", while "5.15" gives 5, 15, 0 and an empty rest.
    QStringList values;
    if (match.hasMatch()) {
        for (int group = 1; group <= 3; ++group) {
            const QString number = match.captured(group);
            values << (number.isEmpty() ? QStringLiteral("0") : number);
        }
        QString rest = match.captured(4);
        while (!rest.isEmpty() && (rest.front() == u'-' || rest.front() == u'.' || rest.front() == u'+'))
            rest.remove(0, 1);
        values << rest.trimmed();
    } else {
        // A release that does not start with a digit keeps its place as the fourth value behind
        // three zeros.
        values << QStringLiteral("0") << QStringLiteral("0") << QStringLiteral("0") << kernelRelease.trimmed();
    }

    QString result;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == u'%' && i + 1 < format.size()) {
            const QChar spec = format.at(i + 1);
            if (spec == u's') {
                // More %s than values add nothing instead of reading past the list.
                result += next < values.size() ? values.at(next) : QString();
                ++next;
                ++i;
                continue;
            }
            if (spec == u'%') {
                result += u'%';
                ++i;
                continue;
            }
        }
        // A percent sign at the end or before another letter lands here and is copied as it
        // stands.
        result += format.at(i);
    }
    return result;
}

QString OsPrettyName()
{
    const QString name = QSysInfo::prettyProductName();
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString ScrambleText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QString result;
    result.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int value = quint8(bytes.at(i)) ^ ScrambleMix(bytes.size(), i);
        // The fixed width of three digits is what lets UnscrambleText cut the text without
        // separators. "A" is 65, and 65 XOR 165 gives "228".
        result += QStringLiteral("%1").arg(value, 3, 10, QLatin1Char('0'));
    }
    return result;
}

QString UnscrambleText(const QString &text)
{
    // The number of groups stands for the original byte count, so a text that lost a group decodes
    // differently throughout. One or two characters left over at the end are ignored.
    const qsizetype groups = text.size() / 3;
    QByteArray bytes;
    bytes.reserve(groups);
    for (qsizetype g = 0; g < groups; ++g) {
        const QString group = text.mid(g * 3, 3);
        // A bad group is skipped, but g still advances, so the groups after it keep their
        // positions and decode correctly.
        if (!IsAllDigits(group))
            continue;
        const int value = group.toInt();
        if (value > 255)
            continue;
        // The same XOR undoes itself: "228" as a single group gives 228 XOR 165 = 65, which is "A"
        // again.
        bytes += char(value ^ ScrambleMix(groups, g));
    }
    return QString::fromUtf8(bytes);
}
