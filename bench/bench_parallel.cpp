// Eight parallel uploads through the scheduler with the main window's list shown (offscreen): progress
// notifications per second per upload, and the share of wall time the main thread spends handling
// events. Reference: the same window idling for the same kind of interval in the same run. Then eight
// uploads without a limit against eight curl processes at once: the aggregate rate.

#include "benchsupport.h"

using namespace bench;

namespace {

// Eight curl uploads at once, their slots asked first; bytes over the time from the first start to the
// last end.
double CurlAggregateMBs(UploadRig &rig, const QStringList &paths)
{
    std::vector<QStringList> commands;
    for (const QString &path : paths)
        commands.push_back(CurlUploadCommand(rig, path));
    const double start = NowMs();
    std::vector<Child> children;
    for (const QStringList &command : commands)
        children.push_back(SpawnChild(command));
    double bytes = 0;
    for (const Child &child : children) {
        const CurlUpload upload = ParseCurlUpload(FinishChild(child));
        if (!upload.ok)
            return 0;
        bytes += upload.bytes;
    }
    return bytes / ((NowMs() - start) / 1000.0) / 1e6;
}

// The same files through one Start of the scheduler, from Start to the last upload's end.
double WorkerAggregateMBs(UploadRig &rig, const QStringList &paths)
{
    const int doneBefore = rig.count(UpState::Done);
    rig.queue->AddFilesToQueue(paths, &rig.queue->Defaults(), UpState::Ready);
    // The end is when the last item became Done, not when the check below sees it: the check comes
    // every 20 ms, a tenth of a round on a machine that sends a gigabyte in 0.2 s.
    double lastDone = 0, lastStarted = 0;
    const QMetaObject::Connection doneAt =
        QObject::connect(rig.queue.get(), &UploadQueue::itemStateChanged, rig.queue.get(), [&](int index) {
            const TUpSoubor *item = rig.queue->List().Items(index);
            if (item && item->State == UpState::Done)
                lastDone = NowMs();
            if (item && item->State == UpState::Process)
                lastStarted = NowMs();
        });
    const double start = NowMs();
    rig.scheduler().Start();
    // Asleep between events, as curl's side waits in read(): polling would take a share of the cores.
    UploadRig::waitQuietly([&] { return rig.idle() && rig.count(UpState::Ready) == 0; }, 600000);
    QObject::disconnect(doneAt);
    std::fprintf(stderr, "eight workers: the last started %.1f ms and the last was done %.1f ms after Start\n",
                 lastStarted - start, lastDone - start);
    const double seconds = ((lastDone > start ? lastDone : NowMs()) - start) / 1000.0;
    if (rig.count(UpState::Done) != doneBefore + int(paths.size()))
        return 0;
    double bytes = 0;
    for (const QString &path : paths)
        bytes += double(QFileInfo(path).size());
    return bytes / seconds / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateHome home;
    TimedApplication app(argc, argv);
    const QString machine = MachineText();
    constexpr int Uploads = 8;
    constexpr int LimitKB = 1000;
    const qint64 fileSize = qint64(32) << 20;
    constexpr int IdleMs = 5000;

    Settings().ResetToDefaults();
    Settings().up_max = Uploads;
    Settings().max_speed = LimitKB;
    UploadRig rig;
    if (!rig.start()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }
    const QStringList paths = rig.makeFiles(Uploads, fileSize, true);
    if (paths.isEmpty())
        return 2;
    rig.queue->AddFilesToQueue(paths, &rig.queue->Defaults(), UpState::Ready);
    rig.window->show();
    UploadRig::waitFor([] { return false; }, 500);

    Heartbeat heartbeat;
    // Reference: the same window with the same items, nothing running.
    heartbeat.start();
    app.resetBusy();
    double start = NowMs();
    UploadRig::waitFor([] { return false; }, IdleMs);
    const double idleWall = NowMs() - start;
    const double idleBusy = app.busyMs();
    const double idleGap = heartbeat.longestGapMs();
    const double idleLongestEvent = app.longestEventMs();

    heartbeat.start();
    app.resetBusy();
    start = NowMs();
    rig.scheduler().Start();
    const int peak = rig.count(UpState::Process);
    UploadRig::waitFor([&] { return rig.idle() && rig.count(UpState::Ready) == 0; }, 300000);
    const double wall = NowMs() - start;
    const double busy = app.busyMs();
    const double gap = heartbeat.longestGapMs();
    std::fprintf(stderr, "longest timer gap %.0f ms: %s\n", gap, qPrintable(heartbeat.longestGapDuring()));
    const double longestEvent = app.longestEventMs();
    const QString longestEventWhat = app.longestEvent();
    heartbeat.stop();
    if (rig.count(UpState::Done) != Uploads) {
        std::fprintf(stderr, "not every upload ended as done\n");
        return 1;
    }

    // Per upload: notifications over the time from its first to its last one; and the steady part of
    // the transfer alone, without the opening one and the closing ones at the full count.
    double worstRate = 0, sumRate = 0, worstSteady = 0;
    int totalNotifications = 0;
    for (THttpUploadThread *worker : rig.workers) {
        const std::vector<Notification> &n = rig.notifications[worker];
        totalNotifications += int(n.size());
        if (n.size() < 2)
            continue;
        const double seconds = (n.back().arrivalMs - n.front().arrivalMs) / 1000.0;
        const double rate = seconds > 0 ? double(n.size() - 1) / seconds : 0;
        worstRate = std::max(worstRate, rate);
        sumRate += rate;
        std::vector<double> steady;
        for (const Notification &x : n)
            if (x.values.Sent > 0 && x.values.Sent < x.values.Total)
                steady.push_back(x.arrivalMs);
        if (steady.size() >= 2)
            worstSteady =
                std::max(worstSteady, double(steady.size() - 1) / ((steady.back() - steady.front()) / 1000.0));
    }
    const double busyShare = busy / wall * 100.0;
    const double idleShare = idleBusy / idleWall * 100.0;
    const bool notifyMet = worstRate <= 1.3;
    const bool busyMet = busyShare < 5.0;

    QString out;
    out += QStringLiteral("## 4. Eight parallel uploads through the scheduler\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out += QStringLiteral(
               "\"up_max\" 8, \"max_speed\" %1 kB/s (per upload), eight sparse files of %2 MiB, all started by one "
               "Start; queue, scheduler wiring, status bar and the upload list (model, view, progress delegate) in a "
               "shown main window on the offscreen platform. Busy time = the time spent in every event the application "
               "delivers at the outermost level (a `QApplication::notify` override), against wall time. The rate of "
               "notifications is counted per upload from its first to its last one (%3 in all), so the opening one and "
               "the closing ones at the full count are included; the transfer alone is shown too. Reference: the same "
               "window with the same eight items idling for %4 s before the start.\n\n")
               .arg(LimitKB)
               .arg(fileSize >> 20)
               .arg(totalNotifications)
               .arg(IdleMs / 1000);
    out += QStringLiteral("| | measured | reference (idle) | goal | |\n|---|---|---|---|---|\n");
    out += QStringLiteral("| uploads running at once | %1 | | 8 | |\n").arg(peak);
    out += QStringLiteral(
               "| progress notifications per second per upload, worst (mean) | %1 (%2) | 0 | ≤ 1.3 | **%3** |\n")
               .arg(Fixed(worstRate, 2), Fixed(sumRate / std::max<size_t>(1, rig.workers.size()), 2),
                    notifyMet ? QStringLiteral("met") : QStringLiteral("not met"));
    out += QStringLiteral("| the same during the transfer alone (0 < sent < total), worst | %1 | | | |\n")
               .arg(Fixed(worstSteady, 2));
    out += QStringLiteral("| main thread busy | %1 % (%2 ms of %3 s) | %4 % | < 5 % | **%5** |\n")
               .arg(Fixed(busyShare, 2), Fixed(busy, 0), Fixed(wall / 1000.0), Fixed(idleShare, 2),
                    busyMet ? QStringLiteral("met") : QStringLiteral("not met"));
    out += QStringLiteral("| longest gap of a 10 ms main-thread timer | %1 ms | %2 ms | ≤ 32 ms | **%3** |\n")
               .arg(Fixed(gap, 0), Fixed(idleGap, 0), Verdict(gap <= 32));
    out += QStringLiteral(
               "| longest single event handled by the main thread | %1 ms (%2) | %3 ms | ≤ 16 ms | **%4** |\n\n")
               .arg(Fixed(longestEvent, 1), longestEventWhat, Fixed(idleLongestEvent, 1), Verdict(longestEvent <= 16));

    // Without a limit: eight at once against eight curl processes, alternating.
    const int rounds = RunsFromEnvironment(3);
    // Large enough that each item's own API calls (token, slot, confirm, update; curl's slots are asked
    // before its clock starts) stay a small part of a round: with 128 MiB a round took 0.2 s here.
    const qint64 bigSize = qint64(512) << 20;
    Settings().max_speed = 0;
    const QStringList big = rig.makeFiles(Uploads, bigSize, false, QStringLiteral("big"));
    if (big.isEmpty())
        return 2;
    std::vector<double> curlRates, workerRates;
    for (int i = 0; i < rounds; ++i) {
        curlRates.push_back(CurlAggregateMBs(rig, big));
        workerRates.push_back(WorkerAggregateMBs(rig, big));
        std::fprintf(stderr, "eight at once, round %d: curl %.1f MB/s, workers %.1f MB/s\n", i + 1, curlRates.back(),
                     workerRates.back());
        if (curlRates.back() <= 0 || workerRates.back() <= 0) {
            std::fprintf(stderr, "an upload of the eight failed\n");
            return 1;
        }
    }
    const double aggregateRatio = Median(workerRates) / Median(curlRates);
    out += QStringLiteral(
               "Then \"max_speed\" 0 (no limit): eight files of %1 MiB of varied bytes (in the page cache) uploaded "
               "at once by one Start, against eight `curl -F` processes started at once with the same form (their "
               "slots asked before the clock starts), alternating, %2 rounds. Aggregate rate = all body bytes / "
               "time from the start to the last end (the workers' time also holds their API calls).\n\n")
               .arg(bigSize >> 20)
               .arg(rounds);
    out += QStringLiteral("| | rounds (MB/s) | median (MB/s) |\n|---|---|---|\n");
    out += QStringLiteral("| reference: eight curl at once | %1 | %2 |\n")
               .arg(FixedList(curlRates), Fixed(Median(curlRates)));
    out += QStringLiteral("| eight THttpUploadThread at once | %1 | %2 |\n\n")
               .arg(FixedList(workerRates), Fixed(Median(workerRates)));
    out +=
        QStringLiteral("Aggregate, workers / curl = %1; goal ≥ 1.0: **%2**.\n\n")
            .arg(Fixed(aggregateRatio, 3), aggregateRatio >= 1.0 ? QStringLiteral("met") : QStringLiteral("not met"));
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
