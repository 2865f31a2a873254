#include "core/messages.h"
#include "platform/foreignlinks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(PathRefusal)

namespace {

constexpr uid_t Nobody = 65534;

bool Write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A link owned by the given user; only root may give one to someone else.
bool Link(const QString &target, const QString &link, uid_t owner = ::geteuid())
{
    const QByteArray path = QFile::encodeName(link);
    return ::symlink(QFile::encodeName(target).constData(), path.constData()) == 0 &&
           ::lchown(path.constData(), owner, gid_t(-1)) == 0;
}

bool Rename(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

class TestForeignLinks : public QObject
{
    Q_OBJECT

private:
    bool m_root = ::geteuid() == 0;

private slots:
    // "shared" is a folder others may write, "private" the user's own; each case plants something in
    // shared/ and asks for the path.
    void openThroughLinks_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("path");
        QTest::addColumn<PathRefusal>("refusal");
        QTest::addColumn<bool>("mayFollow");
        QTest::addColumn<QByteArray>("content"); // of the file opened
        QTest::newRow("plain file") << "file"
                                    << "shared/a.mp4" << PathRefusal::None << true << QByteArray("shared");
        QTest::newRow("own link as the file") << "own-file"
                                              << "shared/a.mp4" << PathRefusal::None << true << QByteArray("private");
        QTest::newRow("other's link as the file")
            << "their-file"
            << "shared/a.mp4" << PathRefusal::ForeignLink << false << QByteArray();
        QTest::newRow("own link as a folder")
            << "own-folder"
            << "shared/sub/secret.mp4" << PathRefusal::None << true << QByteArray("private");
        QTest::newRow("other's link as a folder")
            << "their-folder"
            << "shared/sub/secret.mp4" << PathRefusal::ForeignLink << false << QByteArray();
        QTest::newRow("own link to other's link")
            << "chain"
            << "shared/mine/secret.mp4" << PathRefusal::ForeignLink << false << QByteArray();
        QTest::newRow("own relative link") << "relative"
                                           << "shared/rel/a.mp4" << PathRefusal::None << true << QByteArray("shared");
        QTest::newRow("links in a loop") << "loop"
                                         << "shared/loop/a.mp4" << PathRefusal::ForeignLink << false << QByteArray();
        QTest::newRow("pipe") << "pipe"
                              << "shared/a.mp4" << PathRefusal::NotRegular << true << QByteArray();
        QTest::newRow("folder") << "folder"
                                << "shared/a.mp4" << PathRefusal::NotRegular << true << QByteArray();
        QTest::newRow("missing") << "none"
                                 << "shared/a.mp4" << PathRefusal::Missing << true << QByteArray();
        QTest::newRow("file in the middle") << "file"
                                            << "shared/a.mp4/x" << PathRefusal::Failed << true << QByteArray();
    }

    void openThroughLinks()
    {
        QFETCH(QString, setup);
        QFETCH(QString, path);
        QFETCH(PathRefusal, refusal);
        QFETCH(bool, mayFollow);
        QFETCH(QByteArray, content);
        const bool needsRoot = setup.startsWith(QLatin1String("their")) || setup == QLatin1String("chain");
        if (needsRoot && !m_root)
            QSKIP("giving a link to another user needs root");
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("shared"));
        const QString secret = dir.filePath(QStringLiteral("private/secret.mp4"));
        QVERIFY(Write(secret, "private"));
        QVERIFY(QDir().mkpath(shared));
        const QString a = shared + QStringLiteral("/a.mp4");
        if (setup == QLatin1String("file") || setup == QLatin1String("relative"))
            QVERIFY(Write(a, "shared"));
        else if (setup == QLatin1String("own-file"))
            QVERIFY(Link(secret, a));
        else if (setup == QLatin1String("their-file"))
            QVERIFY(Link(secret, a, Nobody));
        else if (setup == QLatin1String("own-folder"))
            QVERIFY(Link(dir.filePath(QStringLiteral("private")), shared + QStringLiteral("/sub")));
        else if (setup == QLatin1String("their-folder"))
            QVERIFY(Link(dir.filePath(QStringLiteral("private")), shared + QStringLiteral("/sub"), Nobody));
        else if (setup == QLatin1String("chain")) {
            QVERIFY(Link(dir.filePath(QStringLiteral("private")), shared + QStringLiteral("/sub"), Nobody));
            QVERIFY(Link(QStringLiteral("sub"), shared + QStringLiteral("/mine")));
        }
        if (setup == QLatin1String("relative"))
            QVERIFY(Link(QStringLiteral("."), shared + QStringLiteral("/rel")));
        else if (setup == QLatin1String("loop"))
            QVERIFY(Link(QStringLiteral("loop"), shared + QStringLiteral("/loop")));
        else if (setup == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(a).constData(), 0600), 0);
        else if (setup == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(a));

        const QString full = dir.filePath(path);
        QElapsedTimer timer;
        timer.start();
        PathRefusal got = PathRefusal::Failed;
        QString error;
        const std::unique_ptr<QFile> file = OpenRegularFile(full, std::nullopt, &got, &error);
        QVERIFY(timer.elapsed() < 5000); // a pipe does not block the open
        QCOMPARE(got, refusal);
        QCOMPARE(bool(file), refusal == PathRefusal::None);
        if (file)
            QCOMPARE(file->readAll(), content);
        else if (refusal != PathRefusal::Failed)
            QCOMPARE(error, RefusalText(refusal));
        QCOMPARE(MayFollowLinks(full), mayFollow);
        QCOMPARE(RegularFileIdentity(full).has_value(), refusal == PathRefusal::None);
        const PathLook look = LookAtPath(full);
        QCOMPARE(look.refusal == PathRefusal::None, refusal == PathRefusal::None || refusal == PathRefusal::NotRegular);
    }

    // The file first seen is the one opened, or none: a swap in between is told apart from a new file.
    void identityHeldFromTheSighting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(Write(path, "first"));
        const std::optional<FileIdentity> seen = RegularFileIdentity(path);
        QVERIFY(seen);
        PathRefusal refusal = PathRefusal::Failed;
        QString error;
        QVERIFY(OpenRegularFile(path, seen, &refusal, &error));
        QCOMPARE(refusal, PathRefusal::None);

        QVERIFY(Write(dir.filePath(QStringLiteral("other.mp4")), "other"));
        QVERIFY(Rename(dir.filePath(QStringLiteral("other.mp4")), path));
        QVERIFY(!OpenRegularFile(path, seen, &refusal, &error));
        QCOMPARE(refusal, PathRefusal::Changed);
        QCOMPARE(error, ConstantText(QStringLiteral("sec_file_changed")));
        QVERIFY(OpenRegularFile(path, std::nullopt, &refusal, &error)); // no sighting to hold it to
    }

    // Walks of dropped, handed-over and added folders: other users' links inside are left out, this
    // user's are followed, pipes are no files, and a folder reached through another's link gives nothing.
    void walksLeaveOutOtherUsersLinks()
    {
        if (!m_root)
            QSKIP("giving a link to another user needs root");
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("drop"));
        QVERIFY(Write(root + QStringLiteral("/a.mp4"), "a"));
        QVERIFY(Write(root + QStringLiteral("/sub/b.mp4"), "b"));
        QVERIFY(Write(dir.filePath(QStringLiteral("mine/c.mp4")), "c"));
        QVERIFY(Write(dir.filePath(QStringLiteral("private/id_rsa")), "key"));
        QVERIFY(Write(dir.filePath(QStringLiteral("private/deep/d.mp4")), "d"));
        QVERIFY(Link(dir.filePath(QStringLiteral("mine")), root + QStringLiteral("/own")));
        QVERIFY(Link(dir.filePath(QStringLiteral("private")), root + QStringLiteral("/theirs"), Nobody));
        QVERIFY(Link(dir.filePath(QStringLiteral("private/id_rsa")), root + QStringLiteral("/key.mp4"), Nobody));
        QVERIFY(Link(dir.filePath(QStringLiteral("mine/c.mp4")), root + QStringLiteral("/c-link.mp4")));
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.mp4")).constData(), 0600), 0);

        QStringList files;
        EnumerateFolder(files, root + u'/', true, true, QString(), false);
        QCOMPARE(files, (QStringList{root + QStringLiteral("/own/c.mp4"), root + QStringLiteral("/sub/b.mp4"),
                                     root + QStringLiteral("/a.mp4"), root + QStringLiteral("/c-link.mp4")}));
        QStringList folders;
        ListSubfolders(root, folders);
        QCOMPARE(folders, (QStringList{root + QStringLiteral("/own"), root + QStringLiteral("/sub")}));

        QVERIFY(Link(root, dir.filePath(QStringLiteral("handed-over")), Nobody));
        QStringList through;
        EnumerateFolder(through, dir.filePath(QStringLiteral("handed-over/sub")), true, true, QString(), false);
        QVERIFY(through.isEmpty());
    }

    // A held folder stays the folder it was: its name made a link elsewhere afterwards changes
    // neither what it lists nor where a file made through its handle goes.
    void heldFolderStaysPut()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("downloads"));
        QVERIFY(Write(folder + QStringLiteral("/old.mp4"), "x"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("private"))));
        const CheckedFolder held = CheckedFolder::Open(folder);
        QVERIFY(held.IsOpen());
        QVERIFY(Rename(folder, dir.filePath(QStringLiteral("downloads.old"))));
        QVERIFY(Link(dir.filePath(QStringLiteral("private")), folder, m_root ? Nobody : ::geteuid()));

        const std::vector<CheckedFolder::Entry> entries = held.Entries();
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries.front().name, QStringLiteral("old.mp4"));
        QFile made(held.HandlePath() + QStringLiteral("/new.mp4"));
        QVERIFY(made.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        made.close();
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("downloads.old/new.mp4"))));
        QVERIFY(QDir(dir.filePath(QStringLiteral("private"))).isEmpty());

        PathRefusal refusal = PathRefusal::None;
        QCOMPARE(CheckedFolder::Open(folder, &refusal).IsOpen(), !m_root);
        QCOMPARE(refusal, m_root ? PathRefusal::ForeignLink : PathRefusal::None);
    }
};

QTEST_MAIN(TestForeignLinks)
#include "tst_foreignlinks.moc"
