// The real program in a private desktop: it uploads through the simulator, shows its alerts, and ends
// only by its own close sequence, never because its last visible window went away.

#include "core/jsonfile.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Runs the real program as a child process against a simulated server, steers it with xdotool and
// reads back what it reports about itself in a JSON state file. startWithOneUpload builds the
// whole scene in a fixed order: simulator, settings, video, tray watcher, then the program. Each
// test then looks up window ids and screen positions through state() and clicks or types at them
// as a user would. The processes and the simulator are members shared by the tests, so cleanup
// must stop them before the next start.
class TestDesktopProcess final : public QObject
{
    Q_OBJECT

    std::unique_ptr<SandboxHome> m_home;
    QString m_program, m_stateDir, m_videos;
    std::unique_ptr<SimServer> m_sim;
    QProcess m_watcher;
    QProcess m_app;

    QString settingsPath() const { return m_home->path() + QStringLiteral("/bin/VidobranaUploader.nast"); }

    // The state file is named after the process id, so it can be found only once m_app has
    // started. A file that can't be opened or parsed gives an empty object, whose values read as
    // 0, false or an empty string, which lets callers poll before the first write.
    QJsonObject state() const
    {
        QFile file(m_stateDir + QStringLiteral("/%1.json").arg(m_app.processId()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Blocks until xdotool exits. A tool that can't be started or crashes gives a negative code,
    // so that counts as false too.
    static bool xdotool(const QStringList &arguments)
    {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    }

    // A signed-in account, alerts for every upload and the end of the queue, and a start at launch.
    bool startWithOneUpload(bool dropTarget = true)
    {
        // The simulator comes first because its login token and base URL go into the settings and
        // the environment below.
        m_sim = std::make_unique<SimServer>();
        if (!PrepareProgramSandbox(m_home, m_program, m_stateDir, m_videos) ||
            !m_sim->start({QStringLiteral("--user"), QStringLiteral("desk@example.cz:heslo123")}))
            return false;
        const QString token = m_sim->login(QStringLiteral("desk@example.cz"), QStringLiteral("heslo123"));
        TJSONfile document(settingsPath(), SettingsPassphrase());
        document.Document().insert(QStringLiteral("nastaveni"), QJsonObject{{"nahravat_start", true},
                                                                            {"SaveLogin", true},
                                                                            {"balloon", true},
                                                                            {"balloon_time", 600},
                                                                            {"upozorneni", true},
                                                                            {"upozorneni_cas", 600},
                                                                            {"DropTargetVisible", dropTarget}});
        // One account: counter is 1 and the keys of that record carry the index 0 as prefix. A
        // second account would need counter 2 and keys starting with "1_".
        document.Document().insert(QStringLiteral("hostingA"), QJsonObject{{"counter", 1},
                                                                           {"0_username", "desk@example.cz"},
                                                                           {"0_userpass", "heslo123"},
                                                                           {"0_status", 0},
                                                                           {"0_str", token},
                                                                           {"0_pouzit", true}});
        // The settings must be on disk before the program starts, as it gets them only through
        // this file.
        if (!document.Save())
            return false;
        QFile video(m_videos + QStringLiteral("/film.mp4"));
        if (!video.open(QIODevice::WriteOnly) || video.write(QByteArray(200000, 'v')) != 200000)
            return false;
        // Closing flushes the buffered bytes, so the program finds all 200000 of them.
        video.close();

        m_watcher.start(QStringLiteral(VU_FAKE_SNI_WATCHER_PATH),
                        {QStringLiteral("--journal"), m_home->path() + QStringLiteral("/tray")});
        // The watcher's first output is awaited before the program is launched, so the tray
        // service is already running when the program looks for it.
        if (!m_watcher.waitForStarted() || !m_watcher.waitForReadyRead(10000))
            return false;
        // Starting from the system environment keeps the display and session bus variables that
        // the program needs beside the three added here.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VIDOBRANA_TEST_STATE_DIR"), m_stateDir);
        env.insert(QStringLiteral("VIDOBRANA_API_URL"), m_sim->baseUrl());
        env.insert(QStringLiteral("VIDOBRANA_UPLOAD_URL"), m_sim->baseUrl());
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(m_program, {video.fileName()});
        if (!m_app.waitForStarted(10000))
            return false;
        // The upload's line and "Upload dokončen".
        QDeadlineTimer deadline(60000);
        // The loop also ends on more than two lines, so the return below asks for exactly two: a
        // surplus alert fails the start just as a timeout does.
        while (state().value(QStringLiteral("alertLines")).toInt() < 2 && !deadline.hasExpired())
            QTest::qWait(100);
        return state().value(QStringLiteral("alertLines")).toInt() == 2;
    }

private slots:
    // QtTest calls this after failed tests too. The tray test leaves the program running on
    // purpose, and a QProcess can't be started again until its old process has ended, hence the
    // waits.
    void cleanup()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished();
        }
        m_watcher.terminate();
        m_watcher.waitForFinished();
        m_sim.reset();
    }

    // With the main window in the tray, the alert and the LOG window are the last windows on the
    // screen; closing them must not end the program.
    void closingTheLastWindowsWithTheMainWindowInTheTrayKeepsRunning()
    {
        // The drop target is switched off because it would stay on the screen as one more visible
        // window.
        QVERIFY(startWithOneUpload(false));
        QVERIFY(state().value(QStringLiteral("trayVisible")).toBool());
        const QString window = state().value(QStringLiteral("winId")).toString();

        // File, then up twice past "Exit" to "Error LOG".
        const QJsonArray file = state().value(QStringLiteral("fileMenu")).toArray();
        QVERIFY(xdotool({"windowactivate", "--sync", window}));
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(file.at(0).toInt()),
                         QString::number(file.at(1).toInt()), "click", "1"}));
        // Gives the menu time to open, since the keys would otherwise go to the main window.
        QTest::qWait(300);
        QVERIFY(xdotool({"key", "Up", "Up", "Return"}));
        QString log;
        QDeadlineTimer deadline(10000);
        while (log.isEmpty() && !deadline.hasExpired()) {
            QProcess search;
            // The pattern is anchored so that only the exact title matches. Several matches come
            // one id per line, and the first is taken.
            search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^LOG$"});
            search.waitForFinished();
            log = QString::fromUtf8(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
            QTest::qWait(100);
        }
        QVERIFY(!log.isEmpty());

        QVERIFY(xdotool({"windowminimize", window}));
        QTRY_VERIFY_WITH_TIMEOUT(!state().value(QStringLiteral("visible")).toBool(), 10000);
        const QJsonArray close = state().value(QStringLiteral("alertClose")).toArray();
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(close.at(0).toInt()),
                         QString::number(close.at(1).toInt()), "click", "1"}));
        // The count falls from 2 to 0 once the alert is closed.
        QTRY_COMPARE_WITH_TIMEOUT(state().value(QStringLiteral("alertLines")).toInt(), 0, 10000);
        QVERIFY(xdotool({"windowactivate", "--sync", log}));
        // The key goes to the active window, so the LOG window has to be activated first.
        QVERIFY(xdotool({"key", "alt+F4"}));
        // An exit that must not happen can't be polled for. The wait leaves time for one and runs
        // the event loop, through which m_app would learn of it.
        QTest::qWait(1500);
        QCOMPARE(m_app.state(), QProcess::Running);
    }

    void closingTheMainWindowEndsTheProgramSaved()
    {
        QVERIFY(startWithOneUpload());
        QVERIFY(state().value(QStringLiteral("dropTarget")).toBool());
        QVERIFY(QFileInfo::exists(settingsPath()));
        const QDateTime before = QFileInfo(settingsPath()).lastModified();
        QTest::qWait(1100); // a later save shows in the file's time
        const QString window = state().value(QStringLiteral("winId")).toString();
        QVERIFY(xdotool({"windowactivate", "--sync", window}));
        QVERIFY(xdotool({"key", "alt+F4"}));
        // Closing is allowed 30 seconds. The exit status checked next tells a crash from a regular
        // end, which the exit code alone would not.
        QVERIFY(m_app.waitForFinished(30000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        QVERIFY(QFileInfo(settingsPath()).lastModified() > before);
        TJSONfile saved(settingsPath(), SettingsPassphrase());
        // The settings inserted at the start hold no "wd-l", so a value other than the default 0
        // was stored by the program itself.
        QVERIFY(saved.ReadInt64(QStringLiteral("settings"), QStringLiteral("wd-l"), 0) != 0);
    }
};

QTEST_MAIN(TestDesktopProcess)
#include "tst_desktopprocess.moc"
