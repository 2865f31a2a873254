#include "core/errorlog.h"

#include <QtTest>

class TestErrorLog final : public QObject
{
    Q_OBJECT

private slots:
    void keepsLastHundredLines()
    {
        ErrorLog().clear();
        for (int i = 0; i < 150; ++i)
            AddLogLine(QStringLiteral("line %1").arg(i));
        QCOMPARE(ErrorLog().size(), 100);
        QVERIFY(ErrorLog().first().endsWith(QLatin1String(" line 50")));
        QVERIFY(ErrorLog().last().endsWith(QLatin1String(" line 149")));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d line 149$"))
                    .match(ErrorLog().last())
                    .hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestErrorLog)
#include "tst_errorlog.moc"
