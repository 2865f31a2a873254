/*
 * Builds real widgets and checks what they show: the five status bar panels, the three count
 * labels, and the upload commands and parallel-count menus. The layout tests create MainStatusBar
 * or UploadCountPanel directly. The others build a QMainWindow, an UploadQueue and a
 * SchedulerWiring on both, then read the outcome from the wiring's actions, menus, scheduler and
 * status bar. They share the global Settings object, and init resets it before each run.
 */
#include "core/funkce.h"
#include "core/progress.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/statusbar.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

class TestStatusBar : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row, so up_max = 500 or RunBytes
    // = 2048 written by one test does not change the starting values of another.
    void init() { Settings().ResetToDefaults(); }

    void panels_data()
    {
        QTest::addColumn<int>("panel");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<QString>("hint");
        QTest::newRow("state") << 0 << QStringLiteral("...") << int(Qt::AlignLeft | Qt::AlignVCenter) << QString();
        QTest::newRow("speed") << 1 << QStringLiteral("0 kB/s") << int(Qt::AlignCenter)
                               << QStringLiteral("Celková rychlost");
        QTest::newRow("bytes") << 2 << QStringLiteral("0 kB") << int(Qt::AlignCenter) << QStringLiteral("Nahráno dat");
        QTest::newRow("remaining") << 3 << QStringLiteral("00:00") << int(Qt::AlignCenter)
                                   << QStringLiteral("Zbývající čas");
        QTest::newRow("counts") << 4 << QStringLiteral(" ") << int(Qt::AlignCenter)
                                << QStringLiteral("Počet souborů v seznamu - zbývá / hotovo / celkem");
    }
    void panels()
    {
        QFETCH(int, panel);
        QFETCH(QString, text);
        QFETCH(int, alignment);
        QFETCH(QString, hint);
        MainStatusBar bar;
        QCOMPARE(bar.PanelText(panel), text);
        QCOMPARE(int(bar.Panel(panel)->alignment()), alignment);
        QCOMPARE(bar.Panel(panel)->toolTip(), hint);
    }

    void resizeRule()
    {
        QMainWindow window;
        auto *bar = new MainStatusBar(&window);
        window.setStatusBar(bar);
        window.resize(900, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Measured once the window is exposed, because the layout has no final widths before that.
        // The value is kept to detect the later shrink.
        const int client = bar->contentsRect().width();
        QCOMPARE(bar->PanelWidth(1), 80);
        QCOMPARE(bar->PanelWidth(2), 90);
        QCOMPARE(bar->PanelWidth(3), 80);
        QCOMPARE(bar->PanelWidth(4), 10);
        // Panel 0 takes what the other widths leave: 80 + 90 + 80 + 10 = 260, so a client width of
        // 900 would give it 640.
        QCOMPARE(bar->PanelWidth(0), client - 260);

        // A long total widens its panel; panel 0 gives up the room.
        bar->SetPanelText(2, QStringLiteral("1,234,567,890.12 MB of data"));
        // 90 is the least width of panel 2, not a fixed one: longer text makes it at least as wide
        // as the text in the bar's font.
        QVERIFY(bar->PanelWidth(2) > 90);
        QVERIFY(bar->PanelWidth(2) >= bar->fontMetrics().horizontalAdvance(bar->PanelText(2)));
        QCOMPARE(bar->PanelWidth(0), client - 80 - bar->PanelWidth(2) - 80 - 10);

        window.resize(600, 300);
        // The window system may deliver the new size later, so this waits until the bar is really
        // narrower. Reading the widths at once could still give the old layout.
        QTRY_COMPARE(bar->contentsRect().width() < client, true);
        QCOMPARE(bar->PanelWidth(0), bar->contentsRect().width() - 80 - bar->PanelWidth(2) - 80 - 10);
        // The panels sit side by side from the left edge.
        QCOMPARE(bar->Panel(1)->x(), bar->Panel(0)->x() + bar->PanelWidth(0));
        // QRect::right() is x + width - 1 on both sides, so equality means that panel 4 ends on
        // the last pixel inside the frame.
        QCOMPARE(bar->Panel(4)->geometry().right(), bar->contentsRect().right());
    }

    void countPanel()
    {
        UploadCountPanel panel;
        QCOMPARE(panel.lblTotal->width(), 100);
        QVERIFY(panel.lblDone->font().bold());
        panel.SetCounts(QStringLiteral("Celkem: 7"), QStringLiteral("Hotovo: 2"), QStringLiteral("Zbývá: 4"));
        QCOMPARE(panel.lblTotal->text(), QStringLiteral("Celkem: 7"));
        QCOMPARE(panel.lblDone->text(), QStringLiteral("Hotovo: 2"));
        QCOMPARE(panel.lblLeft->text(), QStringLiteral("Zbývá: 4"));
    }

    void commandShortcuts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shortcut");
        QTest::newRow("start") << QStringLiteral("Button4") << QStringLiteral("Start uploading")
                               << QStringLiteral("F5");
        QTest::newRow("re-upload") << QStringLiteral("Button12") << QStringLiteral("Re-upload selected file")
                                   << QStringLiteral("F6");
        QTest::newRow("abort selected") << QStringLiteral("Button11") << QStringLiteral("Abort selected file")
                                        << QStringLiteral("F7");
        QTest::newRow("abort all") << QStringLiteral("Button7") << QStringLiteral("Abort all uploads")
                                   << QStringLiteral("F8");
        QTest::newRow("finish") << QStringLiteral("Button6") << QStringLiteral("Finish uploads in progress and stop")
                                << QString();
        QTest::newRow("queue") << QStringLiteral("Dofronty1") << QStringLiteral("Queue for upload") << QString();
        QTest::newRow("pause") << QStringLiteral("Pozastaven1") << QStringLiteral("Paused upload") << QString();
        QTest::newRow("max speed") << QStringLiteral("Setmaxspeed1") << QStringLiteral("Set max speed") << QString();
    }
    void commandShortcuts()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, shortcut);
        QMainWindow window;
        UploadQueue queue;
        // Declared last so that it is destroyed first, while the window and queue it was given
        // still exist.
        SchedulerWiring wiring(&window, queue);
        // The actions are found by object name below the wiring, so renaming one or giving it
        // another parent breaks this lookup. QVERIFY leaves the test on null before the pointer is
        // used.
        auto *action = wiring.findChild<QAction *>(name);
        QVERIFY(action);
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->shortcut().toString(), shortcut);
    }

    void parallelMenuAndItsCopy()
    {
        QMainWindow window;
        UploadQueue queue;
        SchedulerWiring wiring(&window, queue);
        QMenu *menu = wiring.parallelMenu();
        QMenu *copy = wiring.pmFastParalSel();
        QCOMPARE(menu->actions().size(), 9);
        // Index i stands for i + 1 parallel uploads: entry 1 is the default of 2 after the
        // settings reset, and entry 2 below sets 3.
        QVERIFY(wiring.N11_N81[1]->isChecked());
        QCOMPARE(copy->actions().size(), 9);
        // A copied action carries its source's object name plus Copy, so N21 becomes N21Copy.
        QVERIFY(copy->findChild<QAction *>(QStringLiteral("N21Copy"))->isChecked());

        wiring.N11_N81[2]->trigger();
        QCOMPARE(wiring.Scheduler().ParallelCount(), 3);
        QVERIFY(copy->findChild<QAction *>(QStringLiteral("N31Copy"))->isChecked());
        QVERIFY(!copy->findChild<QAction *>(QStringLiteral("N21Copy"))->isChecked());

        // The copy runs the same handler as its source.
        copy->findChild<QAction *>(QStringLiteral("N51Copy"))->trigger();
        QCOMPARE(wiring.Scheduler().ParallelCount(), 5);
        QVERIFY(wiring.N11_N81[4]->isChecked());
    }

    void customCountInTheMenu_data()
    {
        QTest::addColumn<QList<QString>>("answers");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("checked");
        // 250 is cut to the upper limit of 100, and the caption shows the value in use, not the
        // one typed.
        QTest::newRow("250") << QList<QString>{QStringLiteral("250")} << 100 << QStringLiteral("100")
                             << QStringLiteral("N14");
        // Text that is no number gives the default 2 and not the 6 set before, so the mark moves
        // to N21.
        QTest::newRow("abc") << QList<QString>{QStringLiteral("abc")} << 2 << QStringLiteral("...")
                             << QStringLiteral("N21");
        QTest::newRow("cancelled") << QList<QString>{} << 6 << QStringLiteral("...") << QStringLiteral("N61");
    }
    void customCountInTheMenu()
    {
        QFETCH(QList<QString>, answers);
        QFETCH(int, count);
        QFETCH(QString, caption);
        QFETCH(QString, checked);
        ScopedScriptedPrompt prompt;
        prompt.prompt.textAnswers = answers;
        QMainWindow window;
        UploadQueue queue;
        SchedulerWiring wiring(&window, queue);
        // Starts from 6 so that a cancelled prompt (still 6) can be told from unusable text (back
        // to 2). The answer must be scripted before N14 is triggered, since its handler asks at
        // once.
        wiring.N11_N81[5]->trigger();
        wiring.N14->trigger();
        QCOMPARE(wiring.Scheduler().ParallelCount(), count);
        QCOMPARE(wiring.N14->text(), caption);
        QAction *mark = window.findChild<QAction *>(checked);
        QVERIFY(mark && mark->isChecked());
        QAction *copy = wiring.pmFastParalSel()->findChild<QAction *>(checked + QStringLiteral("Copy"));
        QVERIFY(copy && copy->isChecked());
        QCOMPARE(wiring.pmFastParalSel()->findChild<QAction *>(QStringLiteral("N14Copy"))->text(), caption);
    }

    void loadedCountIsClamped()
    {
        // ApplyLoadedSettings takes the count from here and limits 500 to 100. That number has no
        // entry of its own, so N14 carries both the caption and the mark.
        Settings().up_max = 500;
        QMainWindow window;
        UploadQueue queue;
        SchedulerWiring wiring(&window, queue);
        wiring.ApplyLoadedSettings();
        QCOMPARE(wiring.Scheduler().ParallelCount(), 100);
        QCOMPARE(wiring.N14->text(), QStringLiteral("100"));
        QVERIFY(wiring.N14->isChecked());
    }

    void totalsReachTheStatusBar()
    {
        QMainWindow window;
        UploadQueue queue;
        SchedulerWiring wiring(&window, queue);
        QCOMPARE(window.statusBar(), wiring.StatusBarMain());
        // The byte total comes from this global setting, so RefreshTotals can be checked without
        // an upload. The tray hint joins the speed and the remaining time with a bar.
        Settings().RunBytes = 2048;
        wiring.Progress().RefreshTotals(0);
        QCOMPARE(wiring.StatusBarMain()->PanelText(1), QStringLiteral("0 B/s"));
        QCOMPARE(wiring.StatusBarMain()->PanelText(2), FormatSize(2048));
        QCOMPARE(wiring.TrayHint(), QStringLiteral("0 B/s | 00:00"));
        wiring.Scheduler().Start(); // empty list: the queue is finished at once
        QCOMPARE(wiring.StatusBarMain()->PanelText(0), QStringLiteral("State: no files to upload ..."));
        QCOMPARE(wiring.TrayHint(), QStringLiteral("Vidobrana Uploader"));
        wiring.Progress().UpdateCountLabels();
        QCOMPARE(wiring.CountPanel()->lblTotal->text(), QStringLiteral("Celkem: 0"));
    }
};

QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"
