// Upload rate and CPU time of the real upload path (scheduler, starter, THttpUploadThread) against the
// curl command line posting the same multipart form to the same simulator, alternating, several runs;
// over http, then over https with a private CA.

#include "benchsupport.h"

#include "testsupport.h"

using namespace bench;

namespace {

// Times one file going up by two routes, a curl child process and the program's own scheduler and
// worker, and prints the comparison as Markdown tables. Each upload yields a Run. Measure pairs
// the runs against one simulator and gathers them in a Series, and main takes medians of two
// Series, http and https, for the ratios and verdicts. Settings are global and have to be in place
// before Measure builds its rig, because the uploads run under them. A failed upload ends the
// program with no report.
struct Run
{
    double rateMBs = 0; // over the POST body
    double wallMs = 0;  // the whole job
    double cpuMs = 0;   // user + system of the whole process (curl) or of this process (worker)
    bool ok = false;
};

// Fetching the slot happens while CurlUploadCommand builds the arguments, so it counts towards
// wallMs but not towards cpuMs, which covers the curl child alone. The rate uses decimal
// megabytes: 1,073,741,824 bytes in 0.5 s give about 2147.5 MB/s. A failed upload leaves the rate
// at 0, and ok follows from that.
Run CurlRun(UploadRig &rig, const QString &path)
{
    Run run;
    const double start = NowMs();
    const ChildResult child = RunChild(CurlUploadCommand(rig, path));
    run.wallMs = NowMs() - start;
    run.cpuMs = child.cpuMs;
    const CurlUpload upload = ParseCurlUpload(child);
    run.rateMBs = upload.ok ? upload.bytes / upload.bodySeconds / 1e6 : 0;
    run.ok = run.rateMBs > 0;
    return run;
}

// Expects an empty queue, since it takes the item at index 0 as its own. It returns ok false on
// failure or timeout.
Run WorkerRun(UploadRig &rig, const QString &path)
{
    Run run;
    // Notifications are keyed by worker address, which a later worker may get again, so leftovers
    // could mix into this run. Clearing workers makes front() this run's first one.
    rig.notifications.clear();
    rig.workers.clear();
    rig.queue->AddFilesToQueue({path}, &rig.queue->Defaults(), UpState::Ready);
    const double start = NowMs();
    const double startCpu = ProcessCpuMs();
    rig.scheduler().Start();
    // Both conditions are needed: before a worker starts the rig already counts as idle, and the
    // Ready item is what shows that work is still pending. The wait gives up after ten minutes;
    // its result is not used because the item's state below tells success from timeout.
    UploadRig::waitQuietly([&] { return rig.idle() && rig.count(UpState::Ready) == 0; }, 600000);
    run.wallMs = NowMs() - start;
    run.cpuMs = ProcessCpuMs() - startCpu;
    TUpSoubor *item = rig.queue->List().Count() > 0 ? rig.queue->List().Items(0) : nullptr;
    // Read before the removal below, after which the item pointer is not used again.
    const bool done = item && item->State == UpState::Done;
    if (item)
        rig.queue->RemoveItem(item);
    // The order of the tests matters: front() needs a non-empty list, and back() further down
    // needs at least one notification.
    if (!done || rig.workers.empty() || rig.notifications[rig.workers.front()].empty()) {
        std::fprintf(stderr, "worker upload failed\n");
        return run;
    }
    // The closing notification carries the average over the whole POST body.
    const TProgressNotify &last = rig.notifications[rig.workers.front()].back().values;
    run.rateMBs = double(last.Speed) / 1e6;
    // A last notification short of the total would carry the average of a partial body, so it does
    // not count.
    run.ok = last.Sent == last.Total && run.rateMBs > 0;
    return run;
}

// Index i in all six vectors belongs to the same round, as Measure appends to them together.
struct Series
{
    std::vector<double> curlRates, workerRates, curlWall, workerWall, curlCpu, workerCpu;
};

// Alternating runs of curl and the worker against a fresh simulator (https when certificates are given).
bool Measure(int runs, qint64 size, const QString &certificates, Series &series)
{
    // Lives for the whole series, so every run shares one simulator and one sign-in; its
    // destructor clears the stored accounts before the next series signs in.
    UploadRig rig;
    if (!rig.start(certificates)) {
        std::fprintf(stderr, "the simulator did not start\n");
        return false;
    }
    const QStringList paths = rig.makeFiles(1, size, false);
    if (paths.isEmpty())
        return false;
    for (int i = 0; i < runs; ++i) {
        const Run c = CurlRun(rig, paths[0]);
        const Run w = WorkerRun(rig, paths[0]);
        // Checked before anything is stored, so a failed round adds to neither side.
        if (!c.ok || !w.ok)
            return false;
        series.curlRates.push_back(c.rateMBs);
        series.workerRates.push_back(w.rateMBs);
        series.curlWall.push_back(c.wallMs);
        series.workerWall.push_back(w.wallMs);
        series.curlCpu.push_back(c.cpuMs);
        series.workerCpu.push_back(w.cpuMs);
        // Progress goes to stderr, which keeps stdout free for the report.
        std::fprintf(stderr, "%s run %d: curl %.1f MB/s %.0f ms CPU, worker %.1f MB/s %.0f ms CPU\n",
                     rig.sim.tls() ? "https" : "http", i + 1, c.rateMBs, c.cpuMs, w.rateMBs, w.cpuMs);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first;
    // it lets the window and list run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateHome home;
    QApplication app(argc, argv);
    const int runs = RunsFromEnvironment(5);
    const qint64 size = qint64(1) << 30;
    const QString machine = MachineText();
    // The first output line starts "curl <version> ...", so the second space-separated piece is
    // the version. If curl cannot be started the text is simply empty.
    const QString curlVersion =
        QString::fromUtf8(RunChild({QStringLiteral("curl"), QStringLiteral("--version")}).output.split(' ').value(1));

    Settings().ResetToDefaults();
    Settings().up_max = 1;
    // The value is a row number in SendBufferTable, not a byte count; text that is not a number
    // reads as 0.
    if (qEnvironmentVariableIsSet("BENCH_BUFFER"))
        Settings().buffer = qEnvironmentVariableIntValue("BENCH_BUFFER");
    Series plain, tls;
    if (!Measure(runs, size, {}, plain))
        return 1;
    // Has to outlive the second Measure, since the simulator, curl and the program are all given
    // paths inside this folder.
    QTemporaryDir certificates;
    if (!MakeLoopbackCertificate(certificates.path())) {
        std::fprintf(stderr, "openssl could not make the certificates\n");
        return 2;
    }
    if (!Measure(runs, size, certificates.path(), tls))
        return 1;

    // Above 1 the worker is faster; for the CPU ratios below, under 1 means it is cheaper. The
    // rate divisors cannot be zero: there is at least one run, and Measure accepts only rates
    // above 0.
    const double ratio = Median(plain.workerRates) / Median(plain.curlRates);
    const double tlsRatio = Median(tls.workerRates) / Median(tls.curlRates);
    // Comes to 1 for the present size; it keeps the "per GiB" column right if size changes.
    const double gib = double(size) / double(qint64(1) << 30);
    const double cpuRatio = Median(plain.workerCpu) / Median(plain.curlCpu);
    const double tlsCpuRatio = Median(tls.workerCpu) / Median(tls.curlCpu);
    QString out;
    out += QStringLiteral("## 1. Throughput: 1 GiB upload, worker against curl, http and https\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out += QStringLiteral(
               "A 1 GiB file of varied bytes (in the page cache) uploaded %1 times each, alternating: the curl command "
               "line (`curl -F` with the five fields of one \"/api/me/videos/new\" answer and `files=@…`) and the real "
               "upload path (scheduler Start, the starter, THttpUploadThread with a signed-in account), both to the "
               "simulator's \"/upload/\" on loopback; first over http, then over https against a second simulator "
               "started with `--tls` and a certificate of a private CA (curl `--cacert`, the program "
               "VIDOBRANA_CA_FILE). Rate = body bytes / time of the POST body (curl: `time_total - "
               "time_pretransfer`; worker: its closing progress notification, the average over the whole POST). "
               "CPU time = user + system: curl's whole process (wait4), against the bench process's own over the "
               "worker's job (its main thread with the list included; the simulator is neither's).\n\n")
               .arg(runs);
    out += QStringLiteral("| | runs (MB/s) | median (MB/s) | median whole job (ms) | median CPU per GiB (ms) |\n"
                          "|---|---|---|---|---|\n");
    // The several-argument form of arg() fills all places in one pass, so a percent sign inside a
    // name or list is not taken for a placeholder.
    auto row = [&](const QString &name, const std::vector<double> &rates, const std::vector<double> &wall,
                   const std::vector<double> &cpu) {
        return QStringLiteral("| %1 | %2 | %3 | %4 | %5 |\n")
            .arg(name, FixedList(rates), Fixed(Median(rates)), Fixed(Median(wall), 0), Fixed(Median(cpu) / gib, 0));
    };
    out += row(QStringLiteral("reference: curl %1, http").arg(curlVersion), plain.curlRates, plain.curlWall,
               plain.curlCpu);
    out += row(QStringLiteral("THttpUploadThread, http"), plain.workerRates, plain.workerWall, plain.workerCpu);
    out += row(QStringLiteral("reference: curl %1, https").arg(curlVersion), tls.curlRates, tls.curlWall, tls.curlCpu);
    out += row(QStringLiteral("THttpUploadThread, https"), tls.workerRates, tls.workerWall, tls.workerCpu);
    out += QStringLiteral("\n| figure | worker / curl | goal | |\n|---|---|---|---|\n");
    // The verdict compares the unrounded ratio: 0.9496 prints as 0.950 and still reads "not met".
    out += QStringLiteral("| rate, http | %1 | ≥ 0.95 | **%2** |\n").arg(Fixed(ratio, 3), Verdict(ratio >= 0.95));
    out += QStringLiteral("| rate, https | %1 | ≥ 1.0 | **%2** |\n").arg(Fixed(tlsRatio, 3), Verdict(tlsRatio >= 1.0));
    out += QStringLiteral("| CPU per GiB, http | %1 | ≤ 1.1 | **%2** |\n")
               .arg(Fixed(cpuRatio, 3), Verdict(cpuRatio <= 1.1));
    out += QStringLiteral("| CPU per GiB, https | %1 | ≤ 1.1 | **%2** |\n\n")
               .arg(Fixed(tlsCpuRatio, 3), Verdict(tlsCpuRatio <= 1.1));
    out += QStringLiteral("(The whole-job time of the worker also holds its token refresh, the slot request, confirm "
                          "and update; curl's holds the slot request and its process start.)\n\n");
    out += QStringLiteral(
               "The worker ran with the send buffer setting \"buffer\" = %1 (%2; `BENCH_BUFFER=N` picks another "
               "row). While that setting was applied as a fixed socket send buffer (SO_SNDBUF), which switches off "
               "the kernel's autotuning, the default row held the worker at about 1.6 MB/s on this loopback, some "
               "0.3 % of curl; it now sets the size of each write of the request body instead.\n\n")
               .arg(Settings().buffer)
               .arg(SendBufferTable().value(int(Settings().buffer)));
    // Written in one go at the end, so redirected output never holds half a table from a failed
    // measurement.
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
