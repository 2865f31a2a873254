// The real message boxes: texts from the service or from file names show as they are, never as HTML.

#include "mainwindow/widgetprompt.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

class TestWidgetPrompt final : public QObject
{
    Q_OBJECT

    struct Seen
    {
        // Starts as AutoText, so a box that was never read cannot pass for plain text.
        Qt::TextFormat Format = Qt::AutoText;
        QString Text;
        QString Shown; // what the box's label shows
        bool Found = false;
    };

    // Runs the box, reads it once it is up and answers with the given button.
    static Seen Answer(const std::function<void()> &show, QMessageBox::StandardButton button)
    {
        Seen seen;
        // The box blocks inside show() with its own event loop. The timer is started first and
        // fires within that loop; without it nobody would answer and show() would not return.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The box is not up yet; the timer keeps running and looks again 10 ms later.
            if (!box)
                return;
            poll.stop();
            seen.Found = true;
            seen.Format = box->textFormat();
            seen.Text = box->text();
            // Reads the label inside the box by Qt's internal object name. If the label is not set
            // to plain text, Shown stays empty and the comparison fails.
            if (const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                seen.Shown = label->textFormat() == Qt::PlainText ? label->text() : QString();
            QAbstractButton *answer = box->button(button);
            // Without the wanted button the box is still closed, so the test fails on its checks
            // instead of hanging.
            if (answer)
                answer->click();
            else
                box->reject();
        });
        poll.start();
        show();
        return seen;
    }

private slots:
    void serviceTextIsPlain_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("info") << "info";
        QTest::newRow("error") << "error";
        QTest::newRow("question") << "question";
    }
    void serviceTextIsPlain()
    {
        QFETCH(QString, kind);
        const QString text = QStringLiteral("<b>Upgrade</b> at <a href=\"https://example.test/\">this page</a>");
        WidgetPrompt prompt;
        bool yes = false;
        const Seen seen = Answer(
            [&] {
                if (kind == QLatin1String("info"))
                    prompt.showInfo(text, QStringLiteral("Notice"));
                else if (kind == QLatin1String("error"))
                    prompt.showError(text, QStringLiteral("Notice"));
                else
                    yes = prompt.askYesNo(text, QStringLiteral("Notice"));
            },
            kind == QLatin1String("question") ? QMessageBox::Yes : QMessageBox::Ok);
        QVERIFY(seen.Found);
        QCOMPARE(seen.Format, Qt::PlainText);
        QCOMPARE(seen.Text, text);
        QCOMPARE(seen.Shown, text);
        // yes is set by the question only, so it must stay false for the other two kinds.
        QCOMPARE(yes, kind == QLatin1String("question"));
    }

    void questionAnswersNo()
    {
        WidgetPrompt prompt;
        // Starts as true, so only an answer of "No" that really comes back can make it false.
        bool yes = true;
        const Seen seen = Answer([&] { yes = prompt.askYesNo(QStringLiteral("Quit?"), {}); }, QMessageBox::No);
        QVERIFY(seen.Found);
        QVERIFY(!yes);
    }
};

QTEST_MAIN(TestWidgetPrompt)
#include "tst_widgetprompt.moc"
