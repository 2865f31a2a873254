#include "core/jsonfile.h"
#include "mainwindow/startup.h"
#include "platform/instance.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>

// Starts of the real program against each other. Each test runs a private copy of the program in a
// sandbox home, so that no settings file next to the build's program can change what it does. The
// running instances report their state through the VIDOBRANA_TEST_STATE_DIR hook: one "<pid>.json"
// per process that created its main window.
class TestSingleInstance final : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that prepare() can set up a new sandbox for each test and cleanup() can
    // drop it once the processes in it have ended.
    std::unique_ptr<SandboxHome> m_home;
    QString m_program;
    QString m_stateDir;
    QString m_videos;
    // Holds each process from startInstance(), including one whose start failed or which has
    // already ended. The list owns them: cleanup() deletes them, so a test must not.
    QList<QProcess *> m_running;

    // A fresh sandbox home with a private copy of the program for one process-level test.
    bool prepare() { return PrepareProgramSandbox(m_home, m_program, m_stateDir, m_videos); }

    // Built on a copy of the test's own environment, so the variables set there reach the program
    // too. The offscreen platform lets it create its windows on a machine without a display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VIDOBRANA_TEST_STATE_DIR"), m_stateDir);
        return env;
    }

    // Starts an instance and waits until it has shown its window and listens.
    QProcess *startInstance(const QStringList &arguments = {})
    {
        auto *process = new QProcess(this);
        process->setProcessEnvironment(environment());
        // The program's error output goes straight to that of the test, so a failed start leaves
        // its messages in the test log.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(m_program, arguments);
        // Listed before the first wait, so that cleanup() also finds a process that never came up.
        m_running << process;
        if (!process->waitForStarted(10000))
            return nullptr;
        const QString socket = InstanceSocketPath(process->processId());
        QDeadlineTimer deadline(30000);
        // The window and the socket appear separately, and a second start needs both. The loop
        // gives up early when the process ends. It waits with qWait() because events have to run
        // for QProcess to notice that end.
        while (!deadline.hasExpired() && process->state() == QProcess::Running &&
               !(QFileInfo::exists(statePath(process->processId())) && QFileInfo::exists(socket)))
            QTest::qWait(20);
        return QFileInfo::exists(statePath(process->processId())) ? process : nullptr;
    }

    // Runs a start that is expected to end by itself; its exit code, or -1.
    int runToEnd(const QStringList &arguments, const QString &workingFolder = {}, qint64 *pid = nullptr)
    {
        // Local and never entered in m_running, so the process must be gone on each way out of
        // this function. That is why a start that hangs is killed after 30 seconds and waited for.
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!workingFolder.isEmpty())
            process.setWorkingDirectory(workingFolder);
        process.start(m_program, arguments);
        if (!process.waitForStarted(10000))
            return -1;
        // Read before the wait, since QProcess reports 0 as the ID once the process has ended.
        if (pid)
            *pid = process.processId();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        // A crash counts as -1 too, so comparing the result with 0 rules out a failed start, a
        // timeout and a crash at once.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString statePath(qint64 pid) const { return m_stateDir + QStringLiteral("/%1.json").arg(pid); }

    // Reads the file anew on each call, so a kept object is a snapshot. A missing or unreadable
    // file gives an empty object, whose values then read as 0, false or an empty array.
    QJsonObject stateOf(qint64 pid) const
    {
        QFile file(statePath(pid));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QStringList queueOf(qint64 pid) const
    {
        QStringList paths;
        for (const QJsonValue &path : stateOf(pid).value(QStringLiteral("queue")).toArray())
            paths << path.toString();
        return paths;
    }

    // Counts files instead of entries in m_running, so a window opened by a start under runToEnd()
    // would show up as well.
    int windowCount() const { return int(QDir(m_stateDir).entryList({QStringLiteral("*.json")}).size()); }

    // Needs prepare() before it and belongs ahead of the first start. It returns void because
    // QVERIFY leaves the function with a plain return.
    void writeSingleSetting(bool single)
    {
        const QString folder = m_home->path() + QStringLiteral("/config/VidobranaUploader");
        QVERIFY(QDir().mkpath(folder));
        TJSONfile settings(folder + QStringLiteral("/VidobranaUploader.nast"), SettingsPassphrase());
        settings.WriteBool(QStringLiteral("nastaveni"), QStringLiteral("single"), single);
        QVERIFY2(settings.Save(), qPrintable(settings.LastError()));
    }

    QString makeFile(const QString &relative)
    {
        const QString path = m_videos + QLatin1Char('/') + relative;
        // QFile creates the file but not its folders, so a path such as "folder/deeper/x.mp4"
        // needs them made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("video");
        return path;
    }

    // terminate() is only a request to end. On Unix it sends SIGTERM, and a program that did not
    // handle it would count as crashed, so this passes only if the program shuts down by itself
    // with code 0.
    static bool endsCleanly(QProcess *process)
    {
        process->terminate();
        return process->waitForFinished(30000) && process->exitStatus() == QProcess::NormalExit &&
               process->exitCode() == 0;
    }

private slots:
    // Qt Test calls this after each test and each data row, also after a failed one. The processes
    // are ended before the sandbox they run in is dropped.
    void cleanup()
    {
        for (QProcess *process : std::as_const(m_running)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
            delete process;
        }
        m_running.clear();
        m_home.reset();
    }

    void forwardList_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("forwarded");
        QTest::newRow("paths in order") << QStringList{QStringLiteral("/a"), QStringLiteral("/b")}
                                        << QStringList{QStringLiteral("/a"), QStringLiteral("/b")};
        // Each -p option goes to the very front: -p1 is placed before /a, then -p2 before -p1,
        // while /a and /b keep their order.
        QTest::newRow("-p ahead, latest first")
            << QStringList{QStringLiteral("/a"), QStringLiteral("-p1"), QStringLiteral("/b"), QStringLiteral("-p2")}
            << QStringList{QStringLiteral("-p2"), QStringLiteral("-p1"), QStringLiteral("/a"), QStringLiteral("/b")};
        QTest::newRow("-b left out") << QStringList{QStringLiteral("-bx"), QStringLiteral("/a"), QStringLiteral("-b")}
                                     << QStringList{QStringLiteral("/a")};
        QTest::newRow("other options kept in place")
            << QStringList{QStringLiteral("/a"), QStringLiteral("-x"), QStringLiteral("/min")}
            << QStringList{QStringLiteral("/a"), QStringLiteral("-x"), QStringLiteral("/min")};
        // Resolved against /work/dir, so "../up/b.avi" climbs one level to /work/up/b.avi.
        QTest::newRow("relative paths made absolute")
            << QStringList{QStringLiteral("clip.mp4"), QStringLiteral("../up/b.avi"), QStringLiteral("./c")}
            << QStringList{QStringLiteral("/work/dir/clip.mp4"), QStringLiteral("/work/up/b.avi"),
                           QStringLiteral("/work/dir/c")};
        // The empty argument must not be resolved like a relative path, which would turn it into
        // the working folder itself.
        QTest::newRow("empty argument stays empty") << QStringList{QString()} << QStringList{QString()};
    }

    void forwardList()
    {
        QFETCH(QStringList, arguments);
        QTEST(BuildForwardList(arguments, QStringLiteral("/work/dir")), "forwarded");
    }

    void minimiseOnly_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("minimiseOnly");
        QTest::newRow("alone") << QStringList{QStringLiteral("/min")} << true;
        QTest::newRow("case matters") << QStringList{QStringLiteral("/MIN")} << false;
        QTest::newRow("with a path") << QStringList{QStringLiteral("/min"), QStringLiteral("/a")} << false;
        QTest::newRow("none") << QStringList{} << false;
    }

    void minimiseOnly()
    {
        QFETCH(QStringList, arguments);
        QTEST(IsMinimiseOnly(arguments), "minimiseOnly");
    }

    // The folder is dropped and an extension is replaced, not added to, so both program names lead
    // to the same settings file.
    void settingsFileName()
    {
        QCOMPARE(SettingsFileNameFor(QStringLiteral("/opt/vu/VidobranaUploader")),
                 QStringLiteral("VidobranaUploader.nast"));
        QCOMPARE(SettingsFileNameFor(QStringLiteral("/opt/vu/VidobranaUploader.bin")),
                 QStringLiteral("VidobranaUploader.nast"));
    }

    void secondStartHandsPathsOver()
    {
        QVERIFY(prepare());
        const QString single = makeFile(QStringLiteral("single.mp4"));
        const QString a = makeFile(QStringLiteral("folder/a.mp4"));
        const QString b = makeFile(QStringLiteral("folder/b.avi"));
        // One level too deep: it must be absent from the queue although its parent folder is
        // handed over.
        makeFile(QStringLiteral("folder/deeper/not-this.mp4"));
        const QString relative = makeFile(QStringLiteral("here/relative.mkv"));

        QProcess *first = startInstance();
        QVERIFY(first);
        QVERIFY(queueOf(first->processId()).isEmpty());

        qint64 secondPid = 0;
        // Five arguments lead to four queued files: single.mp4 itself, a.mp4 and b.avi from the
        // folder, and relative.mkv, found through the working folder of the second start. The -b
        // option and the missing file add nothing.
        QCOMPARE(runToEnd({single, m_videos + QStringLiteral("/folder"), QStringLiteral("-bignored"),
                           QStringLiteral("relative.mkv"), QStringLiteral("missing.mp4")},
                          m_videos + QStringLiteral("/here"), &secondPid),
                 0);

        // The second start created no window of its own; the first lists the paths and, of the
        // folder, only the files directly in it.
        QCOMPARE(windowCount(), 1);
        QVERIFY(!QFileInfo::exists(statePath(secondPid)));
        QStringList queue = queueOf(first->processId());
        // Both lists are sorted, so the order in which the folder is read does not matter here.
        queue.sort();
        QStringList expected{single, a, b, relative};
        expected.sort();
        QCOMPARE(queue, expected);
        QCOMPARE(stateOf(first->processId()).value(QStringLiteral("showRequests")).toInt(), 1);
        QVERIFY(endsCleanly(first));
    }

    // A second start while the first is still loading (settings, keyring, queue) hands its paths to
    // it, whether or not only one instance is allowed, and they are queued once its window is up.
    void secondStartDuringSlowStart_data()
    {
        QTest::addColumn<bool>("single");
        QTest::newRow("single off") << false;
        QTest::newRow("single on") << true;
    }

    void secondStartDuringSlowStart()
    {
        QFETCH(bool, single);
        QVERIFY(prepare());
        writeSingleSetting(single);
        const QString file = makeFile(QStringLiteral("early.mp4"));

        QProcessEnvironment slow = environment();
        // Longer than a sender waits for its answer.
        slow.insert(QStringLiteral("VIDOBRANA_TEST_SLOW_START_MS"),
                    QString::number(InstanceProtocol::DefaultTimeoutMs + 2000));
        auto *first = new QProcess(this);
        m_running << first;
        first->setProcessEnvironment(slow);
        first->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first->start(m_program, {});
        QVERIFY(first->waitForStarted(10000));
        // The lock is taken and the window not yet built.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(InstanceSocketPath(first->processId())), 10000);
        QVERIFY(!QFileInfo::exists(statePath(first->processId())));

        qint64 secondPid = 0;
        QElapsedTimer handOver;
        handOver.start();
        QCOMPARE(runToEnd({file}, {}, &secondPid), 0);
        // Answered at once, not after the first one's start.
        QVERIFY(handOver.elapsed() < InstanceProtocol::DefaultTimeoutMs);
        QVERIFY(!QFileInfo::exists(statePath(secondPid)));
        QTRY_COMPARE_WITH_TIMEOUT(queueOf(first->processId()), QStringList{file}, 30000);
        QCOMPARE(windowCount(), 1);
        QVERIFY(endsCleanly(first));
    }

    void minOnlyRaisesRunningInstance()
    {
        QVERIFY(prepare());
        QProcess *first = startInstance({QStringLiteral("/min")});
        QVERIFY(first);
        QVERIFY(stateOf(first->processId()).value(QStringLiteral("minimized")).toBool());

        QCOMPARE(runToEnd({QStringLiteral("/min")}), 0);
        // One snapshot serves all the state checks below, so they describe the same moment.
        const QJsonObject state = stateOf(first->processId());
        QCOMPARE(state.value(QStringLiteral("showRequests")).toInt(), 1);
        QVERIFY(!state.value(QStringLiteral("minimized")).toBool());
        QVERIFY(state.value(QStringLiteral("visible")).toBool());
        QVERIFY(state.value(QStringLiteral("queue")).toArray().isEmpty());
        QCOMPARE(windowCount(), 1);
        QVERIFY(endsCleanly(first));
    }

    void secondStartWithoutArguments_data()
    {
        QTest::addColumn<bool>("single");
        QTest::newRow("single off: a second instance") << false;
        QTest::newRow("single on: ends at once") << true;
    }

    void secondStartWithoutArguments()
    {
        QVERIFY(prepare());
        QFETCH(bool, single);
        writeSingleSetting(single);
        QProcess *first = startInstance();
        QVERIFY(first);

        if (single) {
            qint64 secondPid = 0;
            QCOMPARE(runToEnd({}, {}, &secondPid), 0);
            QVERIFY(!QFileInfo::exists(statePath(secondPid)));
            QCOMPARE(windowCount(), 1);
            QCOMPARE(stateOf(first->processId()).value(QStringLiteral("showRequests")).toInt(), 1);
        } else {
            // This one is expected to stay open, so it goes through startInstance(); runToEnd()
            // would wait for its end and then kill it.
            QProcess *second = startInstance();
            QVERIFY(second);
            QCOMPARE(windowCount(), 2);
            QCOMPARE(stateOf(first->processId()).value(QStringLiteral("showRequests")).toInt(), 0);
            QVERIFY(endsCleanly(second));
        }
        QVERIFY(endsCleanly(first));
    }

    void startWithPathsAndNoInstanceTakesTheLock()
    {
        QVERIFY(prepare());
        writeSingleSetting(true);
        const QString clip = makeFile(QStringLiteral("clip.mp4"));
        const QString inFolder = makeFile(QStringLiteral("folder/x.mp4"));
        makeFile(QStringLiteral("folder/sub/y.mp4"));

        QProcess *first = startInstance({clip, m_videos + QStringLiteral("/folder")});
        QVERIFY(first);
        // Compared unsorted: the order of the arguments must hold. The folder has just one file
        // directly in it, so its own order plays no part.
        QCOMPARE(queueOf(first->processId()), (QStringList{clip, inFolder}));

        // It holds the lock: a start without arguments ends at once.
        QCOMPARE(runToEnd({}), 0);
        QCOMPARE(windowCount(), 1);

        // Ended by the system, it closes without asking, and the next start may take the lock.
        QVERIFY(endsCleanly(first));
        QVERIFY(!QFileInfo::exists(InstanceSocketPath(first->processId())));
        // The single setting is still on, so a start that found the lock taken would end at once
        // and give no window here.
        QProcess *next = startInstance();
        QVERIFY(next);
        QVERIFY(endsCleanly(next));
    }

    void optionOnlyStartAddsNothing()
    {
        QVERIFY(prepare());
        QProcess *first = startInstance({QStringLiteral("-p7")});
        QVERIFY(first);
        const QJsonObject state = stateOf(first->processId());
        QVERIFY(state.value(QStringLiteral("queue")).toArray().isEmpty());
        QVERIFY(!state.value(QStringLiteral("minimized")).toBool());
        QVERIFY(endsCleanly(first));
    }

    void garbageOnTheSocketChangesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text") << QStringLiteral("text");
        QTest::newRow("oversized") << QStringLiteral("oversized");
        QTest::newRow("no NUL") << QStringLiteral("no NUL");
    }

    void garbageOnTheSocketChangesNothing()
    {
        QVERIFY(prepare());
        QFETCH(QString, kind);
        QByteArray garbage;
        if (kind == QLatin1String("text")) {
            garbage = "GET / HTTP/1.1\r\n\r\n";
        } else if (kind == QLatin1String("oversized")) {
            // The length field at offset 4 is overwritten to announce 0x7fffffff bytes, while only
            // 64 follow the header.
            garbage = EncodeFrame(InstanceProtocol::WM_COPYDATA, QByteArray(64, 'x'));
            qToLittleEndian<quint32>(0x7fffffff, garbage.data() + 4);
        } else {
            // A well-made hand-over of an existing file, but without its NUL.
            garbage = EncodeCopyData(InstanceProtocol::HandOverTag, makeFile(QStringLiteral("sneaky.mp4")));
            // The NUL takes the last two bytes. The length is then rewritten to match the shorter
            // payload, so the missing NUL is the only thing wrong with the frame.
            garbage.chop(2);
            qToLittleEndian<quint32>(quint32(garbage.size() - InstanceProtocol::HeaderSize), garbage.data() + 4);
        }
        QProcess *first = startInstance();
        QVERIFY(first);

        QLocalSocket raw;
        raw.connectToServer(InstanceSocketPath(first->processId()));
        QVERIFY(raw.waitForConnected(10000));
        raw.write(garbage);
        QVERIFY(raw.waitForBytesWritten(10000));
        // The state is checked first because waitForDisconnected() returns false on a socket that
        // is already closed.
        QVERIFY(raw.state() == QLocalSocket::UnconnectedState || raw.waitForDisconnected(30000));

        // A proper hand-over must still work afterwards. One path and one show request mean that
        // the bad data added no file and did not raise the window.
        const QString clip = makeFile(QStringLiteral("after.mp4"));
        QCOMPARE(runToEnd({clip}), 0);
        QCOMPARE(queueOf(first->processId()), QStringList{clip});
        QCOMPARE(stateOf(first->processId()).value(QStringLiteral("showRequests")).toInt(), 1);
        QVERIFY(endsCleanly(first));
    }
};

// The test itself needs no GUI application; windows exist only in the processes it starts.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
