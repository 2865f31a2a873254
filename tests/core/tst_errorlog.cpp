/*
 * Exercises the process-wide error log and the startup log: stamping, trimming, the notifier's
 * signals and delivery from other threads. The error log is shared state, so it is emptied before
 * each test and the sizes below count from zero. A test sets up its signal spy just before the
 * lines it wants counted, because earlier signals are not recorded.
 */
#include "core/errorlog.h"

#include <QtTest>

#include <system_error>
#include <thread>

namespace {

// Anchored at the start only and ending in the blank after the stamp, so it fits whatever text
// follows.
const QRegularExpression kStamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));

// Lives in the anonymous namespace so that exceptionClassNames() can check how such a scope is
// spelled.
struct CustomFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

} // namespace

class TestErrorLog final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each data row too, which lets missingLibraries() expect exactly one
    // line.
    void init() { ErrorLog().clear(); }

    void keepsLastHundredLines()
    {
        QSignalSpy added(errorLogNotifier(), &ErrorLogNotifier::lineAdded);
        for (int i = 0; i < 150; ++i)
            AddLogLine(QStringLiteral("line %1").arg(i));
        QCOMPARE(added.size(), 150);
        QCOMPARE(ErrorLog().size(), 100);
        QVERIFY(ErrorLog().first().endsWith(QLatin1String(" line 50")));
        QVERIFY(ErrorLog().last().endsWith(QLatin1String(" line 149")));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d line 149$"))
                    .match(ErrorLog().last())
                    .hasMatch());
    }

    void rawLinesTakeNoOtherStep()
    {
        for (int i = 0; i < 100; ++i)
            AddLogLine(QStringLiteral("line %1").arg(i));
        QSignalSpy added(errorLogNotifier(), &ErrorLogNotifier::lineAdded);
        QSignalSpy missing(errorLogNotifier(), &ErrorLogNotifier::missingLibraries);
        AddRawLogLine(QStringLiteral("Error: Download additional DLLs"));
        // A raw line is neither stamped nor trimmed: 100 + 1 = 101.
        QCOMPARE(ErrorLog().size(), 101);
        QCOMPARE(ErrorLog().last(), QStringLiteral("Error: Download additional DLLs"));
        QCOMPARE(missing.size(), 0);
        QCOMPARE(added.size(), 1);
        // The next stamped line cuts the log back to 100.
        AddLogLine(QStringLiteral("next"));
        QCOMPARE(ErrorLog().size(), 100);
        QVERIFY(ErrorLog().first().endsWith(QLatin1String(" line 2")));
    }

    void missingLibraries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("announced");
        QTest::newRow("worker error") << QStringLiteral("Error: Download additional DLLs") << true;
        // Found at index 1 the word counts, found at index 0 it does not.
        QTest::newRow("second character") << QStringLiteral("xDLLs") << true;
        QTest::newRow("at the start") << QStringLiteral("DLLs are missing") << false;
        QTest::newRow("other case") << QStringLiteral("Error: Download additional dlls") << false;
        QTest::newRow("absent") << QStringLiteral("Error #07") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void missingLibraries()
    {
        QFETCH(QString, text);
        QFETCH(bool, announced);
        QSignalSpy missing(errorLogNotifier(), &ErrorLogNotifier::missingLibraries);
        AddLogLine(text);
        QCOMPARE(ErrorLog().size(), 1);
        QVERIFY(kStamped.match(ErrorLog().last()).hasMatch());
        // For the empty row this still demands the blank after the stamp.
        QVERIFY(ErrorLog().last().endsWith(u' ' + text));
        QCOMPARE(missing.size(), announced ? 1 : 0);
        if (announced)
            QCOMPARE(missing.first().first().toString(), text);
    }

    void linesFromOtherThreadsReachTheMainThread()
    {
        QSignalSpy added(errorLogNotifier(), &ErrorLogNotifier::lineAdded);
        std::thread worker([] {
            AddLogLine(QStringLiteral("UP: from a worker"));
            AddRawLogLine(QStringLiteral("raw from a worker"));
        });
        worker.join();
        // The worker has finished, but its lines wait for the main thread's event loop, which has
        // not run yet.
        QVERIFY(ErrorLog().isEmpty());
        // Runs the event loop until both lines are in; their order is kept.
        QTRY_COMPARE(added.size(), 2);
        QCOMPARE(ErrorLog().size(), 2);
        QVERIFY(kStamped.match(ErrorLog().first()).hasMatch());
        QVERIFY(ErrorLog().first().endsWith(QLatin1String(" UP: from a worker")));
        QCOMPARE(ErrorLog().last(), QStringLiteral("raw from a worker"));
    }

    void startupLogHoldsTwoLines()
    {
        WriteStartupLog(QStringLiteral("/home/u/.config/VidobranaUploader/VidobranaUploader.nast"));
        WriteStartupLog(QStringLiteral("/tmp/s/VidobranaUploader.nast"));
        // The second call leaves two lines, not four, and the later path is the one shown.
        QCOMPARE(StartupLog().size(), 2);
        QVERIFY(kStamped.match(StartupLog().at(0)).hasMatch());
        QVERIFY(StartupLog().at(0).endsWith(QStringLiteral(" Start from: ") + QCoreApplication::applicationFilePath()));
        QVERIFY(kStamped.match(StartupLog().at(1)).hasMatch());
        QVERIFY(StartupLog().at(1).endsWith(QLatin1String(" Settings in: /tmp/s/VidobranaUploader.nast")));
        QVERIFY(ErrorLog().isEmpty());
    }

    void exceptionClassNames()
    {
        QCOMPARE(ExceptionClassName(std::runtime_error("x")), QStringLiteral("std::runtime_error"));
        QCOMPARE(ExceptionClassName(EAbort()), QStringLiteral("EAbort"));
        QCOMPARE(ExceptionClassName(CustomFailure("x")), QStringLiteral("(anonymous namespace)::CustomFailure"));
        // The static type is std::exception, so the name must come from the object's dynamic type.
        const std::exception &base = std::system_error(std::make_error_code(std::errc::io_error));
        QCOMPARE(ExceptionClassName(base), QStringLiteral("std::system_error"));
        try {
            throw 42;
        } catch (...) {
            QCOMPARE(CurrentExceptionClassName(), QStringLiteral("int"));
        }
        // Outside a handler there is no current exception.
        QCOMPARE(CurrentExceptionClassName(), QStringLiteral("unknown"));
    }
};

QTEST_GUILESS_MAIN(TestErrorLog)
#include "tst_errorlog.moc"
