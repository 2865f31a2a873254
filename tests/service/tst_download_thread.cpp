#include "service/download_thread.h"
#include "service/downloadname.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>

namespace {

// Done and Completed differ: a failed or stopped download also reports its end, but with Completed
// false.
struct DownOutcome
{
    bool Done = false;
    bool Completed = false;
    bool Freed = false;
    QString Target;
    QStringList Errors;
    int Progress = 0;
    qint64 LastReceived = 0;
    qint64 LastTotal = 0;
};

// Runs a download worker to its end and collects its events; progress is counted in the worker's
// thread, where it is emitted.
bool RunDown(THttpDownThread *worker, DownOutcome &result, const std::function<void(THttpDownThread *)> &during = {},
             int timeoutMs = 30000)
{
    // The handlers share ownership of the outcome. If the wait runs out and this function returns,
    // a worker still running writes to live memory.
    auto outcome = std::make_shared<DownOutcome>();
    auto progressLock = std::make_shared<std::mutex>();
    // The worker object belongs to the thread that created it, so this handler runs in the test's
    // event loop, not in the download thread.
    QObject::connect(worker, &THttpDownThread::OnDownDone, worker, [outcome](THttpDownThread *w) {
        outcome->Done = true;
        outcome->Completed = w->Completed();
        outcome->Target = w->TargetPath();
    });
    QObject::connect(
        worker, &THttpDownThread::OnDownProgress, worker,
        [outcome, progressLock](const TProgressNotify &p) {
            // This handler runs in the download thread, while the test may copy the outcome after
            // a time-out. Both sides take the lock.
            std::lock_guard lock(*progressLock);
            ++outcome->Progress;
            outcome->LastReceived = p.Sent;
            outcome->LastTotal = p.Total;
        },
        Qt::DirectConnection);
    QObject::connect(worker, &THttpThread::OnError, worker,
                     [outcome](THttpThread *, const HttpError &, const QString &text) { outcome->Errors << text; });
    QObject::connect(worker, &THttpThread::OnFree, worker, [outcome](THttpThread *) { outcome->Freed = true; });
    // Turns null when the worker is deleted. Waiting for this as well as OnFree means that a true
    // result leaves no worker behind.
    QPointer<THttpThread> guard(worker);
    worker->start();
    // Runs in the test's thread while the transfer is going on, so a test can stop the worker
    // halfway.
    if (during)
        during(worker);
    QDeadlineTimer deadline(timeoutMs);
    // qWait() turns the event loop. With a plain sleep the worker's reports and its deferred
    // deletion would not be handled here.
    while (!(outcome->Freed && guard.isNull()) && !deadline.hasExpired())
        QTest::qWait(10);
    std::lock_guard lock(*progressLock);
    result = *outcome;
    return outcome->Freed && guard.isNull();
}

QByteArray Pattern(qint64 size)
{
    // i * 7 repeats after 256 bytes; i / 251 shifts the cycle, so a block written twice or at the
    // wrong place is found. Byte 251 is (1757 + 1) & 0xff = 222, not 221.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    // The marker makes a missing file differ from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool WriteAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

class TestDownloadThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plainName_data();
    void plainName();
    void numberedNames();
    void meterFormulas();
    void tempNameAndOpenNow();
    void failuresLeaveNoFile_data();
    void failuresLeaveNoFile();
    void htmlIsRefused();
    void redirectWritesFinalBodyOnly();
    void stopDeletesPart();
    void existingPartIsLeftAlone_data();
    void existingPartIsLeftAlone();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();
    void countdownReports();

private:
    SimServer m_sim;
    QTemporaryDir m_files;
    QByteArray m_body;
    QByteArray FileUrl(const QByteArray &name) const { return m_sim.baseUrl().toUtf8() + "/files/" + name; }
};

void TestDownloadThread::initTestCase()
{
    QVERIFY(m_files.isValid());
    // 3145745 bytes: the 17 extra bytes leave a short last block.
    m_body = Pattern(3 * 1024 * 1024 + 17);
    QVERIFY(WriteAll(m_files.filePath(QStringLiteral("video.bin")), m_body));
    QVERIFY(WriteAll(m_files.filePath(QStringLiteral("page.html")), "<html><body>not a video</body></html>"));
    QVERIFY2(m_sim.start({QStringLiteral("--files"), m_files.path()}), qPrintable(m_sim.errorOutput()));
}

void TestDownloadThread::plainName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("plain");
    QTest::newRow("ordinary") << QStringLiteral("Dovolená 2024") << QStringLiteral("Dovolená 2024");
    QTest::newRow("parent folders") << QStringLiteral("../../x") << QStringLiteral("____x");
    QTest::newRow("both slashes") << QStringLiteral("a/b\\c") << QStringLiteral("a_b_c");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("_");
    QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x01") << QStringLiteral("a_b_c_");
    QTest::newRow("leading dots") << QStringLiteral(".hidden") << QStringLiteral("hidden");
    QTest::newRow("empty") << QString() << QStringLiteral("video");
    QTest::newRow("only a dot") << QStringLiteral(".") << QStringLiteral("video");
    QTest::newRow("refused by FAT and exFAT")
        << QStringLiteral("a\"b*c:d<e>f?g|h") << QStringLiteral("a_b_c_d_e_f_g_h");
    QTest::newRow("trailing dots and blanks") << QStringLiteral("Film . .") << QStringLiteral("Film");
}

void TestDownloadThread::plainName()
{
    QFETCH(QString, name);
    QFETCH(QString, plain);
    QCOMPARE(PlainFileName(name), plain);
}

void TestDownloadThread::numberedNames()
{
    // 300 bytes of two-byte characters: cut at a character boundary within the budget.
    const QString longName(150, QChar(0x010D));
    const QString cut = PlainFileName(longName);
    // 127 characters of two bytes make 254. One more would make 256, over the 255 bytes that
    // common file systems allow for a name.
    QCOMPARE(cut.toUtf8().size(), 254);
    QCOMPARE(cut, QString(127, QChar(0x010D)));
    // The stem must leave room for the longest ending: "(999)" is 5 bytes, ".mp4" 4 and ".part" 5,
    // so at most 241 of the 255 bytes remain.
    const QString stem = PlainFileName(longName, StemBudget(QStringLiteral("mp4")));
    QVERIFY(QStringLiteral("%1(999).mp4.part").arg(stem).toUtf8().size() <= 255);
    // A surrogate pair is never split.
    const QString emoji = QString(100, u'a') + QString::fromUtf8("\xF0\x9F\x8E\xAC");
    // 100 letters and a 4-byte character make 104 bytes. With a limit of 102 the character is
    // dropped whole, not cut after two bytes.
    QCOMPARE(PlainFileName(emoji, 102), QString(100, u'a'));

    // -1 stands for the plain name. Numbers start at 0 and are padded to three digits.
    QCOMPARE(NumberedFileName(QStringLiteral("Film"), QStringLiteral("mp4"), -1), QStringLiteral("Film.mp4"));
    QCOMPARE(NumberedFileName(QStringLiteral("Film"), QStringLiteral("mp4"), 0), QStringLiteral("Film(000).mp4"));
    QCOMPARE(NumberedFileName(QStringLiteral("Film"), QStringLiteral("mp4"), 42), QStringLiteral("Film(042).mp4"));
    QCOMPARE(FileNameOfUrl("http://h/a/b/My%20clip.mkv?x=1"), QStringLiteral("My clip.mkv"));
    // The last segment is taken first and decoded afterwards, so the escaped slashes turn up
    // inside the name and are replaced like other slashes.
    QCOMPARE(FileNameOfUrl("http://h/a/..%2F..%2Fetc"), QStringLiteral("____etc"));
    QCOMPARE(FileNameOfUrl("http://h/"), QStringLiteral("video"));

    QTemporaryDir dir;
    // A successful move takes the side file away, so a new one is written for each attempt.
    const auto side = [&] {
        const QString path = dir.filePath(QStringLiteral("x.part"));
        WriteAll(path, "data");
        return path;
    };
    QString error;
    QCOMPARE(MoveToFreeName(side(), dir.path(), QStringLiteral("Film"), QStringLiteral("mp4"), &error),
             dir.filePath(QStringLiteral("Film.mp4")));
    QCOMPARE(MoveToFreeName(side(), dir.path(), QStringLiteral("Film"), QStringLiteral("mp4"), &error),
             dir.filePath(QStringLiteral("Film(000).mp4")));
    QCOMPARE(MoveToFreeName(side(), dir.path(), QStringLiteral("Film"), QStringLiteral("mp4"), &error),
             dir.filePath(QStringLiteral("Film(001).mp4")));
    // With Film, 000 and 001 taken above, this uses up the last free names. The next move has to
    // fail instead of overwriting one of them.
    for (int n = 2; n <= 999; ++n)
        QVERIFY(WriteAll(dir.filePath(NumberedFileName(QStringLiteral("Film"), QStringLiteral("mp4"), n)), "old"));
    const QString last = side();
    QVERIFY(MoveToFreeName(last, dir.path(), QStringLiteral("Film"), QStringLiteral("mp4"), &error).isEmpty());
    QVERIFY(!error.isEmpty());
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("Film(999).mp4"))), QByteArray("old"));
    // A failed move keeps the side file, so the downloaded data is not lost.
    QVERIFY(QFile::exists(last));
}

void TestDownloadThread::meterFormulas()
{
    DownProgressMeter meter;
    // 10000 bytes in total, starting at tick 5000 ms. The steps below pass the running byte count
    // and the current tick.
    TProgressNotify p = meter.Begin(10000, 5000);
    QCOMPARE(p.StartTick, 5000u);
    QCOMPARE(p.Total, 10000);
    QCOMPARE(p.Sent, 0);
    QCOMPARE(p.Speed, 0);
    p = meter.Work(1000, 5500);
    QCOMPARE(p.Delta, 1000);
    QCOMPARE(p.Speed, 2000); // 1000 bytes in 500 ms
    QCOMPARE(p.Eta, 5);      // 9000 / 2000 rounded
    QCOMPARE(p.LastTick, 5500u);
    p = meter.Work(1500, 5500); // no time passed: speed 0, the estimate stays
    QCOMPARE(p.Speed, 0);
    QCOMPARE(p.Eta, 5);
    // 8500 new bytes since the last call. 7600 - 5000 = 2600 ms have passed, which counts as 2
    // whole seconds.
    p = meter.Work(10000, 7600);
    QCOMPARE(p.Delta, 8500);
    QCOMPARE(p.Elapsed, 2);
    QCOMPARE(p.Eta, 0);
    // The same byte count as in the last step, so Delta is 0.
    p = meter.End(10000);
    QCOMPARE(p.Delta, 0);
    QCOMPARE(p.Speed, 2000); // 10000 bytes over the whole 5 s
    QCOMPARE(p.Eta, 0);
    // While waiting for a delayed start, Eta carries the seconds left and there are no bytes to
    // report.
    p = DownProgressMeter::Countdown(3, 8000);
    QCOMPARE(p.Eta, 3);
    QCOMPARE(p.StartTick, 8000u);
    QCOMPARE(p.Sent + p.Total + p.Speed + p.Delta, 0);
}

void TestDownloadThread::tempNameAndOpenNow()
{
    QTemporaryDir dir;
    {
        // Without a name the constructor makes up a temporary one. The worker is not started, so
        // no request is sent.
        THttpDownThread unnamed("", false, {}, dir.path());
        static const QRegularExpression temp(QStringLiteral("/fTemp\\d+r(\\d{4})$"));
        const auto match = temp.match(unnamed.TargetPath());
        QVERIFY2(match.hasMatch(), qPrintable(unnamed.TargetPath()));
        QVERIFY(match.captured(1).toInt() >= 1000 && match.captured(1).toInt() <= 9998);
        QVERIFY(unnamed.TargetPath().startsWith(dir.path() + u'/'));
    }
    // Open-now reserves the side file at once; the old target stays until the download is complete.
    const QString target = dir.filePath(QStringLiteral("update.bin"));
    QVERIFY(WriteAll(target, "old program"));
    // The folder has a trailing slash here and none above; the target path gets a single separator
    // in both cases.
    auto *worker = new THttpDownThread(FileUrl("video.bin"), true, QStringLiteral("update.bin"), dir.path() + u'/');
    QCOMPARE(worker->TargetPath(), target);
    QVERIFY(QFile::exists(THttpDownThread::PartPathOf(target)));
    QCOMPARE(ReadAll(target), QByteArray("old program"));
    DownOutcome outcome;
    QVERIFY(RunDown(worker, outcome));
    QVERIFY(outcome.Done);
    QVERIFY(outcome.Completed);
    QVERIFY2(outcome.Errors.isEmpty(), qPrintable(outcome.Errors.join(u'\n')));
    QCOMPARE(outcome.Target, target);
    // With a given name and open-now the old file is replaced, not kept beside a numbered one.
    QVERIFY(ReadAll(target) == m_body);
    QVERIFY(!QFile::exists(THttpDownThread::PartPathOf(target)));
    QVERIFY(outcome.Progress >= 2);
    QCOMPARE(outcome.LastReceived, m_body.size());
    QCOMPARE(outcome.LastTotal, m_body.size());
}

void TestDownloadThread::failuresLeaveNoFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("404") << QByteArray("missing.bin") << QJsonObject()
                         << QStringLiteral("UP: Down (EHTTPProtocolException:HTTP/1.1 404 Not Found)");
    QTest::newRow("500 with a body") << QByteArray("video.bin")
                                     << QJsonObject{{"path", "/files/video.bin"}, {"status", 500}, {"times", 1}}
                                     << QStringLiteral("UP: Down (EHTTPProtocolException:HTTP/1.1 500 ");
    QTest::newRow("cut answer") << QByteArray("video.bin")
                                << QJsonObject{{"path", "/files/video.bin"},
                                               {"drop_answer_after", 100000},
                                               {"times", 1}}
                                << QStringLiteral("UP: Down (ESocketError:transfer closed with ");
    QTest::newRow("redirect loop") << QByteArray("video.bin")
                                   << QJsonObject{{"path", "/files/video.bin"}, {"location", "{BASE}/files/video.bin"}}
                                   << QStringLiteral("UP: Down (");
}

void TestDownloadThread::failuresLeaveNoFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QJsonObject, fault);
    QFETCH(QString, reason);
    QVERIFY(m_sim.resetFaults());
    if (!fault.isEmpty())
        QVERIFY(m_sim.setFault(fault));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("kept.bin"));
    QVERIFY(WriteAll(target, "previous"));
    DownOutcome outcome;
    QVERIFY(RunDown(new THttpDownThread(FileUrl(file), true, QStringLiteral("kept.bin"), dir.path()), outcome));
    QVERIFY(m_sim.resetFaults());
    QVERIFY(outcome.Done);
    QVERIFY(!outcome.Completed);
    // The transfer's failure is reported once, with its reason.
    QCOMPARE(outcome.Errors.size(), 1);
    QVERIFY2(outcome.Errors.first().startsWith(reason), qPrintable(outcome.Errors.first()));
    QCOMPARE(ReadAll(target), QByteArray("previous"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.bin")});
}

void TestDownloadThread::htmlIsRefused()
{
    QTemporaryDir dir;
    DownOutcome outcome;
    QVERIFY(RunDown(new THttpDownThread(FileUrl("page.html"), false, QStringLiteral("page"), dir.path()), outcome));
    QVERIFY(!outcome.Completed);
    // Unlike a failed transfer, a web page in place of a file is reported through OnError.
    QCOMPARE(outcome.Errors, QStringList{QStringLiteral("UP: Invalid file format (Exception:wrong data)")});
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TestDownloadThread::redirectWritesFinalBodyOnly()
{
    // The redirect answer has a body of 5000 bytes. It must neither be written to the file nor
    // counted in the reported total.
    QVERIFY(m_sim.setFault(QJsonObject{
        {"path", "/files/moved.bin"}, {"location", "{BASE}/files/video.bin"}, {"body", QString(5000, u'r')}}));
    QTemporaryDir dir;
    DownOutcome outcome;
    QVERIFY(
        RunDown(new THttpDownThread(FileUrl("moved.bin"), false, QStringLiteral("moved.bin"), dir.path()), outcome));
    QVERIFY(m_sim.resetFaults());
    QVERIFY(outcome.Completed);
    QVERIFY(ReadAll(dir.filePath(QStringLiteral("moved.bin"))) == m_body);
    QCOMPARE(outcome.LastTotal, m_body.size());
}

void TestDownloadThread::stopDeletesPart()
{
    // Slow enough for the side file to be seen growing before the transfer is over.
    QVERIFY(m_sim.setFault(QJsonObject{{"path", "/files/video.bin"}, {"slow_bps", 200000}, {"times", 1}}));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("slow.bin"));
    DownOutcome outcome;
    // A failing check inside the lambda returns from the lambda alone. This flag carries the
    // result to the test itself.
    bool partSeen = false;
    QVERIFY(RunDown(new THttpDownThread(FileUrl("video.bin"), false, QStringLiteral("slow.bin"), dir.path()), outcome,
                    [&](THttpDownThread *w) {
                        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(THttpDownThread::PartPathOf(target)).size() > 0, 10000);
                        partSeen = true;
                        QVERIFY(!QFile::exists(target));
                        w->RequestStop();
                    }));
    QVERIFY(m_sim.resetFaults());
    QVERIFY(partSeen);
    QVERIFY(outcome.Done);
    QVERIFY(!outcome.Completed);
    QVERIFY(outcome.Errors.isEmpty());
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TestDownloadThread::existingPartIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("completes");
    QTest::newRow("download completes") << QByteArray("video.bin") << true;
    QTest::newRow("download fails") << QByteArray("missing.bin") << false;
}

void TestDownloadThread::existingPartIsLeftAlone()
{
    // "<name>.part" of another program's download of the same name is neither truncated nor removed.
    QFETCH(QByteArray, file);
    QFETCH(bool, completes);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("update.bin"));
    // The usual side name is taken before the worker is created, so the worker has to write to
    // another one.
    QVERIFY(WriteAll(THttpDownThread::PartPathOf(target), "someone else's"));
    DownOutcome outcome;
    QVERIFY(RunDown(new THttpDownThread(FileUrl(file), true, QStringLiteral("update.bin"), dir.path()), outcome));
    QCOMPARE(outcome.Completed, completes);
    QCOMPARE(ReadAll(THttpDownThread::PartPathOf(target)), QByteArray("someone else's"));
    QStringList expected{QStringLiteral("update.bin.part")};
    if (completes) {
        QVERIFY(ReadAll(target) == m_body);
        // Put in front because the listing is sorted by name and "update.bin" comes before
        // "update.bin.part".
        expected.prepend(QStringLiteral("update.bin"));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
}

void TestDownloadThread::plantedLinksAreNotFollowed_data()
{
    // Links someone planted in the download folder: a dangling "klip.mp4", and "klip.mp4.part" that
    // points at a file with content.
    QTest::addColumn<bool>("danglingTarget");
    QTest::addColumn<bool>("linkedPart");
    QTest::addColumn<QString>("placed");
    QTest::newRow("both") << true << true << QStringLiteral("klip(000).mp4");
    QTest::newRow("dangling target") << true << false << QStringLiteral("klip(000).mp4");
    QTest::newRow("linked side file") << false << true << QStringLiteral("klip.mp4");
}

void TestDownloadThread::plantedLinksAreNotFollowed()
{
    QFETCH(bool, danglingTarget);
    QFETCH(bool, linkedPart);
    QFETCH(QString, placed);
    // The worker takes the name from the link, so the served file is called "klip.mp4" like the
    // planted one.
    QVERIFY(WriteAll(m_files.filePath(QStringLiteral("klip.mp4")), m_body));
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString absent = elsewhere.filePath(QStringLiteral("absent.mp4"));
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    QVERIFY(WriteAll(victim, "precious"));
    QStringList entries{placed};
    if (danglingTarget) {
        // QFile::exists() says false for a dangling link. A worker that relied on it would take
        // the name as free and create the absent file through the link.
        QVERIFY(QFile::link(absent, dir.filePath(QStringLiteral("klip.mp4"))));
        entries << QStringLiteral("klip.mp4");
    }
    if (linkedPart) {
        // Opening this name for writing would empty the linked file, so a different side name has
        // to be used.
        QVERIFY(QFile::link(victim, dir.filePath(QStringLiteral("klip.mp4.part"))));
        entries << QStringLiteral("klip.mp4.part");
    }

    DownOutcome outcome;
    QVERIFY(RunDown(new THttpDownVideoThread(FileUrl("klip.mp4"), dir.path()), outcome));
    QVERIFY2(outcome.Completed, qPrintable(outcome.Errors.join(u'\n')));
    QCOMPARE(outcome.Target, dir.filePath(placed));
    // isFile() follows links, hence the separate check that the result is not one.
    QVERIFY(QFileInfo(outcome.Target).isFile() && !QFileInfo(outcome.Target).isSymLink());
    QVERIFY(ReadAll(outcome.Target) == m_body);
    QCOMPARE(ReadAll(victim), QByteArray("precious"));
    QVERIFY(!QFileInfo::exists(absent));
    if (danglingTarget)
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("klip.mp4"))).symLinkTarget(), absent);
    if (linkedPart)
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("klip.mp4.part"))).symLinkTarget(), victim);
    entries.sort();
    // QDir::System is needed to list dangling links. The exact list also shows that no side file
    // of the worker is left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name), entries);
}

void TestDownloadThread::countdownReports()
{
    QTemporaryDir dir;
    auto *worker = new THttpDownThread(FileUrl("page.html"), false, QStringLiteral("x"), dir.path());
    worker->SetStartDelaySec(2);
    // Filled from the download thread and read after RunDown() has seen the worker deleted, so it
    // needs no lock.
    auto etas = std::make_shared<QList<qint64>>();
    connect(
        worker, &THttpDownThread::OnDownProgress, worker, [etas](const TProgressNotify &p) { etas->append(p.Eta); },
        Qt::DirectConnection);
    DownOutcome outcome;
    QVERIFY(RunDown(worker, outcome));
    // A delay of 2 reports 2 and then 1 before the request. Later entries belong to the transfer
    // and are not looked at.
    QCOMPARE(etas->mid(0, 2), (QList<qint64>{2, 1}));
}

QTEST_MAIN(TestDownloadThread)
#include "tst_download_thread.moc"
