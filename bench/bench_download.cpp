// A link download of 1 GiB through the download list and its worker (the page link resolved through the
// search call, the file into its side file, then put in place) against `curl -o` of the same file from
// the same simulator, alternating, several runs.

#include "benchsupport.h"

#include "service/downloadqueue.h"

#include <QDir>
#include <QStorageInfo>

using namespace bench;

// Returns 2 when the preparation fails and 1 when a run fails. A missed goal shows in the report
// and still returns 0.
int main(int argc, char **argv)
{
    // Must precede the QApplication, which picks its platform plugin when it is constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateHome home;
    QApplication app(argc, argv);
    const QString machine = MachineText();
    const int runs = RunsFromEnvironment(3);
    const qint64 size = qint64(1) << 30;
    Settings().ResetToDefaults();

    QTemporaryDir files(QDir::tempPath() + QStringLiteral("/vu-bench-XXXXXX"));
    // In memory where there is room: the disk's writeback of the run before would weigh on the next.
    const QString memory = QStringLiteral("/dev/shm");
    // Asks for more than 3 GiB free, although one 1 GiB copy is meant to lie there at a time, as
    // each is removed after its run.
    const bool inMemory = QFileInfo(memory).isWritable() && QStorageInfo(memory).bytesAvailable() > 3 * size;
    QTemporaryDir target((inMemory ? memory : QDir::tempPath()) + QStringLiteral("/vu-bench-XXXXXX"));
    const QString seedPath = files.filePath(QStringLiteral("seed.json"));
    // The seed ties video 5 to big.bin, so the page link and the direct address below lead to the
    // same bytes.
    QFile seed(seedPath);
    if (!MakeFile(files.filePath(QStringLiteral("big.bin")), size, false) || !seed.open(QIODevice::WriteOnly) ||
        seed.write(R"({"videos": [{"id": 5, "name": "Film", "file": "big.bin"}]})") < 0)
        return 2;
    // Closing writes out what is still buffered, so the simulator finds the complete seed when it
    // starts.
    seed.close();
    Sim sim;
    if (!sim.start({QStringLiteral("--files"), files.path(), QStringLiteral("--seed"), seedPath})) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }
    const QString page = sim.baseUrl() + QStringLiteral("/video/5/film");
    const QString file = sim.baseUrl() + QStringLiteral("/dl/5");
    const QString saved = target.filePath(QStringLiteral("Film.mp4"));

    std::vector<double> curlRates, curlTransferRates, workerRates;
    DownloadQueue queue;
    for (int i = 0; i < runs; ++i) {
        const ChildResult curl =
            RunChild({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-o"),
                      target.filePath(QStringLiteral("curl.bin")), QStringLiteral("-w"),
                      QStringLiteral("%{time_pretransfer} %{time_total} %{size_download} %{http_code}"), file});
        // The -w format yields four fields, for instance "0.001 0.900 1073741824 200": time before
        // the transfer, total time, bytes, HTTP status.
        const QList<QByteArray> parts = curl.output.split(' ');
        // Removed before the result is judged, so a failed run leaves no file behind and the
        // worker has the room.
        QFile::remove(target.filePath(QStringLiteral("curl.bin")));
        // The byte count is compared too, since a short or different body could still come with
        // exit code 0.
        if (curl.exitCode != 0 || parts.size() != 4 || parts[3] != "200" || parts[2].toLongLong() != size) {
            std::fprintf(stderr, "curl failed: exit %d, %s\n", curl.exitCode, curl.output.constData());
            return 1;
        }
        // MB means 10^6 bytes here: 1 GiB in 500 ms gives 2147.5 MB/s.
        curlRates.push_back(double(size) / (curl.wallMs / 1000.0) / 1e6);
        curlTransferRates.push_back(double(size) / (parts[1].toDouble() - parts[0].toDouble()) / 1e6);

        // An emptied list puts the new link in row 0, where the checks below look for it.
        queue.Clear();
        queue.AddLinks(page);
        double doneAt = 0;
        // Takes the time in the signal itself, so the pace at which the wait below looks at the
        // state does not count as download time. Connected before StartNext so that no change is
        // missed; the test for 0 keeps the first Done and ignores later changes.
        const QMetaObject::Connection noted = QObject::connect(&queue, &DownloadQueue::rowChanged, [&](int row) {
            if (doneAt == 0 && queue.Rows().value(row).State == TDownloadsRec::Done)
                doneAt = NowMs();
        });
        const double start = NowMs();
        if (!queue.StartNext(target.path()))
            return 1;
        // Relies on the order of the states: the finished ones, Done among them, compare as Failed
        // or higher. The check after the wait tells success from failure and from a wait that ran
        // out.
        UploadRig::waitQuietly([&] { return queue.Rows().value(0).State >= TDownloadsRec::Failed; }, 600000);
        // The lambda refers to doneAt, which ends with this round; a later row change must not
        // write to it.
        QObject::disconnect(noted);
        // Without a Done signal doneAt is still 0 and this is negative; a run that is not done
        // returns below before using it.
        const double wallMs = doneAt - start;
        const bool done = queue.Rows().value(0).State == TDownloadsRec::Done && QFileInfo(saved).size() == size;
        // The row can be done while the queue still holds its current download, so the next round
        // waits until that is released.
        UploadRig::waitFor([&] { return !queue.Current(); }, 10000);
        QFile::remove(saved);
        if (!done) {
            std::fprintf(stderr, "the download did not end as done\n");
            return 1;
        }
        workerRates.push_back(double(size) / (wallMs / 1000.0) / 1e6);
        std::fprintf(stderr, "run %d: curl %.1f MB/s, download worker %.1f MB/s\n", i + 1, curlRates.back(),
                     workerRates.back());
    }

    // Divides the medians, so a single slow run among three carries no weight. Above 1 the worker
    // is faster: 1200 against 1000 MB/s gives 1.2.
    const double ratio = Median(workerRates) / Median(curlRates);
    QString out;
    out += QStringLiteral("## 7. Link download: 1 GiB through the download worker against curl\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    // The first placeholder takes the number of runs, the second the folder text, which mentions
    // writeback if the memory folder was used.
    out += QStringLiteral(
               "A 1 GiB file of varied bytes (in the page cache) served by the simulator as video 5 (`--files`, "
               "`--seed`), downloaded %1 times each, alternating: `curl -o` of its address \"/dl/5\", and the "
               "download list (`DownloadQueue`: AddLinks of the page link \"/video/5/film\", StartNext) whose worker "
               "resolves the page through the search call, writes the side file and puts it in place as "
               "\"Film.mp4\". Both write into the same folder (%2); each file is removed after its run. Rate = bytes / "
               "wall time: curl from its start to its exit, the worker from StartNext until the row is done. curl's "
               "rate over its transfer alone (`time_total - time_pretransfer`) is shown too.\n\n")
               .arg(runs)
               .arg(inMemory ? QStringLiteral("in /dev/shm, so that no disk writeback of one run slows the next")
                             : QStringLiteral("in the temporary folder"));
    out += QStringLiteral("| | runs (MB/s) | median (MB/s) |\n|---|---|---|\n");
    out += QStringLiteral("| reference: curl -o, whole process | %1 | %2 |\n")
               .arg(FixedList(curlRates), Fixed(Median(curlRates)));
    out += QStringLiteral("| curl -o, transfer alone | %1 | %2 |\n")
               .arg(FixedList(curlTransferRates), Fixed(Median(curlTransferRates)));
    out += QStringLiteral("| download worker, StartNext to done | %1 | %2 |\n\n")
               .arg(FixedList(workerRates), Fixed(Median(workerRates)));
    // The verdict uses the unrounded ratio: 0.9996 is printed as 1.000 and still misses the goal.
    out += QStringLiteral("Worker / curl = %1; goal ≥ 1.0: **%2**.\n\n").arg(Fixed(ratio, 3), Verdict(ratio >= 1.0));
    // The report goes to stdout and the progress lines to stderr, so the report can be redirected
    // alone.
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
