// Which program folders count as the system's, and what that does to the settings-folder search.

#include "core/funkce.h"
#include "platform/installlocation.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

class TestInstallLocation final : public QObject
{
    Q_OBJECT

private slots:
    void systemFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("system");
        QTest::newRow("/usr/bin") << "/usr/bin" << true;
        QTest::newRow("/usr/local/bin") << "/usr/local/bin" << true;
        QTest::newRow("missing") << "/nonexistent/vidobrana" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("the user's own folder") << "OWN" << false;
    }

    void systemFolders()
    {
        QFETCH(QString, folder);
        QFETCH(bool, system);
        QTemporaryDir own;
        if (folder == QStringLiteral("OWN"))
            folder = own.path();
        QCOMPARE(IsSystemProgramFolder(folder), system);
    }

    void theSettingsSearchSkipsASystemProgramFolder()
    {
        const QString program = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        QCOMPARE(SettingsFolderCandidates().first(), program);
        SetProgramFolderProbe([](const QString &) { return false; });
        QVERIFY(!SettingsFolderCandidates().contains(program));
        QCOMPARE(SettingsFolderCandidates().size(), 4);
        InstallProgramFolderProbe();
        // The build folder is this user's, so the installed probe keeps it.
        QCOMPARE(SettingsFolderCandidates().first(), program);
        SetProgramFolderProbe(nullptr);
    }

    void helperProgramsBesideTheProgram()
    {
        // In the build folder the updater sits beside the test programs.
        QCOMPARE(HelperProgramPath(QStringLiteral("SdxUp_updater")),
                 QFileInfo(QStringLiteral(VU_UPDATER_PATH)).absoluteFilePath());
        QCOMPARE(HelperProgramPath(QStringLiteral("no-such-helper")), QString());
    }
};

QTEST_GUILESS_MAIN(TestInstallLocation)
#include "tst_installlocation.moc"
