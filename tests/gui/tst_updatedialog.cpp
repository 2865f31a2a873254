// The update dialog with the real download worker against the service simulator's /files/: which
// downloads reach the updater, what each failure leaves in the log, and that the dialog stays while
// it downloads. The runner is not started: a seam records it.

#include "core/errorlog.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "maintenance/updatedialog.h"
#include "service/download_thread.h"
#include "service/versioncheck.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

class TestUpdateDialog final : public QObject
{
    Q_OBJECT

private:
    SimServer m_sim;
    QTemporaryDir m_files;
    ScopedScriptedPrompt m_prompt;
    TAccountList m_accounts;

    static QByteArray Read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QByteArray sha(const QString &file) const
    {
        return QCryptographicHash::hash(Read(m_files.filePath(file)), QCryptographicHash::Sha256).toHex();
    }

    // The version answer the dialog takes its link and hash from.
    void answer(VersionCheck &check, const QString &file, const QByteArray &sha256)
    {
        // An empty file name or hash leaves its key out of the answer, which is how the rows
        // without a link or a hash are made.
        QJsonObject object{{"version", 100}, {"vupd", 107}};
        if (!file.isEmpty())
            object.insert(QStringLiteral("lnk"), QString(m_sim.baseUrl() + QStringLiteral("/files/") + file));
        if (!sha256.isEmpty())
            object.insert(QStringLiteral("sha256"), QString::fromLatin1(sha256));
        QVERIFY(check.ApplyAnswer(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        ErrorLog().clear();
    }

private slots:
    void initTestCase()
    {
        const QByteArray program = Read(QStringLiteral(VU_PROBE_NEW_PATH));
        // The program must be larger than the 400000 bytes of cut.bin and the 200000 after which
        // an answer is dropped, or those rows would get a whole file.
        QVERIFY(program.size() > 500000);
        QFile whole(m_files.filePath(QStringLiteral("new.bin")));
        QVERIFY(whole.open(QIODevice::WriteOnly) && whole.write(program) == program.size());
        whole.close();
        QFile cut(m_files.filePath(QStringLiteral("cut.bin")));
        QVERIFY(cut.open(QIODevice::WriteOnly) && cut.write(program.left(400000)) == 400000);
        cut.close();
        QVERIFY(m_sim.start({QStringLiteral("--files"), m_files.path()}));
    }

    void init()
    {
        ErrorLog().clear();
        m_prompt.prompt.asked.clear();
        QVERIFY(m_sim.resetFaults());
        QVERIFY(m_sim.clearJournal());
    }

    void finishUpdate_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("hash"); // "match", "wrong" or "none"
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("lastLog"); // empty: the runner starts
        QTest::addColumn<QString>("told");    // the start of the one warning the user sees; empty: none
        const QString notProgram =
            QStringLiteral("warning: Update failed! (The downloaded file is not a valid program)");
        const QString notDownloaded = QStringLiteral("warning: Update failed! (The update could not be downloaded");
        QTest::newRow("good") << "new.bin"
                              << "match" << QJsonObject() << true << ""
                              << "";
        QTest::newRow("wrong hash") << "new.bin"
                                    << "wrong" << QJsonObject() << true << "Error D04 Update" << notProgram;
        QTest::newRow("no hash") << "new.bin"
                                 << "none" << QJsonObject() << true << "Error D04 Update" << notProgram;
        QTest::newRow("cut short") << "new.bin"
                                   << "match" << QJsonObject{{"drop_answer_after", 200000}} << true
                                   << "Error D01 Update"
                                   << notDownloaded + QStringLiteral(": UP: Down (ESocketError:transfer closed");
        QTest::newRow("404") << "gone.bin"
                             << "match" << QJsonObject() << true << "Error D01 Update"
                             << notDownloaded +
                                    QStringLiteral(": UP: Down (EHTTPProtocolException:HTTP/1.1 404 Not Found))");
        QTest::newRow("500") << "new.bin"
                             << "match" << QJsonObject{{"status", 500}} << true << "Error D01 Update"
                             << notDownloaded + QStringLiteral(": UP: Down (EHTTPProtocolException:HTTP/1.1 500 ");
        QTest::newRow("too small with its hash")
            << "cut.bin"
            << "match" << QJsonObject() << true << "Error D04 Update" << notProgram;
        QTest::newRow("html") << "new.bin"
                              << "match" << QJsonObject{{"content_type", "text/html"}} << true << "Error D01 Update"
                              << notDownloaded + QStringLiteral(": UP: Invalid file format (Exception:wrong data))");
        QTest::newRow("no link") << ""
                                 << "match" << QJsonObject() << true << "Error D05 Update" << notDownloaded + u')';
        QTest::newRow("close refused") << "new.bin"
                                       << "match" << QJsonObject() << false
                                       << "UPDATE: the program did not close, the update is not installed"
                                       << "";
    }

    void finishUpdate()
    {
        QFETCH(QString, file);
        QFETCH(QString, hash);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, closes);
        QFETCH(QString, lastLog);
        QFETCH(QString, told);
        if (!fault.isEmpty()) {
            fault.insert(QStringLiteral("path"), QString(QStringLiteral("/files/") + file));
            QVERIFY(m_sim.setFault(fault));
        }
        VersionCheck check(m_accounts);
        answer(check, file,
               hash == QStringLiteral("match")
                   ? sha(file.isEmpty() || file == "gone.bin" ? QStringLiteral("new.bin") : file)
               : hash == QStringLiteral("wrong") ? QByteArray(64, 'a')
                                                 : QByteArray());
        int closeAsked = 0;
        TForm_update dialog(check, [&] {
            ++closeAsked;
            return closes;
        });
        QStringList started;
        dialog.Update().SetRunnerStarter([&](const QString &runner, const QString &) {
            started << runner;
            return true;
        });
        // What an onlooker sees in the private folder while the error is shown.
        QStringList partsAtError;
        dialog.SetWorkerHook([&](THttpDownThread *worker) {
            connect(worker, &THttpThread::OnError, this, [&] {
                partsAtError << QDir(dialog.Update().Folder()).entryList({QStringLiteral("*.part")}, QDir::Files);
            });
        });
        QSignalSpy finished(&dialog, &TForm_update::updateFinished);
        dialog.show();
        QVERIFY(finished.wait(30000));
        QVERIFY(!dialog.isVisible());

        QCOMPARE(finished.first().first().toBool(), lastLog.isEmpty());
        QCOMPARE(started.size(), lastLog.isEmpty() ? 1 : 0);
        QCOMPARE(ErrorLog().value(ErrorLog().size() - 1), lastLog);
        if (lastLog.isEmpty() || lastLog.startsWith(QStringLiteral("UPDATE: the program"))) {
            QCOMPARE(closeAsked, 1);
            QCOMPARE(Read(dialog.Update().DownloadPath()), Read(m_files.filePath(file)));
        } else {
            QCOMPARE(closeAsked, 0);
            // A failed download leaves nothing behind, not even its side file.
            QVERIFY(!QFileInfo::exists(dialog.Update().DownloadPath()));
            const QStringList parts = QDir(dialog.Update().Folder()).entryList({QStringLiteral("*.part")}, QDir::Files);
            QVERIFY2(parts.isEmpty(), qPrintable(parts.join(u' ')));
            QVERIFY2(partsAtError.isEmpty(), qPrintable(partsAtError.join(u' ')));
        }
        if (hash == QStringLiteral("none") || file.isEmpty())
            QVERIFY(m_sim.journal(QStringLiteral("/files/") + file).isEmpty());
        if (fault.contains(QStringLiteral("content_type")))
            QVERIFY(ErrorLog().first().startsWith(QStringLiteral("UPDATE: ")));
        if (told.isEmpty()) {
            QVERIFY2(m_prompt.prompt.asked.isEmpty(), qPrintable(m_prompt.prompt.asked.join(u'\n')));
        } else {
            QCOMPARE(m_prompt.prompt.asked.size(), 1);
            QVERIFY2(m_prompt.prompt.asked.first().startsWith(told), qPrintable(m_prompt.prompt.asked.first()));
        }
    }

    void cannotBeClosedWhileDownloading()
    {
        // Slows the transfer so that the test can act in the middle of it.
        QVERIFY(m_sim.setFault({{"path", "/files/new.bin"}, {"slow_bps", 300000}}));
        VersionCheck check(m_accounts);
        answer(check, QStringLiteral("new.bin"), sha(QStringLiteral("new.bin")));
        TForm_update dialog(check, [] { return true; });
        dialog.Update().SetRunnerStarter([](const QString &, const QString &) { return true; });
        // What an onlooker sees in the private folder while the error is shown.
        QStringList partsAtError;
        dialog.SetWorkerHook([&](THttpDownThread *worker) {
            connect(worker, &THttpThread::OnError, this, [&] {
                partsAtError << QDir(dialog.Update().Folder()).entryList({QStringLiteral("*.part")}, QDir::Files);
            });
        });
        QSignalSpy finished(&dialog, &TForm_update::updateFinished);
        dialog.show();
        // Progress above 0 shows that data is arriving, so Escape and close() below meet a running
        // download and not one that has yet to start.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.ProgressBar1()->value() > 0, 10000);
        QVERIFY(dialog.Downloading());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        QVERIFY(dialog.isVisible());
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(dialog.ProgressBar1()->value(), 100);
    }
};

QTEST_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
