// The upload list VST1 with its commands, the progress delegate and the frame's default file settings,
// on a window with the real queue, scheduler and upload workers.

#include "core/funkce.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "maintenance/errorlogwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/progressdelegate.h"
#include "mainwindow/uploadlistmodel.h"
#include "testsupport.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QHelpEvent>
#include <QJsonDocument>
#include <QMainWindow>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

namespace {

// The main window's upload side as the program builds it, without sign-in or settings file.
struct Window
{
    // Members are built in this order and destroyed in reverse. The scheduling takes the window
    // and the queue, the frame takes all three and list is a part of the frame, so none of them
    // may move above what it refers to.
    QMainWindow window;
    UploadQueue queue;
    SchedulerWiring scheduling{&window, queue};
    MainFrame frame{window, queue, scheduling};
    UploadListPart &list = frame.UploadList();
    QList<QUrl> opened;

    Window()
    {
        // Replaces the shell call: URLs land in opened for the test to compare, and no outside
        // program starts.
        list.SetShellOpen([this](const QUrl &url) {
            opened << url;
            return true;
        });
        window.resize(900, 500);
        window.show();
        window.activateWindow();
        // Qt matches shortcuts only in an active window, so F1 and the like would be lost if a
        // test sent keys before this wait is over.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        list.VST1->setFocus();
    }

    // Items named after the letters, each a file of the given size (bytes) in the folder.
    void add(const QTemporaryDir &dir, const QStringList &names, const QList<qint64> &sizes = {})
    {
        // Sizes may be shorter than names: a file without an entry gets 10 bytes. The items start
        // as Ready with the queue's default settings.
        QStringList paths;
        for (int i = 0; i < names.size(); ++i) {
            const QString path = dir.filePath(names[i]);
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.resize(sizes.value(i, 10));
            paths << path;
        }
        queue.AddFilesToQueue(paths, &queue.Defaults(), UpState::Ready);
    }

    // Takes a queue index. It serves as a view row as well, because rows() checks that the two
    // orders are equal.
    TUpSoubor *item(int row) const { return queue.List().Items(row); }

    // The names the view shows, row by row; they must be the queue's own order.
    QStringList rows() const
    {
        // If view and queue differ, the result starts with "out of step" and holds both lists. A
        // view of A, B over a queue of B, A gives "out of step", A, B, B, A, which matches no
        // expected list and shows both orders in the failure message.
        QStringList shown, queued;
        for (int row = 0; row < list.Model->rowCount(); ++row)
            shown << list.Model->index(row, 0).data().toString();
        for (int i = 0; i < queue.List().Count(); ++i)
            queued << item(i)->Name;
        return shown == queued ? shown : QStringList{QStringLiteral("out of step")} + shown + queued;
    }

    void select(const QList<int> &rowsToSelect)
    {
        // Replaces the selection as a whole, so an empty list just clears it. The current index is
        // not moved, as only the selection is touched.
        list.VST1->selectionModel()->clearSelection();
        for (int row : rowsToSelect)
            list.VST1->selectionModel()->select(list.Model->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QStringList selectedNames() const
    {
        QStringList names;
        for (const TUpSoubor *selected : list.SelectedItems())
            names << selected->Name;
        return names;
    }

    void clickHeader(int column)
    {
        // Clicks the middle of the section, away from the edges where the header would start a
        // resize instead of a sort. The position is relative to the viewport, so a scrolled header
        // works too; the column must be visible.
        QHeaderView *header = list.VST1->header();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
};

// Turns "ABCD" into the four names A, B, C and D, so that a row order can be written as one word.
QStringList Letters(const QString &text)
{
    QStringList names;
    for (const QChar c : text)
        names << QString(c);
    return names;
}

} // namespace

class TestUploadList final : public QObject
{
    Q_OBJECT

private:
    // A member of the test object, so it is set up before the first test function and lasts until
    // after the last one.
    SandboxHome m_home;

private slots:
    // Qt Test calls this before each test function and before each of its data rows. The settings
    // and the translation are global, so without the reset a value such as copy_format would carry
    // over into the next test.
    void init()
    {
        Settings().ResetToDefaults();
        ClearTranslation();
    }

    void moves_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        const QList<int> bd{1, 3}, ac{0, 2};
        // The selected rows go up as a block and keep their own order: B, D, then the rest, A, C.
        QTest::newRow("top: B, D") << bd << "top"
                                   << "BDAC";
        // Each selected row moves one place: B passes A, giving BACD, then D passes C, giving
        // BADC.
        QTest::newRow("up: B, D") << bd << "up"
                                  << "BADC";
        QTest::newRow("Ctrl+Up: B, D") << bd << "ctrl+up"
                                       << "BADC";
        QTest::newRow("down: A, C") << ac << "down"
                                    << "BADC";
        QTest::newRow("Ctrl+Down: A, C") << ac << "ctrl+down"
                                         << "BADC";
        QTest::newRow("bottom: A, C") << ac << "bottom"
                                      << "BDAC";
        QTest::newRow("bottom: B, D") << bd << "bottom"
                                      << "ACBD";
        QTest::newRow("up: the first row stays") << QList<int>{0} << "up"
                                                 << "ABCD";
        // A cannot move, so B must not jump over it. Swapping each row with the one above without
        // regard to this would give BACD.
        QTest::newRow("up: two rows at the top stay") << QList<int>{0, 1} << "up"
                                                      << "ABCD";
        // A and B already stand at the top; D closes up behind them and pushes C down.
        QTest::newRow("top: A, B, D") << QList<int>{0, 1, 3} << "top"
                                      << "ABDC";
        QTest::newRow("down: the last row stays") << QList<int>{3} << "down"
                                                  << "ABCD";
        QTest::newRow("nothing selected") << QList<int>{} << "top"
                                          << "ABCD";
    }

    void moves()
    {
        QFETCH(QList<int>, selected);
        QFETCH(QString, command);
        QFETCH(QString, expected);
        // The folder is declared before the window and so is removed after it: the files exist as
        // long as the queue lists them.
        QTemporaryDir dir;
        Window w;
        w.add(dir, Letters(QStringLiteral("ABCD")));
        w.select(selected);
        QStringList selectedBefore = w.selectedNames();

        // The first four commands trigger the actions directly. The other two send real keys to
        // the view, which also tests the way from the key to the command; the last branch takes
        // "ctrl+down".
        if (command == QLatin1String("top"))
            w.list.PngSpeedButton1->trigger();
        else if (command == QLatin1String("up"))
            w.list.PNGButton1->trigger();
        else if (command == QLatin1String("down"))
            w.list.PNGButton2->trigger();
        else if (command == QLatin1String("bottom"))
            w.list.PngSpeedButton2->trigger();
        else if (command == QLatin1String("ctrl+up"))
            QTest::keyClick(w.list.VST1, Qt::Key_Up, Qt::ControlModifier);
        else
            QTest::keyClick(w.list.VST1, Qt::Key_Down, Qt::ControlModifier);

        QCOMPARE(w.rows(), Letters(expected));
        // The selection moves with its items.
        QStringList selectedAfter = w.selectedNames();
        // Moving rows can change the order in which the selection is listed, so both lists are
        // sorted and only the set of names counts.
        selectedBefore.sort();
        selectedAfter.sort();
        QCOMPARE(selectedAfter, selectedBefore);
    }

    void copy_data()
    {
        // The tag picks the command in copy(): 1 presses Ctrl+C, 6 triggers mniCopyName and 7
        // mniCopySize. Only the rows with tag 1 give a format.
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("expected");
        // Rows: a.mp4 with a link, b.mp4 without one, c.mp4 with a link.
        const QList<int> all{0, 1, 2};
        // b.mp4 has no link and gets no line at all, not an empty one. Lines are joined with CR
        // LF, with none after the last.
        QTest::newRow("link with %n and %l")
            << 1 << "%n: %l" << all << "a.mp4: https://v.example/a\r\nc.mp4: https://v.example/c";
        QTest::newRow("link: default format") << 1 << "%l" << all << "https://v.example/a\r\nhttps://v.example/c";
        // %h is replaced by nothing while the brackets around it stay, and %s gives the size of
        // row 0, 2048 bytes, in its short form.
        QTest::newRow("link: empty host, size")
            << 1 << "[%h] %s" << QList<int>{0} << QStringLiteral("[] ") + FormatSize(2048);
        // Each placeholder in turn: a name holding "%l" gets the link filled in too.
        QTest::newRow("link: placeholders in order") << 1 << "%n" << QList<int>{3} << "https://v.example/n.mp4";
        QTest::newRow("file name skips the row without a link") << 6 << "" << all << "a.mp4\r\nc.mp4";
        // Row 2 is made 3 * 1024 * 1024 = 3145728 bytes long in copy(); this command uses the long
        // form of the size.
        QTest::newRow("file size") << 7 << "" << QList<int>{2} << FormatSizeLong(3 * 1024 * 1024);
        // The row has no link, so there is nothing to copy, yet the clipboard must end up empty
        // and not keep its former text.
        QTest::newRow("no row with a link: empty text") << 6 << "" << QList<int>{1} << "";
    }

    void copy()
    {
        QFETCH(int, tag);
        QFETCH(QString, format);
        QFETCH(QList<int>, selected);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        Window w;
        w.add(dir,
              {QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4"), QStringLiteral("%l.mp4")},
              {2048, 10, 3 * 1024 * 1024, 10});
        // Row 1 is left without a link on purpose; the rows of copy_data() count on it being
        // skipped.
        w.item(0)->Link = "https://v.example/a";
        w.item(2)->Link = "https://v.example/c";
        w.item(3)->Link = "https://v.example/n";
        Settings().copy_format = format;
        // A marker text: a command that never writes to the clipboard would leave "before" there
        // and fail, also in the row that expects empty text.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        w.select(selected);

        if (tag == 1)
            QTest::keyClick(w.list.VST1, Qt::Key_C, Qt::ControlModifier);
        else
            (tag == 6 ? w.list.mniCopyName : w.list.mniCopySize)->trigger();

        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    }

    // Clicks on one header go round in three steps: ascending, descending, and back to the order
    // in which the files were added. The selection has to stay on B while its row goes from 1 to
    // 0, to 3 and back to 1.
    void sortByHeaderClicks()
    {
        QTemporaryDir dir;
        Window w;
        w.add(dir, Letters(QStringLiteral("ABCD")), {300, 100, 400, 200});
        QHeaderView *header = w.list.VST1->header();
        w.select({1});

        // Sizes are A 300, B 100, C 400 and D 200, so ascending order is B, D, A, C and the next
        // click gives its reverse.
        w.clickHeader(UploadListModel::ColSize);
        QCOMPARE(w.rows(), Letters(QStringLiteral("BDAC")));
        QCOMPARE(header->sortIndicatorSection(), int(UploadListModel::ColSize));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(w.selectedNames(), QStringList{QStringLiteral("B")});

        w.clickHeader(UploadListModel::ColSize);
        QCOMPARE(w.rows(), Letters(QStringLiteral("CADB")));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

        // The third click switches sorting off: the indicator section is -1, the column's state is
        // 0 and the rows return to ABCD.
        w.clickHeader(UploadListModel::ColSize);
        QCOMPARE(w.rows(), Letters(QStringLiteral("ABCD")));
        QCOMPARE(header->sortIndicatorSection(), -1);
        QCOMPARE(w.list.SortState(UploadListModel::ColSize), 0);
        QCOMPARE(w.selectedNames(), QStringList{QStringLiteral("B")});
    }

    void sortStateKeptPerColumn()
    {
        QTemporaryDir dir;
        Window w;
        // Sizes 1, 3 and 2 for b10, a and b9. Natural order puts b9 before b10, where a plain
        // comparison of characters would put b10 first.
        w.add(dir, {QStringLiteral("b10"), QStringLiteral("a"), QStringLiteral("b9")}, {1, 3, 2});

        w.clickHeader(UploadListModel::ColSize);
        w.clickHeader(UploadListModel::ColSize); // Size descending
        w.clickHeader(UploadListModel::ColName); // another column: ascending, names in natural order
        QCOMPARE(w.rows(), (QStringList{QStringLiteral("a"), QStringLiteral("b9"), QStringLiteral("b10")}));
        w.clickHeader(UploadListModel::ColSize); // back: keeps its descending state
        // State 2 is descending. Coming back from another column must not advance the cycle, which
        // would give 0. Descending sizes 3, 2, 1 yield a, b9, b10, the same rows as the sort by
        // name, so it is the state that tells the two apart.
        QCOMPARE(w.list.SortState(UploadListModel::ColSize), 2);
        QCOMPARE(w.rows(), (QStringList{QStringLiteral("a"), QStringLiteral("b9"), QStringLiteral("b10")}));

        // The right button does not sort.
        QHeaderView *header = w.list.VST1->header();
        QTest::mouseClick(header->viewport(), Qt::RightButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
        // The earlier left click had set the name column to 1, ascending; a right click that
        // counted as a sort would have moved it on.
        QCOMPARE(w.list.SortState(UploadListModel::ColName), 1);
    }

    void rowLook_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<int>("image");
        QTest::addColumn<QColor>("bar");
        QTest::addColumn<int>("position");
        // normal is an invalid colour and stands for "no background": rowLook() puts the same
        // value in when the model returns no brush.
        const QColor normal, blue(0, 64, 128);
        QTest::newRow("Ready") << 0 << QByteArray() << "Ready" << normal << 11 << blue << 0;
        QTest::newRow("Paused") << 1 << QByteArray() << "Paused" << QColor(209, 209, 209) << 12 << QColor(192, 192, 192)
                                << 0;
        // Only the running state passes the item's percent on to the bar. The other rows expect a
        // fixed position: 0 for Ready and Paused, 100 for Error, Aborted and Done.
        QTest::newRow("Process shows its percent") << 2 << QByteArray() << "Process" << normal << 14 << blue << 37;
        // The detail text follows "Failed: "; in the next row, without a detail, the colon goes as
        // well.
        QTest::newRow("Error with its text") << 3 << QByteArray("Upload refused") << "Failed: Upload refused"
                                             << QColor(255, 185, 185) << 15 << QColor(128, 0, 0) << 100;
        QTest::newRow("Error without text")
            << 3 << QByteArray() << "Failed" << QColor(255, 185, 185) << 15 << QColor(128, 0, 0) << 100;
        QTest::newRow("Aborted") << 4 << QByteArray() << "Stopped" << QColor(255, 185, 185) << 15 << QColor(128, 0, 0)
                                 << 100;
        QTest::newRow("Done") << 5 << QByteArray() << "Done" << QColor(183, 255, 183) << 13 << QColor(0, 128, 0) << 100;
    }

    void rowLook()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, detail);
        QTemporaryDir dir;
        Window w;
        w.add(dir, {QStringLiteral("film.mp4")});
        w.item(0)->Percent = 37;
        w.queue.SetItemState(w.item(0), UpState(state), detail);
        const UploadListModel &model = *w.list.Model;

        QTEST(model.index(0, UploadListModel::ColStatus).data().toString(), "status");
        QTEST(model.index(0, UploadListModel::ColStatus).data(Qt::ToolTipRole).toString(), "status");
        QCOMPARE(model.index(0, UploadListModel::ColName).data(Qt::ToolTipRole).toString(), QStringLiteral("film.mp4"));
        QVERIFY(!model.index(0, UploadListModel::ColSpeed).data(Qt::ToolTipRole).isValid());
        QFETCH(QColor, background);
        const QVariant brush = model.index(0, UploadListModel::ColSpeed).data(Qt::BackgroundRole);
        QCOMPARE(brush.isValid() ? brush.value<QBrush>().color() : QColor(), background);
        QTEST(UploadListModel::ImageIndex(UpState(state)), "image");
        QVERIFY(!model.index(0, UploadListModel::ColName).data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!model.index(0, UploadListModel::ColStatus).data(Qt::DecorationRole).isValid());
        QCOMPARE(model.index(0, UploadListModel::ColProgress).data().toString(), QStringLiteral("37%"));

        const ProgressBarAppearance look = ProgressBarLook(UpState(state), 37);
        QTEST(look.bar, "bar");
        QTEST(look.position, "position");
    }

    // A file name and the service's error text are shown as they stand, markup and all.
    void outsideTextIsPlain()
    {
        QTemporaryDir dir;
        Window w;
        w.add(dir, {MarkupName});
        w.queue.SetItemState(w.item(0), UpState::Error, "<b>refused</b> <a href=x>here</a>");
        const UploadListModel &model = *w.list.Model;
        // Qt tooltips switch to rich text when a string looks like HTML. The tooltip is therefore
        // compared by what it would show, while the cell text is compared as it stands.
        QCOMPARE(ShownText(model.index(0, UploadListModel::ColName).data(Qt::ToolTipRole).toString()), MarkupName);
        const QString status = model.index(0, UploadListModel::ColStatus).data().toString();
        QVERIFY(status.contains(QStringLiteral("<b>refused</b>")));
        QCOMPARE(ShownText(model.index(0, UploadListModel::ColStatus).data(Qt::ToolTipRole).toString()), status);
    }

    void progressBarPainting_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("filledAtQuarter");
        QTest::addColumn<bool>("filledAtThreeQuarters");
        QTest::newRow("Ready: empty") << 0 << false << false;
        QTest::newRow("Process at 50%: half") << 2 << true << false;
        QTest::newRow("Done: full") << 5 << true << true;
    }

    void progressBarPainting()
    {
        QFETCH(int, state);
        // The percent is 50 in each row, but only Process uses it: Ready draws an empty bar and
        // Done a full one.
        const ProgressBarAppearance look = ProgressBarLook(UpState(state), 50);
        QImage image(102, 18, QImage::Format_ARGB32);
        // An unpainted pixel stays magenta, which filledNear() counts as filled. The empty bar
        // therefore passes only if PaintBar() paints its background white.
        image.fill(Qt::magenta);
        QPainter painter(&image);
        ProgressDelegate::PaintBar(&painter, image.rect(), look);
        painter.end();
        // Sample the middle row between blocks' gaps: look at a few pixels around each point.
        auto filledNear = [&](int x) {
            // One pixel of x to x + 4 that is not white is enough, so a gap between blocks is
            // bridged as long as it is narrower than five pixels.
            for (int dx = 0; dx < 5; ++dx) {
                if (image.pixelColor(x + dx, 9) != QColor(Qt::white))
                    return true;
            }
            return false;
        };
        QTEST(filledNear(25), "filledAtQuarter");
        QTEST(filledNear(75), "filledAtThreeQuarters");
        QCOMPARE(image.pixelColor(0, 0), look.outline);
    }

    void progressBarNeedsRoom_data()
    {
        QTest::addColumn<int>("cellWidth");
        QTest::addColumn<bool>("drawn");
        // The bar is two pixels narrower than its cell: 17 leaves 15 and no bar, 18 leaves 16, the
        // least width that is drawn.
        QTest::newRow("15 px bar: none") << 17 << false;
        QTest::newRow("16 px bar") << 18 << true;
    }

    void progressBarNeedsRoom()
    {
        QFETCH(int, cellWidth);
        const QRect bar = ProgressBarRect(QRect(10, 20, cellWidth, 20));
        // A QRect is null only when width and height are both 0, so a cell that is too narrow has
        // to give an empty rectangle, not merely a small one.
        QTEST(!bar.isNull(), "drawn");
        if (!bar.isNull())
            QCOMPARE(bar, QRect(11, 21, cellWidth - 2, 18));
    }

    void incrementalSearch()
    {
        QTemporaryDir dir;
        Window w;
        // Typing "my" has to find row 2. "Amy.mp4" holds the letters but does not start with them,
        // "My film.mp4" also fits but comes later, and "m.mp4" fits the first key only.
        w.add(dir, {QStringLiteral("Amy.mp4"), QStringLiteral("b.mp4"), QStringLiteral("mY trip.mp4"),
                    QStringLiteral("My film.mp4"), QStringLiteral("m.mp4")});
        w.list.VST1->setFocus();
        QTest::keyClicks(w.list.VST1, QStringLiteral("my"));
        // The search moves the current row and also selects it, so a command run next would act on
        // the row found.
        QCOMPARE(w.list.VST1->currentIndex().row(), 2);
        QCOMPARE(w.selectedNames(), QStringList{QStringLiteral("mY trip.mp4")});

        QVERIFY(UploadListView::MatchesSearch(QStringLiteral("My film"), QStringLiteral("mY")));
        QVERIFY(!UploadListView::MatchesSearch(QStringLiteral("Amy"), QStringLiteral("my")));
    }

    void deleteRemovesSelectedRows()
    {
        QTemporaryDir dir;
        Window w;
        w.add(dir, Letters(QStringLiteral("ABCD")));
        w.select({0, 2});
        w.list.VST1->setFocus();
        QTest::keyClick(w.list.VST1, Qt::Key_Delete);
        QCOMPARE(w.rows(), Letters(QStringLiteral("BD")));
        // B and D move up to rows 0 and 1. The selection must not slip onto them, or a second Del
        // would remove files nobody chose.
        QVERIFY(w.list.SelectedRows().isEmpty());
    }

    void deleteOnUploadingRowWaitsForItsWorker()
    {
        // The server is declared outside the inner block, so it outlives the window and the
        // uploads that talk to it.
        SimServer sim;
        const QByteArray email = "list@example.cz", password = "heslo123";
        // The upload answers late, so the item is still uploading when it is deleted.
        const QJsonObject slow{{"path", "/upload/*"}, {"delay_ms", 20000}};
        QVERIFY(
            sim.start({QStringLiteral("--user"), QString::fromUtf8(email + ':' + password), QStringLiteral("--fault"),
                       QString::fromUtf8(QJsonDocument(slow).toJson(QJsonDocument::Compact))}));
        // The addresses are set before the window exists, so that its uploads go to the simulated
        // server.
        qputenv("VIDOBRANA_API_URL", sim.baseUrl().toUtf8());
        qputenv("VIDOBRANA_UPLOAD_URL", sim.baseUrl().toUtf8());
        auto account = std::make_shared<TAcc>();
        account->UserName = email;
        account->Password = password;
        // A real login at the simulated server supplies the token; an empty one would mean that
        // the login failed and no upload could be expected to start.
        account->SetToken(sim.login(QString::fromUtf8(email), QString::fromUtf8(password)).toUtf8());
        QVERIFY(!account->GetToken().isEmpty());
        Settings().Accounts.AddOrReplace(account);

        QTemporaryDir dir;
        {
            // The inner block ends the window, its queue and its workers before the account they
            // use is taken out of the global settings.
            Window w;
            w.add(dir, {QStringLiteral("running.mp4"), QStringLiteral("waiting.mp4")}, {64 * 1024, 10});
            // With a limit of one upload, running.mp4 takes the only slot and waiting.mp4 stays
            // queued. ApplyLoadedSettings() comes after the change and before the start, so that
            // the scheduler works with the new limit.
            Settings().up_max = 1;
            w.scheduling.ApplyLoadedSettings();
            w.scheduling.Button4Click();
            QCOMPARE(w.item(0)->State, UpState::Process);
            // The state changes to Process as soon as uploading is started. Waiting for the
            // request in the server's journal makes sure that the worker is really under way when
            // its row is deleted.
            QTRY_VERIFY_WITH_TIMEOUT(!sim.journal(QStringLiteral("/api/me/videos/new")).isEmpty(), 20000);

            w.select({0});
            w.list.SmazatDel1->trigger();
            // Still listed, marked, and its worker asked to stop.
            QCOMPARE(w.rows().first(), QStringLiteral("running.mp4"));
            // The row cannot go while its worker still runs on the item. It is only marked here,
            // and the removal follows when the upload has ended.
            QVERIFY(w.item(0)->RemoveWhenEnded);

            QTRY_COMPARE_WITH_TIMEOUT(w.rows(), QStringList{QStringLiteral("waiting.mp4")}, 20000);
            // The freed slot went to the next item; stop it before the window goes.
            w.scheduling.Button7Click();
            // Both sides have to be idle: the queue holds no uploading item and the scheduler
            // counts no active upload. Only then may the window and its queue be destroyed.
            QTRY_VERIFY_WITH_TIMEOUT(!w.queue.IsAnyUploadRunning() && w.scheduling.Scheduler().ActiveUploads() == 0,
                                     20000);
            QTest::qWait(50); // the last worker events
        }
        Settings().Accounts.Clear();
    }

    void deleteAllClearCompletedAndSelect()
    {
        QTemporaryDir dir;
        Window w;
        w.add(dir, Letters(QStringLiteral("ABCDE")));
        // A stays Ready, B and E are Done, C has failed and D was aborted. "Completed" then means
        // B and E, and "failed" takes in both C and D.
        w.queue.SetItemState(w.item(1), UpState::Done, {});
        w.queue.SetItemState(w.item(2), UpState::Error, "x");
        w.queue.SetItemState(w.item(3), UpState::Aborted, {});
        w.queue.SetItemState(w.item(4), UpState::Done, {});

        w.list.mniSelectCompleted->trigger();
        QCOMPARE(w.selectedNames(), (QStringList{QStringLiteral("B"), QStringLiteral("E")}));
        w.list.mniSelectFailed->trigger();
        QCOMPARE(w.selectedNames(), (QStringList{QStringLiteral("C"), QStringLiteral("D")}));
        w.list.mniSelectAll->trigger();
        QCOMPARE(w.selectedNames(), Letters(QStringLiteral("ABCDE")));

        // Removes the Done rows only; failed and aborted items stay listed so that they can be
        // queued again.
        w.list.Clearcompleted1->trigger();
        QCOMPARE(w.rows(), Letters(QStringLiteral("ACD")));

        w.scheduling.Button4Click();
        QVERIFY(!w.scheduling.Scheduler().Stopped());
        w.queue.SetItemState(w.item(0), UpState::Paused, {}); // nothing to start
        // Deleting everything also stops the scheduler that was started above, so files added
        // later do not begin to upload by themselves.
        w.list.Smazatve1->trigger();
        QCOMPARE(w.rows(), QStringList());
        QVERIFY(w.scheduling.Scheduler().Stopped());
    }

    void itemsMenuEnabling()
    {
        QTemporaryDir dir;
        Window w;
        w.add(dir, Letters(QStringLiteral("AB")));
        // An entry that is not in the menu counts as disabled. A renamed one would slip through
        // the first loop, but the last loop wants every entry enabled and catches it.
        auto enabled = [&w](const QString &text) {
            for (QAction *action : w.list.pmItems->actions()) {
                if (action->text() == text)
                    return action->isEnabled();
            }
            return false;
        };
        const QStringList needSelection{
            QStringLiteral("Queue for upload"),    QStringLiteral("Open"),   QStringLiteral("Copy to clipboard"),
            QStringLiteral("Abort selected file"), QStringLiteral("Delete"), QStringLiteral("Report problem")};
        const QStringList always{QStringLiteral("Start uploading"), QStringLiteral("Abort all uploads"),
                                 QStringLiteral("Select"),          QStringLiteral("Clear completed"),
                                 QStringLiteral("Delete all"),      QStringLiteral("Settings")};

        w.select({});
        // Called directly to refresh the entries for the current selection without opening a menu,
        // which would block the test.
        w.list.pmItemsPopup();
        for (const QString &text : needSelection)
            QVERIFY2(!enabled(text), qPrintable(text));
        for (const QString &text : always)
            QVERIFY2(enabled(text), qPrintable(text));
        // Closing the menu gives the keys back: Del works on a row selected afterwards.
        emit w.list.pmItems->aboutToHide();
        w.select({0});
        w.list.VST1->setFocus();
        QTest::keyClick(w.list.VST1, Qt::Key_Delete);
        QCOMPARE(w.rows(), QStringList{QStringLiteral("B")});

        // A is gone, so row 0 is now B. With a row selected, both groups of entries have to be
        // enabled.
        w.select({0});
        w.list.pmItemsPopup();
        for (const QString &text : needSelection + always)
            QVERIFY2(enabled(text), qPrintable(text));
    }

    void openFileAndFolder()
    {
        QTemporaryDir dir;
        Window w;
        w.add(dir, {QStringLiteral("a b.mp4"), QStringLiteral("c.mp4")});
        w.select({0, 1});
        w.list.mniOpenFile->trigger();
        w.list.mniOpenFolder->trigger();
        // Each selected item asks for its own folder. Both files share one, so the same URL is
        // expected twice, after the two files in row order.
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(dir.filePath(QStringLiteral("c.mp4"))).absolutePath());
        QCOMPARE(w.opened, (QList<QUrl>{QUrl::fromLocalFile(dir.filePath(QStringLiteral("a b.mp4"))),
                                        QUrl::fromLocalFile(dir.filePath(QStringLiteral("c.mp4"))), folder, folder}));
    }

    void addFolderAndAddFile()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("videos"));
        // The folder holds one video by its extension in capitals, one text file, and one video in
        // a subfolder.
        QDir().mkpath(folder + QStringLiteral("/sub"));
        for (const QString &name :
             {QStringLiteral("a.MP4"), QStringLiteral("notes.txt"), QStringLiteral("sub/b.mkv")}) {
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Window w;
        ScopedScriptedPrompt scripted;
        // The answers must be queued before the command is triggered, as it asks for them while it
        // runs: the folder first, then the question about subfolders.
        scripted.prompt.folderAnswers << folder;
        scripted.prompt.yesNoAnswers << false; // no subfolders
        w.list.PNGButton3->trigger();
        // "a.MP4" shows that the extension is matched regardless of case. notes.txt is no video,
        // and sub/b.mkv is left out because of the "no" above.
        QCOMPARE(w.rows(), QStringList{QStringLiteral("a.MP4")});
        QCOMPARE(Settings().dir, folder);
        QCOMPARE(scripted.prompt.asked.first(), QStringLiteral("folder: ") + ConstantText(QStringLiteral("SelDir")));
        QVERIFY(scripted.prompt.asked.at(1).startsWith(QStringLiteral("question: Projít podsložky?")));

        scripted.prompt.fileAnswers << QStringList{folder + QStringLiteral("/notes.txt")};
        // A leftover entry from an earlier round must not be added along with the new choice. The
        // file picked by hand is taken even though it is a .txt: the filter by extension applies
        // to folders only.
        w.queue.PendingFiles() << QStringLiteral("left over");
        QTest::keyClick(&w.window, Qt::Key_F1);
        QCOMPARE(w.rows(), (QStringList{QStringLiteral("a.MP4"), QStringLiteral("notes.txt")}));

        // An empty path stands for a cancelled dialog. The list must keep its two rows.
        scripted.prompt.folderAnswers << QString(); // cancelled
        w.list.PNGButton3->trigger();
        QCOMPARE(w.queue.List().Count(), 2);
    }

    void defaultFileSettings()
    {
        Window w;
        // A reference to the live defaults, so each change in the widgets below can be read from
        // it at once.
        TProfileSettings &defaults = w.queue.Defaults();
        defaults.Lang = "sk";
        defaults.Desc = QStringLiteral("stored");
        defaults.Adult = true;
        // Index and language are stored apart. ShowDefaults() fills the widgets, and the change
        // signals this may raise must not write back over Lang.
        Settings().cbbLang = 1;
        w.frame.ShowDefaults();
        // Showing the stored values changes none of them.
        QCOMPARE(defaults.Lang, QByteArray("sk"));
        QCOMPARE(w.frame.cbbLang->currentIndex(), 1);
        QVERIFY(w.frame.chkErotic->isChecked());
        QCOMPARE(w.frame.mmoDesc->toPlainText(), QStringLiteral("stored"));

        // Index 2 is stored as the chosen position but leaves Lang at "sk"; going to index 0 then
        // sets "cz".
        w.frame.cbbLang->setCurrentIndex(2);
        QCOMPARE(defaults.Lang, QByteArray("sk"));
        QCOMPARE(Settings().cbbLang, qint64(2));
        w.frame.cbbLang->setCurrentIndex(0);
        QCOMPARE(defaults.Lang, QByteArray("cz"));
        w.frame.cbbLang->setCurrentIndex(-1); // none chosen: the first is
        QCOMPARE(w.frame.cbbLang->currentIndex(), 0);
        QCOMPARE(defaults.Lang, QByteArray("cz"));

        // Clicks toggle the boxes. Adult was stored as true, so its click clears it, while the
        // other two become set.
        w.frame.chkPrivate->click();
        w.frame.chkErotic->click();
        w.frame.chkSubtitles->click();
        w.frame.mmoDesc->setPlainText(QStringLiteral("Popis videa"));
        QVERIFY(defaults.Private);
        QVERIFY(!defaults.Adult);
        QVERIFY(defaults.Subtitles);
        QCOMPARE(defaults.Desc, QStringLiteral("Popis videa"));

        // The folder's number is the item's data, not its position: index 1 gives TDir 7. Unlike
        // the language box, clearing the choice does not jump to the first entry.
        w.frame.cbbFolder->addItem(QStringLiteral("Dovolená"), 42);
        w.frame.cbbFolder->addItem(QStringLiteral("Hory"), 7);
        w.frame.cbbFolder->setCurrentIndex(1);
        QCOMPARE(defaults.TDir, 7);
        w.frame.cbbFolder->setCurrentIndex(-1); // nothing chosen: TDir stays
        QCOMPARE(defaults.TDir, 7);
    }

    void columnLayout()
    {
        Window w;
        QHeaderView *header = w.list.VST1->header();
        QVERIFY(header->isSectionHidden(UploadListModel::ColHost));
        QCOMPARE(header->height(), 22);
        // Every title shows whole by default, in each of the three languages.
        const QFontMetrics metrics(header->font());
        const QStringList czech{QStringLiteral("Název souboru"),
                                QStringLiteral("Nahráno / Velikost"),
                                {},
                                QStringLiteral("Stav"),
                                QStringLiteral("Uplynulo"),
                                QStringLiteral("Zbývá"),
                                QStringLiteral("Rychlost"),
                                QStringLiteral("Průběh")};
        const QStringList slovak{QStringLiteral("Názov súboru"),
                                 QStringLiteral("Nahrané / Veľkosť"),
                                 {},
                                 QStringLiteral("Stav"),
                                 QStringLiteral("Uplynulo"),
                                 QStringLiteral("Zostáva"),
                                 QStringLiteral("Rýchlosť"),
                                 QStringLiteral("Priebeh")};
        for (int column = 0; column < UploadListModel::ColumnCount; ++column) {
            if (column == UploadListModel::ColHost)
                continue;
            for (const QString &title : {czech[column], slovak[column], UploadListModel::DesignTitles()[column]})
                QVERIFY2(metrics.horizontalAdvance(title) + 8 < header->sectionSize(column), qPrintable(title));
            QVERIFY(header->sectionSize(column) >= DesignColumnWidth(column));
        }

        header->resizeSection(UploadListModel::ColSpeed, 123);
        QCOMPARE(Settings().L1[UploadListModel::ColSpeed], qint64(123));

        w.list.RebuildHeaderMenu();
        QStringList titles;
        QAction *remaining = nullptr;
        for (QAction *action : w.list.pmHeader->actions()) {
            titles << action->text();
            if (action->data().toInt() == UploadListModel::ColRemaining)
                remaining = action;
        }
        QCOMPARE(titles.size(), 7);
        QVERIFY(!titles.contains(QStringLiteral("Host")));
        QVERIFY(remaining && remaining->isChecked());
        remaining->trigger();
        QVERIFY(header->isSectionHidden(UploadListModel::ColRemaining));
        QVERIFY(!Settings().V1[UploadListModel::ColRemaining]);
        // Hiding reports a width of 0, which is not stored.
        QCOMPARE(Settings().L1[UploadListModel::ColRemaining], qint64(60));
    }

    void spareWidthGoesToTheFileName()
    {
        Window w;
        QHeaderView *header = w.list.VST1->header();
        QTRY_COMPARE(header->length(), w.list.VST1->viewport()->width());
        const int name = header->sectionSize(UploadListModel::ColName);
        const int speed = header->sectionSize(UploadListModel::ColSpeed);
        w.window.resize(w.window.width() + 200, w.window.height());
        QTRY_COMPARE(header->sectionSize(UploadListModel::ColName), name + 200);
        QCOMPARE(header->sectionSize(UploadListModel::ColSpeed), speed);
        QCOMPARE(Settings().L1[UploadListModel::ColName], qint64(name + 200));
        // Still the user's to resize.
        header->resizeSection(UploadListModel::ColName, 150);
        QCOMPARE(Settings().L1[UploadListModel::ColName], qint64(150));
        // The next resize fills the list again from the name column; shrinking takes width back from
        // it, never below its design width.
        w.window.resize(w.window.width() - 100, w.window.height());
        QTRY_COMPARE(header->length(), w.list.VST1->viewport()->width());
        QCOMPARE(header->sectionSize(UploadListModel::ColSpeed), speed);
        w.window.resize(w.window.minimumSizeHint().width(), w.window.height());
        QTRY_VERIFY(header->sectionSize(UploadListModel::ColName) == DesignColumnWidth(UploadListModel::ColName) ||
                    header->length() == w.list.VST1->viewport()->width());
        QVERIFY(header->sectionSize(UploadListModel::ColName) >= DesignColumnWidth(UploadListModel::ColName));
    }

    void cutCellShowsItsTextInTheTooltip()
    {
        QTemporaryDir dir;
        Window w;
        w.add(dir, {QStringLiteral("a.mp4")}, {123456789});
        QHeaderView *header = w.list.VST1->header();
        const QModelIndex size = w.list.Model->index(0, UploadListModel::ColSize);
        const QString text = size.data().toString();
        auto tipAt = [&w](const QModelIndex &index) {
            QToolTip::hideText();
            const QPoint pos = w.list.VST1->visualRect(index).center();
            QHelpEvent help(QEvent::ToolTip, pos, w.list.VST1->viewport()->mapToGlobal(pos));
            QCoreApplication::sendEvent(w.list.VST1->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(tipAt(size), QString());
        header->resizeSection(UploadListModel::ColSize, 30);
        QCOMPARE(tipAt(size), text);
    }

    void toolbarAndMenus()
    {
        QTemporaryDir dir;
        Window w;
        w.add(dir, Letters(QStringLiteral("AB")));
        QStringList hints;
        // Direct children come in the order they were created, so the comparison checks the order
        // of the buttons as well as their hints. Buttons without a hint are left out.
        for (QToolButton *button : w.frame.Panel6->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly)) {
            if (!button->toolTip().isEmpty())
                hints << button->toolTip();
        }
        QCOMPARE(hints, (QStringList{"Add file", "Add folder", "Start uploading", "Re-upload selected file",
                                     "Abort selected file", "Finish uploads in progress and stop", "Abort all uploads",
                                     "Settings", "Move to the top", "Move up (ctrl+up)", "Move down (ctrl+down)",
                                     "Move to the bottom", "Help", "Logout"}));
        // This button belongs to the frame, and a click with B selected moves it up past A.
        w.select({1});
        QTest::mouseClick(w.frame.PNGButton1, Qt::LeftButton);
        QCOMPARE(w.rows(), Letters(QStringLiteral("BA")));

        QStringList file;
        // Separators become "-". An action without a shortcut keeps the blank after its text,
        // hence "Error LOG " and "Exit " in the expected list.
        for (QAction *action : w.frame.mnuFile->actions())
            file << (action->isSeparator() ? QStringLiteral("-")
                                           : action->text() + QLatin1Char(' ') + action->shortcut().toString());
        QCOMPARE(file,
                 (QStringList{"Add file F1", "Add folder F2", "-", "Start uploading F5", "Re-upload selected file F6",
                              "Abort selected file F7", "Abort all uploads F8", "-", "Error LOG ", "-", "Exit "}));

        w.frame.actErrorLog->trigger();
        const auto logs = [] {
            int visible = 0;
            // Counts visible top-level windows of the log's class, so a second instance would show
            // up as 2.
            for (QWidget *top : QApplication::topLevelWidgets())
                visible += qobject_cast<TForm_error_log *>(top) && top->isVisible() ? 1 : 0;
            return visible;
        };
        QCOMPARE(logs(), 1);
        w.frame.actErrorLog->trigger(); // shown again, not a second one
        QCOMPARE(logs(), 1);
    }

    void requestsPastTheEndGiveNothing()
    {
        QTemporaryDir dir;
        Window w;
        w.add(dir, Letters(QStringLiteral("AB")));
        // The index is taken while row 1 still exists, as a view would hold it during a repaint.
        const QModelIndex last = w.list.Model->index(1, 0);
        // The list shrinks before the view hears of it.
        w.queue.List().Delete(1);
        // The model still counts two rows here, so data() has to check the row against the queue
        // and return an invalid value instead of reading past its end. SyncRowCount() then brings
        // the count down to 1.
        QVERIFY(!last.data().isValid());
        w.list.Model->SyncRowCount();
        QCOMPARE(w.list.Model->rowCount(), 1);
    }
};

// Makes the QApplication that the widgets need and runs the tests. The class with Q_OBJECT is
// defined in a .cpp file, so its moc output has to be included below.
QTEST_MAIN(TestUploadList)
#include "tst_uploadlist.moc"
