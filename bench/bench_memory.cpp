// Peak RSS growth of the program while it uploads a 4 GiB sparse file through the real upload path,
// against the peak RSS of the curl command line uploading the same file in the same run.

#include "benchsupport.h"

#include <QFileInfo>

using namespace bench;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateHome home;
    QApplication app(argc, argv);
    const QString machine = MachineText();
    // The cast comes before the shift: 4 << 30 is 4 294 967 296, which does not fit a 32-bit int.
    const qint64 size = qint64(4) << 30;

    Settings().ResetToDefaults();
    Settings().up_max = 1;
    UploadRig rig;
    if (!rig.start()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }
    const QStringList paths = rig.makeFiles(1, size, true);
    if (paths.isEmpty())
        return 2;

    // Reference: curl posting the same form with the same file.
    const QFileInfo info(paths[0]);
    // The slot is asked by hand, since the bare curl command knows nothing of the API; the form
    // fields sent below come from this answer.
    const QJsonObject slot =
        QJsonDocument::fromJson(rig.sim.post(QStringLiteral("/api/me/videos/new"),
                                             {{QStringLiteral("access_token"), QString::fromUtf8(rig.token)},
                                              {QStringLiteral("name"), info.completeBaseName()},
                                              {QStringLiteral("size"), QString::number(size)},
                                              {QStringLiteral("type"), QStringLiteral("video/mp4")}}))
            .object();
    // The body goes to /dev/null and -w prints the status code, so the child's whole output is the
    // three digits compared below.
    QStringList args{QStringLiteral("curl"),        QStringLiteral("-s"),        QStringLiteral("-S"),
                     QStringLiteral("-o"),          QStringLiteral("/dev/null"), QStringLiteral("-w"),
                     QStringLiteral("%{http_code}")};
    // With --form-string a value is sent literally; -F would read a leading @ or < as a file to
    // load.
    for (const char *field : {"nonce", "project", "response", "signature", "params"})
        args << QStringLiteral("--form-string")
             << QString::fromLatin1(field) + u'=' + slot.value(QLatin1String(field)).toString();
    args << QStringLiteral("-F") << QStringLiteral("files=@%1;type=video/mp4").arg(paths[0])
         << rig.sim.baseUrl() + QStringLiteral("/upload/");
    const ChildResult curl = RunChild(args);
    // Both tests are needed: without its fail option curl exits with 0 even when the server
    // answers with an error such as 500.
    if (curl.exitCode != 0 || curl.output != "200") {
        std::fprintf(stderr, "curl failed: %d %s\n", curl.exitCode, curl.output.constData());
        return 1;
    }

    // Queued before the idle reading, so that the item and its row belong to the baseline and not
    // to the growth.
    rig.queue->AddFilesToQueue(paths, &rig.queue->Defaults(), UpState::Ready);
    UploadRig::waitFor([] { return false; }, 200);
    const MemoryStatus idle = ReadMemoryStatus();
    // VmHWM only rises, so without the reset a start-up peak could hide the upload's own. A failed
    // reset is just reported, and the growth may then come out too large.
    if (!ResetPeakRss())
        std::fprintf(stderr, "VmHWM could not be reset; the peak includes the start-up\n");
    // Starting from the idle value keeps the sampled growth at zero or above, even if no sample is
    // taken.
    qint64 sampledPeakKB = idle.rssKB;
    int samples = 0;
    QTimer sampler;
    // The timer runs on the main thread, so a long event there delays the samples; they are a
    // cross-check of VmHWM, which the kernel keeps without gaps.
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        sampledPeakKB = std::max(sampledPeakKB, ReadMemoryStatus().rssKB);
        ++samples;
    });
    sampler.start(20);
    const double start = NowMs();
    rig.scheduler().Start();
    // Being idle alone would not show that the queued item was taken, hence the second test. A
    // timeout after 15 minutes also falls through and is caught by the count of done items.
    UploadRig::waitFor([&] { return rig.idle() && rig.count(UpState::Ready) == 0; }, 900000);
    const double wallMs = NowMs() - start;
    sampler.stop();
    const MemoryStatus after = ReadMemoryStatus();
    const bool done = rig.count(UpState::Done) == 1;
    if (!done) {
        std::fprintf(stderr, "the upload did not end as done\n");
        return 1;
    }
    // The readings are in kB: from 90 112 idle to a peak of 102 400 is 12 288 kB, or 12.0 MiB.
    const double growthMiB = double(after.hwmKB - idle.rssKB) / 1024.0;
    const double sampledMiB = double(sampledPeakKB - idle.rssKB) / 1024.0;

    QString out;
    out += QStringLiteral("## 2. Memory: peak RSS growth while uploading a 4 GiB sparse file\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out += QStringLiteral(
               "The whole upload side of the main window (queue, scheduler, progress, list view; window not shown) "
               "idles with the item queued; VmHWM is reset through /proc/self/clear_refs, the upload runs through "
               "the scheduler to its end (%1 s), VmRSS is also sampled every 20 ms (%2 samples). Reference: the peak "
               "RSS of the curl command line uploading the same file with the same form (wait4 `ru_maxrss`).\n\n")
               .arg(Fixed(wallMs / 1000.0))
               .arg(samples);
    out += QStringLiteral("| | MiB |\n|---|---|\n");
    out += QStringLiteral("| idle VmRSS | %1 |\n").arg(Fixed(idle.rssKB / 1024.0));
    out += QStringLiteral("| peak VmHWM during the upload | %1 |\n").arg(Fixed(after.hwmKB / 1024.0));
    out += QStringLiteral("| **growth (VmHWM − idle VmRSS)** | **%1** |\n").arg(Fixed(growthMiB));
    out += QStringLiteral("| growth by the 20 ms samples | %1 |\n").arg(Fixed(sampledMiB));
    // This is curl's entire footprint, not a growth, so it stands beside the figures for scale and
    // takes no part in the goal.
    out += QStringLiteral("| reference: curl's whole peak RSS | %1 |\n\n").arg(Fixed(curl.maxRssKB / 1024.0));
    out += QStringLiteral("Goal ≤ 32 MiB above idle: **%1**.\n\n")
               .arg(growthMiB <= 32 ? QStringLiteral("met") : QStringLiteral("not met"));
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
