// 100 000 items in the queue: sorting by each column of the list, against std::stable_sort of the plain
// names with QString::compare in the same run; then eight uploads reporting progress while the
// 100 000 items are listed in the shown view, with the longest stall of a 10 ms main-thread timer
// against the same list idling.

#include "benchsupport.h"

#include "core/queuefile.h"

#include <QThread>
#include <QTimer>

#include <random>

using namespace bench;

namespace {

// The uploads are added on top of these, so the list holds ItemCount + 8 rows while the uploads
// run.
constexpr int ItemCount = 100000;
// A total, not a number to add: main fills the list up to it, and the eight uploads count towards
// it.
constexpr int LargeCount = 1000000;

// Names as users have them: words, numbers of different lengths, some multi-part archives, some
// diacritics, in random order.
void AddItems(UploadQueue &queue, int count, int firstId = 1000000)
{
    // The fixed seed gives the same items in every run, so timings of different runs compare like
    // with like. Each call starts the sequence again, so the second batch begins with the same
    // names as the first and differs from it by its ids.
    std::mt19937 random(20240611);
    const QStringList words{QStringLiteral("Dovolená"), QStringLiteral("svatba"), QStringLiteral("Výlet"),
                            QStringLiteral("koncert"),  QStringLiteral("GoPro"),  QStringLiteral("záznam"),
                            QStringLiteral("Film"),     QStringLiteral("DSC"),    QStringLiteral("Ples")};
    const QStringList extensions{QStringLiteral(".mp4"), QStringLiteral(".avi"), QStringLiteral(".mkv"),
                                 QStringLiteral(".rar")};
    const QList<QByteArray> hosts{"vidobrana", "folder", "local"};
    // Ready is left out on purpose of these states: main waits for the count of Ready items to
    // fall to zero, which must mean the eight uploads alone.
    const UpState states[] = {UpState::Paused, UpState::Error, UpState::Aborted, UpState::Done};
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<TUpSoubor>();
        item->Id = firstId + i;
        const QString word = words[int(random() % words.size())];
        const QString extension = extensions[int(random() % extensions.size())];
        QString name = QStringLiteral("%1 %2 díl %3").arg(word).arg(2000 + random() % 25).arg(random() % 1000);
        // Part numbers run from 1 to 30 without leading zeros, as in "Film 2003 díl 7.part12.rar",
        // so part2 and part12 sort differently by number than by character.
        if (extension == QLatin1String(".rar"))
            name += QStringLiteral(".part%1").arg(random() % 30 + 1);
        item->Name = name + extension;
        item->Path = QStringLiteral("/home/user/Videa/") + item->Name;
        item->Host = hosts[int(random() % hosts.size())];
        item->State = states[random() % 4];
        // The generator yields 32-bit values, so sizes reach 3 999 999 999 bytes. That is past the
        // signed 32-bit range, hence the qint64.
        item->Size = qint64(random() % 4000000000u);
        item->SizeKB = item->Size / 1024;
        // About one item in three gets a speed and times. The others keep the values they were
        // constructed with, so these columns are sorted with long runs of equal keys.
        if (random() % 3 == 0) {
            item->Speed = double(random() % 5000000);
            item->Elapsed = double(random() % 10000);
            item->Remaining = double(random() % 10000);
        }
        // A done item shows 100 and the others anything from 0 to 100. No number is drawn for a
        // done item, so changing the states shifts all the values that follow it.
        item->Percent = quint8(item->State == UpState::Done ? 100 : random() % 101);
        // The list takes ownership of the item. Nothing here tells the model about the new rows,
        // so the caller has to call SyncRowCount once the batch is in.
        queue.List().Add(std::move(item));
    }
}

// Both times start at the same moment, so paintedMs includes sortMs: a sort of 120 ms followed by
// 30 ms of events gives 120 and 150.
struct SortTime
{
    QString column;
    double sortMs = 0;
    double paintedMs = 0;
};

// Every column ascending through the header click's sort, each then painted.
std::vector<SortTime> SortEveryColumn(UploadListModel &model)
{
    // The columns are sorted one after another on the same list, so each sort starts from the
    // order the previous one left.
    std::vector<SortTime> sorts;
    for (int column = 0; column < UploadListModel::ColumnCount; ++column) {
        const double start = NowMs();
        model.SortItems(true, quint8(column));
        const double sorted = NowMs() - start;
        // Repainting is only queued by the sort. Running the pending events here puts it inside
        // paintedMs and keeps it out of the next column's sortMs.
        QCoreApplication::processEvents();
        sorts.push_back({UploadListModel::DesignTitles().value(column), sorted, NowMs() - start});
    }
    return sorts;
}

// std::stable_sort of the items' plain names with QString::compare.
double ReferenceSortMs(const UploadQueue &queue)
{
    // The names are gathered before the clock starts, so the reference covers the sort alone and
    // leaves the queue's own order untouched.
    QStringList names;
    names.reserve(queue.List().Count());
    for (int i = 0; i < queue.List().Count(); ++i)
        names << queue.List().Items(i)->Name;
    const double start = NowMs();
    // QString::compare goes by the numeric values of the characters, without locale rules or
    // number parts. That makes it a plain lower mark for the model's natural name sort.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    return NowMs() - start;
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
    const qint64 fileSize = qint64(16) << 20;
    constexpr int IdleMs = 5000;

    Settings().ResetToDefaults();
    Settings().up_max = Uploads;
    Settings().max_speed = LimitKB;
    UploadRig rig;
    if (!rig.start()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }
    AddItems(*rig.queue, ItemCount);
    rig.list->Model->SyncRowCount();
    rig.window->show();
    UploadRig::waitFor([] { return false; }, 500);

    // --- sorting ---
    const double referenceMs = ReferenceSortMs(*rig.queue);
    const std::vector<SortTime> sorts = SortEveryColumn(*rig.list->Model);
    bool sortMet = true;
    bool nameSortsMet = true;
    for (size_t column = 0; column < sorts.size(); ++column) {
        sortMet = sortMet && sorts[column].sortMs < 300;
        if (column == 0 || column == 2)
            nameSortsMet = nameSortsMet && sorts[column].sortMs <= 2.5 * referenceMs;
    }
    // Back to the order of addition, so the uploads below sit at the top in the same place every run.
    rig.list->Model->SortItems(true, 255);

    // --- eight uploads reporting with the list of 100 000 shown ---
    const QStringList paths = rig.makeFiles(Uploads, fileSize, true);
    if (paths.isEmpty())
        return 2;
    rig.queue->AddFilesToQueue(paths, &rig.queue->Defaults(), UpState::Ready);
    for (int i = 0; i < Uploads; ++i)
        rig.list->Model->MoveItem(rig.queue->List().Count() - 1, 0);
    rig.list->VST1->scrollToTop();
    UploadRig::waitFor([] { return false; }, 500);

    // The queue is saved as in the program: soon after each finished upload, and here every 2 s
    // besides (standing in for the 20 s and 90 s rules), to a settings file in the private home.
    SettingsStore store(Settings(), rig.queue->Defaults());
    store.Open(QDir(home.path()).filePath(QStringLiteral("VidobranaUploader.nast")));
    QueueFile queueFile(*rig.queue, store, Settings());
    queueFile.WatchScheduler(rig.scheduler());
    queueFile.LoadQueue(); // as at the program's start, which takes the list's first copy
    QTimer timedSaves;
    double longestTimedSave = 0;
    int savesAsked = 0;
    double longestTimedSaveCpu = 0;
    QObject::connect(&timedSaves, &QTimer::timeout, &app, [&] {
        const double began = NowMs();
        const double beganCpu = ThreadCpuMs();
        queueFile.SaveQueue();
        longestTimedSave = std::max(longestTimedSave, NowMs() - began);
        longestTimedSaveCpu = std::max(longestTimedSaveCpu, ThreadCpuMs() - beganCpu);
        ++savesAsked;
    });

    Heartbeat heartbeat;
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
    timedSaves.start(2000);
    rig.scheduler().Start();
    UploadRig::waitFor([&] { return rig.idle() && rig.count(UpState::Ready) == 0; }, 300000);
    timedSaves.stop();
    const double wall = NowMs() - start;
    const double busy = app.busyMs();
    const double gap = heartbeat.longestGapMs();
    std::fprintf(stderr, "longest timer gap %.0f ms: %s\n", gap, qPrintable(heartbeat.longestGapDuring()));
    const double longestEvent = app.longestEventMs();
    const QString longestEventWhat = app.longestEvent();
    const int ticks = heartbeat.ticks();
    heartbeat.stop();
    int done = 0;
    for (int i = 0; i < Uploads; ++i)
        done += rig.queue->List().Items(i)->State == UpState::Done ? 1 : 0;
    int notifications = 0;
    for (THttpUploadThread *worker : rig.workers)
        notifications += int(rig.notifications[worker].size());
    if (done != Uploads) {
        std::fprintf(stderr, "not every upload ended as done\n");
        return 1;
    }
    const bool stallMet = gap <= 32;
    queueFile.WaitForSaves();
    const qint64 savedSize = QFileInfo(store.FilePath()).size();

    const int savedCount = rig.queue->List().Count();

    // --- a million items: memory per item and every column's sort ---
    rig.list->Model->SortItems(true, 255);
    UploadRig::waitFor([] { return false; }, 300);
    const int before = rig.queue->List().Count();
    const qint64 rssBefore = ReadMemoryStatus().rssKB;
    AddItems(*rig.queue, LargeCount - before, 3000000);
    rig.list->Model->SyncRowCount();
    UploadRig::waitFor([] { return false; }, 300);
    const double kBPerItem = double(ReadMemoryStatus().rssKB - rssBefore) / double(LargeCount - before);
    const double largeReferenceMs = ReferenceSortMs(*rig.queue);
    const std::vector<SortTime> largeSorts = SortEveryColumn(*rig.list->Model);
    bool largeSortMet = true;
    for (const SortTime &s : largeSorts)
        largeSortMet = largeSortMet && s.sortMs < 1000;

    QString out;
    out += QStringLiteral("## 5. 100 000 items in the queue\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out +=
        QStringLiteral(
            "100 000 items with names like \"Výlet 2011 díl 42.mkv\" and \"Film 2003 díl 7.part12.rar\", random sizes, "
            "hosts, states, speeds and times, listed in the shown upload list (offscreen). Each column is sorted "
            "ascending through the list model's `SortItems` (the header click's sort: part-aware natural names, "
            "rows follow their items); \"then painted\" adds the event processing that follows. Reference: "
            "`std::stable_sort` of the %1 plain names with `QString::compare`, same run.\n\n")
            .arg(ItemCount);
    out += QStringLiteral("| column | sort (ms) | × reference | then painted (ms) | goal < 300 ms |\n"
                          "|---|---|---|---|---|\n");
    out += QStringLiteral("| reference: plain names, QString::compare | %1 | 1 | | |\n").arg(Fixed(referenceMs));
    for (const SortTime &s : sorts)
        out += QStringLiteral("| %1 | %2 | %3 | %4 | %5 |\n")
                   .arg(s.column, Fixed(s.sortMs), Fixed(s.sortMs / referenceMs, 2), Fixed(s.paintedMs),
                        s.sortMs < 300 ? QStringLiteral("met") : QStringLiteral("**not met**"));
    out += QStringLiteral("\nEvery column under 300 ms: **%1**. File name and Host within 2.5 × the reference: "
                          "**%2**. (The name sorts make their collation keys and sort on all %3 cores.)\n\n")
               .arg(sortMet ? QStringLiteral("met") : QStringLiteral("not met"),
                    nameSortsMet ? QStringLiteral("met") : QStringLiteral("not met"))
               .arg(QThread::idealThreadCount());
    out += QStringLiteral(
               "Then eight uploads (\"up_max\" 8, %1 kB/s each, %2 MiB sparse files) are put at the top of the same "
               "list and started; a 10 ms timer on the main thread runs throughout (%3 ticks, %4 progress "
               "notifications). Meanwhile the queue of %6 items is saved soon after each finished upload and by a "
               "timed save every 2 s (%7 asked; the settings file is %8 KiB). Reference: the same list idling for "
               "%5 s before the start.\n\n")
               .arg(LimitKB)
               .arg(fileSize >> 20)
               .arg(ticks)
               .arg(notifications)
               .arg(IdleMs / 1000)
               .arg(savedCount)
               .arg(savesAsked)
               .arg(savedSize / 1024);
    out += QStringLiteral("| | uploads running (%1 s) | reference (idle) | goal | |\n|---|---|---|---|---|\n")
               .arg(Fixed(wall / 1000.0));
    out += QStringLiteral("| longest gap of the 10 ms timer | %1 ms | %2 ms | ≤ 32 ms | **%3** |\n")
               .arg(Fixed(gap, 0), Fixed(idleGap, 0), stallMet ? QStringLiteral("met") : QStringLiteral("not met"));
    out +=
        QStringLiteral("| longest timed queue save's call on the main thread, its copy's first slice (of it the "
                       "thread's own CPU time) | %1 ms (%3 ms) | | ≤ 16 ms | **%2** |\n")
            .arg(Fixed(longestTimedSave, 1), longestTimedSave <= 16 ? QStringLiteral("met") : QStringLiteral("not met"),
                 Fixed(longestTimedSaveCpu, 1));
    out +=
        QStringLiteral("| longest single event handled by the main thread (progress, finished uploads and their "
                       "saves, timed saves and the slices of their copies) | %1 ms (%4) | %2 ms | ≤ 16 ms | **%3** |\n")
            .arg(Fixed(longestEvent, 1), Fixed(idleLongestEvent, 1),
                 longestEvent <= 16 ? QStringLiteral("met") : QStringLiteral("not met"), longestEventWhat);
    out += QStringLiteral("| main thread busy | %1 % | %2 % | | |\n\n")
               .arg(Fixed(busy / wall * 100.0, 2), Fixed(idleBusy / idleWall * 100.0, 2));
    out +=
        QStringLiteral("A gap much longer than the longest event means the thread was waiting for a core, not working: "
                       "the eight uploads, the simulator and other developers' jobs share the machine's cores.\n\n");
    out += QStringLiteral(
               "Then the same list is filled up to %1 items of the same kind (the uploads' items stay) and every "
               "column sorted again; the memory of an item is the growth of VmRSS over the %2 items added (item, "
               "its list entry and the model's row), divided by their number.\n\n")
               .arg(rig.queue->List().Count())
               .arg(LargeCount - before);
    out += QStringLiteral(
        "| column | sort (ms) | × reference | then painted (ms) | goal < 1 s |\n|---|---|---|---|---|\n");
    out += QStringLiteral("| reference: plain names, QString::compare | %1 | 1 | | |\n").arg(Fixed(largeReferenceMs));
    for (const SortTime &s : largeSorts)
        out += QStringLiteral("| %1 | %2 | %3 | %4 | %5 |\n")
                   .arg(s.column, Fixed(s.sortMs), Fixed(s.sortMs / largeReferenceMs, 2), Fixed(s.paintedMs),
                        s.sortMs < 1000 ? QStringLiteral("met") : QStringLiteral("**not met**"));
    out +=
        QStringLiteral("\nEvery column under 1 s: **%1**. Memory per item: **%2 bytes** (VmRSS %3 MiB → %4 MiB).\n\n")
            .arg(largeSortMet ? QStringLiteral("met") : QStringLiteral("not met"), Fixed(kBPerItem * 1024.0, 0),
                 Fixed(rssBefore / 1024.0), Fixed(ReadMemoryStatus().rssKB / 1024.0));
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
