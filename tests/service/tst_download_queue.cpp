#include "core/errorlog.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/userprompt.h"
#include "service/download_thread.h"
#include "service/downloadqueue.h"

#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <unistd.h>

namespace {

QString LongExtensionName()
{
    return QStringLiteral("film.") + QString(250, u'x');
}

QString FatRefusedName()
{
    return QStringLiteral("Klip: 1? <a|b> *") + QString(200, QChar(0x0161)) + QStringLiteral(" .");
}

QByteArray Pattern(qint64 size)
{
    // i * 13 alone repeats after 256 bytes. The i / 509 term shifts that cycle by one every 509
    // bytes, so a lost or repeated block shows up: byte 509 is (6617 + 1) & 0xff = 218, not 217.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 13 + i / 509) & 0xff);
    return data;
}

bool WriteAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray ReadAll(const QString &path)
{
    // A file that cannot be opened gives "<missing>", so a failed comparison tells it apart from
    // an empty file.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList States(const DownloadQueue &queue)
{
    QStringList states;
    for (const TDownloadsRec &row : queue.Rows())
        states << QString::number(row.State);
    return states;
}

} // namespace

class TestDownloadQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void addLinks();
    void progressText();
    void serviceLinkSavedUnderItsName();
    void failures_data();
    void failures();
    void stalledTransferFailsItsRowOnly();
    void stopAndResume();
    void restartAfterWake();
    void clearKeepsTheRunningRow();
    void noFolderStartsNothing();
    void otherLinkSavedUnderItsLastSegment();
    void namesFitFatAndExfat();
    void folderHeldForTheRun();

private:
    // The link has the same host as the API address set in initTestCase(), which makes it a
    // service link, looked up by id before the download.
    QByteArray Page(int id) const { return m_sim.baseUrl().toUtf8() + "/video/" + QByteArray::number(id) + "/x"; }
    bool Idle() const { return !m_queue->Current(); }

    SimServer m_sim;
    QTemporaryDir m_files;
    QByteArray m_body;
    // The folder is declared before the queue, so the queue is destroyed first and does not
    // outlive the folder it writes to.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DownloadQueue> m_queue;
};

void TestDownloadQueue::initTestCase()
{
    m_body = Pattern(2 * 1024 * 1024 + 3);
    QVERIFY(WriteAll(m_files.filePath(QStringLiteral("film.bin")), m_body));
    QVERIFY(WriteAll(m_files.filePath(LongExtensionName()), m_body));
    QVERIFY(m_sim.start(
        {QStringLiteral("--user"), QStringLiteral("a@b.test:pw"), QStringLiteral("--files"), m_files.path()}));
    QVERIFY(m_sim.seed(
        QJsonObject{{"videos", QJsonArray{QJsonObject{{"id", 5}, {"name", "Film"}, {"file", "film.bin"}},
                                          QJsonObject{{"id", 6}, {"name", "../Dr. Who / Part 1"}, {"file", "film.bin"}},
                                          QJsonObject{{"id", 7}, {"name", FatRefusedName()}, {"file", "film.bin"}}}}}));
    qputenv("VIDOBRANA_API_URL", m_sim.baseUrl().toUtf8());
}

void TestDownloadQueue::init()
{
    // Undoes the time-out that stalledTransferFailsItsRowOnly() leaves in the global settings.
    Settings().ResetToDefaults();
    m_dir = std::make_unique<QTemporaryDir>();
    m_queue = std::make_unique<DownloadQueue>();
    // Server faults and journal outlive a test. A leftover fault would hit the next download, and
    // leftover entries would spoil the counts of searches.
    QVERIFY(m_sim.resetFaults());
    QVERIFY(m_sim.clearJournal());
}

void TestDownloadQueue::cleanup()
{
    m_queue->Stop();
    QTRY_VERIFY(Idle());
    // Idle() is true right after Stop(), even while the stopped worker is still ending. The pause
    // lets its late events arrive while the queue still exists.
    QTest::qWait(50);
    m_queue.reset();
}

void TestDownloadQueue::addLinks()
{
    // Blanks and the CR around a link are trimmed. The ftp link, the empty line and the plain text
    // are skipped, so five lines give 2.
    QCOMPARE(m_queue->AddLinks(QStringLiteral("  http://a/1 \nftp://b\n\nnot a link\nhttps://c/2\r\n")), 2);
    QCOMPARE(m_queue->Rows().size(), 2);
    QCOMPARE(m_queue->Rows().at(0).Link, QByteArray("http://a/1"));
    QCOMPARE(m_queue->Rows().at(1).Link, QByteArray("https://c/2"));
    QVERIFY(m_queue->Rows().at(0).Id != m_queue->Rows().at(1).Id);
    QCOMPARE(States(*m_queue), (QStringList{"0", "0"}));
}

void TestDownloadQueue::progressText()
{
    QCOMPARE(DownloadProgressText(512, 2048), QByteArray("512.00 B/2.00 KB (25%)"));
    // A complete transfer has no progress text, rather than "100%".
    QVERIFY(DownloadProgressText(2048, 2048).isEmpty());
}

void TestDownloadQueue::serviceLinkSavedUnderItsName()
{
    QVERIFY(m_sim.setFault({{"path", "/dl/5"}, {"slow_bps", 4000000}, {"times", 1}}));
    // The same video three times asks for the same name three times, which gives Film, Film(000)
    // and Film(001).
    m_queue->AddLinks(QString::fromUtf8(Page(5) + "\n" + Page(5) + "\n" + Page(5) + "\n" + Page(6)));
    QVERIFY(m_queue->StartNext(m_dir->path()));
    // While the first runs, its bytes are only in the side file.
    QTRY_VERIFY(QFileInfo(m_dir->filePath(QStringLiteral("Film.mp4.part"))).size() > 0);
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("Film.mp4"))));
    QTRY_VERIFY_WITH_TIMEOUT(Idle() && !m_queue->DownloadRun(), 20000);
    QCOMPARE(States(*m_queue), (QStringList{"5", "5", "5", "5"}));
    QCOMPARE(m_queue->Rows().at(0).Name, QStringLiteral("Film"));
    QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
    // Sorting is by character code: "(" comes before "." and "_" after "F", hence the order
    // expected below.
    files.sort();
    QCOMPARE(files, (QStringList{"Film(000).mp4", "Film(001).mp4", "Film.mp4", "__Dr. Who _ Part 1.mp4"}));
    QVERIFY(ReadAll(m_dir->filePath(QStringLiteral("Film(001).mp4"))) == m_body);
    // The search goes without a token.
    const QList<QJsonObject> searches = m_sim.journal(QStringLiteral("/api/videos/search/"));
    // Four rows make four searches: the repeated link is looked up again for each row.
    QCOMPARE(searches.size(), 4);
    QVERIFY(searches.first().value("token").toString().isEmpty());
    QCOMPARE(searches.first().value("fields").toArray().size(), 1);
}

void TestDownloadQueue::failures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("HTML") << QJsonObject{{"path", "/dl/5"}, {"content_type", "text/html"}, {"times", 1}}
                          << QStringLiteral("UP: Invalid file format (Exception:wrong data)");
    QTest::newRow("403") << QJsonObject{{"path", "/dl/5"}, {"status", 403}, {"times", 1}} << QStringLiteral("403");
    QTest::newRow("404") << QJsonObject{{"path", "/dl/5"}, {"status", 404}, {"times", 1}} << QStringLiteral("404");
    QTest::newRow("500") << QJsonObject{{"path", "/dl/5"}, {"status", 500}, {"times", 1}} << QStringLiteral("500");
    QTest::newRow("cut answer") << QJsonObject{{"path", "/dl/5"}, {"drop_answer_after", 100000}, {"times", 1}}
                                << QStringLiteral("UP: Down (");
    QTest::newRow("search answer not an array")
        << QJsonObject{{"path", "/api/videos/search/"}, {"body", R"({"status":200,"link":"x"})"}, {"times", 1}}
        << QStringLiteral("No video found for ");
}

void TestDownloadQueue::failures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, reason);
    QVERIFY(m_sim.setFault(fault));
    ErrorLog().clear();
    m_queue->AddLinks(QString::fromUtf8(Page(5) + "\n" + Page(5)));
    QVERIFY(m_queue->StartNext(m_dir->path()));
    QTRY_VERIFY_WITH_TIMEOUT(Idle() && !m_queue->DownloadRun(), 20000);
    // The failed row does not stop the run; only its file is missing.
    QCOMPARE(States(*m_queue), (QStringList{"3", "5"}));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"Film.mp4"});
    // Why it failed is in the row and, once, in the error log.
    const QString shown = m_queue->Rows().at(0).Reason;
    QVERIFY2(shown.contains(reason), qPrintable(shown));
    QCOMPARE(ErrorLog().filter(shown).size(), 1);
    QVERIFY(m_queue->Rows().at(1).Reason.isEmpty());
}

void TestDownloadQueue::stalledTransferFailsItsRowOnly()
{
    // The workers' clock runs twenty times faster, so the 31 s time-out passes in about 1.5 s.
    Settings().timeout = 31000;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    m_queue->SetWorkerSetup(
        [started](THttpDownThread &worker) { worker.SetClock([started] { return 1000 + started->elapsed() * 20; }); });
    QVERIFY(m_sim.setFault({{"path", "/dl/5"}, {"delay_ms", 15000}, {"times", 1}}));
    m_queue->AddLinks(QString::fromUtf8(Page(5) + "\n" + Page(5)));
    QVERIFY(m_queue->StartNext(m_dir->path()));
    QTRY_VERIFY_WITH_TIMEOUT(Idle() && !m_queue->DownloadRun(), 20000);
    QCOMPARE(States(*m_queue), (QStringList{"3", "5"}));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"Film.mp4"});
    QVERIFY(ReadAll(m_dir->filePath(QStringLiteral("Film.mp4"))) == m_body);
    QVERIFY2(m_queue->Rows().at(0).Reason.contains(QStringLiteral("UP: Down (")),
             qPrintable(m_queue->Rows().at(0).Reason));
}

void TestDownloadQueue::stopAndResume()
{
    QVERIFY(m_sim.setFault({{"path", "/dl/5"}, {"slow_bps", 300000}, {"times", 2}}));
    m_queue->AddLinks(QString::fromUtf8(Page(5) + "\n" + Page(5) + "\n" + Page(6)));
    QVERIFY(m_queue->StartNext(m_dir->path()));
    QTRY_VERIFY(QFileInfo(m_dir->filePath(QStringLiteral("Film.mp4.part"))).size() > 0);
    m_queue->Stop();
    QVERIFY(Idle());
    QTRY_COMPARE(m_queue->Rows().at(0).State, quint8(TDownloadsRec::Failed));
    QCOMPARE(m_queue->Rows().at(0).Reason, ConstantText(QStringLiteral("state_Aborted")));
    QTest::qWait(200);
    QCOMPARE(States(*m_queue), (QStringList{"3", "0", "0"}));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());

    // Start resumes; a stop followed at once by a new start: the old worker's late end neither
    // forgets the new one nor starts another row.
    QVERIFY(m_queue->StartNext(m_dir->path()));
    QTRY_VERIFY(QFileInfo(m_dir->filePath(QStringLiteral("Film.mp4.part"))).size() > 0);
    m_queue->Stop();
    QVERIFY(m_queue->StartNext(m_dir->path()));
    THttpDownVideoThread *third = m_queue->Current();
    QVERIFY(third);
    QTRY_COMPARE(m_queue->Rows().at(1).State, quint8(TDownloadsRec::Failed));
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), 20000);
    QCOMPARE(States(*m_queue), (QStringList{"3", "3", "5"}));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"__Dr. Who _ Part 1.mp4"});
}

void TestDownloadQueue::restartAfterWake()
{
    // The first answer goes silent, as a connection that died in a sleep; the second comes slowly.
    QVERIFY(m_sim.setFault({{"path", "/dl/5"}, {"delay_ms", 60000}, {"times", 1}}));
    m_queue->AddLinks(QString::fromUtf8(Page(5) + "\n" + Page(5)));
    QVERIFY(m_queue->StartNext(m_dir->path()));
    QTRY_VERIFY(!m_sim.journal(QStringLiteral("/api/videos/search/")).isEmpty());
    QTest::qWait(300);
    const qint64 atWake = m_queue->ReceivedByRunning();
    QCOMPARE(atWake, 0);
    QVERIFY(m_sim.setFault({{"path", "/dl/5"}, {"slow_bps", 600000}, {"times", 1}}));
    QVERIFY(m_queue->RestartStalled(atWake));
    QVERIFY(!m_queue->RestartStalled(atWake)); // one restart at a time
    // The same row runs again, first; a moving download is left alone.
    QTRY_VERIFY_WITH_TIMEOUT(m_queue->ReceivedByRunning() > 0, 20000);
    QCOMPARE(States(*m_queue), (QStringList{"2", "0"}));
    const qint64 moving = m_queue->ReceivedByRunning();
    QTRY_VERIFY(m_queue->ReceivedByRunning() > moving);
    QVERIFY(!m_queue->RestartStalled(moving));
    QTRY_VERIFY_WITH_TIMEOUT(Idle() && !m_queue->DownloadRun(), 30000);
    QCOMPARE(States(*m_queue), (QStringList{"5", "5"}));
    QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{"Film(000).mp4", "Film.mp4"}));
    QVERIFY(ReadAll(m_dir->filePath(QStringLiteral("Film.mp4"))) == m_body);
}

void TestDownloadQueue::clearKeepsTheRunningRow()
{
    QVERIFY(m_sim.setFault({{"path", "/dl/5"}, {"slow_bps", 500000}, {"times", 1}}));
    m_queue->AddLinks(QString::fromUtf8(Page(5) + "\n" + Page(6)));
    QVERIFY(m_queue->StartNext(m_dir->path()));
    // Clear() drops the waiting row and keeps the running one, whose transfer then goes on to
    // state 5.
    m_queue->Clear();
    QCOMPARE(m_queue->Rows().size(), 1);
    QCOMPARE(m_queue->Rows().at(0).State, quint8(TDownloadsRec::Running));
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), 20000);
    QCOMPARE(States(*m_queue), QStringList{"5"});
}

void TestDownloadQueue::noFolderStartsNothing()
{
    // Takes the place of the real prompt and records the questions. Both refused starts, with an
    // empty and with a missing folder, ask one each.
    ScopedScriptedPrompt prompt;
    m_queue->AddLinks(QString::fromUtf8(Page(5)));
    QVERIFY(!m_queue->StartNext(QString()));
    QVERIFY(!m_queue->StartNext(m_dir->filePath(QStringLiteral("missing"))));
    QCOMPARE(prompt.prompt.asked.size(), 2);
    QCOMPARE(States(*m_queue), QStringList{"0"});
    QVERIFY(Idle());
}

void TestDownloadQueue::otherLinkSavedUnderItsLastSegment()
{
    // "localhost" is not the API's host, so the link is fetched as it is.
    const QByteArray link = "http://localhost:" + QByteArray::number(m_sim.port()) + "/files/film.bin";
    QVERIFY(!THttpDownVideoThread::IsServiceLink(link));
    QVERIFY(THttpDownVideoThread::IsServiceLink(Page(5)));
    m_queue->AddLinks(QString::fromUtf8(link + "\n" + link));
    QVERIFY(m_queue->StartNext(m_dir->path()));
    QTRY_VERIFY_WITH_TIMEOUT(Idle() && !m_queue->DownloadRun(), 20000);
    QCOMPARE(States(*m_queue), (QStringList{"5", "5"}));
    QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{"film(000).bin", "film.bin"}));
    // An empty journal shows that the link went straight to download, without a search by id.
    QVERIFY(m_sim.journal(QStringLiteral("/api/videos/search/")).isEmpty());
}

// A service name with every character FAT and exFAT refuse, far over 255 bytes, and a link whose last
// part is a 255-byte name with a 250-byte "extension": each is saved under a name those folders take.
void TestDownloadQueue::namesFitFatAndExfat()
{
    const QByteArray link = "http://localhost:" + QByteArray::number(m_sim.port()) + "/files/" +
                            QUrl::toPercentEncoding(LongExtensionName());
    m_queue->AddLinks(QString::fromUtf8(Page(7) + "\n" + link + "\n" + link));
    QVERIFY(m_queue->StartNext(m_dir->path()));
    QTRY_VERIFY_WITH_TIMEOUT(Idle() && !m_queue->DownloadRun(), 20000);
    QCOMPARE(States(*m_queue), (QStringList{"5", "5", "5"}));
    const QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 3);
    for (const QString &file : files) {
        QVERIFY2(file.toUtf8().size() <= 255, qPrintable(file));
        for (const QChar c : QStringLiteral("\"*:<>?|\\"))
            QVERIFY2(!file.contains(c), qPrintable(file));
        QVERIFY(!file.endsWith(u'.') && !file.endsWith(u' '));
        QVERIFY(ReadAll(m_dir->filePath(file)) == m_body);
    }
    QVERIFY(files.contains(QStringLiteral("Klip_ 1_ _a_b_ _") + QString(200, QChar(0x0161)).left(112) +
                           QStringLiteral(".mp4")));
}

void TestDownloadQueue::folderHeldForTheRun()
{
    // The download folder sits in a folder that others can write. Between two downloads of one run its
    // name is made a link (another user's) to a private folder: the next download still goes where
    // the run began.
    QTemporaryDir privateDir;
    const QString folder = m_dir->filePath(QStringLiteral("downloads"));
    const QString moved = m_dir->filePath(QStringLiteral("downloads.old"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(m_sim.setFault({{"path", "/dl/5"}, {"slow_bps", 1000000}, {"times", 1}}));
    m_queue->AddLinks(QString::fromUtf8(Page(5) + "\n" + Page(5)));
    QVERIFY(m_queue->StartNext(folder));
    QTRY_VERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("Film.mp4.part"))).size() > 0);
    QCOMPARE(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(moved).constData()), 0);
    QCOMPARE(::symlink(QFile::encodeName(privateDir.path()).constData(), QFile::encodeName(folder).constData()), 0);
    const bool foreign = ::lchown(QFile::encodeName(folder).constData(), 65534, gid_t(-1)) == 0;
    QTRY_VERIFY_WITH_TIMEOUT(Idle() && !m_queue->DownloadRun(), 20000);
    QCOMPARE(States(*m_queue), (QStringList{"5", "5"}));
    QStringList files = QDir(moved).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{"Film(000).mp4", "Film.mp4"}));
    QVERIFY(QDir(privateDir.path()).entryList(QDir::Files).isEmpty());
    if (!foreign)
        QSKIP("giving a link to another user needs root");

    // A new run through that link is refused with a reason.
    ScopedScriptedPrompt prompt;
    m_queue->AddLinks(QString::fromUtf8(Page(5)));
    QVERIFY(!m_queue->StartNext(folder));
    QCOMPARE(prompt.prompt.asked,
             QStringList{QStringLiteral("error: ") + ConstantText(QStringLiteral("sec_folder_refused"))});
    QVERIFY(QDir(privateDir.path()).entryList(QDir::Files).isEmpty());
}

QTEST_MAIN(TestDownloadQueue)
#include "tst_download_queue.moc"
