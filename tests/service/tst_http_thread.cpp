#include "service/http_thread.h"

#include "core/funkce.h"
#include "loopbackserver.h"
#include "platform/socketoptions.h"
#include "service/tlsshare.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TestServer = LoopbackHttpServer;

// Holds server handlers until the test opens it.
class Gate
{
public:
    // Called from a server thread. It marks the arrival and then waits for Open(), but for at most
    // 20 s, so a test that fails early does not block the server for ever.
    void Enter()
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
    }
    // The gate stays open: a handler that enters later passes without waiting.
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Tells that at least one handler has arrived, not how many. It returns false if none came
    // within the time.
    bool WaitEntered(int ms)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_entered; });
    }

private:
    std::mutex m_mutex;
    // Used in both directions, for the arrival and for the opening, so notify_all() is needed to
    // reach the right waiter.
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

// A worker whose job is a script run in its thread; records what the transfer events report.
class ScriptedWorker final : public THttpThread
{
public:
    // Set before start() and run in the worker's thread. Locals it captures by reference must live
    // until the worker has ended.
    std::function<void(ScriptedWorker &)> Script;
    // Atomic because the test reads it from its own thread during the transfer.
    std::atomic<qint64> SentBytes{0};
    std::atomic<bool> Result{false};

protected:
    // Replaces the base class's job: nothing is sent unless the script calls Request() or Send().
    // OnDone follows whatever the script's result, also after a stop.
    void Execute() override
    {
        if (Script)
            Script(*this);
        // Emits in the creator's thread and waits until that thread has taken the call, so the
        // creator has to run its event loop.
        Synchronize([this] { emit OnDone(this, ResponseText()); });
    }
    void Work(int mode, qint64 count) override
    {
        // The base class sees the event first and does its own part. For mode 1 the count is a
        // running total, so it is stored and not added.
        THttpThread::Work(mode, count);
        if (mode == 1)
            SentBytes.store(count);
    }
};

struct Outcome
{
    bool Freed = false;
    bool Done = false;
    bool EventsInCreatorThread = true;
    QByteArray Answer;
    QStringList Errors;
    QList<HttpErrorKind> ErrorKinds;
    QList<NetCause> Causes;
    QStringList Log;
};

// Starts the worker and collects its events until it has freed itself (and deleted itself).
bool Run(THttpThread *worker, Outcome &result, int timeoutMs = 30000)
{
    auto outcome = std::make_shared<Outcome>();
    QThread *creator = QThread::currentThread();
    QObject::connect(worker, &THttpThread::OnDone, worker, [outcome, creator](THttpThread *, const QByteArray &a) {
        outcome->Done = true;
        outcome->Answer = a;
        outcome->EventsInCreatorThread &= QThread::currentThread() == creator;
    });
    QObject::connect(worker, &THttpThread::OnError, worker,
                     [outcome, creator](THttpThread *, const HttpError &e, const QString &text) {
                         outcome->Errors << text;
                         outcome->ErrorKinds << e.Kind();
                         outcome->Causes << e.Cause();
                         outcome->EventsInCreatorThread &= QThread::currentThread() == creator;
                     });
    QObject::connect(worker, &THttpThread::OnFree, worker, [outcome](THttpThread *w) {
        outcome->Freed = true;
        outcome->Log = w->WorkerLog();
    });
    QPointer<THttpThread> guard(worker);
    worker->start();
    QDeadlineTimer deadline(timeoutMs);
    while (!(outcome->Freed && guard.isNull()) && !deadline.hasExpired())
        QTest::qWait(10);
    result = *outcome;
    return outcome->Freed && guard.isNull();
}

QByteArray Sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

int FreePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, so the number is free again but
    // not reserved. One test uses it as an address where nobody listens.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Whether this process holds a TCP connection to the loopback port with keep-alive probes after a
// minute of quiet.
bool KeepAliveProbedTo(int port)
{
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int on = 0;
        int idle = 0;
        socklen_t length = sizeof on;
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &length);
        length = sizeof idle;
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
        if (on && idle == 60)
            return true;
    }
    return false;
}

bool WaitForPort(int port, int ms = 5000, const QHostAddress &host = QHostAddress(QHostAddress::LocalHost))
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QTcpSocket socket;
        socket.connectToHost(host, quint16(port));
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// A helper program (proxy, TLS server) that lives as long as the object.
class Peer
{
public:
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    bool Start(const QString &program, const QStringList &args, int port, const QString &workDir = {},
               const QHostAddress &host = QHostAddress(QHostAddress::LocalHost))
    {
        QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (path.isEmpty())
            return false;
        if (!workDir.isEmpty())
            m_process.setWorkingDirectory(workDir);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(path, args);
        return m_process.waitForStarted(5000) && WaitForPort(port, 5000, host);
    }
    QByteArray Output() { return m_process.readAll(); }

private:
    QProcess m_process;
};

bool RunOpenssl(const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // waitForFinished() also returns false when the program could not be started. The printed
    // output shows why a step failed.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning() << "openssl" << args << p.readAll();
        return false;
    }
    return true;
}

} // namespace

class TestHttpThread : public QObject
{
    Q_OBJECT

private slots:
    void readTimeoutRule_data();
    void readTimeoutRule();
    void redirectRepair_data();
    void redirectRepair();
    void maskSecrets_data();
    void maskSecrets();

    void defaultsCookiesAndLogLines();
    void formPost();
    void statusRules_data();
    void statusRules();
    void relativeRedirectIsRepaired();
    void sendUrlChecks_data();
    void sendUrlChecks();
    void multipartFieldsAndStreamedFile_data();
    void multipartFieldsAndStreamedFile();
    void readTimeoutOnBlockedAnswer_data();
    void readTimeoutOnBlockedAnswer();
    void stopEscalation();
    void stopIsSilent_data();
    void stopIsSilent();
    void forceStopAbandons();
    void abandonedWhileWaitingForCreator();
    void stopAllWorkers();
    void stopAllWorkersAbandonsADeafOne();
    void speedLimitChangedDuringTransfer();
    void proxies_data();
    void proxies();
    void noSecretsInLog();
    void tlsVerification_data();
    void tlsVerification();
    void failureCauses_data();
    void failureCauses();
    void proxyOnIpv6Literal();
    void answerSizeCap();
    void sessionsResumedAcrossWorkersUnderTheSameTrust();
    void resendSafeCalls_data();
    void resendSafeCalls();
    void onlyResendSafeCallsKeepTheirConnection();
    void receiveBufferOnlyAboveAutotuning_data();
    void receiveBufferOnlyAboveAutotuning();
};

void TestHttpThread::readTimeoutRule_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("effective");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("negative") << -5 << 0;
    // The border: a setting up to and including 30000 ms gives 0, which means no read time-out,
    // and from 30001 on the setting is used as it is.
    QTest::newRow("30 s") << 30000 << 0;
    QTest::newRow("30.001 s") << 30001 << 30001;
    QTest::newRow("31 s") << 31000 << 31000;
    QTest::newRow("default 600 s") << 600000 << 600000;
}

void TestHttpThread::readTimeoutRule()
{
    QFETCH(int, setting);
    QFETCH(int, effective);
    QCOMPARE(EffectiveReadTimeoutMs(setting), effective);
}

void TestHttpThread::redirectRepair_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray cur = "http://host.test:8080/dir/page";
    // The target is taken relative to the folder of the current page, /dir/, and each blank
    // becomes %20.
    QTest::newRow("blanks") << QByteArray("a b c") << cur << QByteArray("http://host.test:8080/dir/a%20b%20c");
    QTest::newRow("slash dot slash") << QByteArray("/./") << cur << QByteArray("http://host.test:8080/");
    QTest::newRow("protocol-relative from http")
        << QByteArray("//other.test/x") << cur << QByteArray("http://other.test/x");
    // A target without a scheme takes the one of the current page, so an https page does not lead
    // to http.
    QTest::newRow("protocol-relative keeps https")
        << QByteArray("//other.test/x") << QByteArray("https://host.test/a") << QByteArray("https://other.test/x");
    // "./" is resolved from the root of the host, giving /p/q. A plain relative target such as
    // "next" stays in /dir/.
    QTest::newRow("dot slash goes to the root of the host")
        << QByteArray("./p/q") << cur << QByteArray("http://host.test:8080/p/q");
    QTest::newRow("dot slash on https") << QByteArray("./p") << QByteArray("https://host.test/dir/x")
                                        << QByteArray("https://host.test/p");
    QTest::newRow("absolute path") << QByteArray("/abs?x=1") << cur << QByteArray("http://host.test:8080/abs?x=1");
    QTest::newRow("relative path") << QByteArray("next") << cur << QByteArray("http://host.test:8080/dir/next");
    QTest::newRow("absolute URL") << QByteArray("https://b.test/y") << cur << QByteArray("https://b.test/y");
}

void TestHttpThread::redirectRepair()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, expected);
    QCOMPARE(RepairRedirectTarget(target, current), expected);
}

void TestHttpThread::maskSecrets_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("form field") << QString("POST: access_token=abc123") << QString("POST: access_token=***");
    QTest::newRow("query") << QString("URL: http://h/x?a=1&password=p%20w&b=2")
                           << QString("URL: http://h/x?a=1&password=***&b=2");
    QTest::newRow("json token") << QString(R"({"status":200,"access_token":"t0k\"en","n":1})")
                                << QString(R"({"status":200,"access_token":"***","n":1})");
    QTest::newRow("signed fields json") << QString(R"({"nonce":"n1", "signature" : "s1", "project":"p"})")
                                        << QString(R"({"nonce":"***", "signature":"***", "project":"***"})");
    QTest::newRow("proxy header") << QString("Host: x\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\nAccept: */*")
                                  << QString("Host: x\r\nProxy-Authorization: ***\r\nAccept: */*");
    QTest::newRow("cookie header") << QString("Cookie: sid=42") << QString("Cookie: ***");
    QTest::newRow("any case") << QString("POST: Access_Token=abc&PASSWORD=x")
                              << QString("POST: Access_Token=***&PASSWORD=***");
    QTest::newRow("names holding a secret word")
        << QString("client_secret=s&proxy_pass=p&user_passwd=q&refresh-token=r&x.signature=z")
        << QString("client_secret=***&proxy_pass=***&user_passwd=***&refresh-token=***&x.signature=***");
    QTest::newRow("json numbers and mixed case")
        << QString(R"({"token":123456,"Password": -7.5e3,"X-Api-Token":"v","nonce":42,"n":1})")
        << QString(R"({"token":"***","Password":"***","X-Api-Token":"***","nonce":"***","n":1})");
    QTest::newRow("other names and values stay") << QString("status=200&count=3&title=password&tokenizer")
                                                 << QString("status=200&count=3&title=password&tokenizer");
    QTest::newRow("a URL's user part") << QString("proxy socks5h://jana:p%40ss@proxy:1080, http://u@h/x")
                                       << QString("proxy socks5h://***:***@proxy:1080, http://***:***@h/x");
    QTest::newRow("an address is no user part")
        << QString("mail jana@firma.cz, http://h/x?mail=jana@firma.cz, proxy_name=firma")
        << QString("mail jana@firma.cz, http://h/x?mail=jana@firma.cz, proxy_name=***");
    QTest::newRow("signed fields are whole names")
        << QString("nonces=1&myproject=2&params2=3") << QString("nonces=1&myproject=2&params2=3");
}

void TestHttpThread::maskSecrets()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(MaskSecrets(line), expected);
    // The patterns are the process's, used by every worker's thread at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                wrong += MaskSecrets(line) == expected ? 0 : 1;
        });
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

void TestHttpThread::defaultsCookiesAndLogLines()
{
    TestServer server;
    server.Http.Get("/headers", [](const httplib::Request &req, httplib::Response &res) {
        QJsonObject o;
        for (const char *name :
             {"User-Agent", "Connection", "Accept-Language", "Accept-Charset", "Accept-Encoding", "Cookie"})
            o.insert(QLatin1String(name), QString::fromStdString(req.get_header_value(name)));
        res.set_header("Set-Cookie", "sid=s42; Path=/");
        res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });
    // A deflate-encoded answer arrives decoded.
    server.Http.Get("/deflated", [](const httplib::Request &, httplib::Response &res) {
        const QByteArray zlib = qCompress(QByteArray("hello, compressed world")).mid(4);
        res.set_header("Content-Encoding", "deflate");
        res.set_content(zlib.toStdString(), "text/plain");
    });
    QVERIFY(server.Start());

    auto *worker = new ScriptedWorker;
    QByteArrayList answers;
    worker->Script = [&](ScriptedWorker &w) {
        for (int i = 0; i < 2; ++i) {
            w.Request(server.Url("/headers"), {});
            answers << w.ResponseText();
        }
        w.ClearCookies();
        w.Request(server.Url("/headers"), {});
        answers << w.ResponseText();
        w.Request(server.Url("/deflated"), {});
        answers << w.ResponseText();
    };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QVERIFY(outcome.Done);
    QVERIFY(outcome.EventsInCreatorThread);
    QVERIFY(outcome.Errors.isEmpty());
    QCOMPARE(answers.size(), 4);

    const QJsonObject first = QJsonDocument::fromJson(answers.at(0)).object();
    QCOMPARE(first.value("User-Agent").toString(), QStringLiteral("Uploader/1.x"));
    QCOMPARE(first.value("Connection").toString(), QStringLiteral("Keep-Alive"));
    QCOMPARE(first.value("Accept-Language").toString(), QStringLiteral("en"));
    QCOMPARE(first.value("Accept-Charset").toString(), QStringLiteral("iso-8859-1, utf-8, utf-16"));
    QVERIFY(first.value("Accept-Encoding").toString().contains(QStringLiteral("gzip")));
    QCOMPARE(first.value("Cookie").toString(), QString());
    QCOMPARE(QJsonDocument::fromJson(answers.at(1)).object().value("Cookie").toString(), QStringLiteral("sid=s42"));
    QCOMPARE(QJsonDocument::fromJson(answers.at(2)).object().value("Cookie").toString(), QString());
    QCOMPARE(answers.at(3), QByteArray("hello, compressed world\r\n"));

    const QString log = outcome.Log.join(u'\n');
    QVERIFY2(outcome.Log.contains(QStringLiteral("OK SSL loaded")), qPrintable(log));
    QVERIFY2(log.contains(QRegularExpression(QStringLiteral("^Connected \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"),
                                             QRegularExpression::MultilineOption)),
             qPrintable(log));
    QVERIFY2(log.contains(QRegularExpression(QStringLiteral("^BEGIN:\\d+ \\[0\\] \\d{4}-"),
                                             QRegularExpression::MultilineOption)),
             qPrintable(log));
    QVERIFY2(
        log.contains(QRegularExpression(QStringLiteral("^EXIT \\[0\\] \\d{4}-"), QRegularExpression::MultilineOption)),
        qPrintable(log));
    QVERIFY2(
        log.contains(QRegularExpression(QStringLiteral("^Disonnected \\d{4}-"), QRegularExpression::MultilineOption)),
        qPrintable(log));
    QVERIFY2(outcome.Log.contains("URL: " + server.Url("/headers") + "\r\n"), qPrintable(log));
    QVERIFY2(outcome.Log.contains(QStringLiteral("GET /headers HTTP/1.1")), qPrintable(log));
    QVERIFY2(outcome.Log.contains(QStringLiteral("Status: Connecting to 127.0.0.1:%1. [1]").arg(server.Port())),
             qPrintable(log));
    QVERIFY2(outcome.Log.contains(QStringLiteral("HTTP/1.1 200 OK")), qPrintable(log));
}

void TestHttpThread::formPost()
{
    TestServer server;
    QByteArray body, contentType, method, version;
    QMap<QString, QString> params;
    // Runs in a server thread. The locals are read after the worker has ended, by when the handler
    // has given its answer.
    server.Http.Post("/form", [&](const httplib::Request &req, httplib::Response &res) {
        body = QByteArray::fromStdString(req.body);
        contentType = QByteArray::fromStdString(req.get_header_value("Content-Type"));
        method = QByteArray::fromStdString(req.method);
        version = QByteArray::fromStdString(req.version);
        for (const auto &[k, v] : req.params)
            params.insert(QString::fromStdString(k), QString::fromStdString(v));
        res.set_content("{\"status\":200}", "application/json");
    });
    QVERIFY(server.Start());

    auto *worker = new ScriptedWorker;
    worker->Script = [&](ScriptedWorker &w) {
        w.Result =
            w.Request(server.Url("/form"), {"name=a b&c=d+e", QByteArray(),
                                            "desc=" + QStringLiteral("Žluťoučký kůň").toUtf8(), "plain=x=y", "empty="});
    };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QVERIFY(outcome.Done);
    QVERIFY(outcome.Errors.isEmpty());
    QCOMPARE(method, QByteArray("POST"));
    QCOMPARE(version, QByteArray("HTTP/1.1"));
    QCOMPARE(contentType, QByteArray("application/x-www-form-urlencoded"));
    // Four entries are left, joined by three "&". The "&" inside the first value is escaped and so
    // does not count.
    QCOMPARE(body.count('&'), 3); // the empty entry is skipped
    QCOMPARE(params.value("name"), QStringLiteral("a b&c=d+e"));
    QCOMPARE(params.value("desc"), QStringLiteral("Žluťoučký kůň"));
    QCOMPARE(params.value("plain"), QStringLiteral("x=y"));
    // A field with an empty value is still sent; an entry that is itself empty is not.
    QVERIFY(params.contains("empty"));
    QCOMPARE(outcome.Answer, QByteArray("{\"status\":200}\r\n"));
    // The log shows the entry as the caller gave it, before encoding.
    QVERIFY(outcome.Log.contains(QStringLiteral("POST: name=a b&c=d+e")));
    QVERIFY(!outcome.Log.contains(QStringLiteral("POST: ")));
}

void TestHttpThread::statusRules_data()
{
    // A path on the test server, or one of the words "raw-close" and "refused", for which the test
    // builds an address of its own.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("error");
    QTest::newRow("200") << QByteArray("/fine") << true << QByteArray("fine\r\n") << QString();
    // An error status gives false and an error, but the body stays available, so the caller can
    // read the server's message in it.
    QTest::newRow("500 keeps its body and fails")
        << QByteArray("/e500") << false << QByteArray("{\"status\":500,\"error\":\"boom\"}\r\n")
        << QStringLiteral("UP: GetUrl (EHTTPProtocolException:HTTP/1.1 500 Internal Server Error)");
    QTest::newRow("404 keeps its body and fails")
        << QByteArray("/e404") << false << QByteArray("missing\r\n")
        << QStringLiteral("UP: GetUrl (EHTTPProtocolException:HTTP/1.1 404 Not Found)");
    QTest::newRow("302 followed") << QByteArray("/r302") << true << QByteArray("fine\r\n") << QString();
    // The target has a GET handler and no POST handler, so "fine" can arrive only if the method
    // was changed.
    QTest::newRow("301 POST becomes GET") << QByteArray("/r301") << true << QByteArray("fine\r\n") << QString();
    // /chain/5 leads to 4, 3, 2, 1 and then /ok, which is five redirects and the most that are
    // followed. /chain/6 needs a sixth.
    QTest::newRow("five redirects followed") << QByteArray("/chain/5") << true << QByteArray("fine\r\n") << QString();
    // The last 302 is reported as an error, yet Request() returns true and the response is empty.
    // Callers cannot rely on the result alone here.
    QTest::newRow("sixth redirect is an error that counts as success")
        << QByteArray("/chain/6") << true << QByteArray()
        << QStringLiteral("UP: GetUrl (EHTTPProtocolException:HTTP/1.1 302 Found)");
    QTest::newRow("302 without target counts as success")
        << QByteArray("/r302bare") << true << QByteArray()
        << QStringLiteral("UP: GetUrl (EHTTPProtocolException:HTTP/1.1 302 Found)");
    // 307 keeps the method, so the POST handler is hit again until the limit is reached. Unlike a
    // 302 left over, this returns false.
    QTest::newRow("307 loop fails") << QByteArray("/loop307") << false << QByteArray()
                                    << QStringLiteral(
                                           "UP: GetUrl (EHTTPProtocolException:HTTP/1.1 307 Temporary Redirect)");
    // Socket error texts depend on the system, so the expected text ends after the error class and
    // is compared as a prefix.
    QTest::newRow("dropped mid-answer fails, keeping what arrived")
        << QByteArray("/drop") << false << QByteArray("partial\r\n") << QStringLiteral("UP: GetUrl (ESocketError:");
    QTest::newRow("closed without an answer fails")
        << QByteArray("raw-close") << false << QByteArray() << QStringLiteral("UP: GetUrl (ESocketError:");
    QTest::newRow("connection refused fails")
        << QByteArray("refused") << false << QByteArray() << QStringLiteral("UP: GetUrl (ESocketError:");
}

void TestHttpThread::statusRules()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, result);
    QFETCH(QByteArray, response);
    QFETCH(QString, error);

    TestServer server;
    server.Http.Get("/ok",
                    [](const httplib::Request &, httplib::Response &res) { res.set_content("fine", "text/plain"); });
    server.Http.Post("/fine",
                     [](const httplib::Request &, httplib::Response &res) { res.set_content("fine", "text/plain"); });
    server.Http.Post("/e500", [](const httplib::Request &, httplib::Response &res) {
        res.status = 500;
        res.set_content("{\"status\":500,\"error\":\"boom\"}", "application/json");
    });
    server.Http.Post("/e404", [](const httplib::Request &, httplib::Response &res) {
        res.status = 404;
        res.set_content("missing", "text/plain");
    });
    server.Http.Post("/r302", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/ok", 302); });
    server.Http.Post("/r301", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/ok", 301); });
    server.Http.Post("/r302bare", [](const httplib::Request &, httplib::Response &res) { res.status = 302; });
    server.Http.Post("/loop307",
                     [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/loop307", 307); });
    server.Http.Post(R"(/chain/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        const int n = std::stoi(req.matches[1]);
        res.set_redirect(n <= 1 ? "/ok" : "/chain/" + std::to_string(n - 1), 302);
    });
    // The same chain for GET: after the first 302 the request is no longer a POST.
    server.Http.Get(R"(/chain/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        const int n = std::stoi(req.matches[1]);
        res.set_redirect(n <= 1 ? "/ok" : "/chain/" + std::to_string(n - 1), 302);
    });
    server.Http.Post("/drop", [](const httplib::Request &, httplib::Response &res) {
        // Announces 100000 bytes, sends 7 and then gives up, so the connection closes in the
        // middle of the body.
        res.set_content_provider(100000, "text/plain", [](size_t, size_t, httplib::DataSink &sink) {
            sink.write("partial", 7);
            return false;
        });
    });
    QVERIFY(server.Start());

    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost, 0));
    // Reads the request and closes without an answer. This server lives in the test's thread and
    // works because Run() turns the event loop.
    connect(&raw, &QTcpServer::newConnection, &raw, [&raw] {
        QTcpSocket *socket = raw.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->close();
            socket->deleteLater();
        });
    });

    QByteArray url = server.Url(path);
    if (path == "raw-close")
        url = "http://127.0.0.1:" + QByteArray::number(raw.serverPort()) + "/x";
    else if (path == "refused")
        url = "http://127.0.0.1:" + QByteArray::number(FreePort()) + "/x";

    auto *worker = new ScriptedWorker;
    QList<QByteArray> responseLines;
    // Starts as the opposite of the expected value, so a script that did not run fails the
    // comparison.
    std::atomic<bool> requestResult{!result};
    worker->Script = [&](ScriptedWorker &w) {
        requestResult = w.Request(url, {"a=1"});
        responseLines = w.Response();
    };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QByteArray responseText;
    // Joins the lines in the same way as ResponseText(), so an empty response stays an empty
    // string.
    for (const QByteArray &line : responseLines)
        responseText += line + "\r\n";
    QCOMPARE(bool(requestResult), result);
    QCOMPARE(responseText, response);
    if (error.isEmpty()) {
        QVERIFY2(outcome.Errors.isEmpty(), qPrintable(outcome.Errors.join(u'\n')));
    } else {
        QCOMPARE(outcome.Errors.size(), 1);
        QVERIFY2(outcome.Errors.first().startsWith(error), qPrintable(outcome.Errors.first()));
        // The text passed to OnError is also a log entry of its own.
        QVERIFY(outcome.Log.contains(outcome.Errors.first()));
        QVERIFY(outcome.Log.contains("URL: " + QString::fromUtf8(url)));
    }
}

void TestHttpThread::relativeRedirectIsRepaired()
{
    TestServer server;
    server.Http.Get("/deep/start",
                    [](const httplib::Request &, httplib::Response &res) { res.set_redirect("./landing page", 302); });
    // Both possible targets exist and answer differently, so the body shows which path was asked
    // for.
    server.Http.Get("/landing page", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("root landing", "text/plain");
    });
    server.Http.Get("/deep/landing page", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("deep landing", "text/plain");
    });
    QVERIFY(server.Start());

    auto *worker = new ScriptedWorker;
    worker->Script = [&](ScriptedWorker &w) { w.Request(server.Url("/deep/start"), {}); };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QCOMPARE(outcome.Answer, QByteArray("root landing\r\n"));
    // The log has the repaired address, with the host filled in and the blank escaped.
    QVERIFY(outcome.Log.contains("REDIR: " + server.Url("/landing%20page") + " (GET/1)"));
}

void TestHttpThread::sendUrlChecks_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QString>("error");
    // The address is checked before a connection is made, so these rows need no server.
    QTest::newRow("empty") << QByteArray() << QStringLiteral("UP: Send(2) (Exception:Empty url)");
    QTest::newRow("not http") << QByteArray("ftp://127.0.0.1/x") << QStringLiteral("UP: Send(2) (Exception:Wrong url)");
}

void TestHttpThread::sendUrlChecks()
{
    QFETCH(QByteArray, url);
    QFETCH(QString, error);
    auto *worker = new ScriptedWorker;
    worker->SetURL(url);
    // True at first, so the check at the end also fails when the script did not run.
    std::atomic<bool> result{true};
    worker->Script = [&](ScriptedWorker &w) { result = w.Send(); };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QCOMPARE(outcome.Errors, QStringList{error});
    QVERIFY(!result); // nothing was sent, so Send reports a failure
}

void TestHttpThread::multipartFieldsAndStreamedFile_data()
{
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<bool>("keepProtocol");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("expectedType");
    // Without the keep setting a multipart upload goes out as HTTP/1.0. The part's type is chosen
    // by the file's extension.
    QTest::newRow("HTTP/1.0, video") << false << false << QStringLiteral("klip.mkv") << QByteArray("video/x-matroska");
    // An extension without a known type is sent as application/octet-stream.
    QTest::newRow("HTTP/1.1, UTF-8 name, unknown type")
        << true << true << QStringLiteral("žába.zzqq") << QByteArray("application/octet-stream");
}

void TestHttpThread::multipartFieldsAndStreamedFile()
{
    QFETCH(bool, utf8);
    QFETCH(bool, keepProtocol);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, expectedType);

    QTemporaryDir dir;
    QByteArray content(5 * 1024 * 1024 + 17, 0);
    // The fixed seed gives the same bytes in each run. 5242897 / 4 is 1310724 words, so the one
    // byte left over stays 0.
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
    const QString path = dir.filePath(fileName);
    {
        // The block closes the file, so its whole content is on disk before the worker opens it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), qint64(content.size()));
    }

    TestServer server;
    httplib::MultipartFormDataMap files;
    std::string version;
    server.Http.Post("/upload", [&](const httplib::Request &req, httplib::Response &res) {
        files = req.files;
        version = req.version;
        res.set_content("{\"ok\":1}", "application/json");
    });
    QVERIFY(server.Start());

    // A plain THttpThread, because its own job is wanted here: it sends the form that is set up
    // below without a script.
    auto *worker = new THttpThread;
    worker->SetURL(server.Url("/upload"));
    worker->SetUtf8Fields(utf8);
    worker->SetKeepProtocolVersion(keepProtocol);
    worker->AddFormField("title", QStringLiteral("Žluťoučký kůň"));
    worker->AddFormFile("files", path);
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QVERIFY2(outcome.Errors.isEmpty(), qPrintable(outcome.Errors.join(u'\n')));
    QCOMPARE(outcome.Answer, QByteArray("{\"ok\":1}\r\n"));
    QCOMPARE(QByteArray::fromStdString(version), QByteArray(keepProtocol ? "HTTP/1.1" : "HTTP/1.0"));
    QCOMPARE(files.count("title"), size_t(1));
    // The title has to arrive as the same UTF-8 text with the UTF-8 setting on or off.
    QCOMPARE(QString::fromUtf8(files.find("title")->second.content), QStringLiteral("Žluťoučký kůň"));
    QCOMPARE(files.count("files"), size_t(1));
    const httplib::MultipartFormData &part = files.find("files")->second;
    QCOMPARE(QString::fromUtf8(part.filename), fileName);
    QCOMPARE(QByteArray::fromStdString(part.content_type), expectedType);
    QCOMPARE(qsizetype(part.content.size()), content.size());
    // Comparing hashes keeps the message short if the 5 MB differ.
    QCOMPARE(Sha256(QByteArray::fromStdString(part.content)), Sha256(content));
    QVERIFY(outcome.Log.contains(QStringLiteral("AddFormField: title = Žluťoučký kůň")));
    // One match means one request: the upload was not repeated.
    QVERIFY(outcome.Log.filter(QRegularExpression(QStringLiteral("^BEGIN:\\d+ \\[1\\] "))).size() == 1);
}

void TestHttpThread::readTimeoutOnBlockedAnswer_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<qint64>("silence");
    QTest::addColumn<bool>("timesOut");
    QTest::newRow("31 s times out") << 31000 << qint64(31001) << true;
    QTest::newRow("30 s: no read time-out") << 30000 << qint64(SilentCallLimitMs - 1000) << false;
    QTest::newRow("30 s: silent past the call limit") << 30000 << qint64(SilentCallLimitMs + 1) << true;
    QTest::newRow("none: silent past the call limit") << 0 << qint64(SilentCallLimitMs + 1) << true;
}

// The answer never comes (the server holds it back): only a time-out can end the call.
void TestHttpThread::readTimeoutOnBlockedAnswer()
{
    QFETCH(int, timeout);
    QFETCH(qint64, silence);
    QFETCH(bool, timesOut);

    Gate gate;
    TestServer server;
    server.Http.Get("/slow", [&](const httplib::Request &, httplib::Response &res) {
        gate.Enter();
        res.set_content("late", "text/plain");
    });
    QVERIFY(server.Start());

    auto fakeNow = std::make_shared<std::atomic<qint64>>(1000);
    auto *worker = new ScriptedWorker;
    worker->SetClock([fakeNow] { return fakeNow->load(); });
    worker->SetReadTimeoutMs(timeout);
    worker->Script = [&](ScriptedWorker &w) { w.Result = w.Request(server.Url("/slow"), {}); };

    auto outcome = std::make_shared<Outcome>();
    connect(worker, &THttpThread::OnError, this,
            [outcome](THttpThread *, const HttpError &, const QString &text) { outcome->Errors << text; });
    connect(worker, &THttpThread::OnDone, this,
            [outcome](THttpThread *, const QByteArray &answer) { outcome->Answer = answer; });
    QSignalSpy freed(worker, &THttpThread::OnFree);
    worker->start();
    QVERIFY(gate.WaitEntered(10000));
    // A connection that went quiet is probed by the kernel, so a vanished peer fails the call.
    QVERIFY(KeepAliveProbedTo(server.Port()));
    fakeNow->fetch_add(silence);
    if (timesOut) {
        QVERIFY(freed.wait(10000));
        gate.Open();
        QCOMPARE(outcome->Errors, QStringList{QStringLiteral("UP: GetUrl (EReadTimeout:Read timed out.)")});
    } else {
        QTest::qWait(1500); // several progress checks see the advanced clock
        QCOMPARE(freed.count(), 0);
        gate.Open();
        QVERIFY(freed.wait(10000));
        QVERIFY(outcome->Errors.isEmpty());
        QCOMPARE(outcome->Answer, QByteArray("late\r\n"));
    }
}

void TestHttpThread::stopEscalation()
{
    auto fakeNow = std::make_shared<std::atomic<qint64>>(5000);
    // Not started: the stop rule depends only on the stop calls and the clock.
    THttpThread worker;
    worker.SetClock([fakeNow] { return fakeNow->load(); });
    // The first call asks the worker to stop and returns false. The result becomes true once more
    // than 20 s have passed since that first call.
    QVERIFY(!worker.RequestStop());
    QVERIFY(worker.StopRequested());
    fakeNow->fetch_add(19999);
    // At 24999 ms the worker has had 19999 ms. Asking again does not start the period anew, or the
    // next step would not give true.
    QVERIFY(!worker.RequestStop());
    QVERIFY(!worker.ForceKill());
    fakeNow->fetch_add(2);
    // 25001 - 5000 = 20001 ms, past the limit. From here ForceKill() is true as well.
    QVERIFY(worker.RequestStop());
    QVERIFY(worker.ForceKill());
    fakeNow->fetch_add(1);
    QVERIFY(worker.RequestStop());

    // An error while stopping is neither logged nor reported.
    QSignalSpy errors(&worker, &THttpThread::OnError);
    const qsizetype lines = worker.WorkerLog().size();
    // Called directly to stand for the socket error that a stop causes by closing the connection.
    // It must leave no trace in the signal, the log or LastError().
    worker.ReportError(HttpError(HttpErrorKind::Socket, QStringLiteral("gone")), "GetUrl");
    QCOMPARE(errors.count(), 0);
    QCOMPARE(worker.WorkerLog().size(), lines);
    QVERIFY(worker.LastError().isEmpty());
}

void TestHttpThread::stopIsSilent_data()
{
    QTest::addColumn<bool>("throttledUpload");
    QTest::newRow("waiting for the answer") << false;
    QTest::newRow("throttled upload") << true;
}

void TestHttpThread::stopIsSilent()
{
    QFETCH(bool, throttledUpload);
    Gate gate;
    TestServer server;
    server.Http.Get("/wait", [&](const httplib::Request &, httplib::Response &res) {
        gate.Enter();
        res.set_content("late", "text/plain");
    });
    server.Http.Post("/sink",
                     [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
    QVERIFY(server.Start());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 2 MiB at the limit of 8 kB/s set below would take 256 s, so an end within 10 s can come
        // only from the stop.
        f.write(QByteArray(2 * 1024 * 1024, 'x'));
    }

    auto *worker = new ScriptedWorker;
    // Starts true, so that false at the end shows that Send() came back and reported the broken
    // upload.
    std::atomic<bool> sendResult{true};
    if (throttledUpload) {
        worker->SetMaxSpeed(8);
        worker->SetURL(server.Url("/sink"));
        worker->AddFormFile("files", path);
        worker->Script = [&](ScriptedWorker &w) { sendResult = w.Send(); };
    } else {
        worker->Script = [&](ScriptedWorker &w) { w.Result = w.Request(server.Url("/wait"), {}); };
    }
    auto outcome = std::make_shared<Outcome>();
    connect(worker, &THttpThread::OnError, this,
            [outcome](THttpThread *, const HttpError &, const QString &text) { outcome->Errors << text; });
    // The log has to be taken in OnFree; afterwards the worker is gone.
    connect(worker, &THttpThread::OnFree, this, [outcome](THttpThread *w) { outcome->Log = w->WorkerLog(); });
    QSignalSpy freed(worker, &THttpThread::OnFree);
    worker->start();
    // The stop must hit a transfer that is under way, so the test waits for the first bytes or for
    // the handler.
    if (throttledUpload)
        QTRY_VERIFY_WITH_TIMEOUT(worker->SentBytes.load() > 0, 10000);
    else
        QVERIFY(gate.WaitEntered(10000));
    QVERIFY(!worker->RequestStop());
    QVERIFY(freed.wait(10000)); // the disconnect ends the request long before the answer or the upload
    gate.Open();
    QVERIFY(outcome->Errors.isEmpty());
    // Error entries start with "UP: ". None of them may be in the log, although the stop broke the
    // request.
    QVERIFY2(outcome->Log.filter(QStringLiteral("UP: ")).isEmpty(), qPrintable(outcome->Log.join(u'\n')));
    if (throttledUpload)
        QVERIFY(!sendResult);
}

void TestHttpThread::forceStopAbandons()
{
    Gate gate;
    TestServer server;
    server.Http.Get("/wait", [&](const httplib::Request &, httplib::Response &res) {
        gate.Enter();
        res.set_content("late", "text/plain");
    });
    QVERIFY(server.Start());

    auto *worker = new ScriptedWorker;
    worker->Script = [&](ScriptedWorker &w) { w.Request(server.Url("/wait"), {}); };
    int events = 0;
    // The three handlers share one counter, since an abandoned worker may emit none of these
    // signals.
    connect(worker, &THttpThread::OnDone, this, [&events] { ++events; });
    connect(worker, &THttpThread::OnError, this, [&events] { ++events; });
    connect(worker, &THttpThread::OnFree, this, [&events] { ++events; });
    QPointer<THttpThread> guard(worker);
    worker->start();
    QVERIFY(gate.WaitEntered(10000));
    // Unlike RequestStop(), this gives the worker up at once and does not wait for the 20 s rule.
    worker->ForceStop();
    QVERIFY(worker->Abandoned());
    // The abandoned worker still ends and deletes itself, but reports nothing.
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
    // Opened after the worker has gone, so its end did not depend on the answer.
    gate.Open();
    QCOMPARE(events, 0);
}

// The creator runs no events (its loop has ended): a worker waiting to report must not wait for ever.
void TestHttpThread::abandonedWhileWaitingForCreator()
{
    auto *worker = new ScriptedWorker;
    std::atomic<bool> reporting{false};
    worker->Script = [&](ScriptedWorker &) { reporting = true; };
    int events = 0;
    connect(worker, &THttpThread::OnDone, this, [&events] { ++events; });
    QPointer<THttpThread> guard(worker);
    worker->start();
    QDeadlineTimer deadline(10000);
    // Sleeps instead of using qWait(): this thread must not handle events, or it would take the
    // worker's report.
    while (!reporting.load() && !deadline.hasExpired())
        QThread::msleep(5);
    // The flag is set just before the worker goes to report. The pause gives it time to reach the
    // wait for its creator.
    QThread::msleep(100);
    QVERIFY(worker->isRunning()); // waiting for the creator to take its report

    // Releases the worker from its wait, and the report is dropped.
    AbandonAllWorkers();
    QVERIFY(worker->wait(5000));
    // The deletion is an event of this thread, so the loop must turn here. A report still queued
    // would be delivered too, and the counter below would show it.
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
    QCOMPARE(events, 0);
}

void TestHttpThread::stopAllWorkers()
{
    Gate gate;
    // Gate knows only that someone has arrived. This counter tells when the three workers are all
    // waiting.
    std::atomic<int> waiting{0};
    TestServer server;
    server.Http.Get("/wait", [&](const httplib::Request &, httplib::Response &res) {
        ++waiting;
        gate.Enter();
        res.set_content("late", "text/plain");
    });
    QVERIFY(server.Start());

    QStringList reported;
    QList<QPointer<THttpThread>> workers;
    auto startWaiting = [&](const QString &name) {
        auto *worker = new ScriptedWorker;
        // The server is captured by reference and must outlive the workers; the name is copied
        // because it is used after this function has returned.
        worker->Script = [&server](ScriptedWorker &w) { w.Request(server.Url("/wait"), {}); };
        connect(worker, &THttpThread::OnDone, this, [&reported, name] { reported << name; });
        workers << worker;
        worker->start();
        return worker;
    };
    // The first one's report starts another worker while the others are being stopped.
    connect(startWaiting(QStringLiteral("a")), &THttpThread::OnDone, this,
            [&] { startWaiting(QStringLiteral("late")); });
    startWaiting(QStringLiteral("b"));
    startWaiting(QStringLiteral("c"));
    QTRY_COMPARE_WITH_TIMEOUT(waiting.load(), 3, 10000);

    // The gate is closed, so the stop itself has to end the workers. True means that the one
    // started during the stop has ended too.
    QVERIFY(StopAllWorkers(&PumpMessagesFor));
    gate.Open();
    // An ended worker may be deleted already or still wait for its deletion; both are accepted.
    for (const QPointer<THttpThread> &worker : std::as_const(workers))
        QVERIFY(!worker || !worker->isRunning());
    reported.sort();
    // A stopped worker still reports OnDone, so all four names are there. They are sorted because
    // the order in which workers end is not fixed.
    QCOMPARE(reported, (QStringList{"a", "b", "c", "late"}));
}

void TestHttpThread::stopAllWorkersAbandonsADeafOne()
{
    auto fakeNow = std::make_shared<std::atomic<qint64>>(0);
    std::atomic<bool> release{false};
    auto *deaf = new ScriptedWorker;
    deaf->SetClock([fakeNow] { return fakeNow->load(); });
    // Ignores the stop request and uses no connection that closing could interrupt.
    deaf->Script = [&release](ScriptedWorker &) {
        while (!release.load())
            QThread::msleep(5);
    };
    int events = 0;
    connect(deaf, &THttpThread::OnDone, this, [&events] { ++events; });
    connect(deaf, &THttpThread::OnFree, this, [&events] { ++events; });
    QPointer<THttpThread> guard(deaf);
    deaf->start();

    int waits = 0;
    // The function given in stands for the waiting. It moves the worker's clock by a second and
    // only handles pending events, so the 20 s pass without delay.
    const bool allEnded = StopAllWorkers([&](int ms) {
        if (ms > 0) {
            ++waits;
            fakeNow->fetch_add(1000);
        }
        PumpMessagesFor(0);
    });
    QVERIFY(!allEnded);
    QVERIFY(deaf->Abandoned());
    // After 20 waits the clock shows 20000 ms; the 21st takes it past the limit, and the worker is
    // given up.
    QCOMPARE(waits, 21); // past the 20 s of the stop rule on the worker's own clock
    // Lets the thread leave its loop. The flag is a local, so the test must wait for the deletion
    // before it returns.
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
    QCOMPARE(events, 0);
}

void TestHttpThread::speedLimitChangedDuringTransfer()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("movie.bin"));
    const QByteArray content(4 * 1024 * 1024, 'm');
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TestServer server;
    std::atomic<qint64> received{0};
    server.Http.Post("/upload", [&](const httplib::Request &req, httplib::Response &res) {
        if (req.has_file("files"))
            received = qint64(req.get_file_value("files").content.size());
        res.set_content("ok", "text/plain");
    });
    QVERIFY(server.Start());

    auto *worker = new ScriptedWorker;
    worker->SetMaxSpeed(16); // 4 MB would take over four minutes at this rate
    worker->SetURL(server.Url("/upload"));
    worker->AddFormFile("files", path);
    worker->Script = [](ScriptedWorker &w) { w.Result = w.Send(); };
    auto outcome = std::make_shared<Outcome>();
    connect(worker, &THttpThread::OnError, this,
            [outcome](THttpThread *, const HttpError &, const QString &text) { outcome->Errors << text; });
    QSignalSpy freed(worker, &THttpThread::OnFree);
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->SentBytes.load() > 0, 10000);
    // Counted from the first bytes seen, so what was sent before the window opened does not
    // matter.
    const qint64 startBytes = worker->SentBytes.load();
    QElapsedTimer window;
    window.start();
    QTest::qWait(1000);
    const qint64 windowBytes = worker->SentBytes.load() - startBytes;
    const qint64 windowMs = window.elapsed();
    // Loose bound: the limit is 16 kB/s; unlimited loopback would have sent everything.
    QVERIFY2(windowBytes < 16 * 1024 * (windowMs / 1000 + 2), qPrintable(QString::number(windowBytes)));
    // 0 means no limit. It is set from the test's thread and has to work on the transfer that is
    // already running.
    worker->SetMaxSpeed(0);
    QVERIFY(freed.wait(60000)); // done long before the old rate could have finished
    QVERIFY2(outcome->Errors.isEmpty(), qPrintable(outcome->Errors.join(u'\n')));
    // Changing the limit halfway must not lose or repeat part of the file.
    QCOMPARE(received.load(), qint64(content.size()));
}

void TestHttpThread::proxies_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("succeeds");
    // The type numbers are those SetProxy() takes: 0 is HTTP, 1 is SOCKS4 and 3 is SOCKS5.
    QTest::newRow("HTTP, basic auth") << QStringLiteral("tinyproxy") << 0 << QByteArray("user")
                                      << QByteArray("pr0xyPass") << true;
    QTest::newRow("HTTP, wrong password")
        << QStringLiteral("tinyproxy") << 0 << QByteArray("user") << QByteArray("wrong") << false;
    QTest::newRow("HTTP, no credentials") << QStringLiteral("tinyproxy") << 0 << QByteArray() << QByteArray() << false;
    QTest::newRow("SOCKS5, user auth") << QStringLiteral("microsocks") << 3 << QByteArray("user")
                                       << QByteArray("pr0xyPass") << true;
    QTest::newRow("SOCKS5, wrong password")
        << QStringLiteral("microsocks") << 3 << QByteArray("user") << QByteArray("wrong") << false;
    QTest::newRow("SOCKS4") << QStringLiteral("danted") << 1 << QByteArray() << QByteArray() << true;
    QTest::newRow("SOCKS5 without auth") << QStringLiteral("danted") << 3 << QByteArray() << QByteArray() << true;
}

void TestHttpThread::proxies()
{
    QFETCH(QString, program);
    QFETCH(int, type);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, succeeds);

    TestServer server;
    // Returns the Via header, which an HTTP proxy adds to a request it passes on. A SOCKS proxy
    // leaves the request as it is.
    server.Http.Post("/via", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content("via=" + req.get_header_value("Via"), "text/plain");
    });
    QVERIFY(server.Start());

    QTemporaryDir dir;
    const int port = FreePort();
    // Declared after the folder and so destroyed before it: the program has ended when its
    // configuration file is removed.
    Peer proxy;
    QStringList args;
    if (program == "tinyproxy") {
        QFile conf(dir.filePath("tinyproxy.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n"
                                  "BasicAuth user pr0xyPass\nLogLevel Critical\n")
                       .arg(port)
                       .toUtf8());
        // Closed before the start, so that the program reads the complete file.
        conf.close();
        // -d keeps tinyproxy in the foreground. As a daemon it would leave the process that Peer
        // can end.
        args = {"-d", "-c", conf.fileName()};
    } else if (program == "microsocks") {
        args = {"-i", "127.0.0.1", "-p", QString::number(port), "-u", "user", "-P", "pr0xyPass"};
    } else {
        QFile conf(dir.filePath("danted.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("logoutput: stderr\ninternal: 127.0.0.1 port = %1\nexternal: 127.0.0.1\n"
                                  "socksmethod: none\nclientmethod: none\nuser.privileged: root\n"
                                  "user.unprivileged: nobody\n"
                                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 protocol: tcp }\n")
                       .arg(port)
                       .toUtf8());
        conf.close();
        // The pid file goes to the test's folder, because the default place may not be writable.
        args = {"-f", conf.fileName(), "-p", dir.filePath("danted.pid")};
    }
    QVERIFY2(proxy.Start(program, args, port), qPrintable(program + QStringLiteral(" did not start")));

    auto *worker = new ScriptedWorker;
    // The password comes before the user name in this call.
    worker->SetProxy(true, "127.0.0.1", type, password, user, port);
    worker->Script = [&](ScriptedWorker &w) { w.Result = w.Request(server.Url("/via"), {"x=1"}); };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QCOMPARE(outcome.Errors.isEmpty(), succeeds);
    if (succeeds) {
        QVERIFY(outcome.Answer.startsWith("via="));
        // The proxy's name in the answer shows that the request did not go to the server directly.
        if (type == 0)
            QVERIFY2(outcome.Answer.contains("tinyproxy"), outcome.Answer.constData());
    }
    const QString log = outcome.Log.join(u'\n');
    QVERIFY(!log.contains(QStringLiteral("pr0xyPass")));
    // Basic authentication sends user and password joined by a colon in Base64, so that form must
    // be absent from the log as well.
    QVERIFY(!log.contains(QString::fromLatin1(QByteArray("user:pr0xyPass").toBase64())));
}

void TestHttpThread::noSecretsInLog()
{
    TestServer server;
    server.Http.Post("/login", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"status":200,"access_token":"T0KEN-from-login"})", "application/json");
    });
    // The status 500 adds an error report, so the check covers error texts as well as the log of
    // the answer.
    server.Http.Post("/new", [](const httplib::Request &, httplib::Response &res) {
        res.status = 500;
        res.set_content(R"({"nonce":"N0NCE-value","signature":"S1GNATURE-value","params":"{\"video_id\":\"v1\"}"})",
                        "application/json");
    });
    server.Http.Post("/form",
                     [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
    QVERIFY(server.Start());

    auto *worker = new ScriptedWorker;
    // The three requests carry secrets in different places: the query of the address, POST fields,
    // form fields and the JSON of the answers.
    worker->SetURL(server.Url("/form?access_token=QUERY-t0ken"));
    // Makes this value known to the worker as a secret, in addition to the masking by field name.
    worker->AddSecret("ACCOUNT-t0ken");
    worker->SetUtf8Fields(true);
    worker->AddFormField("nonce", QStringLiteral("F0RM-nonce"));
    worker->AddFormField("signature", QStringLiteral("F0RM-signature"));
    worker->Script = [&](ScriptedWorker &w) {
        w.Request(server.Url("/login"), {"email=a@b.c", "password=PASS-w0rd"});
        w.Request(server.Url("/new"), {"access_token=ACCOUNT-t0ken", "name=clip"});
        w.Send();
    };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QCOMPARE(outcome.Errors.size(), 1);
    // Joined so that one search covers the log and the texts given to OnError.
    const QString all = outcome.Log.join(u'\n') + outcome.Errors.join(u'\n');
    for (const char *secret : {"T0KEN-from-login", "N0NCE-value", "S1GNATURE-value", "PASS-w0rd", "ACCOUNT-t0ken",
                               "F0RM-nonce", "F0RM-signature", "QUERY-t0ken"})
        QVERIFY2(!all.contains(QLatin1String(secret)), secret);
    // The name stays visible and the value is hidden; an ordinary field such as the e-mail is
    // logged in full.
    QVERIFY(outcome.Log.contains(QStringLiteral("POST: password=***")));
    QVERIFY(outcome.Log.contains(QStringLiteral("POST: email=a@b.c")));
    QVERIFY(outcome.Log.contains(QStringLiteral("AddFormField: nonce = ***")));
}

void TestHttpThread::tlsVerification_data()
{
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("certName");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("error");
    QTest::newRow("trusted CA, right name")
        << true << QStringLiteral("127.0.0.1") << QByteArray("/hello") << true << QString();
    QTest::newRow("unknown CA") << false << QStringLiteral("127.0.0.1") << QByteArray("/hello") << false
                                << QStringLiteral("UP: GetUrl (ETlsError:");
    QTest::newRow("trusted CA, wrong host name") << true << QStringLiteral("other.test") << QByteArray("/hello")
                                                 << false << QStringLiteral("UP: GetUrl (ETlsError:");
    // The certificate is accepted in this row, so the error comes from the redirect rule. Nothing
    // has to listen at the http address.
    QTest::newRow("redirect from https to http refused")
        << true << QStringLiteral("127.0.0.1") << QByteArray("/down") << false
        << QStringLiteral("UP: GetUrl (Exception:Redirect from https to http refused: http://127.0.0.1/plain)");
}

void TestHttpThread::tlsVerification()
{
    QFETCH(bool, trustCa);
    QFETCH(QString, certName);
    QFETCH(QByteArray, path);
    QFETCH(bool, succeeds);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString d = dir.path();
    const QString san = (certName.front().isDigit() ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + certName;
    QVERIFY(RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
                        "2", "-subj", "/CN=Test CA"},
                       d));
    QVERIFY(RunOpenssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                        "/CN=" + certName},
                       d));
    {
        QFile ext(dir.filePath("ext.cnf"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write(("subjectAltName=" + san + "\n").toUtf8());
    }
    QVERIFY(RunOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"},
                       d));
    // -HTTP serves files that hold complete answers.
    QDir(d).mkdir("www");
    {
        QFile hello(dir.filePath("www/hello"));
        QVERIFY(hello.open(QIODevice::WriteOnly));
        hello.write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nsecure hello");
        QFile down(dir.filePath("www/down"));
        QVERIFY(down.open(QIODevice::WriteOnly));
        down.write("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1/plain\r\n\r\n");
    }
    const int port = FreePort();
    Peer tls;
    QVERIFY(tls.Start("openssl",
                      {"s_server", "-HTTP", "-accept", "127.0.0.1:" + QString::number(port), "-cert",
                       dir.filePath("server.pem"), "-key", dir.filePath("server.key"), "-quiet"},
                      port, dir.filePath("www")));

    const QByteArray oldCa = qgetenv("VIDOBRANA_CA_FILE");
    if (trustCa)
        qputenv("VIDOBRANA_CA_FILE", dir.filePath("ca.pem").toUtf8());
    else
        qunsetenv("VIDOBRANA_CA_FILE");
    auto *worker = new ScriptedWorker;
    if (oldCa.isEmpty())
        qunsetenv("VIDOBRANA_CA_FILE");
    else
        qputenv("VIDOBRANA_CA_FILE", oldCa);

    worker->Script = [&](ScriptedWorker &w) { w.Request("https://127.0.0.1:" + QByteArray::number(port) + path, {}); };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    if (succeeds) {
        QVERIFY2(outcome.Errors.isEmpty(), qPrintable(outcome.Errors.join(u'\n')));
        QCOMPARE(outcome.Answer, QByteArray("secure hello\r\n"));
    } else {
        QCOMPARE(outcome.Errors.size(), 1);
        QVERIFY2(outcome.Errors.first().startsWith(error), qPrintable(outcome.Errors.first()));
        QVERIFY(!outcome.Answer.contains("secure hello"));
        if (error.contains(QStringLiteral("ETlsError")))
            QCOMPARE(outcome.Causes, QList<NetCause>{NetCause::Certificate});
    }
}

// What a failed call ran into, for the sign-in dialog to say: real peers that fail in each way.
void TestHttpThread::failureCauses_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("https");
    QTest::addColumn<int>("cause");
    QTest::newRow("service port closed") << "closed" << false << int(NetCause::NoAnswer);
    QTest::newRow("proxy port closed") << "proxy closed" << false << int(NetCause::ProxyRefused);
    // The service is reached over https, through a tunnel the proxy opens or refuses.
    QTest::newRow("proxy refuses the credentials") << "tinyproxy" << true << int(NetCause::ProxyRefused);
    QTest::newRow("proxy refuses this client") << "tinyproxy, other clients" << true << int(NetCause::ProxyRefused);
    QTest::newRow("service name unknown") << "unknown host" << false << int(NetCause::NameNotFound);
    QTest::newRow("proxy name unknown") << "unknown proxy" << false << int(NetCause::NameNotFound);
    QTest::newRow("service answers 500") << "500" << false << int(NetCause::Other);
}

void TestHttpThread::failureCauses()
{
    QFETCH(QString, setup);
    QFETCH(bool, https);
    QFETCH(int, cause);

    TestServer server;
    server.Http.Post("/fail", [](const httplib::Request &, httplib::Response &res) {
        res.status = 500;
        res.set_content(R"({"status":500})", "application/json");
    });
    QVERIFY(server.Start());
    QByteArray url = (https ? "https" : "http") + server.Base().mid(4) + "/fail";
    QTemporaryDir dir;
    Peer proxy;
    auto *worker = new ScriptedWorker;
    if (setup == "closed") {
        url = "http://127.0.0.1:" + QByteArray::number(FreePort()) + "/fail";
    } else if (setup == "proxy closed") {
        worker->SetProxy(true, "127.0.0.1", 0, {}, {}, FreePort());
    } else if (setup.startsWith("tinyproxy")) {
        const int port = FreePort();
        QFile conf(dir.filePath("tinyproxy.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        const QString allowed =
            setup.endsWith("other clients") ? QStringLiteral("192.0.2.1") : QStringLiteral("127.0.0.1");
        conf.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nAllow %2\n"
                                  "BasicAuth user pr0xyPass\nLogLevel Critical\n")
                       .arg(port)
                       .arg(allowed)
                       .toUtf8());
        conf.close();
        QVERIFY(proxy.Start("tinyproxy", {"-d", "-c", conf.fileName()}, port));
        worker->SetProxy(true, "127.0.0.1", 0, "wrong", "user", port);
    } else if (setup == "unknown host") {
        url = "http://no-such-host.invalid/fail";
    } else if (setup == "unknown proxy") {
        worker->SetProxy(true, "no-such-proxy.invalid", 0, {}, {}, 3128);
    }
    worker->Script = [url](ScriptedWorker &w) { w.Result = w.Request(url, {"x=1"}); };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QCOMPARE(outcome.Errors.size(), 1);
    QVERIFY2(outcome.Causes == QList<NetCause>{NetCause(cause)}, qPrintable(outcome.Errors.first()));
}

// An IPv6 proxy address typed bare works as the bracketed literal.
void TestHttpThread::proxyOnIpv6Literal()
{
    TestServer server;
    server.Http.Post("/via", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content("via=" + req.get_header_value("Via"), "text/plain");
    });
    QVERIFY(server.Start());
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback");
    const int port = probe.serverPort();
    probe.close();
    QTemporaryDir dir;
    QFile conf(dir.filePath("tinyproxy.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("Port %1\nListen ::1\nTimeout 60\nAllow ::1\nLogLevel Critical\n").arg(port).toUtf8());
    conf.close();
    Peer proxy;
    QVERIFY(
        proxy.Start("tinyproxy", {"-d", "-c", conf.fileName()}, port, {}, QHostAddress(QHostAddress::LocalHostIPv6)));

    auto *worker = new ScriptedWorker;
    worker->SetProxy(true, "::1", 0, {}, {}, port);
    worker->Script = [&](ScriptedWorker &w) { w.Result = w.Request(server.Url("/via"), {"x=1"}); };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QVERIFY2(outcome.Errors.isEmpty(), qPrintable(outcome.Errors.join(u'\n')));
    QVERIFY2(outcome.Answer.contains("tinyproxy"), outcome.Answer.constData());
}

// An answer without end fails the call at the cap instead of taking all memory; a long answer is
// logged by its start, not line by line.
void TestHttpThread::answerSizeCap()
{
    TestServer server;
    server.Http.Post("/endless", [](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink &sink) {
            static const std::string lines = [] {
                std::string text;
                while (text.size() < (1 << 20))
                    text += "{\"status\":200}\n";
                return text;
            }();
            return sink.write(lines.data(), lines.size());
        });
    });
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i) + "\n";
    server.Http.Post(
        "/long", [&text](const httplib::Request &, httplib::Response &res) { res.set_content(text, "text/plain"); });
    const std::string secret = "T0KEN-across-the-cut-0123456789";
    const std::string withSecret = std::string(1010, 'x') + secret + std::string(3000, 'y');
    server.Http.Post("/secret", [&withSecret](const httplib::Request &, httplib::Response &res) {
        res.set_content(withSecret, "text/plain");
    });
    QVERIFY(server.Start());

    auto *endless = new ScriptedWorker;
    endless->SetMaxAnswerBytes(8 * 1024 * 1024);
    endless->Script = [&](ScriptedWorker &w) { w.Result = w.Request(server.Url("/endless"), {"x=1"}); };
    Outcome cut;
    QVERIFY(Run(endless, cut));
    QCOMPARE(cut.Errors, QStringList{QStringLiteral("UP: GetUrl (Exception:Answer larger than 8388608 bytes)")});
    QVERIFY(cut.Answer.isEmpty());

    auto *longAnswer = new ScriptedWorker;
    longAnswer->Script = [&](ScriptedWorker &w) { w.Result = w.Request(server.Url("/long"), {"x=1"}); };
    Outcome whole;
    QVERIFY(Run(longAnswer, whole));
    QVERIFY(whole.Errors.isEmpty());
    QVERIFY(whole.Answer.startsWith("line 0\r\nline 1\r\n") && whole.Answer.endsWith("line 4999\r\n"));
    const QStringList logged = whole.Log.filter(QStringLiteral("line "));
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith(QStringLiteral("line 0\nline 1\n")), qPrintable(logged.first()));
    QVERIFY2(logged.first().endsWith(QStringLiteral(" ... (%1 bytes)").arg(text.size())),
             qPrintable(logged.first().right(40)));
    QVERIFY(logged.first().size() < 1200);

    // A secret across the cut is hidden whole, not left with its first half.
    auto *masked = new ScriptedWorker;
    masked->AddSecret(QByteArray::fromStdString(secret));
    masked->Script = [&](ScriptedWorker &w) { w.Result = w.Request(server.Url("/secret"), {"x=1"}); };
    Outcome hidden;
    QVERIFY(Run(masked, hidden));
    QVERIFY(hidden.Errors.isEmpty());
    const QString log = hidden.Log.join(u'\n');
    QVERIFY2(!log.contains(QStringLiteral("T0KEN")), qPrintable(log.right(200)));
}

// A TLS server whose status page says whether the connection's session was new or resumed; one worker
// after another, each with a handle of its own.
void TestHttpThread::sessionsResumedAcrossWorkersUnderTheSameTrust()
{
    QTemporaryDir dir;
    QVERIFY(MakeLoopbackCertificate(dir.path()));
    const int port = FreePort();
    Peer tls;
    QVERIFY(tls.Start("openssl",
                      {"s_server", "-www", "-accept", "127.0.0.1:" + QString::number(port), "-cert",
                       dir.filePath("server.pem"), "-key", dir.filePath("server.key"), "-quiet"},
                      port));
    const QByteArray oldCa = qgetenv("VIDOBRANA_CA_FILE");
    const auto restore = qScopeGuard([&] {
        if (oldCa.isEmpty())
            qunsetenv("VIDOBRANA_CA_FILE");
        else
            qputenv("VIDOBRANA_CA_FILE", oldCa);
    });
    const auto fetch = [port](Outcome &outcome) {
        auto *worker = new ScriptedWorker;
        worker->Script = [port](ScriptedWorker &w) {
            w.Request("https://127.0.0.1:" + QByteArray::number(port) + '/', {});
        };
        return Run(worker, outcome);
    };

    qputenv("VIDOBRANA_CA_FILE", dir.filePath("ca.pem").toUtf8());
    const TlsCounts before = CurrentTlsCounts();
    Outcome first, second;
    QVERIFY(fetch(first));
    QVERIFY2(first.Errors.isEmpty(), qPrintable(first.Errors.join(u'\n')));
    QVERIFY2(first.Answer.contains("New, TLS"), first.Answer.constData());
    QVERIFY(fetch(second));
    QVERIFY2(second.Errors.isEmpty(), qPrintable(second.Errors.join(u'\n')));
    QVERIFY2(second.Answer.contains("Reused, TLS"), second.Answer.constData());
    const TlsCounts after = CurrentTlsCounts();
    QCOMPARE(after.FullHandshakes - before.FullHandshakes, 1);
    QCOMPARE(after.ResumedHandshakes - before.ResumedHandshakes, 1);
    QCOMPARE(after.Connections - before.Connections, 2);

    // Trust withdrawn: the session made under it is not resumed, the certificate is checked and refused.
    qunsetenv("VIDOBRANA_CA_FILE");
    Outcome third;
    QVERIFY(fetch(third));
    QCOMPARE(third.Errors.size(), 1);
    QVERIFY2(third.Errors.first().startsWith(QStringLiteral("UP: GetUrl (ETlsError:")),
             qPrintable(third.Errors.first()));
    QVERIFY(!third.Answer.contains("TLS"));
}

void TestHttpThread::resendSafeCalls_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("safe");
    QTest::newRow("token check") << QByteArray("https://api.test/api/me/") << true;
    QTest::newRow("token check under a base path") << QByteArray("https://h.test/v2/api/me/?x=1") << true;
    QTest::newRow("confirm") << QByteArray("https://api.test/api/me/videos/a1B2/confirm") << true;
    QTest::newRow("update") << QByteArray("http://127.0.0.1:81/api/me/videos/7/update") << true;
    QTest::newRow("slot") << QByteArray("https://api.test/api/me/videos/new") << false;
    QTest::newRow("upload") << QByteArray("https://up.test/upload/") << false;
    QTest::newRow("login") << QByteArray("https://api.test/api/users/login") << false;
    QTest::newRow("delete") << QByteArray("https://api.test/api/me/videos/7/delete") << false;
    QTest::newRow("no video id") << QByteArray("https://api.test/api/me/videos//confirm") << false;
    QTest::newRow("longer path") << QByteArray("https://api.test/api/me/videos/7/update/more") << false;
    QTest::newRow("the words in the query only") << QByteArray("https://api.test/upload/?p=/api/me/") << false;
}

void TestHttpThread::resendSafeCalls()
{
    QFETCH(QByteArray, url);
    QFETCH(bool, safe);
    QCOMPARE(IsResendSafeCall(url), safe);
}

// The client port of every call tells the connections apart.
void TestHttpThread::onlyResendSafeCallsKeepTheirConnection()
{
    TestServer server;
    std::mutex lock;
    QList<QPair<QByteArray, int>> calls;
    const auto record = [&](const httplib::Request &req, httplib::Response &res) {
        {
            std::lock_guard locker(lock);
            calls.append({QByteArray::fromStdString(req.path), req.remote_port});
        }
        res.set_content("{\"status\":200}", "application/json");
    };
    for (const char *path :
         {"/api/me/", "/api/me/videos/new", "/api/me/videos/7/confirm", "/api/me/videos/7/update", "/api/users/login"})
        server.Http.Post(path, record);
    QVERIFY(server.Start());

    auto *worker = new ScriptedWorker;
    worker->SetLeaveConnections(true);
    worker->Script = [&](ScriptedWorker &w) {
        for (const char *path : {"/api/me/", "/api/me/videos/new", "/api/me/videos/7/confirm",
                                 "/api/me/videos/7/update", "/api/users/login", "/api/me/"})
            w.Request(server.Url(path), {"access_token=t"});
    };
    Outcome outcome;
    QVERIFY(Run(worker, outcome));
    QVERIFY2(outcome.Errors.isEmpty(), qPrintable(outcome.Errors.join(u'\n')));
    // The next worker takes the handle over with the kept connection (and closes it when it ends).
    auto *next = new ScriptedWorker;
    next->Script = [&](ScriptedWorker &w) { w.Request(server.Url("/api/me/"), {"access_token=t"}); };
    Outcome nextOutcome;
    QVERIFY(Run(next, nextOutcome));
    QVERIFY2(nextOutcome.Errors.isEmpty(), qPrintable(nextOutcome.Errors.join(u'\n')));
    QVERIFY2(!nextOutcome.Log.join(u'\n').contains(QStringLiteral("Status: Connecting to")),
             qPrintable(nextOutcome.Log.join(u'\n')));
    QCOMPARE(calls.size(), 7);
    QCOMPARE(calls.at(6).second, calls.at(0).second);

    // A worker whose last request failed leaves nothing: the next one connects anew.
    server.Http.Post("/api/me/videos/7/fail", [](const httplib::Request &, httplib::Response &res) {
        res.status = 500;
        res.set_content("{}", "application/json");
    });
    auto *failing = new ScriptedWorker;
    failing->SetLeaveConnections(true);
    failing->Script = [&](ScriptedWorker &w) {
        w.Request(server.Url("/api/me/"), {"access_token=t"});
        w.Request(server.Url("/api/me/videos/7/fail"), {"access_token=t"});
    };
    Outcome failed;
    QVERIFY(Run(failing, failed));
    QCOMPARE(failed.Errors.size(), 1);
    auto *after = new ScriptedWorker;
    after->Script = [&](ScriptedWorker &w) { w.Request(server.Url("/api/me/"), {"access_token=t"}); };
    Outcome afterOutcome;
    QVERIFY(Run(after, afterOutcome));
    QVERIFY2(afterOutcome.Log.join(u'\n').contains(QStringLiteral("Status: Connecting to")),
             qPrintable(afterOutcome.Log.join(u'\n')));
    const int kept = calls.at(0).second;
    QCOMPARE(calls.at(2).second, kept);                // confirm
    QCOMPARE(calls.at(3).second, kept);                // update
    QCOMPARE(calls.at(5).second, kept);                // the token check again
    QVERIFY(calls.at(1).second != kept);               // the slot on a fresh connection
    QVERIFY(calls.at(4).second != kept);               // the login too
    QVERIFY(calls.at(4).second != calls.at(1).second); // and the slot's was not kept for it
    const QString log = outcome.Log.join(u'\n');
    QCOMPARE(log.count(QStringLiteral("Status: Connecting to 127.0.0.1:%1. [1]").arg(server.Port())), 3);
    QCOMPARE(log.count(QStringLiteral("Status: Connected. [2]")), 3);
    QVERIFY2(outcome.Log.contains(QStringLiteral("POST /api/me/videos/new HTTP/1.1")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Host: 127.0.0.1:%1\r\n").arg(server.Port())), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("\r\nContent-Length: 14")), qPrintable(log));
}

void TestHttpThread::receiveBufferOnlyAboveAutotuning_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("grantCap");
    QTest::addColumn<qint64>("autotuneCap");
    QTest::addColumn<bool>("set");
    // A common system: rmem_max 208 KiB, tcp_rmem up to 6 MiB.
    QTest::newRow("512 KiB, granted 416 KiB, below 6 MiB")
        << qint64(512 << 10) << qint64(212992) << qint64(6 << 20) << false;
    QTest::newRow("512 KiB on a raised rmem_max, still below 6 MiB")
        << qint64(512 << 10) << qint64(16 << 20) << qint64(6 << 20) << false;
    QTest::newRow("16 MiB granted 32 MiB, above 6 MiB")
        << qint64(16 << 20) << qint64(16 << 20) << qint64(6 << 20) << true;
    QTest::newRow("16 MiB asked, granted only 416 KiB")
        << qint64(16 << 20) << qint64(212992) << qint64(6 << 20) << false;
    QTest::newRow("exactly the ceiling") << qint64(3 << 20) << qint64(3 << 20) << qint64(6 << 20) << false;
    QTest::newRow("nothing asked") << qint64(0) << qint64(16 << 20) << qint64(6 << 20) << false;
    QTest::newRow("limits unknown") << qint64(16 << 20) << qint64(0) << qint64(0) << false;
}

void TestHttpThread::receiveBufferOnlyAboveAutotuning()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, grantCap);
    QFETCH(qint64, autotuneCap);
    QFETCH(bool, set);
    QCOMPARE(FixedReceiveBufferRaises(bytes, grantCap, autotuneCap), set);
}

// Provides main() with an application object, which the event loops in these tests need. The class
// is declared in a .cpp file, so its moc output has to be included below.
QTEST_MAIN(TestHttpThread)
#include "tst_http_thread.moc"
