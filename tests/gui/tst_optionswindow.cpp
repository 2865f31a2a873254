#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "maintenance/advoptions.h"
#include "mainwindow/mainwindow.h"
#include "platform/instance.h"
#include "testsupport.h"

#include <QTimer>
#include <QtTest>

class TestOptionsWindow final : public QObject
{
    Q_OBJECT

private:
    SandboxHome m_home;
    QTemporaryDir m_dir;

    QString makeFile(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("video");
        return path;
    }

private slots:
    void init() { RemoveProgramSettingsFiles(); }
    void cleanup() { RemoveProgramSettingsFiles(); }

    // An intake that comes while the window is open waits until it has closed, then gets its own.
    void intakesWaitWhileOpen()
    {
        ScopedScriptedPrompt prompt;
        TForm_main form;
        Settings().adv_settings = true;
        const QString first = makeFile(QStringLiteral("first.mp4"));
        const QString second = makeFile(QStringLiteral("second.mp4"));

        QStringList seen; // what the queue held each time a window was open
        int heights = 0;
        bool secondSent = false;
        QTimer closer;
        closer.setInterval(150);
        connect(&closer, &QTimer::timeout, &form, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *options = qobject_cast<TForm_adv_options *>(w);
                if (!options || !options->isVisible())
                    continue;
                if (options->height() == TForm_adv_options::ShownHeight)
                    ++heights;
                seen << QueuePaths(form.Queue()).join(u',');
                if (!secondSent) {
                    secondSent = true;
                    form.HandOverIntake(JoinHandOverLines({second}));
                    seen << QueuePaths(form.Queue()).join(u',');
                    return; // stays open a little longer
                }
                QTest::keyClick(options, Qt::Key_Escape);
            }
        });
        closer.start();
        form.HandOverIntake(JoinHandOverLines({first}));
        QTRY_COMPARE_WITH_TIMEOUT(QueuePaths(form.Queue()), (QStringList{first, second}), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, 10000);
        closer.stop();
        // Open for the first file: the second waited; then a window of its own.
        QCOMPARE(seen, (QStringList{first, first, first, first + u',' + second}));
        QCOMPARE(heights, 3);
        Settings().adv_settings = false;
    }
};

QTEST_MAIN(TestOptionsWindow)
#include "tst_optionswindow.moc"
