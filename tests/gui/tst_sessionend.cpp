// The desktop session ends (SIGTERM) while the main window runs eight uploads and its version check:
// the close path stops every worker before the window, the queue and the scheduler go away.

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/jsonfile.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/uploadworker.h"
#include "core/userprompt.h"
#include "maintenance/advoptions.h"
#include "maintenance/foldermonitor.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_version.h"
#include "platform/terminationwatcher.h"
#include "service/versioncheck.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

const QByteArray Email = QByteArrayLiteral("session@example.cz");
const QByteArray Password = QByteArrayLiteral("heslo123");
constexpr int Uploads = 8;

QString Fault(const QJsonObject &fault)
{
    return QString::fromUtf8(QJsonDocument(fault).toJson(QJsonDocument::Compact));
}

} // namespace

class TestSessionEnd final : public QObject
{
    Q_OBJECT

    QString m_path;

    void removeFiles()
    {
        QFile::remove(m_path);
        QFile::remove(SettingsFolderCandidates().first() + CompanionBaseName() + QStringLiteral(".dat"));
    }

private slots:
    void initTestCase() { m_path = SettingsFolderCandidates().first() + SettingsFileName(); }
    void init() { removeFiles(); }
    void cleanup()
    {
        removeFiles();
        Settings().Accounts.Clear();
    }

    void sigtermStopsEveryWorker()
    {
        SimServer sim;
        QVERIFY(sim.start({QStringLiteral("--user"), QString::fromUtf8(Email + ':' + Password),
                           QStringLiteral("--fault"), Fault({{"path", "/api/manager/version"}, {"delay_ms", 60000}})}));
        qputenv("VIDOBRANA_API_URL", sim.baseUrl().toUtf8());
        qputenv("VIDOBRANA_UPLOAD_URL", sim.baseUrl().toUtf8());
        QTemporaryDir files;
        QStringList paths;
        for (int i = 0; i < Uploads; ++i) {
            QFile file(files.filePath(QStringLiteral("film%1.mp4").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(4 << 20));
            paths << file.fileName();
        }

        Settings().ResetToDefaults();
        TForm_main window;
        auto account = std::make_shared<TAcc>();
        account->UserName = Email;
        account->Password = Password;
        account->Status = 0;
        account->Used = true;
        account->SetToken(sim.login(QString::fromUtf8(Email), QString::fromUtf8(Password)).toUtf8());
        QVERIFY(!account->GetToken().isEmpty());
        Settings().Accounts.AddOrReplace(account);
        // Slow enough that every upload is still sending when the session ends.
        Settings().up_max = Uploads;
        Settings().max_speed = 32;
        window.Scheduling().ApplyLoadedSettings();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Queue().AddFilesToQueue(paths, &window.Queue().Defaults(), UpState::Ready);
        window.Scheduling().Scheduler().Start();
        QTRY_COMPARE_WITH_TIMEOUT(sim.journal(QStringLiteral("/api/me/videos/new")).size(), Uploads, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window.Queue().List().Items(Uploads - 1)->BytesDone > 0, 30000);
        QVERIFY(window.Version().Check().CheckRunning());

        TerminationWatcher termination;
        QVERIFY(termination.isActive());
        connect(&termination, &TerminationWatcher::terminationRequested, &window, &TForm_main::EndSession);
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(::getpid(), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
        // Every worker answers its stop at once; the bound of the stop rule is 20 s.
        QVERIFY(sinceSignal.elapsed() < 20000);

        // Nothing runs any more when the window is about to go.
        const TUploadList &list = window.Queue().List();
        QCOMPARE(list.Count(), Uploads);
        for (int i = 0; i < list.Count(); ++i) {
            const TUpSoubor *item = list.Items(i);
            QCOMPARE(item->State, UpState::Aborted);
            QVERIFY(!item->WorkerControl() || !item->WorkerControl()->IsWorking());
        }
        QVERIFY(!window.Version().Check().CheckRunning());
        QCOMPARE(window.Scheduling().Scheduler().ActiveUploads(), 0);

        // Saved on the way out, with the stopped uploads in the queue.
        const TJSONfile saved(m_path, SettingsPassphrase());
        const QJsonObject links = saved.Document().value(QStringLiteral("links")).toObject();
        QCOMPARE(links.value(QStringLiteral("counter")).toInt(), Uploads);
        for (int i = 0; i < Uploads; ++i)
            QCOMPARE(links.value(QStringLiteral("%1_status").arg(i)).toInt(), int(UpState::Aborted));
    }

    // A watched folder's new file opens the options window from inside the watcher's report; the
    // session ends meanwhile and the close path stops (deletes) that watcher under its own report.
    void sessionEndsWhileAWatchedFileAsksForOptions()
    {
        Settings().ResetToDefaults();
        TForm_main window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Settings().adv_settings = true;
        QVERIFY(window.Version().Check().ApplyAnswer(R"({"version":100})"));
        QVERIFY(VersionAllowsWork(window.Version().Check().VersionState()));
        QTemporaryDir watched;
        TFolderMonitor *monitor = window.FolderMonitors().AddNew();
        monitor->Assign({true, watched.path() + u'/', false, QString(), false});
        monitor->Start();
        QVERIFY(monitor->Watching());

        // The real program quits on "closed", which ends the modal window's loop too.
        connect(&window, &TForm_main::closed, &window, [&window] { window.OptionsWindow().close(); });
        bool ended = false;
        QTimer endWhenAsked;
        connect(&endWhenAsked, &QTimer::timeout, &window, [&] {
            if (QApplication::activeModalWidget() == &window.OptionsWindow() && !ended) {
                ended = true;
                window.EndSession();
            }
        });
        endWhenAsked.start(20);
        QFile film(watched.filePath(QStringLiteral("film.mp4")));
        QVERIFY(film.open(QIODevice::WriteOnly) && film.write("data") == 4);
        film.close();
        // The folder moved away and back: the watch ends, and that end comes in the same report as
        // the new file, after it.
        const QString away = watched.path() + QStringLiteral("-away");
        QVERIFY(QDir().rename(watched.path(), away) && QDir().rename(away, watched.path()));
        QThread::msleep(300);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
        QVERIFY(!window.OptionsWindow().isVisible());
        QVERIFY(!window.isVisible());
        QVERIFY(!monitor->Watching());
    }

    // Nobody can answer a message box while the session ends: a save that fails then is logged.
    void failedSaveAtSessionEndIsOnlyLogged()
    {
        ScopedScriptedPrompt prompt;
        Settings().ResetToDefaults();
        TForm_main window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString path = window.SettingsFile().FilePath();
        QVERIFY(!path.isEmpty());
        // The save replaces the file by renaming its side file over it, which a folder refuses.
        QFile::remove(path);
        QVERIFY(QDir().mkdir(path));
        ErrorLog().clear();
        window.EndSession();
        QDir().rmdir(path);
        QVERIFY(!window.isVisible());
        QCOMPARE(prompt.prompt.asked, QStringList());
        QVERIFY2(!ErrorLog().filter(QStringLiteral("Failed to load/save settings! (") + path + u')').isEmpty(),
                 qPrintable(ErrorLog().join(u'\n')));
    }
};

QTEST_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
