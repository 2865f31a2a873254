// 10 000 files moved into a watched folder by another thread until every one is queued, against one
// hand-over of the same paths (the pending list and AddPendingFiles) in the same run; a 10 ms timer on
// the main thread shows the longest stall. The queue is listed in a shown view, as in the window.

#include "benchsupport.h"

#include "maintenance/foldermonitor.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/progressdelegate.h"
#include "mainwindow/uploadlistmodel.h"

#include <QDir>

#include <cstdio>
#include <thread>

using namespace bench;

namespace {

constexpr int FileCount = 10000;
constexpr int Rounds = 3;

struct Round
{
    double referenceMs = 0;
    double monitorMs = 0;
    double movesMs = 0;
    double plainMovesMs = 0; // the same renames into a folder nobody watches
    double gapMs = 0;
    double longestEventMs = 0;
    QString longestEvent;
    int queued = 0;
    int flagged = 0;
};

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    PrivateHome home;
    const QString machine = MachineText();
    QTemporaryDir root;
    const QString staging = root.filePath(QStringLiteral("staging"));
    const QString watched = root.filePath(QStringLiteral("watched"));
    const QString plain = root.filePath(QStringLiteral("plain"));
    QDir().mkpath(plain);
    QDir().mkpath(staging);
    QDir().mkpath(watched);

    UploadQueue queue;
    UploadListModel model(queue);
    // The window's own view and delegate (uniform rows, progress bars).
    UploadListView view;
    ProgressDelegate delegate(UploadListModel::ColProgress);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.resize(900, 600);
    view.show();

    // The watched folder's new files go into the queue as the window adds them.
    const auto WatchInto = [&queue, &watched](TFolderMonitor &monitor) {
        monitor.bActive = true;
        monitor.sFolder = watched + u'/';
        monitor.OnNewFiles = [&queue](TFolderMonitor *, const QStringList &files) {
            queue.SetAddingFromFolderMonitor(true);
            queue.PendingFiles() += files;
            queue.AddPendingFiles();
            queue.SetAddingFromFolderMonitor(false);
        };
        monitor.Start();
    };

    std::vector<Round> rounds;
    for (int r = 0; r < Rounds; ++r) {
        QStringList names;
        for (int i = 0; i < FileCount; ++i) {
            const QString name = QStringLiteral("r%1 záznam %2.mp4").arg(r).arg(i);
            if (!MakeFile(staging + u'/' + name, 1000, false))
                return 1;
            names << name;
        }
        Round round;

        // Reference: one hand-over of the same paths, as they will stand in the watched folder.
        QStringList paths;
        for (const QString &name : std::as_const(names))
            paths << staging + u'/' + name;
        double start = NowMs();
        queue.PendingFiles() += paths;
        queue.AddPendingFiles();
        // The intake makes its items in slices, one per event: the reference ends with the last.
        UploadRig::waitFor([&] { return queue.List().Count() >= FileCount; }, 120000);
        round.referenceMs = NowMs() - start;
        queue.List().Clear();
        app.processEvents();

        // The floor: the same renames, one by one, into a folder nobody watches; the watched moves
        // then start from there.
        start = NowMs();
        for (const QString &name : std::as_const(names))
            QFile::rename(staging + u'/' + name, plain + u'/' + name);
        round.plainMovesMs = NowMs() - start;

        TFolderMonitor monitor;
        WatchInto(monitor);

        Heartbeat heartbeat;
        heartbeat.start();
        app.resetBusy();
        start = NowMs();
        std::thread mover([&] {
            for (const QString &name : std::as_const(names))
                QFile::rename(plain + u'/' + name, watched + u'/' + name);
            round.movesMs = NowMs() - start;
        });
        UploadRig::waitFor([&] { return queue.List().Count() >= FileCount; }, 120000);
        round.monitorMs = NowMs() - start;
        mover.join();
        heartbeat.stop();
        monitor.Stop();
        round.gapMs = heartbeat.longestGapMs();
        std::fprintf(stderr, "longest timer gap %.0f ms: %s\n", round.gapMs, qPrintable(heartbeat.longestGapDuring()));
        round.longestEventMs = app.longestEventMs();
        round.longestEvent = app.longestEvent();
        round.queued = queue.List().Count();
        for (int i = 0; i < queue.List().Count(); ++i)
            round.flagged += queue.List().Items(i)->FromFolderMonitor ? 1 : 0;
        queue.List().Clear();
        app.processEvents();
        QDir(watched).removeRecursively();
        QDir().mkpath(watched);
        rounds.push_back(round);
    }

    // Watched files that arrive while a large hand-over is still being made into items, slice by slice:
    // each keeps the flag, and no dropped file gets it.
    constexpr int BehindCount = 100;
    int behindFlagged = 0, behindWrong = 0;
    {
        QStringList dropped, late;
        for (int i = 0; i < FileCount; ++i) {
            dropped << staging + QStringLiteral("/drop %1.mp4").arg(i);
            if (!MakeFile(dropped.last(), 1000, false))
                return 1;
        }
        for (int i = 0; i < BehindCount; ++i) {
            late << QStringLiteral("late %1.mp4").arg(i);
            if (!MakeFile(root.filePath(late.last()), 1000, false))
                return 1;
        }
        TFolderMonitor monitor;
        WatchInto(monitor);
        queue.PendingFiles() += dropped;
        queue.AddPendingFiles();
        for (const QString &name : std::as_const(late))
            QFile::rename(root.filePath(name), watched + u'/' + name);
        UploadRig::waitFor([&] { return queue.List().Count() >= FileCount + BehindCount; }, 120000);
        monitor.Stop();
        for (int i = 0; i < queue.List().Count(); ++i) {
            const TUpSoubor *item = queue.List().Items(i);
            const bool isWatched = item->Path.startsWith(watched + u'/');
            behindFlagged += item->FromFolderMonitor && isWatched ? 1 : 0;
            behindWrong += item->FromFolderMonitor != isWatched ? 1 : 0;
        }
        queue.List().Clear();
    }
    const bool behindMet = behindFlagged == BehindCount && behindWrong == 0;

    std::vector<double> references, monitors, ratios;
    double worstGap = 0, worstEvent = 0;
    bool allQueued = true;
    for (const Round &round : rounds) {
        references.push_back(round.referenceMs);
        monitors.push_back(round.monitorMs);
        ratios.push_back(round.monitorMs / round.referenceMs);
        worstGap = std::max(worstGap, round.gapMs);
        worstEvent = std::max(worstEvent, round.longestEventMs);
        allQueued = allQueued && round.queued == FileCount && round.flagged == FileCount;
    }
    const double ratio = Median(ratios);
    const bool ratioMet = ratio <= 3;
    const bool gapMet = worstGap <= 32;
    const bool eventMet = worstEvent <= 16;

    QString out;
    out += QStringLiteral("## Folder monitor: 10 000 files moved in\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out += QStringLiteral(
               "Another thread renames %1 files (1000 bytes each) one by one into a watched folder; the time runs "
               "until all %1 are queue items with the folder-monitor flag, listed in the window's list view "
               "(offscreen, shown). "
               "Reference, same run and same list: one hand-over of the same %1 paths (pending list and "
               "`AddPendingFiles`, then the events that follow until the queue holds them all). The moves alone: the "
               "time the other thread took for its renames. %2 rounds; a 10 ms timer runs on the main thread "
               "during the moves.\n\n")
               .arg(FileCount)
               .arg(Rounds);
    out += QStringLiteral("| round | hand-over (ms) | moves alone (ms) | moved in until queued (ms) | of it after "
                          "the last move (ms) | × hand-over | the same renames unwatched (ms) | longest gap of the 10 "
                          "ms timer (ms) | longest event (ms) "
                          "|\n|---|---|---|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < rounds.size(); ++i) {
        const Round &round = rounds[i];
        out += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 |\n")
                   .arg(i + 1)
                   .arg(Fixed(round.referenceMs), Fixed(round.movesMs), Fixed(round.monitorMs),
                        Fixed(round.monitorMs - round.movesMs), Fixed(round.monitorMs / round.referenceMs, 2),
                        Fixed(round.plainMovesMs), Fixed(round.gapMs, 0),
                        Fixed(round.longestEventMs, 1) + QStringLiteral(" (") + round.longestEvent + u')');
    }
    out += QStringLiteral("\nMedian: hand-over %1 ms, moved in %2 ms, **%3 ×** (goal ≤ 3 ×: **%4**). Longest "
                          "main-thread gap %5 ms (goal ≤ 32 ms: **%6**), longest event %7 ms (goal ≤ 16 ms: **%8**). "
                          "Every file queued once with the flag: **%9**.\n\n")
               .arg(Fixed(Median(references)), Fixed(Median(monitors)), Fixed(ratio, 2),
                    ratioMet ? QStringLiteral("met") : QStringLiteral("not met"), Fixed(worstGap, 0),
                    gapMet ? QStringLiteral("met") : QStringLiteral("not met"), Fixed(worstEvent, 1),
                    eventMet ? QStringLiteral("met") : QStringLiteral("not met"),
                    allQueued ? QStringLiteral("yes") : QStringLiteral("no"));
    out += QStringLiteral("Behind a hand-over of %1 paths, %2 files moved into the watched folder: %3 queued with the "
                          "flag, %4 items marked wrongly. Every watched file keeps the flag: **%5**.\n\n")
               .arg(FileCount)
               .arg(BehindCount)
               .arg(behindFlagged)
               .arg(behindWrong)
               .arg(behindMet ? QStringLiteral("yes") : QStringLiteral("no"));
    std::fputs(out.toUtf8().constData(), stdout);
    return allQueued && behindMet ? 0 : 1;
}
