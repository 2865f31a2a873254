#include "core/funkce.h"
#include "core/mysearch.h"
#include "core/parallel.h"
#include "core/userprompt.h"
#include "platform/foreignlinks.h"
#include "service/tlscheck.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Expected texts are written with "," and "." and translated to the system locale's separators.
QString Localised(const QString &text)
{
    // One pass over the characters, so swapped separators are not translated twice: with a German
    // locale "1,023.00 B" becomes "1.023,00 B". Two replacements in a row would turn the new
    // separators back.
    const QLocale locale = QLocale::system();
    QString result;
    for (const QChar ch : text) {
        if (ch == u',')
            result += locale.groupSeparator();
        else if (ch == u'.')
            result += locale.decimalPoint();
        else
            result += ch;
    }
    return result;
}

// Creates the parent folders as well. A failed QVERIFY here leaves only this helper; the failure
// is recorded, but the calling test carries on.
void MakeFile(const QString &path, const QByteArray &content = "x")
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// An unreadable file gives the same empty array as an empty one, so compare the result with
// content that is not empty.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry expected in the scripted prompt's record, complete but for the path, which
// testSettingsFile() appends.
const QString kReadOnlyMessage =
    QStringLiteral("error: ERROR: Settings file read only!\r\n(delete it or change permissions)\r\n\r\n");
const QString kCreateMessage = QStringLiteral("error: Not possible to create settings file!\r\n\r\n");
// No write bit for owner, group or others.
const QFileDevice::Permissions kReadOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

} // namespace

class TestFunkce final : public QObject
{
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void formatDuration_data();
    void formatDuration();
    void nowText();
    void fileSize_data();
    void fileSize();
    void knownFolders();
    void testSettingsFile_data();
    void testSettingsFile();
    void findSettingsFolder_data();
    void findSettingsFolder();
    void randomText_data();
    void randomText();
    void tlsProbe();
    void compareNatural_data();
    void compareNatural();
    void splitText_data();
    void splitText();
    void shortenPath_data();
    void shortenPath();
    void matchesExtensionList_data();
    void matchesExtensionList();
    void sortCaseInsensitive();
    void shareChunks();
    void listAndEnumerate();
    void enumerateSkipsLinkLoops();
    void enumerateFolderAsk_data();
    void enumerateFolderAsk();
    void pumpMessages();
    void isAllDigits_data();
    void isAllDigits();
    void formatOsVersion_data();
    void formatOsVersion();
    void mySearch();
    void scrambler_data();
    void scrambler();
    void unscrambleSkipsBadGroups();
};

void TestFunkce::formats_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    // 1024 to the fourth power. A double holds it and its multiples below exactly, so the borders
    // are not blurred by rounding.
    const double tb = 1099511627776.0;
    QTest::newRow("size 0") << "size" << 0.0 << "0.00 B";
    QTest::newRow("size 512") << "size" << 512.0 << "512.00 B";
    // The unit changes at 1024, and even plain bytes carry two decimals.
    QTest::newRow("size 1023") << "size" << 1023.0 << "1,023.00 B";
    QTest::newRow("size 1024") << "size" << 1024.0 << "1.00 KB";
    QTest::newRow("size 1536") << "size" << 1536.0 << "1.50 KB";
    // The unit is chosen before rounding: 1048575 / 1024 = 1023.999, which is still KB but prints
    // as 1,024.00.
    QTest::newRow("size 1048575") << "size" << 1048575.0 << "1,024.00 KB";
    QTest::newRow("size 1048576") << "size" << 1048576.0 << "1.00 MB";
    // This format ends at MB, so larger sizes just grow: 5368709120 / 1048576 = 5120.
    QTest::newRow("size 5 GiB") << "size" << 5368709120.0 << "5,120.00 MB";
    QTest::newRow("size 1 TiB stays MB") << "size" << tb << "1,048,576.00 MB";
    QTest::newRow("long 1023") << "long" << 1023.0 << "1,023.00 B";
    QTest::newRow("long 1024") << "long" << 1024.0 << "1.00 KB";
    // The long format goes on to GB and TB and stops there; 1024 TB stays TB.
    QTest::newRow("long 1 GiB") << "long" << 1073741824.0 << "1.00 GB";
    QTest::newRow("long 1.5 TiB") << "long" << tb * 1.5 << "1.50 TB";
    QTest::newRow("long 1024 TiB stays TB") << "long" << tb * 1024 << "1,024.00 TB";
    QTest::newRow("speed 0") << "speed" << 0.0 << "0 B/s";
    QTest::newRow("speed 499") << "speed" << 499.0 << "499 B/s";
    // Speeds leave B/s at 500, not at 1024: 500 / 1024 = 0.488, printed as 0.5. Below that they
    // are whole numbers without decimals.
    QTest::newRow("speed 500") << "speed" << 500.0 << "0.5 kB/s";
    QTest::newRow("speed 1024") << "speed" << 1024.0 << "1.0 kB/s";
    // MB/s starts at 4 * 1048576 = 4194304. One byte less is 4095.999 kB/s, which rounds to
    // 4096.0.
    QTest::newRow("speed 4194303") << "speed" << 4194303.0 << "4096.0 kB/s";
    QTest::newRow("speed 4194304") << "speed" << 4194304.0 << "4.0 MB/s";
    QTest::newRow("speed 100 MiB/s") << "speed" << 104857600.0 << "100.0 MB/s";
    // 12884901888 / 1048576 = 12288, written without a group separator, unlike the sizes.
    QTest::newRow("speed 12 GiB/s no grouping") << "speed" << 12884901888.0 << "12288.0 MB/s";
}

void TestFunkce::formats()
{
    QFETCH(QString, function);
    QFETCH(double, value);
    QFETCH(QString, expected);
    QString actual;
    if (function == u"size")
        actual = FormatSize(value);
    else if (function == u"long")
        actual = FormatSizeLong(value);
    else
        actual = FormatSpeed(value);
    // Speeds go through the translation as well, because their decimal point follows the system
    // locale.
    QCOMPARE(actual, Localised(expected));
}

void TestFunkce::formatDuration_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << 0.0 << "00:00";
    QTest::newRow("59") << 59.0 << "00:59";
    QTest::newRow("59.9") << 59.9 << "00:59";
    QTest::newRow("60") << 60.0 << "01:00";
    QTest::newRow("3599") << 3599.0 << "59:59";
    QTest::newRow("3600") << 3600.0 << "01:00:00";
    QTest::newRow("86399") << 86399.0 << "23:59:59";
    QTest::newRow("86400") << 86400.0 << "1 d 00:00:00";
    QTest::newRow("90061") << 90061.0 << "1 d 01:01:01";
    QTest::newRow("last before wrap") << 65535.0 * 60 + 59 << "45 d 12:15:59";
    QTest::newRow("65536 minutes") << 65536.0 * 60 << "45 d 12:16:00";
    QTest::newRow("65541 minutes, once shown as 00:05") << 65541.0 * 60 << "45 d 12:21:00";
    QTest::newRow("ten years") << 3650.0 * 86400 + 61 << "3650 d 00:01:01";
    QTest::newRow("negative") << -5.0 << "00:00";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "00:00";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "00:00";
    QTest::newRow("huge is held at its bound") << 1e300 << "11574074074 d 01:46:40";
}

void TestFunkce::formatDuration()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(FormatDuration(seconds), expected);
}

void TestFunkce::nowText()
{
    const QDateTime before = QDateTime::currentDateTime();
    const QString text = NowText();
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(text).hasMatch(),
             qPrintable(text));
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(parsed.isValid());
    // The text has whole seconds only, so the lower bound must lose its milliseconds: a call at
    // 10:00:00.700 gives "10:00:00", which parses as earlier than the call itself. The upper bound
    // needs no such allowance.
    QVERIFY(parsed >= before.addMSecs(-before.time().msec()));
    QVERIFY(parsed <= after);
}

void TestFunkce::fileSize_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("formatted");
    // 1500 / 1024 = 1.4648, shown as 1.46.
    QTest::newRow("file") << "file" << qint64(1500) << "1.46 KB";
    QTest::newRow("empty file") << "empty" << qint64(0) << "0.00 B";
    // -1 stands for "no size" and is shown as "---", which keeps it apart from an empty file with
    // size 0.
    QTest::newRow("missing") << "missing" << qint64(-1) << "---";
    QTest::newRow("folder") << "folder" << qint64(-1) << "---";
    // This kind fits no branch in fileSize(), so the path stays empty.
    QTest::newRow("empty path") << "" << qint64(-1) << "---";
}

void TestFunkce::fileSize()
{
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(QString, formatted);
    QTemporaryDir dir;
    QString path;
    if (kind == u"file") {
        path = dir.filePath("a.mp4");
        MakeFile(path, QByteArray(1500, 'v'));
    } else if (kind == u"empty") {
        path = dir.filePath("e.mp4");
        MakeFile(path, QByteArray());
    } else if (kind == u"missing") {
        path = dir.filePath("none.mp4");
    } else if (kind == u"folder") {
        path = dir.path();
    }
    QCOMPARE(GetFileSize64(path), size);
    QCOMPARE(FormatFileSize(path), formatted == u"---" ? formatted : Localised(formatted));
}

void TestFunkce::knownFolders()
{
    // Must come before the first lookup: the expected paths below hang on its root.
    SandboxHome home;
    const QString root = home.path();
    QCOMPARE(GetKnownFolder(KnownFolder::LocalAppData), root + "/config/");
    QCOMPARE(GetKnownFolder(KnownFolder::CommonAppData), QStringLiteral("/var/lib/"));
    QCOMPARE(GetKnownFolder(KnownFolder::ProgramFolder), QCoreApplication::applicationDirPath() + "/");
    // The order counts, because FindSettingsFolder() takes the first candidate that fits: the
    // program folder, then the user's folders, then the shared ones, each time the own subfolder
    // before its parent.
    QCOMPARE(SettingsFolderCandidates(),
             QStringList({QCoreApplication::applicationDirPath() + "/", root + "/config/VidobranaUploader/",
                          root + "/config/", "/var/lib/VidobranaUploader/", "/var/lib/"}));

    // Unset or relative XDG values fall back to the home folder, as the XDG rules say.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    QCOMPARE(GetKnownFolder(KnownFolder::LocalAppData), root + "/.config/");
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(GetKnownFolder(KnownFolder::LocalAppData), root + "/.config/");

    // Kept to be restored at the end. A null array means the variable was unset, which differs
    // from set but empty, so the two are put back differently.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_HOME");
    // With the variable unset the data folder is .local/share below the home folder.
    QCOMPARE(GetSendToFolder(), root + "/.local/share/Thunar/sendto/");
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    QCOMPARE(GetSendToFolder(), root + "/data/Thunar/sendto/");
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

void TestFunkce::testSettingsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("showMessages");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("message");
    QTest::newRow("writable, asked") << "writable" << true << true << QString();
    QTest::newRow("read-only, asked") << "readonly" << true << false << kReadOnlyMessage;
    QTest::newRow("read-only, quiet") << "readonly" << false << false << QString();
    // A missing folder is no failure: it is created on the way.
    QTest::newRow("missing folder") << "missing" << true << true << QString();
    QTest::newRow("folder cannot be made") << "blocked" << true << false << kCreateMessage;
    QTest::newRow("folder cannot be made, quiet") << "blocked" << false << false << QString();
    QTest::newRow("just below 40 MiB") << "below-limit" << true << true << QString();
    // The size limit gives no message even when messages are asked for, unlike the other failures
    // here.
    QTest::newRow("40 MiB fails silently") << "at-limit" << true << false << QString();
    // A folder in place of the file is reported as read-only, not as a file that cannot be
    // created.
    QTest::newRow("path is a folder") << "folder" << true << false << kReadOnlyMessage;
}

void TestFunkce::testSettingsFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, showMessages);
    QFETCH(bool, expected);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString path = dir.filePath("VidobranaUploader.nast");
    // The length of 20 takes in the literal's 19 bytes and its closing NUL. With control bytes and
    // 0xFF among them, a rewrite as text would show up in the comparison below.
    const QByteArray content("\x01\x02 settings bytes \xff", 20);
    if (kind == u"writable") {
        MakeFile(path, content);
    } else if (kind == u"readonly") {
        MakeFile(path, content);
        QVERIFY(QFile::setPermissions(path, kReadOnly));
    } else if (kind == u"missing") {
        path = dir.filePath("a/b/c/VidobranaUploader.nast");
    } else if (kind == u"blocked") {
        // A plain file where a parent folder is needed makes creating the folder impossible,
        // whatever the permissions are.
        MakeFile(dir.filePath("plainfile"));
        path = dir.filePath("plainfile/sub/VidobranaUploader.nast");
    } else if (kind == u"below-limit" || kind == u"at-limit") {
        MakeFile(path, QByteArray());
        // 40 * 1024 * 1024 = 41943040 is the first size refused. Resizing sets the length without
        // writing that much data.
        QVERIFY(QFile::resize(path, kind == u"at-limit" ? 41943040 : 41943039));
    } else if (kind == u"folder") {
        QVERIFY(QDir().mkpath(path));
    }
    // Taken after the setup and before the call. Hidden entries are included, so a leftover whose
    // name starts with a dot would be noticed too.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    ScopedScriptedPrompt prompt;
    QCOMPARE(TestSettingsFile(path, showMessages), expected);
    // Compares the whole record, so a second message or one in a quiet row fails as well.
    QCOMPARE(prompt.prompt.asked, message.isEmpty() ? QStringList() : QStringList{message + path});

    // Testing for write access must leave the settings themselves untouched, byte for byte.
    if (kind == u"writable" || kind == u"readonly")
        QCOMPARE(ReadAll(path), content);
    // Here the listing does change, because the folders are new. They must be there, while neither
    // the settings file nor a probe may remain in them.
    if (kind == u"missing") {
        QVERIFY(QFileInfo(dir.filePath("a/b/c")).isDir());
        QVERIFY(!QFile::exists(path));
        QVERIFY(QDir(dir.filePath("a/b/c")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    } else {
        // No probe file is left beside the settings.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }
}

void TestFunkce::findSettingsFolder_data()
{
    // Candidates a, b, c; each row lists where the file exists, which of those are read-only, and the
    // flags. "x" is a candidate below a plain file, where nothing can be created.
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("readOnly");
    QTest::addColumn<bool>("writeTest");
    QTest::addColumn<bool>("existingOnly");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("messages");
    const QStringList abc{"a", "b", "c"};
    // A folder that already holds the file beats earlier ones that could merely take a new one;
    // otherwise existing settings would be passed over.
    QTest::newRow("existing wins over earlier")
        << abc << QStringList{"c"} << QStringList() << true << false << "c" << 0;
    QTest::newRow("first existing") << abc << QStringList{"b", "c"} << QStringList() << true << false << "b" << 0;
    // The read-only file in "a" costs one message, then the search goes on to "c".
    QTest::newRow("read-only skipped with message")
        << abc << QStringList{"a", "c"} << QStringList{"a"} << true << false << "c" << 1;
    // Without the write test being able to read is enough, so "a" is taken and nothing is said.
    QTest::newRow("read-only taken without write test")
        << abc << QStringList{"a", "c"} << QStringList{"a"} << false << true << "a" << 0;
    QTest::newRow("none, existing only") << abc << QStringList() << QStringList() << false << true << "" << 0;
    QTest::newRow("none, first candidate") << abc << QStringList() << QStringList() << false << false << "a" << 0;
    // A place where nothing can be created is skipped in silence; messages are for existing files
    // that cannot be written.
    QTest::newRow("none, first writable")
        << QStringList{"x", "b"} << QStringList() << QStringList() << true << false << "b" << 0;
    // The file in "a" is refused with its message. No other file exists, so a place for a new one
    // is sought: "a" is passed over without a second message and "b" is the first that works.
    QTest::newRow("only read-only exists, new file elsewhere")
        << abc << QStringList{"a"} << QStringList{"a"} << true << false << "b" << 1;
    QTest::newRow("nothing writable") << QStringList{"x"} << QStringList() << QStringList() << true << false << "" << 0;
}

void TestFunkce::findSettingsFolder()
{
    QFETCH(QStringList, candidates);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, readOnly);
    QFETCH(bool, writeTest);
    QFETCH(bool, existingOnly);
    QFETCH(QString, expected);
    QFETCH(int, messages);
    QTemporaryDir dir;
    MakeFile(dir.filePath("plainfile"));
    const QString name = QStringLiteral("VidobranaUploader.nast");
    QStringList folders;
    // "x" becomes a path below the plain file; the other letters are folders that exist only if a
    // file is put in them.
    for (const QString &c : candidates)
        folders << (c == u"x" ? dir.filePath("plainfile/x") : dir.filePath(c));
    for (const QString &c : existing) {
        MakeFile(dir.filePath(c + "/" + name), "settings");
        if (readOnly.contains(c))
            QVERIFY(QFile::setPermissions(dir.filePath(c + "/" + name), kReadOnly));
    }

    ScopedScriptedPrompt prompt;
    const QString found = FindSettingsFolder(name, writeTest, existingOnly, folders);
    // A folder that was found comes back with a closing slash, no folder as an empty string.
    QCOMPARE(found, expected.isEmpty() ? QString() : dir.filePath(expected) + "/");
    QCOMPARE(prompt.prompt.asked.size(), messages);
    // Files the search refused or passed by must keep their content too.
    for (const QString &c : existing)
        QCOMPARE(ReadAll(dir.filePath(c + "/" + name)), QByteArray("settings"));
}

void TestFunkce::randomText_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("lower");
    QTest::addColumn<bool>("upper");
    QTest::addColumn<QString>("alphabet");
    QTest::addColumn<bool>("digits");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("digits and lower") << 200 << true << false << QString() << true << "[0-9a-z]";
    QTest::newRow("upper only") << 200 << false << true << QString() << false << "[A-Z]";
    QTest::newRow("digits only") << 200 << false << false << QString() << true << "[0-9]";
    // With every kind off and no alphabet given, digits and both letter cases are used. An empty
    // set would leave nothing to draw from.
    QTest::newRow("nothing on means all") << 300 << false << false << QString() << false << "[0-9a-zA-Z]";
    // A given alphabet replaces the switches and is not added to them: all three are on here, yet
    // only x and y may appear.
    QTest::newRow("own alphabet wins") << 200 << true << true << "xy" << true << "[xy]";
    QTest::newRow("zero length") << 0 << true << true << QString() << true << "";
    // Treated like zero, with empty text as the result.
    QTest::newRow("negative length") << -3 << true << true << QString() << true << "";
}

void TestFunkce::randomText()
{
    QFETCH(int, length);
    QFETCH(bool, lower);
    QFETCH(bool, upper);
    QFETCH(QString, alphabet);
    QFETCH(bool, digits);
    QFETCH(QString, pattern);
    const QString text = RandomText(length, lower, upper, alphabet, digits);
    QCOMPARE(text.size(), qMax(0, length));
    if (length > 0) {
        // The pattern is a character class, so this rejects any character outside the chosen
        // kinds. The checks that follow look for the opposite fault, a kind that is missing. With
        // even draws from 62 characters, 300 without a digit have a chance of (52/62)^300, about 1
        // in 10^23.
        QVERIFY2(QRegularExpression("^" + pattern + "+$").match(text).hasMatch(), qPrintable(text));
        // Every kind that is switched on turns up in a long draw.
        if (pattern.contains(u"0-9"))
            QVERIFY(text.contains(QRegularExpression("[0-9]")));
        if (pattern.contains(u"a-z"))
            QVERIFY(text.contains(QRegularExpression("[a-z]")));
        if (pattern.contains(u"A-Z"))
            QVERIFY(text.contains(QRegularExpression("[A-Z]")));
    }
}

void TestFunkce::tlsProbe()
{
    // The probe is shared by the whole process. Without one, both lookups must answer no, even
    // though the program does have TLS.
    SetTlsSupportProbe(nullptr);
    QVERIFY(!HasTlsLibraries(QString()));
    QVERIFY(!FindTlsLibraries(QCoreApplication::applicationDirPath()));
    InstallTlsSupportProbe();
    // The program links libcurl built with TLS.
    QVERIFY(CurlSupportsTls());
    QVERIFY(HasTlsLibraries(QString()));
    QVERIFY(FindTlsLibraries(QCoreApplication::applicationDirPath()));
    // Takes the probe out again, so that tests running later do not depend on this one.
    SetTlsSupportProbe(nullptr);
}

void TestFunkce::compareNatural_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");
    // Runs of digits compare as numbers, 2 before 10; as plain text "film10" would come first.
    QTest::newRow("numbers by value") << "film2.mp4"
                                      << "film10.mp4" << -1;
    QTest::newRow("case ignored in order") << "File10"
                                           << "file9" << 1;
    // Texts that differ in case only count as equal, so a sort by this order alone does not settle
    // which comes first.
    QTest::newRow("case only") << "ABC"
                               << "abc" << 0;
    QTest::newRow("plain letters") << "x"
                                   << "y" << -1;
    QTest::newRow("empty first") << ""
                                 << "a" << -1;
    QTest::newRow("part numbers") << "film.part10"
                                  << "film.part2" << 1;
    QTest::newRow("equal") << "same.avi"
                           << "same.avi" << 0;
}

void TestFunkce::compareNatural()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    const int result = CompareNatural(a, b);
    // Only the sign of the result is relied on; this turns any value into -1, 0 or 1.
    QCOMPARE((result > 0) - (result < 0), sign);
    // Swapping the arguments must turn the sign around. A sort that uses the comparison depends on
    // it.
    const int reverse = CompareNatural(b, a);
    QCOMPARE((reverse > 0) - (reverse < 0), -sign);
}

void TestFunkce::splitText_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("initial");
    QTest::addColumn<bool>("unique");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain") << ";"
                           << "a;b;c" << QStringList() << false << QStringList{"a", "b", "c"};
    // The text after the last separator is a piece too, even when it is empty.
    QTest::newRow("trailing separator") << ";"
                                        << "a;b;" << QStringList() << false << QStringList{"a", "b", ""};
    QTest::newRow("empty text") << ";"
                                << "" << QStringList() << false << QStringList{""};
    QTest::newRow("empty pieces") << ";"
                                  << "a;;b" << QStringList() << false << QStringList{"a", "", "b"};
    QTest::newRow("appends") << ";"
                             << "b" << QStringList{"a"} << false << QStringList{"a", "b"};
    QTest::newRow("unique") << ";"
                            << "a;a;b" << QStringList() << true << QStringList{"a", "b"};
    // Pieces are checked against what the list already holds, except the last. The first "a" is
    // there already and is skipped, "b" is added, and the closing "a" is added unchecked.
    QTest::newRow("unique against list, last always")
        << ";"
        << "a;b;a" << QStringList{"a"} << true << QStringList{"a", "b", "a"};
    // Three empty pieces: the first is added, the second is a duplicate, the last goes in
    // regardless.
    QTest::newRow("unique empties") << ";"
                                    << ";;" << QStringList() << true << QStringList{"", ""};
    QTest::newRow("two-character separator") << "\r\n"
                                             << "/a\r\n/b\r\n"
                                             << QStringList() << false << QStringList{"/a", "/b", ""};
    // An empty separator splits nothing, and the whole text is one piece.
    QTest::newRow("no separator") << ""
                                  << "a;b" << QStringList() << false << QStringList{"a;b"};
}

void TestFunkce::splitText()
{
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QFETCH(QStringList, initial);
    QFETCH(bool, unique);
    QFETCH(QStringList, expected);
    // SplitText() changes the list it is given, so it works on a copy of the row's value.
    QStringList list = initial;
    SplitText(separator, text, list, unique);
    QCOMPARE(list, expected);
}

void TestFunkce::shortenPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // Folder names turn into ".." from the left while the part before the last name is too long.
    // It shrinks from 33 characters to 31, 26, 22 and then 13. The last name is kept.
    QTest::newRow("deep folder") << "/home/someone/Videos/Holiday2019/Day1/"
                                 << "/../../../../Day1";
    // The part before the last name counts, not the whole path: "/srv/share/team/" has 16
    // characters and stays.
    QTest::newRow("short prefix kept") << "/srv/share/team/project/"
                                       << "/srv/share/team/project";
    // "/aaaaaaaaaa/bbbbbbbbbb/" has 23 characters; after one replacement it has 15, so the second
    // name survives.
    QTest::newRow("stops once short") << "/aaaaaaaaaa/bbbbbbbbbb/c/"
                                      << "/../bbbbbbbbbb/c";
    // "/verylongfoldername/" has exactly 20 characters, which is already too long.
    QTest::newRow("twenty characters shortened") << "/verylongfoldername/x/"
                                                 << "/../x";
    QTest::newRow("two levels") << "/a/b/"
                                << "/a/b";
    QTest::newRow("one level") << "/media/"
                               << "/media";
    // The closing slash is dropped everywhere else, but here it is the whole path.
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("no delimiter") << "abc"
                                  << "abc";
    QTest::newRow("empty") << ""
                           << "";
}

void TestFunkce::shortenPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(ShortenPath(path), expected);
}

void TestFunkce::matchesExtensionList_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("include");
    QTest::addColumn<bool>("expected");
    const QString videos = VideoExtensionList();
    QTest::newRow("upper-case extension") << "/v/A.MP4" << videos << true << true;
    QTest::newRow("listed") << "/v/a.mkv" << videos << true << true;
    QTest::newRow("not listed") << "/v/a.txt" << videos << true << false;
    QTest::newRow("no extension") << "/v/README" << videos << true << false;
    // The extension is empty here and must not count as a match, although an empty text could be
    // found in any list.
    QTest::newRow("trailing dot") << "/v/file." << videos << true << false;
    // Only a dot in the file name starts an extension; one in a folder name does not.
    QTest::newRow("dot in folder only") << "/v/dir.mp4/file" << videos << true << false;
    // The leading dot of a hidden file does not get in the way: the last dot decides.
    QTest::newRow("hidden video") << "/v/.clip.avi" << videos << true << true;
    QTest::newRow("exclude listed") << "/v/a.avi"
                                    << "*.avi;*.tmp" << false << false;
    QTest::newRow("exclude other") << "/v/a.mp4"
                                   << "*.avi;*.tmp" << false << true;
    // When excluding, a file without an extension matches nothing in the list and so passes.
    QTest::newRow("exclude no extension") << "/v/README"
                                          << "*.avi" << false << true;
    // An empty list means no filter, so the file passes in both modes.
    QTest::newRow("empty list includes") << "/v/a.txt"
                                         << "" << true << true;
    QTest::newRow("empty list excludes nothing") << "/v/a.txt"
                                                 << "" << false << true;
    // The list is searched as text: a prefix of a listed extension passes.
    QTest::newRow("substring of the list") << "/v/a.mp" << videos << true << true;
}

void TestFunkce::matchesExtensionList()
{
    QFETCH(QString, path);
    QFETCH(QString, list);
    QFETCH(bool, include);
    QFETCH(bool, expected);
    QCOMPARE(MatchesExtensionList(path, list, include), expected);
}

// The order of QString::compare(Qt::CaseInsensitive), equal texts by their exact text, for texts
// whose case folding is special: every pair is checked, not only neighbours.
void TestFunkce::sortCaseInsensitive()
{
    // Beside plain letters there are composed and decomposed accents, letters with three case
    // forms, ligatures and letters outside the 16-bit range. "b" is there twice, so a sort that
    // loses or merges duplicates is caught.
    QStringList texts = QStringLiteral("b|B|a|Á|á|a\u0301|ß|SS|ss|ẞ|Σ|σ|ς|İ|i|ı|I|ǅ|ǆ|Ǆ|\U00010400|\U00010428|"
                                       "\U00010400x|ﬀ|ff|\u212A|k|K|ſ|s|/video/Záznam 10.mp4|/video/záznam 2.MP4|"
                                       "/video/ZÁZNAM 2.mp4|/video/záznam 2.mp4|b")
                            .split(u'|');
    texts << QString() << QString(QChar(0xD801)) + u'x'; // empty, and a lone surrogate
    QStringList sorted = texts;
    SortCaseInsensitive(sorted);
    // Both lists are put in the same plain order, so they are equal only if the sort kept each
    // text as often as it came in.
    QStringList a = sorted, b = texts;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    QCOMPARE(a, b); // the same texts
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        for (qsizetype j = i + 1; j < sorted.size(); ++j) {
            const int r = QString::compare(sorted[i], sorted[j], Qt::CaseInsensitive);
            // Texts equal without regard to case fall back to their exact order, "B" before "b".
            // That gives each mix one fixed result.
            if (r > 0 || (r == 0 && sorted[j] < sorted[i]))
                QFAIL(qPrintable(QStringLiteral("%1 before %2").arg(sorted[i], sorted[j])));
        }
    }
}

// Every index once, on however many threads; a chunk that throws is reported after all the others.
void TestFunkce::shareChunks()
{
    // No items, less than one chunk, and 100 full chunks with a last one of 3.
    for (const size_t count : {size_t(0), size_t(1), size_t(999), size_t(100003)}) {
        // Chunks may run on several threads. Atomic counters make an index handed out twice show
        // up as 2 and not get lost.
        std::vector<std::atomic<int>> hits(count);
        ShareChunks(count, 1000, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                ++hits[i];
        });
        // The counters are read straight after the call, so it may not return before the last
        // chunk is done.
        for (size_t i = 0; i < count; ++i)
            QCOMPARE(hits[i].load(), 1);
    }
    std::vector<std::atomic<int>> hits(50000);
    bool thrown = false;
    try {
        ShareChunks(hits.size(), 1000, [&](size_t begin, size_t end) {
            // Relies on chunks starting at multiples of 1000. The throw comes before the chunk
            // counts anything, so 7000 to 7999 stay at zero.
            if (begin == 7000)
                throw std::runtime_error("chunk");
            for (size_t i = begin; i < end; ++i)
                ++hits[i];
        });
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    QVERIFY(thrown);
    // The other 49 chunks must have run in full despite the exception.
    for (size_t i = 0; i < hits.size(); ++i)
        QCOMPARE(hits[i].load(), i >= 7000 && i < 8000 ? 0 : 1);
}

void TestFunkce::listAndEnumerate()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *name : {"b.mp4", "A.avi", "c.txt", ".hidden.mkv", "sub1/x.mp4", "sub1/notes.txt",
                             "sub1/deep/y.mp4", "sub2/z.MKV", "sub2/deeper/further/w.avi"})
        MakeFile(root + "/" + QString::fromLatin1(name));
    // A link to a file is listed like a file, under its own name.
    QVERIFY(QFile::link(root + "/b.mp4", root + "/link.mp4"));
    QVERIFY(QDir().mkpath(root + "/emptydir"));

    QStringList files;
    ListFiles(root, files, false, true, QString());
    QCOMPARE(files, QStringList({root + "/.hidden.mkv", root + "/A.avi", root + "/b.mp4", root + "/c.txt",
                                 root + "/link.mp4"}));

    QStringList videos{"kept"};
    // The entry already in the list stays in front. The closing slash of the folder is not doubled
    // in the paths.
    ListFiles(root + "/", videos, true, true, VideoExtensionList());
    QCOMPARE(videos,
             QStringList({"kept", root + "/.hidden.mkv", root + "/A.avi", root + "/b.mp4", root + "/link.mp4"}));

    QStringList folders;
    ListSubfolders(root, folders);
    // Direct subfolders only: "sub1/deep" is not listed, while the empty folder is.
    QCOMPARE(folders, QStringList({root + "/emptydir", root + "/sub1", root + "/sub2"}));

    QStringList flat;
    EnumerateFolder(flat, root + "/", false, true, VideoExtensionList(), true);
    QCOMPARE(flat, QStringList({root + "/.hidden.mkv", root + "/A.avi", root + "/b.mp4", root + "/link.mp4"}));

    // Breadth first: the first level's subfolders, then theirs, then the folder's own files.
    QStringList all;
    EnumerateFolder(all, root + "/", true, true, VideoExtensionList(), true);
    // "x" and "z" lie one level down, "y" two. "sub2/deeper" has no files of its own, so "w" from
    // the third level follows.
    QCOMPARE(all, QStringList({root + "/sub1/x.mp4", root + "/sub2/z.MKV", root + "/sub1/deep/y.mp4",
                               root + "/sub2/deeper/further/w.avi", root + "/.hidden.mkv", root + "/A.avi",
                               root + "/b.mp4", root + "/link.mp4"}));

    QStringList excluded;
    // The same walk with the filter turned round. "z.MKV" stays because its extension is not in
    // the list, and the folder is given without its closing slash.
    EnumerateFolder(excluded, root, true, false, "*.mp4;*.avi", true);
    QCOMPARE(excluded,
             QStringList({root + "/sub1/notes.txt", root + "/sub2/z.MKV", root + "/.hidden.mkv", root + "/c.txt"}));

    QStringList missing;
    // A folder that does not exist gives no files and is not an error.
    EnumerateFolder(missing, root + "/nothing-here", true, true, QString(), false);
    QVERIFY(missing.isEmpty());
}

void TestFunkce::enumerateSkipsLinkLoops()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeFile(root + "/top.mp4");
    MakeFile(root + "/sub/inner.mp4");
    // Following this link would lead back to the top again and again.
    QVERIFY(QFile::link(root, root + "/sub/back-to-top"));
    // A second way into "sub", which would list its file twice. The expected result has each file
    // once, by its real path.
    QVERIFY(QFile::link(root + "/sub", root + "/sub-again"));
    QStringList files;
    EnumerateFolder(files, root, true, true, QString(), false);
    QCOMPARE(files, QStringList({root + "/sub/inner.mp4", root + "/top.mp4"}));
}

void TestFunkce::enumerateFolderAsk_data()
{
    QTest::addColumn<bool>("noQuestion");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<bool>("asked");
    QTest::newRow("yes") << false << QList<bool>{true} << true << true;
    QTest::newRow("no") << false << QList<bool>{false} << false << true;
    // No answer is prepared, because the prompt must not be asked at all; the subfolders are then
    // included.
    QTest::newRow("no question") << true << QList<bool>() << true << false;
}

void TestFunkce::enumerateFolderAsk()
{
    QFETCH(bool, noQuestion);
    QFETCH(QList<bool>, answers);
    QFETCH(bool, recursive);
    QFETCH(bool, asked);
    QTemporaryDir dir;
    const QString root = dir.path() + "/Holiday2019";
    MakeFile(root + "/a.mp4");
    MakeFile(root + "/day1/b.mp4");

    ScopedScriptedPrompt prompt;
    prompt.prompt.yesNoAnswers = answers;
    QStringList files;
    EnumerateFolderAsk(files, root, noQuestion, true, VideoExtensionList(), true);
    // The answer decides about the subfolders only. The folder's own files are listed either way,
    // after those from below.
    QCOMPARE(files, recursive ? QStringList({root + "/day1/b.mp4", root + "/a.mp4"}) : QStringList{root + "/a.mp4"});
    // The question shows the shortened path, built here by the same function so that the temporary
    // folder's length does not matter.
    const QString question = "question: Projít podsložky?\r\n\r\n" + ShortenPath(root + "/") + "\r\n";
    QCOMPARE(prompt.prompt.asked, asked ? QStringList{question} : QStringList());
}

void TestFunkce::pumpMessages()
{
    bool ran = false;
    // A queued call runs only when events are processed, even on the same thread, so the flag is
    // still false right after it.
    QMetaObject::invokeMethod(
        this, [&ran] { ran = true; }, Qt::QueuedConnection);
    QVERIFY(!ran);
    PumpMessagesFor(20);
    QVERIFY(ran);
}

void TestFunkce::isAllDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    // Empty text has no wrong character, yet it is no number either.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("zero") << "0" << true;
    QTest::newRow("all digits") << "0123456789" << true;
    QTest::newRow("letter") << "12a" << false;
    QTest::newRow("blank") << " 1" << false;
    QTest::newRow("sign") << "-1" << false;
    // An Arabic-Indic digit, which QChar::isDigit() would accept; only 0 to 9 count here.
    QTest::newRow("other script digit") << QString(QChar(0x0661)) << false;
}

void TestFunkce::isAllDigits()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(IsAllDigits(text), expected);
}

void TestFunkce::formatOsVersion_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("expected");
    // Three numbers, then the rest without the "-" or "+" that sets it off, as the fourth value.
    QTest::newRow("debian") << "%s.%s.%s %s"
                            << "6.1.0-18-amd64"
                            << "6.1.0 18-amd64";
    // A missing third number becomes 0. The rest is empty, so the blank of the format stays at the
    // end.
    QTest::newRow("two numbers") << "%s.%s.%s %s"
                                 << "5.15"
                                 << "5.15.0 ";
    QTest::newRow("plus suffix") << "%s.%s.%s %s"
                                 << "6.8.12+rpt-rpi-v8"
                                 << "6.8.12 rpt-rpi-v8";
    // With no number at the front all three are 0 and the whole text is the rest.
    QTest::newRow("not a version") << "%s.%s.%s %s"
                                   << "unknown"
                                   << "0.0.0 unknown";
    QTest::newRow("percent") << "%s%%"
                             << "6.1.0"
                             << "6%";
    // The fourth value is empty and there is no fifth; both fields come out empty.
    QTest::newRow("more fields than values") << "%s|%s|%s|%s|%s"
                                             << "6.1.0"
                                             << "6|1|0||";
    // Specifiers other than %s stay as they are and use up no value, so %s still gets the first
    // number.
    QTest::newRow("other specifiers kept") << "%d %s"
                                           << "6.1.0"
                                           << "%d 6";
}

void TestFunkce::formatOsVersion()
{
    QFETCH(QString, format);
    QFETCH(QString, release);
    QFETCH(QString, expected);
    QCOMPARE(FormatOsVersion(format, release), expected);
}

void TestFunkce::mySearch()
{
    const QString hint = QStringLiteral("Help: http://example.cz/help and http://second");
    // One object for the whole test, because it remembers the position from call to call. The
    // order of the calls below therefore matters.
    TMySearch search;
    QCOMPARE(search.CopyFrom("http", hint, 0, false), QStringLiteral("http://example.cz/help and http://second"));
    QCOMPARE(search.Position(), int(hint.size()));
    // The position moved to the end: a continued search finds nothing and starts over.
    QCOMPARE(search.CopyFrom("http", hint, 0, true), QString());
    QCOMPARE(search.Position(), 0);
    QCOMPARE(search.CopyFrom("http", hint, 0, true), QStringLiteral("http://example.cz/help and http://second"));
    // The offset is counted from the start of the match: 3 skips "://" itself.
    QCOMPARE(search.CopyFrom("://", hint, 3, false), QStringLiteral("example.cz/help and http://second"));
    // The search heeds case, and a miss sets the position back to 0.
    QCOMPARE(search.CopyFrom("HTTP", hint, 0, false), QString());
    QCOMPARE(search.Position(), 0);
    QCOMPARE(search.CopyFrom("", hint, 0, false), QString());
    // "second" starts at 40 of 46 characters. An offset of 100 lies beyond the end and gives empty
    // text, not an error.
    QCOMPARE(search.CopyFrom("second", hint, 100, false), QString());
}

void TestFunkce::scrambler_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("one") << "a";
    QTest::newRow("report") << R"({"a":"g","ver":106,"txt":"\u00e1"})";
    // Characters of more than one UTF-8 byte, so counting characters and counting bytes give
    // different lengths.
    QTest::newRow("non-ASCII") << QStringLiteral("Žluťoučký kůň");
    QTest::newRow("long") << QString(1000, QChar(u'z'));
}

void TestFunkce::scrambler()
{
    QFETCH(QString, text);
    const QString scrambled = ScrambleText(text);
    // Three decimal digits for each UTF-8 byte: "a" gives 3 digits, "ů" with its two bytes gives
    // 6.
    QCOMPARE(scrambled.size(), text.toUtf8().size() * 3);
    QVERIFY(scrambled.isEmpty() || IsAllDigits(scrambled));
    QCOMPARE(UnscrambleText(scrambled), text);
    // Empty text gives two equal empty strings, and a single character is too little to judge by.
    if (text.size() > 1) {
        // Not a plain code table: the same characters do not give the same groups throughout.
        QString plain;
        for (char ch : text.toUtf8())
            plain += QStringLiteral("%1").arg(uchar(ch), 3, 10, QLatin1Char('0'));
        QVERIFY(scrambled != plain);
    }
}

void TestFunkce::unscrambleSkipsBadGroups()
{
    // Letters, a group that is too short and a number above 255, which fits no byte: each is
    // skipped, leaving empty text.
    QCOMPARE(UnscrambleText("abc"), QString());
    QCOMPARE(UnscrambleText("12"), QString());
    QCOMPARE(UnscrambleText("999"), QString());
    const QString scrambled = ScrambleText("ab");
    // A trailing partial group is ignored.
    QCOMPARE(UnscrambleText(scrambled + "1"), QStringLiteral("ab"));
}

// Creates a QCoreApplication without a display. The program folder lookups and the event
// processing in pumpMessages() need it.
QTEST_GUILESS_MAIN(TestFunkce)
#include "tst_funkce.moc"
