// Tray icon, alert window and sound in a private desktop. A fake tray host
// (tools/fake-sni-watcher) runs on the private session bus before the application starts, as a
// desktop's panel would; one case runs this binary again without it.

#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "heldupload.h"
#include "mainwindow/alertwindow.h"
#include "mainwindow/imageadv.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_tray.h"
#include "mainwindow/mainwindow_version.h"
#include "testsupport.h"
#include "trayhost.h"
#include "windowtest.h"

#include <QAction>
#include <QClipboard>
#include <QDBusMessage>
#include <QJsonArray>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QTreeWidget>
#include <QtEndian>
#include <QtTest>

namespace {

// Null when the program runs without the fake host. trayItemHintAndActivate then skips, noTrayHost
// takes its first branch, and the "ico on" row expects a minimised window to stay visible.
FakeTrayHost *g_host = nullptr;

} // namespace

class TestNotifications final : public QObject
{
    Q_OBJECT

    qint64 m_now = 0;

    void prepareAlert(TfrmAlertWindow &alert)
    {
        // From here on the window takes its time from m_now. With its timer stopped, lines expire
        // only when a case calls tmrUpdateTimer(), so no real waiting is needed.
        alert.SetClock([this] { return m_now; });
        alert.tmrUpdate->stop(); // the test ticks it
    }

private slots:
    void initTestCase() { UseUnreachableService(); }
    void init() { ResetWindowTestSettings(); }
    void cleanup() { ClearWindowTestSettings(); }

    void trayItemHintAndActivate()
    {
        if (!g_host)
            QSKIP("runs with the fake tray host only");
        TForm_main form;
        form.show();
        // No version check here: each failure of the one against the unreachable service (four, seconds
        // apart) puts the program's name back as the tray hint, racing the hints checked below.
        form.Version().Timer8()->stop();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TrayWiring &tray = form.Tray();
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(tray.TrayIconMain->isVisible());
        QTRY_VERIFY(g_host->hasItem());
        QTRY_COMPARE(g_host->itemToolTip(), QStringLiteral("Vidobrana Uploader"));

        emit form.Scheduling().trayHintChanged(QStringLiteral("120 kB/s | 00:02:10"));
        QTRY_COMPARE(g_host->itemToolTip(), QStringLiteral("120 kB/s | 00:02:10"));
        form.Scheduling().Scheduler().Start(); // empty queue: finished at once
        QTRY_COMPARE(g_host->itemToolTip(), QStringLiteral("Vidobrana Uploader"));

        // A click on the icon hides the window, the next one brings it back.
        QCOMPARE(g_host->callItem(QStringLiteral("Activate"), {0, 0}).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!form.isVisible());
        g_host->callItem(QStringLiteral("Activate"), {0, 0});
        QTRY_VERIFY(form.isVisible());
    }

    void trayMenu()
    {
        TForm_main form;
        TrayWiring &tray = form.Tray();
        QStringList names;
        // Separators are noted as "-", so the comparison fixes the grouping of the entries as well
        // as their order.
        for (QAction *item : tray.pmTrayIcon->actions())
            names << (item->isSeparator() ? QStringLiteral("-") : item->objectName());
        QCOMPARE(names, (QStringList{"Zobrazit1", "-", "Showdroptarget2", "Resetmainwindowposition1",
                                     "Resetdroptargetposition1", "-", "Konec2"}));
        QCOMPARE(tray.TrayIconMain->contextMenu(), tray.pmTrayIcon);

        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The window is first moved away from the corner and the move waited for; otherwise the
        // reset to 0, 0 might change nothing and still pass.
        form.move(200, 150);
        QTRY_COMPARE(form.pos(), QPoint(200, 150));
        tray.Resetmainwindowposition1->trigger();
        QTRY_COMPARE(form.pos(), QPoint(0, 0));
        // Leaving through the menu has to hide the window and have the settings on disk by the
        // time trigger() returns, as neither check waits.
        tray.Konec2->trigger();
        QVERIFY(!form.isVisible());
        QVERIFY(QFileInfo::exists(TestProgramSettingsPath()));
    }

    void animationCyclesTwiceASecondAndEndsOnIconZero()
    {
        TForm_main form;
        TrayWiring &tray = form.Tray();
        // The spy is connected before the animation starts, so the first change counts too.
        QSignalSpy changes(&tray, &TrayWiring::iconChanged);
        emit form.Scheduling().Scheduler().trayAnimationWanted(true);
        emit form.Scheduling().Scheduler().trayAnimationWanted(true); // a running animation goes on as it is
        QTest::qWait(2100);
        // One change each 500 ms gives about four in 2100 ms, at 500, 1000, 1500 and 2000. Three
        // to five leaves room for a late timer.
        QVERIFY2(changes.count() >= 3 && changes.count() <= 5, qPrintable(QString::number(changes.count())));
        form.Scheduling().Scheduler().Start(); // empty queue: finished at once
        QVERIFY(!tray.Animating());
        QCOMPARE(tray.IconIndex(), 0);
        // Counted after the stop, so a change back to icon 0 is already included. The 700 ms wait
        // is longer than one step, so a timer still running would show up as another change.
        const int after = int(changes.count());
        QTest::qWait(700);
        QCOMPARE(int(changes.count()), after);
    }

    void minimiseGoesToTheTrayOnlyWithItsMark_data()
    {
        QTest::addColumn<bool>("ico");
        QTest::addColumn<bool>("hidden");
        // Hiding needs a host that can show the icon, since a hidden window without one could not
        // be brought back from the tray. The expected value therefore depends on how the program
        // was started.
        QTest::newRow("ico on") << true << (g_host != nullptr);
        QTest::newRow("ico off") << false << false;
    }

    void minimiseGoesToTheTrayOnlyWithItsMark()
    {
        QFETCH(bool, ico);
        QFETCH(bool, hidden);
        TForm_main form;
        form.Frame().actShowTray->setChecked(ico);
        // setChecked() does not emit triggered(), so the click handler is called directly.
        form.Tray().Viditelnosttrayikony1Click();
        QCOMPARE(Settings().ico, ico);
        QCOMPARE(form.Tray().TrayIconMain->isVisible(), ico);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.showMinimized();
        QTRY_VERIFY(form.isMinimized());
        // Hiding may follow the minimising a little later. Polling for a window that stays visible
        // would succeed at once, so a fixed wait comes first. A minimised window still counts as
        // visible; only hiding it makes isVisible() false.
        QTest::qWait(200);
        QCOMPARE(form.isVisible(), !hidden);
    }

    // Without a tray host the icon cannot show: minimising leaves the window on the taskbar, "ico" kept.
    void noTrayHost()
    {
        // The case plays two roles. With a host it starts this program again and judges the exit
        // code; in that second process g_host is null and the real checks in this branch run.
        if (!g_host) {
            QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
            TForm_main form;
            QVERIFY(form.Frame().actShowTray->isChecked());
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.showMinimized();
            QTRY_VERIFY(form.isMinimized());
            QTest::qWait(200);
            QVERIFY(form.isVisible());
            QVERIFY(Settings().ico);
            return;
        }
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // main() reads this variable and asks for no fake host, which also keeps the second
        // process from starting a third.
        env.insert(QStringLiteral("TST_NO_TRAY_HOST"), QStringLiteral("1"));
        // A session bus nobody answers on: no tray host can be found.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        run.setProcessEnvironment(env);
        // The second process writes straight to this one's output, so its failure messages appear
        // in the same log.
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        // A function name as argument makes Qt Test run that case alone.
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("noTrayHost")});
        QVERIFY(run.waitForFinished(60000));
        // Qt Test's exit code is the number of failed cases, so 0 means that it passed.
        QCOMPARE(run.exitCode(), 0);
    }

    // On X11 the alert window is the rule; the desktop's notification service only by choice, and
    // only when it answers.
    void notificationServiceByChoice_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("service");
        // The first row has a service running that must not be used; the last one asks for a
        // service that is absent and must fall back to the alert window.
        QTest::newRow("not chosen") << false << true;
        QTest::newRow("chosen") << true << true;
        QTest::newRow("chosen, no service") << true << false;
    }

    void notificationServiceByChoice()
    {
        QFETCH(bool, chosen);
        QFETCH(bool, service);
        FakeNotifications server;
        if (service)
            QVERIFY(server.start());
        TForm_main form;
        Settings().desktop_notifications = chosen;
        form.Tray().ShowAlert(QStringLiteral("film.mp4"), QStringLiteral("https://vidobrana.cz/v/a"), 0, 5);
        TfrmAlertWindow &alert = *form.Tray().frmAlertWindow();
        if (chosen && service) {
            QTRY_COMPARE(server.notes().size(), 1);
            const QJsonArray args = server.notes().first().value(QStringLiteral("args")).toArray();
            QCOMPARE(args.at(3).toString(), QStringLiteral("film.mp4"));
            QCOMPARE(args.at(4).toString(), QStringLiteral("https://vidobrana.cz/v/a"));
            QCOMPARE(alert.Items().size(), 0);
            QVERIFY(!alert.isVisible());
            // The X server hands the clipboard to any client: "Copy link" copies at once.
            QStringList copied;
            form.Tray().SetClipboardWriter([&copied](const QString &text) { copied << text; });
            const qint64 id = server.notes().first().value(QStringLiteral("id")).toInteger();
            for (int i = 0; i < 40 && copied.isEmpty(); ++i) {
                server.chooseAction(id, QStringLiteral("copy-link"));
                QTest::qWait(250);
            }
            QCOMPARE(copied.value(0), QStringLiteral("https://vidobrana.cz/v/a"));
            return;
        }
        QCOMPARE(alert.Items().size(), 1);
        QVERIFY(alert.isVisible());
        QTest::qWait(300);
        QCOMPARE(server.notes().size(), 0);
    }

    // A line the service refuses is not lost: it goes to the alert window, the one that waited behind
    // it as well.
    void aRefusedNotificationFallsBackToTheAlertWindow()
    {
        FakeNotifications server;
        QVERIFY(server.start({QStringLiteral("--notify-error"), QStringLiteral("org.freedesktop.DBus.Error.Failed")}));
        TForm_main form;
        Settings().desktop_notifications = true;
        TfrmAlertWindow &alert = *form.Tray().frmAlertWindow();
        form.Tray().ShowAlert(QStringLiteral("first.mp4"), QStringLiteral("https://vidobrana.cz/v/a"), 0, 5);
        form.Tray().ShowAlert(QStringLiteral("second.mp4"), QString(), 1, 5);
        QCOMPARE(alert.Items().size(), 0);
        QTRY_COMPARE(alert.Items().size(), 2);
        QCOMPARE(server.notes().size(), 2);
        QCOMPARE(alert.Items().at(0).text, QStringLiteral("first.mp4"));
        QCOMPARE(alert.Items().at(0).link, QStringLiteral("https://vidobrana.cz/v/a"));
        QCOMPARE(alert.Items().at(1).text, QStringLiteral("second.mp4"));
        QVERIFY(alert.isVisible());
    }

    void twelveAlertsShowTenAndTheRestFollow()
    {
        // This window holds the focus, so that the check further down can tell whether the alerts
        // took it away.
        QWidget active;
        active.setWindowTitle(QStringLiteral("active"));
        active.show();
        active.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&active, 15000)); // slow under load

        TfrmAlertWindow alert;
        prepareAlert(alert);
        // The real pointer may happen to rest where the window opens, which would hold the lines
        // and stop them from expiring.
        alert.SetPointerProbe([] { return false; });
        m_now = 1000;
        // The first ten lines get 5 seconds and fill the window; the last two get 8 seconds and
        // have to wait for room.
        for (int i = 0; i < 12; ++i)
            alert.ShowAlert(QStringLiteral("video%1.mp4").arg(i), QString(), i % 2, i < 10 ? 5 : 8);
        QCOMPARE(alert.VisibleCount(), 10);
        QCOMPARE(alert.vstList->topLevelItemCount(), 10);
        QCOMPARE(alert.height(), 10 * TfrmAlertWindow::LineHeight + 17 + 2);
        QCOMPARE(alert.width(), TfrmAlertWindow::WindowWidth);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect::right() is the last column inside the rectangle, hence the + 1. On an area 1920
        // wide starting at 0 the window ends at 1916, 4 pixels from the edge; at the bottom the
        // gap is 2.
        QCOMPARE(alert.geometry().right() + 1, area.x() + area.width() - 4);
        QCOMPARE(alert.geometry().bottom() + 1, area.y() + area.height() - 2);
        QVERIFY(QTest::qWaitForWindowExposed(&alert));
        QTest::qWait(200);
        QCOMPARE(QApplication::activeWindow(), &active);

        // Shown at 1000, the ten lines are 5001 ms old here and go. The two waiting lines take
        // their place, and their time counts from now, 6001, not from when they were added. They
        // expire 8001 ms later, at 14002.
        m_now = 6001; // the first ten have had their 5 s
        alert.tmrUpdateTimer();
        QCOMPARE(alert.VisibleCount(), 2);
        QCOMPARE(alert.vstList->topLevelItem(0)->text(0), QStringLiteral("video10.mp4"));
        QCOMPARE(alert.Items().at(0).shownAt, 6001);
        m_now = 6001 + 8001;
        alert.tmrUpdateTimer();
        QCOMPARE(alert.VisibleCount(), 0);
        QVERIFY(!alert.isVisible());
    }

    // An alert line shows the file name as it stands, markup and all, in the row and its tooltip.
    void lineIsPlainText()
    {
        TfrmAlertWindow alert;
        prepareAlert(alert);
        m_now = 0;
        alert.ShowAlert(MarkupName, QString(), 0, 5);
        QCOMPARE(alert.vstList->topLevelItemCount(), 1);
        QCOMPARE(alert.vstList->topLevelItem(0)->text(0), MarkupName);
        // Qt renders a tooltip that looks like markup as rich text, so the comparison is with the
        // text a person would see, not with the raw tooltip string.
        QCOMPARE(ShownText(alert.vstList->topLevelItem(0)->toolTip(0)), MarkupName);
    }

    void pointerOnTheWindowHoldsTheLines()
    {
        TfrmAlertWindow alert;
        prepareAlert(alert);
        m_now = 0;
        alert.ShowAlert(QStringLiteral("a.mp4"), QString(), 0, 1);
        QVERIFY(QTest::qWaitForWindowExposed(&alert));
        // No pointer probe is set in this case, so the real pointer is moved and its arrival
        // waited for.
        QCursor::setPos(alert.geometry().center());
        QTRY_VERIFY(alert.rect().contains(alert.mapFromGlobal(QCursor::pos())));
        // The line had 1 second and is now 60 seconds old, but stays as long as the pointer is
        // over the window.
        m_now = 60000;
        alert.tmrUpdateTimer();
        QCOMPARE(alert.VisibleCount(), 1);
        QCursor::setPos(alert.geometry().topLeft() - QPoint(50, 50));
        QTRY_VERIFY(!alert.rect().contains(alert.mapFromGlobal(QCursor::pos())));
        // The clock has not moved since the last tick. The line goes at the first tick without the
        // pointer, so holding it does not give it a new full time.
        alert.tmrUpdateTimer();
        QCOMPARE(alert.VisibleCount(), 0);
    }

    // Times past the 32-bit millisecond wrap (49.7 days) still expire by their own seconds.
    void expiryAcrossTheTickWrap()
    {
        TfrmAlertWindow alert;
        prepareAlert(alert);
        alert.SetPointerProbe([] { return false; });
        // The start is 1500 ms before 2^32. After 1000 ms line a is still within its 3 seconds,
        // while b is gone. Another 2001 ms leads to 1501 ms past the wrap, where a is 3001 ms old
        // and expires. A time cut to 32 bits would have jumped back to 1501.
        m_now = (qint64(1) << 32) - 1500;
        alert.ShowAlert(QStringLiteral("a.mp4"), QString(), 0, 3);
        alert.ShowAlert(QStringLiteral("b.mp4"), QString(), 0, -5); // no time at all
        m_now += 1000;
        alert.tmrUpdateTimer();
        QCOMPARE(alert.VisibleCount(), 1);
        m_now += 2001;
        alert.tmrUpdateTimer();
        QCOMPARE(alert.VisibleCount(), 0);
    }

    void copyLinkAndCloseImage()
    {
        TfrmAlertWindow alert;
        prepareAlert(alert);
        alert.ShowAlert(QStringLiteral("a.mp4"), QStringLiteral("https://vidobrana.cz/v/a"), 0, 9);
        alert.ShowAlert(QStringLiteral("b.mp4"), QString(), 1, 9);
        alert.ShowAlert(QStringLiteral("c.mp4"), QStringLiteral("https://vidobrana.cz/v/c"), 0, 9);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // Line b has no link, so copying it alone must leave the clipboard as it was.
        alert.vstList->topLevelItem(1)->setSelected(true);
        alert.mniCopyLink->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        for (int i = 0; i < 3; ++i)
            alert.vstList->topLevelItem(i)->setSelected(true);
        alert.mniCopyLink->trigger();
        // The links come in row order with CR LF between them. The line without a link leaves no
        // blank line, and nothing follows the last link.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("https://vidobrana.cz/v/a\r\nhttps://vidobrana.cz/v/c"));

        QVERIFY(QTest::qWaitForWindowExposed(&alert));
        const QPixmap plain = alert.imgClose->pixmap();
        // The enter and leave events are sent directly, so the picture can be checked at once and
        // the real pointer need not move.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), alert.imgClose->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(alert.imgClose, &enter);
        QVERIFY(alert.imgClose->PointerInside());
        QVERIFY(alert.imgClose->pixmap().toImage() != plain.toImage());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(alert.imgClose, &leave);
        QVERIFY(alert.imgClose->pixmap().toImage() == plain.toImage());

        // A click here must drop the entries themselves as well as the rows on show, and hide the
        // window.
        QTest::mouseClick(alert.imgSettings, Qt::LeftButton);
        QCOMPARE(alert.VisibleCount(), 0);
        QVERIFY(alert.Items().isEmpty());
        QVERIFY(!alert.isVisible());
    }

    void soundFileAndItsKeys_data()
    {
        QTest::addColumn<bool>("upozorneni");
        QTest::addColumn<bool>("zvuk");
        QTest::addColumn<int>("played");
        QTest::newRow("both") << true << true << 1;
        QTest::newRow("alert only") << true << false << 0;
        // The sound plays only when both keys are on, while the alert line depends on upozorneni
        // alone.
        QTest::newRow("sound key alone") << false << true << 0;
    }

    void soundFileAndItsKeys()
    {
        QFETCH(bool, upozorneni);
        QFETCH(bool, zvuk);
        QFETCH(int, played);
        QTemporaryDir files;
        QFile video(files.filePath(QStringLiteral("film.mp4")));
        QVERIFY(video.open(QIODevice::WriteOnly) && video.write("video") == 5);
        video.close();
        TForm_main form;
        QCOMPARE(TrayWiring::SoundSource(), QUrl(QStringLiteral("qrc:/sounds/notify.wav")));
        QTRY_COMPARE(form.Tray().Sound()->status(), QSoundEffect::Ready);
        Settings().upozorneni = upozorneni;
        Settings().upozorneni_zvuk = zvuk;
        // A run whose one item is done ends the queue with its alert and sound.
        UploadScheduler &scheduler = form.Scheduling().Scheduler();
        std::vector<std::unique_ptr<HeldUpload>> uploads;
        HoldUploads(scheduler, uploads);
        form.Queue().AddFilesToQueue({video.fileName()}, &form.Queue().Defaults(), UpState::Ready);
        scheduler.Start();
        QCOMPARE(uploads.size(), size_t(1));
        EndHeldUpload(scheduler, uploads.back().get(), QByteArrayLiteral("v1"));
        QCOMPARE(form.Tray().SoundsPlayed(), played);
        QCOMPARE(form.Tray().frmAlertWindow()->VisibleCount(), upozorneni ? 1 : 0);
    }

    void notifyWavIsPcm()
    {
        QFile wav(QStringLiteral(":/sounds/notify.wav"));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        // The size at offset 4 leaves out the first 8 bytes, and the one at offset 40 leaves out
        // the whole 44-byte header. A file of 1044 bytes must hold 1036 and 1000, so a cut file or
        // an extra chunk fails. WAV numbers are little-endian on any machine.
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(bytes.size() - 8));
        QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 20), quint16(1)); // PCM
        QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
    }

    void soundBesideTheProgramWins()
    {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/notify.wav");
        // QFile::copy() does not overwrite, so a file left beside the program makes this line
        // fail.
        QVERIFY(QFile::copy(QStringLiteral(":/sounds/notify.wav"), beside));
        const QUrl source = TrayWiring::SoundSource();
        // Removed before the comparison, because a failed QCOMPARE returns at once and would leave
        // the file there to change the sound source for later runs.
        QFile::remove(beside);
        QCOMPARE(source, QUrl::fromLocalFile(beside));
    }
};

int main(int argc, char **argv)
{
    // No application object is made here; argc and argv go on to ExecWithTrayHost. The last
    // argument is false as soon as TST_NO_TRAY_HOST is set, whatever its value, which is how
    // noTrayHost starts its second process.
    TestNotifications test;
    return ExecWithTrayHost(test, g_host, argc, argv, !qEnvironmentVariableIsSet("TST_NO_TRAY_HOST"));
}

#include "tst_notifications.moc"
