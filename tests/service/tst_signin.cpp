#include "service/signin.h"

#include "core/errorlog.h"
#include "core/uploadmodel.h"
#include "service/api_request.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const char kEmail[] = "signin@example.test";
// "&" and "=" would split or shorten a form field if anything forgot to encode or mask it.
const char kPassword[] = "s3cret&Pass=word";

// A worker that runs only the sign-in exchange in the given mode and keeps what it saw.
class SignInWorker final : public THttpThread
{
public:
    // Shared by the worker and the test through a shared_ptr, because run() reads it after the
    // worker has gone. Result starts at -1, a code no row expects, so a worker that did not run
    // fails the comparison.
    struct Outcome
    {
        int Result = -1;
        QStringList Log;
        QString LastError;
    };

    SignInWorker(TAcc *account, int mode, std::shared_ptr<Outcome> outcome)
        : m_account(account)
        , m_mode(mode)
        , m_outcome(std::move(outcome))
    {}

protected:
    void Execute() override
    {
        m_outcome->Result = SignIn(m_account, m_mode);
        m_outcome->Log = WorkerLog();
        m_outcome->LastError = LastError();
    }

private:
    TAcc *m_account;
    int m_mode;
    std::shared_ptr<Outcome> m_outcome;
};

QStringList Paths(const QList<QJsonObject> &journal)
{
    QStringList paths;
    for (const QJsonObject &entry : journal)
        paths << entry.value(QStringLiteral("path")).toString();
    return paths;
}

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT

    SimServer m_sim;

    // The worker is not deleted here: OnFree announces its end, and the spy is attached before
    // start() so that a quick worker cannot finish unseen. After 30 s without the signal this only
    // warns and returns the outcome as it stands, so the caller's comparisons decide the failure.
    std::shared_ptr<SignInWorker::Outcome> run(TAcc *account, int mode)
    {
        auto outcome = std::make_shared<SignInWorker::Outcome>();
        auto *worker = new SignInWorker(account, mode, outcome);
        QSignalSpy freed(worker, &THttpThread::OnFree);
        worker->start();
        if (!freed.wait(30000))
            qWarning("the sign-in worker did not end");
        return outcome;
    }

private slots:
    void initTestCase()
    {
        InstallSignIn();
        QVERIFY2(m_sim.start({QStringLiteral("--user"), QString::fromLatin1(kEmail) + u':' + QLatin1String(kPassword)}),
                 qPrintable(m_sim.errorOutput()));
        qputenv("VIDOBRANA_API_URL", m_sim.baseUrl().toUtf8());
    }

    void init()
    {
        QVERIFY(m_sim.resetFaults());
        QVERIFY(m_sim.clearJournal());
    }

    void sequences_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("token"); // "", "valid" or "stale"
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("statusBefore");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("statusAfter");
        QTest::addColumn<bool>("usedAfter");
        QTest::addColumn<bool>("tokenAfter");

        const QString me = QStringLiteral("/api/me/");
        const QString login = QStringLiteral("/api/users/login");
        const QString right = QString::fromLatin1(kPassword);
        const QString wrong = QStringLiteral("wrong");
        const QJsonObject none;

        QTest::newRow("valid token: one check")
            << 0 << "valid" << right << 1 << none << 0 << QStringList{me} << 0 << true << true;
        QTest::newRow("rejected token: me, login, me")
            << 0 << "stale" << right << 1 << none << 0 << QStringList{me, login, me} << 0 << true << true;
        QTest::newRow("no token: login, me")
            << 0 << "" << right << 2 << none << 0 << QStringList{login, me} << 0 << true << true;
        QTest::newRow("wrong password is refused")
            << 0 << "" << wrong << 1 << none << 2 << QStringList{login} << 2 << false << false;
        QTest::newRow("stale token, wrong password")
            << 0 << "stale" << wrong << 0 << none << 2 << QStringList{me, login} << 2 << false << false;
        // Without a stored password the token is checked; only the service's refusal refuses.
        QTest::newRow("no password, valid token: one check")
            << 0 << "valid" << QString() << 0 << none << 0 << QStringList{me} << 0 << true << true;
        QTest::newRow("no password, unreachable: no answer, state kept")
            << 0 << "valid" << QString() << 0 << QJsonObject{{"path", me}, {"status", 503}} << 1 << QStringList{me} << 0
            << true << true;
        QTest::newRow("no password, rejected token is refused without a login")
            << 0 << "stale" << QString() << 0 << none << 2 << QStringList{me} << 2 << false << false;
        QTest::newRow("no password and no token is refused before any request")
            << 0 << "" << QString() << 0 << none << 2 << QStringList{} << 2 << false << false;
        QTest::newRow("login without access_token")
            << 0 << "" << right << 1 << QJsonObject{{"path", login}, {"status", 200}, {"body", R"({"status":200})"}}
            << 2 << QStringList{login} << 2 << false << false;
        QTest::newRow("check failing after a login keeps the new token")
            << 0 << "" << right << 1 << QJsonObject{{"path", me}, {"status", 200}, {"body", R"({"status":401})"}} << 0
            << QStringList{login, me} << 0 << true << true;
        QTest::newRow("server error on the check: no answer, state kept")
            << 0 << "valid" << right << 0 << QJsonObject{{"path", me}, {"status", 500}} << 1 << QStringList{me} << 0
            << true << true;
        QTest::newRow("failing login: no answer, state kept")
            << 0 << "stale" << right << 0 << QJsonObject{{"path", login}, {"status", 503}} << 1
            << QStringList{me, login} << 0 << true << false;
        // An expired token or refused credentials answered by HTTP status mean what {"status":401} means.
        QTest::newRow("HTTP 401 on the check: me, login, me")
            << 0 << "valid" << right << 0 << QJsonObject{{"path", me}, {"status", 401}, {"times", 1}} << 0
            << QStringList{me, login, me} << 0 << true << true;
        QTest::newRow("HTTP 403 on the check: me, login, me")
            << 0 << "valid" << right << 0 << QJsonObject{{"path", me}, {"status", 403}, {"times", 1}} << 0
            << QStringList{me, login, me} << 0 << true << true;
        QTest::newRow("HTTP 401 on the login is refused")
            << 0 << "stale" << right << 0 << QJsonObject{{"path", login}, {"status", 401}} << 2
            << QStringList{me, login} << 2 << false << false;
        // A redirect the call may not follow is a failure, not an answer without a token.
        QTest::newRow("login sent to another host: no answer, state kept")
            << 0 << "" << right << 0
            << QJsonObject{{"path", login},
                           {"status", 302},
                           {"location", QStringLiteral("http://localhost:%1/api/users/login").arg(m_sim.port())}}
            << 1 << QStringList{login} << 0 << true << false;
        QTest::newRow("refresh leaves the state alone")
            << 1 << "stale" << right << 1 << none << 0 << QStringList{me, login, me} << 1 << true << true;
        QTest::newRow("refused refresh leaves the state alone")
            << 1 << "" << wrong << 0 << none << 2 << QStringList{login} << 0 << true << false;
    }

    void sequences()
    {
        QFETCH(int, mode);
        QFETCH(QString, token);
        QFETCH(QString, password);
        QFETCH(int, statusBefore);
        QFETCH(QJsonObject, fault);

        TAcc account;
        account.UserName = kEmail;
        account.Password = password.toUtf8();
        account.Used = true;
        account.Status = quint8(statusBefore);
        QByteArray before;
        if (!token.isEmpty()) {
            // A real token; invalidating it afterwards gives one that was good once, as the stale
            // rows need. This login must precede the fault, which may hit the login path, and
            // clearJournal(), or it would appear as an extra first entry in paths.
            before = m_sim.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)).toUtf8();
            QVERIFY(!before.isEmpty());
            if (token == QLatin1String("stale"))
                QVERIFY(m_sim.invalidateTokens());
            account.SetToken(before);
        }
        QVERIFY(m_sim.clearJournal());
        if (!fault.isEmpty())
            QVERIFY(m_sim.setFault(fault));

        const auto outcome = run(&account, mode);
        if (mode == 0)
            ApplySignInOutcome(account, outcome->Result);

        QTEST(outcome->Result, "result");
        QTEST(Paths(m_sim.journal()), "paths");
        QTEST(int(account.Status), "statusAfter");
        QTEST(account.Used, "usedAfter");
        QTEST(!account.GetToken().isEmpty(), "tokenAfter");
        if (token == QLatin1String("stale") && outcome->Result == 0)
            QVERIFY(account.GetToken() != before);
        // A token the exchange reports as held is one the service accepts.
        if (outcome->Result == 0 && fault.isEmpty()) {
            // Asks the simulator directly whether the stored token works. Rows with a fault are
            // left out, because the fault is still set and could answer this request too.
            const QByteArray answer = m_sim.post(
                QStringLiteral("/api/me/"), {{QStringLiteral("access_token"), QString::fromUtf8(account.GetToken())}});
            QVERIFY(ParseApiAnswer(answer));
        }
    }

    // The main thread reads and writes Status and Used at any time, so the check's worker leaves them
    // alone: they change only when the main thread takes the outcome.
    void checkOutcomeAppliedInMainThread_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("statusAfter");
        QTest::addColumn<bool>("usedAfter");
        QTest::newRow("signed in") << QString::fromLatin1(kPassword) << 0 << true;
        QTest::newRow("refused") << QStringLiteral("wrong") << 2 << false;
    }
    void checkOutcomeAppliedInMainThread()
    {
        QFETCH(QString, password);
        auto account = std::make_shared<TAcc>();
        account->UserName = kEmail;
        account->Password = password.toUtf8();
        account->Used = true;
        // 1 differs from both possible outcomes, 0 and 2, so a worker that writes Status too early
        // is noticed below.
        account->Status = 1;
        QObject context;
        QList<int> seenInHandler;
        THttpGetThread *worker = StartAccountCheck(
            account, {}, &context, [&](THttpThread *, TAcc *a) { seenInHandler << a->Status << a->Used; });
        QSignalSpy freed(worker, &THttpThread::OnFree);

        // No events run here: the worker answers and then waits for the main thread.
        QDeadlineTimer deadline(30000);
        // Sleeps instead of using qWait: processing events here could deliver the outcome and
        // defeat the check that the fields are still untouched.
        while (m_sim.journal().isEmpty() && !deadline.hasExpired())
            QThread::msleep(10);
        QVERIFY(!m_sim.journal().isEmpty());
        // The journal shows that the request arrived, not that the worker has read the answer; the
        // pause leaves time for a wrong early write to happen.
        QThread::msleep(300);
        QCOMPARE(account->Status, quint8(1));
        QCOMPARE(account->Used, true);

        QVERIFY(freed.wait(30000));
        QFETCH(int, statusAfter);
        QFETCH(bool, usedAfter);
        // The handler sees the outcome already applied: {0, 1} for the right password, {2, 0} for
        // the wrong one. A second call would append two more numbers and fail the comparison.
        QCOMPARE(seenInHandler, (QList<int>{statusAfter, int(usedAfter)}));
        QCOMPARE(int(account->Status), statusAfter);
        QCOMPARE(account->Used, usedAfter);
    }

    // The simulator's HTTP-status form of a refusal, for a stale token and for a wrong password.
    void refusalByHttpStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
    }

    void refusalByHttpStatus()
    {
        QFETCH(int, status);
        SimServer sim;
        QVERIFY(sim.start({QStringLiteral("--refusal-status"), QString::number(status), QStringLiteral("--user"),
                           QString::fromLatin1(kEmail) + u':' + QLatin1String(kPassword)}));
        const QByteArray api = qgetenv("VIDOBRANA_API_URL");
        qputenv("VIDOBRANA_API_URL", sim.baseUrl().toUtf8());
        const auto restore = qScopeGuard([&api] { qputenv("VIDOBRANA_API_URL", api); });

        int httpStatus = 0;
        sim.post(QStringLiteral("/api/me/"), {{QStringLiteral("access_token"), QStringLiteral("old")}}, &httpStatus);
        QCOMPARE(httpStatus, status);

        TAcc stale;
        stale.UserName = kEmail;
        stale.Password = kPassword;
        stale.SetToken("old");
        QCOMPARE(run(&stale, 0)->Result, int(SignInOk));
        QCOMPARE(Paths(sim.journal()), (QStringList{"/api/me/", "/api/me/", "/api/users/login", "/api/me/"}));

        TAcc wrong;
        wrong.UserName = kEmail;
        wrong.Password = "wrong";
        QCOMPARE(run(&wrong, 0)->Result, int(SignInRefused));
    }

    // A check the service accepts and never answers ends as no answer after the silent-call limit.
    void neverAnsweredCheck()
    {
        QVERIFY(m_sim.setFault({{"path", "/api/me/"}, {"delay_ms", 600000}, {"times", 1}}));
        TAcc account;
        account.UserName = kEmail;
        account.Password = kPassword;
        account.SetToken("any");
        auto outcome = std::make_shared<SignInWorker::Outcome>();
        auto *worker = new SignInWorker(&account, 0, outcome);
        QElapsedTimer elapsed;
        elapsed.start();
        // Minutes of silence pass in a second.
        worker->SetClock([elapsed] { return elapsed.elapsed() * 1000; });
        QSignalSpy freed(worker, &THttpThread::OnFree);
        worker->start();
        QVERIFY(freed.wait(30000));
        QCOMPARE(outcome->Result, int(SignInNoAnswer));
        QCOMPARE(outcome->LastError, QStringLiteral("UP: GetUrl (EReadTimeout:Read timed out.)"));
    }

    void noAccount()
    {
        QCOMPARE(run(nullptr, 0)->Result, 1);
        QVERIFY(m_sim.journal().isEmpty());
    }

    // Every line a full sign-in leaves behind (worker log, error texts, error log) is free of the
    // password and of both tokens, also when the service fails.
    void secretsStayOutOfLogs()
    {
        ErrorLog().clear();
        TAcc account;
        account.UserName = kEmail;
        account.Password = kPassword;
        // Starting from a refused token makes the exchange go check, login, check, so the old
        // token, the password and the new token are all in play while the log is written.
        const QByteArray stale = m_sim.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)).toUtf8();
        QVERIFY(m_sim.invalidateTokens());
        account.SetToken(stale);

        QStringList lines;
        auto full = run(&account, 0);
        QCOMPARE(full->Result, 0);
        const QByteArray fresh = account.GetToken();
        QVERIFY(!fresh.isEmpty());
        lines << full->Log;

        // The failing check through the API worker the window uses: error body and error line logged.
        QVERIFY(m_sim.setFault(
            {{"path", "/api/me/"},
             {"status", 500},
             {"body", QString::fromLatin1(R"({"status":500,"access_token":"%1"})").arg(QString::fromUtf8(fresh))}}));
        auto shared = std::make_shared<TAcc>();
        shared->UserName = kEmail;
        shared->Password = kPassword;
        shared->SetToken(fresh);
        QStringList checkLog;
        QObject context;
        THttpGetThread *worker = StartAccountCheck(shared, {}, &context, [&](THttpThread *w, TAcc *) {
            checkLog = w->WorkerLog();
            checkLog << w->LastError();
        });
        QSignalSpy freed(worker, &THttpThread::OnFree);
        QVERIFY(freed.wait(30000));
        QCOMPARE(shared->Status, quint8(1));
        lines << checkLog << ErrorLog();
        QVERIFY(!ErrorLog().isEmpty());

        QVERIFY(lines.size() > 10);
        const QString joined = lines.join(u'\n');
        // The whole log was written: requests and answers are there, only the secrets are not.
        QVERIFY(joined.contains(QStringLiteral("/api/users/login")));
        QVERIFY(joined.contains(QString::fromLatin1(kEmail)));
        // The password is looked for as typed, percent-encoded (s3cret%26Pass%3Dword) and as its
        // tail Pass=word, which is what would remain if masking stopped at the "&".
        for (const QByteArray &secret : {QByteArray(kPassword), QByteArray(kPassword).toPercentEncoding(),
                                         QByteArray("Pass=word"), stale, fresh}) {
            for (const QString &line : std::as_const(lines))
                QVERIFY2(!line.contains(QString::fromUtf8(secret)), qPrintable(line));
        }
    }
};

QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_signin.moc"
