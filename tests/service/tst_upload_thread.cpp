#include "service/upload_thread.h"

#include "core/messages.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using WorkEvents = QList<QPair<qint64, qint64>>; // (time ms, count)

struct UploadOutcome
{
    int DoneCount = 0;
    QByteArray VideoId;
    QByteArray Link;
    QList<QByteArray> UnusedTexts; // error text, short link, delete link
    bool WorkingInDone = false;
    bool WorkingAfter = true;
    bool StopRequested = false;
    bool FailedOutsideFile = false;
    bool Final = false; // no retry mends the failure
    bool Freed = false;
    QStringList Log;
    QStringList Errors;
    QList<TProgressNotify> Progress;
};

// Starts the worker and collects its events until it has freed itself. onProgress runs in this
// thread for each notification (a test may stop the worker there).
std::shared_ptr<UploadOutcome> Run(THttpUploadThread *worker,
                                   std::function<void(THttpUploadThread *, const TProgressNotify &)> onProgress = {},
                                   int timeoutMs = 60000)
{
    auto outcome = std::make_shared<UploadOutcome>();
    QObject::connect(worker, &THttpUploadThread::OnUploadDone, worker,
                     [outcome](THttpThread *w, const QByteArray &videoId, const QByteArray &errorText,
                               const QByteArray &shortLink, const QByteArray &deleteLink, const QByteArray &link) {
                         auto *upload = static_cast<THttpUploadThread *>(w);
                         ++outcome->DoneCount;
                         outcome->VideoId = videoId;
                         outcome->Link = link;
                         outcome->UnusedTexts = {errorText, shortLink, deleteLink};
                         outcome->WorkingInDone = upload->IsWorking();
                         outcome->StopRequested = upload->StopRequested();
                         outcome->FailedOutsideFile = upload->FailedOutsideFile();
                         outcome->Final = upload->FailureIsFinal();
                         outcome->Log = upload->TakeLog();
                     });
    QObject::connect(worker, &THttpThread::OnError, worker,
                     [outcome](THttpThread *, const HttpError &, const QString &text) { outcome->Errors << text; });
    QObject::connect(worker, &THttpThread::OnProgress, worker, [outcome, worker, onProgress](const TProgressNotify &n) {
        outcome->Progress << n;
        if (onProgress)
            onProgress(worker, n);
    });
    QObject::connect(worker, &THttpThread::OnFree, worker, [outcome](THttpThread *w) {
        outcome->Freed = true;
        outcome->WorkingAfter = static_cast<THttpUploadThread *>(w)->IsWorking();
    });
    QPointer<THttpUploadThread> guard(worker);
    worker->start();
    QDeadlineTimer deadline(timeoutMs);
    while (!(outcome->Freed && guard.isNull()) && !deadline.hasExpired())
        QTest::qWait(10);
    return outcome;
}

// Writes random bytes and returns their SHA-256 in hex, or an empty array when the file could not
// be written. A size of 0 still gives 64 hex digits, the hash of no data, so callers can tell an
// empty file from a failure by isEmpty().
QByteArray WriteFile(const QString &path, qint64 size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        content[i] = char(QRandomGenerator::global()->bounded(256));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != size)
        return {};
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// Keeps the order and any duplicates of the form as received, so comparing the list checks which
// fields were sent, in what order, and that there is no extra one.
QStringList FieldNames(const QJsonObject &entry)
{
    QStringList names;
    for (const QJsonValue &f : entry.value(QStringLiteral("fields")).toArray())
        names << f.toObject().value(QStringLiteral("name")).toString();
    return names;
}

// Returns the first match. A missing field and one sent with no value both give an empty string,
// so presence has to be checked through FieldNames().
QString Field(const QJsonObject &entry, const QString &name)
{
    for (const QJsonValue &f : entry.value(QStringLiteral("fields")).toArray())
        if (f.toObject().value(QStringLiteral("name")).toString() == name)
            return f.toObject().value(QStringLiteral("value")).toString();
    return {};
}

QList<QJsonObject> EntriesStartingWith(const QList<QJsonObject> &journal, const QString &prefix)
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : journal)
        if (e.value(QStringLiteral("path")).toString().startsWith(prefix))
            out << e;
    return out;
}

// The state stores ids as numbers while the worker and the tests use text, hence the conversion.
// An unknown id gives an empty object, whose stage then reads as an empty string and matches no
// expected stage.
QJsonObject VideoOf(const QJsonObject &state, const QString &id)
{
    for (const QJsonValue &v : state.value(QStringLiteral("videos")).toArray())
        if (QString::number(v.toObject().value(QStringLiteral("id")).toInteger()) == id)
            return v.toObject();
    return {};
}

// Reads the highest resident memory of this process so far from Linux's /proc. A line such as
// "VmHWM:   12345 kB" loses its six-character label, is trimmed and split at the blank, giving
// 12345. The result is -1 if the file or the line is not there.
qint64 PeakResidentKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

const QString Email = QStringLiteral("uploader@example.test");
const QString Password = QStringLiteral("s3cret-Pass");

// A sleep that records what was asked and returns at once.
struct FakeSleep
{
    // Guards Calls, which is filled from the thread that asks for the sleep while a test may read
    // the total from another.
    std::mutex Mutex;
    QList<int> Calls;
    // Runs inside the recorded sleep with Mutex held, so it must not call TotalMs(): the mutex is
    // not recursive and the call would block. Tests use it to change a file at a chosen moment of
    // the worker's wait.
    std::function<void(int)> OnCall;

    // The returned function keeps a plain pointer to this object, so the FakeSleep has to outlive
    // the worker. The tests declare it before Run(), which normally returns after the worker is
    // destroyed.
    THttpUploadThread::SleepFn Fn()
    {
        return [this](THttpUploadThread &, int ms) {
            std::lock_guard lock(Mutex);
            Calls << ms;
            if (OnCall)
                OnCall(ms);
        };
    }
    int TotalMs()
    {
        std::lock_guard lock(Mutex);
        int total = 0;
        for (int ms : Calls)
            total += ms;
        return total;
    }
};

} // namespace

class TestUploadThread : public QObject
{
    Q_OBJECT

private:
    // Created and deleted for each test row, unlike a class-wide server, so video ids, faults and
    // the journal start afresh every time.
    SimServer *m_sim = nullptr;
    QTemporaryDir *m_dir = nullptr;
    std::shared_ptr<TAcc> m_account;

    QString UploadUrl() const { return QStringLiteral("http://localhost:%1").arg(m_sim->port()); }

    // Holds the password as well as a valid token, so that the worker is able to log in again when
    // the token is refused, as refusedTokenIsRefreshed() requires.
    std::shared_ptr<TAcc> SignedInAccount()
    {
        auto account = std::make_shared<TAcc>();
        account->UserName = Email.toUtf8();
        account->Password = Password.toUtf8();
        account->SetToken(m_sim->login(Email, Password).toUtf8());
        return account;
    }

    // Returns a worker that is configured but not started, so a test can still add a delay, a
    // speed limit, retries or a fake sleep. The caller passes it to Run() and does not delete it,
    // since the worker frees itself. A null account gives a worker that is told to use none.
    THttpUploadThread *MakeWorker(const QString &path, qint64 size, std::shared_ptr<TAcc> account)
    {
        auto *worker = new THttpUploadThread(7, path, "upload-host");
        worker->SetFileSize(size);
        // Worked out before the call because the order in which arguments are evaluated is not
        // fixed: with std::move in the same call, the pointer could already be empty when it is
        // compared.
        const bool useAccount = account != nullptr;
        worker->SetAccount(useAccount, std::move(account));
        TUpSettings options;
        options.Lang = "cz";
        worker->SetUploadSettings(options);
        return worker;
    }

private slots:
    // The order matters: the two addresses are known once the simulator runs, and the login needs
    // it too. That login enters the journal, so tests that count logins or expect no request clear
    // the journal first.
    void init()
    {
        m_sim = new SimServer;
        QVERIFY2(m_sim->start({QStringLiteral("--user"), Email + u':' + Password}), qPrintable(m_sim->errorOutput()));
        qputenv("VIDOBRANA_API_URL", m_sim->baseUrl().toUtf8());
        // The upload host has its own name, as the service's has, so no connection of the API calls is
        // reused for the upload.
        qputenv("VIDOBRANA_UPLOAD_URL", UploadUrl().toUtf8());
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        m_account = SignedInAccount();
        QVERIFY(!m_account->GetToken().isEmpty());
    }
    void cleanup()
    {
        delete m_sim;
        m_sim = nullptr;
        delete m_dir;
        m_dir = nullptr;
        m_account.reset();
    }

    void progressMeter_data();
    void progressMeter();
    void linkCleanUp_data();
    void linkCleanUp();
    void slotAnswer_data();
    void slotAnswer();
    void rarCandidates_data();
    void rarCandidates();
    void fileFreeOfWriters_data();
    void fileFreeOfWriters();

    void uploadsEndToEnd_data();
    void uploadsEndToEnd();
    void failures_data();
    void failures();
    void confirmFailureStillSucceeds();
    void confirmAndUpdateRetried_data();
    void confirmAndUpdateRetried();
    void refusedTokenIsRefreshed_data();
    void refusedTokenIsRefreshed();
    void stopDuringSend();
    void stopDuringStartDelay();
    void startDelayCountdown();
    void readinessWaitsForWriter();
    void readinessUploadsAfterWriterCloses();
    void readinessSeesGrowingFile();
    void readinessWaitsAsLongAsTheFileGrows();
    void readinessFindsFirstRarPart_data();
    void readinessFindsFirstRarPart();
    void linksInThePath_data();
    void linksInThePath();
    void monitoredFileSwappedAfterCheck();
    void swappedSinceSighting_data();
    void swappedSinceSighting();
    void largeSparseFile();
    void bodyIsTheWholeFile_data();
    void bodyIsTheWholeFile();
    void fileChangesSizeDuringTheSend_data();
    void fileChangesSizeDuringTheSend();
};

// --- pure rules ------------------------------------------------------------------------------------

void TestUploadThread::progressMeter_data()
{
    // Times are milliseconds, speeds bytes per second, and eta and elapsed whole seconds, rounded
    // down. endAt is the moment passed to End().
    QTest::addColumn<qint64>("total");
    QTest::addColumn<WorkEvents>("works");
    QTest::addColumn<qint64>("endAt");
    QTest::addColumn<QStringList>("expected");

    WorkEvents burst;
    for (int i = 1; i <= 20; ++i)
        burst << qMakePair(qint64(i * 100), qint64(i * 500));
    // At 800 ms 4000 bytes are sent: 4000 / 0.8 s is 5000 per second, and the remaining 6000 need
    // 1.2 s, shown as 1. The next notice comes at 1600 ms. At 2000 ms just 400 ms have passed, but
    // the total is reached, so that step is reported as well.
    QTest::newRow("burst every 100 ms: one per 800 ms and the last")
        << qint64(10000) << burst << qint64(2000)
        << QStringList{"begin sent=0 delta=0 speed=0 eta=0 elapsed=0 last=0",
                       "sent=4000 delta=4000 speed=5000 eta=1 elapsed=0 last=800",
                       "sent=8000 delta=4000 speed=5000 eta=0 elapsed=1 last=1600",
                       "sent=10000 delta=2000 speed=5000 eta=0 elapsed=2 last=2000",
                       "end sent=10000 delta=0 speed=5000 eta=0 elapsed=2 last=2000"};
    // At 2000 ms speed covers the last interval, 30000 in 1 s, but eta uses the average since the
    // start: 60000 left at 20000 per second is 3, where the last speed would give 2. The step at
    // 2500 ms comes too soon and is dropped, so End() still says 40000 and divides it by the full
    // 4 s, giving 10000.
    QTest::newRow("eta from the running average")
        << qint64(100000) << WorkEvents{{1000, 10000}, {2000, 40000}, {2500, 45000}} << qint64(4000)
        << QStringList{"begin sent=0 delta=0 speed=0 eta=0 elapsed=0 last=0",
                       "sent=10000 delta=10000 speed=10000 eta=9 elapsed=1 last=1000",
                       "sent=40000 delta=30000 speed=30000 eta=3 elapsed=2 last=2000",
                       "end sent=40000 delta=0 speed=10000 eta=0 elapsed=4 last=2000"};
    // With no time elapsed a speed would be a division by zero; it is reported as 0, and so is the
    // eta.
    QTest::newRow("whole form at once: no time passed")
        << qint64(500) << WorkEvents{{0, 500}} << qint64(0)
        << QStringList{"begin sent=0 delta=0 speed=0 eta=0 elapsed=0 last=0",
                       "sent=500 delta=500 speed=0 eta=0 elapsed=0 last=0",
                       "end sent=500 delta=0 speed=0 eta=0 elapsed=0 last=0"};
    // 5 GiB is 5368709120, more than 32 bits can hold. The last 1 GiB arrives in 200 ms, which is
    // again 5 GiB per second, so a count or product cut to 32 bits would show in the text.
    QTest::newRow("beyond 4 GiB")
        << qint64(6) * 1024 * 1024 * 1024
        << WorkEvents{{1000, qint64(5) * 1024 * 1024 * 1024}, {1200, qint64(6) * 1024 * 1024 * 1024}} << qint64(1200)
        << QStringList{"begin sent=0 delta=0 speed=0 eta=0 elapsed=0 last=0",
                       "sent=5368709120 delta=5368709120 speed=5368709120 eta=0 elapsed=1 last=1000",
                       "sent=6442450944 delta=1073741824 speed=5368709120 eta=0 elapsed=1 last=1200",
                       "end sent=6442450944 delta=0 speed=5368709120 eta=0 elapsed=1 last=1200"};
}

void TestUploadThread::progressMeter()
{
    QFETCH(qint64, total);
    QFETCH(WorkEvents, works);
    QFETCH(qint64, endAt);
    QFETCH(QStringList, expected);

    auto text = [](const QString &prefix, const TProgressNotify &n) -> QString {
        return prefix + QStringLiteral("sent=%1 delta=%2 speed=%3 eta=%4 elapsed=%5 last=%6")
                            .arg(n.Sent)
                            .arg(n.Delta)
                            .arg(n.Speed)
                            .arg(n.Eta)
                            .arg(n.Elapsed)
                            .arg(n.LastTick);
    };
    // The meter takes the time as an argument and reads no clock, so the rows give the same text
    // on a slow machine.
    UploadProgressMeter meter;
    QStringList got{text(QStringLiteral("begin "), meter.Begin(total, 0))};
    // Work() returns nothing for a step that is too early to report; such steps leave no line, and
    // the comparison of whole lists therefore also proves the throttling.
    for (const auto &[at, count] : works)
        if (const auto n = meter.Work(count, at))
            got << text(QString(), *n);
    got << text(QStringLiteral("end "), meter.End(endAt));
    QCOMPARE(got, expected);
}

void TestUploadThread::linkCleanUp_data()
{
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("placeholder cut once")
        << QByteArray("http:// ... File is in your account") << QByteArray("File is in your account");
    // Just one placeholder is removed, so the second stays in the result.
    QTest::newRow("placeholder twice") << QByteArray("http:// ... http:// ... x") << QByteArray("http:// ... x");
    QTest::newRow("real link kept") << QByteArray("https://vid.test/v/1") << QByteArray("https://vid.test/v/1");
    QTest::newRow("upper-case scheme kept") << QByteArray("HTTP://a.test/") << QByteArray("HTTP://a.test/");
    QTest::newRow("line breaks removed") << QByteArray("http://a.test/\r\nb") << QByteArray("http://a.test/b");
    // Text that begins like a link but contains page markup is an error page and not a link, so
    // the whole of it is discarded. The check ignores case, as this row and the upper-case HTML
    // tag in the next one show.
    QTest::newRow("doctype") << QByteArray("http://x <!DOCTYPE html>") << QByteArray();
    QTest::newRow("html tag") << QByteArray("http://x <HTML>") << QByteArray();
    QTest::newRow("w3c domain") << QByteArray("http://www.w3.org/TR/xhtml1") << QByteArray();
    QTest::newRow("not a link") << QByteArray("File is in your account") << QByteArray();
    QTest::newRow("other scheme") << QByteArray("ftp://a.test/") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestUploadThread::linkCleanUp()
{
    QFETCH(QByteArray, link);
    QFETCH(QByteArray, expected);
    QCOMPARE(CleanUpLink(link), expected);
}

void TestUploadThread::slotAnswer_data()
{
    // Expected fields come in a fixed order, nonce, project, response, signature, params, whatever
    // the order in the JSON. Members such as status are not passed on. params stays the text it
    // was, and the video id is read out of that text.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("fields"); // name=value pairs joined by "&"
    QTest::addColumn<bool>("hasVideoId");
    QTest::addColumn<QByteArray>("videoId");
    QTest::newRow("signed slot") << QByteArray(
                                        R"({"status":200,"nonce":"n1","project":"vb","response":"ok","signature":"s1",)"
                                        R"("params":"{\"video_id\":\"4242\"}"})")
                                 << QByteArray(
                                        R"(nonce=n1&project=vb&response=ok&signature=s1&params={"video_id":"4242"})")
                                 << true << QByteArray("4242");
    // Form fields are text, so 12, 1.5 and true are written out, and the absent response becomes
    // an empty field instead of being left out. The numeric id 77 ends up the same as the text
    // "77" would.
    QTest::newRow("numbers and flags as text")
        << QByteArray(R"({"nonce":12,"signature":1.5,"project":true,"params":"{\"video_id\":77}"})")
        << QByteArray(R"(nonce=12&project=true&response=&signature=1.5&params={"video_id":77})") << true
        << QByteArray("77");
    // 1e19 is above the largest signed 64-bit number, about 9.22e18, so it cannot go through an
    // integer and is written in exponent form. The id 1e300 is written with 17 significant digits,
    // which is why a 1 appears at its end.
    QTest::newRow("numbers beyond 64 bits")
        << QByteArray(R"({"nonce":1e19,"signature":-1e19,"params":"{\"video_id\":1e300}"})")
        << QByteArray(R"(nonce=1e+19&project=&response=&signature=-1e+19&params={"video_id":1e300})") << true
        << QByteArray("1.0000000000000001e+300");
    QTest::newRow("params no JSON") << QByteArray(R"({"nonce":"n","params":"x"})")
                                    << QByteArray("nonce=n&project=&response=&signature=&params=x") << false
                                    << QByteArray();
    // Only params given as text is used. An object in its place yields an empty field and no video
    // id, though it contains one.
    QTest::newRow("params an object, not text")
        << QByteArray(R"({"params":{"video_id":"1"}})") << QByteArray("nonce=&project=&response=&signature=&params=")
        << false << QByteArray();
    // A document that is not a JSON object gives no fields at all, unlike an object without the
    // members, which gives all five with empty values.
    QTest::newRow("array") << QByteArray("[1]") << QByteArray() << false << QByteArray();
    QTest::newRow("HTML page") << QByteArray("<html>\r\n</html>\r\n") << QByteArray() << false << QByteArray();
}

void TestUploadThread::slotAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, fields);
    QFETCH(bool, hasVideoId);
    QFETCH(QByteArray, videoId);
    const SlotAnswer slot = ParseSlotAnswer(answer);
    QList<QByteArray> pairs;
    for (const auto &[name, value] : slot.fields)
        pairs << name + '=' + value;
    QCOMPARE(pairs.join('&'), fields);
    // Presence and value are compared separately, since value_or() alone could not tell a missing
    // id from an empty one.
    QCOMPARE(slot.videoId.has_value(), hasVideoId);
    QCOMPARE(slot.videoId.value_or(QByteArray()), videoId);
}

void TestUploadThread::rarCandidates_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected");
    // The number part grows from one to six digits. The order counts, because the search takes the
    // first name that exists.
    const QStringList film{"/d/film.part1.rar",    "/d/film.part01.rar",    "/d/film.part001.rar",
                           "/d/film.part0001.rar", "/d/film.part00001.rar", "/d/film.part000001.rar"};
    QTest::newRow("archive") << "/d/film.rar" << film;
    // The comparison with ".rar" ignores case, but the candidates are built with the lower-case
    // extension, so they equal those of the row above.
    QTest::newRow("upper-case extension") << "/d/film.RAR" << film;
    QTest::newRow("dotted name") << "/d/a.b.rar"
                                 << QStringList{"/d/a.b.part1.rar",    "/d/a.b.part01.rar",    "/d/a.b.part001.rar",
                                                "/d/a.b.part0001.rar", "/d/a.b.part00001.rar", "/d/a.b.part000001.rar"};
    // A name that already carries a part number gets no candidates; otherwise the search would
    // look for film.part1.part1.rar.
    QTest::newRow("already a volume") << "/d/film.part1.rar" << QStringList();
    QTest::newRow("already a later volume") << "/d/film.part07.rar" << QStringList();
    QTest::newRow("not an archive") << "/d/film.avi" << QStringList();
    QTest::newRow("rar inside the name only") << "/d/film.rar.avi" << QStringList();
}

void TestUploadThread::rarCandidates()
{
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    QCOMPARE(RarFirstPartCandidates(path), expected);
}

void TestUploadThread::fileFreeOfWriters_data()
{
    QTest::addColumn<QString>("holder"); // how the file is held while checking
    QTest::addColumn<bool>("expected");
    QTest::newRow("nobody") << "none" << true;
    QTest::newRow("read by this process") << "read" << true;
    QTest::newRow("written by this process") << "write" << false;
    QTest::newRow("read-write by this process") << "readwrite" << false;
    QTest::newRow("written by another process") << "process" << false;
    QTest::newRow("missing file") << "missing" << false;
    QTest::newRow("pipe in the file's place") << "pipe" << false;
}

void TestUploadThread::fileFreeOfWriters()
{
    QFETCH(QString, holder);
    QFETCH(bool, expected);
    const QString path = m_dir->filePath(QStringLiteral("growing.mp4"));
    if (holder == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (holder != QLatin1String("missing"))
        QVERIFY(!WriteFile(path, 100).isEmpty());
    QFile held(path);
    QProcess writer;
    if (holder == QLatin1String("read"))
        QVERIFY(held.open(QIODevice::ReadOnly));
    else if (holder == QLatin1String("write"))
        QVERIFY(held.open(QIODevice::WriteOnly | QIODevice::Append));
    else if (holder == QLatin1String("readwrite"))
        QVERIFY(held.open(QIODevice::ReadWrite));
    else if (holder == QLatin1String("process")) {
        writer.setStandardOutputFile(path, QIODevice::Append);
        writer.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(writer.waitForStarted());
    }
    QCOMPARE(IsFileFreeOfWriters(path), expected);
    if (writer.state() != QProcess::NotRunning) {
        writer.kill();
        writer.waitForFinished();
    }
}

// --- against the simulator -----------------------------------------------------------------------------

void TestUploadThread::uploadsEndToEnd_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("partNumber");
    QTest::addColumn<QString>("desc");
    QTest::addColumn<bool>("isPrivate");
    QTest::addColumn<bool>("adult");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<bool>("inFolder");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QString>("expectedType");
    QTest::addColumn<QString>("expectedDescription");

    // desc contains a backslash followed by n, two characters, and the service must receive a real
    // line break, CR LF. The name is announced without ".mp4", while the file part keeps the full
    // file name.
    QTest::newRow("plain, private, in a folder")
        << "film.mp4" << 300000 << 0 << "x\\ny" << true << false << QByteArray("sk") << true << "film"
        << "video/mp4"
        << "x\r\ny";
    // With a part number the announced name keeps ".mkv", unlike film.mp4 above, and the type
    // becomes the general application/octet-stream.
    QTest::newRow("part number: suffix announced and cut")
        << "a.mkv" << 5000 << 3 << "" << false << true << QByteArray("cz") << false << "a.mkv"
        << "application/octet-stream"
        << "";
    // The "=", "%" and "&" in the description would break the form if it were not encoded, and the
    // accented letters show that UTF-8 survives in the name, the file name and the description.
    QTest::newRow("UTF-8 name and description")
        << "Žluťoučký kůň.mp4" << 2048 << 0 << "Příliš\\n\\nžluťoučký = 100 % & více" << false << false
        << QByteArray("us") << false << "Žluťoučký kůň"
        << "video/mp4"
        << "Příliš\r\n\r\nžluťoučký = 100 % & více";
    // A file of 0 bytes goes through all four requests like any other; the form around it still
    // has a length, so the progress total is above 0.
    QTest::newRow("empty file") << "empty.mp4" << 0 << 0 << "" << true << true << QByteArray("cz") << false << "empty"
                                << "video/mp4"
                                << "";
}

void TestUploadThread::uploadsEndToEnd()
{
    QFETCH(QString, fileName);
    QFETCH(int, size);
    QFETCH(int, partNumber);
    QFETCH(QString, desc);
    QFETCH(bool, isPrivate);
    QFETCH(bool, adult);
    QFETCH(QByteArray, lang);
    QFETCH(bool, inFolder);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedType);
    QFETCH(QString, expectedDescription);

    const QString token = QString::fromUtf8(m_account->GetToken());
    // Stays 0 for rows without a folder. The update request sends the field in that case too, with
    // the value 0.
    qint64 folder = 0;
    if (inFolder) {
        const QJsonObject answer =
            QJsonDocument::fromJson(m_sim->post(QStringLiteral("/api/me/folders/create"),
                                                {{QStringLiteral("access_token"), token},
                                                 {QStringLiteral("name"), QStringLiteral("Dovolená")}}))
                .object();
        folder =
            answer.value(QStringLiteral("folders")).toArray().at(0).toObject().value(QStringLiteral("id")).toInteger();
        QVERIFY(folder > 0);
    }
    const QString path = m_dir->filePath(fileName);
    const QByteArray sha = WriteFile(path, size);
    QVERIFY(!sha.isEmpty());

    auto *worker = MakeWorker(path, size, m_account);
    worker->SetPart(partNumber, 0, 0);
    // Replaces the options set by MakeWorker() as a whole, so nothing from that default remains
    // for these rows.
    TUpSettings options;
    options.Desc = desc;
    options.Private = isPrivate;
    options.Adult = adult;
    options.Lang = lang;
    options.TDir = qint32(folder);
    worker->SetUploadSettings(options);
    const auto outcome = Run(worker);

    QVERIFY(outcome->Freed);
    QCOMPARE(outcome->DoneCount, 1);
    QVERIFY2(outcome->Errors.isEmpty(), qPrintable(outcome->Errors.join(u'\n')));
    QVERIFY2(outcome->VideoId == "1", qPrintable(outcome->Log.join(u'\n')));
    QCOMPARE(outcome->Link, QByteArray("File is in your account"));
    // The error text, short link and delete link are still part of the signal but must be empty on
    // success.
    QCOMPARE(outcome->UnusedTexts, (QList<QByteArray>{{}, {}, {}}));
    QVERIFY(outcome->WorkingInDone);
    QVERIFY(!outcome->WorkingAfter);

    const QList<QJsonObject> journal = m_sim->journal();
    const auto created = EntriesStartingWith(journal, QStringLiteral("/api/me/videos/new"));
    const auto uploads = EntriesStartingWith(journal, QStringLiteral("/upload"));
    const auto confirms = EntriesStartingWith(journal, QStringLiteral("/api/me/videos/1/confirm"));
    const auto updates = EntriesStartingWith(journal, QStringLiteral("/api/me/videos/1/update"));
    QCOMPARE(created.size(), 1);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(confirms.size(), 1);
    QCOMPARE(updates.size(), 1);
    // The four lists were filtered out of one journal, so positions in them say nothing about each
    // other. The sequence number puts them in one order: slot, file, confirmation, properties.
    auto seq = [](const QJsonObject &e) { return e.value(QStringLiteral("seq")).toInteger(); };
    QVERIFY(seq(created[0]) < seq(uploads[0]));
    QVERIFY(seq(uploads[0]) < seq(confirms[0]));
    QVERIFY(seq(confirms[0]) < seq(updates[0]));

    QCOMPARE(FieldNames(created[0]), (QStringList{"access_token", "name", "size", "type"}));
    QCOMPARE(Field(created[0], QStringLiteral("access_token")), token);
    QCOMPARE(Field(created[0], QStringLiteral("name")), expectedName);
    QCOMPARE(Field(created[0], QStringLiteral("size")), QString::number(size));
    QCOMPARE(Field(created[0], QStringLiteral("type")), expectedType);

    // The form passes on the fields of the slot answer in their fixed order. The file is listed
    // separately, under files, so it does not appear among the names.
    QCOMPARE(FieldNames(uploads[0]), (QStringList{"nonce", "project", "response", "signature", "params"}));
    QCOMPARE(uploads[0].value(QStringLiteral("version")).toString(), QStringLiteral("HTTP/1.1"));
    const QJsonArray files = uploads[0].value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].toObject().value(QStringLiteral("field")).toString(), QStringLiteral("files"));
    QCOMPARE(files[0].toObject().value(QStringLiteral("filename")).toString(), fileName);
    QCOMPARE(files[0].toObject().value(QStringLiteral("size")).toInteger(), qint64(size));
    // Equal hashes prove that the bytes arrived unchanged and complete, which the size alone does
    // not.
    QCOMPARE(files[0].toObject().value(QStringLiteral("sha256")).toString().toLatin1(), sha);

    // The vbcdn field is itself JSON text, so it has to be parsed before its video_id can be
    // compared. Its token is one of the secrets searched for in the log further down.
    QCOMPARE(FieldNames(confirms[0]), (QStringList{"access_token", "vbcdn"}));
    const QJsonObject vbcdn = QJsonDocument::fromJson(Field(confirms[0], QStringLiteral("vbcdn")).toUtf8()).object();
    QCOMPARE(vbcdn.value(QStringLiteral("video_id")).toString(), QStringLiteral("1"));

    QCOMPARE(FieldNames(updates[0]),
             (QStringList{"access_token", "name", "language", "description", "private", "erotic", "folder"}));
    QCOMPARE(Field(updates[0], QStringLiteral("name")), expectedName);
    QCOMPARE(Field(updates[0], QStringLiteral("language")), QString::fromUtf8(lang));
    QCOMPARE(Field(updates[0], QStringLiteral("description")), expectedDescription);
    QCOMPARE(Field(updates[0], QStringLiteral("private")), isPrivate ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(Field(updates[0], QStringLiteral("erotic")), adult ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(Field(updates[0], QStringLiteral("folder")), QString::number(folder));

    const QJsonObject video = VideoOf(m_sim->state(), QStringLiteral("1"));
    QCOMPARE(video.value(QStringLiteral("stage")).toString(), QStringLiteral("confirmed"));
    QCOMPARE(video.value(QStringLiteral("name")).toString(), expectedName);
    QCOMPARE(video.value(QStringLiteral("description")).toString(), expectedDescription);
    QCOMPARE(video.value(QStringLiteral("private")).toBool(), isPrivate);
    QCOMPARE(video.value(QStringLiteral("erotic")).toBool(), adult);
    QCOMPARE(video.value(QStringLiteral("folder")).toInteger(), folder);
    QCOMPARE(video.value(QStringLiteral("size")).toInteger(), qint64(size));

    // The protocol's marks, in order, and no secret in any line.
    const QStringList marks{"ACC[True]: " + Email,
                            "Start FID upload-host : " + path,
                            "FID url: " + UploadUrl() + "/upload/",
                            "End FID",
                            "Start UP ",
                            "SPEED: ",
                            "End UP ",
                            "Start GL",
                            "Link: http:// ... File is in your account",
                            "End GL",
                            "= = = = = = End upload = = = = = ="};
    // Walks the log once and does not go back, so a mark that appears before its predecessor is
    // reported as missing. Marks are compared as beginnings of lines because the rest, such as a
    // measured speed, may vary.
    qsizetype at = 0;
    for (const QString &mark : marks) {
        while (at < outcome->Log.size() && !outcome->Log[at].startsWith(mark))
            ++at;
        QVERIFY2(at < outcome->Log.size(), qPrintable("missing or out of order: " + mark));
    }
    const QString all = outcome->Log.join(u'\n');
    // An empty secret would be found in any text, so this also fails if one of the fields was not
    // present in the request.
    for (const QString &secret :
         {token, Field(uploads[0], QStringLiteral("nonce")), Field(uploads[0], QStringLiteral("signature")),
          Field(uploads[0], QStringLiteral("params")), vbcdn.value("token").toString()})
        QVERIFY2(!all.contains(secret), qPrintable("in the log: " + secret));
    // Shows that the form fields are logged with their values masked; without it, the loop above
    // would also pass if they were not logged at all.
    QVERIFY(all.contains(QStringLiteral("AddFormField: nonce = ***")));

    // Progress: the transfer's notifications end with everything sent.
    QVERIFY(!outcome->Progress.isEmpty());
    // The closing notification has nothing new to report, so Delta and Eta are 0. Total counts the
    // whole form and is therefore larger than the file.
    const TProgressNotify &last = outcome->Progress.last();
    QVERIFY(last.Total > size);
    QCOMPARE(last.Sent, last.Total);
    QCOMPARE(last.Delta, qint64(0));
    QCOMPARE(last.Eta, qint64(0));
}

void TestUploadThread::failures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("account"); // "signed in", "none", "refused"; "unreachable": no service at all
    QTest::addColumn<int>("uploads");     // requests that reached the upload host
    QTest::addColumn<bool>("reportsError");
    // The line, the service or the account failed, not the file: the attempt uses up no try.
    QTest::addColumn<bool>("outsideFile");

    const QString in = QStringLiteral("signed in");
    const auto fault = [](const char *json) { return QJsonDocument::fromJson(json).object(); };
    QTest::newRow("video slot answers 500")
        << fault(R"({"path":"/api/me/videos/new","status":500})") << in << 0 << true << true;
    QTest::newRow("video slot answers 404")
        << fault(R"({"path":"/api/me/videos/new","status":404})") << in << 0 << true << false;
    QTest::newRow("video slot refuses the token")
        << fault(R"({"path":"/api/me/videos/new","body":"{\"status\":401}"})") << in << 0 << false << true;
    QTest::newRow("slot answer without params")
        << fault(R"({"path":"/api/me/videos/new","body":"{\"status\":200,\"nonce\":\"n1\"}"})") << in << 0 << false
        << false;
    QTest::newRow("params not an object")
        << fault(R"({"path":"/api/me/videos/new","body":"{\"status\":200,\"params\":\"[1]\"}"})") << in << 0 << false
        << false;
    QTest::newRow("slot answer malformed")
        << fault(R"({"path":"/api/me/videos/new","malformed_json":true})") << in << 0 << false << false;
    QTest::newRow("params without video_id: file sent, refused")
        << fault(
               R"({"path":"/api/me/videos/new","body":"{\"nonce\":\"n\",\"project\":\"p\",\"response\":\"json\",\"signature\":\"s\",\"params\":\"{}\"}"})")
        << in << 1 << true << false;
    QTest::newRow("upload answer not JSON")
        << fault(R"({"path":"/upload/","body":"<html>thanks</html>","content_type":"text/html"})") << in << 1 << true
        << false;
    QTest::newRow("upload answer refuses the token")
        << fault(R"({"path":"/upload/","body":"{\"status\":401,\"error\":\"invalid access token\"}"})") << in << 1
        << true << false;
    QTest::newRow("upload answer with an error member")
        << fault(R"({"path":"/upload/","body":"{\"error\":\"quota exceeded\"}"})") << in << 1 << true << false;
    QTest::newRow("upload answer without files")
        << fault(R"({"path":"/upload/","body":"{\"status\":200}"})") << in << 1 << true << false;
    QTest::newRow("upload answer names another file")
        << fault(R"({"path":"/upload/","body":"{\"status\":200,\"files\":[{\"name\":\"other.mp4\"}]}"})") << in << 1
        << true << false;
    // The host stored fewer bytes than were sent: the file is not there.
    QTest::newRow("upload host reports a short size")
        << fault(R"({"path":"/upload/","short_size":1})") << in << 1 << true << false;
    QTest::newRow("upload answer gives the size as short text")
        << fault(
               R"({"path":"/upload/","body":"{\"status\":200,\"files\":[{\"name\":\"clip.mp4\",\"size\":\"1000\"}]}"})")
        << in << 1 << true << false;
    QTest::newRow("upload host answers 503") << fault(R"({"path":"/upload/","status":503})") << in << 1 << true << true;
    QTest::newRow("upload host answers 413")
        << fault(R"({"path":"/upload/","status":413})") << in << 1 << true << false;
    QTest::newRow("connection dropped mid-upload")
        << fault(R"({"path":"/upload/","drop_after":200000})") << in << 1 << true << true;
    QTest::newRow("no account: no request at all") << QJsonObject() << "none" << 0 << false << true;
    QTest::newRow("password refused") << QJsonObject() << "refused" << 0 << false << true;
    QTest::newRow("service unreachable") << QJsonObject() << "unreachable" << 0 << true << true;
}

void TestUploadThread::failures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, account);
    QFETCH(int, uploads);
    QFETCH(bool, reportsError);
    QFETCH(bool, outsideFile);

    if (!fault.isEmpty())
        QVERIFY(m_sim->setFault(fault));
    QVERIFY(m_sim->clearJournal());
    const QString path = m_dir->filePath(QStringLiteral("clip.mp4"));
    QVERIFY(!WriteFile(path, 1024 * 1024).isEmpty());
    std::shared_ptr<TAcc> signIn = account == QLatin1String("none") ? nullptr : m_account;
    if (account == QLatin1String("refused")) {
        signIn = std::make_shared<TAcc>();
        signIn->UserName = Email.toUtf8();
        signIn->Password = "wrong";
        signIn->SetToken("expired");
    }
    if (account == QLatin1String("unreachable")) {
        // A port where nothing listens, for the API and the upload host.
        qputenv("VIDOBRANA_API_URL", "http://127.0.0.1:9");
        qputenv("VIDOBRANA_UPLOAD_URL", "http://127.0.0.1:9");
    }
    auto *worker = MakeWorker(path, 1024 * 1024, signIn);
    const auto outcome = Run(worker);

    QVERIFY(outcome->Freed);
    QCOMPARE(outcome->DoneCount, 1);
    QCOMPARE(outcome->VideoId, QByteArray());
    QVERIFY(outcome->WorkingInDone);
    QVERIFY(!outcome->WorkingAfter);
    QVERIFY(!outcome->StopRequested);
    QCOMPARE(outcome->FailedOutsideFile, outsideFile);
    if (account != QLatin1String("refused"))
        QCOMPARE(!outcome->Errors.isEmpty(), reportsError);
    const QList<QJsonObject> journal = m_sim->journal();
    QCOMPARE(EntriesStartingWith(journal, QStringLiteral("/upload")).size(), qsizetype(uploads));
    QVERIFY(EntriesStartingWith(journal, QStringLiteral("/api/me/videos/1/")).isEmpty());
    if (account == QLatin1String("none") || account == QLatin1String("unreachable"))
        QVERIFY(journal.isEmpty());
    QVERIFY(outcome->Log.contains(QStringLiteral("= = = = = = End upload = = = = = =")));
}

void TestUploadThread::confirmFailureStillSucceeds()
{
    QVERIFY(m_sim->setFault(QJsonObject{{"path", "/api/me/videos/1/confirm"}, {"status", 500}}));
    QVERIFY(m_sim->setFault(QJsonObject{{"path", "/api/me/videos/1/update"}, {"status", 500}}));
    const QString path = m_dir->filePath(QStringLiteral("clip.mp4"));
    QVERIFY(!WriteFile(path, 4096).isEmpty());
    auto *worker = MakeWorker(path, 4096, m_account);
    FakeSleep sleep;
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);
    QCOMPARE(outcome->DoneCount, 1);
    QCOMPARE(outcome->VideoId, QByteArray("1"));
    const int tries = 1 + THttpUploadThread::MinConfirmRetries;
    QCOMPARE(outcome->Errors.size(), 2 * tries); // every refusal reaches the error log
    QCOMPARE(m_sim->journal(QStringLiteral("/api/me/videos/1/confirm")).size(), tries);
    QCOMPARE(m_sim->journal(QStringLiteral("/api/me/videos/1/update")).size(), tries);
    QVERIFY(outcome->Log.contains(QStringLiteral("Warning: the upload was not confirmed")));
    QVERIFY(outcome->Log.contains(QStringLiteral("Warning: the video's properties were not set")));
}

void TestUploadThread::confirmAndUpdateRetried_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("confirms");
    QTest::addColumn<int>("updates");
    QTest::addColumn<QList<int>>("sleeps");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("warning"); // empty: none

    const auto fault = [](const char *json) { return QJsonDocument::fromJson(json).object(); };
    QTest::newRow("confirm answers 500 once") << fault(R"({"path":"/api/me/videos/1/confirm","status":500,"times":1})")
                                              << 2 << 2 << 1 << QList<int>{2000} << "confirmed"
                                              << "";
    QTest::newRow("confirm refused in its answer twice")
        << fault(
               R"({"path":"/api/me/videos/1/confirm","body":"{\"status\":401,\"error\":\"invalid access token\"}","times":2})")
        << 2 << 3 << 1 << QList<int>{2000, 4000} << "confirmed"
        << "";
    // "pokusy_max" 0 (the default) or 1 still gets the minimum of two retries.
    QTest::newRow("no retries set: confirm answers 500 once")
        << fault(R"({"path":"/api/me/videos/1/confirm","status":500,"times":1})") << 0 << 2 << 1 << QList<int>{2000}
        << "confirmed"
        << "";
    QTest::newRow("confirm fails past the minimum")
        << fault(R"({"path":"/api/me/videos/1/confirm","status":500,"times":3})") << 1 << 3 << 1
        << QList<int>{2000, 4000} << "uploaded"
        << "Warning: the upload was not confirmed";
    QTest::newRow("many retries wait at most 10 s")
        << fault(R"({"path":"/api/me/videos/1/confirm","status":500,"times":6})") << 8 << 7 << 1
        << QList<int>{2000, 4000, 6000, 8000, 10000, 10000} << "confirmed"
        << "";
    // The update goes out on the connection kept from the token check: libcurl sends it once more by
    // itself on a fresh one when that turns out dead, and the program's retry takes the second drop.
    QTest::newRow("update dropped twice")
        << fault(R"({"path":"/api/me/videos/1/update","drop_after":1073741824,"times":2})") << 1 << 1 << 3
        << QList<int>{2000} << "confirmed"
        << "";
}

// Confirm and update change only the video's record, so they are asked again; the upload stays a
// success either way.
void TestUploadThread::confirmAndUpdateRetried()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, retries);
    QFETCH(int, confirms);
    QFETCH(int, updates);
    QFETCH(QList<int>, sleeps);
    QFETCH(QString, stage);
    QFETCH(QString, warning);

    QVERIFY(m_sim->setFault(fault));
    QVERIFY(m_sim->clearJournal());
    const QString path = m_dir->filePath(QStringLiteral("clip.mp4"));
    QVERIFY(!WriteFile(path, 4096).isEmpty());
    auto *worker = MakeWorker(path, 4096, m_account);
    worker->SetRetryCount(retries);
    FakeSleep sleep;
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);

    QCOMPARE(outcome->VideoId, QByteArray("1"));
    QCOMPARE(outcome->Link, QByteArray("File is in your account"));
    // The retries must not reach back further: a second slot would create another video, and a
    // second upload would send the whole file again.
    QCOMPARE(m_sim->journal(QStringLiteral("/api/me/videos/new")).size(), 1);
    QCOMPARE(m_sim->journal(QStringLiteral("/upload/")).size(), 1);
    QCOMPARE(m_sim->journal(QStringLiteral("/api/me/videos/1/confirm")).size(), confirms);
    QCOMPARE(m_sim->journal(QStringLiteral("/api/me/videos/1/update")).size(), updates);
    // The exact list also proves that the worker asked for no other wait on the way.
    QCOMPARE(sleep.Calls, sleeps);
    QCOMPARE(VideoOf(m_sim->state(), QStringLiteral("1")).value(QStringLiteral("stage")).toString(), stage);
    QCOMPARE(outcome->Log.filter(QStringLiteral("Warning:")), warning.isEmpty() ? QStringList() : QStringList{warning});
}

// However the service refuses the old token, in the answer or by HTTP status, the upload signs in again.
void TestUploadThread::refusedTokenIsRefreshed_data()
{
    QTest::addColumn<int>("refusalStatus");
    QTest::newRow("status 401 in the answer") << 200;
    QTest::newRow("HTTP 401") << 401;
    QTest::newRow("HTTP 403") << 403;
}

void TestUploadThread::refusedTokenIsRefreshed()
{
    QFETCH(int, refusalStatus);
    if (refusalStatus != 200) {
        delete m_sim;
        m_sim = new SimServer;
        QVERIFY(m_sim->start({QStringLiteral("--refusal-status"), QString::number(refusalStatus),
                              QStringLiteral("--user"), Email + u':' + Password}));
        qputenv("VIDOBRANA_API_URL", m_sim->baseUrl().toUtf8());
        qputenv("VIDOBRANA_UPLOAD_URL", UploadUrl().toUtf8());
        m_account = SignedInAccount();
    }
    const QByteArray oldToken = m_account->GetToken();
    QVERIFY(m_sim->invalidateTokens());
    QVERIFY(m_sim->clearJournal());
    const QString path = m_dir->filePath(QStringLiteral("clip.mp4"));
    QVERIFY(!WriteFile(path, 4096).isEmpty());
    const auto outcome = Run(MakeWorker(path, 4096, m_account));
    QCOMPARE(outcome->VideoId, QByteArray("1"));
    const QByteArray newToken = m_account->GetToken();
    QVERIFY(!newToken.isEmpty());
    QVERIFY(newToken != oldToken);
    QCOMPARE(m_sim->journal(QStringLiteral("/api/users/login")).size(), 1);
    const auto created = m_sim->journal(QStringLiteral("/api/me/videos/new"));
    QCOMPARE(created.size(), 1);
    QCOMPARE(Field(created[0], QStringLiteral("access_token")).toUtf8(), newToken);
    QVERIFY(!outcome->Log.join(u'\n').contains(QString::fromUtf8(newToken)));
    QVERIFY(!outcome->Log.join(u'\n').contains(Password));
}

void TestUploadThread::stopDuringSend()
{
    const QString path = m_dir->filePath(QStringLiteral("long.mp4"));
    QVERIFY(!WriteFile(path, 2 * 1024 * 1024).isEmpty());
    auto *worker = MakeWorker(path, 2 * 1024 * 1024, m_account);
    // 2 MiB at 32 KiB per second takes 64 s, so even a slow test machine is still sending when the
    // first notification arrives.
    worker->SetMaxSpeed(32); // a minute for the file: the stop comes long before
    const auto outcome = Run(worker, [](THttpUploadThread *w, const TProgressNotify &n) {
        // Total is above 0 only once the transfer has begun, so the stop hits the sending itself.
        // The second condition keeps later notifications from asking again.
        if (n.Total > 0 && !w->StopRequested())
            QCOMPARE(w->RequestStop(), false);
    });
    QVERIFY(outcome->Freed);
    QCOMPARE(outcome->DoneCount, 1);
    QCOMPARE(outcome->VideoId, QByteArray());
    QVERIFY(outcome->StopRequested);
    // A stop is not an error: OnUploadDone comes with an empty id, but OnError must stay silent.
    QVERIFY2(outcome->Errors.isEmpty(), qPrintable(outcome->Errors.join(u'\n')));
    QVERIFY(!outcome->WorkingAfter);
    const QJsonObject video = VideoOf(m_sim->state(), QStringLiteral("1"));
    // The slot had been created before the stop, and the video stays in that first stage because
    // its file never arrived in full.
    QCOMPARE(video.value(QStringLiteral("stage")).toString(), QStringLiteral("slot"));
    QVERIFY(m_sim->journal(QStringLiteral("/api/me/videos/1/confirm")).isEmpty());
}

void TestUploadThread::stopDuringStartDelay()
{
    const QString path = m_dir->filePath(QStringLiteral("clip.mp4"));
    QVERIFY(!WriteFile(path, 1000).isEmpty());
    QVERIFY(m_sim->clearJournal());
    auto *worker = MakeWorker(path, 1000, m_account);
    // No fake sleep is set here, so the worker really waits, and the stop from the first
    // notification has to cut the delay short. Run() itself would give up after 60 s.
    worker->SetStartDelaySec(60);
    const auto outcome = Run(worker, [](THttpUploadThread *w, const TProgressNotify &) { w->RequestStop(); });
    QVERIFY(outcome->Freed);
    QCOMPARE(outcome->DoneCount, 1);
    QCOMPARE(outcome->VideoId, QByteArray());
    QVERIFY(outcome->StopRequested);
    QVERIFY(!outcome->Progress.isEmpty());
    // Each notification names the seconds left after the current one, so a delay of 60 s starts
    // with 59.
    QCOMPARE(outcome->Progress[0].Eta, qint64(59));
    for (const TProgressNotify &n : outcome->Progress)
        QCOMPARE(n.Total, qint64(0)); // countdown only, no transfer began
    // The delay comes before any request, so a stop during it leaves nothing on the service.
    QVERIFY(m_sim->journal().isEmpty());
}

void TestUploadThread::startDelayCountdown()
{
    const QString path = m_dir->filePath(QStringLiteral("clip.mp4"));
    QVERIFY(!WriteFile(path, 1000).isEmpty());
    FakeSleep sleep;
    auto *worker = MakeWorker(path, 1000, m_account);
    worker->SetStartDelaySec(3);
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);
    QCOMPARE(outcome->DoneCount, 1);
    QCOMPARE(outcome->VideoId, QByteArray("1"));
    // The delay is slept in steps of one second, so that each step can report the countdown and
    // notice a stop.
    QCOMPARE(sleep.Calls, (QList<int>{1000, 1000, 1000}));
    // Checked before the loop, which would otherwise read past the end of the list.
    QVERIFY(outcome->Progress.size() > 3);
    for (int i = 0; i < 3; ++i) {
        const TProgressNotify &n = outcome->Progress[i];
        // The three notices count 2, 1, 0. Their transfer values are all zero, which is how a
        // receiver can tell a countdown from a transfer.
        QCOMPARE(n.Eta, qint64(2 - i));
        QCOMPARE(n.StartTick, 0u);
        QCOMPARE(n.Total, qint64(0));
        QCOMPARE(n.Sent, qint64(0));
        QCOMPARE(n.Delta, qint64(0));
        QCOMPARE(n.Speed, qint64(0));
        QCOMPARE(n.Elapsed, qint64(0));
    }
    // The next notice after the countdown already belongs to the transfer and carries its total,
    // so nothing comes in between.
    QVERIFY(outcome->Progress[3].Total > 0);
}

void TestUploadThread::readinessWaitsForWriter()
{
    const QString path = m_dir->filePath(QStringLiteral("recording.mp4"));
    QVERIFY(!WriteFile(path, 5000).isEmpty());
    QFile writer(path);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Append)); // held past the last wait
    FakeSleep sleep;
    auto *worker = MakeWorker(path, 5000, m_account);
    worker->SetFromFolderMonitor(true);
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);

    // Five checks fail, each followed by a longer wait: 7, 9, 11, 13 and 15 s, 55 s in all.
    QCOMPARE(outcome->Log.filter(QStringLiteral("Invalid file ")).size(), 5);
    QCOMPARE(sleep.TotalMs(), (7 + 9 + 11 + 13 + 15) * 1000);
    // The 500 ms pause belongs to the comparison of sizes, which is made once no writer holds the
    // file. Here the writer never lets go, so that step must not be reached.
    QVERIFY(!sleep.Calls.contains(500));
    // Total is 0 in countdown notices only, so this picks them out from any notices of a transfer.
    QList<qint64> etas;
    for (const TProgressNotify &n : outcome->Progress)
        if (n.Total == 0)
            etas << n.Eta;
    // The first wait of 7 s counts from 6 to 0 and the next, of 9 s, starts at 8. One notice per
    // second over all five waits gives 55.
    QCOMPARE(etas.mid(0, 8), (QList<qint64>{6, 5, 4, 3, 2, 1, 0, 8}));
    QCOMPARE(etas.size(), 55);
    // The attempt fails (for the retry rule) instead of sending part of the file.
    QCOMPARE(outcome->VideoId, QByteArray());
    QCOMPARE(outcome->Errors.size(), 1);
    QVERIFY(outcome->Errors[0].contains(QStringLiteral("File is still being written")));
    QVERIFY(m_sim->journal(QStringLiteral("/api/me/videos/new")).isEmpty());
    QVERIFY(m_sim->journal(QStringLiteral("/upload/")).isEmpty());
}

void TestUploadThread::readinessUploadsAfterWriterCloses()
{
    // The recorder writes for about 20 s (into the third wait), then closes the file.
    const QString path = m_dir->filePath(QStringLiteral("recording.mp4"));
    QVERIFY(!WriteFile(path, 5000).isEmpty());
    auto writer = std::make_unique<QFile>(path);
    QVERIFY(writer->open(QIODevice::WriteOnly | QIODevice::Append));
    FakeSleep sleep;
    int waited = 0;
    // The waits of 7 and 9 s end at 16 s, so the 20 s mark falls into the third wait, which lasts
    // until 27 s. Time is the sum of the sleeps asked for, so the test itself does not take that
    // long.
    sleep.OnCall = [&](int ms) {
        waited += ms;
        // The writer is tested first because reset() leaves it null, so the extra bytes are
        // written once. Destroying the QFile also flushes and closes it, after which the next
        // check finds no writer.
        if (writer && waited >= 20000) {
            writer->write(QByteArray(4000, 'w'));
            writer.reset();
        }
    };
    auto *worker = MakeWorker(path, 5000, m_account);
    worker->SetFromFolderMonitor(true);
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);

    QCOMPARE(outcome->VideoId, QByteArray("1"));
    QFile final(path);
    QVERIFY(final.open(QIODevice::ReadOnly));
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(final.readAll(), QCryptographicHash::Sha256).toHex());
    const auto uploads = m_sim->journal(QStringLiteral("/upload/"));
    QCOMPARE(uploads.size(), 1);
    const QJsonObject part = uploads[0].value("files").toArray()[0].toObject();
    // 5000 bytes at the start and 4000 added while waiting: the size given to the worker
    // beforehand was out of date and must not be used for the upload.
    QCOMPARE(part.value("size").toInteger(), qint64(9000));
    QCOMPARE(part.value("sha256").toString(), sha);
}

void TestUploadThread::readinessSeesGrowingFile()
{
    const QString path = m_dir->filePath(QStringLiteral("recording.mp4"));
    QVERIFY(!WriteFile(path, 5000).isEmpty());
    FakeSleep sleep;
    bool grown = false;
    // The file is opened and closed within the pause, so a look for open writers finds nobody.
    // Just the sizes before and after the pause, 5000 and 8000, reveal the growth.
    sleep.OnCall = [&](int ms) {
        if (ms == 500 && !grown) { // the recorder appends while the check waits
            QFile f(path);
            if (f.open(QIODevice::Append))
                f.write(QByteArray(3000, 'g'));
            grown = true;
        }
    };
    auto *worker = MakeWorker(path, 5000, m_account);
    worker->SetFromFolderMonitor(true);
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);

    QCOMPARE(outcome->Log.filter(QStringLiteral("Invalid file ")).size(), 1);
    // The first pause of 500 ms sees the growth and leads to one wait of seven seconds; the second
    // finds the size steady, and the upload begins.
    QCOMPARE(sleep.Calls.count(500), 2);
    QCOMPARE(sleep.Calls.count(1000), 7);
    QCOMPARE(outcome->VideoId, QByteArray("1"));
    const auto created = m_sim->journal(QStringLiteral("/api/me/videos/new"));
    QCOMPARE(created.size(), 1);
    // The slot has to announce the size found by the last check, 8000, and not the 5000 the worker
    // was created with.
    QCOMPARE(Field(created[0], QStringLiteral("size")), QStringLiteral("8000"));
    QCOMPARE(VideoOf(m_sim->state(), QStringLiteral("1")).value(QStringLiteral("size")).toInteger(), qint64(8000));
}

// A slow copy: the file grows through far more checks than a writer that sits still is given, and
// the upload starts once it is quiet.
void TestUploadThread::readinessWaitsAsLongAsTheFileGrows()
{
    const QString path = m_dir->filePath(QStringLiteral("copying.mp4"));
    QVERIFY(!WriteFile(path, 5000).isEmpty());
    auto writer = std::make_unique<QFile>(path);
    QVERIFY(writer->open(QIODevice::WriteOnly | QIODevice::Append));
    FakeSleep sleep;
    int waited = 0;
    sleep.OnCall = [&](int ms) {
        waited += ms;
        if (!writer || ms != 1000)
            return;
        // 200 s of copying, 1000 bytes a second of the countdowns, then the copy closes the file.
        writer->write(QByteArray(1000, 'c'));
        writer->flush();
        if (waited >= 200000)
            writer.reset();
    };
    auto *worker = MakeWorker(path, 5000, m_account);
    worker->SetFromFolderMonitor(true);
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);

    QVERIFY2(outcome->Log.filter(QStringLiteral("Invalid file ")).size() > 5, qPrintable(outcome->Errors.join('\n')));
    QCOMPARE(outcome->VideoId, QByteArray("1"));
    QVERIFY(outcome->Errors.isEmpty());
    const auto uploads = m_sim->journal(QStringLiteral("/upload/"));
    QCOMPARE(uploads.size(), 1);
    QFile final(path);
    QCOMPARE(uploads[0].value("files").toArray()[0].toObject().value("size").toInteger(), final.size());
}

void TestUploadThread::readinessFindsFirstRarPart_data()
{
    // Comma-separated names of the files to create. film.rar itself, the path given to the worker,
    // does not exist in any row.
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("uploaded"); // empty: nothing found, nothing uploaded
    QTest::newRow("part1") << "film.part1.rar"
                           << "film.part1.rar";
    QTest::newRow("part01") << "film.part01.rar"
                            << "film.part01.rar";
    QTest::newRow("part000001") << "film.part000001.rar"
                                << "film.part000001.rar";
    // Both names are candidates, and part1 comes before part01 in the list, so it is chosen
    // although either could be uploaded.
    QTest::newRow("first candidate wins") << "film.part1.rar,film.part01.rar"
                                          << "film.part1.rar";
    // part2 is not a candidate: sending it would mean starting an archive in the middle.
    QTest::newRow("later volume only") << "film.part2.rar"
                                       << "";
}

void TestUploadThread::readinessFindsFirstRarPart()
{
    QFETCH(QString, existing);
    QFETCH(QString, uploaded);
    for (const QString &name : existing.split(u','))
        QVERIFY(!WriteFile(m_dir->filePath(name), 700).isEmpty());
    FakeSleep sleep;
    auto *worker = MakeWorker(m_dir->filePath(QStringLiteral("film.rar")), 700, m_account);
    worker->SetFromFolderMonitor(true);
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);

    QCOMPARE(outcome->DoneCount, 1);
    const auto uploads = m_sim->journal(QStringLiteral("/upload/"));
    // The search is repeated over all five waits in case the first part still arrives. After that
    // the worker tries film.rar itself, and failing to open it gives the single error.
    if (uploaded.isEmpty()) {
        QCOMPARE(outcome->VideoId, QByteArray());
        QCOMPARE(outcome->Log.filter(QStringLiteral("Invalid file ---")).size(), 5);
        QVERIFY(uploads.isEmpty());
        QCOMPARE(outcome->Errors.size(), 1); // the file cannot be opened
    } else {
        // The part is found at the first check, so no attempt is logged as invalid. From then on
        // the found file's name is used for both the slot and the file part.
        QCOMPARE(outcome->VideoId, QByteArray("1"));
        QVERIFY(outcome->Log.filter(QStringLiteral("Invalid file ")).isEmpty());
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads[0].value("files").toArray()[0].toObject().value("filename").toString(), uploaded);
        QCOMPARE(Field(m_sim->journal(QStringLiteral("/api/me/videos/new")).value(0), QStringLiteral("name")),
                 NameWithoutExtension(uploaded));
    }
}

void TestUploadThread::linksInThePath_data()
{
    QTest::addColumn<bool>("fromMonitor");
    QTest::addColumn<QString>("where"); // "file": the item is a link; "folder": a folder of its path is
    QTest::addColumn<bool>("foreign");
    for (const bool fromMonitor : {true, false}) {
        const char *who = fromMonitor ? "watched" : "added by hand";
        for (const char *where : {"file", "folder"}) {
            QTest::addRow("%s, own link as %s", who, where) << fromMonitor << QString::fromLatin1(where) << false;
            QTest::addRow("%s, link of another user as %s", who, where)
                << fromMonitor << QString::fromLatin1(where) << true;
        }
    }
}

void TestUploadThread::linksInThePath()
{
    // The item's path leads to a private file elsewhere through a link, at its end or in its middle (a
    // folder swapped for a link before the item's turn): followed only when this user made the link.
    QFETCH(bool, fromMonitor);
    QFETCH(QString, where);
    QFETCH(bool, foreign);
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("private/clip.mp4"));
    QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("private"))));
    QVERIFY(!WriteFile(target, 3000).isEmpty());
    const bool inFile = where == QLatin1String("file");
    const QString link = m_dir->filePath(inFile ? QStringLiteral("clip.mp4") : QStringLiteral("sub"));
    const QString linked = inFile ? target : outside.filePath(QStringLiteral("private"));
    QVERIFY(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(link).constData()) == 0);
    if (foreign && ::lchown(QFile::encodeName(link).constData(), 65534, gid_t(-1)) != 0)
        QSKIP("giving a link to another user needs root");
    const QString path = inFile ? link : link + QStringLiteral("/clip.mp4");
    FakeSleep sleep;
    auto *worker = MakeWorker(path, 3000, m_account);
    worker->SetFromFolderMonitor(fromMonitor);
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);

    QCOMPARE(outcome->DoneCount, 1);
    const auto uploads = m_sim->journal(QStringLiteral("/upload/"));
    if (foreign) {
        const QString reason = ConstantText(QStringLiteral("sec_link_refused"));
        QCOMPARE(outcome->VideoId, QByteArray());
        QCOMPARE(outcome->Errors.size(), 1);
        QVERIFY2(outcome->Errors[0].contains(reason), qPrintable(outcome->Errors[0]));
        QCOMPARE(outcome->UnusedTexts.value(0), reason.toUtf8());
        QVERIFY(outcome->Final);
        QVERIFY(uploads.isEmpty());
        QVERIFY(sleep.Calls.isEmpty()); // no wait makes such a link acceptable
    } else {
        QCOMPARE(outcome->VideoId, QByteArray("1"));
        QVERIFY(!outcome->Final);
        QCOMPARE(uploads.size(), 1);
        const QJsonObject part = uploads[0].value("files").toArray()[0].toObject();
        QCOMPARE(part.value("filename").toString(), QStringLiteral("clip.mp4"));
        QCOMPARE(part.value("size").toInteger(), qint64(3000));
    }
}

void TestUploadThread::monitoredFileSwappedAfterCheck()
{
    // Another file of the same size takes the name after the readiness check: it is not sent.
    const QString path = m_dir->filePath(QStringLiteral("drop.mp4"));
    const QString other = m_dir->filePath(QStringLiteral("other.bin"));
    QVERIFY(!WriteFile(path, 4000).isEmpty());
    QVERIFY(!WriteFile(other, 4000).isEmpty());
    FakeSleep sleep;
    sleep.OnCall = [&](int ms) {
        if (ms == 500)
            ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData());
    };
    auto *worker = MakeWorker(path, 4000, m_account);
    worker->SetFromFolderMonitor(true);
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker);

    QVERIFY(!QFile::exists(other));
    QCOMPARE(outcome->VideoId, QByteArray());
    QCOMPARE(outcome->Errors.size(), 1);
    QVERIFY2(outcome->Errors[0].contains(ConstantText(QStringLiteral("sec_file_changed"))),
             qPrintable(outcome->Errors[0]));
    QVERIFY(outcome->Final);
    QVERIFY(m_sim->journal(QStringLiteral("/upload/")).isEmpty());
}

void TestUploadThread::swappedSinceSighting_data()
{
    QTest::addColumn<bool>("fromMonitor");
    QTest::addColumn<QString>("swap"); // what takes the name between the sighting and the send
    for (const bool fromMonitor : {true, false}) {
        const char *who = fromMonitor ? "watched" : "added by hand";
        QTest::addRow("%s, nothing", who) << fromMonitor << "none";
        QTest::addRow("%s, another file", who) << fromMonitor << "file";
        QTest::addRow("%s, a pipe", who) << fromMonitor << "pipe";
    }
}

void TestUploadThread::swappedSinceSighting()
{
    // The identity is the one the intake saw (or the monitor); a pipe must not hold the worker either.
    QFETCH(bool, fromMonitor);
    QFETCH(QString, swap);
    const QString path = m_dir->filePath(QStringLiteral("seen.mp4"));
    QVERIFY(!WriteFile(path, 2500).isEmpty());
    const std::optional<FileIdentity> seen = RegularFileIdentity(path);
    QVERIFY(seen);
    if (swap == QLatin1String("file")) {
        const QString other = m_dir->filePath(QStringLiteral("other.mp4"));
        QVERIFY(!WriteFile(other, 2500).isEmpty());
        QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    } else if (swap == QLatin1String("pipe")) {
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    FakeSleep sleep;
    auto *worker = MakeWorker(path, 2500, m_account);
    worker->SetFromFolderMonitor(fromMonitor);
    worker->SetFileIdentity(seen);
    worker->SetSleep(sleep.Fn());
    const auto outcome = Run(worker, {}, 20000);

    QVERIFY(outcome->Freed);
    const auto uploads = m_sim->journal(QStringLiteral("/upload/"));
    if (swap == QLatin1String("none")) {
        QCOMPARE(outcome->VideoId, QByteArray("1"));
        QCOMPARE(uploads.size(), 1);
        return;
    }
    const QString reason = ConstantText(swap == QLatin1String("pipe") ? QStringLiteral("sec_not_regular")
                                                                      : QStringLiteral("sec_file_changed"));
    QCOMPARE(outcome->VideoId, QByteArray());
    QCOMPARE(outcome->Errors.size(), 1);
    QVERIFY2(outcome->Errors[0].contains(reason), qPrintable(outcome->Errors[0]));
    QCOMPARE(outcome->UnusedTexts.value(0), reason.toUtf8());
    QVERIFY(outcome->Final);
    QVERIFY(uploads.isEmpty());
}

void TestUploadThread::largeSparseFile()
{
    // 3 GiB is 3221225472, beyond the largest signed 32-bit number, 2147483647, so a size kept in
    // an int anywhere on the way would come out wrong in the slot, the upload or the progress.
    const qint64 size = qint64(3) * 1024 * 1024 * 1024;
    const QString path = m_dir->filePath(QStringLiteral("big.mp4"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size)); // sparse: no disk space used
    }
    // Taken just before the worker starts. The peak value never goes down during the life of a
    // process, so earlier tests have to be subtracted.
    const qint64 peakBefore = PeakResidentKB();
    QVERIFY(peakBefore > 0);
    auto *worker = MakeWorker(path, size, m_account);
    // More than nine minutes instead of the usual one, since all 3 GiB really pass through the
    // connection even though the file takes no disk space.
    const auto outcome = Run(worker, {}, 550000);

    QVERIFY(outcome->Freed);
    QVERIFY2(outcome->Errors.isEmpty(), qPrintable(outcome->Errors.join(u'\n')));
    QCOMPARE(outcome->VideoId, QByteArray("1"));
    const auto created = m_sim->journal(QStringLiteral("/api/me/videos/new"));
    // value(0) gives an empty object when no request was made, so the comparison fails in an
    // orderly way where an index would read past the end.
    QCOMPARE(Field(created.value(0), QStringLiteral("size")), QStringLiteral("3221225472"));
    const auto uploads = m_sim->journal(QStringLiteral("/upload/"));
    QCOMPARE(uploads.value(0).value("files").toArray()[0].toObject().value("size").toInteger(), size);
    QVERIFY(outcome->Progress.last().Total > size);
    // Streamed from disk: the process never came near holding the file.
    const qint64 growthKB = PeakResidentKB() - peakBefore;
    // The limit is 128 MiB, 131072 KB, against 3145728 KB for the file. Buffers fit easily under
    // it, but holding even a twentieth of the file in memory would exceed it.
    QVERIFY2(growthKB < 128 * 1024, qPrintable(QString::number(growthKB)));
}

void TestUploadThread::bodyIsTheWholeFile_data()
{
    QTest::addColumn<qint64>("size");
    // Without a speed limit the body is read in pieces of 1 MiB, the last one short.
    const qint64 piece = 1024 * 1024;
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("a byte short of a piece") << piece - 1;
    QTest::newRow("one piece") << piece;
    QTest::newRow("a byte over a piece") << piece + 1;
    QTest::newRow("three pieces and a short one") << 3 * piece + 17;
}

void TestUploadThread::bodyIsTheWholeFile()
{
    QFETCH(qint64, size);
    const QString path = m_dir->filePath(QStringLiteral("pieces.mp4"));
    const QByteArray sha = WriteFile(path, size);
    QVERIFY(!sha.isEmpty());
    auto *worker = MakeWorker(path, size, m_account);
    worker->SetSendBufferSize(24 * 1024); // the default row; no limit makes the pieces larger
    const auto outcome = Run(worker);

    QVERIFY(outcome->Freed);
    QVERIFY2(outcome->Errors.isEmpty(), qPrintable(outcome->Errors.join(u'\n')));
    QCOMPARE(outcome->VideoId, QByteArray("1"));
    const QJsonObject file = m_sim->journal(QStringLiteral("/upload/")).value(0).value("files").toArray()[0].toObject();
    QCOMPARE(file.value(QStringLiteral("size")).toInteger(), size);
    QCOMPARE(file.value(QStringLiteral("sha256")).toString().toLatin1(), sha);
}

void TestUploadThread::fileChangesSizeDuringTheSend_data()
{
    QTest::addColumn<qint64>("newSize");
    const qint64 size = 2 * 1024 * 1024;
    QTest::newRow("shorter") << size / 2;
    QTest::newRow("longer") << size + 4096;
}

void TestUploadThread::fileChangesSizeDuringTheSend()
{
    QFETCH(qint64, newSize);
    const qint64 size = 2 * 1024 * 1024;
    const QString path = m_dir->filePath(QStringLiteral("changing.mp4"));
    QVERIFY(!WriteFile(path, size).isEmpty());
    auto *worker = MakeWorker(path, size, m_account);
    worker->SetMaxSpeed(1000); // two seconds for the file: it changes near the start
    bool changed = false;
    const auto outcome = Run(worker, [&](THttpUploadThread *, const TProgressNotify &n) {
        if (n.Total > 0 && !changed)
            changed = QFile::resize(path, newSize);
    });

    // Before the fix a shorter file left the host waiting for the rest of the body and the worker with
    // it; a longer one went out past the announced length and the host could not read the form.
    QVERIFY(changed);
    QVERIFY(outcome->Freed);
    QCOMPARE(outcome->DoneCount, 1);
    QCOMPARE(outcome->VideoId, QByteArray());
    QVERIFY2(outcome->Errors.join(u'\n').contains(QStringLiteral("changed its size while it was sent")),
             qPrintable(outcome->Errors.join(u'\n')));
    QVERIFY(!outcome->Final); // the next try sends the file as it is then
    QCOMPARE(VideoOf(m_sim->state(), QStringLiteral("1")).value(QStringLiteral("stage")).toString(),
             QStringLiteral("slot"));
}

QTEST_GUILESS_MAIN(TestUploadThread)
#include "tst_upload_thread.moc"
