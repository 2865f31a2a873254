/*
 * Plays two program starts in one process to check a settings move from the program's folder to
 * the user's folder. The first main window is told to move and exit through its settings dialog;
 * the second must open the file at the new place and load the value saved there. The settings
 * files are removed before and after, since one of them lies beside the test program.
 */
#include "core/settings.h"
#include "core/userprompt.h"
#include "maintenance/settingsdialog.h"
#include "mainwindow/mainwindow.h"
#include "testsupport.h"

#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

// "Change && exit" in the window: the program closes through its closing path, and the next start
// finds the settings in the new folder.
class TestSettingsMove final : public QObject
{
    Q_OBJECT

private:
    static QString programFolderFile()
    {
        return QCoreApplication::applicationDirPath() + QLatin1Char('/') +
               SettingsFileNameFor(QCoreApplication::applicationFilePath());
    }

private slots:
    void init() { RemoveProgramSettingsFiles(); }
    void cleanup() { RemoveProgramSettingsFiles(); }

    void changeAndExitToLocalFolder()
    {
        SandboxHome home;
        qputenv("VIDOBRANA_TEST_COMMON_DATA", (home.path() + QStringLiteral("/common/")).toLocal8Bit());
        ScopedScriptedPrompt prompt;
        const QString local = home.path() + QStringLiteral("/config/VidobranaUploader/") +
                              SettingsFileNameFor(QCoreApplication::applicationFilePath());
        {
            // The block destroys the first window before the second start is played.
            TForm_main form;
            QCOMPARE(form.SettingsFile().FilePath(), programFolderFile());
            Settings().pokusy_max = 9;
            TForm_settings &dialog = form.SettingsDialog();
            dialog.show();
            dialog.SelectPage(4);
            QVERIFY(dialog.RadioButton8->isChecked());
            dialog.RadioButton9->click();
            dialog.Button72->click();
            // The file may appear only after the click has returned, so the test waits for it.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(local), 10000);
        }
        QVERIFY(!QFileInfo::exists(programFolderFile()));
        // Settings() outlives the window, so the 9 is wiped here; the second start can only get it
        // from the file.
        Settings().pokusy_max = 0;
        {
            TForm_main form;
            QCOMPARE(form.SettingsFile().FilePath(), local);
            QCOMPARE(Settings().pokusy_max, qint64(9));
        }
        QVERIFY(prompt.prompt.asked.filter(QStringLiteral("Failed")).isEmpty());
        qunsetenv("VIDOBRANA_TEST_COMMON_DATA");
    }
};

QTEST_MAIN(TestSettingsMove)
#include "tst_settingsmove.moc"
