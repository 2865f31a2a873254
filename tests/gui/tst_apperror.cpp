/*
 * Checks what becomes of an exception that escapes into the event loop, and how the error log and
 * its window behave. Ordinary exceptions, from the main thread or a worker, must turn into one log
 * line while the loop goes on; the fatal kinds must ask one prompt, close the open window and end
 * the loop with code 0. The cases share the global ErrorLog(), which is emptied before each. Qt
 * Test runs them in the order of declaration, and that order matters: the start line is logged
 * once per process, and the fatal cases come last.
 */
#include "core/errorlog.h"
#include "core/userprompt.h"
#include "maintenance/errorlogwindow.h"
#include "mainwindow/application.h"
#include "mainwindow/mainwindow.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <system_error>

namespace {

using Thrower = std::function<void()>;

// Lives in the unnamed namespace, so the logged type name has to carry that prefix too.
struct CustomFailure : std::logic_error
{
    using std::logic_error::logic_error;
};

// A window whose close can be watched, standing in for the main window's closing steps.
class ClosingWindow final : public QWidget
{
public:
    // Counted rather than flagged, so that closing the window twice would show as well.
    int closes = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closes;
        QWidget::closeEvent(event);
    }
};

} // namespace

// Lets a Thrower be a column of the test data and be fetched again by QFETCH.
Q_DECLARE_METATYPE(Thrower)

class TestAppError final : public QObject
{
    Q_OBJECT

private slots:
    // The cases compare the size of the whole log, so lines from an earlier case would spoil them.
    void init() { ErrorLog().clear(); }

    // An expected line is "AP:", the exception's text, " : " and its type name.
    void ordinaryExceptionIsLogged_data()
    {
        QTest::addColumn<Thrower>("thrower");
        QTest::addColumn<QString>("line");
        QTest::newRow("runtime_error") << Thrower([] { throw std::runtime_error("boom"); })
                                       << QStringLiteral("AP:boom : std::runtime_error");
        QTest::newRow("own class") << Thrower([] { throw CustomFailure("bad index"); })
                                   << QStringLiteral("AP:bad index : (anonymous namespace)::CustomFailure");
        // The type name appears twice because what() of bad_alloc is itself "std::bad_alloc".
        QTest::newRow("bad_alloc") << Thrower([] { throw std::bad_alloc(); })
                                   << QStringLiteral("AP:std::bad_alloc : std::bad_alloc");
        // An int has no what(), so a fixed text takes its place, but the type is still named.
        QTest::newRow("not a std exception")
            << Thrower([] { throw 7; }) << QStringLiteral("AP:Unknown exception : int");
    }

    // Thrown from a slot run by the event loop: the program logs it and goes on with the next event.
    void ordinaryExceptionIsLogged()
    {
        QFETCH(Thrower, thrower);
        QFETCH(QString, line);
        ScopedScriptedPrompt prompt;
        bool later = false;
        QTimer::singleShot(0, this, thrower);
        // Runs only if the loop survived the exception thrown by the timer before it.
        QTimer::singleShot(0, this, [&later] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(ErrorLog().size(), 1);
        // Only the end is compared, as the line starts with a part this case does not fix.
        QVERIFY(ErrorLog().first().endsWith(u' ' + line));
        QVERIFY(prompt.prompt.asked.isEmpty());
    }

    void exceptionFromAnotherThreadIsHandledOnTheMainThread()
    {
        ScopedScriptedPrompt prompt;
        QThread worker;
        worker.start();
        // Made without a parent, because Qt refuses to move an object that has one to another
        // thread. It is deleted through the finished() connection instead.
        auto *target = new QObject;
        target->moveToThread(&worker);
        connect(&worker, &QThread::finished, target, &QObject::deleteLater);
        // Queued, so that the function runs in the worker's event loop and throws there, not in
        // this thread.
        QMetaObject::invokeMethod(
            target, [] { throw std::runtime_error("in a worker"); }, Qt::QueuedConnection);
        // The waiting macro keeps this thread's event loop turning, which lets work handed over by
        // the worker arrive.
        QTRY_COMPARE(ErrorLog().size(), 1);
        QVERIFY(ErrorLog().first().endsWith(QLatin1String(" AP:in a worker : std::runtime_error")));
        QVERIFY(prompt.prompt.asked.isEmpty());
        // The thread must have ended before its QThread object goes out of scope; destroying a
        // running one aborts the program.
        worker.quit();
        worker.wait();
    }

    // The window follows the log only while it is shown: lines added when it is hidden appear at
    // the next show().
    void errorLogWindowIsLive()
    {
        AddLogLine(QStringLiteral("before the window"));
        TForm_error_log window;
        QCOMPARE(window.windowTitle(), QStringLiteral("LOG"));
        QVERIFY(window.Memo1()->isReadOnly());
        QCOMPARE(window.Memo1()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(window.Memo1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // The main window, not this one, writes the start line.
        QCOMPARE(ErrorLog().size(), 1);
        QVERIFY(window.Memo1()->toPlainText().isEmpty());

        AddLogLine(QStringLiteral("while hidden"));
        QVERIFY(window.Memo1()->toPlainText().isEmpty());
        window.show();
        QCOMPARE(window.Memo1()->toPlainText(), ErrorLog().join(u'\n'));

        for (int i = 0; i < 150; ++i)
            AddLogLine(QStringLiteral("line %1").arg(i));
        const QStringList shown = window.Memo1()->toPlainText().split(u'\n');
        QCOMPARE(shown.size(), 100);
        QCOMPARE(shown, ErrorLog());
        QVERIFY(shown.last().endsWith(QLatin1String(" line 149")));
        // The newest line stays in view: the scroll bar stands at its end.
        QCOMPARE(window.Memo1()->verticalScrollBar()->value(), window.Memo1()->verticalScrollBar()->maximum());

        // Escape is tried from the text field, which gets the key first when it has the focus, and
        // further down on the window itself.
        QTest::keyClick(window.Memo1(), Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        AddLogLine(QStringLiteral("after closing"));
        QVERIFY(!window.Memo1()->toPlainText().endsWith(QLatin1String("after closing")));
        window.show();
        QVERIFY(window.Memo1()->toPlainText().endsWith(QLatin1String(" after closing")));
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    // Last: the fatal kinds end the application's event loop.
    // The start line comes with the main window, after what making it logged, whether or not the log
    // window is ever opened; once a run.
    void startLineWithTheMainWindow()
    {
        SandboxHome home;
        UseUnreachableService();
        ScopedScriptedPrompt prompt;
        AddLogLine(QStringLiteral("before the window"));
        {
            TForm_main form;
        }
        // The line added above and the start line. This relies on no earlier case having made a
        // main window in this process.
        QCOMPARE(ErrorLog().size(), 2);
        QVERIFY(ErrorLog().last().endsWith(QLatin1String(" Application start")));
        {
            // A second main window and an open log window must add nothing, so the size stays 2.
            TForm_main form;
            TForm_error_log window;
        }
        QCOMPARE(ErrorLog().size(), 2);
    }

    // The prompt's text is "error: Critical error ... ", then what() and the type name. For the
    // first row what() is "write: Input/output error", joined from the given word and the error
    // code's message.
    void fatalExceptionEndsTheProgram_data()
    {
        QTest::addColumn<Thrower>("thrower");
        QTest::addColumn<QString>("text");
        QTest::newRow("system_error") << Thrower([] {
            throw std::system_error(std::make_error_code(std::errc::io_error), "write");
        }) << QStringLiteral("error: Critical error ... write: Input/output error : std::system_error");
        QTest::newRow("filesystem_error")
            << Thrower([] {
                   throw std::filesystem::filesystem_error("copy", std::make_error_code(std::errc::no_space_on_device));
               })
            << QStringLiteral("error: Critical error ... filesystem error: copy: No space left on device : "
                              "std::filesystem::__cxx11::filesystem_error");
        QTest::newRow("abort") << Thrower([] { throw EAbort(); })
                               << QStringLiteral("error: Critical error ... Operation aborted : EAbort");
    }

    void fatalExceptionEndsTheProgram()
    {
        QFETCH(Thrower, thrower);
        QFETCH(QString, text);
        ScopedScriptedPrompt prompt;
        ClosingWindow window;
        window.show();
        // Set before exec(), so the exception is thrown inside the loop that it has to end.
        QTimer::singleShot(0, this, thrower);
        // Only a guard against a hang: a handler that does not end the loop fails the comparison below.
        QTimer guard;
        guard.setSingleShot(true);
        // Code 99 differs from the expected 0, so a loop ended by the guard cannot pass for one
        // ended by the handler.
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(30000);

        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(prompt.prompt.asked, QStringList{text});
        QCOMPARE(window.closes, 1);
        QVERIFY(!window.isVisible());
        // A fatal exception is reported by the prompt alone and leaves no line in the log.
        QVERIFY(ErrorLog().isEmpty());
    }
};

// Written out instead of using QTEST_MAIN, which would make a plain QApplication; the cases need
// the program's own application class.
int main(int argc, char *argv[])
{
    VidobranaApplication app(argc, argv);
    TestAppError test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_apperror.moc"
