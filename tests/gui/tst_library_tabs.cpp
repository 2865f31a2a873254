#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "mainwindow/librarymodels.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_library.h"
#include "mainwindow/startup.h"
#include "service/library.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>

namespace {

bool SameIcon(const QIcon &a, const QIcon &b)
{
    return a.pixmap(24).toImage() == b.pixmap(24).toImage();
}

QStringList Column(QTreeView *view, int column)
{
    QStringList texts;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        texts << view->model()->index(row, column).data().toString();
    return texts;
}

void SelectRow(QTreeView *view, int row)
{
    view->setCurrentIndex(view->model()->index(row, 0));
}

} // namespace

class TestLibraryTabs final : public QObject
{
    Q_OBJECT

private:
    SandboxHome m_home;
    std::unique_ptr<SimServer> m_sim;

    static void RemoveSettingsFiles()
    {
        const QString name = SettingsFileNameFor(QCoreApplication::applicationFilePath());
        const QString base = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
        QFile::remove(base);
        QFile::remove(base.chopped(5) + QStringLiteral(".dat"));
    }

    void SignIn()
    {
        auto account = std::make_shared<TAcc>();
        account->UserName = "a@b.test";
        account->Status = 0;
        account->SetToken(m_sim->login(QStringLiteral("a@b.test"), QStringLiteral("pw")).toUtf8());
        Settings().Accounts.AddOrReplace(account);
    }

    // Opens "My files" and waits until the folders and the first folder's videos are there.
    void OpenMyFiles(TForm_main &form)
    {
        LibraryPart &library = form.Library();
        form.Frame().pgcMain->setCurrentWidget(library.tsFiles);
        QTRY_COMPARE(library.vstFolders->model()->rowCount(), 3);
        QTRY_VERIFY(library.Client().FilesEnabled() && library.Client().ListedFolder() == 0 &&
                    m_sim->journal(QStringLiteral("/api/me/folders/0/videos")).size() == 1);
    }

private slots:
    void init()
    {
        RemoveSettingsFiles();
        m_sim = std::make_unique<SimServer>();
        QVERIFY(m_sim->start({QStringLiteral("--user"), QStringLiteral("a@b.test:pw")}));
        QVERIFY(m_sim->seed(QJsonObject{
            {"folders",
             QJsonArray{QJsonObject{{"id", 7}, {"name", "zahrada"}}, QJsonObject{{"id", 3}, {"name", "Auta"}}}},
            {"videos",
             QJsonArray{
                 QJsonObject{{"id", 11}, {"name", "Bob"}, {"folder", 7}, {"size", 30}, {"subtitles", QJsonArray{"cz"}}},
                 QJsonObject{{"id", 12},
                             {"name", "alfa"},
                             {"folder", 7},
                             {"size", 10},
                             {"language", "us"},
                             {"subtitles", QJsonArray{"sk", "us"}}},
                 QJsonObject{{"id", 13}, {"name", "Cyril"}, {"folder", 7}, {"size", 20}, {"language", "sk"}},
                 QJsonObject{{"id", 21}, {"name", "pryč"}, {"deleted", true}},
                 // Folder 3: names equal but for case, and sizes, whose answer order differs from their sort order.
                 QJsonObject{{"id", 31}, {"name", "beta"}, {"folder", 3}, {"size", 5}},
                 QJsonObject{{"id", 32}, {"name", "zeta"}, {"folder", 3}, {"size", 7}},
                 QJsonObject{{"id", 33}, {"name", "BETA"}, {"folder", 3}, {"size", 5}},
                 QJsonObject{{"id", 34}, {"name", "alfa"}, {"folder", 3}, {"size", 9}},
                 QJsonObject{{"id", 35}, {"name", "Alfa"}, {"folder", 3}, {"size", 7}},
                 QJsonObject{{"id", 36}, {"name", "Čáp"}, {"folder", 3}, {"size", 1}}}}}));
        qputenv("VIDOBRANA_API_URL", m_sim->baseUrl().toUtf8());
    }

    void cleanup()
    {
        Settings().Accounts.Clear();
        m_sim.reset();
        qunsetenv("VIDOBRANA_API_URL");
        RemoveSettingsFiles();
    }

    void folderSelectorsKeepTDir_data()
    {
        QTest::addColumn<int>("tdir");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an existing folder") << 3 << QStringLiteral("Auta");
        QTest::newRow("a folder that is gone") << 99 << QString();
    }

    void folderSelectorsKeepTDir()
    {
        QFETCH(int, tdir);
        QFETCH(QString, shown);
        TForm_main form;
        SignIn();
        form.Queue().Defaults().TDir = tdir;
        OpenMyFiles(form);
        QCOMPARE(form.Frame().cbbFolder->count(), 3);
        QCOMPARE(form.Frame().cbbFolder->currentText(), shown);
        QCOMPARE(form.Library().cbbFolder2->currentText(), shown);
        QCOMPARE(form.Queue().Defaults().TDir, tdir);
        // The folder list: the default folder first, then by name; a row is always selected.
        QCOMPARE(Column(form.Library().vstFolders, 0), (QStringList{"Výchozí", "Auta", "zahrada"}));
        form.Library().vstFolders->clearSelection();
        QVERIFY(form.Library().vstFolders->selectionModel()->hasSelection());
    }

    void panelFollowsTheSelectedVideo()
    {
        TForm_main form;
        SignIn();
        OpenMyFiles(form);
        LibraryPart &library = form.Library();
        SelectRow(library.vstFolders, 2);
        QTRY_COMPARE(library.Client().ListedFolder(), 7);
        QTRY_COMPARE(library.vstFiles->model()->rowCount(), 3);

        // Size descending, kept when the folder loads again.
        library.vstFiles->header()->setSortIndicator(1, Qt::DescendingOrder);
        QCOMPARE(Column(library.vstFiles, 0), (QStringList{"Bob", "Cyril", "alfa"}));
        SelectRow(library.vstFolders, 0);
        QTRY_COMPARE(library.Client().ListedFolder(), 0);
        SelectRow(library.vstFolders, 2);
        QTRY_COMPARE(library.Client().ListedFolder(), 7);
        QTRY_COMPARE(Column(library.vstFiles, 0), (QStringList{"Bob", "Cyril", "alfa"}));

        SelectRow(library.vstFiles, 2); // alfa: English, Slovak and English subtitles
        QCOMPARE(library.lbledtName->text(), QStringLiteral("alfa"));
        QCOMPARE(library.cbbLang2->currentIndex(), 1);
        QCOMPARE(library.cbbFolder2->currentText(), QStringLiteral("zahrada"));
        QVERIFY(library.btnSubtitlesCZ->isEnabled());
        QVERIFY(!library.btnSubtitlesSK->isEnabled());
        QVERIFY(!library.btnSubtitlesUS->isEnabled());
        QVERIFY(SameIcon(library.btnSubtitlesCZ->icon(), SubtitlesIcon(1)));
        QVERIFY(SameIcon(library.btnSubtitlesSK->icon(), SubtitlesIcon(2)));
        QVERIFY(SameIcon(library.btnSubtitlesUS->icon(), SubtitlesIcon(4)));

        SelectRow(library.vstFiles, 1); // Cyril: Slovak, no subtitles
        QCOMPARE(library.cbbLang2->currentIndex(), 2);
        QVERIFY(library.btnSubtitlesSK->isEnabled());

        // Sending Slovak subtitles: the button stays disabled until another row is selected.
        QTemporaryDir dir;
        const QString srt = dir.filePath(QStringLiteral("cyril.srt"));
        QFile file(srt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:01,000 --> 00:00:02,000\nAhoj\n");
        file.close();
        ScopedScriptedPrompt prompt;
        prompt.prompt.fileAnswers << QStringList{srt};
        library.btnSubtitlesSK->click();
        QVERIFY(!library.btnSubtitlesSK->isEnabled());
        QVERIFY(SameIcon(library.btnSubtitlesSK->icon(), SubtitlesIcon(2)));
        QCOMPARE(Settings().dir, dir.path());
        QTRY_COMPARE(m_sim->journal(QStringLiteral("/api/me/subtitles/create")).size(), 1);
        const QJsonObject call = m_sim->journal(QStringLiteral("/api/me/subtitles/create")).first();
        QCOMPARE(call.value("files").toArray().first().toObject().value("filename").toString(),
                 QStringLiteral("cyril.srt"));
        SelectRow(library.vstFiles, 0);
        SelectRow(library.vstFiles, 1);
        QVERIFY(library.btnSubtitlesSK->isEnabled());

        // Get link: the selected videos' links, one a line.
        library.vstFiles->selectAll();
        library.mniGetLink->trigger();
        const QString base = m_sim->baseUrl();
        QCOMPARE(QGuiApplication::clipboard()->text(), base + QStringLiteral("/video/11/bob\r\n") + base +
                                                           QStringLiteral("/video/13/cyril\r\n") + base +
                                                           QStringLiteral("/video/12/alfa"));
    }

    void rowsFollowTheHeader_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<bool>("whileLoading");
        QTest::addColumn<QStringList>("names");
        // Equal keys keep the answer's order; names compare by their case-folded characters.
        QTest::newRow("name") << 0 << Qt::AscendingOrder << false
                              << QStringList{"alfa", "Alfa", "beta", "BETA", "zeta", "Čáp"};
        QTest::newRow("name, descending")
            << 0 << Qt::DescendingOrder << false << QStringList{"Čáp", "zeta", "beta", "BETA", "alfa", "Alfa"};
        QTest::newRow("size, descending")
            << 1 << Qt::DescendingOrder << false << QStringList{"alfa", "zeta", "Alfa", "beta", "BETA", "Čáp"};
        QTest::newRow("size") << 1 << Qt::AscendingOrder << false
                              << QStringList{"Čáp", "beta", "BETA", "zeta", "Alfa", "alfa"};
        // Sorted by name where the answer was read, then clicked the other way before it arrived.
        QTest::newRow("name, descending, clicked while loading")
            << 0 << Qt::DescendingOrder << true << QStringList{"Čáp", "zeta", "beta", "BETA", "alfa", "Alfa"};
    }

    void rowsFollowTheHeader()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        QFETCH(bool, whileLoading);
        QFETCH(QStringList, names);
        TForm_main form;
        SignIn();
        OpenMyFiles(form);
        LibraryPart &library = form.Library();
        QHeaderView *header = library.vstFiles->header();
        if (whileLoading)
            header->setSortIndicator(0, Qt::AscendingOrder);
        else
            header->setSortIndicator(column, order);
        QVERIFY(m_sim->setFault({{"path", "/api/me/folders/3/videos"}, {"delay_ms", 500}, {"times", 1}}));
        SelectRow(library.vstFolders, 1);
        if (whileLoading) {
            QTRY_VERIFY(!library.Client().FilesEnabled());
            header->setSortIndicator(column, order);
        }
        QTRY_COMPARE(library.Client().ListedFolder(), 3);
        QCOMPARE(Column(library.vstFiles, 0), names);
        QVERIFY(library.Client().FilesEnabled());
    }

    void deletedFolderRowIsRedAndBold()
    {
        FoldersModel model;
        model.SetRows({{0, QStringLiteral("Výchozí")}, {-1, QStringLiteral("Smazané")}});
        QCOMPARE(model.index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(model.index(1, 0).data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(!model.index(0, 0).data(Qt::ForegroundRole).isValid());
    }

    void reuploadWithNothingCollectedOpensNoDialog()
    {
        TForm_main form;
        SignIn();
        LibraryPart &library = form.Library();
        form.Frame().pgcMain->setCurrentWidget(library.tsDeleted);
        QTRY_COMPARE(library.vstDeletedFiles->model()->rowCount(), 1);
        QCOMPARE(library.vstDeletedFiles->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Cesta"));
        SelectRow(library.vstDeletedFiles, 0);
        library.vstDeletedFiles->selectAll();
        ScopedScriptedPrompt prompt;
        library.mniReupload->trigger();
        QVERIFY(prompt.prompt.asked.isEmpty());
        QCOMPARE(form.Queue().List().Count(), 0);
        QCOMPARE(library.vstDeletedFiles->model()->rowCount(), 1);
    }

    void ctrlTabMovesBetweenPages()
    {
        TForm_main form;
        SignIn();
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTabWidget *pages = form.Frame().pgcMain;
        pages->setCurrentIndex(0);
        form.Frame().mmoDesc->setFocus();
        QTest::keyClick(form.Frame().mmoDesc, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(pages->currentWidget(), form.Library().tsFiles);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(pages->currentIndex(), 0);
        // The Download page is hidden until the account is confirmed, and skipped.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(pages->currentWidget(), form.Library().tsStats);
    }
};

QTEST_MAIN(TestLibraryTabs)
#include "tst_library_tabs.moc"
