#include "core/errorlog.h"
#include "core/messages.h"
#include "core/uploadmodel.h"
#include "core/uploadworker.h"
#include "core/userprompt.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_version.h"
#include "mainwindow/startup.h"
#include "platform/instance.h"
#include "service/versioncheck.h"
#include "testsupport.h"

#include <QMimeData>
#include <QtTest>

namespace {

// A running upload as the close sequence sees it. It stops when asked, or, when deaf, only lets
// itself be abandoned once its stop is overdue (after the given number of requests).
class RunningUpload final : public QObject, public UploadWorkerControl
{
    Q_OBJECT

public:
    bool deaf = false;
    int overdueAfter = 2;
    int stopRequests = 0;
    bool forced = false;

    int ItemId() const override { return 0; }
    bool FailedOutsideFile() const override { return false; }
    bool IsWorking() const override { return !m_stopped; }
    bool StopRequested() const override { return stopRequests > 0; }
    bool RequestStop() override
    {
        ++stopRequests;
        if (!deaf)
            m_stopped = true;
        return deaf && stopRequests >= overdueAfter;
    }
    void ForceStop() override { forced = true; }
    void SetMaxSpeed(int) override {}
    void SetSendBufferSize(int) override {}
    QByteArray ResumeData() const override { return {}; }
    QStringList TakeLog() override { return {}; }

private:
    bool m_stopped = false;
};

QStringList QueuePaths(TForm_main &form)
{
    return QueuePaths(form.Queue());
}

} // namespace

class TestMainWindowIntake final : public QObject
{
    Q_OBJECT

private:
    SandboxHome m_home;
    QTemporaryDir m_dir;
    QString m_folder, m_sub, m_loose, m_missing;

    QString makeFile(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("video");
        return path;
    }

private slots:
    void initTestCase()
    {
        m_folder = m_dir.filePath(QStringLiteral("folder"));
        m_sub = m_folder + QStringLiteral("/sub/b.mp4");
        makeFile(m_folder + QStringLiteral("/a.mp4"));
        makeFile(m_sub);
        m_loose = makeFile(m_dir.filePath(QStringLiteral("c.mp4")));
        m_missing = m_dir.filePath(QStringLiteral("gone.mp4"));
    }

    // The window keeps its settings (and with them the queue) beside the program when it may: each
    // case starts without them, so no case sees what the one before left.
    void init() { RemoveProgramSettingsFiles(); }
    void cleanup() { RemoveProgramSettingsFiles(); }

    void dropIntake_data()
    {
        QTest::addColumn<bool>("subfolders");
        QTest::addColumn<int>("expected");
        QTest::newRow("Yes: subfolders too") << true << 3;
        QTest::newRow("No: the folder alone") << false << 2;
    }

    void dropIntake()
    {
        QFETCH(bool, subfolders);
        QFETCH(int, expected);
        ScopedScriptedPrompt scripted;
        scripted.prompt.yesNoAnswers << subfolders;
        TForm_main form;

        form.DropIntake({QUrl::fromLocalFile(m_folder), QUrl::fromLocalFile(m_loose), QUrl::fromLocalFile(m_missing)});

        QCOMPARE(scripted.prompt.asked.size(), 1);
        QVERIFY(scripted.prompt.asked.first().startsWith(QStringLiteral("question: Projít podsložky?\r\n\r\n")));
        QVERIFY(ErrorLog().last().endsWith(QStringLiteral(" File not found ... ") + m_missing));
        // The items are made a moment later, when the drop is over.
        QVERIFY(QueuePaths(form).isEmpty());
        QTRY_COMPARE(QueuePaths(form).size(), expected);
        QVERIFY(QueuePaths(form).contains(m_loose));
        QCOMPARE(QueuePaths(form).contains(m_sub), subfolders);
        QVERIFY(form.isVisible());
    }

    void dropOfNothingUsableAddsNothing()
    {
        ScopedScriptedPrompt scripted;
        TForm_main form;
        form.DropIntake(
            {QUrl::fromLocalFile(m_missing), QUrl(QStringLiteral("https://user:secret@example.com/v.mp4"))});
        QVERIFY(ErrorLog().last().endsWith(QStringLiteral(" File not found ... https://user@example.com/v.mp4")));
        QTest::qWait(50);
        QVERIFY(QueuePaths(form).isEmpty());
        QVERIFY(scripted.prompt.asked.isEmpty()); // no add-files dialog either
    }

    // The dropped folder is listed off the window's thread: intakes that come meanwhile (a message, a
    // watched folder's files) are made after it, each as it came and with its own mark, and none of
    // them takes or loses the drop's files.
    void intakesDuringADropFollowIt()
    {
        ScopedScriptedPrompt scripted;
        scripted.prompt.yesNoAnswers << false;
        // Both sort before the dropped files (each intake is sorted on its own), so taking them in with
        // the drop would show.
        const QString early = makeFile(m_dir.filePath(QStringLiteral("0 early.mp4")));
        const QString watched = makeFile(m_dir.filePath(QStringLiteral("00 watched.mp4")));
        TForm_main form;
        QVERIFY(form.Version().Check().ApplyAnswer(R"({"version":100})")); // watched files are taken

        form.DropIntake({QUrl::fromLocalFile(m_folder), QUrl::fromLocalFile(m_loose)});
        form.HandOverIntake(JoinHandOverLines({early}));
        form.FolderMonitorNewFiles(nullptr, {watched});

        QTRY_COMPARE(QueuePaths(form).size(), 4);
        QTest::qWait(50);
        QCOMPARE(QueuePaths(form), (QStringList{m_loose, m_folder + QStringLiteral("/a.mp4"), early, watched}));
        QList<bool> marks;
        for (int i = 0; i < form.Queue().List().Count(); ++i)
            marks << form.Queue().List().Items(i)->FromFolderMonitor;
        QCOMPARE(marks, (QList<bool>{false, false, false, true}));
        QCOMPARE(scripted.prompt.asked.size(), 1); // the subfolder question, no add-files dialog
    }

    // A window closed while its drop is being listed takes nothing afterwards.
    void windowGoneBeforeListingIsBack()
    {
        ScopedScriptedPrompt scripted;
        scripted.prompt.yesNoAnswers << true;
        {
            TForm_main form;
            form.DropIntake({QUrl::fromLocalFile(m_folder)});
        }
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        TForm_main next;
        QTest::qWait(50);
        QVERIFY(QueuePaths(next).isEmpty());
    }

    void handOverIntake()
    {
        ScopedScriptedPrompt scripted;
        TForm_main form;
        form.HandOverIntake(m_loose + QStringLiteral("\r\n") + m_folder + QStringLiteral("\r\nnot a path\r\n") +
                            m_loose + QStringLiteral("\r\n"));
        QStringList expected{m_folder + QStringLiteral("/a.mp4"), m_loose};
        QStringList queue = QueuePaths(form);
        queue.sort();
        expected.sort();
        QCOMPARE(queue, expected);
        QVERIFY(scripted.prompt.asked.isEmpty()); // no subfolder question
    }

    // A long message is looked at over several events; one that comes meanwhile is its own intake,
    // after it, and nothing is taken twice or lost.
    void handOverOverSeveralEvents()
    {
        ScopedScriptedPrompt scripted;
        QStringList lines;
        for (int i = 0; i < 2 * TForm_main::HandOverSlice + 500; ++i)
            lines << makeFile(m_dir.filePath(QStringLiteral("many/v%1.mp4").arg(i, 4, 10, QLatin1Char('0'))));
        const QString early = makeFile(m_dir.filePath(QStringLiteral("many/a.mp4"))); // sorts first
        TForm_main form;
        form.HandOverIntake(JoinHandOverLines(lines));
        QVERIFY(QueuePaths(form).isEmpty());
        form.HandOverIntake(JoinHandOverLines({early}));
        QTRY_COMPARE(QueuePaths(form).size(), lines.size() + 1);
        QTest::qWait(50);
        QCOMPARE(QueuePaths(form), QStringList(lines) << early);
        QVERIFY(scripted.prompt.asked.isEmpty());
    }

    void handOverOfNothingUsableOpensAddFiles()
    {
        ScopedScriptedPrompt scripted;
        scripted.prompt.fileAnswers << QStringList{m_loose};
        TForm_main form;
        form.HandOverIntake(m_missing + QStringLiteral("\r\n"));
        QCOMPARE(scripted.prompt.asked.size(), 1);
        QVERIFY(scripted.prompt.asked.first().startsWith(QStringLiteral("files: ")));
        QCOMPARE(QueuePaths(form), QStringList{m_loose});
    }

    void commandLineIntake_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("startedWithPaths");
        QTest::addColumn<int>("pending");
        QTest::newRow("/min alone") << QStringList{QStringLiteral("/min")} << true << false << 0;
        QTest::newRow("/min with a path") << QStringList{QStringLiteral("/min"), m_loose} << false << true << 2;
        QTest::newRow("-p only") << QStringList{QStringLiteral("-p7")} << false << false << 0;
        QTest::newRow("folder: direct files only") << QStringList{m_folder} << false << true << 1;
        QTest::newRow("missing path kept for later") << QStringList{m_missing} << false << true << 1;
        QTest::newRow("options skipped") << QStringList{QStringLiteral("-bx"), m_loose} << false << true << 1;
    }

    void commandLineIntake()
    {
        QFETCH(QStringList, arguments);
        ScopedScriptedPrompt scripted;
        TForm_main form(arguments);
        QTEST(form.isMinimized(), "minimized");
        QTEST(form.StartedWithPaths(), "startedWithPaths");
        QTEST(int(form.PendingFiles().size()), "pending");
        QVERIFY(scripted.prompt.asked.isEmpty());
    }

    void showingAddsCommandLinePaths()
    {
        ScopedScriptedPrompt scripted;
        TForm_main form({m_loose, m_missing});
        QVERIFY(QueuePaths(form).isEmpty());
        form.show();
        QCOMPARE(QueuePaths(form), QStringList{m_loose});
        QVERIFY(!form.StartedWithPaths());
        QVERIFY(scripted.prompt.asked.isEmpty());
    }

    void closeWhileUploading_data()
    {
        QTest::addColumn<bool>("sessionEnding");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<bool>("deaf");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("questions");
        QTest::newRow("No keeps running") << false << QList<bool>{false} << false << false << 1;
        QTest::newRow("Yes stops and closes") << false << QList<bool>{true} << false << true << 1;
        QTest::newRow("Yes abandons a deaf upload") << false << QList<bool>{true} << true << true << 1;
        QTest::newRow("session end: no question") << true << QList<bool>{} << false << true << 0;
    }

    void closeWhileUploading()
    {
        QFETCH(bool, sessionEnding);
        QFETCH(QList<bool>, answers);
        QFETCH(bool, deaf);
        ScopedScriptedPrompt scripted;
        scripted.prompt.yesNoAnswers = answers;
        TForm_main form;
        form.show();
        TUpSoubor *item = form.Queue().CreateUploadItem(m_loose, UpState::Process, nullptr, {}, 0, 0, 0, 5);
        QVERIFY(item);
        RunningUpload upload;
        upload.deaf = deaf;
        item->Worker = &upload;
        QVERIFY(form.Queue().IsAnyUploadRunning());

        if (sessionEnding)
            form.EndSession();
        else
            form.close();

        QTEST(!form.isVisible(), "closed");
        QTEST(int(scripted.prompt.asked.size()), "questions");
        if (!scripted.prompt.asked.isEmpty())
            QCOMPARE(scripted.prompt.asked.first(),
                     QStringLiteral("question: ") + ConstantText(QStringLiteral("quit_message")));
        QCOMPARE(upload.stopRequests > 0, !sessionEnding && answers.value(0));
        QCOMPARE(upload.forced, deaf);
        QCOMPARE(form.SessionEnding(), sessionEnding);
    }
};

QTEST_MAIN(TestMainWindowIntake)
#include "tst_mainwindow_intake.moc"
