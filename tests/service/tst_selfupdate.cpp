// Finishing a self-update after the download: which downloads pass, what the updater folder holds
// afterwards and what the runner script does.

#include "core/errorlog.h"
#include "service/selfupdate.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestSelfUpdate final : public QObject
{
    Q_OBJECT

private:
    // A file that cannot be opened reads as empty, so a missing file shows up as a failed
    // comparison with the expected bytes.
    static QByteArray Read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool Write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    }

    // A program of this machine's kind as far as the header goes, of exactly the given size.
    static QByteArray Program(qint64 size)
    {
        // Keeps the real header at the front; a longer probe is cut at the end and a shorter one
        // is padded with zero bytes.
        QByteArray bytes = Read(QStringLiteral(VU_PROBE_NEW_PATH));
        bytes.resize(size, '\0');
        return bytes;
    }

    static QByteArray Sha(const QByteArray &data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    }

    QStringList newLogLines(int before) const { return ErrorLog().mid(before); }

private slots:
    // Qt Test calls this before each data row too. The checks compare the whole log, so lines from
    // an earlier row would fail the next one.
    void init() { ErrorLog().clear(); }

    // An empty "log" column also means that Prepare must succeed; a row with log lines expects a
    // refusal.
    void downloadsAreCheckedBeforeAnythingIsWritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("sha256"); // "match" stands for the content's own
        QTest::addColumn<bool>("downloadFailed");
        QTest::addColumn<bool>("verifiedHttps");
        QTest::addColumn<QStringList>("log");
        const QByteArray program = Program(500001);
        QByteArray foreign = program;
        // Offset 18 is where an ELF header keeps its machine number. The XOR changes the byte
        // whatever it was, for example 0x3e becomes 0x41.
        foreign[18] = char(foreign[18] ^ 0x7f); // another e_machine
        // Well above 500 000 bytes, so the size cannot be what gets it refused.
        QByteArray textFile(600000, 'x');

        QTest::newRow("500 001 bytes, right hash") << program << QByteArray("match") << false << false << QStringList();
        // With the row before, this pins the size limit: 500 001 bytes pass, 500 000 do not, even
        // with the right hash.
        QTest::newRow("500 000 bytes") << Program(500000) << QByteArray("match") << false << false
                                       << QStringList{"Error D04 Update"};
        QTest::newRow("wrong hash") << program << Sha("other") << false << false
                                    << QStringList{"UPDATE: SHA-256 mismatch", "Error D04 Update"};
        QTest::newRow("no hash") << program << QByteArray() << false << false
                                 << QStringList{"UPDATE: the version answer gives no SHA-256", "Error D04 Update"};
        // A service that sends no hash, over a verified https connection all the way.
        QTest::newRow("no hash, verified https") << program << QByteArray() << false << true << QStringList();
        // A verified connection makes up for a missing hash only, not for one that differs.
        QTest::newRow("wrong hash, verified https")
            << program << Sha("other") << false << true << QStringList{"UPDATE: SHA-256 mismatch", "Error D04 Update"};
        QTest::newRow("no hash, no program, verified https")
            << textFile << QByteArray() << false << true
            << QStringList{"UPDATE: the download is not a program for this machine", "Error D04 Update"};
        QTest::newRow("foreign machine") << foreign << QByteArray("match") << false << false
                                         << QStringList{"UPDATE: the download is not a program for this machine",
                                                        "Error D04 Update"};
        QTest::newRow("no program") << textFile << QByteArray("match") << false << false
                                    << QStringList{"UPDATE: the download is not a program for this machine",
                                                   "Error D04 Update"};
        // The content and hash are good here, so the failure flag alone must cause the refusal.
        QTest::newRow("download failed") << program << QByteArray("match") << true << false
                                         << QStringList{"Error D01 Update"};
        QTest::newRow("no download") << QByteArray() << QByteArray("match") << false << false
                                     << QStringList{"Error D05 Update"};
    }

    void downloadsAreCheckedBeforeAnythingIsWritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, sha256);
        QFETCH(bool, downloadFailed);
        QFETCH(bool, verifiedHttps);
        QFETCH(QStringList, log);
        QTemporaryDir folder;
        SelfUpdate update(folder.path(), QStringLiteral("/opt/vu/VidobranaUploader"), QStringLiteral(VU_UPDATER_PATH));
        if (!content.isEmpty())
            QVERIFY(Write(update.DownloadPath(), content));
        if (sha256 == "match")
            sha256 = Sha(content).toUpper(); // the case of the hex digits does not matter

        QCOMPARE(update.Prepare(downloadFailed, sha256, verifiedHttps), log.isEmpty());
        QCOMPARE(ErrorLog(), log);
        const QStringList written = QDir(folder.path()).entryList(QDir::Files);
        if (log.isEmpty()) {
            QCOMPARE(written, QStringList({"SdxUp_runner.sh", "SdxUp_updater", "temp38D6L39WOCV73",
                                           "temp38D6L39WOCV73.args", "temp38D6L39WOCV73.dat"}));
            QCOMPARE(Read(update.DownloadPath() + QStringLiteral(".dat")), QByteArray("/opt/vu/VidobranaUploader"));
            QCOMPARE(Read(folder.filePath(QStringLiteral("SdxUp_updater"))), Read(QStringLiteral(VU_UPDATER_PATH)));
            QVERIFY(QFileInfo(folder.filePath(QStringLiteral("SdxUp_updater"))).isExecutable());
        } else {
            // A refused download is deleted; nothing else is written.
            QCOMPARE(written, QStringList());
        }
    }

    void anUpdaterOfTheSameSizeIsKept()
    {
        QTemporaryDir folder;
        SelfUpdate update(folder.path(), QStringLiteral("/opt/vu/VidobranaUploader"), QStringLiteral(VU_UPDATER_PATH));
        const QByteArray program = Program(600000);
        QVERIFY(Write(update.DownloadPath(), program));
        const QString copy = folder.filePath(QStringLiteral("SdxUp_updater"));
        // Filler of the right length shows that the size alone decides, since these bytes are no
        // updater at all.
        const QByteArray sameSize(int(QFileInfo(QStringLiteral(VU_UPDATER_PATH)).size()), 'u');
        QVERIFY(Write(copy, sameSize));
        QVERIFY(update.Prepare(false, Sha(program)));
        QCOMPARE(Read(copy), sameSize);
        // Another size is replaced.
        QVERIFY(Write(copy, "short"));
        // An accepted download stays in place, so the same object can prepare it a second time.
        QVERIFY(update.Prepare(false, Sha(program)));
        QCOMPARE(Read(copy), Read(QStringLiteral(VU_UPDATER_PATH)));
    }

    void updateFailureOption()
    {
        QStringList arguments{QStringLiteral("/min"), QStringLiteral("--update-failed=/opt/x: Permission denied")};
        QCOMPARE(TakeUpdateFailure(arguments), std::optional<QString>(QStringLiteral("/opt/x: Permission denied")));
        QCOMPARE(arguments, QStringList{QStringLiteral("/min")});
        QCOMPARE(RestartArguments(arguments), arguments);
        QCOMPARE(TakeUpdateFailure(arguments), std::nullopt);
        QCOMPARE(RestartArguments({QStringLiteral("/min"), QStringLiteral("/home/j/a.mp4")}), QStringList());
    }

    void theRunnerReplacesRestartsAndCleansUp()
    {
        // The runner with a stand-in updater that records its calls and fails the window mode, in a
        // folder whose name needs quoting.
        QTemporaryDir base;
        const QString folder = base.filePath(QStringLiteral("it's a folder"));
        QVERIFY(QDir().mkdir(folder));
        SelfUpdate update(folder, QStringLiteral("/opt/vu/VidobranaUploader"), QStringLiteral(VU_UPDATER_PATH));
        const QByteArray program = Program(600000);
        QVERIFY(Write(update.DownloadPath(), program));
        const QString calls = base.filePath(QStringLiteral("calls"));
        QVERIFY(
            Write(base.filePath(QStringLiteral("fake")), "#!/bin/sh\necho \"$PWD|$*\" >> '" + QFile::encodeName(calls) +
                                                             "'\n[ \"$1\" = temp38D6L39WOCV73 ] && exit 1\nexit 0\n"));
        update.SetArguments(RestartArguments({QStringLiteral("-v"), QStringLiteral("/home/j/a.mp4"),
                                              QStringLiteral("--update-failed=old news"), QStringLiteral("-b x")}));
        QVERIFY(update.Prepare(false, Sha(program)));
        // The options go to the restarted program; the paths are in its saved queue already.
        QCOMPARE(Read(update.DownloadPath() + QStringLiteral(".args")), QByteArray("-v\0-b x\0", 8));
        QFile::remove(folder + QStringLiteral("/SdxUp_updater"));
        QVERIFY(QFile::copy(base.filePath(QStringLiteral("fake")), folder + QStringLiteral("/SdxUp_updater")));
        QVERIFY(QFile::setPermissions(folder + QStringLiteral("/SdxUp_updater"), QFile::ReadOwner | QFile::ExeOwner));

        QProcess runner;
        runner.setWorkingDirectory(QStringLiteral("/"));
        runner.start(QStringLiteral("/bin/sh"), {update.RunnerPath()});
        QVERIFY(runner.waitForFinished(20000));
        QCOMPARE(runner.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(Read(calls)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({folder + "|temp38D6L39WOCV73",
                              folder + "|/elevate temp38D6L39WOCV73 " + QString::fromLatin1(Sha(program)),
                              folder + "|/restart temp38D6L39WOCV73 " + QString::fromLatin1(Sha(program))}));
        QVERIFY(!QFileInfo::exists(folder));
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
