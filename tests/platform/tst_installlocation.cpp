// Which program folders count as the system's, and what that does to the settings-folder search.

#include "core/funkce.h"
#include "platform/executablefile.h"
#include "platform/installlocation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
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
        // A folder that does not exist and an empty path are expected to count as the system's as
        // well, so an unknown place is never taken for the user's own.
        QTest::newRow("missing") << "/nonexistent/vidobrana" << true;
        QTest::newRow("empty") << "" << true;
        // The temporary folder is made inside the test function, after the rows are built, so the
        // row carries the word OWN and systemFolders puts the real path in its place.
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
        // The candidates end in a slash and applicationDirPath() does not, so without the added
        // one the comparisons would not match.
        const QString program = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        QCOMPARE(SettingsFolderCandidates().first(), program);
        // A probe that answers false for every folder takes the program folder out of the list;
        // four other candidates remain.
        SetProgramFolderProbe([](const QString &) { return false; });
        QVERIFY(!SettingsFolderCandidates().contains(program));
        QCOMPARE(SettingsFolderCandidates().size(), 4);
        InstallProgramFolderProbe();
        // The build folder is this user's, so the installed probe keeps it.
        QCOMPARE(SettingsFolderCandidates().first(), program);
        // The probe is global, so it is taken out again for the tests that follow.
        SetProgramFolderProbe(nullptr);
    }

    void helperProgramsBesideTheProgram()
    {
        // In the build folder the updater sits beside the test programs.
        QCOMPARE(HelperProgramPath(QStringLiteral("SdxUp_updater")),
                 QFileInfo(QStringLiteral(VU_UPDATER_PATH)).absoluteFilePath());
        // An unknown helper gives an empty string and not a path that leads nowhere.
        QCOMPARE(HelperProgramPath(QStringLiteral("no-such-helper")), QString());
    }

    // The reverse, from which the updater knows the one program it may replace: in an installed tree and
    // in a build folder; a helper whose program lies elsewhere has none.
    void theProgramOfAHelper()
    {
        QTemporaryDir prefix;
        // Makes the missing parent folders and then an empty file that its owner may execute. The
        // result is false when the file cannot be opened or its permissions cannot be set.
        const auto place = [&](const QString &relative) {
            const QString path = prefix.filePath(relative);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            return file.open(QIODevice::WriteOnly) &&
                   file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        QVERIFY(place(QStringLiteral("bin/VidobranaUploader")));
        QVERIFY(place(QStringLiteral("libexec/VidobranaUploader/SdxUp_updater")));
        QVERIFY(place(QStringLiteral("elsewhere/SdxUp_updater")));
        QCOMPARE(ProgramOfHelper(prefix.filePath(QStringLiteral("libexec/VidobranaUploader/SdxUp_updater"))),
                 prefix.filePath(QStringLiteral("bin/VidobranaUploader")));
        // No program lies beside this helper yet, and the one in bin of the same prefix must not
        // be taken for it.
        QCOMPARE(ProgramOfHelper(prefix.filePath(QStringLiteral("elsewhere/SdxUp_updater"))), QString());
        // The same question is asked again once a program lies beside the helper, so an earlier
        // empty answer must not be remembered.
        QVERIFY(place(QStringLiteral("elsewhere/VidobranaUploader")));
        QCOMPARE(ProgramOfHelper(prefix.filePath(QStringLiteral("elsewhere/SdxUp_updater"))),
                 prefix.filePath(QStringLiteral("elsewhere/VidobranaUploader")));
    }

    // Asked of the package database: a packaged file and one of ours.
    void packageManagedProgramsAreAskedOfDpkg()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-query")).isEmpty())
            QSKIP("no dpkg-query on this machine");
        QVERIFY(IsPackageManaged(QStringLiteral("/etc/debian_version")));
        QTemporaryDir folder;
        const QString ours = folder.filePath(QStringLiteral("VidobranaUploader"));
        QFile file(ours);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An empty file is enough, because dpkg looks up the path and not the content.
        file.close();
        QVERIFY(!IsPackageManaged(ours));
        QVERIFY(IsPackageManaged(QStringLiteral("/usr/bin/env")));
    }

    // A program under /usr (as a "cmake --install" to /usr/local puts it) is the package manager's only
    // when the package database says so: its answer alone decides, wherever the file lies. Whichever of
    // dpkg, rpm and pacman the system has is asked.
    void onlyThePackageDatabaseCounts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("manager");
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("dpkg: under /usr, not owned") << "/usr/bin/env"
                                                     << "dpkg-query"
                                                     << "-S" << 1;
        QTest::newRow("dpkg: under /usr, owned") << "/usr/bin/env"
                                                 << "dpkg-query"
                                                 << "-S" << 0;
        QTest::newRow("dpkg: elsewhere, owned") << "OWN"
                                                << "dpkg-query"
                                                << "-S" << 0;
        QTest::newRow("rpm: owned") << "OWN"
                                    << "rpm"
                                    << "-qf" << 0;
        QTest::newRow("rpm: not owned") << "/usr/bin/env"
                                        << "rpm"
                                        << "-qf" << 1;
        QTest::newRow("pacman: owned") << "OWN"
                                       << "pacman"
                                       << "-Qo" << 0;
        QTest::newRow("pacman: not owned") << "OWN"
                                           << "pacman"
                                           << "-Qo" << 1;
        QTest::newRow("no package manager") << "/usr/bin/env"
                                            << ""
                                            << "" << 0;
    }
    void onlyThePackageDatabaseCounts()
    {
        QFETCH(QString, file);
        QFETCH(QString, manager);
        QFETCH(QString, option);
        QFETCH(int, exitCode);
        QTemporaryDir bin;
        if (file == QStringLiteral("OWN")) {
            file = bin.filePath(QStringLiteral("VidobranaUploader"));
            QFile own(file);
            QVERIFY(own.open(QIODevice::WriteOnly));
        }
        const QString asked = bin.filePath(QStringLiteral("asked"));
        if (!manager.isEmpty()) {
            QFile fake(bin.filePath(manager));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            fake.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\nexit %2\n").arg(asked).arg(exitCode).toUtf8());
            fake.close();
            QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // Only the fake on the search path, so that the machine's own package manager stays out of it.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        const bool managed = IsPackageManaged(file);
        qputenv("PATH", path);
        QCOMPARE(managed, !manager.isEmpty() && exitCode == 0);
        if (manager.isEmpty())
            return;
        QFile question(asked);
        QVERIFY(question.open(QIODevice::ReadOnly));
        QCOMPARE(question.readAll().trimmed(), (option + u' ' + QFileInfo(file).canonicalFilePath()).toUtf8());
    }

    void runAndWait_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("expected");
        QTest::newRow("exit code") << "/bin/sh" << QStringList{"-c", "exit 3"} << 3;
        QTest::newRow("success") << "/bin/sh" << QStringList{"-c", "true"} << 0;
        // $$ is the shell's own process number, so it ends by a signal and has no exit code. The
        // same -1 covers a program that cannot be started and one that runs out of time.
        QTest::newRow("killed by a signal") << "/bin/sh" << QStringList{"-c", "kill -TERM $$"} << -1;
        QTest::newRow("missing program") << "/nonexistent/program" << QStringList{} << -1;
        QTest::newRow("time-out") << "/bin/sleep" << QStringList{"30"} << -1;
    }
    void runAndWait()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, expected);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(RunAndWait(program, arguments, 500), expected);
        // A program past its time is ended, not waited for.
        QVERIFY(timer.elapsed() < 20000);
    }
};

QTEST_GUILESS_MAIN(TestInstallLocation)
#include "tst_installlocation.moc"
