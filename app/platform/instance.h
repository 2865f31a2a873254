#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QThread;

// The single-instance lock and the channel through which a second start of the program (or the
// file-manager helper) reaches the running one.
//
// Each running instance listens on its own local socket in the private runtime folder, named after
// the instance GUID and its process id. A frame is
//     message number (u32 LE) | payload length (u32 LE) | payload
// and every request is answered by an acknowledgement frame once its handler has returned, so a
// sender knows the receiver is done with the data (as with a synchronous window message).
namespace InstanceProtocol {
inline constexpr quint32 WM_COPYDATA = 0x004A;
inline constexpr quint32 WM_SHOWINSTANCE = 0x040C; // WM_USER + 12
inline constexpr quint32 AckMessage = 0xFFFF0001;

inline constexpr quint32 HandOverTag = 5986;
inline constexpr quint32 ShowInstanceLParam = 48;

inline constexpr int HeaderSize = 8;
inline constexpr quint32 MaxPayload = 1024 * 1024;
inline constexpr int DefaultTimeoutMs = 10000;

inline constexpr char InstanceGuid[] = "{2F1CBA83-F8EE-489B-BFDC-B7A0E748564E}";
} // namespace InstanceProtocol

// One decoded request or answer.
//  WM_SHOWINSTANCE payload: wParam (u32), lParam (u32).
//  WM_COPYDATA payload:     wParam (u32), dwData tag (u32), UTF-16LE text ended by NUL.
//  AckMessage payload:      the handler's result (u32).
struct InstanceMessage
{
    quint32 message = 0;
    quint32 wParam = 0;
    quint32 lParam = 0; // the tag for WM_COPYDATA, the result for an acknowledgement
    QString text;       // WM_COPYDATA only: up to the first NUL
};

enum class FrameResult
{
    NeedMore,
    Complete,
    Malformed
};

QByteArray EncodeFrame(quint32 message, const QByteArray &payload);
QByteArray EncodeShowInstance();
QByteArray EncodeCopyData(quint32 tag, const QString &text);
QByteArray EncodeAck(quint32 result);
// Takes one frame off the front of the buffer. Malformed: header announcing more than MaxPayload,
// unknown message number, or a payload that does not fit the message (wrong size, odd text byte
// count, no NUL). The buffer is left as it was unless a frame was complete.
FrameResult DecodeFrame(QByteArray &buffer, InstanceMessage &out);

// A path can travel in the hand-over text only without CR and LF: either would cut it into other
// paths ("x\n.ssh" would become ".ssh" of the receiver's folder).
bool IsHandOverLine(const QString &line);
// The hand-over text: every line ended by CR LF, the last one too.
QString JoinHandOverLines(const QStringList &lines);
// Splits at CR LF (also a lone LF or CR); empty lines are dropped.
QStringList SplitHandOverText(const QString &text);

QString InstanceLockPath();
QString InstanceSocketPath(qint64 pid);

// An exclusive advisory lock on the instance lock file, held until unlock() or destruction.
class InstanceLock
{
public:
    enum class Result
    {
        Acquired,
        HeldByOther,
        Unavailable // the lock file cannot be opened
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Does not wait.
    Result tryLock(const QString &path = InstanceLockPath());
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The receiving end, owned by the running instance. Handlers connected to the signals run in the
// owner's thread before the sender is answered; requests that arrive while a handler runs (it may
// open a dialog) wait until it has returned, so handlers are never re-entered.
//
// Connections are taken and read in a thread of the server's own, so a sender is answered even while
// the owner's thread is busy. A server told to hold (before the window that handles its messages
// exists) answers each request at once with the result it will have and keeps it; release() then
// hands the kept ones to the signals in their order.
class InstanceListener;
class InstanceServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InstanceServer)

public:
    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    // Listens on the path (by default this process's socket); false when that fails.
    bool listen(const QString &path = {});
    QString socketPath() const;
    void hold();
    void release();
    bool holding() const { return m_holding; }

signals:
    void showInstanceRequested();
    void handOverReceived(const QString &text);

private:
    friend class InstanceListener;

    // In the owner's thread: a request the listener has answered already (held) or waits to answer.
    void deliver(const InstanceMessage &message, bool answered, quint64 ticket);
    // Handles the message, then what was kept meanwhile (unless holding); the message's result.
    quint32 run(const std::optional<InstanceMessage> &message);
    quint32 handle(const InstanceMessage &message);

    QThread *m_thread;
    InstanceListener *m_listener;
    QList<InstanceMessage> m_held;
    bool m_holding = false;
    bool m_busy = false;
};

// The sending end. connectToRunning() stands in for finding the running program's window.
class InstanceClient
{
public:
    explicit InstanceClient(int timeoutMs = InstanceProtocol::DefaultTimeoutMs);
    ~InstanceClient();
    InstanceClient(const InstanceClient &) = delete;
    InstanceClient &operator=(const InstanceClient &) = delete;

    // Connects to another running instance of this user; false when none answers.
    bool connectToRunning();
    bool connectTo(const QString &socketPath);
    bool isConnected() const;

    // Each returns only after the receiver has handled the message, or after the time-out;
    // true when it was acknowledged with a non-zero result.
    bool sendShowInstance();
    // Long lists go out in several hand-over messages so that none exceeds MaxPayload. Lines that
    // fail IsHandOverLine are left out.
    bool sendHandOver(const QStringList &lines);
    bool sendFrame(const QByteArray &frame);

private:
    std::unique_ptr<QLocalSocket> m_socket;
    int m_timeoutMs;
};

// Credentials of the peer of a connected local socket.
bool PeerIsSameUser(qintptr socketDescriptor);
