// Living on a Linux desktop: the dock's progress signal on the private session bus, the metered
// connection hold against tools/fake-networkmanager, and suspend and resume against
// tools/fake-login1, each with real uploads to the service simulator.

#include "core/jsonfile.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "mainwindow/dockprogress.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_sleep.h"
#include "mainwindow/statusbar.h"
#include "platform/sleepwatcher.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString Email = QStringLiteral("life@example.cz");
const QString Password = QStringLiteral("heslo123");

// Every Update signal of the launcher-entry interface, heard on a connection of its own.
class LauncherListener final : public QObject
{
    Q_OBJECT

public:
    struct Signal
    {
        QString app;
        QVariantMap properties;
        qint64 ms;
    };
    QList<Signal> signals_;

    LauncherListener()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("launcher-listener")))
    {
        m_clock.start();
        m_bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                      QStringLiteral("Update"), this, SLOT(OnUpdate(QString, QVariantMap)));
    }
    ~LauncherListener() override { QDBusConnection::disconnectFromBus(QStringLiteral("launcher-listener")); }

public slots:
    void OnUpdate(const QString &app, const QVariantMap &properties)
    {
        signals_.append({app, properties, m_clock.elapsed()});
    }

private:
    QDBusConnection m_bus;
    QElapsedTimer m_clock;
};

// A signal sent from a connection of the test's own, as any other program on the bus could.
void SendForged(const QString &path, const QString &interface, const QString &member, const QVariantList &arguments)
{
    QDBusConnection forger = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("forger"));
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
    signal.setArguments(arguments);
    QVERIFY(forger.send(signal));
}

// How often the delay lock was taken and let go.
int DelayLockCount(const FakeLogin1 &login, const QString &method)
{
    int count = 0;
    for (const QJsonObject &entry : login.delayLock())
        count += entry.value(QStringLiteral("method")).toString() == method;
    return count;
}

QString MakeVideo(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.resize(size);
    return path;
}

} // namespace

class TestDesktopLife final : public QObject
{
    Q_OBJECT

    SimServer m_sim;

    // A signed-in account on the simulator.
    void signIn()
    {
        auto account = std::make_shared<TAcc>();
        account->UserName = Email.toUtf8();
        account->Password = Password.toUtf8();
        account->SetToken(m_sim.login(Email, Password).toUtf8());
        QVERIFY(!account->GetToken().isEmpty());
        Settings().Accounts.AddOrReplace(account);
    }

    static TUpSoubor *addItem(TForm_main &form, const QString &path)
    {
        form.Queue().PendingFiles() << path;
        form.Queue().AddPendingFiles();
        if (!QTest::qWaitFor([&form] { return form.Queue().List().Count() > 0; }, 10000))
            return nullptr;
        return form.Queue().List().Items(form.Queue().List().Count() - 1);
    }

    // Stops every upload and waits for the workers, so that none outlives the window.
    static void stopAll(TForm_main &form)
    {
        form.Scheduling().Button7Click();
        QTRY_VERIFY_WITH_TIMEOUT(form.Scheduling().Scheduler().ActiveUploads() == 0, 30000);
        QTest::qWait(50);
    }

    // One slot is asked for per attempt.
    QList<QJsonObject> attempts() { return m_sim.journal(QStringLiteral("/api/me/videos/new")); }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"), "run through desktop-session");
        QVERIFY2(m_sim.start({QStringLiteral("--user"), Email + u':' + Password}), qPrintable(m_sim.errorOutput()));
        qputenv("VIDOBRANA_API_URL", m_sim.baseUrl().toUtf8());
        qputenv("VIDOBRANA_UPLOAD_URL", m_sim.baseUrl().toUtf8());
    }
    void init()
    {
        RemoveProgramSettingsFiles();
        Settings().ResetToDefaults();
        QVERIFY(m_sim.resetFaults());
        QVERIFY(m_sim.clearJournal());
        signIn();
    }
    void cleanup() { ClearWindowTestSettings(); }

    void dockFollowsAnUploadAndClearsAtTheEnd()
    {
        QTemporaryDir dir;
        LauncherListener listener;
        TForm_main form;
        Settings().max_speed = 2048; // about four seconds for the file
        addItem(form, MakeVideo(dir, QStringLiteral("film.mp4"), 8 * 1024 * 1024));
        addItem(form, MakeVideo(dir, QStringLiteral("small.mp4"), 64 * 1024));
        Settings().up_max = 1;
        form.Scheduling().ApplyLoadedSettings();
        QTest::qWait(300);
        QVERIFY2(listener.signals_.isEmpty(), "nothing is sent while no upload runs");

        QElapsedTimer run;
        run.start();
        form.Scheduling().Button4Click();
        QTRY_VERIFY_WITH_TIMEOUT(form.Queue().List().Items(1)->State == UpState::Done, 60000);
        const qint64 runMs = run.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(
            !listener.signals_.isEmpty() &&
                !listener.signals_.last().properties.value(QStringLiteral("progress-visible")).toBool(),
            5000);

        const auto &heard = listener.signals_;
        QVERIFY2(heard.size() >= 4, qPrintable(QString::number(heard.size())));
        double last = 0;
        QSet<double> values;
        for (int i = 0; i + 1 < heard.size(); ++i) {
            const QVariantMap &p = heard[i].properties;
            QCOMPARE(heard[i].app, QStringLiteral("application://cz.vidobrana.Uploader.desktop"));
            QVERIFY(p.value(QStringLiteral("progress-visible")).toBool());
            QVERIFY(p.value(QStringLiteral("count-visible")).toBool());
            const double progress = p.value(QStringLiteral("progress")).toDouble();
            QVERIFY2(progress >= last && progress <= 1.0, qPrintable(QString::number(progress)));
            last = progress;
            values.insert(progress);
            // Two left while the first runs, one while the second does.
            QVERIFY(p.value(QStringLiteral("count")).toLongLong() >= 1 &&
                    p.value(QStringLiteral("count")).toLongLong() <= 2);
            QVERIFY(!p.value(QStringLiteral("urgent")).toBool());
            if (i > 0)
                QVERIFY2(heard[i].ms - heard[i - 1].ms >= DockProgress::MinIntervalMs - 50,
                         "at most a few signals a second");
        }
        QVERIFY2(values.size() >= 3, "the progress moves between the signals");
        QCOMPARE(heard.first().properties.value(QStringLiteral("count")).toLongLong(), 2);
        const QVariantMap end = heard.last().properties;
        QVERIFY(!end.value(QStringLiteral("count-visible")).toBool());
        QCOMPARE(end.value(QStringLiteral("progress")).toDouble(), 0.0);
        QVERIFY(heard.size() <= runMs / DockProgress::MinIntervalMs + 3);

        // Finished: nothing more is sent.
        const qsizetype after = heard.size();
        QTest::qWait(1000);
        QCOMPARE(listener.signals_.size(), after);
    }

    void dockAsksForAttentionOnAnError()
    {
        QTemporaryDir dir;
        // A refusal of the file itself (a 5xx would only hold the queue until the service is back).
        QVERIFY(m_sim.setFault(QJsonObject{{"path", "/upload/*"}, {"status", 413}}));
        LauncherListener listener;
        TForm_main form;
        Settings().pokusy_max = 0;
        TUpSoubor *item = addItem(form, MakeVideo(dir, QStringLiteral("broken.mp4"), 1024));
        QVERIFY(item);
        form.Scheduling().Button4Click();
        QTRY_VERIFY_WITH_TIMEOUT(item->State == UpState::Error, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!listener.signals_.isEmpty() &&
                                     listener.signals_.last().properties.value(QStringLiteral("urgent")).toBool(),
                                 5000);
        const QVariantMap end = listener.signals_.last().properties;
        QVERIFY(!end.value(QStringLiteral("progress-visible")).toBool());
        QVERIFY(!end.value(QStringLiteral("count-visible")).toBool());
    }

    void meteredConnectionHoldsTheQueue_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::newRow("pause on metered") << true;
        QTest::newRow("setting off") << false;
    }
    void meteredConnectionHoldsTheQueue()
    {
        QFETCH(bool, setting);
        FakeNetworkManager network;
        QVERIFY(network.start());
        QTemporaryDir dir;
        TForm_main form;
        Settings().pause_metered = setting;
        Settings().max_speed = 256;
        Settings().up_max = 1;
        form.Scheduling().ApplyLoadedSettings();
        form.Metered().Apply();
        TUpSoubor *running = addItem(form, MakeVideo(dir, QStringLiteral("running.mp4"), 8 * 1024 * 1024));
        TUpSoubor *waiting = addItem(form, MakeVideo(dir, QStringLiteral("waiting.mp4"), 1024));
        form.Scheduling().Button4Click();
        QTRY_VERIFY_WITH_TIMEOUT(running->BytesDone > 0, 20000);
        QCOMPARE(running->State, UpState::Process);

        // Only NetworkManager itself is believed.
        SendForged(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("org.freedesktop.DBus.Properties"),
                   QStringLiteral("PropertiesChanged"),
                   {QStringLiteral("org.freedesktop.NetworkManager"),
                    QVariant::fromValue(QVariantMap{{QStringLiteral("Metered"), quint32(1)}}), QStringList()});
        QTest::qWait(1000);
        QCOMPARE(running->State, UpState::Process);
        QVERIFY(form.Scheduling().Scheduler().HoldReason().isEmpty());

        network.command(QStringLiteral("metered yes"));
        if (!setting) {
            QTest::qWait(1500);
            QCOMPARE(running->State, UpState::Process);
            stopAll(form);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(running->State, UpState::Paused, 20000);
        QCOMPARE(running->Tries, 0);
        QCOMPARE(waiting->State, UpState::Ready);
        QCOMPARE(form.Scheduling().Scheduler().HoldReason(), ConstantText(QStringLiteral("desk_metered")));
        QCOMPARE(form.Scheduling().StatusBarMain()->PanelText(0), ConstantText(QStringLiteral("desk_metered")));
        // Start while metered starts nothing.
        form.Scheduling().Button4Click();
        QTest::qWait(500);
        QCOMPARE(form.Scheduling().Scheduler().ActiveUploads(), 0);
        QCOMPARE(attempts().size(), 1);

        network.command(QStringLiteral("metered no"));
        QTRY_COMPARE_WITH_TIMEOUT(running->State, UpState::Process, 20000);
        QVERIFY(form.Scheduling().Scheduler().HoldReason().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(attempts().size(), 2, 20000);
        QCOMPARE(running->Tries, 0);
        stopAll(form);
    }

    void sleepSavesTheQueueUnderADelayLock()
    {
        FakeLogin1 login;
        QVERIFY(login.start());
        QTemporaryDir dir;
        TForm_main form;
        QTRY_VERIFY_WITH_TIMEOUT(form.Sleep().Watcher().LockHeld(), 10000);
        QVERIFY(login.journal().isEmpty());
        const QJsonObject inhibit = login.delayLock().value(0);
        QCOMPARE(inhibit.value(QStringLiteral("method")).toString(), QStringLiteral("Inhibit"));
        QCOMPARE(inhibit.value(QStringLiteral("args")).toArray().at(0).toString(), QStringLiteral("sleep"));
        QCOMPARE(inhibit.value(QStringLiteral("args")).toArray().at(3).toString(), QStringLiteral("delay"));

        const QString path = MakeVideo(dir, QStringLiteral("before-sleep.mp4"), 1024);
        QVERIFY(addItem(form, path));
        // Only the login manager itself is believed: a forged signal keeps the lock.
        SendForged(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("PrepareForSleep"), {true});
        QTest::qWait(1000);
        QVERIFY(form.Sleep().Watcher().LockHeld());
        QCOMPARE(DelayLockCount(login, QStringLiteral("InhibitorClosed")), 0);
        login.command(QStringLiteral("sleep true"));
        QTRY_VERIFY_WITH_TIMEOUT(DelayLockCount(login, QStringLiteral("InhibitorClosed")) > 0, 10000);
        QVERIFY(!form.Sleep().Watcher().LockHeld());
        TJSONfile stored(TestProgramSettingsPath(), SettingsPassphrase());
        QCOMPARE(stored.Document().value(QStringLiteral("links")).toObject().value(QStringLiteral("0_path")).toString(),
                 path);

        login.command(QStringLiteral("sleep false"));
        QTRY_VERIFY_WITH_TIMEOUT(form.Sleep().Watcher().LockHeld(), 10000);
        QCOMPARE(DelayLockCount(login, QStringLiteral("Inhibit")), 2);
    }

    void wakeRestartsAStalledUpload_data()
    {
        QTest::addColumn<bool>("stalled");
        QTest::newRow("connection died") << true;
        QTest::newRow("connection alive") << false;
    }
    void wakeRestartsAStalledUpload()
    {
        QFETCH(bool, stalled);
        FakeLogin1 login;
        QVERIFY(login.start());
        QTemporaryDir dir;
        TForm_main form;
        form.Sleep().SetWakeGraceMs(1500);
        Settings().max_speed = 256;
        Settings().pokusy_max = 0;
        TUpSoubor *item = addItem(form, MakeVideo(dir, QStringLiteral("long.mp4"), 16 * 1024 * 1024));
        QVERIFY(item);
        form.Scheduling().Button4Click();
        QTRY_VERIFY_WITH_TIMEOUT(item->BytesDone > 0, 20000);
        const QPointer<QObject> firstWorker(item->Worker.data());

        if (stalled) {
            QVERIFY(m_sim.setPaused(true));
            // Until the buffers between the two are full.
            qint64 before = -1;
            for (int i = 0; i < 20 && before != item->BytesDone; ++i) {
                before = item->BytesDone;
                QTest::qWait(1200);
            }
            QCOMPARE(item->BytesDone, before);
        }
        login.command(QStringLiteral("sleep true"));
        QTRY_VERIFY_WITH_TIMEOUT(DelayLockCount(login, QStringLiteral("InhibitorClosed")) > 0, 10000);
        login.command(QStringLiteral("sleep false"));
        QTest::qWait(1500 + 1500);
        if (stalled)
            QVERIFY(m_sim.setPaused(false));

        if (stalled) {
            QTRY_VERIFY_WITH_TIMEOUT(firstWorker.isNull() && item->Worker, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(attempts().size(), 2, 20000);
        } else {
            QVERIFY(!firstWorker.isNull());
            QCOMPARE(item->Worker.data(), firstWorker.data());
            QCOMPARE(attempts().size(), 1);
        }
        QCOMPARE(item->State, UpState::Process);
        QCOMPARE(item->Tries, 0);
        stopAll(form);
    }
};

QTEST_MAIN(TestDesktopLife)
#include "tst_desktoplife.moc"
