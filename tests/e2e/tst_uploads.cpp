// The scheduler, the upload starter and real upload workers against the service simulator.

#include "core/progress.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "service/uploadstarter.h"
#include "testsupport.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

namespace {

const QByteArray Email = QByteArrayLiteral("uploader@example.cz");
const QByteArray Password = QByteArrayLiteral("heslo123");
// Milliseconds. It is the upper limit for the polled checks, which go on as soon as their
// condition holds.
constexpr int Wait = 30000;

// Blocks in a local event loop until the answer is in. A failed request or an answer without a
// token gives an empty result, which Rig::start() treats as a failed setup.
QByteArray LogIn(const QString &baseUrl)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(baseUrl + QStringLiteral("/api/users/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The address is percent-encoded for the form body because of its "@". The password goes in as
    // it is, which works while it consists of letters and digits only.
    QNetworkReply *reply = network.post(request, "email=" + Email.toPercentEncoding() + "&password=" + Password);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray token =
        QJsonDocument::fromJson(reply->readAll()).object().value("access_token").toString().toUtf8();
    reply->deleteLater();
    return token;
}

// The whole upload side of the main window without its widgets.
struct Rig
{
    // The order of the members matters, as they are destroyed in reverse: the scheduler goes
    // before the progress reporter and the queue it was built on, and the sandbox goes last. The
    // lock and the records below go before the scheduler, so no worker may still be calling the
    // hooks by then; the destructor sees to that.
    SandboxHome home;
    SimServer sim;
    QTemporaryDir files;
    UploadQueue queue;
    ProgressReporter progress{queue};
    std::unique_ptr<UploadScheduler> scheduler;
    // Guards sleptMs, which the sleep hook writes on behalf of the workers and sleeps() reads from
    // the test.
    QMutex lock;
    std::map<const void *, int> sleptMs; // per worker
    // One entry per created worker, in order of creation, so its length is also the number of
    // attempts.
    QList<int> startDelays;
    int peakProcess = 0;
    // Every state change the queue reported, as the item's index from zero and its new state, in
    // the order of arrival.
    QList<QPair<int, UpState>> changes;

    bool start(int itemCount, const QStringList &faults = {}, qint64 fileSize = 4096)
    {
        QStringList args{QStringLiteral("--user"), QString::fromUtf8(Email + ':' + Password)};
        for (const QString &fault : faults)
            args << QStringLiteral("--fault") << fault;
        if (!sim.start(args))
            return false;
        qputenv("VIDOBRANA_API_URL", sim.baseUrl().toUtf8());
        qputenv("VIDOBRANA_UPLOAD_URL", sim.baseUrl().toUtf8());

        auto account = std::make_shared<TAcc>();
        account->UserName = Email;
        account->Password = Password;
        account->SetToken(LogIn(sim.baseUrl()));
        if (account->GetToken().isEmpty())
            return false;
        Settings().Accounts.AddOrReplace(account);

        scheduler = std::make_unique<UploadScheduler>(queue, progress);
        // An outage is waited out as the program does, only sooner.
        scheduler->SetOutageDelays(50, 400);
        UploadStarterHooks hooks;
        // Start delays are counted, not waited.
        hooks.sleep = [this](THttpUploadThread &worker, int ms) {
            QMutexLocker locker(&lock);
            sleptMs[&worker] += ms;
        };
        hooks.created = [this](THttpUploadThread *worker) { startDelays << worker->StartDelaySec(); };
        scheduler->SetWorkerFactory(MakeUploadStarter(*scheduler, progress, Settings().Accounts, hooks));
        QObject::connect(&queue, &UploadQueue::itemStateChanged, &queue, [this](int index) {
            changes.append({index, queue.List().Items(index)->State});
            int running = 0;
            for (int i = 0; i < queue.List().Count(); ++i)
                running += queue.List().Items(i)->State == UpState::Process ? 1 : 0;
            peakProcess = qMax(peakProcess, running);
        });

        QStringList paths;
        for (int i = 0; i < itemCount; ++i) {
            const QString path = files.filePath(QStringLiteral("film%1.mp4").arg(i));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(fileSize))
                return false;
            paths << path;
        }
        // The main window always picks a language; the service refuses an update without one.
        queue.Defaults().Lang = "cz";
        queue.AddFilesToQueue(paths, &queue.Defaults(), UpState::Ready);
        return queue.List().Count() == itemCount;
    }

    TUpSoubor *item(int index) const { return queue.List().Items(index); }
    int count(UpState state) const
    {
        int n = 0;
        for (int i = 0; i < queue.List().Count(); ++i)
            n += item(i)->State == state ? 1 : 0;
        return n;
    }
    // Asks both the scheduler and the queue. An item can reach its final state before its worker
    // is done, so tests wait for the state first and for this afterwards.
    bool idle() const { return scheduler->ActiveUploads() == 0 && !queue.IsAnyUploadRunning(); }
    QList<int> sleeps()
    {
        QMutexLocker locker(&lock);
        QList<int> result;
        for (const auto &entry : sleptMs)
            result << entry.second;
        // The map is ordered by worker address, which says nothing about time, so the values are
        // sorted to make them comparable. A worker that never called the sleep hook has no entry.
        std::sort(result.begin(), result.end());
        return result;
    }

    // Also runs when a check fails in the middle of an upload. The scheduler is still null if
    // start() gave up early.
    ~Rig()
    {
        // Never leave a worker calling into a scheduler that is going away.
        if (scheduler && !idle()) {
            scheduler->AbortAll();
            QTRY_VERIFY_WITH_TIMEOUT(idle(), Wait);
        }
        QTest::qWait(50); // let the last free events run
        // The account list is shared by the whole process, so the account must not stay behind for
        // the next test.
        Settings().Accounts.Clear();
    }
};

// Compact JSON without line breaks, passed to the simulator as a single argument after --fault.
QString Fault(const QJsonObject &fault)
{
    return QString::fromUtf8(QJsonDocument(fault).toJson(QJsonDocument::Compact));
}

} // namespace

class TestUploads : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row, because the tests change the shared settings. A
    // test sets its own values after this and before it starts the scheduler.
    void init() { Settings().ResetToDefaults(); }

    void twoSlotsFiveItems()
    {
        Rig rig;
        // Slow answers keep each upload running long enough for the order to show.
        QVERIFY(rig.start(5, {Fault({{"path", "/upload/*"}, {"delay_ms", 400}})}));
        QSignalSpy finished(rig.scheduler.get(), &UploadScheduler::queueFinished);
        rig.scheduler->Start();
        // No events have run since Start(), so both slots must have been filled within that call.
        QCOMPARE(rig.count(UpState::Process), 2);
        QCOMPARE(rig.item(0)->State, UpState::Process);
        QCOMPARE(rig.item(1)->State, UpState::Process);

        QTRY_COMPARE_WITH_TIMEOUT(rig.count(UpState::Done), 5, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), Wait);
        QCOMPARE(rig.peakProcess, 2);
        // Item 3 started only after one of the first two had ended.
        int firstEnd = -1;
        int thirdStart = -1;
        // Finds the first Done of any item and the first Process of index 2, which is the third
        // item. Their positions in the list of changes show which came first.
        for (int i = 0; i < rig.changes.size(); ++i) {
            if (firstEnd < 0 && rig.changes[i].second == UpState::Done)
                firstEnd = i;
            if (thirdStart < 0 && rig.changes[i].first == 2 && rig.changes[i].second == UpState::Process)
                thirdStart = i;
        }
        QVERIFY(firstEnd >= 0 && thirdStart > firstEnd);
        // The end of the queue is found when the last worker has freed itself, just after it went idle.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, Wait);
        QCOMPARE(rig.item(0)->Link, QByteArrayLiteral("File is in your account"));
        QVERIFY(rig.item(0)->Log.join(QLatin1Char('\n')).contains(QStringLiteral("End upload")));
        // The total belongs to the class and not to this Rig, so only a lower bound is checked: 5
        // x 4096 = 20480 bytes.
        QVERIFY(ProgressReporter::SessionBytes() >= 5 * 4096);
        QCOMPARE(int(rig.item(4)->Percent), 100);
    }

    void retriesThenError_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("pokusyMax");
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<QList<int>>("sleeps");
        QTest::addColumn<int>("uploads");
        // Refusals of this file; an outage is not one (see outageUsesNoTry).
        const QJsonObject slot400{{"path", "/api/me/videos/new"}, {"status", 400}, {"body", "{\"status\":400}"}};
        const QJsonObject refused{{"path", "/upload/"},
                                  {"body", "{\"status\":401,\"error\":\"invalid access token\"}"}};
        QTest::newRow("no retries") << slot400 << 0 << QList<int>{0} << QList<int>{} << 0;
        QTest::newRow("two retries") << slot400 << 2 << QList<int>{0, 2, 4} << QList<int>{2000, 4000} << 0;
        QTest::newRow("upload refused, two retries")
            << refused << 2 << QList<int>{0, 2, 4} << QList<int>{2000, 4000} << 3;
    }
    void retriesThenError()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, pokusyMax);
        QFETCH(QList<int>, delays);
        QFETCH(QList<int>, sleeps);
        QFETCH(int, uploads);
        Settings().pokusy_max = pokusyMax;
        Settings().up_max = 1;
        Rig rig;
        QVERIFY(rig.start(1, {Fault(fault)}));
        QSignalSpy finished(rig.scheduler.get(), &UploadScheduler::queueFinished);
        rig.scheduler->Start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(0)->State, UpState::Error, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), Wait);
        QCOMPARE(rig.startDelays, delays);
        QCOMPARE(rig.sleeps(), sleeps);
        QCOMPARE(rig.item(0)->Tries, pokusyMax);
        // The run ended with a failed item: no finish alert, no completion action.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(rig.sim.journal(QStringLiteral("/upload/")).size(), qsizetype(uploads));
        QVERIFY(rig.sim.journal(QStringLiteral("/api/me/videos/1/confirm")).isEmpty());
        QVERIFY(rig.item(0)->Link.isEmpty());
    }

    // A connection cut during the upload is the line's fault, not the file's: retried without a try.
    void droppedConnection_data()
    {
        QTest::addColumn<int>("pokusyMax");
        QTest::newRow("retries left") << 1;
        QTest::newRow("no retries") << 0;
    }
    void droppedConnection()
    {
        QFETCH(int, pokusyMax);
        Settings().pokusy_max = pokusyMax;
        Rig rig;
        // More than the socket buffers take in, so the drop meets a body still being sent.
        QVERIFY(rig.start(2, {Fault({{"path", "/upload/*"}, {"drop_after", 20000}, {"times", 1}})}, 32 << 20));
        rig.scheduler->Start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.count(UpState::Process) == 0 && rig.count(UpState::Ready) == 0, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), Wait);
        // One of the two uploads hit the drop; neither slot stays taken.
        QCOMPARE(rig.count(UpState::Done), 2);
        QCOMPARE(rig.item(0)->Tries + rig.item(1)->Tries, 0);
        QCOMPARE(rig.startDelays.size(), 3);
        QCOMPARE(rig.scheduler->ActiveUploads(), 0);
    }

    // With no retries at all, a service that answers 500 or cannot be reached does not use up the
    // queue: it waits, tries again, and uploads once the service is back; only then is the queue done.
    void outageUsesNoTry_data()
    {
        QTest::addColumn<QString>("outage");
        QTest::newRow("slot answers 500 three times") << "500";
        QTest::newRow("service unreachable, then back") << "unreachable";
    }
    void outageUsesNoTry()
    {
        QFETCH(QString, outage);
        Settings().pokusy_max = 0;
        Rig rig;
        const bool unreachable = outage == QLatin1String("unreachable");
        const QStringList faults{
            Fault({{"path", "/api/me/videos/new"}, {"status", 500}, {"body", "{\"status\":500}"}, {"times", 3}})};
        QVERIFY(rig.start(2, unreachable ? QStringList() : faults));
        QSignalSpy finished(rig.scheduler.get(), &UploadScheduler::queueFinished);
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        if (unreachable) {
            qputenv("VIDOBRANA_API_URL", "http://127.0.0.1:9");
            qputenv("VIDOBRANA_UPLOAD_URL", "http://127.0.0.1:9");
        }
        rig.scheduler->Start();
        if (unreachable) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.startDelays.size() >= 6, Wait);
            QCOMPARE(rig.count(UpState::Error), 0);
            QCOMPARE(finished.count(), 0);
            bool said = false;
            for (const QList<QVariant> &text : std::as_const(status))
                said |= text.at(0).toString().startsWith(QStringLiteral("State: the service cannot be reached"));
            QVERIFY(said);
            qputenv("VIDOBRANA_API_URL", rig.sim.baseUrl().toUtf8());
            qputenv("VIDOBRANA_UPLOAD_URL", rig.sim.baseUrl().toUtf8());
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(UpState::Done), 2, Wait);
        QCOMPARE(rig.item(0)->Tries + rig.item(1)->Tries, 0);
        QVERIFY(!rig.startDelays.contains(2)); // no retry's wait either
        if (!unreachable)
            QCOMPARE(rig.startDelays.size(), 5);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, Wait);
    }

    // The line dies after the service has read a request and before it answers. A slot or an upload
    // goes out on a fresh connection, so the attempt puts it on the wire once; the line's fault, it is
    // asked again after the queue's wait for the service (a new slot, no try used). A confirm or update
    // goes on the connection kept from the token check; libcurl finds it dead and sends the call once
    // more by itself on a fresh one (these calls are safe to resend), so the item keeps its one slot and
    // one body without waiting.
    void oneRequestPerAttempt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("tries");
        QTest::addColumn<QList<int>>("sleeps");
        QTest::addColumn<QStringList>("videos"); // the stage of each slot the service handed out
        const QStringList retried{"me", "new", "upload", "confirm", "update"};
        QTest::newRow("slot") << "/api/me/videos/new" << QStringList{"me", "new!"} + retried << 0 << QList<int>{}
                              << QStringList{"confirmed"};
        QTest::newRow("upload") << "/upload/" << QStringList{"me", "new", "upload!"} + retried << 0 << QList<int>{}
                                << QStringList{"slot", "confirmed"};
        QTest::newRow("confirm") << "/api/me/videos/*/confirm"
                                 << QStringList{"me", "new", "upload", "confirm!", "confirm", "update"} << 0
                                 << QList<int>{} << QStringList{"confirmed"};
        QTest::newRow("update") << "/api/me/videos/*/update"
                                << QStringList{"me", "new", "upload", "confirm", "update!", "update"} << 0
                                << QList<int>{} << QStringList{"confirmed"};
    }
    void oneRequestPerAttempt()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, calls);
        QFETCH(int, tries);
        QFETCH(QList<int>, sleeps);
        QFETCH(QStringList, videos);
        Settings().pokusy_max = 1;
        Settings().up_max = 1;
        Rig rig;
        // Longer than any body here: the line is cut right after the whole request has been read.
        QVERIFY(rig.start(1, {Fault({{"path", path}, {"drop_after", 1 << 30}, {"times", 1}})}));
        QVERIFY(rig.sim.clearJournal());
        rig.scheduler->Start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(0)->State, UpState::Done, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), Wait);

        QStringList seen;
        for (const QJsonObject &entry : rig.sim.journal()) {
            const QString served = entry.value("path").toString();
            QString call = served == "/api/me/"             ? "me"
                           : served == "/api/me/videos/new" ? "new"
                           : served == "/upload/"           ? "upload"
                                                            : served.section('/', -1);
            if (entry.value("dropped").toBool())
                call += '!';
            seen << call;
        }
        QVERIFY2(seen == calls, qPrintable(seen.join(u' ') + QStringLiteral(" instead of ") + calls.join(u' ')));
        QCOMPARE(rig.item(0)->Tries, tries);
        QCOMPARE(rig.sleeps(), sleeps);
        QStringList stages;
        for (const QJsonValue &video : rig.sim.state().value("videos").toArray())
            stages << video.toObject().value("stage").toString();
        QCOMPARE(stages, videos);
        QCOMPARE(rig.item(0)->Link, QByteArrayLiteral("File is in your account"));
    }

    void finishRunningAndStop()
    {
        Rig rig;
        QVERIFY(rig.start(4, {Fault({{"path", "/upload/*"}, {"delay_ms", 500}})}));
        QSignalSpy finished(rig.scheduler.get(), &UploadScheduler::queueFinished);
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        rig.scheduler->Start();
        // Called while two uploads run: these two may finish, the other two must stay Ready, and
        // queueFinished must not be sent.
        rig.scheduler->FinishAndStop();
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), Wait);
        QCOMPARE(rig.count(UpState::Done), 2);
        QCOMPARE(rig.count(UpState::Ready), 2);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("State: finishing upload ..."));
    }

    void abortAllDuringUpload()
    {
        Rig rig;
        // The 20 s delay makes sure that both uploads are still waiting for an answer when the
        // abort comes 300 ms later.
        QVERIFY(rig.start(3, {Fault({{"path", "/upload/*"}, {"delay_ms", 20000}})}));
        QSignalSpy finished(rig.scheduler.get(), &UploadScheduler::queueFinished);
        rig.scheduler->Start();
        QTest::qWait(300);
        rig.scheduler->AbortAll();
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), Wait);
        QCOMPARE(rig.item(0)->State, UpState::Aborted);
        QCOMPARE(rig.item(1)->State, UpState::Aborted);
        QCOMPARE(rig.item(2)->State, UpState::Ready);
        QCOMPARE(finished.count(), 0);
    }

    void reuploadWhileStoppedStartsOnlyThatItem()
    {
        Rig rig;
        QVERIFY(rig.start(3));
        // The scheduler was never started, so the slot that becomes free afterwards must not draw
        // in the other Ready items.
        rig.scheduler->Reupload({rig.item(1)});
        QCOMPARE(rig.item(1)->State, UpState::Process);
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(1)->State, UpState::Done, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), Wait);
        QCOMPARE(rig.item(0)->State, UpState::Ready);
        QCOMPARE(rig.item(2)->State, UpState::Ready);
    }

    void raisingTheCountStartsMore()
    {
        Rig rig;
        QVERIFY(rig.start(6, {Fault({{"path", "/upload/*"}, {"delay_ms", 400}})}));
        rig.scheduler->Start();
        QCOMPARE(rig.count(UpState::Process), 2);
        rig.scheduler->SetParallelCount(4);
        // The two extra uploads must start within SetParallelCount() itself, as no events run in
        // between.
        QCOMPARE(rig.count(UpState::Process), 4);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(UpState::Done), 6, Wait);
        QCOMPARE(rig.peakProcess, 4);
    }

    void speedLimitReachesRunningWorkers()
    {
        ScopedScriptedPrompt prompt;
        // The scripted answer to the question AskMaxSpeed() puts to the user, so that no dialog
        // waits for input.
        prompt.prompt.textAnswers << QStringLiteral("1000");
        // 64 kB at 1 kB/s would take longer than the test waits: only the raised limit lets it end.
        Settings().max_speed = 1;
        Rig rig;
        QVERIFY(rig.start(1, {}, 64 * 1024));
        rig.scheduler->Start();
        // Waits for the first bytes, so that the new limit meets a worker that is already sending
        // under the old one.
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(0)->BytesDone > 0, Wait);
        rig.scheduler->AskMaxSpeed();
        QCOMPARE(Settings().max_speed, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(0)->State, UpState::Done, Wait);
        QCOMPARE(int(rig.item(0)->Percent), 100);
    }
};

QTEST_MAIN(TestUploads)
#include "tst_uploads.moc"
