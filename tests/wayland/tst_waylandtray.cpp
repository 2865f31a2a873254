// The tray icon in a Wayland session: a StatusNotifierItem on the session bus, found by the desktop's
// tray host, here tools/fake-sni-watcher started before the application.

#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_tray.h"
#include "mainwindow/mainwindow_version.h"
#include "testsupport.h"
#include "trayhost.h"
#include "windowtest.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

namespace {

FakeTrayHost *g_host = nullptr;

// The menu's texts as dbusmenu labels: "_" marks the mnemonic.
QString Label(const QAction *action)
{
    return action->isSeparator() ? QStringLiteral("-") : QString(action->text()).replace(u'&', u'_');
}

} // namespace

class TestWaylandTray final : public QObject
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

    void itemRegistersAndAnswers()
    {
        TForm_main form;
        form.show();
        // No version check here: each failure of the one against the unreachable service (four, seconds
        // apart) puts the program's name back as the tray hint, racing the hints checked below.
        form.Version().Timer8()->stop();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(form.Tray().TrayIconMain->isVisible());
        QTRY_VERIFY(g_host->hasItem());
        QTRY_COMPARE(g_host->itemToolTip(), QStringLiteral("Vidobrana Uploader"));
        emit form.Scheduling().trayHintChanged(QStringLiteral("120 kB/s | 00:02:10"));
        QTRY_COMPARE(g_host->itemToolTip(), QStringLiteral("120 kB/s | 00:02:10"));

        // A click on the icon hides the window, the next one brings it back.
        QCOMPARE(g_host->callItem(QStringLiteral("Activate"), {0, 0}).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!form.isVisible());
        g_host->callItem(QStringLiteral("Activate"), {0, 0});
        QTRY_VERIFY(form.isVisible());

        // The desktop shows the tray menu as the program has it, and its entries work.
        QStringList expected;
        for (const QAction *action : form.Tray().pmTrayIcon->actions()) {
            if (action->isVisible())
                expected << Label(action);
        }
        QList<QPair<int, QString>> entries;
        QTRY_VERIFY((entries = g_host->menu()).size() == expected.size());
        QStringList labels;
        for (const auto &[id, label] : std::as_const(entries))
            labels << label;
        QCOMPARE(labels, expected);
        const int show = int(expected.indexOf(Label(form.Tray().Zobrazit1)));
        QVERIFY(show >= 0);
        form.hide();
        QVERIFY(g_host->clickMenu(entries.at(show).first));
        QTRY_VERIFY(form.isVisible());
    }
};

int main(int argc, char **argv)
{
    TestWaylandTray test;
    return ExecWithTrayHost(test, g_host, argc, argv);
}

#include "tst_waylandtray.moc"
