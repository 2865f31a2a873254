// Eight parallel uploads through the scheduler with the main window's list shown (offscreen): progress
// notifications per second per upload, and the share of wall time the main thread spends handling
// events. Reference: the same window idling for the same kind of interval in the same run. Then eight
// uploads without a limit against eight curl processes at once: the aggregate rate.

#include "benchsupport.h"

#include <sys/mman.h>
#include <sys/stat.h>

using namespace bench;

namespace {

// One side's round: the aggregate rate, the CPU time of that side (curl's eight processes, or this
// whole process) and the simulator's over the round.
struct Round
{
    double mbs = 0;
    double cpuMs = 0;
    double simCpuMs = 0;
};

// User + system CPU time of another process so far, from /proc (clock ticks).
double OtherProcessCpuMs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

int OpenForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

// The share of the files' pages that are in the page cache.
double ResidentShare(const QStringList &paths)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    double resident = 0, pages = 0;
    for (const QString &path : paths) {
        const int fd = OpenForReading(path);
        struct stat info
        {
        };
        if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0) {
            const size_t size = size_t(info.st_size);
            void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                std::vector<unsigned char> flags((size + page - 1) / page);
                if (mincore(map, size, flags.data()) == 0)
                    for (const unsigned char flag : flags)
                        resident += flag & 1;
                pages += double(flags.size());
                munmap(map, size);
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    return pages > 0 ? resident / pages : 0;
}

// Reads the files through, so that both sides start a round with them in the page cache: on a shared
// machine other jobs push pages out, and the side that read them back first would pay for it.
void ReadThrough(const QStringList &paths)
{
    std::vector<char> buffer(1 << 20);
    for (const QString &path : paths) {
        const int fd = OpenForReading(path);
        if (fd < 0)
            continue;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
}

// Writes the new files back to disk now, so that the kernel's writeback does not run during a round.
void WriteBack(const QStringList &paths)
{
    for (const QString &path : paths) {
        const int fd = OpenForReading(path);
        if (fd >= 0) {
            fsync(fd);
            ::close(fd);
        }
    }
}

// Eight curl uploads at once, their slots asked first; bytes over the time from the first start to the
// last end.
Round CurlAggregate(UploadRig &rig, const QStringList &paths)
{
    std::vector<QStringList> commands;
    for (const QString &path : paths)
        commands.push_back(CurlUploadCommand(rig, path));
    Round round;
    const double simCpu = OtherProcessCpuMs(rig.sim.pid());
    const double start = NowMs();
    std::vector<Child> children;
    for (const QStringList &command : commands)
        children.push_back(SpawnChild(command));
    double bytes = 0;
    bool ok = true;
    for (const Child &child : children) {
        const ChildResult result = FinishChild(child);
        const CurlUpload upload = ParseCurlUpload(result);
        ok = ok && upload.ok;
        bytes += upload.bytes;
        round.cpuMs += result.cpuMs;
    }
    const double seconds = (NowMs() - start) / 1000.0;
    round.simCpuMs = OtherProcessCpuMs(rig.sim.pid()) - simCpu;
    round.mbs = ok ? bytes / seconds / 1e6 : 0;
    return round;
}

// The same files through one Start of the scheduler, from Start to the last upload's end.
Round WorkerAggregate(UploadRig &rig, const QStringList &paths)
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
    Round round;
    const double simCpu = OtherProcessCpuMs(rig.sim.pid());
    const double cpu = ProcessCpuMs();
    const double start = NowMs();
    rig.scheduler().Start();
    // Asleep between events, as curl's side waits in read(): polling would take a share of the cores.
    UploadRig::waitQuietly([&] { return rig.idle() && rig.count(UpState::Ready) == 0; }, 600000);
    round.cpuMs = ProcessCpuMs() - cpu;
    round.simCpuMs = OtherProcessCpuMs(rig.sim.pid()) - simCpu;
    QObject::disconnect(doneAt);
    std::fprintf(stderr, "eight workers: the last started %.1f ms and the last was done %.1f ms after Start\n",
                 lastStarted - start, lastDone - start);
    const double seconds = ((lastDone > start ? lastDone : NowMs()) - start) / 1000.0;
    if (rig.count(UpState::Done) != doneBefore + int(paths.size()))
        return round;
    double bytes = 0;
    for (const QString &path : paths)
        bytes += double(QFileInfo(path).size());
    round.mbs = bytes / seconds / 1e6;
    return round;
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

    // Without a limit: eight at once against eight curl processes. Both sides are bound by the same
    // simulator on the same cores, which other jobs share, so the order alternates from round to round
    // and both sides start with the files in the page cache.
    const int rounds = RunsFromEnvironment(7);
    // Large enough that each item's own API calls (token, slot, confirm, update; curl's slots are asked
    // before its clock starts) stay a small part of a round: with 128 MiB a round took 0.2 s here.
    const qint64 bigSize = qint64(512) << 20;
    Settings().max_speed = 0;
    const QStringList big = rig.makeFiles(Uploads, bigSize, false, QStringLiteral("big"));
    if (big.isEmpty())
        return 2;
    WriteBack(big);
    std::vector<Round> curlRounds, workerRounds;
    double leastResident = 1;
    auto measure = [&](bool curl) {
        ReadThrough(big);
        leastResident = std::min(leastResident, ResidentShare(big));
        if (curl)
            curlRounds.push_back(CurlAggregate(rig, big));
        else
            workerRounds.push_back(WorkerAggregate(rig, big));
    };
    for (int i = 0; i < rounds; ++i) {
        const bool curlFirst = i % 2 == 0;
        measure(curlFirst);
        measure(!curlFirst);
        std::fprintf(stderr, "eight at once, round %d (%s first): curl %.1f MB/s, workers %.1f MB/s\n", i + 1,
                     curlFirst ? "curl" : "workers", curlRounds.back().mbs, workerRounds.back().mbs);
        if (curlRounds.back().mbs <= 0 || workerRounds.back().mbs <= 0) {
            std::fprintf(stderr, "an upload of the eight failed\n");
            return 1;
        }
    }
    const double gib = double(Uploads) * double(bigSize) / double(qint64(1) << 30);
    auto column = [&](const std::vector<Round> &series, double Round::*field, double scale) {
        std::vector<double> values;
        for (const Round &r : series)
            values.push_back(r.*field * scale);
        return values;
    };
    const std::vector<double> curlRates = column(curlRounds, &Round::mbs, 1);
    const std::vector<double> workerRates = column(workerRounds, &Round::mbs, 1);
    std::vector<double> roundRatios;
    for (int i = 0; i < rounds; ++i)
        roundRatios.push_back(workerRates[i] / curlRates[i]);
    const double aggregateRatio = Median(workerRates) / Median(curlRates);
    out += QStringLiteral(
               "Then \"max_speed\" 0 (no limit): eight files of %1 MiB of varied bytes uploaded at once by one Start, "
               "against eight `curl -F` processes started at once with the same form (their slots asked before the "
               "clock starts), %2 rounds, the side that goes first alternating. The files were written back to disk "
               "once and are read through before each side's round (at least %3 % of their pages in the page cache "
               "at every start). Aggregate rate = all body bytes / time from the start to the last end (the workers' "
               "time also holds their API calls). CPU time per GiB sent: curl's eight processes (wait4) against this "
               "whole process (the window's thread included), and the simulator's over the same round.\n\n")
               .arg(bigSize >> 20)
               .arg(rounds)
               .arg(Fixed(leastResident * 100.0, 1));
    out += QStringLiteral("| | rounds (MB/s) | median (MB/s) | median CPU per GiB (ms) | simulator's median CPU per "
                          "GiB (ms) |\n|---|---|---|---|---|\n");
    out += QStringLiteral("| reference: eight curl at once | %1 | %2 | %3 | %4 |\n")
               .arg(FixedList(curlRates), Fixed(Median(curlRates)),
                    Fixed(Median(column(curlRounds, &Round::cpuMs, 1 / gib)), 0),
                    Fixed(Median(column(curlRounds, &Round::simCpuMs, 1 / gib)), 0));
    out += QStringLiteral("| eight THttpUploadThread at once | %1 | %2 | %3 | %4 |\n\n")
               .arg(FixedList(workerRates), Fixed(Median(workerRates)),
                    Fixed(Median(column(workerRounds, &Round::cpuMs, 1 / gib)), 0),
                    Fixed(Median(column(workerRounds, &Round::simCpuMs, 1 / gib)), 0));
    out += QStringLiteral("Workers / curl by round: %1.\n\n").arg(FixedList(roundRatios, 3));
    out += QStringLiteral("Aggregate, workers / curl (medians) = %1; goal ≥ 1.0: **%2**.\n\n")
               .arg(Fixed(aggregateRatio, 3), Verdict(aggregateRatio >= 1.0));
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
