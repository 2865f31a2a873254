#include "service/api_request.h"

#include "core/errorlog.h"
#include "core/uploadmodel.h"

#include "loopbackserver.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the test server saw of one request.
struct SeenRequest
{
    QByteArray Method;
    QByteArray Path;
    QByteArray Body;
    QByteArray ContentType;
    // Multipart parts by field name, plain values as well as files. A multimap keeps repeated
    // names, so a count of 1 proves that a field was sent once.
    std::multimap<std::string, httplib::MultipartFormData> Parts;
};

// Records each GET or POST on any path, then answers: /api/broken gets status 500 with a JSON
// body, any other path gets status 200 with count 1, which ParseApiListAnswer accepts. The handler
// runs on the server's threads while the test reads from its own, hence the mutex around the list.
class TestServer : public LoopbackHttpServer
{
public:
    TestServer()
    {
        auto record = [this](const httplib::Request &req, httplib::Response &res) {
            {
                // Recorded before the answer is set, so a request is already in the list when its
                // client sees the answer. The inner block ends the lock early.
                std::lock_guard lock(m_mutex);
                m_seen.push_back({QByteArray::fromStdString(req.method),
                                  QByteArray::fromStdString(req.path),
                                  QByteArray::fromStdString(req.body),
                                  QByteArray::fromStdString(req.get_header_value("Content-Type")),
                                  {req.files.begin(), req.files.end()}});
            }
            if (req.path == "/api/broken") {
                res.status = 500;
                res.set_content(R"({"status":500,"message":"internal"})", "application/json");
                return;
            }
            res.set_content(R"({"status":200,"count":1})", "application/json");
        };
        Http.Get(R"(/.*)", record);
        Http.Post(R"(/.*)", record);
    }
    std::vector<SeenRequest> Seen()
    {
        // The copy is made while the lock is held, so the caller can go through it without
        // locking.
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
};

// What the handler was given. Calls is a counter and not a flag, so a handler that runs twice
// fails the test just as one that never runs.
struct Answer
{
    int Calls = 0;
    QByteArray Text;
    bool InMainThread = false;
};

std::shared_ptr<TAcc> MakeAccount(const QByteArray &token)
{
    auto account = std::make_shared<TAcc>();
    account->UserName = "user@example.test";
    account->Password = "pw";
    account->SetToken(token);
    return account;
}

// Runs StartApiRequest and waits until its handler has run and the worker has gone.
bool CallApi(const TAccountList &accounts, const QByteArray &url, const QList<QByteArray> &fields,
             const QList<ApiFilePart> &files, QObject *context, Answer &answer)
{
    // CallApi runs in the test's thread. The handler compares its own thread with this one to show
    // that it was not called from the worker.
    QThread *main = QThread::currentThread();
    THttpGetThread *worker = StartApiRequest(accounts, url, fields, files, ProxySettings{}, context,
                                             [&answer, main](THttpThread *, const QByteArray &text) {
                                                 ++answer.Calls;
                                                 answer.Text = text;
                                                 answer.InMainThread = QThread::currentThread() == main;
                                             });
    // No worker was started, as with an empty account list. The result is false here and also when
    // the deadline below passes.
    if (!worker)
        return false;
    // QPointer turns null when the worker object is destroyed, so the end is noticed without
    // touching a pointer that may already be dangling.
    QPointer<THttpGetThread> guard(worker);
    QDeadlineTimer deadline(30000);
    // qWait runs the event loop, which delivers calls queued for this thread and carries out
    // deferred deletes. A plain sleep would hold both back until the 30 seconds were over.
    while (!guard.isNull() && !deadline.hasExpired())
        QTest::qWait(10);
    return guard.isNull();
}

// A stand-in for the sign-in exchange that checks the token with one request.
int CheckTokenExchange(THttpThread &worker, TAcc *account, int)
{
    if (!account)
        return 1;
    // The base URL is read at the time of the call, so the test must set the variable before it
    // starts the worker. A successful request gives 0, a failed one or a missing account gives 1.
    const bool ok = worker.Request(qEnvironmentVariable("VIDOBRANA_API_URL").toUtf8() + "/api/me/",
                                   {"access_token=" + account->GetToken()});
    return ok ? 0 : 1;
}

} // namespace

class TestApiRequest : public QObject
{
    Q_OBJECT

private slots:
    void noAccountDoesNothing();
    void tokenComesFirst_data();
    void tokenComesFirst();
    void multipartFields();
    void serviceTextIsNeverAFile_data();
    void serviceTextIsNeverAFile();
    void unreadableFileIsReported_data();
    void unreadableFileIsReported();
    void httpErrorStillReachesHandler();
    void tokenStaysOnItsHost_data();
    void tokenStaysOnItsHost();
    void endlessAnswerIsCut();
    void signInWorkerRaisesOnAccountFirst();
    void answerConvention_data();
    void answerConvention();
};

void TestApiRequest::noAccountDoesNothing()
{
    TestServer server;
    QVERIFY(server.Start());
    TAccountList accounts;
    Answer answer;
    // The server is up and the URL is complete, so a request sent by mistake would show in Seen().
    QVERIFY(!CallApi(accounts, server.Base() + "/api/me/folders", {}, {}, this, answer));
    QCOMPARE(answer.Calls, 0);
    QVERIFY(server.Seen().empty());
}

void TestApiRequest::tokenComesFirst_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<QByteArray>("body");
    // The plus in the token "T+k1" must arrive as %2B, because a bare plus in a form body is read
    // as a space.
    QTest::newRow("no caller fields: still a POST with the token")
        << QByteArray("/api/me/folders") << QList<QByteArray>{} << QByteArray("access_token=T%2Bk1");
    // The values are encoded as UTF-8 bytes: "á" becomes %C3%A1 and the space %20, while the "="
    // after each name stays as it is.
    QTest::newRow("fields follow in order")
        << QByteArray("/api/me/folders/create") << QList<QByteArray>{"name=Dovolená 2024", "parent=0"}
        << QByteArray("access_token=T%2Bk1&name=Dovolen%C3%A1%202024&parent=0");
}

void TestApiRequest::tokenComesFirst()
{
    QFETCH(QByteArray, path);
    QFETCH(QList<QByteArray>, fields);
    QFETCH(QByteArray, body);

    TestServer server;
    QVERIFY(server.Start());
    // A path is taken relative to the API base URL.
    qputenv("VIDOBRANA_API_URL", server.Base());
    TAccountList accounts;
    accounts.AddOrReplace(MakeAccount("T+k1"));
    // A second account with its own name and token. The expected body holds T+k1, so the call must
    // use the first account of the list.
    accounts.AddOrReplace([] {
        auto second = MakeAccount("other");
        second->UserName = "second@example.test";
        return second;
    }());

    Answer answer;
    QVERIFY(CallApi(accounts, path, fields, {}, this, answer));
    // Unset before the comparisons, because a failing QCOMPARE returns from the function at once
    // and would leave the variable set for later cases.
    qunsetenv("VIDOBRANA_API_URL");
    QCOMPARE(answer.Calls, 1);
    QVERIFY(answer.InMainThread);
    QVERIFY(ParseApiListAnswer(answer.Text));
    const std::vector<SeenRequest> seen = server.Seen();
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].Method, QByteArray("POST"));
    QCOMPARE(seen[0].Path, path);
    QCOMPARE(seen[0].Body, body);
}

void TestApiRequest::multipartFields()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("titulky čeština.srt"));
    const QByteArray content = "1\r\n00:00:01,000 --> 00:00:02,000\r\nAhoj\r\n";
    {
        // The file is closed at the end of this block, so its content is on disk before the worker
        // opens it. Without the Text flag the line ends are written as given.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TestServer server;
    QVERIFY(server.Start());
    TAccountList accounts;
    accounts.AddOrReplace(MakeAccount("tok"));

    Answer answer;
    QVERIFY(CallApi(accounts, server.Base() + "/api/me/subtitles/create",
                    {"video=42", "note=mail@example.test", "no-equals-sign", "language=cz"}, {{"files", path}}, this,
                    answer));
    QCOMPARE(answer.Calls, 1);
    const std::vector<SeenRequest> seen = server.Seen();
    QCOMPARE(seen.size(), size_t(1));
    QVERIFY(seen[0].ContentType.startsWith("multipart/form-data"));
    const auto &parts = seen[0].Parts;
    // Four fields, the token and the file would make six parts. "no-equals-sign" has no name and
    // value to split and is left out, which leaves five.
    QCOMPARE(parts.size(), size_t(5));
    QCOMPARE(parts.find("access_token")->second.content, std::string("tok"));
    QCOMPARE(parts.find("video")->second.content, std::string("42"));
    QCOMPARE(parts.find("language")->second.content, std::string("cz"));
    // An "@" inside a value has no special meaning and arrives unchanged.
    QCOMPARE(parts.find("note")->second.content, std::string("mail@example.test"));
    const httplib::MultipartFormData &file = parts.find("files")->second;
    // The file name is sent in the local 8-bit encoding, so it is decoded the same way before the
    // comparison.
    QCOMPARE(QString::fromLocal8Bit(file.filename), QStringLiteral("titulky čeština.srt"));
    QCOMPARE(QByteArray::fromStdString(file.content), content);
}

void TestApiRequest::serviceTextIsNeverAFile_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("prefix");
    // Two prefixes by five field names give ten rows, with names such as "video @".
    for (const char *prefix : {"@", "<"}) {
        for (const char *name : {"access_token", "video", "description", "title", "folder"})
            QTest::addRow("%s %s", name, prefix) << QByteArray(name) << QByteArray(prefix);
    }
}

// Values the service hands out (the token, video ids) or the user types come back as they are: a
// leading "@" or "<" never makes the program read and send a local file.
void TestApiRequest::serviceTextIsNeverAFile()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, prefix);
    QTemporaryDir dir;
    const QString privateFile = dir.filePath(QStringLiteral("id_ed25519"));
    {
        QFile f(privateFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PRIVATE KEY");
    }
    const QString subtitles = dir.filePath(QStringLiteral("a.srt"));
    {
        QFile f(subtitles);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1\r\n");
    }
    // The value names a file that exists and can be read, so code that took the prefix as a file
    // reference would really send its content and fail the comparison below.
    const QByteArray hostile = prefix + privateFile.toUtf8();
    TestServer server;
    QVERIFY(server.Start());
    TAccountList accounts;
    // In the access_token rows the value travels as the account's token. In the others it is a
    // caller's field, and the token is a plain "tok".
    accounts.AddOrReplace(MakeAccount(name == "access_token" ? hostile : QByteArray("tok")));
    QList<QByteArray> fields{"language=cz"};
    if (name != "access_token")
        fields.prepend(name + '=' + hostile);

    Answer answer;
    QVERIFY(
        CallApi(accounts, server.Base() + "/api/me/subtitles/create", fields, {{"files", subtitles}}, this, answer));
    const std::vector<SeenRequest> seen = server.Seen();
    QCOMPARE(seen.size(), size_t(1));
    const auto &parts = seen[0].Parts;
    QCOMPARE(parts.count(name.toStdString()), size_t(1));
    const httplib::MultipartFormData &part = parts.find(name.toStdString())->second;
    QCOMPARE(QByteArray::fromStdString(part.content), hostile);
    // A part without a file name is an ordinary field. The subtitles below, passed as an
    // ApiFilePart, must still arrive as a file with its name.
    QVERIFY(part.filename.empty());
    const httplib::MultipartFormData &file = parts.find("files")->second;
    QCOMPARE(file.filename, std::string("a.srt"));
    QCOMPARE(QByteArray::fromStdString(file.content), QByteArray("1\r\n"));
    QVERIFY(!seen[0].Body.contains("PRIVATE KEY"));
}

void TestApiRequest::unreadableFileIsReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("link of another user") << "foreign link";
    QTest::newRow("pipe") << "pipe";
}

void TestApiRequest::unreadableFileIsReported()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = kind == QLatin1String("missing") ? QStringLiteral("/nonexistent/sub.srt")
                                                          : dir.filePath(QStringLiteral("sub.srt"));
    if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == QLatin1String("foreign link")) {
        QFile secret(dir.filePath(QStringLiteral("private.txt")));
        QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("secret") == 6);
        secret.close();
        QCOMPARE(::symlink(QFile::encodeName(secret.fileName()).constData(), QFile::encodeName(path).constData()), 0);
        if (::lchown(QFile::encodeName(path).constData(), 65534, gid_t(-1)) != 0)
            QSKIP("giving a link to another user needs root");
    }
    TestServer server;
    QVERIFY(server.Start());
    TAccountList accounts;
    accounts.AddOrReplace(MakeAccount("tok"));
    ErrorLog().clear();
    Answer answer;
    QVERIFY(CallApi(accounts, server.Base() + "/api/me/subtitles/create", {}, {{"files", path}}, this, answer));
    QCOMPARE(answer.Calls, 1); // the handler still runs and finds no answer
    QVERIFY(!ParseApiAnswer(answer.Text));
    QVERIFY(server.Seen().empty());
    QCOMPARE(ErrorLog().size(), 1);
    QVERIFY2(ErrorLog().first().contains(QStringLiteral("UP: Work main (EFOpenError:Cannot open file")),
             qPrintable(ErrorLog().first()));
}

void TestApiRequest::httpErrorStillReachesHandler()
{
    TestServer server;
    QVERIFY(server.Start());
    TAccountList accounts;
    accounts.AddOrReplace(MakeAccount("secret-token-value"));
    ErrorLog().clear();
    Answer answer;
    QVERIFY(CallApi(accounts, server.Base() + "/api/broken", {"x=1"}, {}, this, answer));
    QCOMPARE(answer.Calls, 1);
    // The body of the error answer is passed on, with a line end added that the server did not
    // send.
    QCOMPARE(answer.Text, QByteArray("{\"status\":500,\"message\":\"internal\"}\r\n"));
    QVERIFY(!ParseApiAnswer(answer.Text));
    // The HTTP error is logged once, and the handler's refused parse adds no second entry.
    // endsWith leaves open what stands before the message.
    QCOMPARE(ErrorLog().size(), 1);
    QVERIFY(ErrorLog().first().endsWith(
        QStringLiteral("UP: GetUrl (EHTTPProtocolException:HTTP/1.1 500 Internal Server Error)")));
}

void TestApiRequest::tokenStaysOnItsHost_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("followed");
    for (int status : {302, 307, 308}) {
        QTest::addRow("%d to the same host", status) << status << QStringLiteral("127.0.0.1") << true;
        QTest::addRow("%d to another host", status) << status << QStringLiteral("localhost") << false;
    }
}

// A call that carries the access token follows redirects only on its own host: a 307 or 308 would
// resend the token in the body to whatever host the answer names.
void TestApiRequest::tokenStaysOnItsHost()
{
    QFETCH(int, status);
    QFETCH(QString, host);
    QFETCH(bool, followed);
    SimServer sim;
    QVERIFY(sim.start({QStringLiteral("--user"), QStringLiteral("a@b.test:pw")}));
    // A token from a real login, so that the simulator knows the account behind the call.
    const QString token = sim.login(QStringLiteral("a@b.test"), QStringLiteral("pw"));
    QVERIFY(!token.isEmpty());
    QVERIFY(sim.setFault(
        {{QStringLiteral("path"), QStringLiteral("/api/me/folders")},
         {QStringLiteral("status"), status},
         {QStringLiteral("location"), QStringLiteral("http://%1:%2/api/me/moved").arg(host).arg(sim.port())},
         {QStringLiteral("times"), 1}}));
    TAccountList accounts;
    accounts.AddOrReplace(MakeAccount(token.toUtf8()));
    ErrorLog().clear();
    Answer answer;
    QVERIFY(CallApi(accounts, sim.baseUrl().toUtf8() + "/api/me/folders", {"x=1"}, {}, this, answer));
    QCOMPARE(answer.Calls, 1);
    // The first call is sent once whatever the redirect leads to. A refused redirect must not
    // cause a repeat.
    QCOMPARE(sim.journal(QStringLiteral("/api/me/folders")).size(), 1);
    const QList<QJsonObject> moved = sim.journal(QStringLiteral("/api/me/moved"));
    QCOMPARE(moved.size(), followed ? 1 : 0);
    if (followed)
        return;
    // A refused redirect is logged as one entry that gives the status, such as 307, and must not
    // contain the token.
    QCOMPARE(ErrorLog().size(), 1);
    QVERIFY2(ErrorLog().first().contains(QString::number(status)), qPrintable(ErrorLog().first()));
    QVERIFY(!ErrorLog().first().contains(token));
}

// A list answer that never ends fails at the cap: the handler gets nothing and memory stays bounded.
void TestApiRequest::endlessAnswerIsCut()
{
    SimServer sim;
    QVERIFY(sim.start({QStringLiteral("--user"), QStringLiteral("a@b.test:pw")}));
    const QString token = sim.login(QStringLiteral("a@b.test"), QStringLiteral("pw"));
    QVERIFY(
        sim.setFault({{QStringLiteral("path"), QStringLiteral("/api/me/folders")}, {QStringLiteral("endless"), true}}));
    TAccountList accounts;
    accounts.AddOrReplace(MakeAccount(token.toUtf8()));
    ErrorLog().clear();
    Answer answer;
    QVERIFY(CallApi(accounts, sim.baseUrl().toUtf8() + "/api/me/folders", {"x=1"}, {}, this, answer));
    QCOMPARE(answer.Calls, 1);
    QVERIFY(answer.Text.isEmpty());
    QCOMPARE(ErrorLog().size(), 1);
    QVERIFY2(ErrorLog().first().endsWith(
                 QStringLiteral("UP: GetUrl (Exception:Answer larger than %1 bytes)").arg(DefaultMaxAnswerBytes)),
             qPrintable(ErrorLog().first()));
}

void TestApiRequest::signInWorkerRaisesOnAccountFirst()
{
    TestServer server;
    QVERIFY(server.Start());
    qputenv("VIDOBRANA_API_URL", server.Base());
    // The replacement holds for the whole process, so it is taken out again once the worker has
    // ended.
    SetSignInExchange(&CheckTokenExchange);

    auto account = MakeAccount("tok");
    auto *worker = new THttpGetThread(account);
    QStringList order;
    connect(worker, &THttpGetThread::OnAccount, this, [&](THttpThread *, TAcc *a) {
        order << QStringLiteral("account");
        QCOMPARE(a, account.get());
        QCOMPARE(a->Status, quint8(0));
    });
    connect(worker, &THttpThread::OnDone, this, [&](THttpThread *, const QByteArray &text) {
        order << QStringLiteral("done");
        QVERIFY(ParseApiAnswer(text));
    });
    // The spy and both connections are made before start(), as a signal raised earlier than its
    // connection would be lost. Waiting on the spy also runs the event loop for this thread.
    QSignalSpy freed(worker, &THttpThread::OnFree);
    worker->start();
    QVERIFY(freed.wait(30000));
    SetSignInExchange(nullptr);
    qunsetenv("VIDOBRANA_API_URL");
    // Comparing the whole list checks the order and also that each signal came exactly once.
    QCOMPARE(order, (QStringList{QStringLiteral("account"), QStringLiteral("done")}));
    const std::vector<SeenRequest> seen = server.Seen();
    // The worker was given no URL, so the exchange's token check is the single request.
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].Path, QByteArray("/api/me/"));
}

void TestApiRequest::answerConvention_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("list");
    // A good answer is an object whose status is the integer 200. A list answer also needs a count
    // above zero, so this row passes the first check alone.
    QTest::newRow("status 200") << QByteArray(R"({"status":200})") << true << false;
    QTest::newRow("status 200, count 0") << QByteArray(R"({"status":200,"count":0})") << true << false;
    // The count decides, not the data: 3 makes it a list although the array is empty.
    QTest::newRow("status 200, count 3") << QByteArray(R"({"status":200,"count":3,"data":[]})") << true << true;
    QTest::newRow("line ends after the object") << QByteArray("{\"status\":200,\"count\":1}\r\n") << true << true;
    QTest::newRow("status as number text") << QByteArray(R"({"status":"200","count":"2"})") << true << true;
    QTest::newRow("status 404") << QByteArray(R"({"status":404,"count":3})") << false << false;
    // 200.5 must not be cut down to 200 and accepted.
    QTest::newRow("status not an integer") << QByteArray(R"({"status":200.5})") << false << false;
    QTest::newRow("count beyond 64 bits") << QByteArray(R"({"status":200,"count":1e300})") << true << false;
    // A 64-bit integer ends near -9.2e18, so -1e19 does not fit and has to be refused, not
    // converted.
    QTest::newRow("status beyond 64 bits") << QByteArray(R"({"status":-1e19})") << false << false;
    QTest::newRow("status missing") << QByteArray(R"({"count":3})") << false << false;
    QTest::newRow("array") << QByteArray(R"([{"status":200}])") << false << false;
    QTest::newRow("not JSON") << QByteArray("<html>502</html>") << false << false;
    QTest::newRow("empty") << QByteArray() << false << false;
}

void TestApiRequest::answerConvention()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, ok);
    QFETCH(bool, list);
    QJsonObject object;
    QCOMPARE(ParseApiAnswer(answer, &object), ok);
    if (ok)
        QVERIFY(object.contains(QStringLiteral("status")));
    // Checked in the failing rows too: an answer that ParseApiAnswer refuses is never a list, even
    // with count 3 as in the 404 row.
    QCOMPARE(ParseApiListAnswer(answer), list);
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TestApiRequest)
#include "tst_api_request.moc"
