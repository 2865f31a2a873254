/*
 * Installs the finished build once into a temporary directory and then examines the result from
 * outside. initTestCase() runs the installation and sets m_root; the later tests build their paths
 * from it, and Qt Test skips them if that step fails. Outside programs, from cmake to the
 * installed uploader, go through Run(), which turns their end into one exit code and their output
 * into one text. The tests run in the order they are declared, and the file listing comes before
 * the first start of the program.
 */
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The install rules: a DESTDIR install into a temporary prefix holds exactly the program's files, the
// desktop files pass the desktop's own validators and the installed program runs from there.
class TestInstall final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_destDir;
    // Ends with a slash, so relative paths can be appended directly and its length cuts a found
    // path down to its relative part.
    QString m_root; // DESTDIR + prefix

    // Paths relative to m_root. The comparison is exact, so a newly installed file fails the test
    // until it is listed here, just as a missing one does.
    static QStringList ExpectedFiles()
    {
        QStringList files = {
            QStringLiteral("bin/VidobranaUploader"),
            QStringLiteral("libexec/VidobranaUploader/SdxUp_updater"),
            QStringLiteral("libexec/VidobranaUploader/VidobranaUploaderShell"),
            QStringLiteral("share/applications/cz.vidobrana.Uploader.desktop"),
            QStringLiteral("share/metainfo/cz.vidobrana.Uploader.metainfo.xml"),
            QStringLiteral("share/icons/hicolor/scalable/apps/cz.vidobrana.Uploader.svg"),
            QStringLiteral("share/doc/vidobrana-uploader/copyright"),
            QStringLiteral("share/doc/vidobrana-uploader/changelog.gz"),
            QStringLiteral("share/man/man1/VidobranaUploader.1.gz"),
        };
        // One arg() call fills both places of %1: size 48 gives hicolor/48x48.
        for (int size : {16, 24, 32, 48, 64, 128, 256})
            files << QStringLiteral("share/icons/hicolor/%1x%1/apps/cz.vidobrana.Uploader.png").arg(size);
        files.sort();
        return files;
    }

    // Returns the exit code, or -1 if the program did not start, crashed or ran longer than two
    // minutes. In the -1 case the output is left untouched.
    static int Run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        // Standard error is put after standard output, so the first line of the text is the
        // program's first normal line if it printed one.
        const QByteArray text = process.readAllStandardOutput() + process.readAllStandardError();
        if (output)
            *output = text;
        if (process.exitCode() != 0)
            qWarning().noquote() << program << arguments << "\n" << text;
        return process.exitCode();
    }

    // The installed program with no display and a sandbox home, so that nothing could open a window.
    QProcessEnvironment ProgramEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Removed as well, so that a platform such as "offscreen" set by the caller cannot hide
        // that the program needs a display.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("HOME"), m_destDir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_destDir.path() + QStringLiteral("/config"));
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_destDir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // cmake puts DESTDIR in front of the prefix, so /usr/bin ends up as usr/bin inside the
        // temporary directory and the real /usr stays untouched.
        env.insert(QStringLiteral("DESTDIR"), m_destDir.path());
        QCOMPARE(Run(QStringLiteral("cmake"),
                     {QStringLiteral("--install"), QStringLiteral(VU_BINARY_DIR), QStringLiteral("--prefix"),
                      QStringLiteral("/usr")},
                     nullptr, env),
                 0);
        m_root = m_destDir.path() + QStringLiteral("/usr/");
    }

    void everyFileInItsPlace()
    {
        QStringList found;
        // Walks the whole DESTDIR, not just m_root, so that a file installed outside /usr also
        // makes the lists differ.
        QDirIterator it(m_destDir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next().mid(m_root.size());
        found.sort();
        QCOMPARE(found, ExpectedFiles());
        // The list compares names alone; a program installed without its execute permission would
        // pass it.
        QVERIFY(QFileInfo(m_root + QStringLiteral("bin/VidobranaUploader")).isExecutable());
        QVERIFY(QFileInfo(m_root + QStringLiteral("libexec/VidobranaUploader/SdxUp_updater")).isExecutable());
    }

    void validatorsAccept_data()
    {
        QTest::addColumn<QString>("validator");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::newRow("desktop entry") << "desktop-file-validate" << QStringList()
                                       << "share/applications/cz.vidobrana.Uploader.desktop";
        QTest::newRow("metainfo") << "appstreamcli" << QStringList{"validate", "--no-net"}
                                  << "share/metainfo/cz.vidobrana.Uploader.metainfo.xml";
    }

    void validatorsAccept()
    {
        QFETCH(QString, validator);
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        const QString program = QStandardPaths::findExecutable(validator);
        QVERIFY2(!program.isEmpty(), qPrintable(validator + " is missing (scripts/install-deps installs it)"));
        QByteArray output;
        // The + binds tighter than the <<, so the file's full path is added as the last argument.
        QCOMPARE(Run(program, arguments << m_root + file, &output), 0);
        // A validator that only has remarks still passes, but the files are meant to be clean.
        QVERIFY2(!output.contains("warning") && !output.contains("\nW:"), output.constData());
    }

    void installedProgramAnswersVersionAndFindsItsHelpers()
    {
        QByteArray output;
        QCOMPARE(Run(m_root + QStringLiteral("bin/VidobranaUploader"), {QStringLiteral("--version")}, &output,
                     ProgramEnvironment()),
                 0);
        const QList<QByteArray> lines = output.trimmed().split('\n');
        QCOMPARE(lines.value(0), QByteArray("Vidobrana Uploader 1.0.6"));
        QVERIFY2(lines.contains("SdxUp_updater: " + m_root.toUtf8() + "libexec/VidobranaUploader/SdxUp_updater"),
                 output.constData());
        // Printing the version writes no settings anywhere.
        QVERIFY(!QFileInfo::exists(m_destDir.path() + QStringLiteral("/config/VidobranaUploader")));
        // The helpers belong in libexec, and the run above must not have left a file beside the
        // program.
        QCOMPARE(QDir(m_root + QStringLiteral("bin")).entryList(QDir::Files), QStringList{"VidobranaUploader"});
    }

    void helpListsEverySwitch()
    {
        QByteArray output;
        QCOMPARE(Run(m_root + QStringLiteral("bin/VidobranaUploader"), {QStringLiteral("--help")}, &output,
                     ProgramEnvironment()),
                 0);
        // The switch doubles as the failure message, which names the first one missing from the
        // help.
        for (const char *option : {"/min", "-p", "-b", "--help", "--version", "FILE", "FOLDER"})
            QVERIFY2(output.contains(option), option);
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
