// The per-upload speed limit: the average rate of a running upload at 500 kB/s over 20 s, and how soon
// a change to 1000 kB/s ("Set max speed" on the running upload) takes effect. The reference is the
// curl command line with --limit-rate 500K posting the same form to the same simulator at the same time.

#include "benchsupport.h"

#include <QFileInfo>

using namespace bench;

namespace {

// One progress report as a point on a line. The bytes are a running total, so the slope between
// two points is a rate.
struct Point
{
    double ms = 0; // worker clock, relative to the start of the POST
    double bytes = 0;
};

// Least-squares line bytes = a + b * ms.
std::pair<double, double> Fit(const std::vector<Point> &points)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Point &p : points) {
        n += 1;
        sx += p.ms;
        sy += p.bytes;
        sxx += p.ms * p.ms;
        sxy += p.ms * p.bytes;
    }
    // Zero when all points share one time, where no slope exists. That case and fewer than two
    // points give a flat line at zero.
    const double d = n * sxx - sx * sx;
    if (n < 2 || d == 0)
        return {0, 0};
    // The slope is in bytes per ms. The points (0, 0) and (1000, 512000) give d = 1 000 000 and b
    // = 512, and the line then starts at 0.
    const double b = (n * sxy - sx * sy) / d;
    return {(sy - b * sx) / n, b};
}

// A kB is 1024 bytes here, so 512 bytes per ms are 500 kB/s.
double KBs(double bytesPerMs)
{
    return bytesPerMs * 1000.0 / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the application object, which loads the platform plugin as it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateHome home;
    QApplication app(argc, argv);
    const QString machine = MachineText();
    constexpr int SlowKB = 500;
    constexpr int FastKB = 1000;
    constexpr double WindowMs = 20000;
    constexpr double WarmUpMs = 1000;
    constexpr double AfterChangeMs = 8000;

    Settings().ResetToDefaults();
    Settings().up_max = 1;
    Settings().max_speed = SlowKB;
    UploadRig rig;
    if (!rig.start()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }
    // One file for the worker and one for curl. 64 MiB is 65 536 kB, and about 22 s at 500 kB/s
    // plus 8 s at 1000 kB/s send some 19 000 kB, so the upload is still running when the
    // measurement ends.
    const QStringList paths = rig.makeFiles(2, qint64(64) << 20, true);
    if (paths.isEmpty())
        return 2;

    // Reference, running at the same time on its own file.
    const QFileInfo info(paths[1]);
    // The simulator answers with the fields the upload form has to carry. They are copied into
    // curl's arguments below.
    const QJsonObject slot =
        QJsonDocument::fromJson(rig.sim.post(QStringLiteral("/api/me/videos/new"),
                                             {{QStringLiteral("access_token"), QString::fromUtf8(rig.token)},
                                              {QStringLiteral("name"), info.completeBaseName()},
                                              {QStringLiteral("size"), QString::number(info.size())},
                                              {QStringLiteral("type"), QStringLiteral("video/mp4")}}))
            .object();
    // The time limit works out to 22 s, which ends curl before its file is through. The last
    // option makes it print three numbers: bytes sent, time before the transfer and total time.
    QStringList args{QStringLiteral("-s"),
                     QStringLiteral("-o"),
                     QStringLiteral("/dev/null"),
                     QStringLiteral("--limit-rate"),
                     QStringLiteral("%1K").arg(SlowKB),
                     QStringLiteral("--max-time"),
                     QString::number((WarmUpMs + WindowMs + 1000) / 1000.0),
                     QStringLiteral("-w"),
                     QStringLiteral("%{size_upload} %{time_pretransfer} %{time_total}")};
    // These values are sent literally. With the plain form option a value starting with @ or <
    // would be taken as a file to read.
    for (const char *field : {"nonce", "project", "response", "signature", "params"})
        args << QStringLiteral("--form-string")
             << QString::fromLatin1(field) + u'=' + slot.value(QLatin1String(field)).toString();
    args << QStringLiteral("-F") << QStringLiteral("files=@%1;type=video/mp4").arg(paths[1])
         << rig.sim.baseUrl() + QStringLiteral("/upload/");
    QProcess curl;
    // Runs beside the worker from here on, so both meet the same load on the machine.
    curl.start(QStringLiteral("curl"), args);

    rig.queue->AddFilesToQueue({paths[0]}, &rig.queue->Defaults(), UpState::Ready);
    rig.scheduler().Start();
    // Looks the list up anew on each call, because there is no worker until the scheduler has made
    // one. Until then it returns an empty list that outlives the call.
    auto notes = [&]() -> std::vector<Notification> & {
        static std::vector<Notification> none;
        return rig.workers.empty() ? none : rig.notifications[rig.workers.front()];
    };
    // The POST has begun when a notification carries the form's size.
    if (!UploadRig::waitFor([&] { return !notes().empty() && notes().back().values.Total > 0; }, 30000)) {
        std::fprintf(stderr, "the upload did not begin\n");
        return 1;
    }
    // All times below count from this tick of the worker, so the set-up before the POST stays out
    // of the averages.
    const quint32 begin = notes().back().values.StartTick;
    // The subtraction is done in 32 bits, so it stays right when the tick counter wraps: from
    // 4294967290 to 10 it gives 16.
    auto relative = [begin](quint32 tick) { return double(quint32(tick - begin)); };
    // Reads the last notification, so there has to be one; the wait above has seen to that.
    auto lastMs = [&] { return relative(notes().back().values.LastTick); };

    // Ends by the worker's clock, at 22 s. The extra second leaves room for a notification at the
    // far end of the window, as they come about 800 ms apart. The 31 s are the limit if they stop
    // coming.
    UploadRig::waitFor([&] { return lastMs() >= WarmUpMs + WindowMs + 1000; }, int(WarmUpMs + WindowMs + 10000));
    // Taken before the limit is changed, so any delay in passing it on counts towards the time the
    // change needs.
    const double changeMs = relative(quint32(MonotonicMs()));
    rig.scheduler().ApplyMaxSpeed(FastKB);
    UploadRig::waitFor([&] { return lastMs() >= changeMs + AfterChangeMs; }, int(AfterChangeMs + 10000));
    // curl stops by its own time limit, which has usually passed by now. Its output is read once
    // it has finished.
    curl.waitForFinished(30000);
    const QList<QByteArray> curlOut = curl.readAllStandardOutput().split(' ');
    // The file is far from sent, so the upload has to be stopped. Waiting until the rig is idle
    // means the list of notifications has stopped growing before it is evaluated.
    rig.scheduler().AbortAll();
    UploadRig::waitFor([&] { return rig.idle(); }, 30000);

    std::vector<Point> points;
    // Notifications from before the form's size was known, or before the first byte, would bend
    // the lines and are left out.
    for (const Notification &n : notes())
        if (n.values.Total > 0 && n.values.Sent > 0)
            points.push_back({relative(n.values.LastTick), double(n.values.Sent)});
    auto between = [&](double from, double to) {
        std::vector<Point> r;
        for (const Point &p : points)
            if (p.ms >= from && p.ms <= to)
                r.push_back(p);
        return r;
    };

    // Average at the first limit: from the first notification after the warm-up to the first one at
    // least 20 s later.
    std::vector<Point> slow;
    for (const Point &p : points) {
        if (p.ms < WarmUpMs || p.ms > changeMs)
            continue;
        // With notifications every 800 ms, a first point at 1600 ms closes the window at 21 600
        // ms. If none lies far enough out, the points up to the change are used.
        slow.push_back(p);
        if (p.ms >= slow.front().ms + WindowMs)
            break;
    }
    // Only differences count, so whatever was sent during the warm-up drops out. 10 240 000 bytes
    // in 20 000 ms are 500 kB/s.
    const double slowRate =
        slow.size() >= 2 ? KBs((slow.back().bytes - slow.front().bytes) / (slow.back().ms - slow.front().ms)) : 0;
    const double slowError = (slowRate - SlowKB) / SlowKB * 100.0;

    // Effect of the change: the first interval between notifications that begins after the change and
    // runs at 90 % of the new limit or more gives an upper bound; two fitted lines give an estimate.
    double boundMs = -1;
    for (size_t i = 1; i < points.size(); ++i) {
        // An interval that began before the change mixes both limits and would say little about
        // the new one.
        if (points[i - 1].ms < changeMs)
            continue;
        const double rate = KBs((points[i].bytes - points[i - 1].bytes) / (points[i].ms - points[i - 1].ms));
        // With the change at 22 050 ms and notifications at 22 400 and 23 200 ms, a first interval
        // at 900 kB/s or more gives a bound of 1150 ms.
        if (rate >= 0.9 * FastKB) {
            boundMs = points[i].ms - changeMs;
            break;
        }
    }
    const auto [a0, b0] = Fit(between(changeMs - 6000, changeMs));
    // The first 2.5 s are left out because the rate may still be settling. The 400 ms at the end
    // let in a last notification that came a little after the 8 s.
    const auto [a1, b1] = Fit(between(changeMs + 2500, changeMs + AfterChangeMs + 400));
    // Where a0 + b0 x equals a1 + b1 x, on the same clock as changeMs. Slopes of 512 and 1024 with
    // a0 = 0 and a1 = -11 264 000 cross at 22 000 ms. Parallel lines have no crossing and give 0.
    const double crossMs = b1 != b0 ? (a0 - a1) / (b1 - b0) : 0;
    const std::vector<Point> fast = between(changeMs + 2000, changeMs + AfterChangeMs + 400);
    const double fastRate =
        fast.size() >= 2 ? KBs((fast.back().bytes - fast.front().bytes) / (fast.back().ms - fast.front().ms)) : 0;

    double curlRate = 0;
    // Anything but three numbers, as when curl could not be started, leaves the rate at 0.
    if (curlOut.size() == 3) {
        // The time before the transfer is taken off, so connecting does not lower the rate: 11 264
        // 000 bytes in 22 s are 500 kB/s.
        const double seconds = curlOut[2].toDouble() - curlOut[1].toDouble();
        curlRate = seconds > 0 ? curlOut[0].toDouble() / seconds / 1024.0 : 0;
    }
    const double curlError = (curlRate - SlowKB) / SlowKB * 100.0;

    // The error is a signed percentage, so its size is compared: 485 to 515 kB/s passes.
    const bool rateMet = std::abs(slowError) <= 3.0;
    const bool changeMet = boundMs >= 0 && boundMs <= 2000;
    QString out;
    out += QStringLiteral("## 3. Speed limit: 500 kB/s for 20 s, then 1000 kB/s on the running upload\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out += QStringLiteral(
               "One upload through the scheduler with \"max_speed\" 500 (kB = 1024 bytes); the sent-byte counter and "
               "the worker's ticks come from its progress notifications (one about every 800 ms). The average is taken "
               "from the first notification after %1 s to the first one at least %2 s later. Then the scheduler's "
               "`ApplyMaxSpeed(1000)` (the \"Set max speed\" command) changes the running upload. Reference: the curl "
               "command line with `--limit-rate 500K` posting the same kind of form to the same simulator at the same "
               "time, for %3 s (its rate = bytes / (time_total − time_pretransfer)).\n\n")
               .arg(WarmUpMs / 1000.0)
               .arg(WindowMs / 1000.0)
               .arg((WarmUpMs + WindowMs + 1000) / 1000.0);
    out += QStringLiteral("| | measured | goal | |\n|---|---|---|---|\n");
    // Prints the span that was really measured, which runs from one notification to another and so
    // can differ from 20 s.
    out += QStringLiteral("| worker, average at 500 kB/s over %1 s | %2 kB/s (%3 %) | within ±3 % | **%4** |\n")
               .arg(Fixed(slow.size() >= 2 ? (slow.back().ms - slow.front().ms) / 1000.0 : 0))
               .arg(Fixed(slowRate))
               .arg(QString::asprintf("%+.2f", slowError))
               .arg(rateMet ? QStringLiteral("met") : QStringLiteral("not met"));
    out += QStringLiteral("| reference: curl --limit-rate 500K | %1 kB/s (%2 %) | | |\n")
               .arg(Fixed(curlRate))
               .arg(QString::asprintf("%+.2f", curlError));
    out += QStringLiteral("| change to 1000 kB/s: first notification interval at ≥ 90 % of it ends after | %1 ms "
                          "(upper bound) | within 2 s | **%2** |\n")
               .arg(Fixed(boundMs, 0))
               .arg(changeMet ? QStringLiteral("met") : QStringLiteral("not met"));
    // The crossing is on the clock of the POST, so the moment of the change is subtracted to give
    // the delay.
    out += QStringLiteral("| change to 1000 kB/s: crossing of the fitted lines before and after | %1 ms after the "
                          "change | | |\n")
               .arg(Fixed(crossMs - changeMs, 0));
    out += QStringLiteral("| worker, average at 1000 kB/s from 2 s after the change | %1 kB/s (%2 %) | | |\n\n")
               .arg(Fixed(fastRate))
               .arg(QString::asprintf("%+.2f", (fastRate - FastKB) / FastKB * 100.0));
    std::fputs(out.toUtf8().constData(), stdout);
    // Reached whether or not the goals were met; the verdicts are in the table.
    return 0;
}
