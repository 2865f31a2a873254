#include "core/funkce.h"
#include "core/jsonfile.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/uploadmodel.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_settings.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QTreeWidget>
#include <QtTest>

#include <chrono>
#include <thread>

namespace {

// Qt reports the owner's rights a second time as the current user's, so an exact comparison needs
// both pairs; a bit for group or others makes it fail.
constexpr QFileDevice::Permissions OwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

struct ToolResult
{
    // Stays -1 when the tool does not start, crashes or runs out of time, so such a run cannot
    // pass for exit code 0.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

ToolResult Tool(const QStringList &args, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(QStringLiteral(VU_SETTINGS_TOOL_PATH), args);
    if (!tool.waitForStarted())
        return {};
    tool.write(input);
    // Closing the channel gives the tool its end of input; Qt delivers the buffered bytes first,
    // while waitForFinished runs.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return {};
    return {tool.exitCode(), tool.readAllStandardOutput(), tool.readAllStandardError()};
}

QJsonObject Shown(const QString &path)
{
    const ToolResult shown = Tool({QStringLiteral("show"), path});
    // A failed run gives an empty object: the values looked up in it are then undefined and the
    // comparisons fail at the caller.
    return shown.code == 0 ? QJsonDocument::fromJson(shown.out).object() : QJsonObject();
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The settings file as the program keeps it across runs: the main window loads it when it is created
// and saves it when it closes.
class TestStoredSettings final : public QObject
{
    Q_OBJECT

private:
    // Where a first start puts the file: the first writable candidate, the program's own folder.
    QString m_path;

    void removeFiles()
    {
        // The empty suffix stands for the settings file itself, the other for the copy kept of a
        // damaged one. Removing a file that does not exist only returns false, which is ignored
        // here.
        for (const QString &suffix : {QString(), QStringLiteral(".bad")})
            QFile::remove(m_path + suffix);
        QFile::remove(SettingsFolderCandidates().first() + CompanionBaseName() + QStringLiteral(".dat"));
    }

    // One program run: the window is created, shown and closed.
    template <class Check> void runProgram(Check check)
    {
        // The settings object outlives a window, so without the reset values from an earlier run
        // could pass for values loaded from the file.
        Settings().ResetToDefaults();
        TForm_main window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        check(window);
        QVERIFY(window.close());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo::exists(QStringLiteral(VU_SETTINGS_TOOL_PATH)));
        m_path = SettingsFolderCandidates().first() + SettingsFileName();
    }
    // The file lies outside the sandbox home, so the end of a test's SandboxHome does not remove
    // it.
    void init() { removeFiles(); }
    void cleanup() { removeFiles(); }

    void firstStart()
    {
        SandboxHome home;
        const QRect desktop = QGuiApplication::primaryScreen()->geometry();
        runProgram([&](TForm_main &window) {
            QCOMPARE(window.SettingsFile().FilePath(), m_path);
            QCOMPARE(window.geometry().size(), QSize(730, 410));
            QCOMPARE(window.geometry().center(), desktop.center());
            SettingTarget target{Settings(), window.Queue().Defaults()};
            for (const SettingKey &row : SettingKeys()) {
                // The list's columns are widened to show their titles, the name column to fill the list.
                if (QByteArray(row.key).startsWith("L1_"))
                    QVERIFY2(row.Value(target).toLongLong() >= row.DefaultValue().toLongLong(), row.key);
                else
                    QVERIFY2(row.Value(target) == row.DefaultValue(), row.key);
            }
        });
        QCOMPARE(QFile::permissions(m_path), OwnerOnly);

        const QJsonObject shown = Shown(m_path);
        const QJsonObject general = shown.value(QLatin1String("nastaveni")).toObject();
        QCOMPARE(general.value(QLatin1String("up_max")), QJsonValue(2));
        QCOMPARE(general.value(QLatin1String("timeout")), QJsonValue(600000));
        QCOMPARE(general.value(QLatin1String("copy_format")), QJsonValue(QStringLiteral("%l")));
        const QJsonObject windows = shown.value(QLatin1String("settings")).toObject();
        QCOMPARE(windows.value(QLatin1String("wp-r")).toInt() - windows.value(QLatin1String("wp-l")).toInt(), 730);
        QCOMPARE(windows.value(QLatin1String("ws")), QJsonValue(0));
        QCOMPARE(shown.value(QLatin1String("profily")).toObject().value(QLatin1String("DLang")),
                 QJsonValue(QStringLiteral("cz")));
    }

    void storedSettings()
    {
        SandboxHome home;
        // Mixes values that are kept with values that are not: "up_max" 4 survives, "timeout" 5000
        // comes back as 600000, and the account is loaded although "SaveLogin" is off, but must be
        // gone after the save.
        const QJsonObject stored{
            {"nastaveni", QJsonObject{{"timeout", 5000}, {"up_max", 4}, {"SaveLogin", false}}},
            {"settings", QJsonObject{{"wp-l", 0}, {"wp-t", 40}, {"wp-r", 700}, {"wp-b", 500}}},
            {"hostingA", QJsonObject{{"counter", 1}, {"0_username", "a@example.com"}, {"0_userpass", "pw"}}},
        };
        QCOMPARE(Tool({QStringLiteral("write"), m_path}, QJsonDocument(stored).toJson()).code, 0);
        const QRect desktop = QGuiApplication::primaryScreen()->geometry();
        runProgram([&](TForm_main &window) {
            QCOMPARE(Settings().timeout, qint64(600000));
            QCOMPARE(Settings().up_max, qint64(4));
            // Height is 500 - 40 = 460, while the stored width of 700 gives way to 730. QRect's
            // centre rounds down, hence the + 1: on a desktop 1920 wide starting at 0 it is 959,
            // and 959 + 1 - 365 = 595, which is (1920 - 730) / 2.
            QCOMPARE(Settings().Accounts.Count(), 1);
            // "wp-l" 0 is no position: centred horizontally, the stored top kept.
            QCOMPARE(window.geometry(), QRect(desktop.center().x() + 1 - 365, 40, 730, 460));
        });
        const QJsonObject shown = Shown(m_path);
        QCOMPARE(shown.value(QLatin1String("hostingA")).toObject(), QJsonObject({{"counter", 0}}));
        QCOMPARE(shown.value(QLatin1String("nastaveni")).toObject().value(QLatin1String("timeout")),
                 QJsonValue(600000));
        QCOMPARE(Settings().Accounts.Count(), 0);
    }

    void damagedFile()
    {
        SandboxHome home;
        const QByteArray damaged = QByteArray(37, '\x5a');
        {
            // The inner block closes the file, so the bytes are on disk before the window loads
            // them.
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        runProgram([](TForm_main &) { QCOMPARE(Settings().up_max, qint64(2)); });
        QCOMPARE(ReadAll(m_path + QStringLiteral(".bad")), damaged);
        QCOMPARE(Shown(m_path).value(QLatin1String("nastaveni")).toObject().value(QLatin1String("up_max")),
                 QJsonValue(2));
    }

    void columnLayout()
    {
        AppSettings settings;
        settings.L1 = {200, 90, 80, 70, 60, 50, 40, 30};
        // Each entry names the column shown at that position; the -1 entries are filled with the
        // columns not yet named, in ascending order: 1, 3, 4, 6, 7.
        settings.P1 = {5, 0, 2, -1, -1, -1, -1, -1};
        settings.V1 = {true, false, true, true, true, true, false, true};
        QTreeWidget list;
        list.setColumnCount(UploadListColumns);
        QHeaderView &header = *list.header();
        // A stretched last section would take a width of its own instead of the stored one.
        header.setStretchLastSection(false);
        header.setSectionHidden(HiddenHostColumn, true);
        ApplyColumnLayout(header, settings);

        const QList<int> order = ColumnOrder(settings);
        QCOMPARE(order, (QList<int>{5, 0, 2, 1, 3, 4, 6, 7}));
        for (int position = 0; position < UploadListColumns; ++position)
            QCOMPARE(header.logicalIndex(position), order[position]);
        QCOMPARE(header.sectionSize(0), 200);
        QVERIFY(header.isSectionHidden(1));
        QVERIFY(header.isSectionHidden(6));
        QVERIFY(header.isSectionHidden(HiddenHostColumn)); // stays hidden though "V1_2" is on
        QVERIFY(!header.isSectionHidden(7));

        // moveSection takes visual positions, the two calls after it logical columns. Column 7
        // goes to the front and the others move back by one.
        header.moveSection(header.visualIndex(7), 0);
        header.resizeSection(7, 111);
        header.setSectionHidden(3, true);
        StoreColumnLayout(header, settings);
        QCOMPARE(ColumnOrder(settings), (QList<int>{7, 5, 0, 2, 1, 3, 4, 6}));
        QCOMPARE(settings.L1[7], qint64(111));
        QCOMPARE(settings.L1[3], qint64(70)); // hidden: the width it comes back with is kept
        QCOMPARE(settings.V1,
                 (std::array<bool, UploadListColumns>{true, false, false, false, true, true, false, true}));
    }

    // Writers killed at random moments never leave a file that does not load: it holds either the
    // last complete document or the one being written.
    void killedWhileSaving()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("VidobranaUploader.nast"));
        QJsonObject padding;
        // The padding makes the document large, so that a partly written file has room to show up.
        for (int i = 0; i < 300; ++i)
            padding.insert(QStringLiteral("pad%1").arg(i), QStringLiteral("řádek %1 ").repeated(4).arg(i));
        auto document = [&padding](int generation) {
            QJsonObject general = padding;
            general.insert(QStringLiteral("generation"), generation);
            return QJsonDocument(QJsonObject{{"nastaveni", general}}).toJson(QJsonDocument::Compact);
        };
        QCOMPARE(Tool({QStringLiteral("write"), path}, document(0)).code, 0);

        // A writer that has its whole input, and the time since then.
        QElapsedTimer sinceInput;
        auto startWriter = [&](QProcess &writer, int generation) {
            writer.start(QStringLiteral(VU_SETTINGS_TOOL_PATH), {QStringLiteral("write"), path});
            if (!writer.waitForStarted())
                return false;
            writer.write(document(generation));
            // Waits until the pipe has taken the whole document, so the clock starts with the
            // tool's own work and leaves out process start and input.
            while (writer.bytesToWrite() > 0 && writer.waitForBytesWritten(30000)) {
            }
            writer.closeWriteChannel();
            sinceInput.start();
            return writer.bytesToWrite() == 0;
        };
        QProcess undisturbed;
        QVERIFY(startWriter(undisturbed, 1));
        QVERIFY(undisturbed.waitForFinished(30000));
        // The floor of 200 microseconds keeps the delay, step and jitter derived from it above
        // zero on a fast machine.
        const qint64 runMicros = std::max<qint64>(sinceInput.nsecsElapsed() / 1000, 200);

        // The kill moment walks towards the point where a writer completes and jitters around it, so
        // kills land before, during and after the replacement of the file.
        qint64 delay = runMicros / 2;
        const qint64 step = std::max<qint64>(runMicros / 20, 10);
        int previous = 1, unchanged = 0, replaced = 0;
        for (int generation = 2; generation < 300; ++generation) {
            QProcess writer;
            QVERIFY(startWriter(writer, generation));
            // For a run of 2000 microseconds the jitter lies between -500 and 500, around a delay
            // that starts at 1000 and moves by 100.
            const qint64 jitter = QRandomGenerator::global()->bounded(runMicros / 2 + 1) - runMicros / 4;
            std::this_thread::sleep_for(std::chrono::microseconds(std::max<qint64>(delay + jitter, 0)));
            writer.kill();
            // The writer must be gone before the file is read, or it could still replace it
            // between the checks.
            QVERIFY(writer.waitForFinished(30000));

            TJSONfile loaded(path, SettingsPassphrase());
            QVERIFY2(!loaded.LoadFailed(), qPrintable(loaded.LastError()));
            // A file that loads without the key gives -1, which matches neither accepted
            // generation.
            const qint64 found = loaded.ReadInt64(QStringLiteral("nastaveni"), QStringLiteral("generation"), -1);
            QVERIFY2(found == previous || found == generation,
                     qPrintable(QStringLiteral("generation %1 after %2").arg(found).arg(generation)));
            QCOMPARE(QFile::permissions(path), OwnerOnly);
            if (found == generation) {
                ++replaced;
                // A finished writer makes the next kill earlier, a killed one makes it later,
                // which holds the delay near the moment of replacement.
                delay = std::max<qint64>(delay - step, 0);
            } else {
                ++unchanged;
                delay += step;
            }
            // The generation found becomes the one the next killed writer must leave intact.
            previous = int(found);
        }
        qInfo("%d writers replaced the file, %d were killed before", replaced, unchanged);
        // Both outcomes must occur, otherwise all kills fell on one side of the replacement and
        // the loop proved little.
        QVERIFY(replaced > 0);
        QVERIFY(unchanged > 0);
    }
};

// Unlike the guiless variant, this main creates the GUI application that the windows and the
// screen query need.
QTEST_MAIN(TestStoredSettings)
#include "tst_settingsfile.moc"
