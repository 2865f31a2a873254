#include "service/versioncheck.h"

#include "core/errorlog.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "service/http_thread.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

// Lets the enum travel in a QVariant, which the data columns and the recorded signal arguments
// below depend on.
Q_DECLARE_METATYPE(VersionCheckState)

namespace {

// Returns the error log without its time stamps, so that expected lines can be compared as fixed
// texts. A line of 20 characters or fewer comes back empty.
QStringList LogTexts()
{
    // "yyyy-mm-dd hh:nn:ss " is 20 characters.
    QStringList texts;
    // The const view keeps the range loop from detaching the shared log list.
    for (const QString &line : std::as_const(ErrorLog()))
        texts << line.mid(20);
    return texts;
}

// Builds the bar text expected for an offered update. The current version is fixed at 1.0.6,
// matching the 106 that the check sends, and the latest one is passed in dotted form, such as
// "1.0.7".
QString UpdateOffer(const QString &latest)
{
    return ConstantText(QStringLiteral("akt_aktu5")) + u' ' + ConstantText(QStringLiteral("ver_current")) +
           QStringLiteral(" [1.0.6]. ") + ConstantText(QStringLiteral("ver_avail")) + QStringLiteral(" [") + latest +
           QStringLiteral("].");
}

// A prompt whose first message box fails, as a window handler can.
class FailingPrompt final : public UserPrompt
{
public:
    int failuresLeft = 1;
    // Holds only the boxes that got through; a call that throws leaves no entry.
    QStringList shown;

    bool askYesNo(const QString &, const QString &) override { return false; }
    void showError(const QString &text, const QString &) override { shown << text; }
    void showInfo(const QString &text, const QString &) override
    {
        // The count drops on each call, thrown or not. Starting from 1, the first call sees 1 and
        // throws, the second sees 0 and records its text.
        if (failuresLeft-- > 0)
            throw std::runtime_error("box refused");
        shown << text;
    }
    bool askText(const QString &, const QString &, QString &) override { return false; }
    QStringList chooseFiles(const QString &, const QString &, const QString &) override { return {}; }
    QString chooseFolder(const QString &, const QString &) override { return {}; }
};

} // namespace

class TestVersionCheck final : public QObject
{
    Q_OBJECT

private:
    // One simulator serves all the tests, so whatever a test sets on it stays until init() resets
    // it.
    SimServer m_sim;
    TAccountList m_noAccounts;
    // One entry for each worker started under Shorten(), in order, so its length is also the
    // number of attempts made.
    QList<int> m_delays;

    // Every worker's start delay is recorded and then skipped, so retries do not sleep.
    void Shorten(VersionCheck &check)
    {
        check.SetWorkerHook([this](THttpThread *worker) {
            // The delay has to be read before the next line overwrites it, or each entry would be
            // 0.
            m_delays << worker->StartDelaySec();
            worker->SetStartDelaySec(0);
        });
    }

    // Tells only that no request is under way, not how the check ended. Tests with retries
    // therefore also wait for the state they expect.
    static bool Settled(const VersionCheck &check) { return !check.CheckRunning(); }

private slots:
    void initTestCase()
    {
        // Registers the enum at run time as well, so that signal spies can store it as an
        // argument.
        qRegisterMetaType<VersionCheckState>();
        QVERIFY2(m_sim.start(), qPrintable(m_sim.errorOutput()));
        // The address is taken from the simulator after its start has succeeded; a failed start
        // leaves the function on the line above.
        qputenv("VIDOBRANA_API_URL", m_sim.baseUrl().toUtf8());
    }

    // Runs before each test function and before each data row. The answer set here is the
    // baseline: minimum and latest both equal this version, 106, nothing is forced and all texts
    // are empty, which gives UpToDate. Later answers are laid over it member by member, so a
    // member that a test changes has to be listed here or it would leak into the next test.
    void init()
    {
        QVERIFY(m_sim.resetFaults());
        QVERIFY(m_sim.setVersionAnswer(QJsonObject{{QStringLiteral("version"), 106},
                                                   {QStringLiteral("vupd"), 106},
                                                   {QStringLiteral("up"), 0},
                                                   {QStringLiteral("msg"), QString()},
                                                   {QStringLiteral("msg2"), QString()},
                                                   {QStringLiteral("lnk"), QString()},
                                                   {QStringLiteral("history"), QString()}}));
        // Tests count journal entries from zero, so requests of earlier tests must be gone.
        QVERIFY(m_sim.clearJournal());
        ErrorLog().clear();
        m_delays.clear();
    }

    void versionNumberText_data()
    {
        // Only numbers of exactly three digits have a dotted form, one digit for each part;
        // everything else gives an empty text.
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("three digits") << qint64(106) << QStringLiteral("1.0.6");
        QTest::newRow("nines") << qint64(999) << QStringLiteral("9.9.9");
        QTest::newRow("two digits") << qint64(99) << QString();
        QTest::newRow("four digits") << qint64(1000) << QString();
        QTest::newRow("zero") << qint64(0) << QString();
        // "-10" is three characters long, so a check of the text length alone would let it
        // through.
        QTest::newRow("negative of three characters") << qint64(-10) << QString();
    }
    void versionNumberText()
    {
        QFETCH(qint64, number);
        QFETCH(QString, text);
        QCOMPARE(VersionNumberText(number), text);
    }

    // The answer members decide the state and what the window is asked to show.
    void answers_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<VersionCheckState>("state");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("actions");

        const QString required = ConstantText(QStringLiteral("akt_aktu")) + QStringLiteral("\r\n\r\n") +
                                 ConstantText(QStringLiteral("ver_current")) + QStringLiteral(" 1.0.6\r\n") +
                                 ConstantText(QStringLiteral("ver_min")) + u' ';
        const QString state2 = ConstantText(QStringLiteral("state2"));
        const QString state9 = ConstantText(QStringLiteral("state9"));

        QTest::newRow("newer version offered")
            << QJsonObject{{"version", 105}, {"vupd", 107}} << true << VersionCheckState::UpdateAvailable << 0
            << "Error #11" << UpdateOffer(QStringLiteral("1.0.7")) << state9 << QString() << QStringList{"succeeded"};
        QTest::newRow("newer version, quiet check")
            << QJsonObject{{"version", 105}, {"vupd", 107}} << false << VersionCheckState::UpdateAvailable << 0
            << "Error #11" << QString() << state9 << QString() << QStringList{"succeeded"};
        QTest::newRow("numbers as digit texts")
            << QJsonObject{{"version", "105"}, {"vupd", "108"}} << true << VersionCheckState::UpdateAvailable << 0
            << "Error #11" << UpdateOffer(QStringLiteral("1.0.8")) << state9 << QString() << QStringList{"succeeded"};
        QTest::newRow("current version") << QJsonObject{} << true << VersionCheckState::UpToDate << 0 << QString()
                                         << QString() << QString() << QString() << QStringList{"succeeded"};
        QTest::newRow("latest not a number counts as 0")
            << QJsonObject{{"vupd", "1.0.7"}} << true << VersionCheckState::UpToDate << 0 << QString() << QString()
            << QString() << QString() << QStringList{"succeeded"};
        QTest::newRow("no minimum counts as 999")
            << QJsonObject{{"version", QJsonValue::Null}} << true << VersionCheckState::UpdateRequired << 4
            << "Error #10" << QString() << state2 << required + QStringLiteral("9.9.9")
            << QStringList{"abort", "command"};
        QTest::newRow("minimum not a number counts as 999")
            << QJsonObject{{"version", "1.0.5"}} << false << VersionCheckState::UpdateRequired << 4 << "Error #10"
            << QString() << state2 << QString() << QStringList{"abort", "command"};
        QTest::newRow("minimum above this version")
            << QJsonObject{{"version", 107}, {"vupd", 107}} << true << VersionCheckState::UpdateRequired << 4
            << "Error #10" << QString() << state2 << required + QStringLiteral("1.0.7")
            << QStringList{"abort", "command"};
        QTest::newRow("forced update wins over up to date")
            << QJsonObject{{"up", 1}} << true << VersionCheckState::UpdateRequired << 4 << "Error #07" << QString()
            << QString() << QString() << QStringList{"abort", "dialog"};
        QTest::newRow("forced update wins over a newer version")
            << QJsonObject{{"up", 2}, {"vupd", 107}} << true << VersionCheckState::UpdateRequired << 4 << "Error #07"
            << QString() << QString() << QString() << QStringList{"abort", "dialog"};
        QTest::newRow("up 0 forces nothing")
            << QJsonObject{{"up", 0}} << true << VersionCheckState::UpToDate << 0 << QString() << QString() << QString()
            << QString() << QStringList{"succeeded"};
    }
    void answers()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, interactive);
        QFETCH(VersionCheckState, state);
        QFETCH(int, attempts);
        QFETCH(QString, logLine);
        QFETCH(QString, bar);
        QFETCH(QString, status);
        QFETCH(QString, box);
        QFETCH(QStringList, actions);

        QVERIFY(m_sim.setVersionAnswer(answer));
        ScopedScriptedPrompt prompt;
        VersionCheck check(m_noAccounts);
        Shorten(check);
        QSignalSpy bars(&check, &VersionCheck::messageBarWanted);
        QSignalSpy statusTexts(&check, &VersionCheck::statusTextChanged);
        QStringList done;
        connect(&check, &VersionCheck::abortAllWanted, this, [&] { done << "abort"; });
        connect(&check, &VersionCheck::updateDialogWanted, this, [&] { done << "dialog"; });
        connect(&check, &VersionCheck::updateCommandWanted, this, [&] { done << "command"; });
        connect(&check, &VersionCheck::checkSucceeded, this, [&] { done << "succeeded"; });

        check.StartVersionCheck(interactive);
        QVERIFY(check.CheckRunning());
        QTRY_VERIFY(Settled(check));

        QCOMPARE(check.VersionState(), state);
        QCOMPARE(check.CheckAttempts(), attempts);
        QCOMPARE(done, actions);
        QCOMPARE(LogTexts(), logLine.isEmpty() ? QStringList() : QStringList{logLine});
        if (bar.isEmpty()) {
            QCOMPARE(bars.count(), 0);
        } else {
            QCOMPARE(bars.count(), 1);
            QCOMPARE(bars.at(0).at(0).toString(), bar);
            QCOMPARE(bars.at(0).at(1).toInt(), 1);
            QCOMPARE(bars.at(0).at(2).toInt(), 0);
        }
        if (state == VersionCheckState::UpdateRequired && logLine == QLatin1String("Error #07")) {
            QCOMPARE(statusTexts.count(), 0);
        } else {
            QVERIFY(!statusTexts.isEmpty());
            QCOMPARE(statusTexts.last().at(0).toString(), status);
        }
        QCOMPARE(prompt.prompt.asked, box.isEmpty() ? QStringList() : QStringList{QStringLiteral("info: ") + box});
        QCOMPARE(m_delays, QList<int>{0});
    }

    // The members that only carry data or messages.
    void messagesAndData()
    {
        // The members "version" and "up" keep their baseline, so the minimum checked below is 106
        // while the latest is 107.
        QVERIFY(m_sim.setVersionAnswer(QJsonObject{{"msg", "Maintenance tonight"},
                                                   {"msg2", "Read the news"},
                                                   {"lnk", "{BASE}/files/new.bin"},
                                                   {"history", "1.0.7: faster"},
                                                   {"vupd", 107}}));
        ScopedScriptedPrompt prompt;
        VersionCheck check(m_noAccounts);
        Shorten(check);
        QSignalSpy bars(&check, &VersionCheck::messageBarWanted);
        QSignalSpy menu(&check, &VersionCheck::updateMenuWanted);
        // Emptied first, so that the address found at the end must have been stored by this check.
        Settings().ip.clear();

        check.StartVersionCheck(true);
        QTRY_VERIFY(Settled(check));

        // Only "msg" opens a box; "msg2" goes to a bar.
        QCOMPARE(prompt.prompt.asked, QStringList{QStringLiteral("info: Maintenance tonight")});
        // The service's message comes before the update offer, as a bar of kind 0 that stays.
        QCOMPARE(bars.count(), 2);
        QCOMPARE(bars.at(0), (QList<QVariant>{QStringLiteral("Read the news"), 0, 0}));
        QCOMPARE(bars.at(1).at(1).toInt(), 1);
        QCOMPARE(menu.count(), 1);
        QCOMPARE(check.VersionHistory(), QStringLiteral("1.0.7: faster"));
        // The {BASE} in the link arrives as the simulator's own address.
        QCOMPARE(check.UpdateLink(), m_sim.baseUrl() + QStringLiteral("/files/new.bin"));
        QCOMPARE(check.ClientIp(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Settings().ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(check.MinVersion(), qint64(106));
        QCOMPARE(check.LatestVersion(), qint64(107));
    }

    // The baseline sends the text members, but as empty strings. Being present is not enough: no
    // box, bar or menu may come from them.
    void emptyTextsShowNothing()
    {
        ScopedScriptedPrompt prompt;
        VersionCheck check(m_noAccounts);
        Shorten(check);
        QSignalSpy bars(&check, &VersionCheck::messageBarWanted);
        QSignalSpy menu(&check, &VersionCheck::updateMenuWanted);
        check.StartVersionCheck(true);
        QTRY_VERIFY(Settled(check));
        QCOMPARE(check.VersionState(), VersionCheckState::UpToDate);
        QVERIFY(prompt.prompt.asked.isEmpty());
        QCOMPARE(bars.count(), 0);
        QCOMPARE(menu.count(), 0);
    }

    // The request as the service receives it, and the worker's settings.
    void requestForm()
    {
        // A single account with a name and password, enough for the check to ask for an account
        // check; noAccountNoAccountCheck() covers the empty list.
        TAccountList accounts;
        auto account = std::make_shared<TAcc>();
        account->UserName = "user@example.com";
        account->Password = "secret";
        accounts.AddOrReplace(account);

        VersionCheck check(accounts);
        // Stays at -1 if the hook is never called, so the comparison below also proves that the
        // hook ran.
        int connectTimeout = -1;
        check.SetWorkerHook([&](THttpThread *worker) { connectTimeout = worker->ConnectTimeoutMs(); });
        QSignalSpy accountChecks(&check, &VersionCheck::accountCheckWanted);

        check.StartVersionCheck(false);
        // A second start while the first runs is ignored.
        check.StartVersionCheck(true);
        // The ignored start asked for interaction. Had it been accepted, this flag would be true
        // and the journal would hold two requests.
        QVERIFY(!check.Interactive());
        QTRY_VERIFY(Settled(check));

        QCOMPARE(connectTimeout, 45000);
        QCOMPARE(accountChecks.count(), 1);
        const QList<QJsonObject> requests = m_sim.journal(QStringLiteral("/api/manager/version"));
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests.first();
        QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
        QVERIFY(request.value("content_type").toString().startsWith(QStringLiteral("multipart/form-data")));
        const QJsonArray fields = request.value("fields").toArray();
        QCOMPARE(fields.size(), 1);
        QCOMPARE(fields.at(0).toObject().value("name").toString(), QStringLiteral("data"));
        // Compared as text and not as parsed JSON, so the order of the members and the compact
        // form are fixed too.
        QCOMPARE(fields.at(0).toObject().value("value").toString(),
                 QStringLiteral(R"({"a":"g","t":"VbUp","ver":106})"));
        QVERIFY(request.value("files").toArray().isEmpty());
    }

    // Needs no Shorten(), because the first attempt of a series has a delay of 0.
    void noAccountNoAccountCheck()
    {
        VersionCheck check(m_noAccounts);
        QSignalSpy accountChecks(&check, &VersionCheck::accountCheckWanted);
        check.StartVersionCheck(true);
        QTRY_VERIFY(Settled(check));
        QCOMPARE(accountChecks.count(), 0);
    }

    // The first tick asks interactively, later ones quietly.
    void timerTicks()
    {
        VersionCheck check(m_noAccounts);
        check.TimerTick();
        QVERIFY(check.Interactive());
        QTRY_VERIFY(Settled(check));
        // The second tick waits until the first check has settled, since a start during a running
        // check is ignored. The two journal entries below show that both ticks sent a request.
        check.TimerTick();
        QVERIFY(check.CheckRunning());
        QVERIFY(!check.Interactive());
        QTRY_VERIFY(Settled(check));
        QCOMPARE(m_sim.journal(QStringLiteral("/api/manager/version")).size(), 2);
    }

    // One unusable answer is retried after one second; the retry's good answer ends the series.
    void oneFailureRetried_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        // The fault is used up by one request, so the retry gets the baseline answer.
        const QJsonObject path{{"path", "/api/manager/version"}, {"times", 1}};
        // Works on a copy of the common part, so the rows do not pick up each other's faults.
        auto with = [&](const char *key, const QJsonValue &value) {
            QJsonObject fault = path;
            fault.insert(QLatin1String(key), value);
            return fault;
        };
        QTest::newRow("connection dropped") << with("drop_after", 0);
        QTest::newRow("malformed JSON") << with("malformed_json", true);
        // Valid JSON, but without any member it counts as a failed check and not as an answer with
        // a missing minimum, which would read as 999 and demand an update.
        QTest::newRow("empty object") << with("body", "{}");
        QTest::newRow("array") << with("body", "[1,2]");
        QTest::newRow("plain text") << with("body", "Service Unavailable");
        // An error page in JSON is no answer either: it must not demand an update.
        QJsonObject errorPage = with("status", 503);
        errorPage.insert("body", R"({"status":503,"error":"maintenance"})");
        QTest::newRow("HTTP error with a JSON body") << errorPage;
    }
    void oneFailureRetried()
    {
        QFETCH(QJsonObject, fault);
        QVERIFY(m_sim.setFault(fault));
        VersionCheck check(m_noAccounts);
        Shorten(check);
        QSignalSpy states(&check, &VersionCheck::versionStateChanged);
        QSignalSpy succeeded(&check, &VersionCheck::checkSucceeded);
        QSignalSpy abortAll(&check, &VersionCheck::abortAllWanted);

        check.StartVersionCheck(true);
        // Waiting for the final state as well carries the test past the failed first attempt.
        QTRY_VERIFY(check.VersionState() == VersionCheckState::UpToDate && Settled(check));

        QCOMPARE(m_delays, (QList<int>{0, 1}));
        // The states are CheckFailed and then the UpToDate waited for above; the start of the
        // retry reports no change of its own.
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(0).at(0).value<VersionCheckState>(), VersionCheckState::CheckFailed);
        QCOMPARE(LogTexts().count(QStringLiteral("Error #02")), 1);
        // The good answer sets the count back to 0, so a later failure begins a new series.
        QCOMPARE(check.CheckAttempts(), 0);
        QCOMPARE(succeeded.count(), 1);
        QCOMPARE(abortAll.count(), 0);
    }

    // The first check and its three retries fail: the series stops with state8 until asked again.
    void fourFailures()
    {
        // Without "times" the fault holds for every request until resetFaults().
        QVERIFY(m_sim.setFault(QJsonObject{{"path", "/api/manager/version"}, {"status", 500}, {"body", "down"}}));
        VersionCheck check(m_noAccounts);
        Shorten(check);
        QSignalSpy statusTexts(&check, &VersionCheck::statusTextChanged);
        QSignalSpy succeeded(&check, &VersionCheck::checkSucceeded);

        check.StartVersionCheck(true);
        QTRY_VERIFY(check.CheckAttempts() == 4);
        // A further retry would have set CheckRunning while the fourth answer was handled.
        QVERIFY(!check.CheckRunning());
        QCOMPARE(check.VersionState(), VersionCheckState::CheckFailed);
        // The delay in seconds equals the number of attempts already failed: 0, 1, 2, 3.
        // Unshortened, the series would wait 6 seconds in all.
        QCOMPARE(m_delays, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(m_sim.journal(QStringLiteral("/api/manager/version")).size(), 4);
        QCOMPARE(LogTexts().count(QStringLiteral("Error #02")), 4);
        // The first three failures leave the status text alone; only the last one reports state8.
        QCOMPARE(statusTexts.count(), 1);
        QCOMPARE(statusTexts.at(0).at(0).toString(), ConstantText(QStringLiteral("state8")));
        QCOMPARE(succeeded.count(), 0);

        // The Update command starts a fresh series without delay.
        QVERIFY(m_sim.resetFaults());
        // The fault has to be lifted first, or the new series would fail like the old one.
        check.RestartCheck();
        QVERIFY(check.Interactive());
        QTRY_VERIFY(Settled(check));
        // A delay of 0 and not 4 shows that the restart began counting afresh.
        QCOMPARE(m_delays.last(), 0);
        QCOMPARE(check.VersionState(), VersionCheckState::UpToDate);
        QCOMPARE(check.CheckAttempts(), 0);
        QCOMPARE(succeeded.count(), 1);
    }

    // A check the service accepts and never answers ends after the silent-call limit and leaves
    // nothing running, so the retry and later checks still come.
    void neverAnsweredCheckEnds()
    {
        QVERIFY(m_sim.setFault(QJsonObject{{"path", "/api/manager/version"}, {"delay_ms", 600000}, {"times", 1}}));
        VersionCheck check(m_noAccounts);
        check.SetWorkerHook([this](THttpThread *worker) {
            m_delays << worker->StartDelaySec();
            worker->SetStartDelaySec(0);
            // Minutes of silence pass in a second.
            QElapsedTimer elapsed;
            elapsed.start();
            worker->SetClock([elapsed] { return elapsed.elapsed() * 1000; });
        });
        check.StartVersionCheck(true);
        QVERIFY(check.CheckRunning());
        QTRY_VERIFY_WITH_TIMEOUT(check.VersionState() == VersionCheckState::UpToDate && Settled(check), 30000);
        QCOMPARE(LogTexts().count(QStringLiteral("Error #02")), 1);
        QVERIFY(LogTexts().contains(QStringLiteral("UP: Send(1) (EReadTimeout:Read timed out.)")));
        QCOMPARE(m_delays, (QList<int>{0, 1}));
    }

    // A failure inside the handler is logged and counts as a failed check.
    void errorWhileHandling()
    {
        // The text makes the handler open an info box, which is where FailingPrompt throws.
        QVERIFY(m_sim.setVersionAnswer(QJsonObject{{"msg", "Hello"}}));
        FailingPrompt prompt;
        SetPrompt(&prompt);
        VersionCheck check(m_noAccounts);
        Shorten(check);
        check.StartVersionCheck(true);
        QTRY_VERIFY(check.VersionState() == VersionCheckState::UpToDate && Settled(check));
        SetPrompt(nullptr);

        // An exception in the handler leads to the same one-second retry as an unusable answer.
        QCOMPARE(m_delays, (QList<int>{0, 1}));
        QVERIFY2(LogTexts().contains(QStringLiteral("AP: update check error (std::runtime_error:box refused)")),
                 qPrintable(LogTexts().join(u'\n')));
        // The answer itself was usable, so the log holds the exception's line and not the one for
        // a bad answer.
        QCOMPARE(LogTexts().count(QStringLiteral("Error #02")), 0);
        // The first box threw before it was recorded, so the single entry comes from the retry.
        QCOMPARE(prompt.shown, QStringList{QStringLiteral("Hello")});
    }
};

// Gives the tests an event loop for network replies and signals without needing a display. The moc
// file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
