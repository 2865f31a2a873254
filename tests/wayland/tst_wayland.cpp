// The program in a Wayland session (a headless compositor, started by tests/wayland/wayland-session):
// the compositor places windows itself, so the drop target waits for the menu and alerts go to the
// desktop's notification service, here tools/fake-notifications on the private session bus.

#include "core/jsonfile.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "maintenance/settingsdialog.h"
#include "mainwindow/alertwindow.h"
#include "mainwindow/droptarget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_tray.h"
#include "platform/desktopnotifications.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestWayland final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        UseUnreachableService();
    }
    void init() { ResetWindowTestSettings(); }
    void cleanup() { ClearWindowTestSettings(); }

    void windowsOpen()
    {
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TForm_settings &settings = form.SettingsDialog();
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        settings.close();
    }

    // The drop target would land wherever the compositor puts it: it waits for the menu, and what
    // is stored for other sessions stays as it is.
    void dropTargetWaitsForTheMenu()
    {
        {
            TJSONfile file(TestProgramSettingsPath(), SettingsPassphrase());
            file.WriteInt64(QStringLiteral("settings"), QStringLiteral("wd-l"), 140);
            file.WriteInt64(QStringLiteral("settings"), QStringLiteral("wd-t"), 90);
            file.WriteBool(QStringLiteral("nastaveni"), QStringLiteral("DropTargetVisible"), true);
            QVERIFY(file.Save());
        }
        {
            TForm_main form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QVERIFY(!form.DropTarget().isVisible());
            QVERIFY(!form.Frame().actShowDropTarget->isChecked());
            form.Frame().actShowDropTarget->trigger();
            QVERIFY(form.DropTarget().isVisible());
            QVERIFY(QTest::qWaitForWindowExposed(&form.DropTarget()));
            form.Frame().actShowDropTarget->trigger();
            QVERIFY(!form.DropTarget().isVisible());
            form.close();
        }
        TJSONfile saved(TestProgramSettingsPath(), SettingsPassphrase());
        QCOMPARE(saved.ReadInt64(QStringLiteral("settings"), QStringLiteral("wd-l"), 0), 140);
        QCOMPARE(saved.ReadInt64(QStringLiteral("settings"), QStringLiteral("wd-t"), 0), 90);
        QCOMPARE(saved.ReadBool(QStringLiteral("nastaveni"), QStringLiteral("DropTargetVisible"), false), true);
    }

    void alertsGoToTheNotificationService()
    {
        FakeNotifications server;
        QVERIFY(server.start());
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString link = QStringLiteral("https://example.cz/v/abc?a=1&b=<2>");
        form.Tray().ShowAlert(MarkupName, link, 1, 7);
        QTRY_COMPARE(server.notes().size(), 1);
        const QJsonObject first = server.notes().first();
        const QJsonArray args = first.value(QStringLiteral("args")).toArray();
        QCOMPARE(args.at(1).toInt(), 0);
        QCOMPARE(args.at(3).toString(), MarkupName);
        QCOMPARE(args.at(4).toString(), QStringLiteral("https://example.cz/v/abc?a=1&amp;b=&lt;2&gt;"));
        QCOMPARE(args.at(5).toArray().size(), 2);
        QCOMPARE(args.at(5).toArray().at(1).toString(), form.Tray().frmAlertWindow()->mniCopyLink->text());
        QCOMPARE(args.at(6).toObject().value(QStringLiteral("urgency")).toInt(), 2);
        QCOMPARE(args.at(7).toInt(), 7000);
        QVERIFY(!form.Tray().frmAlertWindow()->isVisible());
        QCOMPARE(form.Tray().frmAlertWindow()->Items().size(), 0);

        // The next line replaces the one shown; without a link it offers no action.
        form.Tray().ShowAlert(QStringLiteral("druhý.mp4"), QString(), 0, 3);
        QTRY_COMPARE(server.notes().size(), 2);
        const QJsonArray second = server.notes().at(1).value(QStringLiteral("args")).toArray();
        QCOMPARE(second.at(1).toInteger(), first.value(QStringLiteral("id")).toInteger());
        QCOMPARE(second.at(5).toArray().size(), 0);
        QCOMPARE(second.at(6).toObject().value(QStringLiteral("urgency")).toInt(), 1);

        form.Tray().ShowAlert(QStringLiteral("třetí.mp4"), link, 0, 3);
        QTRY_COMPARE(server.notes().size(), 3);
        // The compositor takes the clipboard only from a program the user just used, which a seatless
        // one never sees (and Qt then keeps the offered text for ever): the request to copy is what can
        // be checked here.
        disconnect(form.Tray().Notifications(), &DesktopNotifications::copyLinkRequested, nullptr, nullptr);
        QSignalSpy copy(form.Tray().Notifications(), &DesktopNotifications::copyLinkRequested);
        // The server writes its journal before its answer reaches the program, and a user may choose
        // an action again: it is chosen until the program has taken the answer.
        const qint64 shown = server.notes().last().value(QStringLiteral("id")).toInteger();
        for (int i = 0; i < 40 && copy.isEmpty(); ++i) {
            server.chooseAction(shown, QStringLiteral("copy-link"));
            QTest::qWait(250);
        }
        QVERIFY(!copy.isEmpty());
        for (const QList<QVariant> &request : std::as_const(copy))
            QCOMPARE(request.first().toString(), link);
        // An action of a notification that is not ours copies nothing.
        QTest::qWait(300);
        const qsizetype copies = copy.size();
        server.chooseAction(shown + 100, QStringLiteral("copy-link"));
        QTest::qWait(300);
        QCOMPARE(copy.size(), copies);
    }

    // The compositor gives the clipboard only to a focused program and says nothing when it refuses.
    // With the service's activation token the program asks for the focus (showing its window); this
    // seatless compositor never gives it, so the user is told that the link was not copied, with the
    // link. The last case stands in for a compositor that grants the focus: the program's state turns
    // active, and the link is copied then.
    void aLinkThatCannotBeCopiedIsSaidSo_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("focusComes");
        QTest::newRow("no activation token") << QString() << false;
        QTest::newRow("with an activation token") << QStringLiteral("token-of-the-click") << false;
        QTest::newRow("the token wins the focus") << QStringLiteral("token-of-the-click") << true;
    }
    void aLinkThatCannotBeCopiedIsSaidSo()
    {
        QFETCH(QString, token);
        QFETCH(bool, focusComes);
        FakeNotifications server;
        QVERIFY(server.start());
        TForm_main form;
        QVERIFY(QGuiApplication::applicationState() != Qt::ApplicationActive);
        QSignalSpy requests(form.Tray().Notifications(), &DesktopNotifications::copyLinkRequested);
        // Qt's clipboard cannot hold anything without a seat (and leaks what it is given).
        QStringList copied;
        form.Tray().SetClipboardWriter([&copied](const QString &text) { copied << text; });
        const QString link = QStringLiteral("https://example.cz/v/abc");
        form.Tray().ShowAlert(QStringLiteral("film.mp4"), link, 0, 5);
        QTRY_COMPARE(server.notes().size(), 1);
        const qint64 shown = server.notes().first().value(QStringLiteral("id")).toInteger();
        // Chosen until the program has taken the id of the line (the journal is written first).
        for (int i = 0; i < 40 && requests.isEmpty(); ++i) {
            server.chooseAction(shown, QStringLiteral("copy-link"), token);
            QTest::qWait(250);
        }
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first().at(0).toString(), link);
        QCOMPARE(requests.first().at(1).toString(), token);
        QCOMPARE(form.isVisible(), !token.isEmpty());
        QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray());
        if (focusComes) {
            QVERIFY(copied.isEmpty());
            emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
            QCOMPARE(copied, QStringList{link});
            QTest::qWait(TrayWiring::FocusForCopyMs + 500);
            QCOMPARE(server.notes().size(), 1); // nothing says it was not copied
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(server.notes().size() >= 2, TrayWiring::FocusForCopyMs + 5000);
        const QJsonArray said = server.notes().at(1).value(QStringLiteral("args")).toArray();
        QCOMPARE(said.at(3).toString(), ConstantText(QStringLiteral("misc_link_not_copied")));
        QCOMPARE(said.at(4).toString(), link);
        QCOMPARE(said.at(5).toArray().size(), 0); // nothing that would claim to copy it again
        QVERIFY(copied.isEmpty());
    }

    void uploadRuns()
    {
        SimServer sim;
        QVERIFY(sim.start({QStringLiteral("--user"), QStringLiteral("wayland@example.cz:heslo")}));
        qputenv("VIDOBRANA_API_URL", sim.baseUrl().toUtf8());
        qputenv("VIDOBRANA_UPLOAD_URL", sim.baseUrl().toUtf8());
        QTemporaryDir files;
        QFile film(files.filePath(QStringLiteral("film.mp4")));
        QVERIFY(film.open(QIODevice::WriteOnly) && film.resize(1 << 20));
        film.close();
        {
            TForm_main form;
            auto account = std::make_shared<TAcc>();
            account->UserName = QByteArrayLiteral("wayland@example.cz");
            account->Password = QByteArrayLiteral("heslo");
            account->SetToken(sim.login(QStringLiteral("wayland@example.cz"), QStringLiteral("heslo")).toUtf8());
            QVERIFY(!account->GetToken().isEmpty());
            Settings().Accounts.Clear();
            Settings().Accounts.AddOrReplace(account);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.Queue().AddFilesToQueue({film.fileName()}, &form.Queue().Defaults(), UpState::Ready);
            form.Scheduling().Scheduler().Start();
            QTRY_COMPARE_WITH_TIMEOUT(form.Queue().List().Items(0)->State, UpState::Done, 60000);
        }
        QCOMPARE(sim.journal(QStringLiteral("/upload/")).size(), 1);
        UseUnreachableService();
    }

    void withoutANotificationServiceTheAlertWindowShows()
    {
        TForm_main form;
        form.Tray().ShowAlert(QStringLiteral("film.mp4"), QString(), 0, 5);
        QCOMPARE(form.Tray().frmAlertWindow()->Items().size(), 1);
        QVERIFY(form.Tray().frmAlertWindow()->isVisible());
    }
};

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"
