#include "faultsoak.h"

#include "core/companionfile.h"
#include "core/jsonfile.h"
#include "core/progress.h"
#include "core/queuefile.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "service/upload_thread.h"
#include "service/uploadstarter.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// The simulator is started with this user and the account in the settings signs in with it, so
// both sides must take the values from here.
const QString Email = QStringLiteral("soak@vidobrana.test");
const QString Password = QStringLiteral("soak-heslo");

// The API call of a journal entry.
QString CallOf(QString path)
{
    // A trailing slash is dropped so that "/api/me/" and "/api/me" count as the same call; the
    // size test keeps a bare "/" from becoming empty.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/api/me"))
        return QStringLiteral("me");
    if (path == QLatin1String("/api/users/login"))
        return QStringLiteral("login");
    if (path == QLatin1String("/api/me/videos/new"))
        return QStringLiteral("new");
    if (path == QLatin1String("/upload"))
        return QStringLiteral("upload");
    // The part between prefix and suffix is not checked, so any id matches:
    // "/api/me/videos/17/confirm" gives "confirm".
    if (path.startsWith(QLatin1String("/api/me/videos/")) && path.endsWith(QLatin1String("/confirm")))
        return QStringLiteral("confirm");
    if (path.startsWith(QLatin1String("/api/me/videos/")) && path.endsWith(QLatin1String("/update")))
        return QStringLiteral("update");
    return QStringLiteral("other");
}

// Returns the first field with that name. A missing field, an empty value and a value that is not
// a string give the same empty result, so callers can't tell them apart.
QString FieldOf(const QJsonObject &entry, const QString &name)
{
    for (const QJsonValue &field : entry.value(QStringLiteral("fields")).toArray())
        if (field.toObject().value(QStringLiteral("name")).toString() == name)
            return field.toObject().value(QStringLiteral("value")).toString();
    return {};
}

// The table is indexed by the numeric UpState, so its order and length must follow the enum.
// Numbers outside the range give "missing", which is how the -1 of an item not found in the
// settings file is printed.
QString StateName(int state)
{
    static const char *names[] = {"Ready", "Paused", "Process", "Error", "Aborted", "Done"};
    return state >= 0 && state < UpStateCount ? QLatin1String(names[state]) : QStringLiteral("missing");
}

// Everything the upload side of the main window has, without its widgets, and the queue's
// persistence in a settings file of its own.
struct SoakRound
{
    // Declared first because the members below are built on it: members are destroyed in reverse
    // order, so the queue outlives the scheduler and the queue file.
    UploadQueue queue;
    ProgressReporter progress{queue};
    std::unique_ptr<UploadScheduler> scheduler;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<QueueFile> queueFile;
    // Receiver of the workers' upload-done connections. SoakRound is no QObject itself, and Qt
    // drops the connections when this member is destroyed, so no handler runs on a dead round.
    QObject context;
    // Holds indexes, not pointers, because appending to attempts can move its elements. If a new
    // worker gets the address of a deleted one, its entry is overwritten and leads to the newer
    // attempt.
    std::map<const QObject *, int> attemptOf; // worker → index into attempts
    QList<SoakAttempt> attempts;

    // Asks both the scheduler's count of taken slots and the queue's item states, since either
    // could still show work after the other has settled.
    bool idle() const { return scheduler->ActiveUploads() == 0 && !queue.IsAnyUploadRunning(); }
    // Done and Error are the only end states accepted; an Aborted or Paused item keeps this false.
    // Attempts are checked as well as items, so that a worker whose done event has not yet arrived
    // holds the round open and its video id is not lost.
    bool allEnded() const
    {
        for (int i = 0; i < queue.List().Count(); ++i) {
            const UpState state = queue.List().Items(i)->State;
            if (state != UpState::Done && state != UpState::Error)
                return false;
        }
        for (const SoakAttempt &attempt : attempts)
            if (!attempt.ended)
                return false;
        return idle();
    }
};

// Polls in steps of 50 ms with qWait, which keeps the main thread's event loop running; a plain
// sleep would block the worker events the conditions depend on. The condition is tested before the
// deadline, so it is tested at least once even with 0 ms, and once more after the last wait.
bool WaitFor(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The state of each item the settings file holds, by path.
QMap<QString, int> SavedStates(const QString &file)
{
    // The file is read into a queue of its own, so the round's live queue is not touched by the
    // check.
    TJSONfile document(file, SettingsPassphrase());
    UploadQueue reloaded;
    ReadQueueSection(document, reloaded);
    QMap<QString, int> states;
    for (int i = 0; i < reloaded.List().Count(); ++i)
        states.insert(reloaded.List().Items(i)->Path, int(reloaded.List().Items(i)->State));
    return states;
}

SoakRoundData RunRound(SimServer &sim, const SoakOptions &options, int roundNumber, const QString &folder,
                       QRandomGenerator &random)
{
    SoakRoundData data;
    data.pokusyMax = options.pokusyMax;
    auto round = std::make_unique<SoakRound>();
    round->scheduler = std::make_unique<UploadScheduler>(round->queue, round->progress);
    round->scheduler->SetParallelCount(options.upMax);
    // Outages are waited out as the program does, only sooner.
    round->scheduler->SetOutageDelays(100, 1000);
    const QString settingsFile = folder + QStringLiteral("/queue-r%1.nast").arg(roundNumber);
    round->store = std::make_unique<SettingsStore>(Settings(), round->queue.Defaults());
    round->store->Open(settingsFile);
    round->queueFile = std::make_unique<QueueFile>(round->queue, *round->store, Settings());
    round->queueFile->WatchScheduler(*round->scheduler);

    UploadStarterHooks hooks;
    if (!options.realRetryWaits)
        hooks.sleep = [](THttpUploadThread &, int) {};
    if (options.clockScale > 1) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        const qint64 base = QDateTime::currentMSecsSinceEpoch();
        hooks.clock = [started, base, scale = options.clockScale] { return base + started->elapsed() * scale; };
    }
    SoakRound *r = round.get();
    hooks.created = [r](THttpUploadThread *worker) {
        r->attemptOf[static_cast<QObject *>(worker)] = int(r->attempts.size());
        r->attempts.append(SoakAttempt{worker->ItemId(), worker->StartDelaySec(), false, {}});
        // Raised in the main thread while the worker waits.
        QObject::connect(worker, &THttpUploadThread::OnUploadDone, &r->context,
                         [r](THttpThread *w, const QByteArray &videoId) {
                             SoakAttempt &attempt = r->attempts[r->attemptOf.at(static_cast<QObject *>(w))];
                             attempt.ended = true;
                             attempt.videoId = videoId;
                             attempt.outsideFile = static_cast<THttpUploadThread *>(w)->FailedOutsideFile();
                         });
    };
    round->scheduler->SetWorkerFactory(
        MakeUploadStarter(*round->scheduler, round->progress, Settings().Accounts, hooks));

    QStringList paths;
    for (int i = 0; i < options.items; ++i) {
        const QString path =
            folder + QStringLiteral("/r%1-film%2.mp4").arg(roundNumber).arg(i, 3, 10, QLatin1Char('0'));
        QFile file(path);
        QByteArray bytes(1024 + int(random.bounded(63 * 1024)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.bounded(256));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return data;
        paths << path;
    }
    round->queue.Defaults().Lang = "cz"; // what the window's language box gives new items
    round->queue.AddFilesToQueue(paths, &round->queue.Defaults(), UpState::Ready);

    round->scheduler->Start();
    data.ended = WaitFor([&] { return round->allEnded(); }, options.roundDeadlineMs);
    if (!data.ended) {
        round->scheduler->AbortAll();
        if (!WaitFor([&] { return round->idle(); }, 60000))
            (void)round.release(); // workers would call into a freed scheduler; keep it alive
    }
    data.activeUploads = r->scheduler->ActiveUploads();
    QTest::qWait(50); // the last free events

    // Slow answers still being served belong to this round's journal.
    WaitFor([&] { return sim.state().value(QStringLiteral("in_flight")).toInt(-1) == 0; }, options.slowMs + 30000);
    // What the program's own saves wrote: a finished upload is saved soon after it ends, so once
    // every Done item shows on disk (or a generous wait has passed) that is the state to check.
    const TUploadList &list = r->queue.List();
    QMap<QString, int> soonSaved;
    WaitFor(
        [&] {
            r->queueFile->WaitForSaves();
            soonSaved = SavedStates(settingsFile);
            for (int i = 0; i < list.Count(); ++i)
                if (list.Items(i)->State == UpState::Done && soonSaved.value(list.Items(i)->Path) != int(UpState::Done))
                    return false;
            return true;
        },
        30000);
    // The timed queue save, as the window makes it.
    r->queueFile->SaveQueue();
    r->queueFile->WaitForSaves();
    const QMap<QString, int> saved = SavedStates(settingsFile);
    CompanionFile companion;
    companion.Load(CompanionFile::PathBeside(settingsFile));
    for (int i = 0; i < list.Count(); ++i) {
        const TUpSoubor *item = list.Items(i);
        SoakItem soaked;
        soaked.id = item->Id;
        soaked.slotName = QFileInfo(item->Path).completeBaseName();
        soaked.path = item->Path;
        soaked.state = item->State;
        soaked.tries = item->Tries;
        soaked.soonSavedState = soonSaved.value(item->Path, -1);
        soaked.savedState = saved.value(item->Path, -1);
        data.items.append(soaked);
    }
    data.attempts = r->attempts;
    for (SoakItem &item : data.items)
        for (const SoakAttempt &attempt : data.attempts)
            if (attempt.itemId == item.id && !attempt.videoId.isEmpty())
                item.companionPath = companion.UploadedPathOf(QString::fromUtf8(attempt.videoId));
    data.journal = sim.journal();
    if (!options.journalFolder.isEmpty()) {
        QFile file(options.journalFolder + QStringLiteral("/round-%1.jsonl").arg(roundNumber));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            for (const QJsonObject &entry : data.journal)
                file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }
    data.simState = sim.state();
    sim.clearJournal();
    for (const QString &path : paths)
        QFile::remove(path);
    return data;
}

} // namespace

QStringList CheckSoakRound(const SoakRoundData &round, SoakFigures &figures)
{
    QStringList violations;
    ++figures.rounds;
    if (!round.ended)
        violations << QStringLiteral("the round did not end: an item stayed queued or running");
    if (round.activeUploads != 0)
        violations << QStringLiteral("%1 upload slots still taken at the end").arg(round.activeUploads);
    if (round.simState.isEmpty())
        violations << QStringLiteral("the simulator did not answer at the end");

    QMap<qint64, int> uploads, confirms, updates;
    QMap<qint64, QString> slotName;  // slot → the name its request carried
    QMap<QString, int> slotRequests; // name → slot requests
    for (const QJsonObject &entry : round.journal) {
        ++figures.requests;
        const QString call = CallOf(entry.value(QStringLiteral("path")).toString());
        ++figures.requestsByCall[call];
        const QString kind = entry.value(QStringLiteral("fault")).toObject().value(QStringLiteral("kind")).toString();
        if (!kind.isEmpty())
            ++figures.faults[kind];
        const qint64 video = entry.value(QStringLiteral("video_id")).toInteger();
        if (call == QLatin1String("new")) {
            const QString name = FieldOf(entry, QStringLiteral("name"));
            if (!name.isEmpty())
                ++slotRequests[name];
            if (video)
                slotName.insert(video, name);
        } else if (call == QLatin1String("upload")) {
            if (video)
                ++uploads[video];
            else
                ++figures.unattributedUploads;
        } else if (call == QLatin1String("confirm") && video) {
            ++confirms[video];
        } else if (call == QLatin1String("update") && video) {
            ++updates[video];
        }
    }
    // Confirm and update are asked again after a failure, within the try count (never below its
    // minimum); an upload body never. Both go on a kept connection, and libcurl sends one once more by
    // itself on a fresh connection when the kept one turns out dead before the answer: at most twice
    // per try.
    const int tries = 1 + std::max(round.pokusyMax, THttpUploadThread::MinConfirmRetries);
    auto doubled = [&](const QMap<qint64, int> &counts, const char *what, int allowed, int &figure) {
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > 1)
                ++figure;
            if (it.value() > allowed)
                violations
                    << QStringLiteral("slot %1 got %2 %3").arg(it.key()).arg(it.value()).arg(QLatin1String(what));
        }
    };
    doubled(uploads, "upload bodies", 1, figures.doubledUploads);
    doubled(confirms, "confirm calls", 2 * tries, figures.doubledConfirms);
    doubled(updates, "update calls", 2 * tries, figures.doubledUpdates);

    QMap<qint64, QString> stage;
    for (const QJsonValue &video : round.simState.value(QStringLiteral("videos")).toArray())
        stage.insert(video.toObject().value(QStringLiteral("id")).toInteger(),
                     video.toObject().value(QStringLiteral("stage")).toString());

    for (const SoakItem &item : round.items) {
        ++figures.items;
        const QString name = QStringLiteral("item %1 (%2)").arg(item.id).arg(item.slotName);
        QList<SoakAttempt> attempts;
        for (const SoakAttempt &attempt : round.attempts)
            if (attempt.itemId == item.id)
                attempts.append(attempt);
        figures.attempts += int(attempts.size());

        if (item.state == UpState::Done)
            ++figures.done;
        else if (item.state == UpState::Error)
            ++figures.error;
        else
            violations << name + QStringLiteral(" ended ") + StateName(int(item.state));
        if (item.savedState != int(item.state))
            violations << name + QStringLiteral(" was saved as ") + StateName(item.savedState);
        if (item.state == UpState::Done && item.soonSavedState != int(UpState::Done))
            violations << name + QStringLiteral(" is Done, but the program's own saves left it ") +
                              StateName(item.soonSavedState);
        if (item.state == UpState::Done && item.companionPath != item.path)
            violations << name + QStringLiteral(" is Done, but the companion file gives its video the path \"%1\"")
                                     .arg(item.companionPath);

        const auto outsideFailures = std::count_if(attempts.cbegin(), attempts.cend(), [](const SoakAttempt &a) {
            return a.videoId.isEmpty() && a.outsideFile;
        });
        if (attempts.size() != item.tries + 1 + outsideFailures)
            violations << name + QStringLiteral(": %1 attempts for %2 tries").arg(attempts.size()).arg(item.tries);
        if (item.state == UpState::Error && item.tries != round.pokusyMax)
            violations << name + QStringLiteral(" failed after %1 tries").arg(item.tries);
        if (item.tries > round.pokusyMax)
            violations << name + QStringLiteral(" was tried %1 times").arg(item.tries);
        int counted = 0;
        for (int i = 0; i < attempts.size(); ++i) {
            const SoakAttempt &attempt = attempts.at(i);
            if (attempt.startDelaySec != 2 * counted)
                violations << name + QStringLiteral(": attempt %1 waited %2 s").arg(i + 1).arg(attempt.startDelaySec);
            if (attempt.videoId.isEmpty() && !attempt.outsideFile)
                ++counted;
            if (!attempt.ended)
                violations << name + QStringLiteral(": attempt %1 never ended").arg(i + 1);
            const bool last = i == attempts.size() - 1;
            if (!attempt.videoId.isEmpty() && !(last && item.state == UpState::Done))
                violations << name + QStringLiteral(": attempt %1 succeeded but the item ended ").arg(i + 1) +
                                  StateName(int(item.state));
        }
        const int slotCount = slotRequests.value(item.slotName);
        if (slotCount > attempts.size()) {
            figures.surplusSlots += slotCount - int(attempts.size());
            violations << name +
                              QStringLiteral(": %1 slot requests in %2 attempts").arg(slotCount).arg(attempts.size());
        }

        if (item.state != UpState::Done || attempts.isEmpty())
            continue;
        const QByteArray videoId = attempts.last().videoId;
        const qint64 video = videoId.toLongLong();
        if (video <= 0) {
            violations << name + QStringLiteral(" is Done without a video id");
            continue;
        }
        if (slotName.value(video) != item.slotName)
            violations << name + QStringLiteral(" is Done with slot %1, which was asked for \"%2\"")
                                     .arg(video)
                                     .arg(slotName.value(video));
        if (!confirms.contains(video) || !updates.contains(video))
            violations << name +
                              QStringLiteral(" is Done but slot %1 has no %2 in the journal")
                                  .arg(video)
                                  .arg(confirms.contains(video) ? QStringLiteral("update") : QStringLiteral("confirm"));
        // Done needs the upload host to have taken the file; an unconfirmed video is Done only once
        // every try of the confirm call failed.
        const QString videoStage = stage.value(video);
        if (videoStage != QLatin1String("confirmed"))
            ++figures.doneNotConfirmed;
        if (videoStage == QLatin1String("slot")) {
            ++figures.doneNotStored;
            violations << name + QStringLiteral(" is Done, but the service holds no file for slot %1").arg(video);
        } else if (videoStage != QLatin1String("confirmed") && confirms.value(video) < tries) {
            violations << name + QStringLiteral(" is Done, but slot %1 stayed unconfirmed after %2 confirm calls")
                                     .arg(video)
                                     .arg(confirms.value(video));
        }
    }
    figures.violations += int(violations.size());
    return violations;
}

// The chances add up to 0.255. A "slow" answer holds its request for slowMs, 35 s by default, so
// raising that chance lengthens a run far more than raising the others.
QMap<QString, double> DefaultSoakChances()
{
    return {{QStringLiteral("drop_body"), 0.04},      {QStringLiteral("drop_answer"), 0.04},
            {QStringLiteral("status_500"), 0.04},     {QStringLiteral("slow"), 0.015},
            {QStringLiteral("malformed_json"), 0.04}, {QStringLiteral("html"), 0.04},
            {QStringLiteral("refused_token"), 0.04}};
}

// Changes process-wide state, so two runs must not overlap. The environment variables are put back
// and the accounts cleared at the end, but the other settings keep the values given here.
SoakResult RunFaultSoak(const SoakOptions &options, const std::function<void(const QString &)> &log)
{
    SoakResult result;
    QElapsedTimer clock;
    clock.start();
    SandboxHome home;
    SimServer sim;
    QTemporaryDir folder;
    if (!folder.isValid() || !sim.start({QStringLiteral("--user"), Email + QLatin1Char(':') + Password})) {
        result.setupError = QStringLiteral("the simulator did not start");
        return result;
    }
    // Kept for restoring at the end of the run; the early return above comes before any change and
    // needs no restoring.
    const QByteArray oldApi = qgetenv("VIDOBRANA_API_URL");
    const QByteArray oldUpload = qgetenv("VIDOBRANA_UPLOAD_URL");
    qputenv("VIDOBRANA_API_URL", sim.baseUrl().toUtf8());
    qputenv("VIDOBRANA_UPLOAD_URL", sim.baseUrl().toUtf8());

    AppSettings &settings = Settings();
    settings.ResetToDefaults();
    settings.up_max = options.upMax;
    settings.pokusy_max = options.pokusyMax;
    settings.timeout = options.timeoutMs;
    settings.PreserveFinished = true; // Done items stay in the saved queue, so their state can be read back
    auto account = std::make_shared<TAcc>();
    account->UserName = Email.toUtf8();
    account->Password = Password.toUtf8();
    // The sign-in is done before the faults are switched on, so no random fault can hit it. A
    // failed one is noticed below by its empty token.
    account->SetToken(sim.login(Email, Password).toUtf8());
    settings.Accounts.AddOrReplace(account);

    QJsonObject chance, limit;
    for (auto it = options.chance.cbegin(); it != options.chance.cend(); ++it)
        chance.insert(it.key(), it.value());
    for (auto it = options.limit.cbegin(); it != options.limit.cend(); ++it)
        limit.insert(it.key(), it.value());
    // The conditions run in order: the journal is cleared last, so that the sign-in and set-up are
    // not counted as requests of the first round. The seed travels as text, which carries all 64
    // bits exactly.
    if (account->GetToken().isEmpty() ||
        !sim.setRandomFaults({{QStringLiteral("seed"), QString::number(options.seed)},
                              {QStringLiteral("chance"), chance},
                              {QStringLiteral("limit"), limit},
                              {QStringLiteral("slow_ms"), options.slowMs}}) ||
        !sim.clearJournal()) {
        result.setupError = QStringLiteral("the simulator refused the sign-in or the fault set-up");
    } else {
        // Only the low 32 bits of the seed choose the file sizes and contents. One generator
        // serves all rounds, so each round gets different files while the same seed repeats the
        // sequence.
        QRandomGenerator random(quint32(options.seed));
        do {
            // CheckSoakRound raises figures.rounds, so the number is taken before it runs and
            // stays the same for files, messages and log line.
            const int number = result.figures.rounds + 1;
            SoakRoundData data = RunRound(sim, options, number, folder.path(), random);
            const QStringList violations = CheckSoakRound(data, result.figures);
            for (const QString &violation : violations)
                result.violations << QStringLiteral("round %1: ").arg(number) + violation;
            if (log)
                log(QStringLiteral("round %1: %2 requests, %3 Done, %4 Error, %5 violations, %6 s")
                        .arg(number)
                        .arg(data.journal.size())
                        .arg(int(std::count_if(data.items.begin(), data.items.end(),
                                               [](const SoakItem &i) { return i.state == UpState::Done; })))
                        .arg(int(std::count_if(data.items.begin(), data.items.end(),
                                               [](const SoakItem &i) { return i.state == UpState::Error; })))
                        .arg(violations.size())
                        .arg(clock.elapsed() / 1000));
            if (!data.ended)
                break; // the scheduler may still hold workers: no further round on it
        } while (result.figures.requests < options.minRequests && result.figures.rounds < options.maxRounds);
    }
    // A running process is not enough: it must also still answer a state request.
    result.simulatorAlive = sim.running() && !sim.state().isEmpty();
    if (!result.simulatorAlive)
        result.violations << QStringLiteral("the simulator is gone: ") + sim.errorOutput();
    settings.Accounts.Clear();
    qputenv("VIDOBRANA_API_URL", oldApi);
    qputenv("VIDOBRANA_UPLOAD_URL", oldUpload);
    result.elapsedMs = clock.elapsed();
    return result;
}

// Only formats: it takes the figures as they are and derives just the fault total and the number
// of retries.
QString SoakMarkdown(const SoakOptions &options, const SoakResult &result)
{
    const SoakFigures &f = result.figures;
    QString chances;
    // The separator depends on whether the text is still empty, which avoids a leading comma: two
    // entries become "html" 0.04, "slow" 0.015. The map yields them sorted by name.
    for (auto it = options.chance.cbegin(); it != options.chance.cend(); ++it)
        chances += QStringLiteral("%1\"%2\" %3")
                       .arg(chances.isEmpty() ? QString() : QStringLiteral(", "))
                       .arg(it.key())
                       .arg(it.value());
    QString md;
    md += QStringLiteral(
              "The scheduler with real upload workers (headless, a signed-in account) uploads rounds of %1 small "
              "files (1–64 KiB) with \"up_max\" %2, \"pokusy_max\" %3 and \"timeout\" %4 ms to the simulator, "
              "which draws a fault for each request (seed %5): %6; a \"slow\" answer comes after %7 ms. %8"
              "After each round the journal, the simulator's state, the queue as the program's own saves left "
              "it in a settings file (then after a timed save) and the companion file are checked.\n\n")
              .arg(options.items)
              .arg(options.upMax)
              .arg(options.pokusyMax)
              .arg(options.timeoutMs)
              .arg(options.seed)
              .arg(chances)
              .arg(options.slowMs)
              .arg(options.realRetryWaits && options.clockScale == 1
                       ? QStringLiteral("Retries wait their 2 s per try; the workers' clock is real. ")
                       : QStringLiteral("Retry waits are counted, not waited; the workers' clock runs %1 times "
                                        "faster. ")
                             .arg(options.clockScale));
    md += QStringLiteral("| | |\n|---|---|\n");
    // Both texts go into a single arg() call, so a "%1" or "%2" inside the first is not taken for
    // a placeholder when the second is filled in.
    auto row = [&](const QString &what, const QString &value) {
        md += QStringLiteral("| %1 | %2 |\n").arg(what, value);
    };
    row(QStringLiteral("rounds, time"), QStringLiteral("%1, %2 s").arg(f.rounds).arg(result.elapsedMs / 1000));
    QString calls;
    for (auto it = f.requestsByCall.cbegin(); it != f.requestsByCall.cend(); ++it)
        calls += QStringLiteral("%1%2 %3")
                     .arg(calls.isEmpty() ? QString() : QStringLiteral(", "))
                     .arg(it.key())
                     .arg(it.value());
    row(QStringLiteral("requests"), QStringLiteral("%1 (%2)").arg(f.requests).arg(calls));
    QString faults;
    int faultTotal = 0;
    for (auto it = f.faults.cbegin(); it != f.faults.cend(); ++it) {
        faults += QStringLiteral("%1%2 %3")
                      .arg(faults.isEmpty() ? QString() : QStringLiteral(", "))
                      .arg(it.key())
                      .arg(it.value());
        faultTotal += it.value();
    }
    row(QStringLiteral("faults injected"), QStringLiteral("%1 (%2)").arg(faultTotal).arg(faults));
    row(QStringLiteral("items: Done, Error"), QStringLiteral("%1: %2, %3").arg(f.items).arg(f.done).arg(f.error));
    // The first attempt of each item is no retry: 50 items with 63 attempts give 13 retries.
    row(QStringLiteral("attempts (retries)"), QStringLiteral("%1 (%2)").arg(f.attempts).arg(f.attempts - f.items));
    row(QStringLiteral("simulator alive at the end"),
        result.simulatorAlive ? QStringLiteral("yes") : QStringLiteral("**no**"));
    row(QStringLiteral("**slots with two upload bodies**"), QStringLiteral("**%1**").arg(f.doubledUploads));
    row(QStringLiteral("videos confirmed twice, updated twice"),
        QStringLiteral("%1, %2").arg(f.doubledConfirms).arg(f.doubledUpdates));
    row(QStringLiteral("slot requests beyond one per attempt"), QString::number(f.surplusSlots));
    row(QStringLiteral("upload bodies cut before their signed fields (not attributed)"),
        QString::number(f.unattributedUploads));
    row(QStringLiteral("Done items the service holds unconfirmed (of which no file stored)"),
        QStringLiteral("%1 (%2)").arg(f.doneNotConfirmed).arg(f.doneNotStored));
    // Uses the result's own list rather than f.violations, because RunFaultSoak adds an entry of
    // its own when the simulator is gone.
    row(QStringLiteral("**invariant violations**"), QStringLiteral("**%1**").arg(result.violations.size()));
    md += QLatin1Char('\n');
    if (!result.violations.isEmpty()) {
        md += QStringLiteral("Violations (first 20):\n\n");
        // mid() copes with a shorter list, so fewer than 20 violations are simply all printed.
        for (const QString &violation : result.violations.mid(0, 20))
            md += QStringLiteral("- ") + violation + QLatin1Char('\n');
        md += QLatin1Char('\n');
    }
    return md;
}
