// Watched folders in the real program: which version states let a new file in, the folder-monitor
// flag and delay, and entries kept as stored.

#include "core/jsonfile.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>

#include <time.h>
#include <unistd.h>

namespace {

// The monotonic clock the simulator's journal "ms" uses.
double MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanoseconds are cut to whole milliseconds by integer division before the conversion, so
    // 12 s and 345678901 ns give 12345.
    return double(now.tv_sec) * 1000 + double(now.tv_nsec / 1000000);
}

} // namespace

class TestWatchedFolders final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SandboxHome> m_home;
    QString m_program, m_stateDir, m_videos, m_watched;
    // A member and not a local, so that cleanup() can still end the program when a failed check
    // leaves the test function early.
    std::unique_ptr<QProcess> m_process;

    QString settingsPath() const
    {
        // The settings lie beside the program's binary, so m_program must be set by init() before
        // this is called.
        return QFileInfo(m_program).absolutePath() + QStringLiteral("/VidobranaUploader.nast");
    }

    // The digit in front of a key is the entry's index. Entry 0 watches the folder that init()
    // creates; entry 1 names a folder that is not created, with other values in every field, so a
    // mix-up between the entries shows when they are compared after the run.
    QJsonObject folderMon() const
    {
        return QJsonObject{{"counter", 2},
                           {"count", 2},
                           {"0bActive", true},
                           {"0sFolder", QString(m_watched + u'/')},
                           {"0bSubFolders", false},
                           {"0sExt", ""},
                           {"0bInclude", false},
                           {"1bActive", true},
                           {"1sFolder", QString(m_home->path() + QStringLiteral("/missing/"))},
                           {"1bSubFolders", true},
                           {"1sExt", ".mp4"},
                           {"1bInclude", true}};
    }

    // Replaces the general settings and the watched folders, and adds one stored account on
    // request. Returns whether the file could be saved.
    bool writeSettings(const QJsonObject &general, bool account)
    {
        TJSONfile document(settingsPath(), SettingsPassphrase());
        document.Document().insert(QStringLiteral("nastaveni"), general);
        document.Document().insert(QStringLiteral("FolderMon"), folderMon());
        if (account)
            document.Document().insert(QStringLiteral("hostingA"), QJsonObject{{"counter", 1},
                                                                               {"0_username", "watch@example.cz"},
                                                                               {"0_userpass", "heslo123"},
                                                                               {"0_pouzit", true}});
        return document.Save();
    }

    // Launches the program without waiting for it; callers follow with waitForStarted(). API and
    // upload addresses both point at the one simulator, so a single journal holds both kinds of
    // call in order.
    void start(const SimServer &sim)
    {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VIDOBRANA_TEST_STATE_DIR"), m_stateDir);
        env.insert(QStringLiteral("VIDOBRANA_API_URL"), sim.baseUrl());
        env.insert(QStringLiteral("VIDOBRANA_UPLOAD_URL"), sim.baseUrl());
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(m_program, {});
    }

    // Reads the state the program writes under its process id. A file that is absent or cannot be
    // parsed gives an empty object, whose values read as false, 0 or an empty array, so callers
    // poll. It works only while the process runs, because QProcess reports id 0 afterwards.
    QJsonObject state() const
    {
        QFile file(m_stateDir + QStringLiteral("/%1.json").arg(m_process->processId()));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    // Asks the program to end by itself, and counts only an exit with code 0 within 60 seconds as
    // success. The kill is for a program that did not manage that, and the result is then still
    // false.
    bool stop()
    {
        m_process->terminate();
        const bool ended = m_process->waitForFinished(60000) && m_process->exitCode() == 0;
        if (!ended)
            m_process->kill();
        return ended;
    }

    // Writes the file outside the watched folder and then copies it in, so the program sees a
    // copied file as a user would make one. Returns the path of the copy, or an empty string on
    // failure. QFile::copy does not overwrite, so a name works once per sandbox.
    QString copyIn(const QString &name)
    {
        const QString source = m_videos + u'/' + name;
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(20000, 'v')) != 20000)
            return {};
        // Flushes the buffered bytes; a copy taken before this could be shorter than 20000 bytes.
        file.close();
        const QString target = m_watched + u'/' + name;
        return QFile::copy(source, target) ? target : QString();
    }

private slots:
    void init()
    {
        QVERIFY(PrepareProgramSandbox(m_home, m_program, m_stateDir, m_videos));
        m_watched = m_home->path() + QStringLiteral("/watched");
        QVERIFY(QDir().mkpath(m_watched));
    }

    // The process goes first, and its end is waited for, because it still uses files in the
    // sandbox that m_home removes.
    void cleanup()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished();
        }
        m_process.reset();
        m_home.reset();
    }

    void versionStates_data()
    {
        QTest::addColumn<int>("versionState");
        QTest::addColumn<QJsonObject>("answer"); // members of the version answer
        QTest::addColumn<QJsonObject>("fault");  // on the version call
        QTest::addColumn<bool>("queued");
        // The answer is held back for 60 seconds, longer than the waits of this row, so the state
        // stays 0 throughout.
        QTest::newRow("not checked") << 0 << QJsonObject() << QJsonObject{{"delay_ms", 60000}} << false;
        // The fault is repeated 100 times so that a repeated check would fail as well.
        QTest::newRow("check failed") << 1 << QJsonObject() << QJsonObject{{"status", 500}, {"times", 100}} << false;
        // The two rows with 999 differ only in the member that carries it: "version" leads to
        // state 3, which blocks new files, and "vupd" to state 4, which lets them in.
        QTest::newRow("update required") << 3 << QJsonObject{{"version", 999}} << QJsonObject() << false;
        QTest::newRow("update available") << 4 << QJsonObject{{"vupd", 999}} << QJsonObject() << true;
        QTest::newRow("up to date") << 5 << QJsonObject() << QJsonObject() << true;
    }

    // Brings the program into one version state, copies a file into the watched folder and checks
    // whether it reaches the queue.
    void versionStates()
    {
        QFETCH(int, versionState);
        QFETCH(QJsonObject, answer);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, queued);
        SimServer sim;
        QVERIFY(sim.start());
        if (!answer.isEmpty())
            QVERIFY(sim.setVersionAnswer(answer));
        if (!fault.isEmpty()) {
            // The table leaves the path out, since every fault in it concerns the version call.
            fault.insert(QStringLiteral("path"), QStringLiteral("/api/manager/version"));
            QVERIFY(sim.setFault(fault));
        }
        QVERIFY(writeSettings(QJsonObject{{"dirmon_delay", 0}}, false));
        start(sim);
        QVERIFY(m_process->waitForStarted(10000));
        // Waiting for the window first also proves that the state file is there; without it, a
        // missing file would read as version state 0.
        QTRY_VERIFY_WITH_TIMEOUT(state().value(QStringLiteral("visible")).toBool(), 30000);
        if (versionState == 0)
            QTest::qWait(1000); // the check is asked 50 ms after the showing, and never answered
        else
            QTRY_COMPARE_WITH_TIMEOUT(state().value(QStringLiteral("versionState")).toInt(), versionState, 30000);

        // Copied only once the state is reached, so that this state, and not an earlier one,
        // decides about the file.
        const QString file = copyIn(QStringLiteral("copied.mp4"));
        QVERIFY(!file.isEmpty());
        if (queued) {
            // The queue must hold the path in the watched folder, not that of the source, and hold
            // it once.
            QTRY_COMPARE_WITH_TIMEOUT(state().value(QStringLiteral("queue")).toArray(), QJsonArray{file}, 20000);
            QCOMPARE(state().value(QStringLiteral("fromFolderMonitor")).toArray(), QJsonArray{true});
        } else {
            // That nothing happens cannot be polled for, so the file gets a fixed time in which it
            // could have been queued.
            QTest::qWait(1500);
            QCOMPARE(state().value(QStringLiteral("queue")).toArray(), QJsonArray());
        }
        // Checked again because a state that changed during the wait would make the queue result
        // meaningless.
        QCOMPARE(state().value(QStringLiteral("versionState")).toInt(), versionState);
        QVERIFY(stop());

        // Both entries, the missing folder's too, are written back as they were.
        TJSONfile saved(settingsPath(), SettingsPassphrase());
        QJsonObject expected = folderMon();
        // "counter" is dropped on both sides, so its value may differ after the run; "count" and
        // the fields of both entries must match.
        expected.remove(QStringLiteral("counter"));
        QJsonObject written = saved.Document().value(QStringLiteral("FolderMon")).toObject();
        written.remove(QStringLiteral("counter"));
        QCOMPARE(written, expected);
    }

    // A copied file is queued while another upload runs and starts "dirmon_delay" seconds after
    // its turn comes, with the file's final content.
    void delayedUpload()
    {
        SimServer sim;
        QVERIFY(sim.start({QStringLiteral("--user"), QStringLiteral("watch@example.cz:heslo123")}));
        // Holds the first upload open for 3 seconds, once, which leaves time to copy the second
        // file in while it runs.
        QVERIFY(sim.setFault(QJsonObject{{"path", "/upload/"}, {"delay_ms", 3000}, {"times", 1}}));
        const QString first = m_videos + QStringLiteral("/first.mp4");
        {
            QFile file(first);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(200000, 'f'));
        }
        QVERIFY(writeSettings(
            QJsonObject{{"dirmon_delay", 3}, {"nahravat_start", true}, {"up_max", 1}, {"SaveLogin", true}}, true));
        {
            // Opening the file again loads what writeSettings() saved, so adding the queue entry
            // keeps the settings and the account.
            TJSONfile document(settingsPath(), SettingsPassphrase());
            document.Document().insert(QStringLiteral("links"),
                                       QJsonObject{{"counter", 1}, {"0_path", first}, {"0_status", 0}});
            QVERIFY(document.Save());
        }
        start(sim);
        QVERIFY(m_process->waitForStarted(10000));
        // The first file's request for an upload slot shows that its upload is under way; the copy
        // must not come earlier.
        QTRY_VERIFY_WITH_TIMEOUT(!sim.journal(QStringLiteral("/api/me/videos/new")).isEmpty(), 60000);
        const QString copied = copyIn(QStringLiteral("copied.mp4"));
        QTRY_COMPARE_WITH_TIMEOUT(state().value(QStringLiteral("queue")).toArray().size(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.journal(QStringLiteral("/upload/")).size(), 2, 60000);

        const QList<QJsonObject> slotCalls = sim.journal(QStringLiteral("/api/me/videos/new"));
        QCOMPARE(slotCalls.size(), 2);
        double firstEnded = 0;
        for (const QJsonObject &entry : sim.journal()) {
            // Takes the first "/update" call as the end of the first upload; the check for 0 keeps
            // the second file's call from replacing it.
            if (entry.value(QStringLiteral("path")).toString().endsWith(QStringLiteral("/update")) && firstEnded == 0)
                firstEnded = entry.value(QStringLiteral("ms")).toDouble();
        }
        // Without a recorded end the difference below would be counted from 0 and could pass for
        // no reason.
        QVERIFY(firstEnded > 0);
        // With the first upload ended at 50000 ms, a second slot request at 53010 gives 3010 and
        // passes, while one at 52900 gives 2900 and fails.
        QVERIFY2(slotCalls[1].value(QStringLiteral("ms")).toDouble() - firstEnded >= 3000,
                 qPrintable(QString::number(slotCalls[1].value(QStringLiteral("ms")).toDouble() - firstEnded)));
        QFile content(copied);
        QVERIFY(content.open(QIODevice::ReadOnly));
        // Index 1 is the second upload, the copied file; its hash as received must equal that of
        // the file on disk.
        const QJsonObject part = sim.journal(QStringLiteral("/upload/"))[1].value("files").toArray()[0].toObject();
        QCOMPARE(part.value(QStringLiteral("sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256).toHex()));
        // Confirms that the journal's times can be compared with this process's monotonic clock.
        QVERIFY(MonotonicMs() > firstEnded);
        QVERIFY(stop());
    }

    // A file another user dropped into the watched folder is queued; before its upload the program
    // restarts and the file is replaced by that user's link to a private file. The restarted program
    // still knows the item came from the folder, refuses the link with a reason and does not retry.
    void restartKeepsTheWatchedMark()
    {
        SimServer sim;
        QVERIFY(sim.start({QStringLiteral("--user"), QStringLiteral("watch@example.cz:heslo123")}));
        QVERIFY(writeSettings(QJsonObject{{"dirmon_delay", 0}}, false));
        start(sim);
        QVERIFY(m_process->waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(state().value(QStringLiteral("versionState")).toInt(), 5, 30000);
        const QString dropped = copyIn(QStringLiteral("clip.mp4"));
        QVERIFY(!dropped.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state().value(QStringLiteral("queue")).toArray(), QJsonArray{dropped}, 20000);
        QVERIFY(stop());

        const QString secret = m_home->path() + QStringLiteral("/private.mp4");
        {
            QFile file(secret);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(30000, 's'));
        }
        QVERIFY(QFile::remove(dropped));
        QCOMPARE(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(dropped).constData()), 0);
        if (::lchown(QFile::encodeName(dropped).constData(), 65534, gid_t(-1)) != 0)
            QSKIP("giving a link to another user needs root");

        QVERIFY(writeSettings(
            QJsonObject{{"dirmon_delay", 0}, {"nahravat_start", true}, {"pokusy_max", 3}, {"SaveLogin", true}}, true));
        start(sim);
        QVERIFY(m_process->waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(state().value(QStringLiteral("states")).toArray(), QJsonArray{3}, 60000);
        QCOMPARE(state().value(QStringLiteral("fromFolderMonitor")).toArray(), QJsonArray{true});
        QTest::qWait(1500); // time for a retry, were there one
        QCOMPARE(state().value(QStringLiteral("states")).toArray(), QJsonArray{3});
        QVERIFY(sim.journal(QStringLiteral("/api/me/videos/new")).isEmpty());
        QVERIFY(sim.journal(QStringLiteral("/upload/")).isEmpty());
        QVERIFY(stop());
    }
};

// The test process needs no GUI application, as the windows belong to the child process.
QTEST_GUILESS_MAIN(TestWatchedFolders)
#include "tst_watchedfolders.moc"
