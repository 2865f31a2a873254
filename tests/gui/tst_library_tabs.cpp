#include "core/messages.h"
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
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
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

    void SignIn(const QString &email = QStringLiteral("a@b.test"), const QString &password = QStringLiteral("pw"))
    {
        auto account = std::make_shared<TAcc>();
        account->UserName = email.toUtf8();
        account->Status = 0;
        account->SetToken(m_sim->login(email, password).toUtf8());
        Settings().Accounts.AddOrReplace(account);
    }

    // Shows folder 7 ("zahrada": Bob 11, Cyril 13, alfa 12 by name) and puts the panel on Cyril.
    void ShowCyril(TForm_main &form)
    {
        OpenMyFiles(form);
        LibraryPart &library = form.Library();
        library.vstFiles->header()->setSortIndicator(0, Qt::AscendingOrder);
        SelectRow(library.vstFolders, 2);
        QTRY_COMPARE(library.Client().ListedFolder(), 7);
        QTRY_COMPARE(Column(library.vstFiles, 0), (QStringList{"alfa", "Bob", "Cyril"}));
        SelectRow(library.vstFiles, 2);
        QCOMPARE(library.PanelVideo(), std::optional<qint32>(13));
    }

    QString WriteSubtitles(const QTemporaryDir &dir)
    {
        const QString srt = dir.filePath(QStringLiteral("titulky.srt"));
        QFile file(srt);
        if (file.open(QIODevice::WriteOnly))
            file.write("1\n00:00:01,000 --> 00:00:02,000\nAhoj\n");
        return srt;
    }

    static QStringList Fields(const QJsonObject &call)
    {
        QStringList fields;
        for (const QJsonValue &f : call.value("fields").toArray())
            fields << f.toObject().value("name").toString() + u'=' + f.toObject().value("value").toString();
        return fields;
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
            {"users", QJsonArray{QJsonObject{{"email", "c@d.test"}, {"password", "pw2"}}}},
            {"folders",
             QJsonArray{QJsonObject{{"id", 7}, {"name", "zahrada"}}, QJsonObject{{"id", 3}, {"name", "Auta"}},
                        QJsonObject{{"id", 8}, {"name", "Béčko"}, {"user", "c@d.test"}}}},
            {"views", QJsonArray{QJsonObject{{"date", "2024-05-02"}, {"views", 5}}}},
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

    // The panel shows the current row; a shift-selection above it must not send the file elsewhere.
    void subtitlesGoToThePanelsVideo()
    {
        TForm_main form;
        SignIn();
        ShowCyril(form);
        LibraryPart &library = form.Library();
        library.vstFiles->selectionModel()->select(library.vstFiles->model()->index(0, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(library.vstFiles->selectionModel()->selectedRows().size(), 2);
        QTemporaryDir dir;
        ScopedScriptedPrompt prompt;
        prompt.prompt.fileAnswers << QStringList{WriteSubtitles(dir)} << QStringList{WriteSubtitles(dir)};
        library.btnSubtitlesSK->click();
        QTRY_COMPARE(m_sim->journal(QStringLiteral("/api/me/subtitles/create")).size(), 1);
        QVERIFY(Fields(m_sim->journal(QStringLiteral("/api/me/subtitles/create")).first())
                    .contains(QStringLiteral("video=13")));

        // A refused file: the button comes back and the user is told.
        QVERIFY(m_sim->setFault({{"path", "/api/me/subtitles/create"}, {"status", 500}, {"times", 1}}));
        library.btnSubtitlesCZ->click();
        QVERIFY(!library.btnSubtitlesCZ->isEnabled());
        QTRY_VERIFY(library.btnSubtitlesCZ->isEnabled());
        QVERIFY(SameIcon(library.btnSubtitlesCZ->icon(), SubtitlesIcon(1)));
        QCOMPARE(prompt.prompt.asked.last(), QStringLiteral("warning: ") + ConstantText("lib_subtitles_failed"));
        QVERIFY(!library.btnSubtitlesSK->isEnabled());
    }

    // A reload of the listed folder keeps the selection, the panel's video and what was typed in it; a
    // folder without that video clears the panel.
    void panelStaysWithItsRowAcrossReloads()
    {
        TForm_main form;
        SignIn();
        ShowCyril(form);
        LibraryPart &library = form.Library();
        library.mmoDesc2->setPlainText(QStringLiteral("Nový popis"));
        QVERIFY(library.Client().SelectFolder(7));
        QTRY_COMPARE(m_sim->journal(QStringLiteral("/api/me/folders/7/videos")).size(), 2);
        QTRY_VERIFY(library.Client().FilesEnabled());
        QCOMPARE(library.PanelVideo(), std::optional<qint32>(13));
        QCOMPARE(library.mmoDesc2->toPlainText(), QStringLiteral("Nový popis"));
        QVERIFY(library.btnUpdateInfo->isEnabled());
        library.btnUpdateInfo->click();
        QTRY_COMPARE(m_sim->journal(QStringLiteral("/api/me/videos/13/update")).size(), 1);
        QVERIFY(Fields(m_sim->journal(QStringLiteral("/api/me/videos/13/update")).first())
                    .contains(QStringLiteral("description=Nový popis")));

        SelectRow(library.vstFolders, 1);
        QTRY_COMPARE(library.Client().ListedFolder(), 3);
        QCOMPARE(library.PanelVideo(), std::nullopt);
        QVERIFY(!library.btnUpdateInfo->isEnabled());
        QVERIFY(library.lbledtName->text().isEmpty());
        QVERIFY(!library.btnSubtitlesCZ->isVisible() && !library.lblSubtitles->isVisible());
    }

    // After a Save into another folder, the box shows where the video now is, so a second Save keeps it.
    void saveKeepsTheChosenFolder()
    {
        TForm_main form;
        SignIn();
        ShowCyril(form);
        LibraryPart &library = form.Library();
        library.cbbFolder2->setCurrentIndex(library.cbbFolder2->findData(3));
        QSignalSpy updated(&library.Client(), &LibraryClient::filesUpdated);
        library.btnUpdateInfo->click();
        QTRY_COMPARE(updated.size(), 1);
        QCOMPARE(library.cbbFolder2->currentText(), QStringLiteral("Auta"));
        library.btnUpdateInfo->click();
        QTRY_COMPARE(updated.size(), 2);
        const QList<QJsonObject> calls = m_sim->journal(QStringLiteral("/api/me/videos/13/update"));
        QCOMPARE(calls.size(), 2);
        QVERIFY(Fields(calls.at(1)).contains(QStringLiteral("folder=3")));
    }

    void refusedDeleteKeepsTheRow_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("HTTP 500") << QJsonObject{{"status", 500}};
        QTest::newRow("refused in the answer") << QJsonObject{{"body", R"({"status":403,"message":"no"})"}};
        QTest::newRow("connection dropped") << QJsonObject{{"drop_answer_after", 0}};
    }

    void refusedDeleteKeepsTheRow()
    {
        QFETCH(QJsonObject, fault);
        TForm_main form;
        SignIn();
        ShowCyril(form);
        LibraryPart &library = form.Library();
        fault.insert("path", "/api/me/videos/13/delete");
        QVERIFY(m_sim->setFault(fault));
        library.vstFiles->selectAll();
        ScopedScriptedPrompt prompt;
        library.btnDelete->click();
        QTRY_COMPARE(prompt.prompt.asked, QStringList{QStringLiteral("warning: ") + ConstantText("lib_delete_failed")});
        // The two the service deleted are gone, the refused one stays and keeps the panel.
        QTRY_COMPARE(Column(library.vstFiles, 0), QStringList{"Cyril"});
        QCOMPARE(library.PanelVideo(), std::optional<qint32>(13));
        QCOMPARE(m_sim->journal(QStringLiteral("/api/me/videos/13/delete")).size(), 1);
    }

    // Logout empties every view of the first account's library; the next account sees its own.
    void signOutClearsEveryLibraryView()
    {
        TForm_main form;
        SignIn();
        ShowCyril(form);
        LibraryPart &library = form.Library();
        QTabWidget *pages = form.Frame().pgcMain;
        pages->setCurrentWidget(library.tsDeleted);
        QTRY_COMPARE(library.vstDeletedFiles->model()->rowCount(), 1);
        pages->setCurrentWidget(library.tsStats);
        QTRY_COMPARE(library.vstStats->model()->rowCount(), 1);
        QCOMPARE(form.Frame().cbbFolder->count(), 3);

        form.Frame().actLogout->trigger();
        QCOMPARE(library.vstFolders->model()->rowCount(), 0);
        QCOMPARE(library.vstFiles->model()->rowCount(), 0);
        QCOMPARE(library.vstDeletedFiles->model()->rowCount(), 0);
        QCOMPARE(library.vstStats->model()->rowCount(), 0);
        QCOMPARE(form.Frame().cbbFolder->count(), 0);
        QCOMPARE(library.cbbFolder2->count(), 0);
        QCOMPARE(library.PanelVideo(), std::nullopt);
        QVERIFY(!library.btnUpdateInfo->isEnabled());

        SignIn(QStringLiteral("c@d.test"), QStringLiteral("pw2"));
        pages->setCurrentWidget(library.tsFiles);
        QTRY_COMPARE(Column(library.vstFolders, 0), (QStringList{"Výchozí", "Béčko"}));
        QCOMPARE(form.Frame().cbbFolder->count(), 2);
        pages->setCurrentWidget(library.tsDeleted);
        QTRY_VERIFY(library.Client().DeletedEnabled() &&
                    m_sim->journal(QStringLiteral("/api/me/videos/deleted")).size() == 2);
        QCOMPARE(library.vstDeletedFiles->model()->rowCount(), 0);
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
