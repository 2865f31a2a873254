// The real program on the accessibility bus: a screen reader reads its toolbar buttons by their hints.

#include "core/settings.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QToolBar>
#include <QToolButton>
#include <QtTest>

// Gathers the tooltips from a main window built inside the test, then starts the real program in a
// sandbox and has a helper script print the button names it reads from the bus. The two lists must
// match in content and in order. The in-process window is gone before the program starts, so the
// script can find just one window.
class TestAtspi final : public QObject
{
    Q_OBJECT

    std::unique_ptr<SandboxHome> m_home;
    QProcess m_app;

private slots:
    void initTestCase() { UseUnreachableService(); }
    void init() { ResetWindowTestSettings(); }
    void cleanup()
    {
        // The test body does not end the program, and a failed check returns from it early, so the
        // process is killed and waited for here before the member is used again or destroyed.
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished();
        }
        ClearWindowTestSettings();
    }

    void toolbarButtonsReadAsTheirHints()
    {
        // What the toolbar shows in the program's default language.
        QStringList hints;
        {
            TForm_main form;
            form.LoadLanguage(Settings().lang);
            for (QToolButton *button : form.Frame().Panel6->findChildren<QToolButton *>()) {
                if (!button->toolTip().isEmpty())
                    hints << button->toolTip();
            }
        }
        // The exact count keeps the last comparison from passing on two empty lists.
        QCOMPARE(hints.size(), 14);

        QString program, stateDir, videos;
        QVERIFY(PrepareProgramSandbox(m_home, program, stateDir, videos));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(program, {});
        QVERIFY(m_app.waitForStarted(10000));

        // The session bus starts the accessibility bus on the first request for it.
        QProcess reader;
        // The script's errors go to the test's own stderr, so its stdout holds nothing but names
        // to split into lines.
        reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        reader.start(QStringLiteral(VU_SOURCE_DIR "/tests/desktop/atspi-toolbar-names"),
                     {QStringLiteral("Vidobrana Uploader"), QStringLiteral("40")});
        QVERIFY(reader.waitForFinished(60000));
        QCOMPARE(reader.exitCode(), 0);
        const QStringList names =
            QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(names, hints);
    }
};

QTEST_MAIN(TestAtspi)
#include "tst_atspi.moc"
