#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/uploadworker.h"
#include "core/userprompt.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Looked up as a substring of the recorded prompt, so wording and the CRLF must match the
// scheduler's question exactly, while text around it may differ.
const QString ForceQuestion = QStringLiteral(
    "Do you want to force stop this upload?\r\nNOTE: It might be dangerous and it can crash whole program.");

// The scheduler's side of an upload, driven by the test: the upload-done and free events are raised
// by the test itself; RequestStop keeps the 20 s escalation on the test's clock.
class ScriptedWorker final : public QObject, public UploadWorkerControl
{
    Q_OBJECT

public:
    // The clock is held by reference, so advancing Rig::now is seen by workers that already exist.
    // The referenced variable must therefore outlive the worker.
    ScriptedWorker(int itemId, const quint32 &clock, int startDelay)
        : m_itemId(itemId)
        , m_clock(clock)
        , startDelay(startDelay)
    {}

    int ItemId() const override { return m_itemId; }
    bool IsWorking() const override { return working; }
    bool StopRequested() const override { return stopRequested; }
    bool FailedOutsideFile() const override { return outsideFile; }
    bool RequestStop() override
    {
        ++stopCalls;
        if (!stopRequested) {
            stopRequested = true;
            firstStopTick = m_clock;
            return false;
        }
        return m_clock - firstStopTick > 20000;
    }
    void ForceStop() override { forced = true; }
    void SetMaxSpeed(int kb) override { maxSpeed = kb; }
    void SetSendBufferSize(int bytes) override { sendBuffer = bytes; }
    QByteArray ResumeData() const override { return QByteArrayLiteral("resume"); }
    QStringList TakeLog() override { return std::exchange(log, {}); }
    bool FailureIsFinal() const override { return finalFailure; }

    bool working = true;
    bool finalFailure = false;
    bool stopRequested = false;
    bool forced = false;
    bool outsideFile = false;
    quint32 firstStopTick = 0;
    int stopCalls = 0;
    // -1 marks "never set". Zero can't serve for that because it is a real value here, meaning no
    // limit.
    int maxSpeed = -1;
    int sendBuffer = -1;
    // Taken from the item's Tries at creation, so the delay of an earlier attempt can still be
    // read after later attempts have changed the item.
    int startDelay = 0;
    QStringList log{QStringLiteral("worker line")};

private:
    int m_itemId;
    const quint32 &m_clock;
};

// Member order matters: progress is built from queue, and the scheduler from both. Destruction
// runs backwards, so the workers go first, before the scheduler and before the clock value they
// refer to.
struct Rig
{
    QTemporaryDir dir;
    UploadQueue queue;
    ProgressReporter progress{queue};
    std::unique_ptr<UploadScheduler> scheduler;
    // Fake milliseconds. Nothing advances this except a test, so limits can be checked to the
    // exact millisecond.
    quint32 now = 1000000;
    // Wall-clock time for the daily plan, kept apart from the tick counter: moving one doesn't
    // move the other.
    QDateTime localNow = QDateTime(QDate(2026, 5, 4), QTime(12, 0));
    // Owns the workers until the Rig ends, also after their item has let go of them. Tests can
    // therefore inspect finished workers and raise late events with pointers that are still valid.
    std::vector<std::unique_ptr<ScriptedWorker>> workers;
    bool failStarts = false;
    int saves = 0;

    // Creates real files, queues them as Ready and then applies the requested states. Nothing is
    // uploaded until the test calls the scheduler.
    explicit Rig(int itemCount, const QList<UpState> &states = {})
    {
        // The callbacks capture this, so a Rig has to stay at the address where it was built.
        queue.SetClock([this] { return now; });
        queue.SetQueueSaver([this] { ++saves; });
        progress.SetClock([this] { return now; });
        scheduler = std::make_unique<UploadScheduler>(queue, progress);
        scheduler->SetClock([this] { return now; });
        scheduler->SetLocalTime([this] { return localNow; });
        // Stands in for creating a real worker. A null result is how a start failure is simulated;
        // otherwise the new worker is appended, so the vector lists successful starts in order
        // across all items.
        scheduler->SetWorkerFactory([this](TUpSoubor *item) -> QObject * {
            if (failStarts)
                return nullptr;
            // The watched-file delay is passed as 0, so what is recorded here comes from the retry
            // count alone.
            workers.push_back(std::make_unique<ScriptedWorker>(item->Id, now, UploadStartDelaySec(*item, 0)));
            return workers.back().get();
        });
        QStringList paths;
        for (int i = 0; i < itemCount; ++i) {
            const QString path = dir.filePath(QStringLiteral("video%1.mp4").arg(i));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            // Each file gets a different size, 2048 bytes for the first, 4096 for the second and
            // so on.
            file.write(QByteArray(2048 * (i + 1), 'x'));
            paths << path;
        }
        queue.AddFilesToQueue(paths, nullptr, UpState::Ready);
        // Writes the state straight into the item, past the queue and scheduler. An item set to
        // Process this way has no worker. Items beyond the end of the list stay Ready.
        for (int i = 0; i < states.size() && i < itemCount; ++i)
            item(i)->State = states[i];
    }

    TUpSoubor *item(int index) const { return queue.List().Items(index); }
    // Gives null when the item has no worker, which is the case after its upload has ended, so
    // fetch the pointer beforehand if it's needed later.
    ScriptedWorker *workerOf(int index) const { return dynamic_cast<ScriptedWorker *>(item(index)->Worker.data()); }
    QList<UpState> states() const
    {
        QList<UpState> result;
        for (int i = 0; i < queue.List().Count(); ++i)
            result << item(i)->State;
        return result;
    }
    // The worker's end as a real worker raises it: the upload-done event, then the free event.
    void end(ScriptedWorker *worker, const QByteArray &videoId, const QByteArray &errorText = {})
    {
        // A failed QVERIFY returns from this helper only; the calling test goes on to its next
        // statement.
        QVERIFY(worker);
        // The done event must come while the item still refers to the worker, since the scheduler
        // finds the item through that pointer. The last argument is the text that ends up in the
        // item's Link.
        scheduler->UploadDone(worker, videoId, errorText, {}, {}, QByteArrayLiteral("File is in your account"));
        worker->working = false;
        // By the time this returns, a running queue has already put the next eligible item into
        // the slot; callers check that without running the event loop.
        scheduler->UploadWorkerFreed(worker);
    }
};

using S = UpState;

} // namespace

class TestScheduler : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so settings changed by one
    // can't leak into the next. Dropping the translation keeps the compared texts in their
    // built-in wording.
    void init()
    {
        Settings().ResetToDefaults();
        ClearTranslation();
    }

    // Relies on the default limit of two parallel uploads: items 0 and 1 start, and when item 0
    // ends item 2 takes its place while the active count stays at two.
    void parallelCountFillsSlotsInListOrder()
    {
        Rig rig(5);
        rig.scheduler->Start();
        QCOMPARE(rig.states(), (QList<S>{S::Process, S::Process, S::Ready, S::Ready, S::Ready}));
        QCOMPARE(rig.scheduler->ActiveUploads(), 2);

        rig.end(rig.workerOf(0), QByteArrayLiteral("v1"));
        QCOMPARE(rig.states(), (QList<S>{S::Done, S::Process, S::Process, S::Ready, S::Ready}));
        QCOMPARE(rig.scheduler->ActiveUploads(), 2);
        QCOMPARE(rig.item(0)->Link, QByteArrayLiteral("File is in your account"));
        // Success discards the resume data, because a finished upload has nothing left to
        // continue. The worker's log lines are moved into the item before the worker is let go.
        QCOMPARE(rig.item(0)->ChunkData, QByteArray());
        QCOMPARE(rig.item(0)->Log, QStringList{QStringLiteral("worker line")});
        QVERIFY(!rig.item(0)->Worker);
    }

    void holdPausesRunningItemsAndQueuesThemAgain()
    {
        Settings().up_max = 2;
        Rig rig(4, {S::Ready, S::Ready, S::Paused, S::Ready});
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        rig.scheduler->Start();
        ScriptedWorker *first = rig.workerOf(0);
        ScriptedWorker *second = rig.workerOf(1);
        second->stopRequested = true; // the user aborted it before the hold came

        rig.scheduler->SetHold(QStringLiteral("metered"));
        QVERIFY(first->stopRequested);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("metered"));
        rig.end(first, {}, QByteArrayLiteral("User stop"));
        rig.end(second, {}, QByteArrayLiteral("User stop"));
        // Paused without a try; the user's abort stays an abort; nothing new starts.
        QCOMPARE(rig.states(), (QList<S>{S::Paused, S::Aborted, S::Paused, S::Ready}));
        QCOMPARE(rig.item(0)->Tries, 0);
        QCOMPARE(rig.scheduler->ActiveUploads(), 0);
        rig.scheduler->StartNext(3);
        QCOMPARE(rig.item(3)->State, S::Ready);

        // The end of the hold queues only what the hold paused, and the queue goes on.
        rig.scheduler->SetHold({});
        QCOMPARE(rig.states(), (QList<S>{S::Process, S::Aborted, S::Paused, S::Process}));
        QCOMPARE(rig.item(0)->Tries, 0);
    }

    void holdEndingWhileAWorkerStillStopsQueuesItAtItsEnd()
    {
        Settings().up_max = 1;
        Rig rig(2);
        rig.scheduler->Start();
        ScriptedWorker *worker = rig.workerOf(0);
        rig.scheduler->SetHold(QStringLiteral("metered"));
        rig.scheduler->SetHold({});
        QCOMPARE(rig.item(0)->State, S::Process);
        rig.end(worker, {}, QByteArrayLiteral("User stop"));
        // Ready again and, with the slot free, started at once.
        QCOMPARE(rig.item(0)->State, S::Process);
        QVERIFY(rig.workerOf(0) != worker);
        QCOMPARE(rig.item(0)->Tries, 0);
        QCOMPARE(rig.item(1)->State, S::Ready);
    }

    void restartAfterWakeTakesOnlyStalledSends()
    {
        Settings().up_max = 4;
        Settings().pokusy_max = 0;
        Rig rig(4);
        rig.scheduler->Start();
        for (int i = 0; i < 4; ++i) {
            rig.item(i)->BytesTotal = 1000;
            rig.item(i)->BytesDone = 100;
        }
        rig.item(2)->BytesDone = 1000; // all sent: waits for its answer
        const QHash<qint32, qint64> atWake = rig.scheduler->SentByRunning();
        rig.item(1)->BytesDone = 200; // moved after the wake
        QCOMPARE(rig.scheduler->RestartStalled(atWake), 2);
        QList<ScriptedWorker *> workers;
        for (int i = 0; i < 4; ++i)
            workers << rig.workerOf(i);
        QVERIFY(workers[0]->stopRequested && workers[3]->stopRequested);
        QVERIFY(!workers[1]->stopRequested && !workers[2]->stopRequested);
        // Asked twice, a stop already under way is not asked again.
        QCOMPARE(rig.scheduler->RestartStalled(atWake), 0);

        rig.end(workers[0], {}, QByteArrayLiteral("User stop"));
        QCOMPARE(rig.item(0)->State, S::Process); // started again at once
        QCOMPARE(rig.item(0)->Tries, 0);
        QVERIFY(rig.workerOf(0) != workers[0]);
        // Without a retry left, a restart still is no failure; an ordinary failure is.
        rig.end(workers[1], {}, QByteArrayLiteral("HTTP 500"));
        QCOMPARE(rig.item(1)->State, S::Error);
    }

    // startDelays lists the delay in seconds for each attempt of the first item. The first attempt
    // isn't a retry, so two retries mean three attempts with delays 0, 2 and 4.
    void retryRule_data()
    {
        QTest::addColumn<int>("pokusyMax");
        QTest::addColumn<QList<int>>("startDelays");
        QTest::newRow("no retries") << 0 << QList<int>{0};
        QTest::newRow("two retries") << 2 << QList<int>{0, 2, 4};
    }
    void retryRule()
    {
        QFETCH(int, pokusyMax);
        QFETCH(QList<int>, startDelays);
        Settings().pokusy_max = pokusyMax;
        // With a single slot the attempts of item 0 run one after another, and item 1 can't put
        // its worker between them.
        Settings().up_max = 1;
        Rig rig(2);
        rig.scheduler->Start();
        for (int attempt = 0; attempt <= pokusyMax; ++attempt) {
            QCOMPARE(rig.item(0)->State, S::Process);
            rig.end(rig.workerOf(0), {}, QByteArrayLiteral("UP: Send(1) (HTTP:500)"));
        }
        // The last worker belongs to item 1, which took the slot after the final failure, so it is
        // left out. With two retries there are four workers and the first three are compared.
        // Writing i + 1 < size avoids an unsigned underflow on an empty vector.
        QList<int> delays;
        for (size_t i = 0; i + 1 < rig.workers.size(); ++i)
            delays << rig.workers[i]->startDelay;
        QCOMPARE(delays, startDelays);
        QCOMPARE(rig.item(0)->State, S::Error);
        QCOMPARE(rig.item(0)->StateText, QByteArrayLiteral("UP: Send(1) (HTTP:500)"));
        // Tries counts retries, not attempts: three failed attempts leave it at 2.
        QCOMPARE(rig.item(0)->Tries, pokusyMax);
        // The slot was given back and the next item took it.
        QCOMPARE(rig.item(1)->State, S::Process);
        QCOMPARE(rig.scheduler->ActiveUploads(), 1);
    }

    // A path the worker refused (another user's link, a pipe, a swapped file) is not tried again.
    void finalFailureIsNotRetried()
    {
        Settings().pokusy_max = 5;
        Settings().up_max = 1;
        Rig rig(2);
        rig.scheduler->Start();
        rig.workerOf(0)->finalFailure = true;
        rig.end(rig.workerOf(0), {}, QByteArrayLiteral("Its path leads through a link of another user."));
        QCOMPARE(rig.item(0)->State, S::Error);
        QCOMPARE(rig.item(0)->StateText, QByteArrayLiteral("Its path leads through a link of another user."));
        QCOMPARE(rig.item(0)->Tries, 0);
        QCOMPARE(rig.workers.size(), size_t(2));
        QCOMPARE(rig.item(1)->State, S::Process);

        // Re-upload takes the file as it is now; Resume keeps the one first seen.
        rig.item(0)->Identity = FileIdentity{1, 1};
        rig.queue.SetFileSighting([](const QString &) { return std::optional<FileIdentity>(FileIdentity{2, 2}); });
        rig.scheduler->QueueItems({rig.item(0)});
        QCOMPARE(rig.item(0)->Identity, std::optional<FileIdentity>(FileIdentity{1, 1}));
        rig.item(0)->State = S::Error;
        rig.scheduler->Reupload({rig.item(0)});
        QCOMPARE(rig.item(0)->Identity, std::optional<FileIdentity>(FileIdentity{2, 2}));
        QCOMPARE(rig.item(0)->State, S::Ready);
    }

    void failedStartFollowsRetryRule()
    {
        Settings().pokusy_max = 1;
        Rig rig(2);
        // No worker exists that could end later and trigger another pass, so Start() itself has to
        // carry both items through their retries and release the slots before it returns.
        rig.failStarts = true;
        rig.scheduler->Start();
        // Each nested pass takes the retried item again until its retries are used up.
        QCOMPARE(rig.states(), (QList<S>{S::Error, S::Error}));
        QCOMPARE(rig.item(0)->Tries, 1);
        QCOMPARE(rig.scheduler->ActiveUploads(), 0);
    }

    void pausedItemIsSkippedAndQueueMakesItEligible()
    {
        Settings().up_max = 1;
        Rig rig(3, {S::Ready, S::Paused, S::Ready});
        rig.scheduler->Start();
        rig.end(rig.workerOf(0), QByteArrayLiteral("v1"));
        QCOMPARE(rig.states(), (QList<S>{S::Done, S::Paused, S::Process}));

        rig.scheduler->QueueItems({rig.item(1)});
        QCOMPARE(rig.item(1)->State, S::Ready);
        // The workers so far are those of items 0 and 2. Item 1 is Ready again but the only slot
        // is busy, so it has to wait.
        QCOMPARE(rig.workers.size(), size_t(2));
        // Item 1 is picked although it stands above the item that just ended: each search for work
        // covers the list from the top rather than going on from the last position.
        rig.end(rig.workerOf(2), QByteArrayLiteral("v3"));
        QCOMPARE(rig.item(1)->State, S::Process);
    }

    // Pausing changes Ready items alone, and queueing changes Paused, Error and Aborted ones.
    // Running and finished items pass through both calls untouched.
    void pauseAndQueueTouchOnlyTheirStates()
    {
        Rig rig(6, {S::Ready, S::Paused, S::Process, S::Error, S::Aborted, S::Done});
        QList<TUpSoubor *> all;
        for (int i = 0; i < 6; ++i)
            all << rig.item(i);
        rig.item(3)->Tries = 2;
        rig.scheduler->PauseItems(all);
        QCOMPARE(rig.states(), (QList<S>{S::Paused, S::Paused, S::Process, S::Error, S::Aborted, S::Done}));
        rig.scheduler->QueueItems(all);
        QCOMPARE(rig.states(), (QList<S>{S::Ready, S::Ready, S::Process, S::Ready, S::Ready, S::Done}));
        // Queueing a failed item keeps its used-up retries, whereas a confirmed re-upload sets
        // them back to 0. Neither call starts anything on a queue that was never started.
        QCOMPARE(rig.item(3)->Tries, 2);
        QCOMPARE(rig.workers.size(), size_t(0));
    }

    void finishRunningAndStop()
    {
        Rig rig(4);
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        QSignalSpy finished(rig.scheduler.get(), &UploadScheduler::queueFinished);
        rig.scheduler->Start();
        // Both running uploads may finish, but their slots aren't refilled.
        rig.scheduler->FinishAndStop();
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("State: finishing upload ..."));
        rig.end(rig.workerOf(0), QByteArrayLiteral("v1"));
        rig.end(rig.workerOf(1), QByteArrayLiteral("v2"));
        QCOMPARE(rig.states(), (QList<S>{S::Done, S::Done, S::Ready, S::Ready}));
        // Two Ready items remain, so this isn't the end of the queue: no finished signal, and the
        // status text must not fall back to "ready".
        QCOMPARE(finished.count(), 0);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("State: finishing upload ..."));
        QVERIFY(rig.progress.ListRefreshRunning());
        QVERIFY(rig.scheduler->Stopped());
        QVERIFY(!rig.scheduler->StartRequested());
    }

    void queueFinishedWhenNothingIsLeft()
    {
        // Turns on every end-of-queue reaction at once, so a single finished upload has to trigger
        // the alert, the sound and the release of the sleep block.
        Settings().upozorneni = true;
        Settings().upozorneni_cas = 7;
        Settings().upozorneni_zvuk = true;
        Settings().prevent_sleep = true;
        Rig rig(1);
        QSignalSpy finished(rig.scheduler.get(), &UploadScheduler::queueFinished);
        QSignalSpy alerts(rig.scheduler.get(), &UploadScheduler::alertWanted);
        QSignalSpy sound(rig.scheduler.get(), &UploadScheduler::finishSoundWanted);
        QSignalSpy awake(rig.scheduler.get(), &UploadScheduler::keepAwakeWanted);
        QSignalSpy hint(rig.scheduler.get(), &UploadScheduler::trayHintChanged);
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        rig.scheduler->Start();
        QCOMPARE(awake.count(), 1);
        QCOMPARE(awake.at(0).at(0).toBool(), true);
        rig.end(rig.workerOf(0), QByteArrayLiteral("v1"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("State: ready ..."));
        QCOMPARE(alerts.count(), 1);
        // The arguments are title, body, kind and display time. Kind 2 marks the end of the whole
        // queue, while finishedUploadEffects expects 0 and 1 for single uploads. The 7 comes from
        // upozorneni_cas.
        QCOMPARE(alerts.at(0), (QList<QVariant>{QStringLiteral("Upload dokončen"), QString(), 2, 7}));
        QCOMPARE(sound.count(), 1);
        QCOMPARE(awake.last().at(0).toBool(), false);
        QCOMPARE(hint.last().at(0).toString(), QStringLiteral("Vidobrana Uploader"));
        QVERIFY(!rig.progress.ListRefreshRunning());
    }

    void emptyListStartEndsWithoutCompletion()
    {
        Rig rig(0);
        QSignalSpy finished(rig.scheduler.get(), &UploadScheduler::queueFinished);
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        rig.scheduler->Start();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("State: ready ..."));
        QCOMPARE(status.at(1).at(0).toString(), QStringLiteral("State: no files to upload ..."));
    }

    // The finish alert and the completion action follow only a run whose items were done.
    void completionOnlyAfterItemsDone_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("finished");
        QTest::newRow("items done") << "done" << 1;
        QTest::newRow("every item paused") << "paused" << 0;
        QTest::newRow("last upload failed") << "failed" << 0;
        QTest::newRow("last running item deleted") << "deleted" << 0;
        QTest::newRow("last running item aborted") << "aborted" << 0;
        QTest::newRow("abort all, then start") << "abort all" << 0;
        QTest::newRow("earlier run done, then only paused items") << "done, then paused" << 0;
    }
    void completionOnlyAfterItemsDone()
    {
        QFETCH(QString, run);
        QFETCH(int, finished);
        Settings().upozorneni = true;
        Settings().up_max = 1;
        Rig rig(2, run == "paused" ? QList<S>{S::Paused, S::Paused} : QList<S>{});
        QSignalSpy ended(rig.scheduler.get(), &UploadScheduler::queueFinished);
        QSignalSpy alerts(rig.scheduler.get(), &UploadScheduler::alertWanted);
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        rig.scheduler->Start();
        if (run != "paused") {
            rig.end(rig.workerOf(0), QByteArrayLiteral("v1"));
            if (run == "deleted") {
                rig.queue.RemoveItem(rig.item(1));
                rig.end(rig.workers.back().get(), {});
            } else if (run == "aborted") {
                rig.scheduler->AbortItems({rig.item(1)});
                rig.end(rig.workerOf(1), {});
            } else if (run == "abort all") {
                rig.scheduler->AbortAll();
                rig.end(rig.workerOf(1), {});
                QCOMPARE(ended.count(), 0);
                rig.scheduler->Start();
            } else {
                rig.end(rig.workerOf(1), run == "failed" ? QByteArray() : QByteArrayLiteral("v2"));
            }
        }
        if (run == "done, then paused") {
            QCOMPARE(ended.count(), 1);
            ended.clear();
            alerts.clear();
            const QString extra = rig.dir.filePath(QStringLiteral("extra.mp4"));
            QFile file(extra);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
            file.close();
            rig.queue.AddFilesToQueue({extra}, nullptr, UpState::Paused);
            QCOMPARE(rig.queue.List().Count(), 3);
            rig.scheduler->Start();
        }
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("State: ready ..."));
        QCOMPARE(ended.count(), finished);
        QCOMPARE(alerts.count(), finished);
    }

    // A failure that is not the file's own holds the whole queue and retries it ever later; the items
    // keep their tries, nothing counts as finished, and the status line says when the next try comes.
    void outageWaitsWithoutUsingTries()
    {
        Settings().pokusy_max = 0;
        Settings().upozorneni = true;
        Rig rig(3);
        QSignalSpy ended(rig.scheduler.get(), &UploadScheduler::queueFinished);
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        QSignalSpy tray(rig.scheduler.get(), &UploadScheduler::trayAnimationWanted);
        rig.scheduler->Start();
        auto failOutside = [&rig](int index) {
            rig.workerOf(index)->outsideFile = true;
            rig.end(rig.workerOf(index), {}, QByteArrayLiteral("UP: GetUrl (Socket:Connection refused)"));
        };
        const QList<int> expectedDelays{15000, 30000, 60000};
        for (int round = 0; round < 3; ++round) {
            failOutside(0);
            failOutside(1);
            QCOMPARE(rig.states(), (QList<S>{S::Ready, S::Ready, S::Ready}));
            QCOMPARE(rig.item(0)->Tries, 0);
            QVERIFY(rig.scheduler->WaitingForService());
            QCOMPARE(rig.scheduler->OutageDelayMs(), expectedDelays.at(round));
            QCOMPARE(rig.scheduler->ActiveUploads(), 0);
            QCOMPARE(rig.workers.size(), size_t(2 * (round + 1)));
            const QString nextTry =
                rig.localNow.addMSecs(expectedDelays.at(round)).toString(QStringLiteral("HH:mm:ss"));
            QCOMPARE(status.last().at(0).toString(),
                     QStringLiteral("State: the service cannot be reached, next try at %1 ...").arg(nextTry));
            QCOMPARE(tray.last().at(0).toBool(), false);
            rig.scheduler->RetryAfterOutage();
            QCOMPARE(rig.states(), (QList<S>{S::Process, S::Process, S::Ready}));
        }
        // The service answers again: the queue goes on, and a later outage starts from the first wait.
        rig.end(rig.workerOf(0), QByteArrayLiteral("v1"));
        QCOMPARE(rig.states(), (QList<S>{S::Done, S::Process, S::Process}));
        failOutside(1);
        QCOMPARE(rig.scheduler->OutageDelayMs(), 15000);
        QCOMPARE(ended.count(), 0);

        // Start asks at once; a stop ends the wait.
        rig.scheduler->Start();
        QVERIFY(!rig.scheduler->WaitingForService());
        QCOMPARE(rig.item(1)->State, S::Process);
        failOutside(1);
        QVERIFY(rig.scheduler->WaitingForService());
        rig.scheduler->FinishAndStop();
        QVERIFY(!rig.scheduler->WaitingForService());
        rig.end(rig.workerOf(2), QByteArrayLiteral("v3"));
        QCOMPARE(rig.states(), (QList<S>{S::Done, S::Ready, S::Done}));
        QCOMPARE(ended.count(), 0);
    }

    // Delete all is a stop of the user's: the next version check starts nothing until the user does.
    void deleteAllHoldsOverVersionCheck_data()
    {
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<bool>("userStarted");
        QTest::newRow("start at launch still owed") << true << false;
        QTest::newRow("user's start not yet repeated") << false << true;
    }
    void deleteAllHoldsOverVersionCheck()
    {
        QFETCH(bool, autoStart);
        QFETCH(bool, userStarted);
        Settings().nahravat_start = autoStart;
        Rig rig(2);
        if (userStarted) {
            rig.scheduler->Start();
            QCOMPARE(rig.scheduler->ActiveUploads(), 2);
        }
        rig.scheduler->StopAll();
        for (int i = rig.queue.List().Count() - 1; i >= 0; --i)
            rig.queue.RemoveItem(rig.item(i));
        for (const auto &worker : rig.workers)
            if (worker->stopRequested && worker->working)
                rig.end(worker.get(), {});
        QCOMPARE(rig.queue.List().Count(), 0);
        rig.queue.AddFilesToQueue({rig.dir.filePath(QStringLiteral("video1.mp4"))}, nullptr, UpState::Ready);
        const size_t started = rig.workers.size();

        rig.scheduler->VersionCheckSucceeded();
        QVERIFY(rig.scheduler->Stopped());
        QCOMPARE(rig.workers.size(), started);
        rig.scheduler->Start();
        QCOMPARE(rig.item(0)->State, S::Process);
    }

    // After a stop the last upload's end shows no speed, no remaining time and no running animation.
    void lastStoppedUploadRefreshesTotals_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("abort all") << true;
        QTest::newRow("window's end: finish and stop") << false;
    }
    void lastStoppedUploadRefreshesTotals()
    {
        QFETCH(bool, abort);
        Rig rig(3);
        QSignalSpy panels(&rig.progress, &ProgressReporter::panelTextChanged);
        QSignalSpy tray(rig.scheduler.get(), &UploadScheduler::trayAnimationWanted);
        QSignalSpy hint(rig.scheduler.get(), &UploadScheduler::trayHintChanged);
        rig.scheduler->Start();
        UploadProgressValues values;
        values.Speed = 300000;
        values.Eta = 100;
        values.Total = 40000000;
        values.Sent = 10000000;
        rig.progress.UploadProgress(rig.workerOf(0), values);
        rig.progress.UploadProgress(rig.workerOf(1), values);
        QCOMPARE(rig.progress.SpeedText(), QStringLiteral("293.0 kB/s"));
        // All within the second in which the totals were last shown.
        abort ? rig.scheduler->AbortAll() : rig.scheduler->FinishAndStop();
        rig.end(rig.workerOf(0), abort ? QByteArray() : QByteArrayLiteral("v1"));
        rig.end(rig.workerOf(1), abort ? QByteArray() : QByteArrayLiteral("v2"));
        QCOMPARE(rig.scheduler->ActiveUploads(), 0);
        QCOMPARE(rig.progress.SpeedText(), FormatSpeed(0));
        QCOMPARE(rig.progress.RemainingText(), QStringLiteral("00:00"));
        auto lastShown = [&panels](int panel) {
            for (qsizetype i = panels.count() - 1; i >= 0; --i)
                if (panels.at(i).at(0).toInt() == panel)
                    return panels.at(i).at(1).toString();
            return QString();
        };
        QCOMPARE(lastShown(1), FormatSpeed(0));
        QCOMPARE(lastShown(3), QStringLiteral("00:00"));
        QCOMPARE(tray.last().at(0).toBool(), false);
        QCOMPARE(hint.last().at(0).toString(), QStringLiteral("Vidobrana Uploader"));
    }

    void reuploadOfDoneItemAsks_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void reuploadOfDoneItemAsks()
    {
        QFETCH(bool, answer);
        ScopedScriptedPrompt prompt;
        prompt.prompt.yesNoAnswers << answer;
        Rig rig(3, {S::Done, S::Ready, S::Ready});
        // A non-zero start value separates the two answers: yes must reset it to 0, no must leave
        // the 3 alone.
        rig.item(0)->Tries = 3;
        // Stopped (nothing started yet): re-upload starts that one item and nothing else.
        rig.scheduler->Reupload({rig.item(0)});
        QCOMPARE(prompt.prompt.asked.size(), 1);
        QVERIFY(prompt.prompt.asked.at(0).contains(QStringLiteral("Do you really want to re-upload finished file?")));
        if (answer) {
            // Item 1 stays Ready although a second slot is free, which shows that a re-upload on a
            // stopped queue doesn't start the queue.
            QCOMPARE(rig.states(), (QList<S>{S::Process, S::Ready, S::Ready}));
            QCOMPARE(rig.item(0)->Tries, 0);
        } else {
            QCOMPARE(rig.states(), (QList<S>{S::Done, S::Ready, S::Ready}));
            QCOMPARE(rig.item(0)->Tries, 3);
        }
    }

    void reuploadSkipsRunningAndAsksOnlyForDone()
    {
        ScopedScriptedPrompt prompt;
        Settings().up_max = 3;
        Rig rig(3, {S::Error, S::Aborted, S::Ready});
        rig.scheduler->Start();
        QCOMPARE(rig.states(), (QList<S>{S::Error, S::Aborted, S::Process}));
        // Failed and aborted items restart without a question, since no finished upload would be
        // repeated. The running item is passed over: three workers in total means it didn't get a
        // second one.
        rig.scheduler->Reupload({rig.item(0), rig.item(1), rig.item(2)});
        QVERIFY(prompt.prompt.asked.isEmpty());
        QCOMPARE(rig.states(), (QList<S>{S::Process, S::Process, S::Process}));
        QCOMPARE(rig.workers.size(), size_t(3));
    }

    // The limit is applied when slots are filled, never by stopping uploads. Going from 2 to 4
    // starts two more at once, and going down to 1 leaves all four running.
    void raisingParallelCountStartsMoreLoweringStopsNothing()
    {
        Rig rig(6);
        QSignalSpy changed(rig.scheduler.get(), &UploadScheduler::parallelCountChanged);
        rig.scheduler->Start();
        QCOMPARE(rig.scheduler->ActiveUploads(), 2);
        rig.scheduler->SetParallelCount(4);
        QCOMPARE(rig.scheduler->ActiveUploads(), 4);
        QCOMPARE(Settings().up_max, 4);
        rig.scheduler->SetParallelCount(1);
        QCOMPARE(rig.scheduler->ActiveUploads(), 4);
        rig.end(rig.workerOf(0), QByteArrayLiteral("v1"));
        // Three uploads are still above the new limit of 1, so the freed slot stays empty and item
        // 4 keeps waiting.
        QCOMPARE(rig.scheduler->ActiveUploads(), 3);
        QCOMPARE(rig.item(4)->State, S::Ready);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().at(0).toInt(), 1);
    }

    void customParallelCount_data()
    {
        QTest::addColumn<QList<QString>>("answers");
        QTest::addColumn<int>("expected");
        // Numbers are forced into 1 to 100. Text that isn't a number gives 2 and not the nearest
        // bound.
        QTest::newRow("250 clamps to 100") << QList<QString>{QStringLiteral("250")} << 100;
        QTest::newRow("not a number gives 2") << QList<QString>{QStringLiteral("abc")} << 2;
        QTest::newRow("0 clamps to 1") << QList<QString>{QStringLiteral("0")} << 1;
        QTest::newRow("-5 clamps to 1") << QList<QString>{QStringLiteral("-5")} << 1;
        QTest::newRow("12") << QList<QString>{QStringLiteral("12")} << 12;
        // With no scripted answer the prompt acts as cancelled, and the old count has to survive.
        QTest::newRow("cancel keeps it") << QList<QString>{} << 5;
    }
    void customParallelCount()
    {
        QFETCH(QList<QString>, answers);
        QFETCH(int, expected);
        ScopedScriptedPrompt prompt;
        prompt.prompt.textAnswers = answers;
        // 5 differs from every clamped or fallback result, so the cancel row can't pass by
        // accident.
        Settings().up_max = 5;
        Rig rig(0);
        rig.scheduler->AskParallelCount();
        QCOMPARE(rig.scheduler->ParallelCount(), expected);
        QCOMPARE(prompt.prompt.asked.size(), 1);
    }

    void maxSpeedReachesEveryRunningWorker_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("expected");
        QTest::newRow("100") << QStringLiteral("100") << 100;
        QTest::newRow("not a number is no limit") << QStringLiteral("abc") << 0;
        QTest::newRow("negative is no limit") << QStringLiteral("-20") << 0;
    }
    void maxSpeedReachesEveryRunningWorker()
    {
        QFETCH(QString, answer);
        QFETCH(int, expected);
        ScopedScriptedPrompt prompt;
        prompt.prompt.textAnswers << answer;
        Settings().up_max = 3;
        // Starts with a real limit, so the rows that expect 0 prove that the old limit was
        // removed.
        Settings().max_speed = 50;
        Rig rig(4);
        rig.scheduler->Start();
        rig.scheduler->AskMaxSpeed();
        QVERIFY(prompt.prompt.asked.at(0).contains(QStringLiteral("Nastavit maximální rychlost (kB/s)")));
        QCOMPARE(Settings().max_speed, expected);
        QCOMPARE(rig.workers.size(), size_t(3));
        // Four items but three slots, hence three workers. Their fields begin at -1, so a match
        // shows that the new value reached uploads already in progress. The buffer has to be
        // worked out from the new limit, not from the 50 set before.
        for (const auto &worker : rig.workers) {
            QCOMPARE(worker->maxSpeed, expected);
            QCOMPARE(worker->sendBuffer, SendBufferSize(int(Settings().buffer), expected));
        }
    }

    void sendBufferSize_data()
    {
        QTest::addColumn<int>("buffer");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("expected");
        // The buffer value is a row number in the size table: row 3 is 24 kB. A limit of 0 means
        // none, and a limit above the row changes nothing.
        QTest::newRow("24 kB, no limit") << 3 << 0 << 24 * 1024;
        QTest::newRow("24 kB, limit above") << 3 << 100 << 24 * 1024;
        // A speed limit in kB/s below the chosen row picks the largest row that doesn't exceed it,
        // so 10 gives 8 kB, 16 gives 16 kB and 1000 gives 512 kB.
        QTest::newRow("24 kB, limit 10") << 3 << 10 << 8 * 1024;
        QTest::newRow("24 kB, limit 16") << 3 << 16 << 16 * 1024;
        // No row is small enough for 2 kB/s, so the limit itself becomes the size: 2 * 1024 = 2048
        // bytes.
        QTest::newRow("limit below the first row") << 3 << 2 << 2048;
        QTest::newRow("4 kB row") << 0 << 0 << 4096;
        QTest::newRow("largest row") << 14 << 0 << 32768 * 1024;
        QTest::newRow("limit equal to a row") << 1 << 5 << 4 * 1024;
        QTest::newRow("largest row, 1000 kB/s") << 14 << 1000 << 512 * 1024;
        // A hand-edited "buffer" outside the table is the key's default row, not the nearest end.
        QTest::newRow("row above the table") << 99 << 0 << 24 * 1024;
        QTest::newRow("row 15") << 15 << 0 << 24 * 1024;
        QTest::newRow("negative row") << -1 << 0 << 24 * 1024;
        // The replacement comes before the limit is applied: 99 turns into the 24 kB row, which
        // the limit of 10 then lowers to 8 kB.
        QTest::newRow("row above the table, limit 10") << 99 << 10 << 8 * 1024;
    }
    void sendBufferSize()
    {
        QFETCH(int, buffer);
        QFETCH(int, limit);
        QFETCH(int, expected);
        QCOMPARE(SendBufferSize(buffer, limit), expected);
        // Fifteen rows make 0 to 14 the valid numbers, so the "row 15" case is the first one past
        // the end.
        QCOMPARE(SendBufferTable().size(), 15);
    }

    // A retry waits two seconds per try, and this takes precedence over the delay for watched
    // files: three tries give 6, not 9. The watched-file delay applies to a first attempt only.
    void startDelay_data()
    {
        QTest::addColumn<int>("tries");
        QTest::addColumn<bool>("fromMonitor");
        QTest::addColumn<int>("expected");
        QTest::newRow("first try") << 0 << false << 0;
        QTest::newRow("first retry") << 1 << false << 2;
        QTest::newRow("third retry of a watched file") << 3 << true << 6;
        QTest::newRow("watched file") << 0 << true << 9;
    }
    void startDelay()
    {
        QFETCH(int, tries);
        QFETCH(bool, fromMonitor);
        QFETCH(int, expected);
        TUpSoubor item;
        item.Tries = tries;
        item.FromFolderMonitor = fromMonitor;
        QCOMPARE(UploadStartDelaySec(item, 9), expected);
    }

    void stopTwiceAndForcedStop()
    {
        ScopedScriptedPrompt prompt;
        Settings().up_max = 1;
        Rig rig(2);
        rig.scheduler->Start();
        // Kept in a local because the item drops its worker after the forced stop, while the later
        // checks still need it.
        ScriptedWorker *worker = rig.workerOf(0);
        rig.scheduler->StopUpload(rig.item(0));
        rig.now += 15000;
        // 15 s after the first request, so this is just one more polite stop and no question
        // appears.
        rig.scheduler->StopUpload(rig.item(0));
        QVERIFY(prompt.prompt.asked.isEmpty());

        // Now 21 s after the first request, past the 20 s limit, so each further stop asks. The
        // scripted answers are used in order: no, then yes.
        rig.now += 6000;
        prompt.prompt.yesNoAnswers << false << true;
        rig.scheduler->StopUpload(rig.item(0));
        QCOMPARE(prompt.prompt.asked.size(), 1);
        QVERIFY(prompt.prompt.asked.at(0).contains(ForceQuestion));
        // Answering no leaves everything as it was, so the next stop request can ask again.
        QCOMPARE(rig.item(0)->State, S::Process);
        QVERIFY(!worker->forced);

        rig.scheduler->StopUpload(rig.item(0));
        QCOMPARE(prompt.prompt.asked.size(), 2);
        QVERIFY(worker->forced);
        // The item is aborted and its slot released without waiting for the worker, which may
        // never report its end.
        QCOMPARE(rig.item(0)->State, S::Aborted);
        QVERIFY(!rig.item(0)->Worker);
        // The freed slot was filled at once.
        QCOMPARE(rig.item(1)->State, S::Process);
        QCOMPARE(rig.scheduler->ActiveUploads(), 1);

        // Whatever the abandoned worker still reports changes nothing.
        rig.scheduler->UploadDone(worker, QByteArrayLiteral("late"), {}, {}, {}, {});
        rig.scheduler->UploadWorkerFreed(worker);
        QCOMPARE(rig.item(0)->State, S::Aborted);
        QCOMPARE(rig.scheduler->ActiveUploads(), 1);
    }

    void stoppedUploadBecomesAborted()
    {
        Rig rig(3);
        rig.scheduler->Start();
        rig.scheduler->AbortItems({rig.item(0)});
        // Aborting only asks the worker to stop. The item takes its final state when the worker
        // ends.
        QVERIFY(rig.workerOf(0)->stopRequested);
        // No video id and no error text, together with an earlier stop request, count as aborted,
        // so no retry is used.
        rig.end(rig.workerOf(0), {});
        // Abort selected does not stop the queue: the slot refills.
        QCOMPARE(rig.states(), (QList<S>{S::Aborted, S::Process, S::Process}));
    }

    void abortAllStopsEveryWorker()
    {
        Rig rig(3);
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        rig.scheduler->Start();
        // Unlike aborting selected items, this stops the queue as well. That is why item 2 is
        // still Ready after both slots have become free.
        rig.scheduler->AbortAll();
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("State: upload stopped ..."));
        QVERIFY(rig.workerOf(0)->stopRequested);
        QVERIFY(rig.workerOf(1)->stopRequested);
        rig.end(rig.workerOf(0), {});
        rig.end(rig.workerOf(1), {});
        QCOMPARE(rig.states(), (QList<S>{S::Aborted, S::Aborted, S::Ready}));
        QCOMPARE(rig.scheduler->ActiveUploads(), 0);
    }

    void deletingARunningItemRemovesItWhenItEnds()
    {
        Rig rig(2);
        rig.scheduler->Start();
        // A running item can't leave the list while its worker refers to it, so removal asks for a
        // stop and the count stays at 2 until the worker has ended.
        rig.queue.RemoveItem(rig.item(0));
        QCOMPARE(rig.queue.List().Count(), 2);
        QVERIFY(rig.workerOf(0)->stopRequested);
        rig.end(rig.workerOf(0), {});
        QCOMPARE(rig.queue.List().Count(), 1);
        QCOMPARE(rig.scheduler->ActiveUploads(), 1);
    }

    void finishedUploadEffects()
    {
        Settings().balloon = true;
        Settings().balloon_time = 4;
        Settings().remove_finished = true;
        Rig rig(2);
        rig.item(0)->SubtitlesCZ = QStringLiteral("/subs/a.cz.srt");
        rig.item(0)->SubtitlesEN = QStringLiteral("/subs/a.en.srt");
        QSignalSpy alerts(rig.scheduler.get(), &UploadScheduler::alertWanted);
        QSignalSpy uploaded(rig.scheduler.get(), &UploadScheduler::videoUploaded);
        QSignalSpy subtitles(rig.scheduler.get(), &UploadScheduler::subtitlesWanted);
        rig.scheduler->Start();
        // The path and the second worker are fetched now, because the finished item leaves the
        // list and row numbers shift with it.
        const QString firstPath = rig.item(0)->Path;
        ScriptedWorker *second = rig.workerOf(1);
        // No free event follows for this worker, so the signals checked below for the finished
        // upload have to come from the done event.
        rig.scheduler->UploadDone(rig.workerOf(0), QByteArrayLiteral("abc"), {}, QByteArrayLiteral("http://s/x"), {},
                                  QByteArrayLiteral("http://long/x"));
        rig.end(second, {});

        QCOMPARE(rig.queue.List().Count(), 1); // the finished item was removed, the failed one stays
        QCOMPARE(uploaded.count(), 1);
        QCOMPARE(uploaded.at(0), (QList<QVariant>{QByteArrayLiteral("abc"), firstPath}));
        QCOMPARE(subtitles.count(), 2);
        QCOMPARE(subtitles.at(0).at(2).toByteArray(), QByteArrayLiteral("cz"));
        // The English subtitles are announced under the code "us", not "en". Czech comes first.
        QCOMPARE(subtitles.at(1).at(2).toByteArray(), QByteArrayLiteral("us"));
        QCOMPARE(alerts.count(), 2);
        // Kind 0 is a success and shows the short link even though a long one was given too. Kind
        // 1 is a failure and has no link. The 4 is balloon_time.
        QCOMPARE(alerts.at(0), (QList<QVariant>{QStringLiteral("video0.mp4"), QStringLiteral("http://s/x"), 0, 4}));
        QCOMPARE(alerts.at(1), (QList<QVariant>{QStringLiteral("video1.mp4"), QString(), 1, 4}));
    }

    void queueSaveAfterWorkerEndsEvery90Seconds()
    {
        Rig rig(4);
        rig.scheduler->Start();
        // The save is the event after the worker's end.
        auto end = [&rig](int index) {
            rig.end(rig.workerOf(index), QByteArrayLiteral("v"));
            QCoreApplication::processEvents();
        };
        // The first end saves at once, at tick 1000000. Exactly 90000 ms later is still too early,
        // and at 91000 ms the next save happens, so the gap must be more than 90 s.
        end(0);
        QCOMPARE(rig.saves, 1);
        rig.now += 90000;
        end(1);
        QCOMPARE(rig.saves, 1);
        rig.now += 1000;
        end(2);
        QCOMPARE(rig.saves, 2);
    }

    void timeWindow_data()
    {
        // planovac_ukoncit decides what the end of the window does: false lets running uploads
        // finish, true asks them to stop.
        QTest::addColumn<bool>("ukoncit");
        QTest::addColumn<QString>("endStatus");
        QTest::newRow("finish and stop") << false << QStringLiteral("State: finishing upload ...");
        QTest::newRow("abort all") << true << QStringLiteral("State: upload stopped ...");
    }
    void timeWindow()
    {
        QFETCH(bool, ukoncit);
        QFETCH(QString, endStatus);
        Settings().planovac = true;
        Settings().planovac_s = true;
        Settings().planovac_e = true;
        // The window runs over midnight, so its end falls on the next day.
        Settings().planovac_start = QStringLiteral("23:05");
        Settings().planovac_end = QStringLiteral("06:30");
        Settings().planovac_ukoncit = ukoncit;
        Rig rig(4);
        QSignalSpy status(rig.scheduler.get(), &UploadScheduler::statusTextChanged);
        rig.scheduler->EnableTimeWindow(true);
        QVERIFY(rig.scheduler->TimeWindowEnabled());

        // At 23:04:50 nothing may start. Thirty seconds later it is 23:05:20, and the start time
        // is matched by its minute, not by an exact second.
        rig.localNow = QDateTime(QDate(2026, 5, 4), QTime(23, 4, 50));
        // The timer handler is called directly because no event loop runs here to fire a real
        // timer.
        rig.scheduler->Timer2Timer();
        QCOMPARE(rig.scheduler->ActiveUploads(), 0);
        rig.localNow = rig.localNow.addSecs(30);
        rig.scheduler->Timer2Timer();
        QCOMPARE(rig.scheduler->ActiveUploads(), 2);
        QVERIFY(!rig.scheduler->Stopped());

        // The user stops within the same minute; the second tick of that minute does not restart.
        rig.scheduler->FinishAndStop();
        rig.localNow = rig.localNow.addSecs(30);
        QCOMPARE(rig.localNow.time().minute(), 5);
        rig.scheduler->Timer2Timer();
        QVERIFY(rig.scheduler->Stopped());
        QCOMPARE(rig.workers.size(), size_t(2));

        // Clears the stopped state. Without it the queue would already be stopped, and the end
        // tick at 06:30:01 would prove nothing.
        rig.scheduler->Start();
        rig.localNow = QDateTime(QDate(2026, 5, 5), QTime(6, 30, 1));
        rig.scheduler->Timer2Timer();
        QVERIFY(rig.scheduler->Stopped());
        QCOMPARE(status.last().at(0).toString(), endStatus);
        // The two workers from the first start are still running. Only the abort variant may have
        // asked them to stop.
        QCOMPARE(rig.workerOf(0)->stopRequested, ukoncit);

        // A tick with the plan switched off turns the timer off.
        Settings().planovac = false;
        rig.scheduler->Timer2Timer();
        QVERIFY(!rig.scheduler->TimeWindowEnabled());
    }

    // The window is a range, also across midnight: acted on at the first look and whenever the clock
    // has passed one of its ends since the last look, however long the machine slept in between.
    void timeWindowAsRange_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end"); // empty: no end set
        QTest::addColumn<QList<QDateTime>>("looks");
        QTest::addColumn<QList<bool>>("running");
        const QDate d1(2026, 5, 4);
        const QDate d2 = d1.addDays(1);
        auto at = [](const QDate &day, int hour, int minute) { return QDateTime(day, QTime(hour, minute)); };
        QTest::newRow("launched inside, across midnight")
            << "23:05"
            << "06:30" << QList<QDateTime>{at(d1, 1, 0)} << QList<bool>{true};
        QTest::newRow("launched outside, across midnight")
            << "23:05"
            << "06:30" << QList<QDateTime>{at(d1, 12, 0)} << QList<bool>{false};
        QTest::newRow("launched inside a day window")
            << "08:00"
            << "17:00" << QList<QDateTime>{at(d1, 12, 0)} << QList<bool>{true};
        QTest::newRow("the end minute is outside") << "08:00"
                                                   << "17:00" << QList<QDateTime>{at(d1, 17, 0)} << QList<bool>{false};
        QTest::newRow("woken inside after sleeping through the start")
            << "08:00"
            << "17:00" << QList<QDateTime>{at(d1, 7, 0), at(d1, 9, 30)} << QList<bool>{false, true};
        QTest::newRow("slept through the end")
            << "08:00"
            << "17:00" << QList<QDateTime>{at(d1, 12, 0), at(d1, 19, 0)} << QList<bool>{true, false};
        QTest::newRow("slept from before the start to after the end")
            << "08:00"
            << "17:00" << QList<QDateTime>{at(d1, 7, 0), at(d1, 18, 0)} << QList<bool>{false, false};
        QTest::newRow("slept through an end and the next start")
            << "08:00"
            << "17:00" << QList<QDateTime>{at(d1, 12, 0), at(d2, 9, 0)} << QList<bool>{true, true};
        QTest::newRow("across midnight, slept through the end")
            << "23:05"
            << "06:30" << QList<QDateTime>{at(d1, 23, 30), at(d2, 7, 45)} << QList<bool>{true, false};
        QTest::newRow("start only: no window to be inside at launch")
            << "08:00"
            << "" << QList<QDateTime>{at(d1, 9, 0), at(d2, 8, 0)} << QList<bool>{false, true};
    }
    void timeWindowAsRange()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QList<QDateTime>, looks);
        QFETCH(QList<bool>, running);
        Settings().planovac = true;
        Settings().planovac_s = true;
        Settings().planovac_start = start;
        Settings().planovac_e = !end.isEmpty();
        Settings().planovac_end = end;
        Rig rig(3);
        for (int i = 0; i < looks.size(); ++i) {
            rig.localNow = looks.at(i);
            if (i == 0)
                rig.scheduler->EnableTimeWindow(true);
            else
                rig.scheduler->Timer2Timer();
            QCOMPARE(!rig.scheduler->Stopped(), running.at(i));
            if (running.at(i))
                QCOMPARE(rig.scheduler->ActiveUploads(), 2);
        }
    }

    void startAfterVersionCheck_data()
    {
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<bool>("userStartedBefore");
        QTest::addColumn<int>("expectedActive");
        QTest::newRow("nothing asked") << false << false << 0;
        QTest::newRow("start at launch") << true << false << 2;
        QTest::newRow("user start repeated") << false << true << 2;
    }
    void startAfterVersionCheck()
    {
        QFETCH(bool, autoStart);
        QFETCH(bool, userStartedBefore);
        QFETCH(int, expectedActive);
        Settings().nahravat_start = autoStart;
        Rig rig(3);
        if (userStartedBefore) {
            // A start given while, say, the service could not take it: the slots stayed empty.
            rig.failStarts = true;
            // Start() with failing workers uses up the retries and leaves the items in Error, so
            // their state is put back to Ready by hand. That makes them eligible again without
            // starting them.
            Settings().pokusy_max = 5;
            rig.scheduler->Start();
            for (int i = 0; i < 3; ++i)
                rig.item(i)->State = S::Ready;
            rig.failStarts = false;
        }
        // A successful check starts the queue if automatic start is set or if an earlier start by
        // the user brought no upload. With neither, it does nothing.
        rig.scheduler->VersionCheckSucceeded();
        QCOMPARE(rig.scheduler->ActiveUploads(), expectedActive);
        if (expectedActive > 0) {
            QVERIFY(rig.scheduler->StartServed());
            QVERIFY(rig.scheduler->AutoStartDone());
        }
        // Served once: later checks do not start anything again.
        rig.scheduler->FinishAndStop();
        rig.scheduler->VersionCheckSucceeded();
        QVERIFY(rig.scheduler->Stopped());
    }

    void droppedEventsFromUnknownWorkersAreIgnored()
    {
        Rig rig(2);
        rig.scheduler->Start();
        // Carries the same item id as a real worker, so the test fails if events are matched by
        // id. What counts is the pointer held by the item.
        ScriptedWorker stranger(rig.item(0)->Id, rig.now, 0);
        rig.scheduler->UploadDone(&stranger, QByteArrayLiteral("x"), {}, {}, {}, {});
        QCOMPARE(rig.item(0)->State, S::Process);
        QCOMPARE(rig.scheduler->ActiveUploads(), 2);
        QCOMPARE(rig.scheduler->FindItemByWorker(&stranger), nullptr);
        QCOMPARE(rig.scheduler->FindItemByWorker(rig.workerOf(1)), rig.item(1));
    }

    // --- progress and totals ---

    void totalsExample()
    {
        // States are set directly and the scheduler never starts, so the totals depend on the
        // listed values alone.
        Rig rig(4, {S::Process, S::Process, S::Ready, S::Ready});
        rig.item(0)->Speed = 300000;
        rig.item(0)->Remaining = 30;
        rig.item(1)->Speed = 200000;
        rig.item(1)->Remaining = 50;
        rig.item(2)->SizeKB = 4096;
        rig.item(3)->SizeKB = 6144;
        QSignalSpy panels(&rig.progress, &ProgressReporter::panelTextChanged);
        QSignalSpy hint(&rig.progress, &ProgressReporter::trayHintChanged);
        rig.progress.RefreshTotals(0);
        QCOMPARE(rig.progress.TotalSpeedKB(), 500000.0 / 1024.0);
        // The running speeds add up to 500000 B/s, or 488.28125 kB/s. The waiting 4096 + 6144 =
        // 10240 kB need about 20.97 s at that speed, and the 50 s of the slower running upload are
        // added: 70.97 s.
        QVERIFY(qAbs(rig.progress.TotalRemainingSeconds() - (10240.0 / 488.28125 + 50.0)) < 1e-9);
        QCOMPARE(qRound(rig.progress.TotalRemainingSeconds()), 71);
        QCOMPARE(rig.progress.SpeedText(), QStringLiteral("488.3 kB/s"));
        // The text cuts the fraction off: 70.97 s shows as 01:10, although rounding gives 71.
        QCOMPARE(rig.progress.RemainingText(), QStringLiteral("01:10"));
        QCOMPARE(panels.count(), 3);
        QCOMPARE(hint.last().at(0).toString(), QStringLiteral("488.3 kB/s | 01:10"));
    }

    void totalsWithoutRunningUploads()
    {
        Rig rig(2, {S::Ready, S::Done});
        // A speed left over on a finished item must not enter the sum. With a total speed of 0,
        // the waiting item must not lead to a division by zero either, so the time shows as 00:00.
        rig.item(1)->Speed = 1000;
        rig.progress.RefreshTotals(0);
        QCOMPARE(rig.progress.SpeedText(), QStringLiteral("0 B/s"));
        QCOMPARE(rig.progress.RemainingText(), QStringLiteral("00:00"));
    }

    void totalsAtMostOncePerSecond()
    {
        Rig rig(1, {S::Process});
        QSignalSpy hint(&rig.progress, &ProgressReporter::trayHintChanged);
        rig.progress.RefreshTotals(0);
        // Calls at 0, 100 and 999 ms give one update, and the call at exactly 1000 ms gives the
        // second. That one starts a new period, so the call right after it is dropped.
        rig.now += 100;
        rig.progress.RefreshTotals(0);
        rig.now += 899;
        rig.progress.RefreshTotals(0);
        QCOMPARE(hint.count(), 1);
        rig.now += 1;
        rig.progress.RefreshTotals(0);
        rig.progress.RefreshTotals(1);
        QCOMPARE(hint.count(), 2);
    }

    void progressNotifications()
    {
        Rig rig(2);
        rig.scheduler->Start();
        QSignalSpy rows(&rig.progress, &ProgressReporter::rowChanged);
        QSignalSpy hint(&rig.progress, &ProgressReporter::trayHintChanged);
        // The counter is static and shared by all reporters, so the test compares the growth and
        // not the absolute value.
        const qint64 before = ProgressReporter::SessionBytes();
        for (int i = 1; i <= 5; ++i) {
            rig.now += 100;
            UploadProgressValues v;
            v.StartTick = 7;
            v.Speed = 1000;
            v.Elapsed = 3;
            v.Eta = 12;
            v.LastTick = rig.now;
            v.Total = 10000;
            v.Sent = i * 1000;
            v.Delta = 1000;
            rig.progress.UploadProgress(rig.workerOf(1), v);
        }
        // Every report updates its row, but the totals are refreshed once, because all five
        // reports fall within half a second.
        QCOMPARE(rows.count(), 5);
        QCOMPARE(rows.last().at(0).toInt(), 1);
        QCOMPARE(hint.count(), 1);
        // The session count adds up Delta, five times 1000. Adding Sent instead would give 15000.
        QCOMPARE(ProgressReporter::SessionBytes() - before, 5000);
        const TUpSoubor *item = rig.item(1);
        QCOMPARE(item->Percent, quint8(50));
        QCOMPARE(item->Speed, 1000.0);
        QCOMPARE(item->Remaining, 12.0);
        // 10000 - 5000 bytes are left, which is 4.88 kB, cut down to 4.
        QCOMPARE(item->RemainingKB, 4);
        QCOMPARE(item->Elapsed, 3.0);
        QCOMPARE(item->StartTick, 7u);
    }

    // A failure while progress is shown is logged with the readable class name, as every log line has it.
    void progressErrorNamesItsClass()
    {
        Rig rig(1);
        rig.scheduler->Start();
        // Replaces the reporter's clock alone, so the failure arises inside UploadProgress, which
        // has to catch it and log it.
        rig.progress.SetClock([]() -> quint32 { throw std::out_of_range("tick out of range"); });
        // The log is shared by the process, so older entries would spoil the count below.
        ErrorLog().clear();
        UploadProgressValues v;
        v.Total = 100;
        v.Sent = 10;
        rig.progress.UploadProgress(rig.workerOf(0), v);
        QCOMPARE(ErrorLog().size(), 1);
        QVERIFY2(ErrorLog().first().endsWith(QStringLiteral("AP: Progress (std::out_of_range:tick out of range)")),
                 qPrintable(ErrorLog().first()));
    }

    void progressEdgeCases_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("speed");
        // A total of 0 must give 0 percent and no division by zero.
        QTest::newRow("total 0") << qint64(0) << qint64(0) << 0 << 500.0;
        // 3000 of 1000 bytes would be 300 percent. The value is held at 100 and the reported speed
        // of 500 is replaced by 0.
        QTest::newRow("more sent than planned") << qint64(1000) << qint64(3000) << 100 << 0.0;
        // 99.5 percent becomes 100, while the 0.4 percent of the next row becomes 0.
        QTest::newRow("rounds to nearest") << qint64(1000) << qint64(995) << 100 << 500.0;
        QTest::newRow("just started") << qint64(1000) << qint64(4) << 0 << 500.0;
    }
    void progressEdgeCases()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, sent);
        QFETCH(int, percent);
        QFETCH(double, speed);
        Rig rig(1);
        rig.scheduler->Start();
        UploadProgressValues v;
        v.Speed = 500;
        v.Total = total;
        v.Sent = sent;
        rig.progress.UploadProgress(rig.workerOf(0), v);
        QCOMPARE(int(rig.item(0)->Percent), percent);
        QCOMPARE(rig.item(0)->Speed, speed);
    }

    void progressOfUnknownWorkerIsIgnored()
    {
        Rig rig(1);
        // Has the id of item 0, but the scheduler never started and the item holds no worker, so
        // its report must not touch the row.
        ScriptedWorker stranger(rig.item(0)->Id, rig.now, 0);
        QSignalSpy rows(&rig.progress, &ProgressReporter::rowChanged);
        UploadProgressValues v;
        v.Delta = 12345;
        v.Total = 100;
        v.Sent = 50;
        rig.progress.UploadProgress(&stranger, v);
        QCOMPARE(rows.count(), 0);
        QCOMPARE(ProgressReporter::SessionBytes(), 0);
        QCOMPARE(rig.item(0)->Percent, quint8(0));
    }

    void stalledUploadKeepsCountingElapsed()
    {
        Rig rig(2);
        rig.scheduler->Start();
        QVERIFY(rig.progress.ListRefreshRunning());
        QSignalSpy rows(&rig.progress, &ProgressReporter::rowChanged);
        const quint32 started = rig.item(0)->StartTick;
        // At the first timer tick this makes item 1's last report 1 s old, so its row is left
        // alone and one row change is counted, the one for item 0.
        rig.item(1)->LastTick = rig.now + 9000; // item 1 reported recently
        rig.now += 10000;
        rig.progress.tmrUpdateListTimer();
        QCOMPARE(rig.item(0)->Elapsed, 10.0);
        QCOMPARE(rows.count(), 1);
        rig.now += 1500;
        rig.progress.tmrUpdateListTimer();
        // Elapsed is recomputed from the start tick in whole seconds: 11500 ms gives 11, not 11.5.
        // Adding to the previous value would collect rounding errors.
        QCOMPARE(rig.item(0)->Elapsed, double((rig.now - started) / 1000));
        QCOMPARE(rig.item(0)->Elapsed, 11.0);
    }

    void countLabels()
    {
        Rig rig(7, {S::Done, S::Done, S::Process, S::Ready, S::Ready, S::Ready, S::Ready});
        QSignalSpy labels(&rig.progress, &ProgressReporter::countLabelsChanged);
        rig.progress.UpdateCountLabels();
        QCOMPARE(labels.count(), 1);
        // The running item is part of the total but of neither other label, so 2 done and 4 left
        // don't add up to 7.
        QCOMPARE(labels.at(0), (QList<QVariant>{QStringLiteral("Celkem: 7"), QStringLiteral("Hotovo: 2"),
                                                QStringLiteral("Zbývá: 4")}));
    }

    void errorsGoToTheLog()
    {
        Rig rig(1);
        // An error without a worker is still logged. The leading space in the expected ending
        // shows that something stands before the message on the line.
        rig.progress.UploadError(nullptr, QStringLiteral("UP: GetUrl (Socket:refused)"));
        QVERIFY(ErrorLog().last().endsWith(QStringLiteral(" UP: GetUrl (Socket:refused)")));
    }
};

// Creates a core application without a GUI, which the event processing in the queue-save test
// needs. The moc include has to follow because classes with Q_OBJECT are defined in this source
// file.
QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
