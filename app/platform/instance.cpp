#include "instance.h"

#include "core/threadhandoff.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <atomic>

#include <utility>

namespace {

// Runs call on the object's thread through Qt's event queue. The queue's locks are inside Qt, where
// ThreadSanitizer cannot see them, so the hand-over is marked: what the caller wrote before is seen by
// the call, and for a blocking call what the call wrote is seen by the caller after it returns.
template <typename Call> void CallOn(QObject *object, Call call, Qt::ConnectionType type)
{
    const void *key = object;
    HandOverPost(key, [&] {
        QMetaObject::invokeMethod(
            object,
            [key, call = std::move(call)]() mutable {
                HandOverAcquire(key);
                call();
                HandOverRelease(key);
            },
            type);
    });
    if (type == Qt::BlockingQueuedConnection)
        HandOverAcquire(key);
}

} // namespace

using namespace InstanceProtocol;

namespace {

void AppendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

quint32 ReadU32(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

// The size is checked before any ReadU32, which has no bounds check of its own. out is reset
// first, so it is overwritten even when the result is false.
bool ParsePayload(quint32 message, const QByteArray &payload, InstanceMessage &out)
{
    out = InstanceMessage{};
    out.message = message;
    switch (message) {
    case WM_SHOWINSTANCE:
        if (payload.size() != 8)
            return false;
        out.wParam = ReadU32(payload, 0);
        out.lParam = ReadU32(payload, 4);
        return true;
    case AckMessage:
        if (payload.size() != 4)
            return false;
        out.lParam = ReadU32(payload, 0);
        return true;
    case WM_COPYDATA: {
        // Two numbers and the NUL take ten bytes at least. The text "ab" makes 8 + 2 * 3 = 14
        // bytes, hence three units; an odd remainder would cut a unit in half.
        if (payload.size() < 10 || (payload.size() - 8) % 2 != 0)
            return false;
        out.wParam = ReadU32(payload, 0);
        out.lParam = ReadU32(payload, 4);
        const qsizetype units = (payload.size() - 8) / 2;
        const char *text = payload.constData() + 8;
        for (qsizetype i = 0; i < units; ++i) {
            const char16_t unit = qFromLittleEndian<char16_t>(text + 2 * i);
            if (unit == 0)
                return true;
            out.text.append(QChar(unit));
        }
        return false; // no terminating NUL
    }
    default:
        return false;
    }
}

} // namespace

QByteArray EncodeFrame(quint32 message, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(HeaderSize + payload.size());
    AppendU32(out, message);
    AppendU32(out, quint32(payload.size()));
    out.append(payload);
    return out;
}

QByteArray EncodeShowInstance()
{
    QByteArray payload;
    AppendU32(payload, 0);
    AppendU32(payload, ShowInstanceLParam);
    return EncodeFrame(WM_SHOWINSTANCE, payload);
}

QByteArray EncodeCopyData(quint32 tag, const QString &text)
{
    QByteArray payload;
    payload.reserve(8 + 2 * (text.size() + 1));
    AppendU32(payload, 0);
    AppendU32(payload, tag);
    for (const QChar c : text) {
        char bytes[2];
        qToLittleEndian(char16_t(c.unicode()), bytes);
        payload.append(bytes, 2);
    }
    payload.append(2, '\0');
    return EncodeFrame(WM_COPYDATA, payload);
}

QByteArray EncodeAck(quint32 result)
{
    QByteArray payload;
    AppendU32(payload, result);
    return EncodeFrame(AckMessage, payload);
}

FrameResult DecodeFrame(QByteArray &buffer, InstanceMessage &out)
{
    if (buffer.size() < HeaderSize)
        return FrameResult::NeedMore;
    const quint32 message = ReadU32(buffer, 0);
    const quint32 length = ReadU32(buffer, 4);
    // Tested before waiting for the payload: a header that announces too much is refused at once
    // instead of letting the buffer grow while the rest is awaited.
    if (length > MaxPayload)
        return FrameResult::Malformed;
    if (message != WM_SHOWINSTANCE && message != WM_COPYDATA && message != AckMessage)
        return FrameResult::Malformed;
    if (buffer.size() < HeaderSize + qsizetype(length))
        return FrameResult::NeedMore;
    if (!ParsePayload(message, buffer.mid(HeaderSize, length), out))
        return FrameResult::Malformed;
    // Bytes of a following frame move to the front for the next call. A show request is 8 + 8 = 16
    // bytes long, so of 20 received bytes 4 remain.
    buffer.remove(0, HeaderSize + qsizetype(length));
    return FrameResult::Complete;
}

QString JoinHandOverLines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

QStringList SplitHandOverText(const QString &text)
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Dropping empty parts also absorbs the final line end: "a\r\n\r\nb\r\n" gives just a and b.
    return normalised.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// ---------------------------------------------------------------------------------------------------

namespace {

// What a request's handler will answer: known before it runs.
quint32 ResultOf(const InstanceMessage &message)
{
    return message.message == WM_SHOWINSTANCE || (message.message == WM_COPYDATA && message.lParam == HandOverTag) ? 1
                                                                                                                   : 0;
}

} // namespace

// Takes connections and reads frames in the server's own thread; hands each request to the owner's
// thread and answers the sender when the owner says it is done (or at once while it holds).
class InstanceListener final : public QObject
{
public:
    explicit InstanceListener(InstanceServer *owner)
        : m_owner(owner)
        , m_server(new QLocalServer(this))
    {
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceListener::acceptConnections);
    }

    std::atomic<bool> holding{false};

    bool listen(const QString &target)
    {
        // A file of that name can only be left over from a dead process that had our pid.
        QLocalServer::removeServer(target);
        return m_server->listen(target);
    }
    QString path() const { return m_server->fullServerName(); }

    // The owner has handled the request with this ticket.
    void answered(quint64 ticket, quint32 result)
    {
        if (!m_dispatching || ticket != m_ticket)
            return;
        m_dispatching = false;
        writeAck(m_current, result);
        dispatchPending();
    }

private:
    struct Pending
    {
        QPointer<QLocalSocket> socket;
        InstanceMessage message;
    };

    void acceptConnections()
    {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            if (!PeerIsSameUser(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->setParent(this);
            connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (socket->bytesAvailable() > 0)
                readFrom(socket);
        }
    }

    void readFrom(QLocalSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            InstanceMessage message;
            const FrameResult result = DecodeFrame(buffer, message);
            if (result == FrameResult::NeedMore)
                break;
            if (result == FrameResult::Malformed || message.message == AckMessage) {
                m_buffers.remove(socket);
                socket->abort();
                return;
            }
            m_pending.append(Pending{socket, message});
        }
        dispatchPending();
    }

    void dispatchPending()
    {
        while (!m_dispatching && !m_pending.isEmpty()) {
            const Pending pending = m_pending.takeFirst();
            if (holding.load()) {
                writeAck(pending.socket, ResultOf(pending.message));
                post(pending.message, true, 0);
                continue;
            }
            m_dispatching = true;
            m_current = pending.socket;
            post(pending.message, false, ++m_ticket);
        }
    }

    void post(const InstanceMessage &message, bool answered, quint64 ticket)
    {
        InstanceServer *owner = m_owner;
        CallOn(
            owner, [owner, message, answered, ticket] { owner->deliver(message, answered, ticket); },
            Qt::QueuedConnection);
    }

    static void writeAck(const QPointer<QLocalSocket> &socket, quint32 result)
    {
        if (socket && socket->state() == QLocalSocket::ConnectedState) {
            socket->write(EncodeAck(result));
            socket->flush();
        }
    }

    InstanceServer *m_owner;
    QLocalServer *m_server;
    QHash<QLocalSocket *, QByteArray> m_buffers;
    QList<Pending> m_pending;
    QPointer<QLocalSocket> m_current;
    quint64 m_ticket = 0;
    bool m_dispatching = false;
};

InstanceServer::InstanceServer(QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_listener(new InstanceListener(this))
{
    m_thread->setObjectName(QStringLiteral("InstanceListener"));
    m_listener->moveToThread(m_thread);
    m_thread->start();
}

InstanceServer::~InstanceServer()
{
    InstanceListener *listener = m_listener;
    CallOn(
        listener, [listener] { delete listener; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool InstanceServer::listen(const QString &path)
{
    const QString target = path.isEmpty() ? InstanceSocketPath(QCoreApplication::applicationPid()) : path;
    if (target.isEmpty())
        return false;
    bool listening = false;
    InstanceListener *listener = m_listener;
    CallOn(
        listener, [listener, &target, &listening] { listening = listener->listen(target); },
        Qt::BlockingQueuedConnection);
    return listening;
}

QString InstanceServer::socketPath() const
{
    QString path;
    InstanceListener *listener = m_listener;
    CallOn(
        listener, [listener, &path] { path = listener->path(); }, Qt::BlockingQueuedConnection);
    return path;
}

void InstanceServer::hold()
{
    m_holding = true;
    m_listener->holding.store(true);
}

void InstanceServer::release()
{
    if (!m_holding)
        return;
    m_holding = false;
    m_listener->holding.store(false);
    if (!m_busy)
        run(std::nullopt);
}

void InstanceServer::deliver(const InstanceMessage &message, bool answered, quint64 ticket)
{
    quint32 result = ResultOf(message);
    // While a handler runs (it may open a dialog, whose loop brings this in) the request waits its turn.
    if (m_holding || m_busy)
        m_held.append(message);
    else
        result = run(message);
    if (!answered) {
        InstanceListener *listener = m_listener;
        CallOn(
            listener, [listener, ticket, result] { listener->answered(ticket, result); }, Qt::QueuedConnection);
    }
}

quint32 InstanceServer::run(const std::optional<InstanceMessage> &message)
{
    m_busy = true;
    const quint32 result = message ? handle(*message) : 0;
    while (!m_holding && !m_held.isEmpty())
        handle(m_held.takeFirst());
    m_busy = false;
    return result;
}

// The result becomes the acknowledgement, and non-zero makes the client's send return true. A
// foreign tag is answered with 0, so its sender need not wait for the time-out.
quint32 InstanceServer::handle(const InstanceMessage &message)
{
    switch (message.message) {
    case WM_SHOWINSTANCE:
        emit showInstanceRequested();
        return 1;
    case WM_COPYDATA:
        if (message.lParam != HandOverTag)
            return 0;
        emit handOverReceived(message.text);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------------

InstanceClient::InstanceClient(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{}

InstanceClient::~InstanceClient() = default;

bool InstanceClient::connectTo(const QString &socketPath)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketPath);
    if (!socket->waitForConnected(m_timeoutMs))
        return false;
    if (!PeerIsSameUser(socket->socketDescriptor())) {
        socket->abort();
        return false;
    }
    // Replaced only after both checks, so a failed attempt leaves an earlier connection in place.
    m_socket = std::move(socket);
    return true;
}

bool InstanceClient::isConnected() const
{
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

bool InstanceClient::sendShowInstance()
{
    return sendFrame(EncodeShowInstance());
}

bool IsHandOverLine(const QString &line)
{
    return !line.contains(u'\r') && !line.contains(u'\n');
}

bool InstanceClient::sendHandOver(const QStringList &lines)
{
    // Each UTF-16 unit takes two bytes; the header of the payload and the NUL take ten.
    constexpr qsizetype maxUnits = (MaxPayload - 10) / 2;
    bool ok = true;
    QStringList chunk;
    qsizetype units = 0;
    for (const QString &line : lines) {
        // The two extra units are the CR LF that JoinHandOverLines appends.
        const qsizetype lineUnits = line.size() + 2;
        if (lineUnits > maxUnits || !IsHandOverLine(line))
            continue; // not a path of any file system, or one that would arrive as other paths
        // maxUnits is (1048576 - 10) / 2 = 524283. With 524200 units collected, a line of 100
        // characters counts as 102 and starts a new message. The chunk cannot be empty here, since
        // a single accepted line fits.
        if (units + lineUnits > maxUnits) {
            // sendFrame stands before && so that a later chunk is still tried after one has
            // failed.
            ok = sendFrame(EncodeCopyData(HandOverTag, JoinHandOverLines(chunk))) && ok;
            chunk.clear();
            units = 0;
        }
        chunk << line;
        units += lineUnits;
    }
    // An empty list still goes out as one message with empty text.
    if (!chunk.isEmpty() || lines.isEmpty())
        ok = sendFrame(EncodeCopyData(HandOverTag, JoinHandOverLines(chunk))) && ok;
    return ok;
}

bool InstanceClient::sendFrame(const QByteArray &frame)
{
    if (!isConnected())
        return false;
    // One deadline covers both writing and waiting for the answer, so the time-out is not granted
    // twice.
    QDeadlineTimer deadline(m_timeoutMs);
    m_socket->write(frame);
    while (m_socket->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !m_socket->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    QByteArray buffer;
    while (!deadline.hasExpired()) {
        // The answer may already have been read in during the write loop; waitForReadyRead would
        // then wait for further data that does not come.
        if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(int(deadline.remainingTime())))
            break;
        buffer += m_socket->readAll();
        InstanceMessage answer;
        const FrameResult result = DecodeFrame(buffer, answer);
        if (result == FrameResult::NeedMore)
            continue;
        // A zero result returns false but keeps the connection for the next message; the other
        // failures go on to the abort.
        if (result == FrameResult::Complete && answer.message == AckMessage)
            return answer.lParam != 0;
        break;
    }
    // No answer in time: a receiver that answers later must not be taken for the next message's answer.
    m_socket->abort();
    return false;
}
