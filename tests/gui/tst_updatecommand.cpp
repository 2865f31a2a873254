// The update command of the main window by the version check's state, the dialog that a forced update
// opens once the check has ended, and a program installed by the package manager.

#include "core/errorlog.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/userprompt.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_version.h"
#include "service/versioncheck.h"
#include "testsupport.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <memory>

class TestUpdateCommand final : public QObject
{
    Q_OBJECT

private:
    static QString Text(const char *name) { return ConstantText(QString::fromLatin1(name)); }

    // The dialog is recognised by its log entry. This works because the answers here carry no link
    // when a dialog is expected, and contains() needs a whole entry to match.
    static bool DialogTried() { return ErrorLog().contains(QStringLiteral("Error D05 Update")); }

private slots:
    void initTestCase()
    {
        // Checks that do start find nobody listening.
        qputenv("VIDOBRANA_API_URL", "http://127.0.0.1:9");
    }

    void init()
    {
        Settings().ResetToDefaults();
        ErrorLog().clear();
    }

    void commandByState_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("question"); // empty: none asked
        QTest::addColumn<bool>("dialog");
        const QString crlf = QStringLiteral("\r\n");
        // A vupd of 106 counts as up to date and 107 as newer, while version 107 makes the update
        // required.
        QTest::newRow("up to date, No") << QByteArray("{\"version\":100,\"vupd\":106}") << false << Text("akt_aktu1")
                                        << false;
        QTest::newRow("up to date, Yes") << QByteArray("{\"version\":100,\"vupd\":106}") << true << Text("akt_aktu1")
                                         << true;
        // The question has both texts on lines of their own, then an empty line, then the history.
        QTest::newRow("newer version, No")
            << QByteArray("{\"version\":100,\"vupd\":107,\"history\":\"1.0.7: faster\"}") << false
            << Text("akt_aktu2") + crlf + Text("akt_aktu3") + crlf + crlf + QStringLiteral("1.0.7: faster") << false;
        QTest::newRow("newer version, Yes") << QByteArray("{\"version\":100,\"vupd\":107,\"history\":\"h\"}") << true
                                            << Text("akt_aktu2") + crlf + Text("akt_aktu3") + crlf + crlf + "h" << true;
        // No question is asked, so the scripted No is not used and the dialog opens all the same.
        QTest::newRow("update required") << QByteArray("{\"version\":107}") << false << QString() << true;
    }

    void commandByState()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, yes);
        QFETCH(QString, question);
        QFETCH(bool, dialog);
        ScopedScriptedPrompt scripted;
        TForm_main form;
        VersionWiring &version = form.Version();
        version.SetPackageManagedProbe([] { return false; });
        // Interactive answers would add boxes of their own; this one is the timer's quiet check.
        version.Check().HandleVersionResponse(nullptr, answer);
        QTest::qWait(20);
        ErrorLog().clear();
        scripted.prompt.asked.clear();
        scripted.prompt.yesNoAnswers = {yes};

        version.Automaticky1Click();
        QStringList asked;
        if (!question.isEmpty())
            asked << QStringLiteral("question: ") + question;
        // Without a link the dialog logs and says that there is nothing to download.
        if (dialog)
            asked << QStringLiteral("warning: ") + Text("akt_aktu4") + QStringLiteral(" (") +
                         Text("upd_download_failed") + u')';
        QTRY_COMPARE(scripted.prompt.asked, asked);
        QTRY_COMPARE(DialogTried(), dialog);
    }

    void aForcedUpdateOpensTheDialogAfterTheCheck()
    {
        ScopedScriptedPrompt scripted;
        TForm_main form;
        form.Version().SetPackageManagedProbe([] { return false; });
        // A vupd of 106 alone would be up to date, as in the rows above; up = 1 makes the update
        // required.
        form.Version().Check().HandleVersionResponse(nullptr, "{\"version\":100,\"vupd\":106,\"up\":1}");
        QCOMPARE(form.Version().Check().VersionState(), VersionCheckState::UpdateRequired);
        QVERIFY(!form.Version().Check().CheckRunning());
        // The dialog is not opened inside the response handler. It waits for the event loop, which
        // the retrying check below runs.
        QVERIFY(!DialogTried());
        QTRY_VERIFY(DialogTried());
    }

    // Restarted after an update that was not installed: the user is told why and how to update, and a
    // required update does not start again by itself; the Update command still tries when asked.
    void aFailedUpdateIsToldAndNotRepeated()
    {
        ScopedScriptedPrompt scripted;
        TForm_main form;
        form.Version().SetPackageManagedProbe([] { return false; });
        form.Version().UpdateFailedAtRestart(QStringLiteral("/opt/vu/VidobranaUploader: Permission denied"));
        form.show();
        const QString told = QStringLiteral("warning: ") + Text("upd_install_failed") +
                             QStringLiteral("\r\n(/opt/vu/VidobranaUploader: Permission denied)\r\n\r\n") +
                             Text("upd_manual");
        QTRY_COMPARE(scripted.prompt.asked, QStringList{told});
        QVERIFY(ErrorLog().join(u'\n').contains(QStringLiteral("UPDATE: not installed: /opt/vu/VidobranaUploader")));
        for (const char *answer : {"{\"version\":100,\"vupd\":106,\"up\":1}", "{\"version\":107,\"vupd\":107}"}) {
            form.Version().Check().HandleVersionResponse(nullptr, answer);
            QCOMPARE(form.Version().Check().VersionState(), VersionCheckState::UpdateRequired);
            QTest::qWait(100);
            QVERIFY(!DialogTried());
        }
        // The check may say that the program is out of date; nothing more is offered.
        QCOMPARE(scripted.prompt.asked.first(), told);
        QCOMPARE(scripted.prompt.asked.filter(QStringLiteral("warning: ")).size(), 1);
        form.Version().Automaticky1Click();
        QTRY_VERIFY(DialogTried());
    }

    void aPackagedProgramIsUpdatedByItsPackage_data()
    {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("advice");
        QTest::newRow("built in") << 0 << QStringLiteral("update the package vidobrana-uploader with it.");
        QTest::newRow("czech") << 1029 << QStringLiteral("aktualizujte balíček vidobrana-uploader jeho pomocí.");
        QTest::newRow("slovak") << 1051 << QStringLiteral("aktualizujte balík vidobrana-uploader jeho pomocou.");
    }

    void aPackagedProgramIsUpdatedByItsPackage()
    {
        QFETCH(int, langId);
        QFETCH(QString, advice);
        ClearTranslation();
        if (langId)
            QVERIFY(LoadTranslationText(TranslationResource(langId)));
        const auto english = qScopeGuard([] { ClearTranslation(); });
        ScopedScriptedPrompt scripted;
        TForm_main form;
        form.Version().SetPackageManagedProbe([] { return true; });
        form.Version().Check().HandleVersionResponse(
            nullptr, "{\"version\":100,\"vupd\":107,\"lnk\":\"https://vidobrana.cz/uploader/1.0.7.deb\"}");
        scripted.prompt.asked.clear();
        form.Version().Automaticky1Click();
        QTRY_COMPARE(scripted.prompt.asked.size(), 1);
        const QString shown = scripted.prompt.asked.first();
        QVERIFY(shown.startsWith(QStringLiteral("info: ") + Text("akt_aktu5") +
                                 QStringLiteral("\r\nhttps://vidobrana.cz/uploader/1.0.7.deb\r\n")));
        QVERIFY2(shown.endsWith(advice), qPrintable(shown));
        QTest::qWait(50);
        QVERIFY(!DialogTried());
    }

    // The package database may take seconds: the command neither waits for it on the window's thread
    // nor asks it twice, and goes on when the answer comes.
    void thePackageQuestionIsAskedOnceOffTheWindowThread()
    {
        ScopedScriptedPrompt scripted;
        TForm_main form;
        // Shared with the question's thread, which may outlive a failed test.
        struct Probe
        {
            QSemaphore release;
            std::atomic<int> asked = 0;
            std::atomic<bool> onWindowThread = false;
        };
        const auto probe = std::make_shared<Probe>();
        const auto unblock = qScopeGuard([probe] { probe->release.release(); });
        form.Version().SetPackageManagedProbe([probe, windowThread = QThread::currentThread()] {
            ++probe->asked;
            probe->onWindowThread = QThread::currentThread() == windowThread;
            probe->release.acquire();
            return false;
        });
        form.Version().Check().HandleVersionResponse(nullptr, "{\"version\":100,\"vupd\":107,\"history\":\"h\"}");
        QTest::qWait(20);
        scripted.prompt.asked.clear();
        scripted.prompt.yesNoAnswers = {false, false};
        form.Version().Automaticky1Click();
        form.Version().Automaticky1Click();
        QTRY_COMPARE(probe->asked.load(), 1);
        QVERIFY(!probe->onWindowThread);
        QTest::qWait(50);
        QVERIFY(scripted.prompt.asked.isEmpty());
        probe->release.release();
        QTRY_COMPARE(scripted.prompt.asked.size(), 1);
        QVERIFY(scripted.prompt.asked.first().startsWith(QStringLiteral("question: ") + Text("akt_aktu2")));
        form.Version().Automaticky1Click();
        QCOMPARE(scripted.prompt.asked.size(), 2);
        QCOMPARE(probe->asked.load(), 1);
    }

    void beforeAnyAnswerTheCommandAsksAgain()
    {
        ScopedScriptedPrompt scripted;
        TForm_main form;
        form.Version().Automaticky1Click();
        // No answer has been handled yet, so the command starts a check. It is still running here
        // because its reply needs the event loop.
        QVERIFY(form.Version().Check().CheckRunning());
        QVERIFY(scripted.prompt.asked.isEmpty());
    }
};

QTEST_MAIN(TestUpdateCommand)
#include "tst_updatecommand.moc"
