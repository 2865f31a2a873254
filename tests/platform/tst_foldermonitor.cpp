#include "core/errorlog.h"
#include "maintenance/foldermonitor.h"
#include "platform/directorywatcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <thread>

#include <unistd.h>

namespace {

// True only when the file could be opened and took its one byte; a missing parent folder gives
// false. The QFile closes on return, so the file is complete before the caller's next step.
bool Touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// Calls rename(2) directly, so the move is one step in the kernel. QFile::rename can fall back to
// copying, which would create a new file where these tests need a move. Both paths must lie on one
// file system, otherwise the result is false. It serves for folders as well.
bool Rename(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// A link owned by the given user; root may give it to anyone.
bool MakeLink(const QString &target, const QString &link, uid_t owner)
{
    const QByteArray path = QFile::encodeName(link);
    // lchown changes the link itself, where chown would follow it to its target; gid_t(-1) leaves
    // the group alone. When only the second call fails, the result is false but the link already
    // exists.
    return ::symlink(QFile::encodeName(target).constData(), path.constData()) == 0 &&
           ::lchown(path.constData(), owner, gid_t(-1)) == 0;
}

// A monitor on a fresh folder that records what its handler was given. Events come in order, so once
// a marker file created last has been reported, everything before it has been handled.
class Watched
{
public:
    // Sets the monitor up without starting it, so that a test can first put files into the folder.
    // With the default arguments the filter is an empty exclude list.
    explicit Watched(bool subFolders, const QString &ext = {}, bool include = false)
    {
        m_monitor.bActive = true;
        m_monitor.sFolder = root() + u'/';
        m_monitor.bSubFolders = subFolders;
        m_monitor.sExt = ext;
        m_monitor.bInclude = include;
        // The lambda holds this, so the object has to stay where it was built. Appending keeps
        // duplicates, which is how the tests notice a file that was reported twice.
        m_monitor.OnNewFiles = [this](TFolderMonitor *, const QStringList &files) { m_files += files; };
    }

    QString root() const { return m_dir.path(); }
    QString path(const QString &name) const { return root() + u'/' + name; }
    TFolderMonitor &monitor() { return m_monitor; }
    // Reads the record without waiting or emptying it, for tests where watching has ended and no
    // marker would ever be reported.
    QStringList files() const { return m_files; }

    // The files reported before the marker, the marker left out.
    QStringList settle(const QString &markerFolder = {})
    {
        // The number makes each marker a new file; the second call for the root writes
        // marker2.mp4. Its ending has to pass the filter under test, or the wait below runs out.
        const QString marker = (markerFolder.isEmpty() ? root() : markerFolder) + QStringLiteral("/marker") +
                               QString::number(++m_markers) + QStringLiteral(".mp4");
        if (!Touch(marker))
            return {QStringLiteral("marker not written")};
        // Runs the event loop for up to five seconds until the marker is reported. On a time-out
        // the text returned in place of a path makes the caller's comparison fail with a readable
        // reason.
        if (!QTest::qWaitFor([&] { return m_files.contains(marker); }, 5000))
            return {QStringLiteral("marker not seen")};
        QStringList files = m_files;
        // Drops every path that contains "/marker", so a test file must not have a name that
        // begins like that.
        files.removeIf([](const QString &f) { return f.contains(QStringLiteral("/marker")); });
        // Emptied so that the next call returns only what was reported after this one.
        m_files.clear();
        return files;
    }

private:
    // Declared before the monitor, so the folder is made first and removed only after the monitor
    // is destroyed.
    QTemporaryDir m_dir;
    TFolderMonitor m_monitor;
    QStringList m_files;
    int m_markers = 0;
};

} // namespace

class TestFolderMonitor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so a line logged by one test
    // does not count in the next.
    void init() { ErrorLog().clear(); }

    void createdFileIsQueuedOnce()
    {
        Watched w(false);
        w.monitor().Start();
        QVERIFY(w.monitor().Watching());
        QVERIFY(Touch(w.path(QStringLiteral("a.mp4"))));
        // The whole list is compared, so a file reported once on creation and again on closing
        // would fail here.
        QCOMPARE(w.settle(), QStringList{w.path(QStringLiteral("a.mp4"))});
    }

    void movesAndRenames()
    {
        QTemporaryDir outside;
        Watched w(true);
        QVERIFY(QDir().mkpath(w.path(QStringLiteral("s1"))));
        QVERIFY(QDir().mkpath(w.path(QStringLiteral("s2"))));
        QVERIFY(Touch(w.path(QStringLiteral("old.mp4"))));
        QVERIFY(Touch(w.path(QStringLiteral("s1/inner.mp4"))));
        QVERIFY(Touch(outside.filePath(QStringLiteral("in.mp4"))));
        w.monitor().Start();

        // The source folder is not watched, so the monitor sees an arrival without a matching
        // departure.
        QVERIFY(Rename(outside.filePath(QStringLiteral("in.mp4")), w.path(QStringLiteral("in.mp4"))));
        QCOMPARE(w.settle(), QStringList{w.path(QStringLiteral("in.mp4"))});

        // A rename inside one folder is no new file.
        QVERIFY(Rename(w.path(QStringLiteral("old.mp4")), w.path(QStringLiteral("new.mp4"))));
        // The marker proves that the rename has been handled by now, and the empty list that
        // neither name was reported.
        QCOMPARE(w.settle(), QStringList());

        // A move between folders of the tree counts as added.
        QVERIFY(Rename(w.path(QStringLiteral("s1/inner.mp4")), w.path(QStringLiteral("s2/inner.mp4"))));
        QCOMPARE(w.settle(), QStringList{w.path(QStringLiteral("s2/inner.mp4"))});
    }

    void extensionFilter_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("include");
        QTest::addColumn<QStringList>("created");
        QTest::addColumn<QStringList>("queued");
        // The extension is lowered and looked up as a substring of the list: ".RAR" becomes ".rar"
        // and is found, and ".r" is found inside ".rar". The name "a" has no extension and is not
        // taken.
        QTest::newRow("include, lowered extension, substring")
            << ".rar;.exe" << true << QStringList{"a.RAR", "a.r", "a"} << QStringList{"a.RAR", "a.r"};
        // The list itself is not lowered: ".rar" does not occur in ".RAR", so even b.RAR is left
        // out.
        QTest::newRow("include, list in capitals") << ".RAR" << true << QStringList{"a.rar", "b.RAR"} << QStringList{};
        QTest::newRow("exclude") << ".exe" << false << QStringList{"setup.exe", "noext"} << QStringList{"noext"};
    }

    void extensionFilter()
    {
        QFETCH(QString, ext);
        QFETCH(bool, include);
        QFETCH(QStringList, created);
        QFETCH(QStringList, queued);
        // The marker is a ".mp4" file: it passes each of these filters.
        Watched w(false, ext + (include ? QStringLiteral(";.mp4") : QString()), include);
        w.monitor().Start();
        for (const QString &name : created)
            QVERIFY(Touch(w.path(name)));
        QStringList expected;
        for (const QString &name : queued)
            expected << w.path(name);
        QStringList got = w.settle();
        // Both lists are sorted because the test is about which files pass and not about their
        // order.
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }

    void subfolders()
    {
        QTemporaryDir outside;
        Watched w(true);
        w.monitor().Start();

        // A new folder's files at the moment it is seen, and files written into it later, each once.
        QVERIFY(QDir().mkpath(w.path(QStringLiteral("new"))));
        QVERIFY(Touch(w.path(QStringLiteral("new/a.mp4"))));
        QVERIFY(Touch(w.path(QStringLiteral("new/b.mp4"))));
        // The marker goes beside the two files, so seeing it shows that the new folder itself was
        // picked up.
        QStringList got = w.settle(w.path(QStringLiteral("new")));
        got.sort();
        QCOMPARE(got, (QStringList{w.path(QStringLiteral("new/a.mp4")), w.path(QStringLiteral("new/b.mp4"))}));

        // A tree moved in: every level, then files written later deep inside.
        QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("tree/x/y"))));
        QVERIFY(Touch(outside.filePath(QStringLiteral("tree/top.mp4"))));
        QVERIFY(Touch(outside.filePath(QStringLiteral("tree/x/y/deep.mp4"))));
        // The tree is complete before it is moved, so its files cause no events of their own in
        // the watched folder and have to be found by listing every level.
        QVERIFY(Rename(outside.filePath(QStringLiteral("tree")), w.path(QStringLiteral("tree"))));
        got = w.settle();
        got.sort();
        QCOMPARE(got,
                 (QStringList{w.path(QStringLiteral("tree/top.mp4")), w.path(QStringLiteral("tree/x/y/deep.mp4"))}));
        // An inotify watch covers one folder and not those below it, so this file is seen only if
        // the deepest folder got its own watch.
        QVERIFY(Touch(w.path(QStringLiteral("tree/x/y/later.mp4"))));
        QCOMPARE(w.settle(w.path(QStringLiteral("tree/x/y"))),
                 QStringList{w.path(QStringLiteral("tree/x/y/later.mp4"))});

        // A renamed folder keeps its watches under the new name.
        QVERIFY(Rename(w.path(QStringLiteral("tree")), w.path(QStringLiteral("renamed"))));
        QCOMPARE(w.settle(), QStringList());
        // The watch stays with the folder whatever its name, so the monitor has to build the path
        // from the new name; the old one would give tree/x/y/after.mp4.
        QVERIFY(Touch(w.path(QStringLiteral("renamed/x/y/after.mp4"))));
        QCOMPARE(w.settle(w.path(QStringLiteral("renamed/x/y"))),
                 QStringList{w.path(QStringLiteral("renamed/x/y/after.mp4"))});
    }

    void manyFilesInNewFolderEachOnce()
    {
        // Files written while the new folder is being watched and listed are reported once.
        Watched w(true);
        w.monitor().Start();
        std::thread writer([&] {
            QDir().mkpath(w.path(QStringLiteral("burst")));
            for (int i = 0; i < 500; ++i)
                Touch(w.path(QStringLiteral("burst/f%1.mp4").arg(i)));
        });
        writer.join();
        const QStringList got = w.settle(w.path(QStringLiteral("burst")));
        QCOMPARE(got.size(), 500);
        // The size alone would accept one lost file made up for by one duplicate: 499 different
        // paths and a repeat are also 500.
        QCOMPARE(QSet<QString>(got.begin(), got.end()).size(), 500);
    }

    void withoutSubfoldersNewFolderIsIgnored()
    {
        Watched w(false);
        // One folder exists before Start and one is made after it, which covers both ways a
        // subfolder could be picked up.
        QVERIFY(QDir().mkpath(w.path(QStringLiteral("old"))));
        w.monitor().Start();
        QVERIFY(QDir().mkpath(w.path(QStringLiteral("new"))));
        QVERIFY(Touch(w.path(QStringLiteral("new/a.mp4"))));
        QVERIFY(Touch(w.path(QStringLiteral("old/b.mp4"))));
        QCOMPARE(w.settle(), QStringList());
    }

    void linksOfOtherUsersAreNotFollowed()
    {
        const uid_t nobody = 65534;
        QTemporaryDir outside;
        QTemporaryDir staging;
        QVERIFY(Touch(outside.filePath(QStringLiteral("id_rsa"))));
        QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("home/docs"))));
        QVERIFY(Touch(outside.filePath(QStringLiteral("home/notes.mp4"))));
        QVERIFY(Touch(outside.filePath(QStringLiteral("home/docs/deep.mp4"))));
        QVERIFY(Touch(outside.filePath(QStringLiteral("mine.mp4"))));
        // Links get their owner before they are moved in, so the monitor never sees them otherwise.
        if (!MakeLink(outside.filePath(QStringLiteral("id_rsa")), staging.filePath(QStringLiteral("planted")), nobody))
            QSKIP("giving a link to another user needs root");
        // The moved folder holds a real file, a link to a folder and a link to a file, so the
        // listing of a new folder is tested as well as a link that arrives alone.
        QVERIFY(QDir().mkpath(staging.filePath(QStringLiteral("drop"))));
        QVERIFY(Touch(staging.filePath(QStringLiteral("drop/real.mp4"))));
        QVERIFY(
            MakeLink(outside.filePath(QStringLiteral("home")), staging.filePath(QStringLiteral("drop/home")), nobody));
        QVERIFY(
            MakeLink(outside.filePath(QStringLiteral("id_rsa")), staging.filePath(QStringLiteral("drop/key")), nobody));
        // The counterpart: a link owned by the user who runs the test is reported, under its own
        // path and not that of its target.
        QVERIFY(MakeLink(outside.filePath(QStringLiteral("mine.mp4")), staging.filePath(QStringLiteral("mine.mp4")),
                         ::geteuid()));

        Watched w(true);
        w.monitor().Start();
        QVERIFY(Rename(staging.filePath(QStringLiteral("planted")), w.path(QStringLiteral("planted"))));
        QVERIFY(Rename(staging.filePath(QStringLiteral("drop")), w.path(QStringLiteral("drop"))));
        QVERIFY(Rename(staging.filePath(QStringLiteral("mine.mp4")), w.path(QStringLiteral("mine.mp4"))));
        QVERIFY(Touch(w.path(QStringLiteral("file.mp4"))));
        QStringList got = w.settle();
        got.sort();
        QCOMPARE(got, (QStringList{w.path(QStringLiteral("drop/real.mp4")), w.path(QStringLiteral("file.mp4")),
                                   w.path(QStringLiteral("mine.mp4"))}));
    }

    // A folder of the watched tree swapped for another user's link between the change and its
    // handling: the file now reached through the link is not this folder's.
    void folderInThePathSwappedForALink()
    {
        QTemporaryDir outside;
        QVERIFY(Touch(outside.filePath(QStringLiteral("b.mp4"))));
        Watched w(true);
        QVERIFY(QDir().mkpath(w.path(QStringLiteral("sub"))));
        QVERIFY(Touch(w.path(QStringLiteral("sub/b.mp4"))));
        QVERIFY(Rename(w.path(QStringLiteral("sub")), w.path(QStringLiteral("sub.old"))));
        if (!MakeLink(outside.path(), w.path(QStringLiteral("sub")), 65534))
            QSKIP("giving a link to another user needs root");
        w.monitor().WatcherChange({DirectoryChange{QStringLiteral("sub/b.mp4"), false, {}}});
        QCOMPARE(w.files(), QStringList());
        // The same path through a folder of its own is queued.
        QVERIFY(QFile::remove(w.path(QStringLiteral("sub"))));
        QVERIFY(Rename(w.path(QStringLiteral("sub.old")), w.path(QStringLiteral("sub"))));
        w.monitor().WatcherChange({DirectoryChange{QStringLiteral("sub/b.mp4"), false, {}}});
        QCOMPARE(w.files(), QStringList{w.path(QStringLiteral("sub/b.mp4"))});
    }

    // A watched folder reached through another user's link is not watched at all.
    void watchedFolderBehindALinkIsNotWatched()
    {
        QTemporaryDir outside;
        QTemporaryDir shared;
        QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("videos"))));
        if (!MakeLink(outside.path(), shared.filePath(QStringLiteral("in")), 65534))
            QSKIP("giving a link to another user needs root");
        DirectoryWatcher watcher;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, watcher.Start(shared.filePath(QStringLiteral("in/videos")), true));
        QVERIFY(!watcher.Active());
    }

    void busyMainThreadLosesNothing()
    {
        // A small kernel queue for the watcher's instance; the reader thread drains it while the main
        // thread sleeps.
        QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        if (!limit.open(QIODevice::ReadWrite))
            QSKIP("the kernel's queue limit cannot be changed here");
        const QByteArray old = limit.readAll();
        limit.seek(0);
        limit.write("1000\n");
        limit.close();
        Watched w(false);
        w.monitor().Start();
        // An inotify instance takes its queue limit when it is created, so the old value can be
        // put back now without enlarging the watcher's queue. The setting holds for the whole
        // system and should stay low only briefly.
        limit.open(QIODevice::WriteOnly);
        limit.write(old);
        limit.close();

        std::thread writer([&] {
            for (int i = 0; i < 5000; ++i)
                Touch(w.path(QStringLiteral("f%1.mp4").arg(i)));
        });
        // Unlike qWait, this does not run the event loop. 5000 files cause at least 5000 events,
        // so a queue of 1000 that was read only from this thread would overflow.
        QThread::sleep(3);
        writer.join();
        const QStringList got = w.settle();
        QCOMPARE(got.size(), 5000);
        QCOMPARE(QSet<QString>(got.begin(), got.end()).size(), 5000);
        QVERIFY2(ErrorLog().isEmpty(), qPrintable(ErrorLog().join(u'\n')));
    }

    void deletedRootStopsWithOneLine()
    {
        Watched w(true);
        const QString root = w.root();
        w.monitor().Start();
        QVERIFY(QDir(root).removeRecursively());
        QVERIFY(QTest::qWaitFor([] { return !ErrorLog().isEmpty(); }, 5000));
        // Asked only after the log line has appeared, because the monitor learns of the deletion
        // with a delay.
        QVERIFY(!w.monitor().Watching());
        // The same path is now a different folder, to which the old watch does not apply; the
        // monitor is not expected to pick it up again.
        QVERIFY(QDir().mkpath(root));
        QVERIFY(Touch(root + QStringLiteral("/again.mp4")));
        // No marker would be reported here, so a fixed wait gives a wrong report the time to
        // arrive.
        QTest::qWait(300);
        QCOMPARE(w.files(), QStringList());
        QCOMPARE(ErrorLog().size(), 1);
        QVERIFY(ErrorLog().first().contains(root));
    }

    void missingOrInactiveFolderWatchesNothing()
    {
        TFolderMonitor monitor;
        monitor.bActive = true;
        monitor.sFolder = QStringLiteral("/nonexistent/watched/");
        monitor.Start();
        QVERIFY(!monitor.Watching());
        QTemporaryDir dir;
        // This folder exists, so bActive alone keeps the monitor from watching it. The same object
        // is used again after the failed Start.
        monitor.sFolder = dir.path();
        monitor.bActive = false;
        monitor.Start();
        QVERIFY(!monitor.Watching());
    }

    void watcherErrors()
    {
        // Used directly, the watcher reports a bad folder by throwing, whereas
        // TFolderMonitor::Start in the test above returns normally for a missing one.
        DirectoryWatcher watcher;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("plain"));
        QVERIFY(Touch(file));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, watcher.Start(dir.filePath(QStringLiteral("gone")), false));
        try {
            watcher.Start(file, false);
            QFAIL("a file was watched as a folder");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("Directory not found"));
        }
    }

    void nothingAfterStop()
    {
        Watched w(false);
        w.monitor().Start();
        for (int i = 0; i < 100; ++i)
            QVERIFY(Touch(w.path(QStringLiteral("f%1.mp4").arg(i))));
        // The event loop has not run since Start, so reports for these files may still be waiting
        // for delivery. Stop has to discard them, or the wait below would hand them to the
        // handler.
        w.monitor().Stop();
        QTest::qWait(300);
        QCOMPARE(w.files(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestFolderMonitor)
#include "tst_foldermonitor.moc"
