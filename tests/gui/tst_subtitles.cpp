/*
 * Follows subtitles from queueing a video to the server call for each chosen file. Every test sets
 * Defaults().Subtitles and PendingFiles on a TForm_main, calls AddPendingFiles and waits for
 * form.Subtitles().Dialog(), which is null while no chooser is open. File choices come from
 * ScopedScriptedPrompt. An item keeps AwaitingSubtitles until its chooser closes, and the
 * scheduler does not start it before that. The tests share one temporary folder and the settings
 * files beside the program.
 */
#include "core/companionfile.h"
#include "core/errorlog.h"
#include "core/queuefile.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/startup.h"
#include "mainwindow/subtitlesdialog.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

// The digest is lower-case hex, the form compared with the server's journal. A file that cannot be
// opened gives an empty string, not an error.
QString Sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

QString Field(const QJsonObject &entry, const QString &name)
{
    for (const QJsonValue &f : entry.value("fields").toArray())
        if (f.toObject().value("name").toString() == name)
            return f.toObject().value("value").toString();
    return {};
}

} // namespace

class TestSubtitles final : public QObject
{
    Q_OBJECT

private:
    SandboxHome m_home;
    // Lives as long as the test object, so the paths stay valid between tests. The tests share the
    // folder, so they use different file names.
    QTemporaryDir m_dir;

    // The QFile is closed and flushed on return, before the caller uses the path. The path comes
    // back even if the file could not be written.
    QString MakeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
        return path;
    }

    static void RemoveSettingsFiles()
    {
        const QString name = SettingsFileNameFor(QCoreApplication::applicationFilePath());
        const QString base = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
        QFile::remove(base);
        // The second file has the same name with the last five characters replaced by .dat, so the
        // settings name must end in a five-character extension such as .json.
        QFile::remove(base.chopped(5) + QStringLiteral(".dat"));
    }

private slots:
    void init() { RemoveSettingsFiles(); }
    void cleanup()
    {
        Settings().Accounts.Clear();
        RemoveSettingsFiles();
    }

    void escapeKeepsTheChoice()
    {
        ScopedScriptedPrompt prompt;
        TForm_main form;
        form.Queue().Defaults().Subtitles = true;
        const QString czech = MakeFile(QStringLiteral("cz.srt"), "1\n");
        form.Queue().PendingFiles() = {MakeFile(QStringLiteral("one.mp4"), "video")};
        form.Queue().AddPendingFiles();
        QTRY_VERIFY(form.Subtitles().Dialog());
        TfrmSubtitles *dialog = form.Subtitles().Dialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Vyberte titulky"));
        QCOMPARE(dialog->lblName->text(), QStringLiteral("Soubor:\none.mp4"));
        QVERIFY(dialog->windowFlags() & Qt::Tool);
        // The answer has to be queued before the key press, because the click asks for the file at
        // once.
        prompt.prompt.fileAnswers << QStringList{czech};
        QTest::keyClick(dialog->btnCzech, Qt::Key_Space);
        QVERIFY(!dialog->btnCzech->isEnabled());
        // One file for each language.
        QCOMPARE(prompt.prompt.asked, QStringList{QStringLiteral("file: ")});
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!form.Subtitles().Dialog());
        TUpSoubor *item = form.Queue().List().Items(0);
        QCOMPARE(item->SubtitlesCZ, czech);
        QVERIFY(item->SubtitlesSK.isEmpty() && item->SubtitlesEN.isEmpty());
        // Escape closes the chooser like a finished choice: the picked file stays and the item no
        // longer waits.
        QVERIFY(!item->AwaitingSubtitles);
    }

    // The program ends (logout, SIGTERM) with the chooser open: the item is not uploadable and its
    // chooser comes back at the next start.
    void chooserOpenAtTheEndAsksAgain()
    {
        ScopedScriptedPrompt prompt;
        const QString video = MakeFile(QStringLiteral("late.mp4"), "video");
        {
            // The block destroys the first form before the second is built, as two runs of the
            // program would. The second one can know the item only from what the first one stored.
            TForm_main form;
            form.Queue().Defaults().Subtitles = true;
            form.Queue().PendingFiles() = {video};
            form.Queue().AddPendingFiles();
            QTRY_VERIFY(form.Subtitles().Dialog());
            form.EndSession();
        }
        TForm_main form;
        QCOMPARE(form.Queue().List().Count(), 1);
        TUpSoubor *item = form.Queue().List().Items(0);
        QVERIFY(item->AwaitingSubtitles);
        int started = 0;
        // Counts the start attempts without uploading: the factory returns no worker. A count of 0
        // after Start() shows that the waiting item was passed over.
        form.Scheduling().Scheduler().SetWorkerFactory([&started](TUpSoubor *) -> QObject * {
            ++started;
            return nullptr;
        });
        form.Scheduling().Scheduler().Start();
        QTRY_VERIFY(form.Subtitles().Dialog());
        QCOMPARE(form.Subtitles().Dialog()->lblName->text(), QStringLiteral("Soubor:\nlate.mp4"));
        QCOMPARE(started, 0);
        QCOMPARE(item->State, UpState::Ready);
        form.Subtitles().Dialog()->btnOK->click();
        QVERIFY(!item->AwaitingSubtitles);
        QVERIFY(started > 0);
    }

    void removedItemGetsNothing()
    {
        ScopedScriptedPrompt prompt;
        TForm_main form;
        form.Queue().Defaults().Subtitles = true;
        form.Queue().PendingFiles() = {MakeFile(QStringLiteral("x.mp4"), "v"), MakeFile(QStringLiteral("y.mp4"), "v")};
        form.Queue().AddPendingFiles();
        QTRY_VERIFY(form.Subtitles().Dialog());
        QVERIFY(form.Subtitles().Dialog()->lblName->text().endsWith(QStringLiteral("x.mp4")));
        // y goes while x's chooser is open: its chooser never opens.
        form.Queue().RemoveItem(form.Queue().List().Items(1));
        form.Subtitles().Dialog()->btnOK->click();
        // A check for something that must not appear needs time for it to appear; a retrying check
        // would succeed at once.
        QTest::qWait(50);
        QVERIFY(!form.Subtitles().Dialog());
        QCOMPARE(form.Queue().List().Count(), 1);
    }

    // Three files queued with subtitles: three choosers in adding order, no upload before its chooser
    // closed, then one call per chosen file with the file itself.
    void choosersInOrderAndCallsAfterUpload()
    {
        SimServer sim;
        QVERIFY(sim.start({QStringLiteral("--user"), QStringLiteral("a@b.test:pw")}));
        qputenv("VIDOBRANA_API_URL", sim.baseUrl().toUtf8());
        qputenv("VIDOBRANA_UPLOAD_URL", sim.baseUrl().toUtf8());
        ScopedScriptedPrompt prompt;
        TForm_main form;
        auto account = std::make_shared<TAcc>();
        account->UserName = "a@b.test";
        account->Password = "pw";
        account->Status = 0;
        account->SetToken(sim.login(QStringLiteral("a@b.test"), QStringLiteral("pw")).toUtf8());
        Settings().Accounts.AddOrReplace(account);
        form.Queue().Defaults().Subtitles = true;
        const QString cz = MakeFile(QStringLiteral("b.cz.srt"), "1\nAhoj\n");
        const QString sk = MakeFile(QStringLiteral("b.sk.srt"), "1\nAhoj po slovensky\n");
        const QString us = MakeFile(QStringLiteral("b.us.srt"), "1\nHello\n");
        const QString gone = MakeFile(QStringLiteral("c.us.srt"), "1\nGone\n");
        // Given as c, a, b, but the list holds a, b, c. The checks by index below depend on that:
        // 1 is b and 2 is c.
        form.Queue().PendingFiles() = {MakeFile(QStringLiteral("c.mp4"), "video c"),
                                       MakeFile(QStringLiteral("a.mp4"), "video a"),
                                       MakeFile(QStringLiteral("b.mp4"), "video b")};
        form.Queue().AddPendingFiles();
        QCOMPARE(form.Queue().List().Count(), 3);
        form.Scheduling().Scheduler().Start();

        QStringList shown;
        // One entry for each chooser in the order shown: nothing for a, three files for b, one for
        // c. The numbers select the language: 0 is cz, 1 is sk, 2 is us.
        const QList<QList<QPair<int, QString>>> picks{{}, {{0, cz}, {1, sk}, {2, us}}, {{2, gone}}};
        for (const auto &pick : picks) {
            QTRY_VERIFY(form.Subtitles().Dialog());
            TfrmSubtitles *dialog = form.Subtitles().Dialog();
            // Drops the caption, so Soubor: and a.mp4 on two lines give a.mp4. The list now
            // includes the open chooser, so its size minus 1 is that item's index: 1 for b.
            shown << dialog->lblName->text().section(u'\n', 1);
            // Nothing starts while a chooser is open, not even the items already chosen for.
            for (int i = shown.size() - 1; i < 3; ++i)
                QCOMPARE(form.Queue().List().Items(i)->State, UpState::Ready);
            for (const auto &[language, path] : pick) {
                prompt.prompt.fileAnswers << QStringList{path};
                dialog->btnChooseClick(language);
            }
            // The file goes after it was picked and before OK, so the choice is accepted and the
            // loss shows up only when the file is to be sent.
            if (shown.size() == 3)
                QVERIFY(QFile::remove(gone));
            dialog->btnOK->click();
        }
        QCOMPARE(shown, (QStringList{"a.mp4", "b.mp4", "c.mp4"}));
        for (int i = 0; i < 3; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(form.Queue().List().Items(i)->State, UpState::Done, 20000);

        // The calls follow the uploads, so an item may be done before its calls arrive. Three are
        // expected, all for b's files.
        QTRY_COMPARE(sim.journal(QStringLiteral("/api/me/subtitles/create")).size(), 3);
        QStringList calls;
        for (const QJsonObject &call : sim.journal(QStringLiteral("/api/me/subtitles/create"))) {
            const QJsonObject file = call.value("files").toArray().first().toObject();
            // Language and content hash are joined so that a file sent under the wrong language
            // shows up as a mismatch.
            calls << Field(call, QStringLiteral("language")) + u' ' + file.value("sha256").toString();
            // Every call is for b's video.
            const QString video = Field(call, QStringLiteral("video"));
            QCOMPARE(form.QueueStore().Companion().UploadedPathOf(video), m_dir.filePath(QStringLiteral("b.mp4")));
        }
        calls.sort();
        QStringList expected{QStringLiteral("cz ") + Sha256Of(cz), QStringLiteral("sk ") + Sha256Of(sk),
                             QStringLiteral("us ") + Sha256Of(us)};
        expected.sort();
        QCOMPARE(calls, expected);
        // The vanished file of c: logged, nothing sent, the item stays done.
        QTRY_VERIFY(ErrorLog().join(u'\n').contains(QStringLiteral("c.us.srt")));
        QCOMPARE(form.Queue().List().Items(2)->State, UpState::Done);
        qunsetenv("VIDOBRANA_API_URL");
        qunsetenv("VIDOBRANA_UPLOAD_URL");
    }
};

QTEST_MAIN(TestSubtitles)
#include "tst_subtitles.moc"
