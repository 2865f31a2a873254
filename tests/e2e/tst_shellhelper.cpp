// The file-manager helper and the desktop entries, run the way the desktop and the file managers run
// them, against a real running program in a sandbox home.

#include "platform/desktopintegration.h"
#include "platform/instance.h"
#include "shellentries.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <glib.h>

#include <memory>

namespace {

// Space, quote, double quote, "$", backslash and non-ASCII: every character that quoting can get wrong.
const QString WeirdFolder = QStringLiteral("we ird'q\"$HOME\\ž");

int Run(const QString &program, const QStringList &arguments, const QString &folder = {}, QString *output = nullptr)
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool Write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The raw Exec value of a desktop-style file, as it stands in the file.
QString RawExec(const QString &path)
{
    for (const QByteArray &line : ReadAll(path).split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

// Runs a Nemo action for the files the way Nemo does: the key file's Exec, each %U or %F replaced by
// the files' URIs or paths (quotes escaped in paths, each in the quotes of "Quote", joined by spaces),
// the line split like a shell would without running one, and the program started in the folder.
int RunNemoAction(const QString &actionPath, const QStringList &files, const QString &folder)
{
    GKeyFile *keys = g_key_file_new();
    const bool loaded =
        g_key_file_load_from_file(keys, QFile::encodeName(actionPath).constData(), G_KEY_FILE_NONE, nullptr);
    gchar *execValue = loaded ? g_key_file_get_string(keys, "Nemo Action", "Exec", nullptr) : nullptr;
    gchar *quoteValue = loaded ? g_key_file_get_string(keys, "Nemo Action", "Quote", nullptr) : nullptr;
    QString exec = QString::fromUtf8(execValue);
    const QByteArray quoteType(quoteValue ? quoteValue : "");
    g_free(execValue);
    g_free(quoteValue);
    g_key_file_free(keys);
    const QString quote = quoteType == "double"   ? QStringLiteral("\"")
                          : quoteType == "single" ? QStringLiteral("'")
                                                  : QString();
    QStringList uris, paths;
    for (const QString &file : files) {
        gchar *uri = g_filename_to_uri(QFile::encodeName(file).constData(), nullptr, nullptr);
        uris << quote + QString::fromUtf8(uri) + quote;
        g_free(uri);
        QString path = file;
        path.replace(u'\'', QStringLiteral("\\'")).replace(u'"', QStringLiteral("\\\""));
        paths << quote + path + quote;
    }
    exec.replace(QStringLiteral("%U"), uris.join(u' ')).replace(QStringLiteral("%F"), paths.join(u' '));
    gint argc = 0;
    gchar **argv = nullptr;
    if (!g_shell_parse_argv(exec.toUtf8().constData(), &argc, &argv, nullptr))
        return -2;
    QStringList arguments;
    for (gint i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    const QString program = QString::fromUtf8(argv[0]);
    g_strfreev(argv);
    return Run(program, arguments, folder);
}

const QByteArray UserActions = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
                               "\t<icon>utilities-terminal</icon>\n\t<name>Mine</name>\n"
                               "\t<unique-id>1-mine</unique-id>\n\t<command>xterm</command>\n"
                               "\t<patterns>*</patterns>\n\t<directories/>\n</action>\n</actions>\n";

} // namespace

class TestShellHelper final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SandboxHome> m_home;
    QString m_program; // the program, in a folder with a weird name
    QString m_helper;  // the helper beside it
    QString m_stateDir;
    QString m_videos;
    std::unique_ptr<QProcess> m_running;

    bool prepare()
    {
        QString program;
        if (!PrepareProgramSandbox(m_home, program, m_stateDir, m_videos))
            return false;
        const QString folder = m_home->path() + u'/' + WeirdFolder;
        m_program = folder + QStringLiteral("/VidobranaUploader");
        m_helper = folder + QStringLiteral("/VidobranaUploaderShell");
        return QDir().mkpath(folder) && QFile::copy(program, m_program) &&
               QFile::copy(QStringLiteral(VU_SHELL_PATH), m_helper);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VIDOBRANA_TEST_STATE_DIR"), m_stateDir);
        // Nothing answers there: the program runs without a service.
        env.insert(QStringLiteral("VIDOBRANA_API_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("VIDOBRANA_UPLOAD_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    bool startProgram()
    {
        m_running = std::make_unique<QProcess>();
        m_running->setProcessEnvironment(environment());
        m_running->setWorkingDirectory(m_videos);
        m_running->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_running->start(m_program, {});
        if (!m_running->waitForStarted(10000))
            return false;
        InstanceClient client(1000);
        return QTest::qWaitFor([&] { return client.connectToRunning(); }, 30000);
    }

    void stopPrograms()
    {
        if (m_running) {
            m_running->terminate();
            if (!m_running->waitForFinished(30000))
                m_running->kill();
            m_running.reset();
        }
    }

    // The queue of the newest state dump.
    QStringList queue() const
    {
        QStringList result;
        QDir dir(m_stateDir);
        const QFileInfoList dumps = dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time);
        if (dumps.isEmpty())
            return result;
        QFile file(dumps.first().filePath());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QJsonValue &v :
                 QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("queue")).toArray())
                result << v.toString();
        }
        result.sort();
        return result;
    }

    QStringList makeFiles(const QStringList &names)
    {
        QStringList paths;
        for (const QString &name : names) {
            const QString path = m_videos + u'/' + name;
            if (Write(path, "video"))
                paths << path;
        }
        paths.sort();
        return paths;
    }

private slots:
    void init()
    {
        QVERIFY(prepare());
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    void cleanup()
    {
        stopPrograms();
        m_home.reset();
    }

    void entriesAreValid()
    {
        QCOMPARE(Run(m_helper, {QStringLiteral("--register")}), 0);
        QVERIFY(WriteAutostart(m_program, AutostartState::Minimized));
        QVERIFY(SetSimpleShellVerb(m_program, true));
        QVERIFY(SetSendToShortcut(m_program, true));
        for (const QString &entry : {AutostartEntryPath(), SimpleShellVerbPath(), SendToEntryPath()}) {
            QString output;
            QCOMPARE(Run(QStringLiteral("desktop-file-validate"), {entry}, {}, &output), 0);
            QVERIFY2(output.trimmed().isEmpty(), qPrintable(entry + u'\n' + output));
        }
        QCOMPARE(Run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), ShellEntries::ThunarActionsPath()}), 0);
        QCOMPARE(ReadAutostart(m_program), AutostartState::Minimized);
        QCOMPARE(SplitExecValue(RawExec(AutostartEntryPath()).replace(QStringLiteral("\\\\"), QStringLiteral("\\"))),
                 (QStringList{m_program, QStringLiteral("/min")}));
        // 0755: owner, group and others; the "user" bits of QFileInfo repeat the owner's.
        QCOMPARE(int(QFileInfo(ShellEntries::NautilusScriptPath()).permissions() & 0x7077), 0x7055);
        QVERIFY(QFileInfo(ShellEntries::DolphinServiceMenuPath()).isExecutable());
        QVERIFY(ReadAll(ShellEntries::DolphinServiceMenuPath()).contains("Type=Service"));
    }

    void thunarActionsMerge()
    {
        // No file of the user's yet: the system's actions come along.
        const QString system = m_home->path() + QStringLiteral("/etc-xdg/Thunar/uca.xml");
        QVERIFY(Write(system, UserActions));
        QCOMPARE(Run(m_helper, {QStringLiteral("--register")}), 0);
        QCOMPARE(Run(m_helper, {QStringLiteral("--register")}), 0);
        const QByteArray merged = ReadAll(ShellEntries::ThunarActionsPath());
        QCOMPARE(merged.count("<unique-id>vidobrana-uploader</unique-id>"), 1);
        QCOMPARE(merged.count("<unique-id>1-mine</unique-id>"), 1);
        QCOMPARE(Run(m_helper, {QStringLiteral("--unregister")}), 0);
        // The copy held nothing of the user's: it goes, and later system actions show again.
        for (const QString &path : {ShellEntries::NautilusScriptPath(), ShellEntries::NemoActionPath(),
                                    ShellEntries::DolphinServiceMenuPath(), ShellEntries::ThunarActionsPath()})
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));

        // The user changed the copy after registering: it stays, without our action.
        QCOMPARE(Run(m_helper, {QStringLiteral("--register")}), 0);
        QByteArray changed = ReadAll(ShellEntries::ThunarActionsPath());
        changed.replace("<name>Mine</name>", "<name>Mine, changed</name>");
        QVERIFY(Write(ShellEntries::ThunarActionsPath(), changed));
        QCOMPARE(Run(m_helper, {QStringLiteral("--unregister")}), 0);
        QByteArray expected = UserActions;
        QCOMPARE(ReadAll(ShellEntries::ThunarActionsPath()),
                 expected.replace("<name>Mine</name>", "<name>Mine, changed</name>"));

        // No system actions: the file registering made goes too.
        QVERIFY(QFile::remove(system) && QFile::remove(ShellEntries::ThunarActionsPath()));
        QCOMPARE(Run(m_helper, {QStringLiteral("--register")}), 0);
        QCOMPARE(Run(m_helper, {QStringLiteral("--unregister")}), 0);
        QVERIFY(!QFileInfo::exists(ShellEntries::ThunarActionsPath()));

        // A malformed file of the user's: nothing is written at all.
        const QByteArray broken = "<actions><action><name>half";
        QVERIFY(Write(ShellEntries::ThunarActionsPath(), broken));
        QVERIFY(Run(m_helper, {QStringLiteral("--register")}) != 0);
        QCOMPARE(ReadAll(ShellEntries::ThunarActionsPath()), broken);
        for (const QString &path : {ShellEntries::NautilusScriptPath(), ShellEntries::NemoActionPath(),
                                    ShellEntries::DolphinServiceMenuPath()})
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        QVERIFY(Run(m_helper, {QStringLiteral("--unregister")}) != 0);
    }

    void entriesRunAsFileManagersDo()
    {
        QCOMPARE(Run(m_helper, {QStringLiteral("--register")}), 0);
        QVERIFY(SetSimpleShellVerb(m_program, true));
        QVERIFY(SetSendToShortcut(m_program, true));
        QVERIFY(startProgram());
        QStringList expected;
        auto queued = [&](const QStringList &added) {
            expected += added;
            expected.sort();
            return QTest::qWaitFor([&] { return queue() == expected; }, 20000);
        };
        auto stub = [&](const QString &exec) {
            const QString path = m_home->path() + QStringLiteral("/stub.desktop");
            Write(path, "[Desktop Entry]\nType=Application\nName=stub\nExec=" + exec.toUtf8() + '\n');
            return path;
        };
        auto launch = [&](const QString &entry, const QStringList &files) {
            return Run(QStringLiteral("gio"), QStringList{QStringLiteral("launch"), entry} + files, m_videos);
        };

        // Nautilus runs the script in the shown folder with the names relative to it.
        QStringList files = makeFiles({QStringLiteral("a b.mp4"), QStringLiteral("-dash.mp4")});
        QCOMPARE(Run(QStringLiteral("sh"),
                     {ShellEntries::NautilusScriptPath(), QStringLiteral("a b.mp4"), QStringLiteral("-dash.mp4")},
                     m_videos),
                 0);
        QVERIFY2(queued(files), qPrintable(queue().join(u'\n')));

        // Nemo starts actions in its own folder (the home folder): a name that split at its space would
        // also name a folder there ("a .private") must stay one whole name.
        QVERIFY(Write(m_home->path() + QStringLiteral("/.private/key.mp4"), "private"));
        files = makeFiles(
            {QStringLiteral("nemo'1.mp4"), QStringLiteral("a .private"), QStringLiteral("q\" \"x\\ $HOME %20.mp4")});
        QCOMPARE(RunNemoAction(ShellEntries::NemoActionPath(), files, m_home->path()), 0);
        QVERIFY2(queued(files), qPrintable(queue().join(u'\n')));

        files = makeFiles({QStringLiteral("dolphin $x.mp4")});
        QCOMPARE(launch(stub(RawExec(ShellEntries::DolphinServiceMenuPath())), files), 0);
        QVERIFY2(queued(files), qPrintable(queue().join(u'\n')));

        // Thunar puts the names shell-quoted in place of %F and runs the line.
        files = makeFiles({QStringLiteral("thunar \"ž\".mp4")});
        QString command = QString::fromUtf8(ReadAll(ShellEntries::ThunarActionsPath()));
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("<command>(.*)</command>")).match(command);
        QVERIFY(match.hasMatch());
        command = match.captured(1)
                      .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                      .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
                      .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                      .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                      .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        command.replace(QStringLiteral("%F"), ShellEntries::ShellQuote(files.first()));
        QCOMPARE(Run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, m_videos), 0);
        QVERIFY2(queued(files), qPrintable(queue().join(u'\n')));

        // "Open With" and Send To start the program with the files; it hands them to the running one.
        files = makeFiles({QStringLiteral("open with.mp4")});
        QCOMPARE(launch(SimpleShellVerbPath(), files), 0);
        QVERIFY2(queued(files), qPrintable(queue().join(u'\n')));
        files = makeFiles({QStringLiteral("send\\to.mp4")});
        QCOMPARE(launch(SendToEntryPath(), files), 0);
        QVERIFY2(queued(files), qPrintable(queue().join(u'\n')));
    }

    void helperFindsRunningProgram()
    {
        // A registered path that would leave a mark if it were started.
        const QString marker = m_home->path() + QStringLiteral("/launched");
        const QString script = m_home->path() + QStringLiteral("/marker.sh");
        QVERIFY(Write(script, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n"));
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(WriteRegisteredProgramPath(script));
        QVERIFY(startProgram());
        const QStringList files = makeFiles({QStringLiteral("running.mp4")});
        QCOMPARE(Run(m_helper, files), 0);
        QTRY_COMPARE_WITH_TIMEOUT(queue(), files, 20000);
        QVERIFY(!QFileInfo::exists(marker));

        // A name with a line break would arrive as other names: nothing of it is sent.
        QVERIFY(Write(m_videos + QStringLiteral("/x\nsub.mp4"), "video"));
        QVERIFY(Write(m_videos + QStringLiteral("/sub.mp4"), "video"));
        QCOMPARE(Run(m_helper, {QStringLiteral("--"), QStringLiteral("x\nsub.mp4")}, m_videos), int(2));
        // The receiver takes absolute paths only: a relative line names nothing of its own folder.
        const QStringList absolute = makeFiles({QStringLiteral("absolute.mp4")});
        InstanceClient client;
        QVERIFY(client.connectToRunning());
        QVERIFY(client.sendHandOver({QStringLiteral("sub.mp4"), absolute.first()}));
        QTRY_COMPARE_WITH_TIMEOUT(queue(), (QStringList{absolute.first(), files.first()}), 20000);
    }

    void helperStartsProgram()
    {
        QVERIFY(WriteRegisteredProgramPath(m_program));
        const QStringList files = makeFiles({QStringLiteral("started.mp4")});
        QProcess helper;
        helper.setProcessEnvironment(environment());
        QElapsedTimer clock;
        clock.start();
        helper.start(m_helper, files);
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY(clock.elapsed() >= 1000);
        QTRY_COMPARE_WITH_TIMEOUT(queue(), files, 20000);
        // End the started program through its socket's owner: the process it left behind.
        InstanceClient client;
        QVERIFY(client.connectToRunning());
        const QStringList pids = QDir(m_stateDir).entryList({QStringLiteral("*.json")});
        QCOMPARE(pids.size(), 1);
        QCOMPARE(Run(QStringLiteral("kill"), {pids.first().chopped(5)}), 0);
        // It saves into the sandbox as it ends: the sandbox must outlive it.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/") + pids.first().chopped(5)), 20000);
    }

    void helperWithoutProgram_data()
    {
        QTest::addColumn<QString>("registered"); // "" = none, "never" = a program that never answers
        QTest::addColumn<int>("minimumMs");
        QTest::newRow("no path") << "" << 0;
        QTest::newRow("never listens") << "never" << 8500;
    }

    void helperWithoutProgram()
    {
        QFETCH(QString, registered);
        QFETCH(int, minimumMs);
        if (registered == QLatin1String("never")) {
            const QString script = m_home->path() + QStringLiteral("/never.sh");
            QVERIFY(Write(script, "#!/bin/sh\nsleep 15\n"));
            QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QVERIFY(WriteRegisteredProgramPath(script));
        }
        const QStringList files = makeFiles({QStringLiteral("lost.mp4")});
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(Run(m_helper, files), 2);
        QVERIFY(clock.elapsed() >= minimumMs);
        QVERIFY(clock.elapsed() < minimumMs + 5000);
        QCOMPARE(Run(m_helper, {}), 1); // no paths at all
    }
};

QTEST_GUILESS_MAIN(TestShellHelper)
#include "tst_shellhelper.moc"
