// Completion actions, their countdown and the keep-awake lock, against tools/fake-login1 on the
// private system bus that tests/desktop/desktop-session gives each test.

#include "core/errorlog.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/uploadworker.h"
#include "core/userprompt.h"
#include "heldupload.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_completion.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "platform/powermanagement.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QAction>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <csignal>

namespace {

// One small video in the folder.
QString MakeVideo(const QTemporaryDir &dir, const QString &name = QStringLiteral("film.mp4"))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("video");
    return path;
}

// A run whose one item is done, so that the queue ends finished.
void UploadOneFile(TForm_main &form, std::vector<std::unique_ptr<HeldUpload>> &workers, const QString &video)
{
    UploadScheduler &scheduler = form.Scheduling().Scheduler();
    form.Queue().AddFilesToQueue({video}, &form.Queue().Defaults(), UpState::Ready);
    scheduler.Start();
    QCOMPARE(scheduler.ActiveUploads(), 1);
    EndHeldUpload(scheduler, workers.back().get(), QByteArrayLiteral("v1"));
}

QAction *ModeItem(TForm_main &form, int tag)
{
    // Looks an action up by its tag because the menu is not in tag order: tag 5 stands third. A
    // tag that is not in the menu gives null, and callers trigger the result unchecked, so they
    // must pass one that exists.
    for (QAction *item : form.Completion().VypnoutPCpodokonen1->actions()) {
        if (CompletionWiring::ActionTag(item) == tag)
            return item;
    }
    return nullptr;
}

// The panel's place as the countdown rule puts it: centred on the window's width and over the list.
QPoint ExpectedPanelPlace(TForm_main &form)
{
    // The list sits deeper in the window, so mapTo turns its top edge into window coordinates. A
    // window 800 wide with a panel 200 wide gives x = 400 - 100 = 300; a list 400 high starting at
    // y = 100 with a panel 100 high gives y = 200 + 100 - 50 = 250. Each half is rounded by
    // itself: widths 800 and 201 give 300, where halving the difference would give 299.
    QWidget *list = form.Frame().UploadList().VST1;
    const QFrame *panel = form.Completion().Panel3;
    return {form.width() / 2 - panel->width() / 2,
            list->height() / 2 + list->mapTo(&form, QPoint(0, 0)).y() - panel->height() / 2};
}

} // namespace

class TestCompletion final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // With the variable unset, the D-Bus library would use the machine's own system bus, where
        // PowerOff and Reboot are real requests. A failure here keeps every test function from
        // running.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"), "run through desktop-session");
        UseUnreachableService();
    }
    void init()
    {
        // Several tests take the existence of this file as proof that an action saved the
        // settings, so a file left by an earlier test would make them pass wrongly.
        RemoveProgramSettingsFiles();
        Settings().ResetToDefaults();
        // Clears both the value of the desktop the tests run in and the "42" that a row of
        // actionCalls sets; otherwise the rows that look the session up by pid would take the id
        // from the environment.
        qunsetenv("XDG_SESSION_ID");
    }
    void cleanup() { ClearWindowTestSettings(); }

    void actionCalls_data()
    {
        // Each row gives the fake's start options, the action code and the exact calls expected.
        // lastArgs is the argument list of the last call as compact JSON. box is the message text,
        // with an optional caption after a bar; when it is empty, no message may appear. saved
        // tells whether the settings file must exist afterwards.
        QTest::addColumn<bool>("withLogind");
        QTest::addColumn<QStringList>("fakeArgs");
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("lastArgs");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("saved");

        const QStringList none;
        const QString noSession;
        QTest::newRow("1 turn off") << true << none << noSession << 1 << QStringList{"PowerOff"} << "[true]"
                                    << QString() << true;
        QTest::newRow("2 restart") << true << none << noSession << 2 << QStringList{"Reboot"} << "[true]" << QString()
                                   << true;
        QTest::newRow("3 hibernate") << true << none << noSession << 3 << QStringList{"CanHibernate", "Hibernate"}
                                     << "[true]" << QString() << true;
        // The answer "challenge" counts as permission: the Suspend call still follows the query.
        QTest::newRow("4 suspend, challenge") << true << QStringList{"--can-suspend", "challenge"} << noSession << 4
                                              << QStringList{"CanSuspend", "Suspend"} << "[true]" << QString() << true;
        // With no session manager on the bus, log off goes through logind: the session is found by
        // pid, its id "c7" is read with Get, and that id is then terminated.
        QTest::newRow("5 log off through logind")
            << true << none << noSession << 5 << QStringList{"GetSessionByPID", "Get", "TerminateSession"} << "[\"c7\"]"
            << QString() << true;
        // A session manager takes precedence over logind, so its own call is the only one in the
        // journal. The three desktops differ in method name and arguments.
        QTest::newRow("5 log off, GNOME") << true << QStringList{"--session-manager", "gnome"} << noSession << 5
                                          << QStringList{"Logout"} << "[1]" << QString() << true;
        QTest::newRow("5 log off, KDE") << true << QStringList{"--session-manager", "kde"} << noSession << 5
                                        << QStringList{"logout"} << "[]" << QString() << true;
        QTest::newRow("5 log off, Xfce") << true << QStringList{"--session-manager", "xfce"} << noSession << 5
                                         << QStringList{"Logout"} << "[false,true]" << QString() << true;
        // An id from the environment makes the two lookup calls needless. The lock rows are the
        // only ones that expect no saved settings.
        QTest::newRow("6 lock, session from the environment")
            << true << none << "42" << 6 << QStringList{"LockSession"} << "[\"42\"]" << QString() << false;
        QTest::newRow("6 lock, session by pid")
            << true << none << noSession << 6 << QStringList{"GetSessionByPID", "Get", "LockSession"} << "[\"c7\"]"
            << QString() << false;
        // A refusal ends after the query: the action itself is not called and the user gets a
        // message. For rows with a message, lastArgs is not compared.
        QTest::newRow("3 hibernate refused: no")
            << true << QStringList{"--can-hibernate", "no"} << noSession << 3 << QStringList{"CanHibernate"} << "[]"
            << "info: " + ConstantText("no_sleep") << true;
        QTest::newRow("4 suspend refused: na")
            << true << QStringList{"--can-suspend", "na"} << noSession << 4 << QStringList{"CanSuspend"} << "[]"
            << "info: " + ConstantText("no_hibernate") << true;
        // An answer that cannot be read as text is handled like a refusal, with the same message.
        QTest::newRow("4 suspend, answer of a bad type")
            << true << QStringList{"--bad-type", "CanSuspend"} << noSession << 4 << QStringList{"CanSuspend"} << "[]"
            << "info: " + ConstantText("no_hibernate") << true;
        // Turning off has no query before it, so a denial shows up as a failed call and names that
        // call in the caption.
        QTest::newRow("1 turn off denied")
            << true << QStringList{"--fail", "PowerOff"} << noSession << 1 << QStringList{"PowerOff"} << "[true]"
            << "error: Exit Error|PowerOff() Failed" << true;
        // Without logind the query fails, and that reads as "not supported". Restart and log off
        // below have no such query and report a failed call instead.
        QTest::newRow("3 hibernate, no logind") << false << none << noSession << 3 << QStringList() << QString()
                                                << "info: " + ConstantText("no_sleep") << true;
        QTest::newRow("2 restart, no logind") << false << none << noSession << 2 << QStringList() << QString()
                                              << "error: Exit Error|Reboot() Failed" << true;
        QTest::newRow("5 log off, no logind") << false << none << noSession << 5 << QStringList() << QString()
                                              << "error: Exit Error|TerminateSession() Failed" << true;
    }

    void actionCalls()
    {
        QFETCH(bool, withLogind);
        QFETCH(QStringList, fakeArgs);
        QFETCH(QString, sessionId);
        QFETCH(int, code);
        QFETCH(QStringList, calls);
        QFETCH(QString, lastArgs);
        QFETCH(QString, box);
        QFETCH(bool, saved);

        FakeLogin1 login1;
        if (withLogind)
            QVERIFY(login1.start(fakeArgs));
        if (!sessionId.isEmpty())
            qputenv("XDG_SESSION_ID", sessionId.toUtf8());
        // Must be in place before the action runs, so that a message is recorded in prompt.asked
        // and can be compared.
        ScopedScriptedPrompt scripted;
        TForm_main form;

        // The file check below follows without a pass of the event loop, so the saving has to
        // happen inside this call.
        form.Completion().PerformCompletionAction(code);
        // The settings reach the disk before the request leaves.
        QCOMPARE(QFileInfo::exists(TestProgramSettingsPath()), saved);
        if (box.isEmpty()) {
            // Rows without a message all expect at least one call, so once this comparison has
            // passed, the journal is not empty and last() below is valid.
            QTRY_COMPARE(login1.methods(), calls);
            QCOMPARE(QJsonDocument(login1.journal().last().value("args").toArray()).toJson(QJsonDocument::Compact),
                     lastArgs.toUtf8());
            // Gives a late message time to appear before its absence is checked.
            QTest::qWait(100);
            QVERIFY(scripted.prompt.asked.isEmpty());
        } else {
            QTRY_COMPARE(scripted.prompt.asked.size(), 1);
            // "error: Exit Error|PowerOff() Failed" splits into the text "error: Exit Error" and
            // the caption "PowerOff() Failed". The info rows have no bar, so their caption comes
            // out empty and is not compared.
            const QString text = box.section(QLatin1Char('|'), 0, 0);
            const QString caption = box.section(QLatin1Char('|'), 1);
            QCOMPARE(scripted.prompt.asked.first(), text);
            if (!caption.isEmpty())
                QCOMPARE(scripted.prompt.captions.first(), caption);
            QCOMPARE(login1.methods(), calls);
        }
    }

    void closeActionEndsThroughTheCloseSequence()
    {
        ScopedScriptedPrompt scripted;
        AddSignedInAccount();
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.Completion().PerformCompletionAction(7);
        // Checked without waiting: the window must already be hidden when the action returns.
        QVERIFY(!form.isVisible());
        QVERIFY(QFileInfo::exists(TestProgramSettingsPath()));
    }

    void modeMenuIsARadioGroupStartingWithDoNothing()
    {
        TForm_main form;
        CompletionWiring &completion = form.Completion();
        QList<int> tags;
        for (QAction *item : completion.VypnoutPCpodokonen1->actions())
            tags << CompletionWiring::ActionTag(item);
        // This is the order on screen, not the order of the codes; "do nothing", code 0, comes
        // last.
        QCOMPARE(tags, (QList<int>{1, 2, 5, 6, 3, 4, 7, 0}));
        QVERIFY(completion.Nevypnat1->isChecked());
        QCOMPARE(completion.ShutdownMode(), 0);
        // Triggering one item must also uncheck the one chosen before, or the mode and the menu
        // would disagree.
        completion.Reimspnku1->trigger();
        QCOMPARE(completion.ShutdownMode(), 3);
        QVERIFY(!completion.Nevypnat1->isChecked());
        QCOMPARE(form.Frame().actShutdownAfter->menu(), completion.VypnoutPCpodokonen1);
    }

    // The last item done ends the queue; "Turn off" then counts 30 ticks and acts once.
    void countdownActsOnceAfterThirtyTicks()
    {
        FakeLogin1 login1;
        QVERIFY(login1.start());
        ScopedScriptedPrompt scripted;
        AddSignedInAccount();
        QTemporaryDir files;
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        std::vector<std::unique_ptr<HeldUpload>> workers;
        HoldUploads(form.Scheduling().Scheduler(), workers);
        CompletionWiring &completion = form.Completion();
        completion.SetTickInterval(20);
        ModeItem(form, 1)->trigger();
        QSignalSpy ticks(completion.TimerShutdown, &QTimer::timeout);

        UploadOneFile(form, workers, MakeVideo(files));
        QVERIFY(completion.Panel3->isVisible());
        QCOMPARE(completion.Panel3Caption->text(), QStringLiteral("30"));
        QCOMPARE(completion.Panel3->pos(), ExpectedPanelPlace(form));

        QTRY_COMPARE(login1.methods(), QStringList{"PowerOff"});
        QCOMPARE(ticks.count(), 30);
        QVERIFY(!completion.Panel3->isVisible());
        QVERIFY(QFileInfo::exists(TestProgramSettingsPath()));
        QTest::qWait(200);
        QCOMPARE(login1.count("PowerOff"), 1);
    }

    void clickSkipsAndTheNextQueueCountsAgain()
    {
        FakeLogin1 login1;
        QVERIFY(login1.start());
        AddSignedInAccount();
        QTemporaryDir files;
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        std::vector<std::unique_ptr<HeldUpload>> workers;
        HoldUploads(form.Scheduling().Scheduler(), workers);
        CompletionWiring &completion = form.Completion();
        completion.SetTickInterval(20);
        ModeItem(form, 1)->trigger();
        UploadOneFile(form, workers, MakeVideo(files));
        // The click comes with the tick that shows 12.
        QMetaObject::Connection clicker;
        clicker = connect(completion.TimerShutdown, &QTimer::timeout, this, [&completion, &clicker] {
            if (completion.ShutdownCountdown() != 12)
                return;
            disconnect(clicker);
            QTest::mouseClick(completion.Panel3, Qt::LeftButton, {}, completion.Label1->geometry().center());
        });
        QTRY_VERIFY(!completion.Panel3->isVisible());
        QCOMPARE(completion.ShutdownCountdown(), 12);
        QVERIFY(!completion.TimerShutdown->isActive());
        QTest::qWait(40 * 20);
        QVERIFY(login1.methods().isEmpty());

        QCOMPARE(completion.ShutdownMode(), 1);
        UploadOneFile(form, workers, MakeVideo(files, QStringLiteral("second.mp4")));
        QVERIFY(completion.Panel3->isVisible());
        QCOMPARE(completion.Panel3Caption->text(), QStringLiteral("30"));
        QTRY_COMPARE(login1.methods(), QStringList{"PowerOff"});
    }

    void resizeKeepsThePanelCentred()
    {
        AddSignedInAccount();
        QTemporaryDir files;
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        std::vector<std::unique_ptr<HeldUpload>> workers;
        HoldUploads(form.Scheduling().Scheduler(), workers);
        CompletionWiring &completion = form.Completion();
        ModeItem(form, 7)->trigger();
        UploadOneFile(form, workers, MakeVideo(files));
        QVERIFY(completion.Panel3->isVisible());
        const QPoint before = completion.Panel3->pos();
        form.resize(form.width() + 300, form.height() + 200);
        QTRY_VERIFY(completion.Panel3->pos() != before);
        QTRY_COMPARE(completion.Panel3->pos(), ExpectedPanelPlace(form));
        completion.Panel3Click();
    }

    void uploadStartedDuringTheCountdownSkipsTheAction()
    {
        FakeLogin1 login1;
        QVERIFY(login1.start());
        AddSignedInAccount();
        QTemporaryDir files;
        const QString video = MakeVideo(files);

        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        std::vector<std::unique_ptr<HeldUpload>> workers;
        UploadScheduler &scheduler = form.Scheduling().Scheduler();
        HoldUploads(scheduler, workers);
        CompletionWiring &completion = form.Completion();
        completion.SetTickInterval(20);
        ModeItem(form, 1)->trigger();
        UploadOneFile(form, workers, video);
        QVERIFY(completion.TimerShutdown->isActive());
        form.Queue().AddFilesToQueue({MakeVideo(files, QStringLiteral("late.mp4"))}, &form.Queue().Defaults(),
                                     UpState::Ready);
        scheduler.StartNext();
        QCOMPARE(scheduler.ActiveUploads(), 1);
        QTRY_VERIFY(!completion.TimerShutdown->isActive());
        QTest::qWait(200);
        QVERIFY(login1.methods().isEmpty());
        QVERIFY(ErrorLog().last().endsWith(QStringLiteral("Completion action skipped: an upload is running")));

        // The upload ends the queue again: this time the action runs.
        scheduler.UploadDone(workers.back().get(), QByteArrayLiteral("v2"), {}, {}, {}, {});
        scheduler.UploadWorkerFreed(workers.back().get());
        QTRY_COMPARE(login1.methods(), QStringList{"PowerOff"});
    }

    void stoppedQueueDoesNotCountDown()
    {
        AddSignedInAccount();
        QTemporaryDir files;
        const QString video = MakeVideo(files);
        TForm_main form;
        std::vector<std::unique_ptr<HeldUpload>> workers;
        UploadScheduler &scheduler = form.Scheduling().Scheduler();
        HoldUploads(scheduler, workers);
        ModeItem(form, 1)->trigger();
        form.Queue().AddFilesToQueue({video}, &form.Queue().Defaults(), UpState::Ready);
        scheduler.Start();
        scheduler.FinishAndStop();
        scheduler.UploadDone(workers.front().get(), QByteArrayLiteral("v1"), {}, {}, {}, {});
        scheduler.UploadWorkerFreed(workers.front().get());
        QCOMPARE(scheduler.ActiveUploads(), 0);
        QVERIFY(!form.Completion().Panel3->isVisible());
        QVERIFY(!form.Completion().TimerShutdown->isActive());
    }

    // Three upload starts ask once; the end of the queue lets go; a stop keeps the lock.
    void keepAwakeHoldsOneLock()
    {
        FakeLogin1 login1;
        QVERIFY(login1.start());
        TForm_main form;
        Settings().prevent_sleep = true;
        UploadScheduler &scheduler = form.Scheduling().Scheduler();
        PowerManagement &power = form.Completion().Power();
        // The signal is emitted by hand, so the lock can be tested without uploads. The second and
        // third emission come before the event loop can deliver the answer to the first, so a
        // request still under way must also prevent another.
        for (int i = 0; i < 3; ++i)
            emit scheduler.keepAwakeWanted(true);
        QTRY_VERIFY(power.KeepAwakeHeld());
        // Leaves time for surplus Inhibit calls to reach the journal before the exact comparison.
        QTest::qWait(100);
        QCOMPARE(login1.methods(), QStringList{"Inhibit"});
        QCOMPARE(login1.journal().first().value("args").toArray().first().toString(), QStringLiteral("sleep:idle"));
        QCOMPARE(login1.journal().first().value("args").toArray().last().toString(), QStringLiteral("block"));

        scheduler.FinishAndStop();
        QTest::qWait(100);
        QVERIFY(power.KeepAwakeHeld());

        scheduler.Start(); // empty list: the queue is finished at once
        // The program's side of the lock is gone at once, but the fake learns of it later, when
        // the descriptor closes, so the journal is polled.
        QVERIFY(!power.KeepAwakeHeld());
        QTRY_COMPARE(login1.methods(), (QStringList{"Inhibit", "InhibitorClosed"}));
    }

    // A stop or the setting turned off during the run: the lock still goes with the last upload.
    void keepAwakeEndsWithTheLastUpload_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("stopped queue") << QStringLiteral("stop");
        QTest::newRow("setting turned off") << QStringLiteral("setting off");
    }
    void keepAwakeEndsWithTheLastUpload()
    {
        QFETCH(QString, ending);
        FakeLogin1 login1;
        QVERIFY(login1.start());
        AddSignedInAccount();
        QTemporaryDir files;
        const QString video = MakeVideo(files);
        TForm_main form;
        Settings().prevent_sleep = true;
        std::vector<std::unique_ptr<HeldUpload>> workers;
        UploadScheduler &scheduler = form.Scheduling().Scheduler();
        HoldUploads(scheduler, workers);
        form.Queue().AddFilesToQueue({video}, &form.Queue().Defaults(), UpState::Ready);
        scheduler.Start();
        QCOMPARE(scheduler.ActiveUploads(), 1);
        QTRY_VERIFY(form.Completion().Power().KeepAwakeHeld());

        if (ending == QStringLiteral("stop"))
            scheduler.FinishAndStop();
        if (ending == QStringLiteral("setting off"))
            Settings().prevent_sleep = false;
        scheduler.UploadDone(workers.front().get(), QByteArrayLiteral("v1"), {}, {}, {}, {});
        scheduler.UploadWorkerFreed(workers.front().get());
        QCOMPARE(scheduler.ActiveUploads(), 0);
        QVERIFY(!form.Completion().Power().KeepAwakeHeld());
        QTRY_COMPARE(login1.methods(), (QStringList{"Inhibit", "InhibitorClosed"}));
    }

    void keepAwakeReleasedBeforeItsAnswerArrives()
    {
        FakeLogin1 login1;
        // The 300 ms delay ensures that the wish is withdrawn while the Inhibit answer is still on
        // its way.
        QVERIFY(login1.start({"--delay", "Inhibit=300"}));
        PowerManagement power;
        power.SetKeepAwake(true);
        power.SetKeepAwake(false);
        power.SetKeepAwake(false);
        // The late answer still brings a descriptor. It has to be closed on arrival, or the
        // computer would stay awake with nobody holding the lock. The repeated release adds no
        // further call.
        QTRY_COMPARE(login1.methods(), (QStringList{"Inhibit", "InhibitorClosed"}));
        QVERIFY(!power.KeepAwakeHeld());
    }

    void keepAwakeLetGoBeforeSleeping()
    {
        FakeLogin1 login1;
        QVERIFY(login1.start());
        PowerManagement power;
        power.SetKeepAwake(true);
        QTRY_VERIFY(power.KeepAwakeHeld());
        // The program's own lock blocks sleep, so it has to be dropped before Suspend is sent or
        // it would stand in the way of the request.
        power.Request(PowerManagement::Action::Suspend);
        QVERIFY(!power.KeepAwakeHeld());
        // The four entries are Inhibit, InhibitorClosed, CanSuspend and Suspend. The closing
        // travels apart from the calls, so only its place before Suspend is checked, not its place
        // relative to CanSuspend.
        QTRY_COMPARE(login1.methods().size(), 4);
        const QStringList calls = login1.methods();
        QVERIFY2(calls.indexOf("InhibitorClosed") < calls.indexOf("Suspend"), qPrintable(calls.join(' ')));
    }

    void keepAwakeWithoutLogindLogsOnce()
    {
        PowerManagement power;
        // The log is shared with the tests that ran before, so only its growth is compared.
        const int before = int(ErrorLog().size());
        power.SetKeepAwake(true);
        QTRY_COMPARE(int(ErrorLog().size()), before + 1);
        QVERIFY(ErrorLog().last().contains(QStringLiteral("Keep-awake not available")));
        // A failed request is remembered: asking again must not repeat the message.
        power.SetKeepAwake(true);
        QTest::qWait(200);
        QCOMPARE(int(ErrorLog().size()), before + 1);
        QVERIFY(!power.KeepAwakeHeld());
    }

    void keepAwakeEndsWithAKilledProgram()
    {
        FakeLogin1 login1;
        QVERIFY(login1.start());
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Sends the child into the holder branch of main, so the same binary can be started
        // without a separate helper program.
        env.insert(QStringLiteral("TST_HOLD_KEEP_AWAKE"), QStringLiteral("1"));
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath());
        QVERIFY(holder.waitForStarted());
        QTRY_COMPARE(login1.methods(), QStringList{"Inhibit"});
        // Waits for the child's own word that it holds the lock; the Inhibit call in the journal
        // shows only that it asked.
        QTRY_VERIFY(holder.canReadLine());
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished());
        // SIGKILL lets no code of the child run, so the release comes from the kernel closing its
        // descriptors. The lock therefore cannot outlive the program that took it.
        QTRY_COMPARE(login1.methods(), (QStringList{"Inhibit", "InhibitorClosed"}));
    }
};

// The test binary doubles as a program that holds the keep-awake lock until it is killed.
int main(int argc, char **argv)
{
    // Comes before QApplication is created, so the holder needs no window system and runs no
    // tests.
    if (qEnvironmentVariableIsSet("TST_HOLD_KEEP_AWAKE")) {
        QCoreApplication app(argc, argv);
        PowerManagement power;
        power.SetKeepAwake(true);
        QTimer poll;
        // Polls every 10 ms, because the lock is granted in an answer that arrives through the
        // event loop, some time after SetKeepAwake returns.
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (!power.KeepAwakeHeld())
                return;
            poll.stop();
            std::printf("held\n");
            // Stdout is a pipe here and so is buffered in full; without the flush the line would
            // stay in the child and the parent would wait in vain.
            std::fflush(stdout);
        });
        poll.start(10);
        // Nothing quits this loop: the process keeps its lock until the parent kills it.
        return QCoreApplication::exec();
    }
    QApplication app(argc, argv);
    TestCompletion test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_completion.moc"
