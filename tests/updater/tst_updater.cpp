#include "updater.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

// SdxUp_updater as the runner script calls it: a work folder holding the download and its ".dat", and
// a target folder holding the program to replace. The old and the new program are the two probes.
class TestUpdater final : public QObject
{
    Q_OBJECT

private:
    // Each prepare() assigns a new folder, and dropping the old QTemporaryDir deletes that one
    // with its contents, so no file passes from one data row to the next.
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QTemporaryDir> m_targetDir;
    // The full path of the program to replace; it is also the text of the ".dat". It holds the
    // current case's path only after prepare().
    QString m_target;
    // The file the probes write to, inside the work folder. It reaches them as VU_PROBE_RECORD,
    // also when the updater is the one that starts them.
    QString m_record;
    // Processes that may outlive the function that started them. They are added here before the
    // test checks them, so that cleanup() finds them even when a check fails and the case returns
    // early.
    QList<QProcess *> m_running;

    // The argument that ties the files together: the download has this name and its ".dat" has the
    // same name with the ending added. It is passed without a folder, so the updater must run in
    // the work folder.
    static constexpr char Name[] = "temp38D6L39WOCV73";

    QString download() const { return m_work->filePath(QLatin1String(Name)); }

    // A file that can't be opened reads as empty. Comparing a target with a probe's bytes
    // therefore also fails when the target has disappeared.
    static QByteArray Read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Leaves out the owner's flags and also Qt's separate flags for the current user, which depend
    // on the account that runs the test.
    static QFile::Permissions GroupAndOther(const QString &path)
    {
        return QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    }

    // QFile::write returns the number of bytes taken, or -1 on an error, so a short write counts
    // as a failure too.
    static bool Write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    }

    // The old program installed as the target, the new one downloaded, the ".dat" naming the target.
    void prepare(bool withDat = true)
    {
        m_work = std::make_unique<QTemporaryDir>();
        m_targetDir = std::make_unique<QTemporaryDir>();
        m_target = m_targetDir->filePath(QStringLiteral("VidobranaUploader"));
        m_record = m_work->filePath(QStringLiteral("probe.log"));
        QVERIFY(QFile::copy(QStringLiteral(VU_PROBE_OLD_PATH), m_target));
        // This is mode 0751, an unusual one on purpose: a replacement that merely used a common
        // default such as 0755 would show up when the group's and others' bits are compared later.
        QVERIFY(QFile::setPermissions(m_target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ExeOther));
        // QFile::copy refuses to overwrite, so this works only because the folder was newly made
        // above.
        QVERIFY(QFile::copy(QStringLiteral(VU_PROBE_NEW_PATH), download()));
        // The ".dat" holds the bare path in UTF-8, without a line end.
        if (withDat)
            QVERIFY(Write(download() + QStringLiteral(".dat"), m_target.toUtf8()));
    }

    // The environment starts as the test's own, so PATH and the like remain. Without a display the
    // updater has only stderr for its texts; with one it gets Qt's offscreen platform, which needs
    // no screen.
    QProcessEnvironment environment(bool display = false) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All three go, because any one left over from the desktop running the tests could give
        // the updater a real window and change the result.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VU_PROBE_RECORD"), m_record);
        return env;
    }

    // Runs the updater in the work folder; its exit code (-1: did not end), stderr in *output.
    int runUpdater(const QStringList &arguments, QByteArray *output = nullptr, bool display = false,
                   const QProcessEnvironment *env = nullptr, const QString &program = QStringLiteral(VU_UPDATER_PATH))
    {
        QProcess updater;
        updater.setWorkingDirectory(m_work->path());
        // An environment passed by the caller is used as it is, and the display flag then has no
        // effect.
        updater.setProcessEnvironment(env ? *env : environment(display));
        updater.start(program, arguments);
        // A program that could not be started or that crashed also ends up here, so -1 stands for
        // each of these. The output is left untouched then, and the QProcess destructor ends a
        // process that is still running.
        if (!updater.waitForFinished(60000) || updater.exitStatus() != QProcess::NormalExit)
            return -1;
        if (output)
            *output = updater.readAllStandardError();
        return updater.exitCode();
    }

    // The old program running from the target path for the given time.
    QProcess *startOldProgram(int lifeMs)
    {
        auto *process = new QProcess(this);
        QProcessEnvironment env = environment();
        // Tells the probe how long to live. The variable is set only for this process, not in
        // environment(), so a program started by the updater does not inherit it from here.
        env.insert(QStringLiteral("VU_PROBE_LIFE_MS"), QString::number(lifeMs));
        process->setProcessEnvironment(env);
        process->start(m_target, {});
        // Listed before the wait, so that a process that did not start in time is still deleted by
        // cleanup(). The caller then gets null.
        m_running << process;
        return process->waitForStarted(5000) ? process : nullptr;
    }

    // What a replacement leaves beside the program: its private folder, or a side file.
    static QStringList sideFiles(const QString &folder)
    {
        // Hidden entries must be asked for, since the names looked for have a dot in front. The
        // filter wants a dot on both sides of the name, so the program itself,
        // "VidobranaUploader", is not counted.
        return QDir(folder)
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)
            .filter(QStringLiteral(".VidobranaUploader."));
    }
    QStringList sideFiles() const { return sideFiles(m_targetDir->path()); }

    // Gives the hash as lower-case hex digits, 64 characters, which is the form handed to /move
    // and /elevate.
    static QByteArray Sha(const QString &path)
    {
        return QCryptographicHash::hash(Read(path), QCryptographicHash::Sha256).toHex();
    }

    // An install by root: the updater beside the program, in folders only root can change.
    // Its /move replaces that program, whatever the ".dat" says.
    std::unique_ptr<QTemporaryDir> m_installed;
    QString installedProgram() const { return m_installed->filePath(QStringLiteral("VidobranaUploader")); }
    QString installedUpdater() const { return m_installed->filePath(QStringLiteral("SdxUp_updater")); }
    // Call it after prepare() in a case that needs both layouts. The files belong to whoever runs
    // the test, so this is an install by root only when the test runs as root.
    void install()
    {
        m_installed = std::make_unique<QTemporaryDir>();
        // QTemporaryDir makes its folder with mode 0700. This widens it to 0755: others may look
        // in, but only the owner may change it, which is what the "open folder" case later undoes.
        QVERIFY(QFile::setPermissions(m_installed->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                               QFile::ExeOther));
        QVERIFY(QFile::copy(QStringLiteral(VU_UPDATER_PATH), installedUpdater()));
        QVERIFY(QFile::copy(QStringLiteral(VU_PROBE_OLD_PATH), installedProgram()));
        // Sets the exact mode on both copies, whatever mode the built files had, so that later
        // comparisons with 0755 have a known start.
        QVERIFY(QProcess::execute(QStringLiteral("chmod"),
                                  {QStringLiteral("0755"), installedUpdater(), installedProgram()}) == 0);
    }

    // The installed updater's /move, run from the work folder.
    int runInstalledMove(const QByteArray &sha256, QByteArray *output = nullptr)
    {
        // The program to run is the copy beside the installed program, not the one from the build
        // folder, because /move takes its target from where the updater lies. The bare download
        // name still resolves, as runUpdater() starts it in the work folder.
        return runUpdater({QStringLiteral("/move"), QLatin1String(Name), QString::fromLatin1(sha256)}, output, false,
                          nullptr, installedUpdater());
    }

    // Reads the mode through stat because QFile's permissions have no setuid, setgid or sticky
    // bit. The mask keeps those three and the nine usual bits, so 04755 comes back whole, and
    // drops the file type. A file that can't be examined gives 0, which matches none of the
    // expected modes.
    static uint Mode(const QString &path)
    {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_mode & 07777) : 0;
    }

    // A record that does not exist yet gives an empty list, and the line end after the last entry
    // adds no line. That lets a test poll the size until the probe has written.
    QStringList recordLines() const
    {
        return QString::fromUtf8(Read(m_record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void cleanup()
    {
        // Qt Test calls this after each case and each data row, also after a failure or a skip.
        // The process is killed and waited for before it is deleted, since QProcess must not be
        // destroyed while its program runs.
        for (QProcess *process : std::as_const(m_running)) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
        m_running.clear();
    }

    // A display is offered here, so silence and a quick end are not just the result of having no
    // screen. The limit of 3 s lies below the 4 s for which a problem text is held, so showing
    // such a text would fail the case.
    void withoutArgumentsEndsAtOnceWithOne()
    {
        prepare();
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        QCOMPARE(runUpdater({}, &output, true), 1);
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY(output.isEmpty());
    }

    void windowModeProblems_data()
    {
        QTest::addColumn<bool>("withDat");
        QTest::addColumn<QString>("missing"); // "target", "download" or none
        // An empty second column means that both files stay in place; this row fails only because
        // the ".dat" is not there.
        QTest::newRow("no .dat") << false << QString();
        QTest::newRow("target missing") << true << "target";
        QTest::newRow("download missing") << true << "download";
    }

    void windowModeProblems()
    {
        QFETCH(bool, withDat);
        QFETCH(QString, missing);
        // The files are removed after prepare() has written the ".dat", so in those rows it names
        // paths that were right and lead nowhere now.
        prepare(withDat);
        if (missing == QStringLiteral("target"))
            QVERIFY(QFile::remove(m_target));
        if (missing == QStringLiteral("download"))
            QVERIFY(QFile::remove(download()));
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        QCOMPARE(runUpdater({QLatin1String(Name)}, &output), 1);
        // The text stays readable for 4 s before the updater gives up.
        QVERIFY(clock.elapsed() >= 4000);
        // Without the ".dat" the updater knows no target path, so the text is general. With it,
        // the expected text names both files and is built by the updater's own UpdaterTexts, so
        // the wording is kept in one place.
        if (!withDat) {
            QCOMPARE(output.trimmed(), QByteArray("Problem found ..."));
        } else {
            QCOMPARE(QString::fromUtf8(output.trimmed()), UpdaterTexts::Missing(m_target, download()));
        }
        // When the download or the ".dat" is missing, the old program must survive unchanged. The
        // remaining row has deleted the target itself, so there is nothing to compare.
        if (missing.isEmpty() || missing == QStringLiteral("download"))
            QCOMPARE(Read(m_target), Read(QStringLiteral(VU_PROBE_OLD_PATH)));
    }

    void waitsForTheProgramToEndAndReplacesItWithoutAGap()
    {
        prepare();
        // The old program lives 5 s and starts before the clock does, so the updater sees a little
        // less than that. The later check for 4 s leaves room for this.
        QVERIFY(startOldProgram(5000));
        // The program's path must name a file at every moment, also during the replacement.
        std::atomic<bool> watching{true}, sawGap{false};
        const QByteArray target = QFile::encodeName(m_target);
        // Polls without a pause to have a chance of catching even a brief gap. The flags are
        // atomic because both threads use them, and the path is converted beforehand so that each
        // round costs just one system call.
        std::thread watcher([&] {
            while (watching)
                if (::access(target.constData(), F_OK) != 0)
                    sawGap = true;
        });
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        const int exitCode = runUpdater({QLatin1String(Name)}, &output, true);
        // The thread must be stopped and joined before the first check below: a failing QCOMPARE
        // returns from the function, and destroying a thread that is still joinable ends the whole
        // test program.
        watching = false;
        watcher.join();

        QCOMPARE(exitCode, 0);
        QVERIFY(clock.elapsed() >= 4000);
        const QList<QByteArray> lines = output.trimmed().split('\n');
        // Each try prints this line. With tries two seconds apart and a program that lives 5 s
        // there must be more than one; the exact count depends on timing and is not tested.
        QVERIFY2(lines.count("Deleting old file ...") >= 2, output.constData());
        QCOMPARE(lines.mid(lines.size() - 2), QList<QByteArray>({"Moving downloaded file to desired directory ...",
                                                                 "Success. Restarting program now ..."}));
        QVERIFY(!sawGap);
        QCOMPARE(Read(m_target), Read(QStringLiteral(VU_PROBE_NEW_PATH)));
        // The bits that prepare() gave the old program, 0751, must be on the new one, although the
        // download had a mode of its own.
        QCOMPARE(GroupAndOther(m_target), QFile::ReadGroup | QFile::ExeGroup | QFile::ExeOther);
        QVERIFY(sideFiles().isEmpty());
    }

    void aProgramThatNeverEndsIsLeftAlone()
    {
        prepare();
        QVERIFY(startOldProgram(120000));
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        QCOMPARE(runUpdater({QLatin1String(Name)}, &output), 1);
        // Six tries two seconds apart.
        QVERIFY2(clock.elapsed() >= 11000 && clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(output.count("Deleting old file ..."), 6);
        QCOMPARE(Read(m_target), Read(QStringLiteral(VU_PROBE_OLD_PATH)));
        QVERIFY(sideFiles().isEmpty());
        // The restart tells the program why.
        QCOMPARE(QString::fromUtf8(Read(download() + QStringLiteral(".failed"))),
                 m_target + QStringLiteral(": the program is still running"));
    }

    void moveReplacesTheInstalledProgramNotTheDatsTarget()
    {
        if (::geteuid() != 0)
            QSKIP("the installed updater's /move runs as root");
        // The ".dat" names a program with the setuid bit, as a swapped one would name /usr/bin/passwd.
        prepare();
        // The chmod program is used because QFile::setPermissions has no flag for the setuid bit.
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("04755"), m_target}) == 0);
        install();
        // The download has the copy's usual mode; the program keeps its own.
        QVERIFY(QFile::setPermissions(download(), QFile::ReadOwner | QFile::WriteOwner));
        QByteArray output;
        QCOMPARE(runInstalledMove(Sha(download()), &output), 0);
        QCOMPARE(Read(installedProgram()), Read(QStringLiteral(VU_PROBE_NEW_PATH)));
        QCOMPARE(Mode(installedProgram()), 0755u);
        QVERIFY(sideFiles(m_installed->path()).isEmpty());
        // The program named by the ".dat" must keep both its contents and its mode: a change of
        // mode alone would be missed by comparing bytes.
        QCOMPARE(Read(m_target), Read(QStringLiteral(VU_PROBE_OLD_PATH)));
        QCOMPARE(Mode(m_target), 04755u);
    }

    // The modes are octal text, as they go to chmod unchanged. Each has 0755 as its lower part, so
    // a single expected result serves all rows.
    void specialBitsAreNotCarriedOver_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("setuid") << "04755";
        QTest::newRow("setgid") << "02755";
        QTest::newRow("all three") << "07755";
    }

    void specialBitsAreNotCarriedOver()
    {
        if (::geteuid() != 0)
            QSKIP("the installed updater's /move runs as root");
        QFETCH(QString, mode);
        prepare();
        install();
        // Must come after install(), which sets the mode to 0755 itself.
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {mode, installedProgram()}) == 0);
        QCOMPARE(runInstalledMove(Sha(download())), 0);
        QCOMPARE(Read(installedProgram()), Read(QStringLiteral(VU_PROBE_NEW_PATH)));
        // For example, 04755 before the move becomes 0755 after it: the ordinary bits are kept and
        // the special ones dropped.
        QCOMPARE(Mode(installedProgram()), 0755u);
        QCOMPARE(QFileInfo(installedProgram()).ownerId(), uint(0));
    }

    void moveAsRootRefuses_data()
    {
        // The text selects the branch in the test that spoils one thing in an otherwise good
        // layout. "folder" has no comparison of its own there and takes the last else, as any
        // unknown text would.
        QTest::addColumn<QString>("fault");
        QTest::newRow("download is no program") << "text";
        QTest::newRow("download is a link") << "download link";
        QTest::newRow("download swapped after the check") << "swapped";
        QTest::newRow("no hash") << "no hash";
        QTest::newRow("program is a link") << "target link";
        QTest::newRow("download is a folder") << "folder";
        QTest::newRow("updater's folder writable by others") << "open folder";
    }

    void moveAsRootRefuses()
    {
        if (::geteuid() != 0)
            QSKIP("the refusals are those of a root updater");
        QFETCH(QString, fault);
        prepare();
        install();
        // Taken while the download is still good. A branch that changes the file decides whether
        // the hash follows it, and so which check has to refuse.
        QByteArray sha256 = Sha(download());
        if (fault == QStringLiteral("text")) {
            QVERIFY(Write(download(), QByteArray(600000, 'x')));
            // The hash is taken again so that it matches the text file. The refusal must then come
            // from the contents not being a program.
            sha256 = Sha(download());
        } else if (fault == QStringLiteral("download link")) {
            // The link leads to the very file the program checked: only the link itself is refused.
            QVERIFY(QFile::rename(download(), download() + QStringLiteral(".real")));
            QVERIFY(QFile::link(download() + QStringLiteral(".real"), download()));
        } else if (fault == QStringLiteral("swapped")) {
            QVERIFY(QFile::remove(download()));
            // The old probe is a proper program too, so only the hash, still that of the new
            // probe, gives the swap away.
            QVERIFY(QFile::copy(QStringLiteral(VU_PROBE_OLD_PATH), download()));
        } else if (fault == QStringLiteral("no hash")) {
            // The argument is still passed to /move, but as an empty string.
            sha256.clear();
        } else if (fault == QStringLiteral("target link")) {
            const QString real = m_installed->filePath(QStringLiteral("real"));
            QVERIFY(QFile::rename(installedProgram(), real));
            // On Unix QFile::link makes a symbolic link, so the path still leads to the old
            // program's bytes under the name "real".
            QVERIFY(QFile::link(real, installedProgram()));
        } else if (fault == QStringLiteral("open folder")) {
            QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("0777"), m_installed->path()}) == 0);
        } else {
            QVERIFY(QFile::remove(download()));
            QVERIFY(QDir().mkdir(download()));
        }
        // Read after the fault is in place. In the link case this follows the link, so the
        // comparison below covers the real file behind it.
        const QByteArray old = Read(installedProgram());
        QByteArray output;
        QCOMPARE(runInstalledMove(sha256, &output), 1);
        // The wording is left open, but a refusal must say something on stderr. After it neither
        // the installed program nor the one named by the ".dat" may have changed, and no side file
        // may remain.
        QVERIFY(!output.isEmpty());
        QCOMPARE(Read(installedProgram()), old);
        QCOMPARE(Read(m_target), Read(QStringLiteral(VU_PROBE_OLD_PATH)));
        QVERIFY(sideFiles(m_installed->path()).isEmpty());
    }

    void restartStartsTheTargetInItsFolderAlone()
    {
        prepare();
        QVERIFY(QFile::remove(m_target));
        // The new probe is put in the target's place by hand, as if a move had already happened,
        // because the record must begin with "new" for the check below.
        QVERIFY(QFile::copy(QStringLiteral(VU_PROBE_NEW_PATH), m_target));
        QCOMPARE(runUpdater({QStringLiteral("/restart"), QLatin1String(Name)}), 0);
        // The updater ends without waiting for the program it started, so the record may appear
        // later and is polled for.
        QTRY_COMPARE_WITH_TIMEOUT(recordLines().size(), 1, 10000);
        // The marker, its folder, a session of its own, and nothing open but stdin, stdout and stderr.
        QCOMPARE(recordLines().first(), QStringLiteral("new ") + m_targetDir->path() + QStringLiteral(" 1 0,1,2"));
    }

    // The restart hands the program its own arguments and, when the target is not the checked download,
    // why the update failed.
    void restartTellsTheProgramWhatFailed_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("failure"); // what the window mode wrote; empty: nothing
        QTest::addColumn<QString>("told");    // the option the program gets; empty: none
        QTest::newRow("replaced") << true << QStringLiteral("an earlier try failed") << QString();
        QTest::newRow("not replaced") << false << QStringLiteral("/opt/x: Permission denied")
                                      << QStringLiteral(" [--update-failed=/opt/x: Permission denied]");
        QTest::newRow("not replaced, no reason written")
            << false << QString() << QStringLiteral(" [--update-failed=%1: the program file was not replaced]");
    }

    void restartTellsTheProgramWhatFailed()
    {
        QFETCH(bool, replaced);
        QFETCH(QString, failure);
        QFETCH(QString, told);
        prepare();
        if (replaced) {
            QVERIFY(QFile::remove(m_target));
            QVERIFY(QFile::copy(QStringLiteral(VU_PROBE_NEW_PATH), m_target));
        }
        QVERIFY(Write(download() + QStringLiteral(".args"), QByteArray("-v\0/min\0two words\0", 18)));
        if (!failure.isEmpty())
            QVERIFY(Write(download() + QStringLiteral(".failed"), failure.toUtf8()));
        const QByteArray sha256 = Sha(QStringLiteral(VU_PROBE_NEW_PATH));
        QCOMPARE(runUpdater({QStringLiteral("/restart"), QLatin1String(Name), QString::fromLatin1(sha256)}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(recordLines().size(), 1, 10000);
        QCOMPARE(recordLines().first(), (replaced ? QStringLiteral("new ") : QStringLiteral("old ")) +
                                            m_targetDir->path() + QStringLiteral(" 1 0,1,2 [-v] [/min] [two words]") +
                                            QString(told).replace(QStringLiteral("%1"), m_target));
        QVERIFY(!QFileInfo::exists(download() + QStringLiteral(".failed")));
    }

    void elevateLeavesAWritableFolderAlone()
    {
        prepare();
        QTemporaryDir bin;
        const QString called = bin.filePath(QStringLiteral("called"));
        // A script named pkexec, placed first in PATH below, writes its arguments to a file.
        // Whether that file exists shows whether it was called at all.
        QVERIFY(Write(bin.filePath(QStringLiteral("pkexec")),
                      "#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(called) + "'\n"));
        QVERIFY(QFile::setPermissions(bin.filePath(QStringLiteral("pkexec")), QFile::ReadOwner | QFile::ExeOwner));
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("PATH"), bin.path() + QStringLiteral(":") + env.value(QStringLiteral("PATH")));
        // The target folder belongs to the user running the test, so there is no need for more
        // rights: the call ends with 0, runs no pkexec and leaves the replacement to a later step.
        QCOMPARE(runUpdater({QStringLiteral("/elevate"), QLatin1String(Name)}, nullptr, false, &env), 0);
        QVERIFY(!QFileInfo::exists(called));
        QCOMPARE(Read(m_target), Read(QStringLiteral(VU_PROBE_OLD_PATH)));
    }

    void anUnwritableFolderIsUpdatedThroughPkexec()
    {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty())
            QSKIP("needs root and setpriv to run the updater as nobody");
        // A root-owned program folder, a work folder of nobody's, and a pkexec stand-in that hands its
        // command line to this test, which runs it as root.
        QTemporaryDir base;
        QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther));
        const QString system = base.filePath(QStringLiteral("system"));
        const QString work = base.filePath(QStringLiteral("work"));
        const QString stub = base.filePath(QStringLiteral("stub"));
        for (const QString &folder : {system, work, stub})
            QVERIFY(QDir().mkdir(folder));
        const QString target = system + QStringLiteral("/VidobranaUploader");
        const QString name = QLatin1String(Name);
        QVERIFY(QFile::copy(QStringLiteral(VU_PROBE_OLD_PATH), target));
        QVERIFY(QFile::copy(QStringLiteral(VU_PROBE_NEW_PATH), work + QLatin1Char('/') + name));
        QVERIFY(Write(work + QLatin1Char('/') + name + QStringLiteral(".dat"), target.toUtf8()));
        const QString request = stub + QStringLiteral("/request"), done = stub + QStringLiteral("/done");
        QVERIFY(Write(stub + QStringLiteral("/pkexec"), "#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(request) +
                                                            "'\nwhile [ ! -e '" + QFile::encodeName(done) +
                                                            "' ]; do sleep 0.1; done\n"));
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("0755"), system, target, stub,
                                                            stub + QStringLiteral("/pkexec")}) == 0);
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("0777"), stub, work}) == 0);
        QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody"), work}) ==
                0);
        const QString record = work + QStringLiteral("/probe.log");

        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("VU_PROBE_RECORD"), record);
        env.insert(QStringLiteral("PATH"), stub + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        const auto asNobody = [&](const QStringList &arguments) {
            auto *process = new QProcess(this);
            m_running << process;
            process->setWorkingDirectory(work);
            process->setProcessEnvironment(env);
            process->start(setpriv, QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                QStringLiteral("--clear-groups"), QStringLiteral(VU_UPDATER_PATH)} +
                                        arguments);
            return process;
        };

        QProcess *windowMode = asNobody({name});
        QVERIFY(windowMode->waitForFinished(30000));
        QCOMPARE(windowMode->exitCode(), 1);
        QCOMPARE(Read(target), Read(QStringLiteral(VU_PROBE_OLD_PATH)));

        // Without an updater of root's beside the program, nothing is elevated: not the copy that runs.
        const QByteArray sha256 = Sha(QStringLiteral(VU_PROBE_NEW_PATH));
        QProcess *refused = asNobody({QStringLiteral("/elevate"), name, QString::fromLatin1(sha256)});
        QVERIFY(refused->waitForFinished(30000));
        QCOMPARE(refused->exitCode(), 0);
        QVERIFY(!QFileInfo::exists(request));
        // ... and says so, for the restart to pass on.
        QCOMPARE(QString::fromUtf8(Read(work + QLatin1Char('/') + name + QStringLiteral(".failed"))),
                 target + QStringLiteral(": the folder is not writable and no updater owned by root is installed "
                                         "with the program"));

        const QString installed = system + QStringLiteral("/SdxUp_updater");
        QVERIFY(QFile::copy(QStringLiteral(VU_UPDATER_PATH), installed));
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("0755"), installed}) == 0);
        QProcess *elevate = asNobody({QStringLiteral("/elevate"), name, QString::fromLatin1(sha256)});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(request).size() > 0, 20000);
        const QStringList command = QString::fromUtf8(Read(request)).trimmed().split(QLatin1Char(' '));
        QCOMPARE(command, QStringList({QFileInfo(installed).canonicalFilePath(), QStringLiteral("/move"),
                                       work + QLatin1Char('/') + name, QString::fromLatin1(sha256)}));
        QProcess asRoot;
        asRoot.setWorkingDirectory(QStringLiteral("/"));
        asRoot.setProcessEnvironment(environment());
        asRoot.start(command.first(), command.mid(1));
        QVERIFY(asRoot.waitForFinished(30000));
        QCOMPARE(asRoot.exitCode(), 0);
        QVERIFY(Write(done, "1"));
        QVERIFY(elevate->waitForFinished(30000));
        QCOMPARE(elevate->exitCode(), 0);

        QCOMPARE(Read(target), Read(QStringLiteral(VU_PROBE_NEW_PATH)));
        const QFileInfo replaced(target);
        QCOMPARE(replaced.ownerId(), uint(0));
        QCOMPARE(replaced.groupId(), uint(0));
        QCOMPARE(GroupAndOther(target), QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

        QProcess *restart = asNobody({QStringLiteral("/restart"), name, QString::fromLatin1(sha256)});
        QVERIFY(restart->waitForFinished(30000));
        QCOMPARE(restart->exitCode(), 0);
        // The probe may have created its record and not yet written it.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(Read(record)).trimmed(),
                                  QStringLiteral("new ") + system + QStringLiteral(" 1 0,1,2"), 10000);
        // Started as the user, not as root.
        QCOMPARE(QFileInfo(record).ownerId(), QFileInfo(work).ownerId());
    }
};

QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
