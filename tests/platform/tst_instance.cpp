#include "core/errorlog.h"
#include "platform/instance.h"
#include "platform/runtimefolder.h"

#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <atomic>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace InstanceProtocol;

namespace {

// Gives four bytes with the lowest first on every machine: 48 becomes 30 00 00 00 in hex. Frames
// can thus be put together by hand, including ones that the encoder would not produce.
QByteArray U32(quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// Gives two bytes per UTF-16 unit, the low one first, so "ab" becomes 61 00 62 00. No closing NUL
// is added; rows that need one append it themselves.
QByteArray Utf16(const QString &text)
{
    QByteArray out;
    for (const QChar c : text)
        out += char(c.unicode() & 0xff), out += char(c.unicode() >> 8);
    return out;
}

// An InstanceServer with its own event loop in another thread, as the running program would be in
// another process. Handlers count their calls and can take their time or open a nested loop.
class ServerThread final : public QThread
{
public:
    explicit ServerThread(QString path)
        : m_path(std::move(path))
    {}
    // quit() ends the exec() in run() and wait() blocks until the thread is done, so the handlers
    // cannot use the members after they are destroyed.
    ~ServerThread() override
    {
        quit();
        wait();
    }

    // Blocks until run() has tried to listen, so a client may connect as soon as this returns
    // true. The semaphore also orders the write of m_listening before this read, so a plain bool
    // will do.
    bool startAndListen()
    {
        start();
        m_ready.acquire();
        return m_listening;
    }

    std::atomic<int> shows{0};
    std::atomic<int> handOvers{0};
    std::atomic<int> depth{0};
    std::atomic<int> maxDepth{0};
    std::atomic<bool> handlerDone{false};
    std::atomic<int> handlerDelayMs{0};
    std::atomic<bool> nestedLoop{false};
    std::atomic<bool> holdFirst{false};
    InstanceServer *server = nullptr; // for calls into the server's thread
    QMutex textsLock;
    QStringList texts;

protected:
    void run() override
    {
        InstanceServer server;
        QObject::connect(&server, &InstanceServer::showInstanceRequested, &server, [this] { ++shows; });
        QObject::connect(&server, &InstanceServer::handOverReceived, &server, [this](const QString &text) {
            const int now = ++depth;
            maxDepth = std::max(maxDepth.load(), now);
            if (nestedLoop) {
                // Like a dialog opened by the handler: other requests can arrive meanwhile.
                QEventLoop loop;
                QTimer::singleShot(handlerDelayMs.load(), &loop, &QEventLoop::quit);
                loop.exec();
            } else if (handlerDelayMs > 0) {
                QThread::msleep(handlerDelayMs);
            }
            {
                QMutexLocker locker(&textsLock);
                texts << text;
            }
            ++handOvers;
            handlerDone = true;
            --depth;
        });
        if (holdFirst)
            server.hold();
        this->server = &server;
        m_listening = server.listen(m_path);
        m_ready.release();
        exec();
        this->server = nullptr;
    }

private:
    QString m_path;
    QSemaphore m_ready;
    bool m_listening = false;
};

} // namespace

class TestInstance final : public QObject
{
    Q_OBJECT

private:
    // A Unix socket path has to fit into sun_path, which holds 108 bytes on Linux, so longer names
    // here could make listening fail.
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/vu-inst-XXXXXX")};
    QString socketPath() const { return m_dir.filePath(QStringLiteral("s.sock")); }

private slots:
    void frameRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<quint32>("message");
        QTest::addColumn<quint32>("wParam");
        QTest::addColumn<quint32>("lParam");
        QTest::addColumn<QString>("text");

        QTest::newRow("show instance") << EncodeShowInstance() << WM_SHOWINSTANCE << 0u << 48u << QString();
        // The last character before ".avi" lies outside the basic plane and takes two UTF-16
        // units, so the row also checks that such pairs survive.
        QTest::newRow("hand-over") << EncodeCopyData(HandOverTag, QStringLiteral("/a/b.mp4\r\n/c d/é€𝄞.avi\r\n"))
                                   << WM_COPYDATA << 0u << HandOverTag
                                   << QStringLiteral("/a/b.mp4\r\n/c d/é€𝄞.avi\r\n");
        QTest::newRow("empty hand-over") << EncodeCopyData(HandOverTag, QString()) << WM_COPYDATA << 0u << HandOverTag
                                         << QString();
        QTest::newRow("other tag") << EncodeCopyData(77, QStringLiteral("x")) << WM_COPYDATA << 0u << 77u
                                   << QStringLiteral("x");
        QTest::newRow("ack") << EncodeAck(1) << AckMessage << 0u << 1u << QString();
        // The receiver reads up to the first NUL and ignores what follows.
        QTest::newRow("text after NUL") << EncodeFrame(WM_COPYDATA,
                                                       U32(0) + U32(HandOverTag) + Utf16(QStringLiteral("ab")) +
                                                           QByteArray(2, '\0') + Utf16(QStringLiteral("zz")))
                                        << WM_COPYDATA << 0u << HandOverTag << QStringLiteral("ab");
    }

    void frameRoundTrip()
    {
        QFETCH(QByteArray, frame);
        QFETCH(quint32, message);

        // Every cut of the frame is incomplete and leaves the buffer alone.
        for (qsizetype cut = 0; cut < frame.size(); ++cut) {
            // The cuts run from an empty buffer through a partial header to a payload that lacks
            // one byte, as a stream socket may deliver them.
            QByteArray partial = frame.left(cut);
            InstanceMessage ignored;
            QCOMPARE(DecodeFrame(partial, ignored), FrameResult::NeedMore);
            QCOMPARE(partial.size(), cut);
        }

        // A second frame follows directly, as when two sends arrive in one read, so the decoder
        // has to stop at the announced length.
        QByteArray buffer = frame + EncodeShowInstance();
        InstanceMessage decoded;
        QCOMPARE(DecodeFrame(buffer, decoded), FrameResult::Complete);
        QCOMPARE(decoded.message, message);
        QTEST(decoded.wParam, "wParam");
        QTEST(decoded.lParam, "lParam");
        QTEST(decoded.text, "text");
        QCOMPARE(buffer, EncodeShowInstance()); // exactly one frame was taken
    }

    void malformedFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A valid start of a copy-data payload. Rows that use it are wrong only in the text behind
        // it.
        const QByteArray tag = U32(0) + U32(HandOverTag);
        // Only the header is given, so the length has to be refused as soon as it is read, without
        // waiting for a payload.
        QTest::newRow("announces more than 1 MiB") << U32(WM_COPYDATA) + U32(MaxPayload + 1);
        // The largest value the length field can hold. Taken as a signed 32-bit number it would be
        // -1 and pass a plain check against the upper limit.
        QTest::newRow("announces 4 GiB") << U32(WM_COPYDATA) + U32(0xFFFFFFFF);
        QTest::newRow("unknown message") << EncodeFrame(0x0010, U32(0) + U32(0));
        QTest::newRow("unknown message, header only") << U32(0x1234) + U32(0);
        QTest::newRow("no NUL") << EncodeFrame(WM_COPYDATA, tag + Utf16(QStringLiteral("/a/b")));
        // "/a" takes four bytes and three zeros follow, which makes seven: not a whole number of
        // UTF-16 units.
        QTest::newRow("odd byte count") << EncodeFrame(WM_COPYDATA,
                                                       tag + Utf16(QStringLiteral("/a")) + QByteArray(3, '\0'));
        QTest::newRow("no text at all") << EncodeFrame(WM_COPYDATA, tag);
        QTest::newRow("copy data without tag") << EncodeFrame(WM_COPYDATA, U32(0));
        QTest::newRow("show with short payload") << EncodeFrame(WM_SHOWINSTANCE, U32(0));
        // Twelve bytes of payload where this message carries eight; the row above has only four.
        QTest::newRow("show with long payload") << EncodeFrame(WM_SHOWINSTANCE, U32(0) + U32(48) + U32(0));
        QTest::newRow("ack with text") << EncodeFrame(AckMessage, U32(1) + U32(1));
    }

    void malformedFrames()
    {
        QFETCH(QByteArray, bytes);
        QByteArray buffer = bytes;
        InstanceMessage decoded;
        // NeedMore would be wrong here, because a receiver would then keep waiting for bytes that
        // cannot mend the frame.
        QCOMPARE(DecodeFrame(buffer, decoded), FrameResult::Malformed);
    }

    void handOverText_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList{} << QString();
        // Each line gets its own line end, the last one included, so an empty list and an empty
        // text belong together.
        QTest::newRow("one") << QStringList{QStringLiteral("/a b/c.mp4")} << QStringLiteral("/a b/c.mp4\r\n");
        QTest::newRow("two") << QStringList{QStringLiteral("/x"), QStringLiteral("-p7")}
                             << QStringLiteral("/x\r\n-p7\r\n");
    }

    void handOverText()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, text);
        QCOMPARE(JoinHandOverLines(lines), text);
        QCOMPARE(SplitHandOverText(text), lines);
    }

    void splitAcceptsOtherLineEnds()
    {
        // A lone line feed, a lone carriage return and the pair each end a line. The empty line
        // before "/d" gives no entry, and "/d" counts although nothing ends it.
        QCOMPARE(SplitHandOverText(QStringLiteral("/a\n/b\r/c\r\n\r\n/d")),
                 (QStringList{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c"), QStringLiteral("/d")}));
    }

    void lockIsExclusiveAcrossProcesses()
    {
        const QString path = m_dir.filePath(QStringLiteral("instance.lock"));
        auto otherProcessGetsLock = [&] {
            // util-linux flock(1): exit code 3 when the lock is held elsewhere.
            QProcess flock;
            flock.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-E"), QStringLiteral("3"), path,
                                                  QStringLiteral("true")});
            // -1 matches neither code the test expects, so a flock that hangs fails the
            // comparison.
            if (!flock.waitForFinished(10000))
                return -1;
            // 0 means that the other process got the lock and ran "true". With -n it gives up at
            // once when the lock is held.
            return flock.exitCode();
        };

        if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
            QSKIP("flock(1) is not installed");
        {
            InstanceLock lock;
            QCOMPARE(lock.tryLock(path), InstanceLock::Result::Acquired);
            QVERIFY(lock.isLocked());
            QCOMPARE(otherProcessGetsLock(), 3);

            // A second lock in the same process is a second holder as well.
            InstanceLock second;
            // A flock(2) lock belongs to the open file, so a second opening conflicts even within
            // one process. A POSIX record lock belongs to the process and would let it through.
            QCOMPARE(second.tryLock(path), InstanceLock::Result::HeldByOther);
            QVERIFY(!second.isLocked());
        }
        // Both objects ended with the block above, so the lock has to be released by destruction
        // alone; the explicit unlock() is tested below.
        QCOMPARE(otherProcessGetsLock(), 0);

        InstanceLock again;
        QCOMPARE(again.tryLock(path), InstanceLock::Result::Acquired);
        again.unlock();
        QCOMPARE(otherProcessGetsLock(), 0);
    }

    void lockWithoutFolderIsUnavailable()
    {
        InstanceLock lock;
        // The lock file cannot be created in a missing folder. The result differs from
        // HeldByOther, so a caller can tell this from a lock that another holder has.
        QCOMPARE(lock.tryLock(m_dir.filePath(QStringLiteral("missing/instance.lock"))),
                 InstanceLock::Result::Unavailable);
        QCOMPARE(lock.tryLock(QString()), InstanceLock::Result::Unavailable);
        QVERIFY(!lock.isLocked());
    }

    // Without XDG_RUNTIME_DIR, and with another user holding the name a shared temporary folder would
    // give: the lock and socket still get a folder that only this user can enter, and the log says where.
    void runtimeFolderNobodyElseCanTake()
    {
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldHome = qgetenv("HOME"),
                         oldCache = qgetenv("XDG_CACHE_HOME");
        QTemporaryDir home;
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_CACHE_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        const QByteArray squatted =
            QFile::encodeName(QDir::tempPath()) + "/vidobrana-uploader-" + QByteArray::number(::getuid());
        const bool made = ::mkdir(squatted.constData(), 0777) == 0;
        const bool taken = made && ::chown(squatted.constData(), 65534, 65534) == 0;
        ErrorLog().clear();
        const QString folder = PrivateRuntimeFolder();
        struct stat st = {};
        const bool privateFolder = ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
                                   st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
        InstanceLock lock;
        const InstanceLock::Result locked = lock.tryLock(InstanceLockPath());
        lock.unlock();

        QTemporaryDir open;
        QFile::setPermissions(open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther |
                                               QFileDevice::ExeOther);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open.path()));
        const QString instead = PrivateRuntimeFolder();

        if (made)
            ::rmdir(squatted.constData());
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("HOME", oldHome);
        if (oldCache.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", oldCache);

        if (made && !taken)
            QSKIP("giving a folder to another user needs root");
        QVERIFY2(privateFolder, qPrintable(folder));
        QVERIFY(folder != QFile::decodeName(squatted));
        QCOMPARE(locked, InstanceLock::Result::Acquired);
        QVERIFY2(ErrorLog().filter(QStringLiteral("No usable XDG_RUNTIME_DIR")).size() == 1,
                 qPrintable(ErrorLog().join(u'\n')));
        QVERIFY(ErrorLog().filter(folder).size() == 1);
        QCOMPARE(instead, folder); // an open runtime folder is not used
    }

    void acknowledgedSendWaitsForHandler()
    {
        ServerThread server(socketPath());
        // The delay applies to hand-overs only; show requests are counted at once.
        server.handlerDelayMs = 300;
        QVERIFY(server.startAndListen());

        InstanceClient client;
        QVERIFY(client.connectTo(socketPath()));
        QVERIFY(client.sendShowInstance());
        QCOMPARE(server.shows.load(), 1);

        QVERIFY(client.sendHandOver({QStringLiteral("/v/one.mp4"), QStringLiteral("/v/two.mp4")}));
        // The handler ran to its end before the send returned.
        QVERIFY(server.handlerDone.load());
        // Both lines travel in one frame and reach the handler in a single call.
        QCOMPARE(server.handOvers.load(), 1);
        QMutexLocker locker(&server.textsLock);
        QCOMPARE(server.texts, QStringList{QStringLiteral("/v/one.mp4\r\n/v/two.mp4\r\n")});
    }

    // Until the window is up, requests are answered at once and kept; released, they reach the
    // handlers in the order they came, and later ones are handled before their answer again.
    void heldUntilReleased()
    {
        ServerThread server(socketPath());
        server.holdFirst = true;
        QVERIFY(server.startAndListen());

        InstanceClient client(2000);
        QVERIFY(client.connectTo(socketPath()));
        QVERIFY(client.sendShowInstance());
        QVERIFY(client.sendHandOver({QStringLiteral("/v/one.mp4")}));
        QVERIFY(!client.sendFrame(EncodeCopyData(5987, QStringLiteral("/v/other-tag.mp4\r\n"))));
        QVERIFY(client.sendHandOver({QStringLiteral("/v/two.mp4")}));
        QCOMPARE(server.shows.load(), 0);
        QCOMPARE(server.handOvers.load(), 0);

        QMetaObject::invokeMethod(server.server, &InstanceServer::release, Qt::BlockingQueuedConnection);
        QCOMPARE(server.shows.load(), 1);
        QCOMPARE(server.handOvers.load(), 2);
        {
            QMutexLocker locker(&server.textsLock);
            QCOMPARE(server.texts, (QStringList{QStringLiteral("/v/one.mp4\r\n"), QStringLiteral("/v/two.mp4\r\n")}));
        }
        server.handlerDelayMs = 200;
        server.handlerDone = false;
        QVERIFY(client.sendHandOver({QStringLiteral("/v/three.mp4")}));
        QVERIFY(server.handlerDone.load());
        QCOMPARE(server.handOvers.load(), 3);
    }

    void otherTagIsNotHandled()
    {
        ServerThread server(socketPath());
        QVERIFY(server.startAndListen());
        InstanceClient client;
        QVERIFY(client.connectTo(socketPath()));
        // Answered (so the sender does not wait) with a zero result, and no handler runs.
        QVERIFY(!client.sendFrame(EncodeCopyData(5987, QStringLiteral("/v/one.mp4\r\n"))));
        // A zero result is an answer and not a failure of the connection, so the same client can
        // go on sending.
        QVERIFY(client.isConnected());
        QVERIFY(client.sendShowInstance());
        QCOMPARE(server.handOvers.load(), 0);
    }

    void hungReceiverTimesOut()
    {
        // Listens, but this thread is busy sending, so nothing ever reads or answers.
        QLocalServer deaf;
        QVERIFY(deaf.listen(socketPath()));
        InstanceClient client(300);
        // Succeeds although nobody accepts the connection, because the kernel completes it for any
        // listening socket with room in its queue. Only the wait for an answer runs into the 300
        // ms limit.
        QVERIFY(client.connectTo(socketPath()));
        QVERIFY(!client.sendHandOver({QStringLiteral("/v/one.mp4")}));
        // The time-out closes the connection, so a late answer cannot be taken for the answer to a
        // later request. The next send fails for want of a connection.
        QVERIFY(!client.isConnected());
        QVERIFY(!client.sendShowInstance());
    }

    void garbageIsDropped_data()
    {
        // Takes over the column and all rows of the decoder test, so each frame refused there is
        // also sent to a live server.
        malformedFrames_data();
        // This frame decodes without error, but acknowledgements go only from receiver to sender,
        // so the server has to refuse it all the same.
        QTest::newRow("ack sent to the receiver") << EncodeAck(1);
    }

    void garbageIsDropped()
    {
        QFETCH(QByteArray, bytes);
        ServerThread server(socketPath());
        QVERIFY(server.startAndListen());

        QLocalSocket raw;
        raw.connectToServer(socketPath());
        QVERIFY(raw.waitForConnected(5000));
        // A valid hand-over follows in the same write. Had the server merely skipped the bad
        // bytes, its handler would run and the last count would be 1.
        raw.write(bytes + EncodeCopyData(HandOverTag, QStringLiteral("/after/garbage.mp4\r\n")));
        // The server may hang up during this wait already, so the check below first accepts a
        // socket that is no longer connected; waitForDisconnected() would return false for it.
        QVERIFY(raw.waitForBytesWritten(5000));
        // The receiver hangs up on a bad frame and reads nothing behind it.
        QVERIFY(raw.state() == QLocalSocket::UnconnectedState || raw.waitForDisconnected(10000));

        // A fresh client shows that the server drops only the bad connection and goes on serving
        // others.
        InstanceClient client;
        QVERIFY(client.connectTo(socketPath()));
        QVERIFY(client.sendShowInstance());
        QCOMPARE(server.shows.load(), 1);
        QCOMPARE(server.handOvers.load(), 0);
    }

    void longListsArriveWhole()
    {
        ServerThread server(socketPath());
        QVERIFY(server.startAndListen());
        QStringList lines;
        for (int i = 0; i < 10000; ++i)
            lines << QStringLiteral("/videos/%1/").arg(i) + QString(100, QLatin1Char('x')) + QStringLiteral(".mp4");

        InstanceClient client;
        QVERIFY(client.connectTo(socketPath()));
        QVERIFY(client.sendHandOver(lines));
        // The line for 1234 has 117 characters, 119 with its line end, and so takes 238 bytes. Ten
        // thousand such lines exceed two payloads of 1 MiB and need a third frame.
        QVERIFY(server.handOvers.load() >= 3); // 10000 lines of ~120 characters take over 2 MiB as UTF-16
        QMutexLocker locker(&server.textsLock);
        QStringList received;
        // Each text is split on its own, so a list cut in the middle of a line would give two
        // broken entries here and fail the comparison.
        for (const QString &text : std::as_const(server.texts))
            received += SplitHandOverText(text);
        QCOMPARE(received, lines);
    }

    void handlersAreNeverReentered()
    {
        ServerThread server(socketPath());
        server.nestedLoop = true;
        server.handlerDelayMs = 200;
        QVERIFY(server.startAndListen());

        std::atomic<int> acknowledged{0};
        QList<QThread *> senders;
        for (int i = 0; i < 4; ++i) {
            // A send blocks until it is answered, so overlapping requests need one thread each.
            senders << QThread::create([this, i, &acknowledged] {
                InstanceClient client;
                if (client.connectTo(socketPath()) && client.sendHandOver({QStringLiteral("/v/%1.mp4").arg(i)}))
                    ++acknowledged;
            });
            senders.last()->start();
        }
        for (QThread *sender : senders) {
            QVERIFY(sender->wait(30000));
            delete sender;
        }
        QCOMPARE(acknowledged.load(), 4);
        QCOMPARE(server.handOvers.load(), 4);
        // While one handler sits in its nested loop for 200 ms, the server can receive the other
        // requests. It has to hold them back until that handler returns, or the depth would rise
        // above 1.
        QCOMPARE(server.maxDepth.load(), 1);
    }

    void connectToRunningFindsAnotherInstance()
    {
        // Declared before the servers, so the old runtime folder comes back only after their
        // threads have ended.
        SandboxHomeLite sandbox(m_dir.path());
        QVERIFY(!InstanceClient().connectToRunning());

        // The socket of a process that is gone: not found, and the dead file is cleared away.
        const pid_t dead = ::fork();
        // _exit() skips the exit handlers and buffers that the child has copied from the test
        // process.
        if (dead == 0)
            ::_exit(0);
        // The child has to be waited for: until then its process number stays in use, and the
        // process would still seem to exist.
        QVERIFY(dead > 0);
        ::waitpid(dead, nullptr, 0);
        const QString stale = InstanceSocketPath(dead);
        {
            // Plain socket calls are used because QLocalServer removes its socket file when it
            // closes.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, QFile::encodeName(stale).constData(), sizeof address.sun_path);
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(fd); // leaves the file behind, as a crash would
        }
        QVERIFY(QFileInfo::exists(stale));
        QVERIFY(!InstanceClient().connectToRunning());
        QVERIFY(!QFileInfo::exists(stale));

        // Our own socket is never "another instance".
        ServerThread own(InstanceSocketPath(QCoreApplication::applicationPid()));
        QVERIFY(own.startAndListen());
        QVERIFY(!InstanceClient().connectToRunning());

        // The server runs in this test process; only the name of its socket carries the number 1.
        ServerThread other(InstanceSocketPath(1)); // pid 1 is alive and is not us
        QVERIFY(other.startAndListen());
        InstanceClient client;
        QVERIFY(client.connectToRunning());
        QVERIFY(client.sendShowInstance());
        QCOMPARE(other.shows.load(), 1);
        // The socket named after this process still exists beside the other one, and the request
        // must not have gone there.
        QCOMPARE(own.shows.load(), 0);
    }

private:
    // Points the runtime folder at the test's own folder.
    class SandboxHomeLite
    {
    public:
        explicit SandboxHomeLite(const QString &folder)
            : m_old(qgetenv("XDG_RUNTIME_DIR"))
        {
            qputenv("XDG_RUNTIME_DIR", folder.toLocal8Bit());
        }
        ~SandboxHomeLite() { qputenv("XDG_RUNTIME_DIR", m_old); }

    private:
        QByteArray m_old;
    };

private slots:
    // Qt Test calls this after each test, also after a failed one. A socket file left behind would
    // make the next listen() on the same path fail.
    void cleanup() { QLocalServer::removeServer(socketPath()); }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
