#include "core/messages.h"
#include "core/settings.h"
#include "core/userprompt.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_download.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/startup.h"
#include "service/downloadqueue.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>

class TestDownloadTab final : public QObject
{
    Q_OBJECT

private:
    SandboxHome m_home;

    // Removes the settings file and its ".dat" neighbour. The last five characters are cut off to
    // get that name, so "x.nast" becomes "x.dat". A file that does not exist is no error here.
    static void RemoveSettingsFiles()
    {
        const QString name = SettingsFileNameFor(QCoreApplication::applicationFilePath());
        const QString base = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
        QFile::remove(base);
        QFile::remove(base.chopped(5) + QStringLiteral(".dat"));
    }

    // The widgets the Tab key visits from first on, until it comes back.
    static QList<QWidget *> TabSequence(QWidget *first, int count)
    {
        // Follows Qt's circular focus chain and keeps the widgets that Tab would stop at. It ends
        // at count widgets or when the chain is back at the first, so the result can be shorter
        // than count.
        QList<QWidget *> sequence{first};
        QWidget *w = first;
        while (sequence.size() < count) {
            w = w->nextInFocusChain();
            if (w == first)
                break;
            // A widget with a focus proxy hands the focus on to another widget, so listing it
            // would add a stop that is not its own.
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(first->window()) && w->isEnabled() &&
                !w->focusProxy())
                sequence << w;
        }
        return sequence;
    }

private slots:
    void init() { RemoveSettingsFiles(); }
    void cleanup()
    {
        // The accounts live in the global settings object and would otherwise reach the next case.
        Settings().Accounts.Clear();
        RemoveSettingsFiles();
    }

    void hiddenPageAndTabOrder()
    {
        TForm_main form;
        DownloadPart &download = form.Download();
        QTabWidget *pages = form.Frame().pgcMain;
        QVERIFY(!pages->isTabVisible(pages->indexOf(download.tsDownload)));
        QCOMPARE(download.tsDownload->objectName(), QStringLiteral("tsDownload"));
        // Widgets on a hidden page do not count as visible to the window, and TabSequence() would
        // skip them.
        pages->setTabVisible(pages->indexOf(download.tsDownload), true);
        pages->setCurrentWidget(download.tsDownload);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QList<QWidget *> expected{download.lbledtDownloadFolder, download.btnChooseDownloadFolder,
                                        download.mmoDownloadList,      download.btnDownloadsAdd2,
                                        download.btnDownloadsStart,    download.btnDownloadStop,
                                        download.btnDownloadsClear,    download.vstDownload};
        QCOMPARE(TabSequence(download.lbledtDownloadFolder, 8), expected);
    }

    void pastedLinkIsDownloaded()
    {
        QTemporaryDir files, target;
        QFile video(files.filePath(QStringLiteral("v.bin")));
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.write(QByteArray(700000, 'v'));
        video.close();
        SimServer sim;
        QVERIFY(sim.start(
            {QStringLiteral("--user"), QStringLiteral("a@b.test:pw"), QStringLiteral("--files"), files.path()}));
        QVERIFY(sim.seed(QJsonObject{
            {"videos", QJsonArray{QJsonObject{{"id", 8}, {"name", "Koupání u Lipna"}, {"file", "v.bin"}}}}}));
        qputenv("VIDOBRANA_API_URL", sim.baseUrl().toUtf8());
        TForm_main form;
        DownloadPart &download = form.Download();
        const QString folder = target.path() + u'/';
        ScopedScriptedPrompt prompt;
        prompt.prompt.folderAnswers << target.path();
        download.btnChooseDownloadFolder->click();
        QCOMPARE(download.lbledtDownloadFolder->text(), folder);
        QCOMPARE(Settings().dirdown, folder);

        const QString link = sim.baseUrl() + QStringLiteral("/video/8/koupani");
        download.mmoDownloadList->setPlainText(QStringLiteral("nothing here\n  ") + link + QStringLiteral("  \n"));
        download.btnDownloadsAdd2->click();
        QVERIFY(download.mmoDownloadList->toPlainText().isEmpty());
        QAbstractItemModel *rows = download.vstDownload->model();
        QCOMPARE(rows->rowCount(), 1);
        QCOMPARE(rows->index(0, 0).data().toString(), link);
        QCOMPARE(rows->index(0, 2).data().toString(), ConstantText(QStringLiteral("state_Ready")));
        download.btnDownloadsStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(rows->index(0, 2).data().toString(), ConstantText(QStringLiteral("state_Done")),
                                  20000);
        QCOMPARE(rows->index(0, 1).data().toString(), QStringLiteral("Koupání u Lipna"));
        QCOMPARE(QFileInfo(target.filePath(QStringLiteral("Koupání u Lipna.mp4"))).size(), 700000);
        QVERIFY(!rows->index(0, 2).data(Qt::ToolTipRole).isValid());

        // A refused link: the row says why in its tooltip.
        QVERIFY(sim.setFault({{"path", "/dl/8"}, {"status", 403}, {"times", 1}}));
        download.mmoDownloadList->setPlainText(link);
        download.btnDownloadsAdd2->click();
        download.btnDownloadsStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(rows->index(1, 2).data().toString(), ConstantText(QStringLiteral("state_Error")),
                                  20000);
        const QString tip = rows->index(1, 2).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("403")), qPrintable(tip));
        qunsetenv("VIDOBRANA_API_URL");
    }
};

QTEST_MAIN(TestDownloadTab)
#include "tst_download_tab.moc"
