#include "mainwindow/messagebar.h"

#include "core/errorlog.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/userprompt.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_version.h"
#include "mainwindow/statusbar.h"
#include "service/http_thread.h"
#include "service/versioncheck.h"

#include "testsupport.h"

#include <QAction>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

QList<int> KindsOf(const MessageBarArea &area)
{
    QList<int> kinds;
    for (const MessageBar *bar : area.Bars())
        kinds << bar->Kind();
    return kinds;
}

} // namespace

class TestMessageBar final : public QObject
{
    Q_OBJECT

private:
    SandboxHome m_home;
    SimServer m_sim;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sim.start(), qPrintable(m_sim.errorOutput()));
        qputenv("VIDOBRANA_API_URL", m_sim.baseUrl().toUtf8());
    }

    void init() { ErrorLog().clear(); }

    // Requests in order (text, kind) and the kinds of the bars that are open afterwards, top first.
    void limits_data()
    {
        QTest::addColumn<QList<int>>("requests");
        QTest::addColumn<QList<int>>("open");
        QTest::newRow("kind 0 repeats") << QList<int>{0, 0, 0} << QList<int>{0, 0, 0};
        QTest::newRow("one bar per kind") << QList<int>{1, 1, 2, 2} << QList<int>{2, 1};
        QTest::newRow("at most six") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << QList<int>{0, 0, 0, 0, 0, 0};
        QTest::newRow("kinds share the limit") << QList<int>{1, 2, 0, 0, 0, 0, 0} << QList<int>{0, 0, 0, 0, 2, 1};
        QTest::newRow("newest on top") << QList<int>{2, 0, 1} << QList<int>{1, 0, 2};
    }
    void limits()
    {
        QFETCH(QList<int>, requests);
        QFETCH(QList<int>, open);
        MessageBarArea area;
        for (int kind : requests)
            area.ShowMessageBar(QStringLiteral("text"), kind, 0);
        QCOMPARE(KindsOf(area), open);
        QCOMPARE(area.OpenBarCount(), open.size());
    }

    // A request dropped for the limit does not leave its kind marked as open.
    void droppedRequestKeepsNoKind()
    {
        MessageBarArea area;
        for (int i = 0; i < MessageBarArea::MaxBars; ++i)
            QVERIFY(area.ShowMessageBar(QStringLiteral("info %1").arg(i), 0, 0));
        QVERIFY(!area.ShowMessageBar(QStringLiteral("update"), 1, 0));
        QVERIFY(area.OpenKinds().isEmpty());
        area.Bars().last()->btnUpdCross()->click();
        MessageBar *update = area.ShowMessageBar(QStringLiteral("update"), 1, 0);
        QVERIFY(update);
        QCOMPARE(area.OpenKinds(), QList<int>{1});
    }

    // The service's message is shown as it stands, markup and all, in the bar and in its tooltip.
    void messageIsPlainText()
    {
        MessageBarArea area;
        MessageBar *bar = area.ShowMessageBar(MarkupName, 0, 0);
        QVERIFY(bar);
        const auto *label = bar->findChild<QLabel *>(QStringLiteral("lblMessage"));
        QVERIFY(label);
        QCOMPARE(ShownText(label->text(), label->textFormat()), MarkupName);
        QCOMPARE(ShownText(label->toolTip()), MarkupName);
    }

    void buttons_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("hasTick");
        QTest::newRow("message") << 0 << false;
        QTest::newRow("update offer") << 1 << true;
        QTest::newRow("missing libraries") << 2 << true;
    }
    void buttons()
    {
        QFETCH(int, kind);
        QFETCH(bool, hasTick);
        MessageBarArea area;
        MessageBar *bar = area.ShowMessageBar(QStringLiteral("Hello"), kind, 0);
        QVERIFY(bar);
        QCOMPARE(bar->btnUpdTick() != nullptr, hasTick);
        QVERIFY(bar->btnUpdCross());
        QCOMPARE(bar->Text(), QStringLiteral("Hello"));
        QCOMPARE(bar->height(), MessageBar::BarHeight);
        QVERIFY(!bar->CloseTimer());
    }

    // How each button closes a bar, and which one asks for the update.
    void closing_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<int>("updates");
        QTest::newRow("update offer acknowledged") << 1 << true << 1;
        QTest::newRow("update offer closed") << 1 << false << 0;
        QTest::newRow("libraries acknowledged") << 2 << true << 0;
        QTest::newRow("libraries closed") << 2 << false << 0;
        QTest::newRow("message closed") << 0 << false << 0;
    }
    void closing()
    {
        QFETCH(int, kind);
        QFETCH(bool, tick);
        QFETCH(int, updates);
        MessageBarArea area;
        QSignalSpy updateRequests(&area, &MessageBarArea::updateRequested);
        MessageBar *bar = area.ShowMessageBar(QStringLiteral("x"), kind, 0);
        QPointer<MessageBar> watched(bar);
        (tick ? bar->btnUpdTick() : bar->btnUpdCross())->click();
        QCOMPARE(updateRequests.count(), updates);
        QCOMPARE(area.OpenBarCount(), 0);
        QVERIFY(area.OpenKinds().isEmpty());
        QTRY_VERIFY(watched.isNull());
        // The kind is free again.
        QVERIFY(area.ShowMessageBar(QStringLiteral("again"), kind, 0));
    }

    void closesByItself()
    {
        MessageBarArea area;
        MessageBar *timed = area.ShowMessageBar(QStringLiteral("libraries"), 2, 90);
        QVERIFY(timed->CloseTimer());
        QVERIFY(timed->CloseTimer()->isSingleShot());
        QVERIFY(timed->CloseTimer()->isActive());
        QCOMPARE(timed->CloseTimer()->interval(), 90000);
        area.CloseBar(timed);

        area.SetMsPerSecond(1);
        area.ShowMessageBar(QStringLiteral("stays"), 0, 0);
        area.ShowMessageBar(QStringLiteral("goes"), 2, 90);
        QCOMPARE(area.OpenBarCount(), 2);
        QTRY_COMPARE(area.OpenBarCount(), 1);
        QCOMPARE(area.Bars().first()->Text(), QStringLiteral("stays"));
        QVERIFY(area.OpenKinds().isEmpty());
    }

    // A log line that names missing libraries raises a bar of kind 2 in the main window.
    void missingLibrariesBar_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("bar");
        QTest::newRow("worker error") << QStringLiteral("Error: Download additional DLLs") << true;
        QTest::newRow("at the start") << QStringLiteral("DLLs are fine") << false;
        QTest::newRow("elsewhere") << QStringLiteral("Error #02") << false;
    }
    void missingLibrariesBar()
    {
        QFETCH(QString, line);
        QFETCH(bool, bar);
        ScopedScriptedPrompt prompt;
        TForm_main form;
        MessageBarArea &bars = form.Version().MessageBars();
        AddLogLine(line);
        QCOMPARE(bars.OpenBarCount(), bar ? 1 : 0);
        if (bar) {
            MessageBar *shown = bars.Bars().first();
            QCOMPARE(shown->Kind(), 2);
            QCOMPARE(shown->Text(), line);
            QVERIFY(shown->CloseTimer());
            QCOMPARE(shown->CloseTimer()->interval(), 90000);
        }
    }

    // The whole road in the window: Timer8 asks the simulator, the answer offers an update.
    void updateOfferInWindow()
    {
        QVERIFY(m_sim.setVersionAnswer(QJsonObject{{"version", 105}, {"vupd", 107}, {"lnk", "{BASE}/files/u.bin"}}));
        ScopedScriptedPrompt prompt;
        TForm_main form;
        VersionWiring &version = form.Version();
        QVERIFY(!version.Timer8()->isActive());
        form.show();
        QVERIFY(version.Timer8()->isActive());
        QCOMPARE(version.Timer8()->interval(), 50);
        QTRY_COMPARE(version.Check().VersionState(), VersionCheckState::UpdateAvailable);
        QCOMPARE(version.Timer8()->interval(), 18000000);

        const QList<MessageBar *> bars = version.MessageBars().Bars();
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars.first()->Kind(), 1);
        QVERIFY(bars.first()->Text().endsWith(QStringLiteral("[1.0.6]. ") + ConstantText(QStringLiteral("ver_avail")) +
                                              QStringLiteral(" [1.0.7].")));
        QVERIFY(bars.first()->isVisibleTo(&form));
        QCOMPARE(form.Scheduling().StatusBarMain()->PanelText(0), ConstantText(QStringLiteral("state9")));
        QVERIFY(version.HelpMenu()->menuAction()->isVisible());
        QVERIFY(!form.Scheduling().Scheduler().AutoStartDone());

        // A second check offering the same update adds no bar; the start-at-launch waits for a check.
        Settings().nahravat_start = true;
        version.Check().StartVersionCheck(true);
        QTRY_VERIFY(!version.Check().CheckRunning());
        Settings().nahravat_start = false;
        QCOMPARE(version.MessageBars().OpenBarCount(), 1);
        QVERIFY(form.Scheduling().Scheduler().AutoStartDone());
        QVERIFY(prompt.prompt.asked.isEmpty());
    }

    // The Update command after failed checks starts a fresh check at once.
    void updateCommandRetries()
    {
        QVERIFY(m_sim.setVersionAnswer(QJsonObject{{"version", 106}, {"vupd", 106}, {"lnk", QString()}}));
        QVERIFY(m_sim.setFault(QJsonObject{{"path", "/api/manager/version"}, {"status", 500}, {"body", "down"}}));
        ScopedScriptedPrompt prompt;
        TForm_main form;
        VersionWiring &version = form.Version();
        version.Check().SetWorkerHook([](THttpThread *worker) { worker->SetStartDelaySec(0); });
        form.show();
        QTRY_COMPARE(version.Check().CheckAttempts(), 4);
        QVERIFY(!version.Check().CheckRunning());
        QCOMPARE(form.Scheduling().StatusBarMain()->PanelText(0), ConstantText(QStringLiteral("state8")));
        QVERIFY(!version.HelpMenu()->menuAction()->isVisible());

        QVERIFY(m_sim.resetFaults());
        version.UpdateAction()->trigger();
        QVERIFY(version.Check().CheckRunning());
        QTRY_COMPARE(version.Check().VersionState(), VersionCheckState::UpToDate);
        QCOMPARE(form.Scheduling().StatusBarMain()->PanelText(0), QString());
        QCOMPARE(version.Check().CheckAttempts(), 0);
    }
};

QTEST_MAIN(TestMessageBar)
#include "tst_messagebar.moc"
