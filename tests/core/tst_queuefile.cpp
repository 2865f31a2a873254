#include "core/companionfile.h"
#include "core/documentwriter.h"
#include "core/errorlog.h"
#include "core/jsonfile.h"
#include "core/progress.h"
#include "core/queuefile.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>

// Lets UpState pass through the meta-type system, which carries the values of the test data
// columns between addColumn() and QFETCH.
Q_DECLARE_METATYPE(UpState)

namespace {

using S = UpState;

// One program run's persistence: a settings store on a file in the sandbox, a queue and the queue
// file wired into both, as the main window wires them.
struct Run
{
    // The order of these members matters. The store is built on settings and queue, and the queue
    // file on all three, so each is declared after what it refers to. Destruction runs the other
    // way round and takes the queue file down first, while everything it uses still exists.
    AppSettings settings;
    UploadQueue queue;
    SettingsStore store{settings, queue.Defaults()};
    std::unique_ptr<QueueFile> queueFile;

    explicit Run(const QString &settingsPath, bool preserveFinished = false)
    {
        // The queue file has to exist before LoadAll(), since it is what puts the stored links
        // into the queue. Created afterwards, it would miss the load and the list would stay
        // empty.
        queueFile = std::make_unique<QueueFile>(queue, store, settings);
        store.Open(settingsPath);
        store.LoadAll();
        // Set after the load, so the test's choice holds whatever the settings file contains.
        settings.PreserveFinished = preserveFinished;
    }
    TUpSoubor *item(int i) const { return queue.List().Items(i); }
    QStringList paths() const
    {
        QStringList result;
        for (int i = 0; i < queue.List().Count(); ++i)
            result << item(i)->Path;
        return result;
    }
};

// A missing or unreadable file gives an empty array, the same as an empty file. Callers that rely
// on content check it by other means, as fileOfEarlierVersions() does with the parsed document.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes of this process beyond the size fail (EFBIG) while the object lives.
class FileSizeLimit
{
public:
    // By default, exceeding the limit raises SIGXFSZ, which would end the test process. With the
    // signal ignored, the write fails with an error instead, and that is the case to be tested.
    // The limit covers the whole process, so it reaches the background writer's thread as well.
    explicit FileSizeLimit(qint64 bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Lowers the soft limit and leaves the hard one alone. A process may raise its soft limit
        // again up to the hard limit without special rights, which the destructor depends on.
        limit.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back first and the signal handler second. In the other order there would
        // be a moment with the low limit and the deadly default action both in force.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the limits a second time, and possibly too early, when the first of the
    // two objects goes out of scope.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Opens the file anew with the settings passphrase, so the result is what is on disk and not what
// a running store holds in memory. A missing section turns into an empty object, on which lookups
// give undefined values rather than an error.
QJsonObject StoredLinks(const QString &settingsPath)
{
    TJSONfile document(settingsPath, SettingsPassphrase());
    return document.Document().value(QStringLiteral("links")).toObject();
}

} // namespace

class TestQueueFile final : public QObject
{
    Q_OBJECT

private:
    // Replaced in init(), which removes the previous directory with its files. No row therefore
    // sees a settings file, a video or a companion file left by an earlier one.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settingsPath;

    // The file has to exist, because loading drops items whose file is gone. The size matters
    // where a test checks a measured size; otherwise the content is of no interest. Subdirectories
    // in the name are not created here.
    QString makeFile(const QString &name, qsizetype size = 100)
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(size, 'v'));
        return path;
    }
    QStringList makeFiles(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << makeFile(QStringLiteral("video%1.mp4").arg(i));
        return paths;
    }
    QString companionPath() const { return CompanionFile::PathBeside(m_settingsPath); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_settingsPath = m_dir->filePath(QStringLiteral("VidobranaUploader.nast"));
    }

    // Everything a user set on an item comes back after a restart.
    void restartKeepsItems()
    {
        // The two sizes differ from each other and from the part length set below, so a Size read
        // back shows where it came from.
        const QString path = makeFile(QStringLiteral("Dovolená 2024.mp4"), 5000);
        const QString second = makeFile(QStringLiteral("second.avi"), 10);
        {
            Run run(m_settingsPath);
            run.queue.AddFilesToQueue({path, second}, nullptr, S::Ready);
            TUpSoubor *a = run.item(0);
            a->Options.Private = true;
            a->Options.Adult = true;
            a->Options.Each = true;
            // The quotes, line ends, backslash and tab all need escaping in JSON, so this text
            // comes back intact only if writing and reading agree on the escapes.
            a->Options.Desc = QStringLiteral("Popis \"s\" uvozovkami\r\nřádek 2 / \\ \t");
            a->Options.Pass = QStringLiteral("heslo");
            a->Options.Lang = "sk";
            a->Options.TDir = 2147483000;
            a->SubtitlesCZ = QStringLiteral("/titulky/cz.srt");
            a->SubtitlesSK = QStringLiteral("/titulky/sk.srt");
            a->SubtitlesEN = QStringLiteral("/subs/en.srt");
            a->Link = "https://vidobrana.example/v/1";
            a->DeleteLink = "https://vidobrana.example/d/1";
            a->ShortLink = "https://vb.example/1";
            // The bytes \xff and \x80 are not valid UTF-8, so the data would be damaged if it were
            // stored as ordinary text. The length is 6 + 3 + 5 = 14.
            a->ChunkData = QByteArray("resume\x01\xff\x80 data", 14);
            a->PartNumber = 3;
            // More than 32 bits can hold: 5,000,000,000 exceeds 4,294,967,295. A narrower type
            // anywhere on the way to the file and back would show up as a different number.
            a->PartStart = 5'000'000'000;
            a->PartLength = 1234;
            a->State = S::Paused;
            run.item(1)->State = S::Error;
            run.item(1)->StateText = "HTTP 500";
            run.item(1)->Tries = 4;
            run.queue.List().Items(1)->Options.Lang = "us";
            QVERIFY(run.store.SaveSettings());
        }
        Run run(m_settingsPath);
        QCOMPARE(run.queue.List().Count(), 2);
        const TUpSoubor *a = run.item(0);
        QCOMPARE(a->Path, path);
        // The stored path is the plain one; the name is formed again at load, with the part number
        // 3 in brackets after the file name.
        QCOMPARE(a->Name, QStringLiteral("Dovolená 2024.mp4(3)"));
        QCOMPARE(a->State, S::Paused);
        QVERIFY(a->Options.Private);
        QVERIFY(a->Options.Adult);
        // Each was switched on before the save, yet is expected off after the load, unlike Private
        // and Adult beside it.
        QVERIFY(!a->Options.Each);
        QCOMPARE(a->Options.Desc, QStringLiteral("Popis \"s\" uvozovkami\r\nřádek 2 / \\ \t"));
        QCOMPARE(a->Options.Pass, QStringLiteral("heslo"));
        QCOMPARE(a->Options.Lang, QByteArray("sk"));
        QCOMPARE(a->Options.TDir, 2147483000);
        QCOMPARE(a->SubtitlesCZ, QStringLiteral("/titulky/cz.srt"));
        QCOMPARE(a->SubtitlesSK, QStringLiteral("/titulky/sk.srt"));
        QCOMPARE(a->SubtitlesEN, QStringLiteral("/subs/en.srt"));
        QCOMPARE(a->Link, QByteArray("https://vidobrana.example/v/1"));
        QCOMPARE(a->DeleteLink, QByteArray("https://vidobrana.example/d/1"));
        QCOMPARE(a->ShortLink, QByteArray("https://vb.example/1"));
        QCOMPARE(a->ChunkData, QByteArray("resume\x01\xff\x80 data", 14));
        QCOMPARE(a->PartNumber, 3);
        QCOMPARE(a->PartStart, 5'000'000'000LL);
        QCOMPARE(a->PartLength, 1234);
        QCOMPARE(a->Size, 1234); // the part's length, not the file's size
        const TUpSoubor *b = run.item(1);
        QCOMPARE(b->State, S::Error);
        // The retry count and the error detail belong to the earlier run. The item keeps its
        // failed state but starts with 0 tries and no detail text.
        QCOMPARE(b->Tries, 0);
        QVERIFY(b->StateText.isEmpty());
        QCOMPARE(b->Size, 10); // measured again
        QCOMPARE(b->Options.Lang, QByteArray("us"));

        // The keys and types on disk, by the names other readers of the file rely on.
        const QJsonObject links = StoredLinks(m_settingsPath);
        QCOMPARE(links.value(QStringLiteral("counter")), QJsonValue(2));
        QCOMPARE(links.value(QStringLiteral("0_path")), QJsonValue(path));
        QCOMPARE(links.value(QStringLiteral("0_host")), QJsonValue(QString()));
        QCOMPARE(links.value(QStringLiteral("0_TDir")), QJsonValue(2147483000));
        QCOMPARE(links.value(QStringLiteral("0_status")), QJsonValue(1));
        QCOMPARE(links.value(QStringLiteral("0_Private")), QJsonValue(true));
        QCOMPARE(links.value(QStringLiteral("1_status")), QJsonValue(3));
        // 19 keys per item for two items, plus the counter, makes 39. Fields with empty values are
        // written as well, as 0_host shows, so a key added to or dropped from the format changes
        // this number.
        QCOMPARE(links.size(), 2 * 19 + 1);
    }

    // Where an item came from and which file it was survive a restart, in keys of their own that
    // only the items having them carry; an item without them loads as one added by hand.
    void watchedMarkAndIdentitySurvive()
    {
        const QString watched = makeFile(QStringLiteral("watched.mp4"));
        const QString byHand = makeFile(QStringLiteral("hand.mp4"));
        const QString unseen = makeFile(QStringLiteral("unseen.mp4"));
        {
            Run run(m_settingsPath);
            run.queue.SetFileSighting([&](const QString &path) -> std::optional<FileIdentity> {
                if (path == watched)
                    return FileIdentity{42, 4242};
                if (path == byHand)
                    return FileIdentity{7, 18446744073709551615ULL};
                return std::nullopt;
            });
            run.queue.SetAddingFromFolderMonitor(true);
            run.queue.AddFilesToQueue({watched}, nullptr, S::Ready);
            run.queue.SetAddingFromFolderMonitor(false);
            run.queue.AddFilesToQueue({byHand, unseen}, nullptr, S::Ready);
            QVERIFY(run.store.SaveSettings());
        }
        Run run(m_settingsPath);
        QCOMPARE(run.paths(), (QStringList{watched, byHand, unseen}));
        QVERIFY(run.item(0)->FromFolderMonitor);
        QCOMPARE(run.item(0)->Identity, std::optional<FileIdentity>(FileIdentity{42, 4242}));
        QVERIFY(!run.item(1)->FromFolderMonitor);
        QCOMPARE(run.item(1)->Identity, std::optional<FileIdentity>(FileIdentity{7, 18446744073709551615ULL}));
        QVERIFY(!run.item(2)->FromFolderMonitor);
        QVERIFY(!run.item(2)->Identity);

        const QJsonObject links = StoredLinks(m_settingsPath);
        QCOMPARE(links.value(QStringLiteral("0_FromMon")), QJsonValue(true));
        QCOMPARE(links.value(QStringLiteral("0_FileId")), QJsonValue(QStringLiteral("42:4242")));
        QVERIFY(!links.contains(QStringLiteral("1_FromMon")));
        QCOMPARE(links.value(QStringLiteral("1_FileId")), QJsonValue(QStringLiteral("7:18446744073709551615")));
        QVERIFY(!links.contains(QStringLiteral("2_FromMon")));
        QVERIFY(!links.contains(QStringLiteral("2_FileId")));
    }

    void finishedAndGaps_data()
    {
        QTest::addColumn<QList<UpState>>("states");
        QTest::addColumn<bool>("preserveFinished");
        QTest::addColumn<QList<int>>("writtenPositions");
        QTest::addColumn<QList<int>>("loadedFrom");

        // Finished items leave a gap and the others keep their positions: ready, done, ready is
        // stored with the keys of 0 and 2, and counter stays 3. The load has to step over the gap
        // instead of stopping at it.
        QTest::newRow("done in the middle dropped")
            << QList<S>{S::Ready, S::Done, S::Ready} << false << QList<int>{0, 2} << QList<int>{0, 2};
        QTest::newRow("done kept when preserved")
            << QList<S>{S::Ready, S::Done, S::Ready} << true << QList<int>{0, 1, 2} << QList<int>{0, 1, 2};
        QTest::newRow("all done") << QList<S>{S::Done, S::Done, S::Done} << false << QList<int>{} << QList<int>{};
        QTest::newRow("done at the end") << QList<S>{S::Aborted, S::Paused, S::Done} << false << QList<int>{0, 1}
                                         << QList<int>{0, 1};
        QTest::newRow("empty list") << QList<S>{} << false << QList<int>{} << QList<int>{};
    }
    void finishedAndGaps()
    {
        QFETCH(QList<UpState>, states);
        QFETCH(bool, preserveFinished);
        QFETCH(QList<int>, writtenPositions);
        QFETCH(QList<int>, loadedFrom);
        const QStringList files = makeFiles(int(states.size()));
        {
            Run run(m_settingsPath, preserveFinished);
            run.queue.AddFilesToQueue(files, nullptr, S::Ready);
            // Assigns the field directly rather than calling SetItemState(), which would also ask
            // for an early save, as soonSaves() shows. The SaveQueue() below is thus the one save
            // under test.
            for (int i = 0; i < states.size(); ++i)
                run.item(i)->State = states[i];
            run.queueFile->SaveQueue();
        }
        const QJsonObject links = StoredLinks(m_settingsPath);
        // The counter is the length of the list, including the finished items left out. In the
        // "all done" row it is 3 although no item is stored.
        QCOMPARE(links.value(QStringLiteral("counter")), QJsonValue(int(states.size())));
        for (int n = 0; n < states.size(); ++n)
            QCOMPARE(links.contains(QStringLiteral("%1_path").arg(n)), writtenPositions.contains(n));

        Run run(m_settingsPath, preserveFinished);
        QStringList expected;
        for (int n : loadedFrom)
            expected << files[n];
        QCOMPARE(run.paths(), expected);
    }

    void loadedState_data()
    {
        QTest::addColumn<UpState>("saved");
        QTest::addColumn<int>("written");
        QTest::addColumn<UpState>("loaded");
        QTest::addColumn<QString>("shown");
        // An upload cannot still be running after a restart, so state 2 is already written as 4.
        // foreignSection() covers the other half: a stored 2, as after a crash, also loads as
        // stopped.
        QTest::newRow("uploading comes back stopped") << S::Process << 4 << S::Aborted << QStringLiteral("Stopped");
        QTest::newRow("ready") << S::Ready << 0 << S::Ready << QStringLiteral("Ready");
        QTest::newRow("paused") << S::Paused << 1 << S::Paused << QStringLiteral("Paused");
        QTest::newRow("failed") << S::Error << 3 << S::Error << QStringLiteral("Failed");
        QTest::newRow("stopped") << S::Aborted << 4 << S::Aborted << QStringLiteral("Stopped");
        QTest::newRow("done, preserved") << S::Done << 5 << S::Done << QStringLiteral("Done");
    }
    void loadedState()
    {
        QFETCH(UpState, saved);
        QFETCH(UpState, loaded);
        {
            Run run(m_settingsPath, true);
            run.queue.AddFilesToQueue(makeFiles(1), nullptr, S::Ready);
            run.item(0)->State = saved;
            run.item(0)->StateText = "detail";
            QVERIFY(run.store.SaveSettings());
        }
        // QTEST compares with the named column of the current row, which is why "written" and
        // "shown" are not fetched above. The -1 keeps a missing status apart from 0, which means
        // ready.
        QTEST(StoredLinks(m_settingsPath).value(QStringLiteral("0_status")).toInt(-1), "written");
        Run run(m_settingsPath, true);
        QCOMPARE(run.queue.List().Count(), 1);
        QCOMPARE(run.item(0)->State, loaded);
        QTEST(StateDisplayText(*run.item(0)), "shown");
    }

    // What another writer may have left in the section: every oddity costs at most its own position.
    void foreignSection()
    {
        const QStringList files = makeFiles(6);
        {
            TJSONfile document(m_settingsPath, SettingsPassphrase());
            // The counter of 7 allows positions 0 to 6. Of these, 2 has no path, 3 names a file
            // that doesn't exist, 4 is present only under a padded key and 6 has a number for a
            // path, which leaves 0, 1 and 5.
            const QJsonObject links{
                {"counter", 7},
                {"0_path", files[0]},
                {"0_status", 2}, // uploading at a crash: stopped
                {"1_path", files[1]},
                {"1_status", 9},                    // no state: as missing
                {"1_TDir", "12"},                   // wrong type: as missing
                {"1_PartNum", qint64(99999999999)}, // out of range: as missing
                {"2_status", 1},                    // no path
                {"3_path", m_dir->filePath("gone.mp4")},
                {"04_path", files[4]}, // padded: not position 4
                {"5_path", files[5]},
                {"5_Desc", 17},
                {"5_Private", "true"},
                {"6_path", 42},
                {"7_path", files[2]}, // beyond counter
                {"x_path", files[3]},
            };
            document.Document().insert(QStringLiteral("links"), links);
            QVERIFY(document.Save());
        }
        Run run(m_settingsPath);
        QCOMPARE(run.paths(), (QStringList{files[0], files[1], files[5]}));
        QCOMPARE(run.item(0)->State, S::Aborted);
        // A value that can't be used counts as missing and doesn't cost the item: status 9 becomes
        // ready, and the text "12" and the oversized part number both become 0.
        QCOMPARE(run.item(1)->State, S::Ready);
        QCOMPARE(run.item(1)->Options.TDir, 0);
        QCOMPARE(run.item(1)->PartNumber, 0);
        QCOMPARE(run.item(2)->Options.Desc, QString());
        QVERIFY(!run.item(2)->Options.Private);
    }

    void vanishedFilesDropped()
    {
        const QStringList files = makeFiles(3);
        {
            Run run(m_settingsPath);
            run.queue.AddFilesToQueue(files, nullptr, S::Ready);
            QVERIFY(run.store.SaveSettings());
        }
        QVERIFY(QFile::remove(files[1]));
        {
            Run run(m_settingsPath);
            QSignalSpy added(&run.queue, &UploadQueue::itemsAdded);
            // A vanished file shortens the list at load. Unlike finished items, it leaves no gap
            // in the next save: the third file moves from position 2 to position 1 and the counter
            // drops to 2.
            QCOMPARE(run.paths(), (QStringList{files[0], files[2]}));
            QVERIFY(run.store.SaveSettings());
        }
        const QJsonObject links = StoredLinks(m_settingsPath);
        QCOMPARE(links.value(QStringLiteral("counter")), QJsonValue(2));
        QCOMPARE(links.value(QStringLiteral("1_path")), QJsonValue(files[2]));
    }

    void loadTellsTheViews()
    {
        {
            Run run(m_settingsPath);
            run.queue.AddFilesToQueue(makeFiles(3), nullptr, S::Ready);
            QVERIFY(run.store.SaveSettings());
        }
        // The objects are wired by hand here because Run loads in its constructor, before a spy
        // could be attached to the queue.
        AppSettings settings;
        UploadQueue queue;
        SettingsStore store(settings, queue.Defaults());
        QueueFile queueFile(queue, store, settings);
        QSignalSpy added(&queue, &UploadQueue::itemsAdded);
        store.Open(m_settingsPath);
        store.LoadAll();
        // One signal for the whole load, not one per item. Its arguments are the first position
        // and the number of items; as a last position, the second value would be 2.
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).toInt(), 0);
        QCOMPARE(added.at(0).at(1).toInt(), 3);
    }

    void noQueueSaveInsideAnotherSave()
    {
        Run run(m_settingsPath);
        run.queue.AddFilesToQueue(makeFiles(2), nullptr, S::Ready);
        // Stands for a settings save that is under way. SaveQueue() must then do nothing: no file
        // appears, and the flag, which belongs to the other save, is still set afterwards.
        run.store.SetSaveInProgress(true);
        run.queueFile->SaveQueue();
        run.queueFile->WaitForSaves();
        QVERIFY(!QFileInfo::exists(m_settingsPath));
        QVERIFY(run.store.SaveInProgress());
        run.store.SetSaveInProgress(false);
        run.queueFile->SaveQueue();
        run.queueFile->WaitForSaves();
        QCOMPARE(StoredLinks(m_settingsPath).value(QStringLiteral("counter")), QJsonValue(2));
        // A queue save that did run leaves the flag cleared; otherwise it would block the saves
        // after it.
        QVERIFY(!run.store.SaveInProgress());
    }

    // The 20 s rule after adding files and the 90 s rule after an upload share one tick of the last
    // timed save. Each step: seconds on the clock, what happens, whether the file gets the new list.
    void timedSaves_data()
    {
        QTest::addColumn<QList<int>>("seconds");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QList<bool>>("saved");
        // The first add saves whatever the clock says. From then on the distance to the last save
        // counts, not to the last add: 15 - 5 = 10 s is too short, 26 - 5 = 21 s saves, 27 - 26 =
        // 1 s does not, and 47 - 26 = 21 s does.
        QTest::newRow("first add saves, then every 20 s")
            << QList<int>{5, 15, 26, 27, 47} << QStringList{"add", "add", "add", "add", "add"}
            << QList<bool>{true, false, true, false, true};
        QTest::newRow("exactly 20 s is not more")
            << QList<int>{0, 20, 21} << QStringList{"add", "add", "add"} << QList<bool>{true, false, true};
        // The add at 100 s saves and so restarts the wait for the upload rule too. An upload end
        // at 190 s is exactly 90 s later and not enough; 191 s is.
        QTest::newRow("upload end waits 90 s after an add")
            << QList<int>{100, 150, 190, 191} << QStringList{"add", "freed", "freed", "freed"}
            << QList<bool>{true, false, false, true};
        // The shared tick seen from the other side: the save at 3 s came from an upload end, and
        // the add at 30 s is measured against it. 27 s is more than 20, so it saves, while 45 - 30
        // = 15 s is not.
        QTest::newRow("first upload end saves at once")
            << QList<int>{3, 30, 45} << QStringList{"freed", "add", "add"} << QList<bool>{true, true, false};
        // The difference of the 32-bit tick counts, taken as it is.
        QTest::newRow("tick count wrapped")
            << QList<int>{4294967, 10, 20} << QStringList{"add", "add", "add"} << QList<bool>{true, true, false};
    }
    void timedSaves()
    {
        QFETCH(QList<int>, seconds);
        QFETCH(QStringList, events);
        QFETCH(QList<bool>, saved);
        Run run(m_settingsPath);
        quint32 now = 0;
        run.queue.SetClock([&now] { return now; });
        ProgressReporter progress(run.queue);
        UploadScheduler scheduler(run.queue, progress);
        for (int step = 0; step < seconds.size(); ++step) {
            // Multiplied in 64 bits, as 4294967 * 1000 doesn't fit into an int. The product still
            // fits into the 32-bit tick.
            now = quint32(quint64(seconds[step]) * 1000);
            if (events[step] == QLatin1String("add")) {
                run.queue.PendingFiles() << makeFile(QStringLiteral("step%1.mp4").arg(step));
                run.queue.AddPendingFiles();
            } else {
                // AddFilesToQueue() makes the list longer without triggering a timed save of its
                // own, so whatever is saved in this step is due to the upload end.
                run.queue.AddFilesToQueue({makeFile(QStringLiteral("step%1.mp4").arg(step))}, nullptr, S::Ready);
                scheduler.UploadWorkerFreed(nullptr);
                QCoreApplication::processEvents(); // the save is the event after
            }
            run.queueFile->WaitForSaves();
            const int counter = StoredLinks(m_settingsPath).value(QStringLiteral("counter")).toInt(-1);
            // Each step adds one item, so an older save always holds a smaller counter. The
            // counter equals the length of the list exactly if this step was saved.
            QVERIFY2((counter == run.queue.List().Count()) == saved[step],
                     qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }

    // A finished or removed item reaches the disk soon, without waiting for the timed saves; such
    // saves come at most once per two seconds.
    void soonSaves()
    {
        Run run(m_settingsPath);
        run.queue.AddFilesToQueue(makeFiles(4), nullptr, S::Ready);
        QVERIFY(run.store.SaveSettings());
        // Waits for the writer first, so a read sees a finished file. The QTRY macros below
        // evaluate it over and over and run the event loop in between, which lets the delayed save
        // start.
        auto stored = [&] {
            run.queueFile->WaitForSaves();
            return StoredLinks(m_settingsPath);
        };

        run.queue.SetItemState(run.item(1), S::Done, {});
        // Item 1 is finished and PreserveFinished is off, so its keys vanish from the file while
        // the counter stays at 4.
        QTRY_VERIFY_WITH_TIMEOUT(!stored().contains(QStringLiteral("1_path")), 2500);
        // Removed right after a save, so the next one has to wait. It is still missing after 300
        // ms and must arrive within the 4 s that follow.
        run.queue.RemoveItem(run.item(3));
        QTest::qWait(300);
        QCOMPARE(stored().value(QStringLiteral("counter")), QJsonValue(4)); // the two seconds are not over
        QTRY_COMPARE_WITH_TIMEOUT(stored().value(QStringLiteral("counter")), QJsonValue(3), 4000);
    }

    // An upload's end event takes no copy of the list: the save it is due for is the next event,
    // and holds the finished state.
    void uploadEndSavesInTheNextEvent()
    {
        Run run(m_settingsPath, true);
        ProgressReporter progress(run.queue);
        UploadScheduler scheduler(run.queue, progress);
        run.queue.AddFilesToQueue(makeFiles(2), nullptr, S::Ready);
        run.item(0)->State = S::Done;
        scheduler.UploadWorkerFreed(nullptr);
        run.queueFile->WaitForSaves();
        // Waiting for the writer is not enough at this point: the save has only been scheduled,
        // and the event loop hasn't run since. The file appears once processEvents() has delivered
        // that event.
        QVERIFY(!QFileInfo::exists(m_settingsPath));
        QCoreApplication::processEvents();
        run.queueFile->WaitForSaves();
        const QJsonObject links = StoredLinks(m_settingsPath);
        QCOMPARE(links.value(QStringLiteral("0_status")), QJsonValue(int(S::Done)));
        QCOMPARE(links.value(QStringLiteral("1_status")), QJsonValue(int(S::Ready)));
    }

    // A save in the middle of a large intake, as at exit, takes the paths not yet made into items
    // too, and the slices still to come make none of them twice.
    void saveDuringSlicedIntake()
    {
        QStringList paths;
        // Two full slices and part of a third, so the intake cannot be finished when
        // AddPendingFiles() returns. The files are empty to keep this quick, and the padded
        // numbers make the names sort in the order of the list.
        for (int i = 0; i < 2 * UploadQueue::IntakeSlice + 300; ++i)
            paths << makeFile(QStringLiteral("video%1.mp4").arg(i, 5, 10, QLatin1Char('0')), 0);
        Run run(m_settingsPath);
        run.queue.PendingFiles() = paths;
        run.queue.AddPendingFiles();
        // Proves that the intake really is unfinished; otherwise the save below would be an
        // ordinary one and the test would show nothing.
        QVERIFY(run.queue.List().Count() < paths.size());
        QVERIFY(run.store.SaveSettings());
        run.queueFile->WaitForSaves();
        const QJsonObject links = StoredLinks(m_settingsPath);
        QCOMPARE(links.value(QStringLiteral("counter")).toInt(), paths.size());
        // The pending paths are stored after the items already made and in their original order,
        // so a restart would give the same queue as the completed intake.
        for (int i = 0; i < paths.size(); ++i)
            QCOMPARE(links.value(QStringLiteral("%1_path").arg(i)).toString(), paths[i]);
        // Runs the event loop so that the remaining slices are taken in. A path that was made into
        // an item for the save and again by its slice would make the list longer than paths.
        QTest::qWait(50);
        QCOMPARE(run.paths(), paths);
    }

    // A large list is copied over several events, in its order when the save began: a move, an
    // added item or a new state meanwhile belongs to the next save, an item removed meanwhile makes
    // the copy finish first, and a save asked meanwhile follows with the newest state.
    void copyOverSeveralEvents_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("events finish it") << QStringLiteral("events");
        QTest::newRow("a removal finishes it") << QStringLiteral("remove");
        QTest::newRow("waiting finishes it") << QStringLiteral("wait");
        QTest::newRow("a settings save takes over") << QStringLiteral("settings");
    }
    void copyOverSeveralEvents()
    {
        QFETCH(QString, meanwhile);
        const QString path = makeFile(QStringLiteral("video.mp4"));
        constexpr int Count = 50000;
        Run run(m_settingsPath);
        run.queue.AddFilesToQueue(QStringList(Count, path), nullptr, S::Ready);
        for (int n = 0; n < Count; ++n)
            run.item(n)->Options.Desc = QString::number(n);
        auto descAt = [](const QJsonObject &links, int n) {
            return links.value(QStringLiteral("%1_Desc").arg(n)).toString();
        };

        run.queueFile->SaveQueue();
        QVERIFY(run.queueFile->SaveCopying());
        QVERIFY(!QFileInfo::exists(m_settingsPath));
        run.queue.List().Move(Count - 1, 0);
        run.queue.AddFilesToQueue({path}, nullptr, S::Ready);
        run.queue.List().Items(Count)->Options.Desc = QStringLiteral("added");
        run.queue.List().Items(Count - 1)->State = S::Paused; // at Count - 2 when the save began
        run.queueFile->SaveQueue();                           // asked while the copy runs
        if (meanwhile == QLatin1String("events")) {
            QTRY_VERIFY(!run.queueFile->SaveCopying());
        } else if (meanwhile == QLatin1String("remove")) {
            run.queue.RemoveItem(run.item(Count / 2));
            QVERIFY(run.queueFile->SaveCopying()); // the save asked meanwhile is still to come
        } else if (meanwhile == QLatin1String("settings")) {
            QVERIFY(run.store.SaveSettings());
            QVERIFY(!run.queueFile->SaveCopying());
        }
        if (meanwhile == QLatin1String("remove")) {
            // The first save as it began, the removed item with it; the second comes in the events.
            run.store.Writer().WaitForIdle();
            const QJsonObject first = StoredLinks(m_settingsPath);
            QCOMPARE(first.value(QStringLiteral("counter")).toInt(), Count);
            for (int n = 0; n < Count; ++n)
                QCOMPARE(descAt(first, n), QString::number(n));
            QCOMPARE(first.value(QStringLiteral("%1_status").arg(Count - 2)), QJsonValue(int(S::Paused)));
            QTRY_VERIFY(!run.queueFile->SaveCopying());
        }
        run.queueFile->WaitForSaves();
        QVERIFY(!run.queueFile->SaveCopying());

        // The newest state: the moved item first, the added one last.
        const QJsonObject links = StoredLinks(m_settingsPath);
        const int count = run.queue.List().Count();
        QCOMPARE(links.value(QStringLiteral("counter")).toInt(), count);
        int paused = 0;
        for (int n = 0; n < count; ++n) {
            QCOMPARE(descAt(links, n), run.item(n)->Options.Desc);
            QCOMPARE(links.value(QStringLiteral("%1_status").arg(n)), QJsonValue(int(run.item(n)->State)));
            paused += run.item(n)->State == S::Paused;
        }
        QCOMPARE(paused, 1);
        QCOMPARE(descAt(links, 0), QString::number(Count - 1));
        QCOMPARE(descAt(links, count - 1), QStringLiteral("added"));
    }

    // Saves asked for in quick succession land in order: whatever was asked last is on disk.
    void newestStateWins()
    {
        const QStringList files = makeFiles(3);
        {
            Run run(m_settingsPath);
            // Enough items that the writes take a moment and queue up behind each other.
            QStringList many = files;
            for (int i = 0; i < 2000; ++i)
                many << files[0];
            run.queue.AddFilesToQueue(many, nullptr, S::Ready);
            // From here on, each save holds one change more than the one before: first item 0
            // done, then item 1 paused, then the description of item 2. If an older save landed
            // last, the newest change would be missing from the file.
            run.queue.SetItemState(run.item(0), S::Done, {});
            QCoreApplication::processEvents(); // the soon save goes to the writer
            run.queueFile->SaveQueue();
            run.item(1)->State = S::Paused;
            run.queueFile->SaveQueue();
            run.item(2)->Options.Desc = QStringLiteral("poslední");
            QVERIFY(run.store.SaveSettings()); // as at exit
        }
        const QJsonObject links = StoredLinks(m_settingsPath);
        QVERIFY(!links.contains(QStringLiteral("0_path")));
        QCOMPARE(links.value(QStringLiteral("1_status")), QJsonValue(1));
        QCOMPARE(links.value(QStringLiteral("2_Desc")), QJsonValue(QStringLiteral("poslední")));
    }

    // Snapshots are used again by later saves: nothing of an earlier state may remain. The list
    // is longer than one chunk of the copy, so both threads take part.
    void laterSaveLeavesNothingOfTheEarlier()
    {
        const QString path = makeFile(QStringLiteral("video.mp4"));
        constexpr int Count = 20000, Removed = 100;
        Run run(m_settingsPath);
        run.queue.AddFilesToQueue(QStringList(Count, path), nullptr, S::Ready);
        // The residue that is done changes between the two saves. Positions with n % 3 == 1 are
        // left out first and written later, those with n % 3 == 2 the reverse, so both a stale
        // entry and a stale gap would show.
        for (int n = 0; n < Count; ++n)
            run.item(n)->State = n % 3 == 1 ? S::Done : S::Ready;
        run.item(6)->Link = "https://vidobrana.example/v/6";
        run.item(6)->Options.Desc = QStringLiteral("starý popis");
        auto section = [&run] {
            // The writer appends its section to an object already begun, including the comma
            // before "links". The member "x" is there so that this comma has something to follow,
            // and the closing brace is added afterwards.
            QByteArray text = "{\"x\":0";
            QueueSectionWriter(run.queue.List(), false)(text); // the copy is released at once
            text += '}';
            return QJsonDocument::fromJson(text).object().value(QStringLiteral("links")).toObject();
        };
        QJsonObject links = section();
        QCOMPARE(links.value(QStringLiteral("6_link")), QJsonValue(QStringLiteral("https://vidobrana.example/v/6")));
        QVERIFY(!links.contains(QStringLiteral("1_path")));

        // An empty value must overwrite the earlier text in a snapshot that is used again.
        // Skipping empty fields would let the old link and description through.
        run.item(6)->Link.clear();
        run.item(6)->Options.Desc.clear();
        for (int n = 0; n < Count; ++n)
            run.item(n)->State = n % 3 == 2 ? S::Done : S::Paused;
        // Removing from the end keeps the other positions where they were. The second list is
        // shorter than the first, so entries 19900 to 19999 of the earlier copy must not appear.
        for (int i = 0; i < Removed; ++i)
            run.queue.List().Delete(run.queue.List().Count() - 1);
        links = section();
        QCOMPARE(links.value(QStringLiteral("counter")), QJsonValue(Count - Removed));
        QCOMPARE(links.value(QStringLiteral("6_link")), QJsonValue(QString()));
        QCOMPARE(links.value(QStringLiteral("6_Desc")), QJsonValue(QString()));
        int written = 0;
        for (int n = 0; n < Count; ++n) {
            const bool expected = n < Count - Removed && n % 3 != 2;
            if (links.contains(QStringLiteral("%1_path").arg(n)) != expected)
                QFAIL(qPrintable(QStringLiteral("position %1 written: %2").arg(n).arg(!expected)));
            if (expected && links.value(QStringLiteral("%1_status").arg(n)) != QJsonValue(int(S::Paused)))
                QFAIL(qPrintable(QStringLiteral("position %1 has an old state").arg(n)));
            written += expected;
        }
        // 19900 items less the 6633 finished ones leaves 13267, and 13267 * 19 + 1 = 252074 keys.
        // The loop looks at paths and states; this also catches a leftover key of another kind.
        QCOMPARE(links.size(), written * 19 + 1);
    }

    // A background write that fails says so in the log and leaves the previous file as it was.
    void failedWriteKeepsTheOldFile()
    {
        Run run(m_settingsPath);
        run.queue.AddFilesToQueue(makeFiles(3), nullptr, S::Ready);
        QVERIFY(run.store.SaveSettings());
        const QByteArray before = ReadAll(m_settingsPath);
        // Item 0 becomes done below and drops out of the save, but the other two still bring
        // 40,000 characters, far more than the 4096 bytes by which the limit exceeds the old file.
        for (int i = 0; i < 3; ++i)
            run.item(i)->Options.Desc = QString(20000, QChar(u'ž'));
        // The log is shared by the process, so entries from earlier tests would satisfy the wait
        // below before the write has been tried.
        ErrorLog().clear();
        {
            // Root may write anywhere, but not beyond its file size limit.
            const FileSizeLimit limit(before.size() + 4096);
            run.queue.SetItemState(run.item(0), S::Done, {});
            QTRY_VERIFY_WITH_TIMEOUT(!ErrorLog().isEmpty(), 5000);
            // Still inside the block: a write running after the limit is lifted could succeed and
            // replace the file that is expected to be unchanged.
            run.queueFile->WaitForSaves();
        }
        QVERIFY2(ErrorLog().first().contains(m_settingsPath), qPrintable(ErrorLog().first()));
        QCOMPARE(ReadAll(m_settingsPath), before);
        QCOMPARE(StoredLinks(m_settingsPath).value(QStringLiteral("counter")), QJsonValue(3));
    }

    // Killed at any moment, a running queue leaves a file that loads and holds every item finished or
    // removed more than two seconds before the kill.
    void killedWhileSaving_data()
    {
        QTest::addColumn<bool>("preserveFinished");
        QTest::newRow("finished left out") << false;
        QTest::newRow("finished kept") << true;
    }
    void killedWhileSaving()
    {
        QFETCH(bool, preserveFinished);
        QProcess driver;
        // The last of these arguments is a random number drawn anew for each run, so the driver
        // doesn't get the same arguments twice in a row.
        QStringList args{m_settingsPath, m_dir->filePath(QStringLiteral("videos")), QStringLiteral("3000"),
                         QString::number(QRandomGenerator::global()->generate())};
        if (preserveFinished)
            args << QStringLiteral("preserve");
        // Passes the driver's error output on to the test's own, while its standard output stays
        // readable here line by line.
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(QStringLiteral(VU_QUEUE_DRIVER_PATH), args);
        QVERIFY(driver.waitForStarted());

        QElapsedTimer clock;
        clock.start();
        QList<QPair<qint64, QByteArray>> events; // time read, line
        qint64 killAt = -1;
        while (clock.elapsed() < 60000 && driver.state() == QProcess::Running) {
            driver.waitForReadyRead(20);
            while (driver.canReadLine()) {
                const QByteArray line = driver.readLine().trimmed();
                events.append({clock.elapsed(), line});
                // The kill comes 3.5 s after the ready line. Changes have 2 s to reach the disk,
                // so those from about the first 1.5 s are old enough to be checked. The 60 s limit
                // above ends the loop if that line never comes.
                if (line.startsWith("ready"))
                    killAt = clock.elapsed() + 3500;
            }
            if (killAt >= 0 && clock.elapsed() >= killAt)
                break;
        }
        // A driver that has ended by itself would leave a file written in peace, and the test
        // would pass without any kill having taken place.
        QVERIFY2(killAt >= 0 && driver.state() == QProcess::Running, "the driver did not run");
        driver.kill();
        driver.waitForFinished();
        const qint64 killed = clock.elapsed();

        TJSONfile document(m_settingsPath, SettingsPassphrase());
        // The first half of the promise: whatever the writer was doing at the kill, the file
        // decrypts and parses.
        QVERIFY2(!document.LoadFailed(), qPrintable(document.LastError()));
        const QJsonObject links = document.Document().value(QStringLiteral("links")).toObject();
        QHash<QString, int> stateOf;
        for (auto it = links.begin(); it != links.end(); ++it) {
            if (it.key().endsWith(QLatin1String("_path")))
                stateOf.insert(it.value().toString(),
                               links.value(it.key().chopped(5) + QStringLiteral("_status")).toInt(-1));
        }
        QSet<QString> removed; // a removal, even a recent one, may have taken a finished item out
        for (const auto &[at, line] : std::as_const(events))
            if (line.startsWith("removed "))
                removed.insert(QString::fromUtf8(line.mid(8)));
        int checked = 0;
        for (const auto &[at, line] : std::as_const(events)) {
            if (killed - at < 2000) // on disk within 2 s
                continue;
            // The path is what follows the first space. A line without a space yields itself,
            // which does no harm, as neither prefix below matches it.
            const QString path = QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
            if (line.startsWith("removed ")) {
                QVERIFY2(!stateOf.contains(path), qPrintable(QStringLiteral("came back: ") + path));
                ++checked;
            } else if (line.startsWith("done ") && !removed.contains(path)) {
                // Preserved items must be in the file as done, otherwise they must be absent.
                // Their presence in another state would mean that a finished file is uploaded
                // again after the restart.
                if (preserveFinished)
                    QCOMPARE(stateOf.value(path, -1), int(S::Done));
                else
                    QVERIFY2(!stateOf.contains(path), qPrintable(QStringLiteral("queued again: ") + path));
                ++checked;
            }
        }
        // Without a minimum, the test would pass even if the driver had reported next to nothing.
        QVERIFY2(checked > 10, qPrintable(QStringLiteral("only %1 changes were old enough").arg(checked)));
    }

    // A settings file written before queue saves moved to the background writer loads unchanged, and
    // what is written now for the same queue is the same document to any reader.
    void fileOfEarlierVersions()
    {
        const QString fixture = QStringLiteral(VU_SOURCE_DIR "/tests/data/queue-before.nast");
        const QJsonObject expected =
            QJsonDocument::fromJson(ReadAll(QStringLiteral(VU_SOURCE_DIR "/tests/data/queue-before.json"))).object();
        // A fixture that is missing or doesn't parse gives an empty object, and comparing with
        // that would say nothing about the format.
        QVERIFY(!expected.isEmpty());
        {
            // The document's text and cipher are as they were: the same document, the same bytes.
            TJSONfile same(m_dir->filePath(QStringLiteral("same.nast")), SettingsPassphrase());
            // Byte equality works because the same document and passphrase always give the same
            // output. A change in key order, number format or encryption fails here even if the
            // file could still be read.
            same.Document() = expected;
            QVERIFY(same.Save());
            QCOMPARE(ReadAll(same.FileName()), ReadAll(fixture));
        }
        // The stored paths are relative to the sandbox.
        const QString previous = QDir::currentPath();
        // The load drops items whose file doesn't exist, and it looks up these relative paths from
        // the current directory. It is set before the Run is made, and put back once the Run is
        // gone because it holds for the whole process.
        QVERIFY(QDir::setCurrent(m_dir->path()));
        QVERIFY(QDir().mkpath(QStringLiteral("videa")));
        const QStringList files{QStringLiteral("videa/Dovolená 2024 – \"Tatry\".mp4"),
                                QStringLiteral("videa/hotovo.mkv"), QStringLiteral("videa/archiv.part2.rar")};
        for (const QString &file : files)
            makeFile(file);
        QVERIFY(QFile::copy(fixture, m_settingsPath));
        // A copy takes over the permissions of its source. If the source tree is read-only, the
        // settings file would be too, so the owner's rights are set explicitly before the save
        // below.
        QFile::setPermissions(m_settingsPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        {
            Run run(m_settingsPath, true);
            QCOMPARE(run.paths(), files);
            QCOMPARE(run.item(0)->Options.Desc, QStringLiteral("Výlet na hory\nse psem\t😀 <b>&</b> \\ /"));
            QCOMPARE(run.item(0)->Options.TDir, 2147483000);
            QCOMPARE(run.item(1)->State, S::Done);
            QCOMPARE(run.item(1)->ShortLink, QByteArray("https://ex.test/1"));
            // The literal is split after \x01, because "a", "b" and "c" are hexadecimal digits and
            // would be read as part of the escape.
            QCOMPARE(run.item(2)->ChunkData, QByteArray("\xff\x01"
                                                        "abc\x80"));
            QCOMPARE(run.item(2)->PartStart, 1048576);
            // PreserveFinished is on for this Run; otherwise the done item in the middle would be
            // left out and the sections could not be equal.
            QVERIFY(run.store.SaveSettings());
        }
        QDir::setCurrent(previous);
        QCOMPARE(StoredLinks(m_settingsPath), expected.value(QStringLiteral("links")).toObject());
    }

    void companionEntries()
    {
        CompanionFile companion;
        QVERIFY(companion.Load(companionPath())); // missing: empty, fine
        companion.RememberUploadedPath(QStringLiteral("12345"), QStringLiteral("/videa/Léto \"2024\".mp4"));
        companion.HideDeletedEntry(QStringLiteral("12345"));
        companion.HideDeletedEntry(QStringLiteral("777"));
        companion.RememberUploadedPath(QStringLiteral("888"), QStringLiteral("/a.mp4"));
        // The second path for the same id replaces the first. For 12345, the path and the hidden
        // mark are held side by side, so setting one must not erase the other.
        companion.RememberUploadedPath(QStringLiteral("888"), QStringLiteral("/b.mp4"));
        // Queries never add members.
        QCOMPARE(companion.UploadedPathOf(QStringLiteral("1")), QString());
        QVERIFY(!companion.IsDeletedEntryHidden(QStringLiteral("2")));
        QCOMPARE(companion.Document().size(), 3);
        QVERIFY(companion.Save());
        // Readable and writable for the owner alone. Qt reports the rights of the current user in
        // addition to those of the owner, hence both pairs of flags.
        QCOMPARE(QFile::permissions(companionPath()),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

        CompanionFile reloaded;
        QVERIFY(reloaded.Load(companionPath()));
        QCOMPARE(reloaded.UploadedPathOf(QStringLiteral("12345")), QStringLiteral("/videa/Léto \"2024\".mp4"));
        QVERIFY(reloaded.IsDeletedEntryHidden(QStringLiteral("12345")));
        QVERIFY(reloaded.IsDeletedEntryHidden(QStringLiteral("777")));
        QCOMPARE(reloaded.UploadedPathOf(QStringLiteral("777")), QString());
        QVERIFY(!reloaded.IsDeletedEntryHidden(QStringLiteral("888")));
        QCOMPARE(reloaded.UploadedPathOf(QStringLiteral("888")), QStringLiteral("/b.mp4"));

        // Plain JSON for any reader: 7-bit ASCII, compact, one object with "p" and "h".
        QFile file(companionPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The cast is needed because char may be signed, and bytes from 0x80 up would then compare
        // as negative. The "é" in the path must therefore be stored as an escape sequence.
        for (const char ch : text)
            QVERIFY2(uchar(ch) >= 0x20 && uchar(ch) < 0x80, text.constData());
        QVERIFY(!text.contains('\n') && !text.contains("\": "));
        QJsonParseError error;
        const QJsonObject parsed = QJsonDocument::fromJson(text, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(parsed.value(QStringLiteral("12345")).toObject(),
                 (QJsonObject{{"p", QStringLiteral("/videa/Léto \"2024\".mp4")}, {"h", true}}));
        QCOMPARE(parsed.value(QStringLiteral("777")).toObject(), (QJsonObject{{"h", true}}));

        QProcess python;
        // A second parser, independent of Qt, has to accept the file and find the same content.
        // This test needs python3 on the path.
        python.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("json.tool"), companionPath()});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(QJsonDocument::fromJson(python.readAllStandardOutput()).object(), parsed);
    }

    void damagedCompanion_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"1\":{\"p\":\"/a");
        QTest::newRow("an array") << QByteArray("[1,2]");
        QTest::newRow("raw control character") << QByteArray("{\"1\":{\"p\":\"a\x01\"}}");
        // An existing but empty file counts as damaged, whereas companionEntries() shows that a
        // missing one loads without complaint.
        QTest::newRow("empty") << QByteArray();
    }
    void damagedCompanion()
    {
        QFETCH(QByteArray, content);
        {
            QFile file(companionPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        CompanionFile companion;
        // A failed load leaves an empty but usable object, so new entries can be added and saved.
        // The damaged content is not lost: by the time Save() has returned, it is found byte for
        // byte in a file with ".bad" appended to the name.
        QVERIFY(!companion.Load(companionPath()));
        QVERIFY(companion.Document().isEmpty());
        companion.HideDeletedEntry(QStringLiteral("5"));
        QVERIFY(companion.Save());
        QFile kept(companionPath() + QStringLiteral(".bad"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        CompanionFile reloaded;
        QVERIFY(reloaded.Load(companionPath()));
        QVERIFY(reloaded.IsDeletedEntryHidden(QStringLiteral("5")));
    }

    // The settings save writes the companion file last, with what finished uploads remembered.
    void companionWithTheSettings()
    {
        const QString video = makeFile(QStringLiteral("clip.mp4"));
        {
            Run run(m_settingsPath);
            ProgressReporter progress(run.queue);
            UploadScheduler scheduler(run.queue, progress);
            run.queueFile->WatchScheduler(scheduler);
            // Emits the scheduler's signal directly in place of a real upload. WatchScheduler()
            // must have been called before, since it makes the queue file listen and remember the
            // path under the id 4242.
            emit scheduler.videoUploaded(QByteArrayLiteral("4242"), video);
            run.queueFile->Companion().HideDeletedEntry(QStringLiteral("99"));
            // Remembering and hiding happen in memory; the file is first created by the settings
            // save that follows.
            QVERIFY(!QFileInfo::exists(companionPath()));
            QVERIFY(run.store.SaveSettings());
            QVERIFY(QFileInfo::exists(companionPath()));
        }
        Run run(m_settingsPath);
        QCOMPARE(run.queueFile->Companion().UploadedPathOf(QStringLiteral("4242")), video);
        QVERIFY(run.queueFile->Companion().IsDeletedEntryHidden(QStringLiteral("99")));
        // Written at every settings save, changed or not.
        QVERIFY(QFile::remove(companionPath()));
        // Nothing has changed since the load, so the file can only come back if the save writes it
        // unconditionally.
        QVERIFY(run.store.SaveSettings());
        QVERIFY(QFileInfo::exists(companionPath()));
    }
};

// Sets up a QCoreApplication without a display. The timed tests depend on its event loop, as do
// the child processes and the delayed saves.
QTEST_GUILESS_MAIN(TestQueueFile)
#include "tst_queuefile.moc"
