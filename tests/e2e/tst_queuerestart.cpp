/*
 * Starts the real uploader as a child process, ends it by signal or by force, and checks what a
 * later start shows and what was stored. Each test calls prepare() first, since the paths used by
 * the helpers come from the members it fills; several then write a settings file for the program
 * to find. The results are read from three places: the queue dump the running program writes, the
 * settings file once it has ended, and the journal of a simulated service. That journal outlives a
 * single run, so its counts add up over restarts.
 */
#include "core/jsonfile.h"
#include "core/uploadmodel.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>

// The queue across restarts of the real program. Each test runs a private copy of the program in a
// sandbox home; the settings file then lives beside that copy. The running program reports its queue
// through the VIDOBRANA_TEST_STATE_DIR hook.
class TestQueueRestart final : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that cleanup() can drop one test's sandbox before the next prepare()
    // makes another.
    std::unique_ptr<SandboxHome> m_home;
    QString m_program;
    QString m_stateDir;
    QString m_videos;

    // Sets all four members. The tests stop at once if it returns false, because the helpers would
    // otherwise build paths from empty strings.
    bool prepare() { return PrepareProgramSandbox(m_home, m_program, m_stateDir, m_videos); }
    QString settingsPath() const
    {
        return QFileInfo(m_program).absolutePath() + QStringLiteral("/VidobranaUploader.nast");
    }
    QString companionPath() const
    {
        return QFileInfo(m_program).absolutePath() + QStringLiteral("/VidobranaUploader.dat");
    }

    // The file is closed when this returns, so a program started afterwards finds its content
    // complete. The ten or so bytes are enough for tests that look at the queue and not at the
    // transfer.
    QString makeFile(const QString &name)
    {
        const QString path = m_videos + QLatin1Char('/') + name;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("video data");
        return path;
    }

    // With a simulator given, both service addresses point to it; without one they are left as the
    // environment has them. The process belongs to the caller, who has to wait for its start
    // before asking for its id.
    void startProgram(QProcess &process, const QStringList &arguments, const SimServer *sim = nullptr)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VIDOBRANA_TEST_STATE_DIR"), m_stateDir);
        if (sim) {
            env.insert(QStringLiteral("VIDOBRANA_API_URL"), sim->baseUrl());
            env.insert(QStringLiteral("VIDOBRANA_UPLOAD_URL"), sim->baseUrl());
        }
        process.setProcessEnvironment(env);
        // The program's error output appears in the test log, while its standard output stays in
        // the process object.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(m_program, arguments);
    }

    // Runs the program until it has shown its window, returns the queue it reported, and ends it the
    // way the desktop session does (it saves on the way out).
    QStringList runOnce(const QStringList &arguments = {}, int expectedCount = -1)
    {
        QProcess process;
        startProgram(process, arguments);
        // The words in angle brackets can't equal a list of file paths, so the caller's comparison
        // fails and shows what went wrong.
        if (!process.waitForStarted(10000))
            return {QStringLiteral("<not started>")};
        // The dump is named after the process id, which is known only once the process has
        // started.
        const QString state = m_stateDir + QStringLiteral("/%1.json").arg(process.processId());
        QStringList queue;
        // The wait ends at the first dump that fits, after 60 s, or as soon as the program has
        // gone. When time runs out the last queue read is returned, so the failed comparison shows
        // what was really there.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && process.state() == QProcess::Running) {
            QFile file(state);
            if (file.open(QIODevice::ReadOnly)) {
                queue.clear();
                for (const QJsonValue &path :
                     QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("queue")).toArray())
                    queue << path.toString();
                // Without an expected count the first dump that opens is taken. With one, polling
                // goes on until the queue has that size, as for the two files handed over on the
                // command line.
                if (expectedCount < 0 || queue.size() == expectedCount)
                    break;
            }
            QTest::qWait(50);
        }
        // SIGTERM on Linux, which the program can act on. A kill here would take away the save
        // that the tests read afterwards.
        process.terminate();
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return {QStringLiteral("<did not end>")};
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return {QStringLiteral("<failed>")};
        // Process ids get reused, and a leftover dump could then be taken for that of a later run.
        QFile::remove(state);
        return queue;
    }

    // Opens the settings file anew at each call, so it shows what was last written to disk. Call
    // it after the program has ended; without a stored queue the result is an empty object.
    QJsonObject links() const
    {
        TJSONfile document(settingsPath(), SettingsPassphrase());
        return document.Document().value(QStringLiteral("links")).toObject();
    }

private slots:
    // Qt Test calls this after each test function and each data row, also after a failed one, so
    // no run inherits the settings of the one before.
    void cleanup() { m_home.reset(); }

    void addedFilesSurviveRestarts()
    {
        QVERIFY(prepare());
        const QString a = makeFile(QStringLiteral("a.mp4"));
        const QString b = makeFile(QStringLiteral("b.mkv"));
        QCOMPARE(runOnce({a, b}, 2), (QStringList{a, b}));
        // No files are passed this time, so the queue can come only from what the first run saved.
        QCOMPARE(runOnce(), (QStringList{a, b}));
        QVERIFY(QFile::remove(a));
        QCOMPARE(runOnce(), QStringList{b});
        // The entries are numbered afresh on saving: b.mkv was second in the queue, and with a.mp4
        // gone it is stored under 0_ with a counter of 1.
        QCOMPARE(links().value(QStringLiteral("counter")), QJsonValue(1));
        QCOMPARE(links().value(QStringLiteral("0_path")), QJsonValue(b));
    }

    // Started with files and a stored account, the program uploads them at launch. Killed 2.5 s after
    // the service took the last one's "update", it must upload none of them again at the next start.
    void finishedUploadsSurviveAKill_data()
    {
        QTest::addColumn<bool>("preserveFinished");
        QTest::newRow("finished left out") << false;
        QTest::newRow("finished kept") << true;
    }
    void finishedUploadsSurviveAKill()
    {
        QFETCH(bool, preserveFinished);
        QVERIFY(prepare());
        SimServer sim;
        QVERIFY(sim.start({QStringLiteral("--user"), QStringLiteral("crash@example.cz:heslo123")}));
        const QStringList files{makeFile(QStringLiteral("a.mp4")), makeFile(QStringLiteral("b.mp4")),
                                makeFile(QStringLiteral("c.mp4"))};
        {
            TJSONfile document(settingsPath(), SettingsPassphrase());
            // With up_max 1 the files go up one after another, so the third "update" means that
            // the first two uploads are already through.
            document.Document().insert(QStringLiteral("nastaveni"),
                                       QJsonObject{{"nahravat_start", true},
                                                   {"up_max", 1},
                                                   {"SaveLogin", true},
                                                   {"PreserveFinished", preserveFinished}});
            document.Document().insert(QStringLiteral("hostingA"), QJsonObject{{"counter", 1},
                                                                               {"0_username", "crash@example.cz"},
                                                                               {"0_userpass", "heslo123"},
                                                                               {"0_pouzit", true}});
            // The settings must be on disk before the program starts. The inner block also ends
            // this document's life, so it can't write over what the program saves later.
            QVERIFY(document.Save());
        }
        auto count = [&sim](const QString &path) {
            int n = 0;
            for (const QJsonObject &entry : sim.journal()) {
                const QString p = entry.value(QStringLiteral("path")).toString();
                n += (path.startsWith(QLatin1Char('*')) ? p.endsWith(path.mid(1)) : p == path) ? 1 : 0;
            }
            return n;
        };

        QProcess first;
        startProgram(first, files, &sim);
        QVERIFY(first.waitForStarted(10000));
        QDeadlineTimer deadline(120000);
        // Also stops when the program ends early, so a crash fails at the comparison below and not
        // after two minutes.
        while (count(QStringLiteral("*/update")) < 3 && !deadline.hasExpired() && first.state() == QProcess::Running)
            QTest::qWait(50);
        QCOMPARE(count(QStringLiteral("*/update")), 3);
        // The journal shows that the request arrived, not that the program has dealt with the
        // answer. The pause gives it time to do that and to store the result on its own.
        QTest::qWait(2500);
        // Unlike terminate(), this gives the program no chance to save on the way out, so the next
        // start has just what was stored while it ran.
        first.kill();
        QVERIFY(first.waitForFinished(10000));

        // The next start serves its start at launch as soon as its version check succeeded.
        const int checks = count(QStringLiteral("/api/manager/version"));
        // Started without file arguments and against the same simulator: whatever it uploads comes
        // from the stored queue and is added to the first run's counts.
        QProcess second;
        startProgram(second, {}, &sim);
        QVERIFY(second.waitForStarted(10000));
        const QString state = m_stateDir + QStringLiteral("/%1.json").arg(second.processId());
        deadline.setRemainingTime(60000);
        // Both signs are needed: a version check beyond those of the first run, and the dump that
        // is read below.
        while ((count(QStringLiteral("/api/manager/version")) == checks || !QFileInfo::exists(state)) &&
               !deadline.hasExpired())
            QTest::qWait(50);
        QVERIFY(QFileInfo::exists(state));
        // Time for an unwanted upload to begin and reach the journal. Without it the counts below
        // could be right merely because they were taken too early.
        QTest::qWait(3000);
        QFile dump(state);
        QVERIFY(dump.open(QIODevice::ReadOnly));
        const QJsonObject shown = QJsonDocument::fromJson(dump.readAll()).object();
        second.terminate();
        QVERIFY(second.waitForFinished(60000));

        // Totals over both runs. The first run accounts for 3, so a single repeated file would
        // make it 4.
        QCOMPARE(count(QStringLiteral("/upload/")), 3);
        QCOMPARE(count(QStringLiteral("/api/me/videos/new")), 3);
        QStringList queue;
        for (const QJsonValue &path : shown.value(QStringLiteral("queue")).toArray())
            queue << path.toString();
        QCOMPARE(queue, preserveFinished ? files : QStringList());
        // 5 is the stored status of a finished item, as in the prepared queue of the next test. If
        // finished items are left out, the list is empty and nothing is compared.
        for (const QJsonValue &itemState : shown.value(QStringLiteral("states")).toArray())
            QCOMPARE(itemState.toInt(), 5);
    }

    // A queue left by an earlier run: one item with every option, a finished one, one that was
    // uploading when that run ended, one whose file is gone, a paused one.
    void storedQueueComesBack()
    {
        QVERIFY(prepare());
        // The accented letter checks that a path outside ASCII survives the settings file, the
        // queue and the dump unchanged.
        const QString ready = makeFile(QStringLiteral("první.mp4"));
        const QString done = makeFile(QStringLiteral("done.mp4"));
        const QString uploading = makeFile(QStringLiteral("uploading.mp4"));
        const QString paused = makeFile(QStringLiteral("paused.mp4"));
        {
            TJSONfile document(settingsPath(), SettingsPassphrase());
            // Each item's keys carry its index, and the counter covers 0 to 4. Item 3 has no
            // status and item 0 no "0_SubsSK", so missing keys are tried out too.
            document.Document().insert(QStringLiteral("links"),
                                       QJsonObject{{"counter", 5},
                                                   {"0_path", ready},
                                                   {"0_status", 0},
                                                   {"0_Private", true},
                                                   {"0_Adult", true},
                                                   {"0_Desc", QStringLiteral("Výlet na hory")},
                                                   {"0_Lang", "sk"},
                                                   {"0_TDir", 31337},
                                                   {"0_SubsCZ", QStringLiteral("/t/cz.srt")},
                                                   {"0_SubsEN", QStringLiteral("/t/en.srt")},
                                                   {"1_path", done},
                                                   {"1_status", 5},
                                                   {"1_link", "https://example.test/v/1"},
                                                   {"2_path", uploading},
                                                   {"2_status", 2},
                                                   {"3_path", QString(m_videos + QStringLiteral("/deleted.mp4"))},
                                                   {"4_path", paused},
                                                   {"4_status", 1}});
            QVERIFY2(document.Save(), qPrintable(document.LastError()));
        }
        // Four of five: the item whose file is gone is dropped, and the others keep their order.
        QCOMPARE(runOnce({}, 4), (QStringList{ready, done, uploading, paused}));

        const QJsonObject stored = links();
        QCOMPARE(stored.value(QStringLiteral("counter")), QJsonValue(4));
        QCOMPARE(stored.value(QStringLiteral("0_path")), QJsonValue(ready));
        QCOMPARE(stored.value(QStringLiteral("0_Private")), QJsonValue(true));
        QCOMPARE(stored.value(QStringLiteral("0_Adult")), QJsonValue(true));
        QCOMPARE(stored.value(QStringLiteral("0_Desc")), QJsonValue(QStringLiteral("Výlet na hory")));
        QCOMPARE(stored.value(QStringLiteral("0_Lang")), QJsonValue(QStringLiteral("sk")));
        QCOMPARE(stored.value(QStringLiteral("0_TDir")), QJsonValue(31337));
        QCOMPARE(stored.value(QStringLiteral("0_SubsCZ")), QJsonValue(QStringLiteral("/t/cz.srt")));
        // The key was absent from the prepared queue and must now be there as an empty string. A
        // key still missing would read as undefined and fail the comparison.
        QCOMPARE(stored.value(QStringLiteral("0_SubsSK")), QJsonValue(QString()));
        QCOMPARE(stored.value(QStringLiteral("0_SubsEN")), QJsonValue(QStringLiteral("/t/en.srt")));
        // Finished: left out, its position still counted.
        QVERIFY(!stored.contains(QStringLiteral("1_path")));
        QCOMPARE(stored.value(QStringLiteral("2_path")), QJsonValue(uploading));
        // A stored status of 2 cannot still be true after a restart, so the item comes back as 4,
        // not as uploading.
        QCOMPARE(stored.value(QStringLiteral("2_status")), QJsonValue(4));
        // The paused item moves from 4 to 3 because the deleted file takes no position. The
        // finished one still takes position 1, which is why the counter is 4 with three paths
        // stored.
        QCOMPARE(stored.value(QStringLiteral("3_path")), QJsonValue(paused));
        QCOMPARE(stored.value(QStringLiteral("3_status")), QJsonValue(1));

        // The companion file beside it is plain JSON for any reader.
        QFile companion(companionPath());
        QVERIFY(companion.open(QIODevice::ReadOnly));
        QJsonParseError error;
        QVERIFY(QJsonDocument::fromJson(companion.readAll(), &error).isObject());
        QCOMPARE(error.error, QJsonParseError::NoError);
        // A second parser, independent of Qt. json.tool ends with a non-zero code on invalid JSON;
        // a missing python3 already fails at the wait.
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("json.tool"), companionPath()});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
    }

    // The session ends (SIGTERM) while eight uploads send and the account check waits for its answer:
    // the program stops them, saves and ends with exit code 0 well within the stop rule's 20 s.
    void sessionEndDuringUploads()
    {
        QVERIFY(prepare());
        const QString email = QStringLiteral("exit@example.cz");
        const QString password = QStringLiteral("heslo123");
        SimServer sim;
        // The first "/api/me/" is the account check's: it goes out with the version check, and the uploads
        // start only once the version answer, held back for a second, has come.
        QVERIFY(
            sim.start({QStringLiteral("--user"), email + u':' + password, QStringLiteral("--fault"),
                       QStringLiteral(R"({"path":"/api/me/","delay_ms":60000,"times":1})"), QStringLiteral("--fault"),
                       QStringLiteral(R"({"path":"/api/manager/version","delay_ms":1000,"times":1})")}));
        const QString token = sim.login(email, password);
        QVERIFY(!token.isEmpty());
        // Also used as up_max below, so that the eight files are sent at the same time and none is
        // still waiting when the signal comes.
        constexpr int Uploads = 8;
        QJsonObject queue{{"counter", Uploads}};
        for (int i = 0; i < Uploads; ++i) {
            const QString path = m_videos + QStringLiteral("/film%1.mp4").arg(i);
            QFile file(path);
            // resize() gives the file its length of 4,194,304 bytes without writing data, which
            // keeps the setup quick.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(4 << 20));
            queue.insert(QStringLiteral("%1_path").arg(i), path);
            queue.insert(QStringLiteral("%1_status").arg(i), 0);
        }
        {
            TJSONfile document(settingsPath(), SettingsPassphrase());
            // Slow enough that every upload is still sending when the session ends.
            document.Document().insert(
                QStringLiteral("nastaveni"),
                QJsonObject{{"nahravat_start", true}, {"up_max", Uploads}, {"max_speed", 32}, {"SaveLogin", true}});
            document.Document().insert(QStringLiteral("hostingA"), QJsonObject{{"counter", 1},
                                                                               {"0_username", email},
                                                                               {"0_userpass", password},
                                                                               {"0_pouzit", true},
                                                                               {"0_status", 0},
                                                                               {"0_str", token}});
            document.Document().insert(QStringLiteral("links"), queue);
            QVERIFY2(document.Save(), qPrintable(document.LastError()));
        }

        // startProgram() is not used here: this run needs no queue dump, and both of the program's
        // output channels go to the test log.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VIDOBRANA_API_URL"), sim.baseUrl());
        env.insert(QStringLiteral("VIDOBRANA_UPLOAD_URL"), sim.baseUrl());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(m_program, {});
        QVERIFY(process.waitForStarted(10000));
        // Eight slot requests show that each upload has begun; a signal before that would test a
        // partly idle queue.
        QTRY_COMPARE_WITH_TIMEOUT(sim.journal(QStringLiteral("/api/me/videos/new")).size(), Uploads, 60000);
        QTest::qWait(500); // the files are on the wire

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        process.terminate();
        // Waits well beyond the permitted 20 s, so that a slow end is reported with its real
        // duration.
        const bool ended = process.waitForFinished(60000);
        const qint64 endedAfter = sinceSignal.elapsed();
        if (!ended) {
            // Done before the checks, since a failed check leaves the function at once and the
            // process object would be destroyed with its program still running.
            process.kill();
            process.waitForFinished();
        }
        QVERIFY(ended);
        QVERIFY2(endedAfter < 20000, qPrintable(QString::number(endedAfter)));
        // Tells an orderly end from one by the signal itself, which would count as a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        // Saved on the way out: the stopped uploads are stored as aborted.
        const QJsonObject stored = links();
        // Stopping must not lose items: the counter is still 8, and the loop finds each one under
        // its old index.
        QCOMPARE(stored.value(QStringLiteral("counter")), QJsonValue(Uploads));
        for (int i = 0; i < Uploads; ++i)
            QCOMPARE(stored.value(QStringLiteral("%1_status").arg(i)), QJsonValue(int(UpState::Aborted)));
        // Saving the queue must leave the account in place. It is read from the file again, as the
        // program wrote it.
        TJSONfile saved(settingsPath(), SettingsPassphrase());
        QCOMPARE(saved.Document().value(QStringLiteral("hostingA")).toObject().value(QStringLiteral("0_username")),
                 QJsonValue(email));
    }
};

// The test itself needs no display, because the window belongs to the child process, which runs on
// the offscreen platform.
QTEST_GUILESS_MAIN(TestQueueRestart)
#include "tst_queuerestart.moc"
