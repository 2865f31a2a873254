#include "service/http_thread.h"

#include "core/funkce.h"
#include "core/settings.h"
#include "core/threadhandoff.h"
#include "platform/foreignlinks.h"
#include "platform/socketoptions.h"
#include "service/mimetypes.h"
#include "service/redirect.h"
#include "service/secretmask.h"
#include "service/sendratelimiter.h"
#include "service/tlscheck.h"
#include "service/tlsshare.h"
#include "service/workerregistry.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QUrl>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Stays null until SetSignInExchange is called; SignIn returns 1 in that case.
std::atomic<SignInExchangeFn> g_signInExchange{nullptr};

// The least bytes per write of a request body sent without a speed limit. Each write is a file read,
// a send and a wait for room on the socket: at the curl tool's 64 kB, eight uploads at once on
// loopback ran at 0.86–1.00 × eight curl processes for the same CPU time; at 1 MiB they used half of
// it and ran at 1.06–1.07 ×, with 512 kB 0.96–1.01 × and 2 MiB no better.
constexpr int UnlimitedWriteSize = 1024 * 1024;

// Seconds a connection may stay quiet before the kernel probes it, and between probes: a peer that
// vanished (suspend, a Wi-Fi or VPN change) then fails the call instead of holding it for ever.
constexpr long KeepAliveIdleSec = 60;
constexpr long KeepAliveIntervalSec = 60;

// The first bytes of an answer that go to the log; the rest is only counted.
constexpr qsizetype LoggedAnswerBytes = 1024;
// Masked before it is cut: a token or signature that crosses the cut is hidden whole. Longer than any.
constexpr qsizetype MaskedAnswerBytes = LoggedAnswerBytes + 4096;

// A bracketed literal for an IPv6 proxy address typed bare ("::1" would read as host ":" port "1").
QByteArray ProxyHostForUrl(const QByteArray &host)
{
    const QByteArray trimmed = host.trimmed();
    if (trimmed.count(':') < 2 || trimmed.startsWith('[') || trimmed.contains("://"))
        return trimmed;
    for (const char c : trimmed) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.' && c != '%')
            return trimmed;
    }
    return '[' + trimmed + ']';
}

// Each worker's constructor comes here, but libcurl's global setup should run once, before the
// first handle is made. The metatypes let the two classes travel in queued signals.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        qRegisterMetaType<HttpError>();
        qRegisterMetaType<TProgressNotify>();
    });
}

// Lines split at CR LF, CR or LF; a final line break does not make an empty last line.
QList<QByteArray> SplitLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\r' && c != '\n')
            continue;
        lines.append(text.mid(start, i - start));
        // Skips the LF of a CR LF pair, which would otherwise add an empty line: "a\r\n\r\nb"
        // gives "a", "" and "b".
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

// Only the first "=" separates name and value; later ones belong to the value and are encoded.
// "url=a?b=c" becomes "url=a%3Fb%3Dc", and a field without "=" is encoded whole.
QByteArray EncodeField(const QByteArray &field)
{
    const qsizetype eq = field.indexOf('=');
    if (eq < 0)
        return field.toPercentEncoding();
    return field.left(eq).toPercentEncoding() + '=' + field.mid(eq + 1).toPercentEncoding();
}

QByteArray SchemeOf(const QByteArray &url)
{
    const qsizetype colon = url.indexOf(':');
    return colon > 0 ? url.left(colon).toLower() : QByteArray();
}

// "host:port" of a socket address, an IPv6 address in brackets.
QString AddressText(const curl_sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address->addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return QString::fromLatin1(text) + u':' + QString::number(ntohs(in->sin_port));
    }
    if (address->family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address->addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return u'[' + QString::fromLatin1(text) + QStringLiteral("]:") + QString::number(ntohs(in6->sin6_port));
    }
    return QStringLiteral("?");
}

// The request line and the headers the worker asks libcurl to send, for the log. What the library
// adds by itself (cookies, proxy credentials, a multipart boundary) is left out.
QByteArray RequestHeadText(const QByteArray &method, const QByteArray &url, bool http10, const QByteArray &referer,
                           const curl_slist *headers, qint64 bodySize)
{
    const QUrl parsed(QString::fromUtf8(url));
    QByteArray target = parsed.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (parsed.hasQuery())
        target += '?' + parsed.query(QUrl::FullyEncoded).toUtf8();
    QByteArray head = method + ' ' + target + (http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    head += "Host: " + parsed.host(QUrl::FullyEncoded).toUtf8();
    if (parsed.port() > 0)
        head += ':' + QByteArray::number(parsed.port());
    head += "\r\nUser-Agent: Uploader/1.x\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\n";
    if (!referer.isEmpty())
        head += "Referer: " + referer + "\r\n";
    for (const curl_slist *header = headers; header; header = header->next) {
        const QByteArray line(header->data);
        if (!line.endsWith(':')) // "Name:" only takes a header of the library's away
            head += line + "\r\n";
    }
    if (bodySize >= 0)
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    return head;
}

struct FormFile
{
    std::unique_ptr<QFile> File;
    qint64 Size = 0; // announced in the request; the body carries exactly this many bytes of the file
    HttpThreadPrivate *Owner = nullptr;
};

struct CurlDeleter
{
    void operator()(CURL *handle) const
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};
struct MimeDeleter
{
    void operator()(curl_mime *mime) const
    {
        if (mime)
            curl_mime_free(mime);
    }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const
    {
        if (list)
            curl_slist_free_all(list);
    }
};

} // namespace

// What the socket callbacks of one libcurl handle point at. It lives as long as the handle, which may
// outlive its worker: the idle connections go on to the next worker with the handle.
struct SocketState
{
    QMutex lock;
    std::set<curl_socket_t> sockets;
    HttpThreadPrivate *owner = nullptr; // the worker using the handle; none while it is parked
};

struct HttpThreadPrivate
{
    THttpThread *q = nullptr;
    // Before the handle, which must be cleaned up first.
    std::shared_ptr<SharedTls> tls;
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<curl_mime, MimeDeleter> form;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::vector<std::unique_ptr<FormFile>> files;
    bool formHasParts = false;
    // Set after a failed request and used up by the next one, which then opens a new connection
    // instead of taking one from the pool.
    bool freshConnect = false;
    SendRateLimiter limiter;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::shared_ptr<SocketState> socketState = std::make_shared<SocketState>();
    std::atomic<int> sendBufferSize{0};
    std::atomic<int> recvBufferSize{0};

    mutable QMutex secretLock;
    QList<QByteArray> secrets;
    // The requests carry a token or password, so redirects stay on their host.
    bool credentials = false;
    bool proxyInUse = false;

    // State of the running transfer.
    std::exception_ptr callbackError;
    bool userStopped = false;
    bool timedOut = false;
    int readTimeoutMs = 0;
    qint64 lastActivityMs = 0;
    curl_off_t lastUl = 0;
    curl_off_t lastDl = 0;
    bool sendBegun = false;
    bool sendEnded = false;
    bool recvBegun = false;
    bool connecting = false; // a socket was opened for this request and its connection is not reported yet
    int statusCode = 0;
    QByteArray requestHead;
    QByteArray statusLine;
    QByteArray responseHeaders;
    QByteArray location;

    // The send size is not a socket option: a fixed SO_SNDBUF switches off the kernel's autotuning
    // and caps an upload at that size per round trip (24 kB gave 1.6 MB/s on loopback).
    void ApplyBufferSizes(curl_socket_t socket) const
    {
        const int recv = recvBufferSize.load();
        if (recv > 0)
            SetSocketReceiveBuffer(socket, recv);
    }
};

// libcurl's callbacks; no exception may cross them, so one thrown by a hook is kept and raised again
// after the transfer.
struct HttpCallbacks
{
    // libcurl calls this during a transfer even when no bytes move, so a stop and a timeout are
    // noticed on a silent connection too. A return value other than 0 aborts the request; the flag
    // set before it tells Perform the reason.
    static int XferInfo(void *data, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
    {
        auto *d = static_cast<HttpThreadPrivate *>(data);
        THttpThread *q = d->q;
        if (q->m_stopRequested.load()) {
            d->userStopped = true;
            return 1;
        }
        try {
            const qint64 now = q->NowMs();
            // Bytes in either direction restart the idle time. With a timeout of 60000 ms a slow
            // but steady transfer may run for hours, while 60001 ms without a byte end it.
            const bool moved = ulnow != d->lastUl || dlnow != d->lastDl;
            if (moved)
                d->lastActivityMs = now;
            else if (d->readTimeoutMs > 0 && now - d->lastActivityMs > d->readTimeoutMs) {
                d->timedOut = true;
                return 1;
            }
            // A request without a body has an ultotal of 0, so a GET raises no events of mode 1,
            // the sending side. Once an answer has begun, no sending is announced any more.
            if (ultotal > 0 && !d->sendBegun && !d->recvBegun) {
                d->sendBegun = true;
                q->WorkBegin(1, ultotal);
            }
            if (d->sendBegun && !d->sendEnded && ulnow != d->lastUl) {
                d->lastUl = ulnow;
                q->Work(1, ulnow);
                if (ulnow >= ultotal) {
                    d->sendEnded = true;
                    q->WorkEnd(1);
                }
            }
            if (d->recvBegun && dlnow != d->lastDl) {
                d->lastDl = dlnow;
                q->Work(0, dlnow);
            }
            d->lastUl = ulnow;
            d->lastDl = dlnow;
        } catch (...) {
            d->callbackError = std::current_exception();
            return 1;
        }
        return 0;
    }

    // libcurl passes one header line per call. A status line starts a new head, and a request may
    // bring several, such as an interim 100 before the 200, so what was collected for the earlier
    // one is dropped. "HTTP/1.1 404 Not Found" is split at the spaces and gives 404; a line
    // without a code gives 0.
    static size_t Header(char *buffer, size_t size, size_t count, void *data)
    {
        auto *d = static_cast<HttpThreadPrivate *>(data);
        THttpThread *q = d->q;
        const size_t length = size * count;
        const QByteArray line(buffer, qsizetype(length));
        if (line.startsWith("HTTP/")) {
            d->statusLine = line.trimmed();
            d->responseHeaders.clear();
            d->location.clear();
            const QList<QByteArray> parts = d->statusLine.split(' ');
            d->statusCode = parts.size() > 1 ? parts.at(1).toInt() : 0;
            return length;
        }
        // The empty line ends the head. Status, type and length are known by now and no body byte
        // has been delivered, so the hooks can still decide where the body goes.
        if (line.trimmed().isEmpty()) {
            try {
                char *effective = nullptr;
                curl_easy_getinfo(d->curl.get(), CURLINFO_EFFECTIVE_URL, &effective);
                q->AddLog(QStringLiteral("URL: ") + QString::fromUtf8(effective ? effective : "") +
                          QStringLiteral("\r\n"));
                const QByteArray head = d->requestHead.trimmed();
                const qsizetype firstBreak = head.indexOf("\r\n");
                q->AddLog(QString::fromUtf8(firstBreak < 0 ? head : head.left(firstBreak)));
                q->AddLog(QString::fromUtf8(firstBreak < 0 ? QByteArray() : head.mid(firstBreak + 2)));
                q->AddLog(QString::fromUtf8(d->statusLine));
                q->AddLog(QString::fromUtf8(d->responseHeaders.trimmed()));
                // Heads below 200 are interim: they are logged, but the hooks wait for the real
                // answer.
                if (d->statusCode >= 200) {
                    char *type = nullptr;
                    curl_easy_getinfo(d->curl.get(), CURLINFO_CONTENT_TYPE, &type);
                    curl_off_t length = -1;
                    curl_easy_getinfo(d->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                    q->HeadersReceived(d->statusCode, QByteArray(type ? type : ""), qint64(length));
                    // A server may answer before the whole body was sent or its end was noticed,
                    // so the sending side is closed here, before the receiving side opens.
                    if (d->sendBegun && !d->sendEnded) {
                        d->sendEnded = true;
                        q->WorkEnd(1);
                    }
                    if (!d->recvBegun) {
                        d->recvBegun = true;
                        curl_off_t contentLength = -1;
                        curl_easy_getinfo(d->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
                        // An unknown length is -1 in libcurl; HeadersReceived gets it as it is,
                        // WorkBegin gets 0.
                        q->WorkBegin(0, std::max<curl_off_t>(contentLength, 0));
                    }
                }
            } catch (...) {
                d->callbackError = std::current_exception();
                // A count that differs from the line's length makes libcurl abort; Perform then
                // raises the kept exception.
                return 0;
            }
            return length;
        }
        d->responseHeaders += line;
        if (line.left(9).toLower() == "location:")
            d->location = line.mid(9).trimmed();
        return length;
    }

    static size_t Write(char *buffer, size_t size, size_t count, void *data)
    {
        auto *d = static_cast<HttpThreadPrivate *>(data);
        try {
            // A refusal by WriteBody and an exception both give 0, which libcurl takes as a write
            // error. After a mere refusal there is no kept exception, and Perform throws one made
            // from libcurl's own code and text.
            return d->q->WriteBody(buffer, qsizetype(size * count)) ? size * count : 0;
        } catch (...) {
            d->callbackError = std::current_exception();
            return 0;
        }
    }

    // The connection is up (or a kept one is taken), TLS included, and the request goes out next.
    static int Prerequest(void *data, char *, char *, int, int)
    {
        auto *d = static_cast<HttpThreadPrivate *>(data);
        if (std::exchange(d->connecting, false)) {
            d->q->AddLog(QStringLiteral("Status: Connected. [2]"));
            d->q->AddLog(QStringLiteral("Connected ") + NowText());
            d->q->AddLog(QString());
        }
        return CURL_PREREQFUNC_OK;
    }

    static curl_socket_t OpenSocket(void *data, curlsocktype, struct curl_sockaddr *address)
    {
        auto *state = static_cast<SocketState *>(data);
        QMutexLocker locker(&state->lock);
        HttpThreadPrivate *d = state->owner;
        if (!d || d->q->m_stopRequested.load())
            return CURL_SOCKET_BAD;
        const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (s == CURL_SOCKET_BAD)
            return s;
        CountConnectionOpened();
        d->connecting = true;
        d->q->AddLog(QStringLiteral("Status: Connecting to ") + AddressText(address) + QStringLiteral(". [1]"));
        state->sockets.insert(s);
        return s;
    }

    static int SocketOptions(void *data, curl_socket_t socket, curlsocktype)
    {
        auto *state = static_cast<SocketState *>(data);
        QMutexLocker locker(&state->lock);
        if (state->owner)
            state->owner->ApplyBufferSizes(socket);
        return CURL_SOCKOPT_OK;
    }

    static int CloseSocket(void *data, curl_socket_t socket)
    {
        auto *state = static_cast<SocketState *>(data);
        // Under the lock, so that a disconnect from another thread never meets a reused descriptor.
        QMutexLocker locker(&state->lock);
        state->sockets.erase(socket);
        ::close(socket);
        if (HttpThreadPrivate *d = state->owner) {
            d->q->AddLog(QStringLiteral("Status: Disconnected. [4]"));
            d->q->AddLog(QStringLiteral("Disonnected ") + NowText());
        }
        return 0;
    }

    // A file that changed its length while it is sent would leave the body shorter or longer than the
    // request announced: the host would wait for bytes that never come, or read the end of the form as
    // file content. The transfer fails instead, and the item's retry sends the file as it is then.
    static size_t ReadFile(char *buffer, size_t size, size_t count, void *data)
    {
        auto *file = static_cast<FormFile *>(data);
        HttpThreadPrivate *d = file->Owner;
        const qint64 left = file->Size - file->File->pos();
        if (left <= 0)
            return 0;
        const size_t allowed =
            d->limiter.Acquire(size_t(std::min<qint64>(qint64(size * count), left)), d->q->m_stopRequested);
        if (allowed == 0)
            return CURL_READFUNC_ABORT;
        const qint64 got = file->File->read(buffer, qint64(allowed));
        if (got < 0)
            return CURL_READFUNC_ABORT;
        if (got == 0 || (got == left && file->File->size() > file->Size)) {
            d->callbackError = std::make_exception_ptr(HttpError(
                HttpErrorKind::FileOpen,
                QStringLiteral("The file \"%1\" changed its size while it was sent").arg(file->File->fileName())));
            return CURL_READFUNC_ABORT;
        }
        return size_t(got);
    }

    // libcurl rewinds the file through this when the form has to go out again, for example after a
    // 307, where Perform repeats the POST.
    static int SeekFile(void *data, curl_off_t offset, int origin)
    {
        auto *file = static_cast<FormFile *>(data);
        if (origin != SEEK_SET)
            return CURL_SEEKFUNC_CANTSEEK;
        return file->File->seek(offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }
};

// ---------------------------------------------------------------------------------------------------

qint64 MonotonicMs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, which the timeouts and speeds
    // rely on.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int EffectiveReadTimeoutMs(int readTimeoutMs)
{
    // 30000 gives 0, which switches the check in XferInfo off; 30001 is used as it is.
    return readTimeoutMs > 30000 ? readTimeoutMs : 0;
}

void SetSignInExchange(SignInExchangeFn exchange)
{
    g_signInExchange.store(exchange);
}

// ---------------------------------------------------------------------------------------------------

THttpThread::THttpThread(QObject *parent)
    : QThread(parent)
    , d(std::make_unique<HttpThreadPrivate>())
    , m_clock(&MonotonicMs)
{
    setObjectName(QStringLiteral("THttpThread"));
    d->q = this;
    {
        RegisterWorker(this);
    }
    connect(this, &QThread::finished, this, [this] {
        HandOverAcquire(this);
        if (!m_abandoned.load())
            emit OnFree(this);
        deleteLater();
    });
    try {
        GlobalInit();
        // One certificate store and TLS session cache for the whole program; an extra trusted CA (tests,
        // private deployments) comes on top of the system's bundle. The handle of an ended worker is
        // taken over with its idle connections.
        d->tls = AcquireSharedTls();
        if (IdleHandle idle = TakeIdleHandle(d->tls); idle.Curl) {
            d->curl.reset(idle.Curl);
            d->socketState = std::static_pointer_cast<SocketState>(std::move(idle.State));
        } else {
            d->curl.reset(curl_easy_init());
        }
        {
            QMutexLocker locker(&d->socketState->lock);
            d->socketState->owner = d.get();
        }
        if (CurlSupportsTls()) {
            AddLog(QStringLiteral("OK SSL loaded"));
            m_sslLoaded = true;
        } else {
            AddLog(QStringLiteral("NO DLLs"));
        }
        CURL *h = d->curl.get();
        if (!h)
            return;
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, d->errorBuffer);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L); // followed by Perform, which repairs the targets
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Uploader/1.x");
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        // The cookie engine on, without a file. Not by CURLOPT_COOKIEFILE "": this libcurl's
        // curl_easy_reset drops (and leaks) the file list that makes, and handles are reset to be handed
        // on. A header line with no cookie starts the engine and adds nothing.
        curl_easy_setopt(h, CURLOPT_COOKIELIST, "Set-Cookie:");
        curl_easy_setopt(h, CURLOPT_PROXY, ""); // no proxy from the environment, only SetProxy's
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &HttpCallbacks::XferInfo);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, d.get());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpCallbacks::Header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, d.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpCallbacks::Write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, d.get());
        // Received bytes per write: the curl tool's size. With the library's 16 kB a loopback download
        // ran at three quarters of curl's rate, with six times as many reads, writes and callbacks.
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 102400L);
        // No debug output: over TLS libcurl formats a text for every record it sends for it. The lines of
        // the log come from the socket and request callbacks instead, the request head from Perform.
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &HttpCallbacks::Prerequest);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, d.get());
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &HttpCallbacks::OpenSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, d->socketState.get());
        curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &HttpCallbacks::SocketOptions);
        curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, d->socketState.get());
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &HttpCallbacks::CloseSocket);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, d->socketState.get());
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, KeepAliveIdleSec);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, KeepAliveIntervalSec);

        if (const QString problem = AttachSharedTls(h, d->tls); !problem.isEmpty())
            AddLog(problem);
    } catch (...) {
        // The worker is still returned; its requests fail and are reported.
    }
}

THttpThread::~THttpThread()
{
    {
        UnregisterWorker(this);
    }
    // A worker that never ran still holds its client; after run this call finds nothing left to
    // free.
    ReleaseClient();
}

void THttpThread::ReleaseClient()
{
    try {
        // A worker that ended normally may leave its handle, and with it any connection kept for calls
        // safe to resend, to the next; its cookies and options go. A stopped one closes everything.
        if (CURL *h = d->curl.get(); h && m_leaveConnections && !m_stopRequested.load() && !d->freshConnect) {
            curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
            curl_easy_reset(h);
            // Nothing of this worker's may reach the next one through the handle.
            d->form.reset();
            d->headers.reset();
            d->files.clear();
            {
                QMutexLocker locker(&d->socketState->lock);
                d->socketState->owner = nullptr;
            }
            ParkIdleHandle(d->tls, {d->curl.release(), d->socketState});
        }
        d->curl.reset();
        d->form.reset();
        d->headers.reset();
        d->files.clear();
        d->formHasParts = false;
    } catch (...) {
    }
}

void THttpThread::SetProxy(bool enabled, const QByteArray &host, int proxyType, const QByteArray &password,
                           const QByteArray &userName, int port)
{
    CURL *h = d->curl.get();
    if (!enabled || host.isEmpty() || !h)
        return;
    long type = 0;
    switch (proxyType) {
    case 0:
        type = CURLPROXY_HTTP;
        break;
    case 1:
        type = CURLPROXY_SOCKS4;
        break;
    case 2:
        type = CURLPROXY_SOCKS4A;
        break;
    case 3:
        type = CURLPROXY_SOCKS5_HOSTNAME;
        break;
    default:
        return;
    }
    curl_easy_setopt(h, CURLOPT_PROXY, ProxyHostForUrl(host).constData());
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, type);
    d->proxyInUse = true;
    curl_easy_setopt(h, CURLOPT_PROXYPORT, long(port));
    if (!userName.isEmpty() && !password.isEmpty()) {
        AddMaskedValue(password);
        AddMaskedValue(userName);
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, userName.constData());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, password.constData());
        if (proxyType == 0)
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    }
}

void THttpThread::SetProxy(const ProxySettings &proxy)
{
    SetProxy(proxy.Enabled, proxy.Host, proxy.Type, proxy.Password, proxy.UserName, proxy.Port);
}

void THttpThread::SetMaxSpeed(int kilobytesPerSecond)
{
    // 100 becomes 102400 bytes per second; 0 or a negative value means no limit.
    d->limiter.SetRate(qint64(std::max(kilobytesPerSecond, 0)) * 1024);
}

void THttpThread::SetSendBufferSize(int bytes)
{
    // Read by Perform for each request, so a change waits for the next one; 0 leaves libcurl's
    // size.
    d->sendBufferSize.store(std::max(bytes, 0));
}

void THttpThread::SetRecvBufferSize(int bytes)
{
    d->recvBufferSize.store(std::max(bytes, 0));
    QMutexLocker locker(&d->socketState->lock);
    if (d->socketState->owner != d.get())
        return; // the handle went on to another worker
    for (curl_socket_t s : d->socketState->sockets)
        d->ApplyBufferSizes(s);
}

void THttpThread::ClearCookies()
{
    if (d->curl)
        curl_easy_setopt(d->curl.get(), CURLOPT_COOKIELIST, "ALL");
}

void THttpThread::AddFormField(const QByteArray &name, const QString &value)
{
    if (!d->curl)
        return;
    if (!d->form)
        d->form.reset(curl_mime_init(d->curl.get()));
    const QByteArray bytes = m_utf8Fields ? value.toUtf8() : value.toLocal8Bit();
    curl_mimepart *part = curl_mime_addpart(d->form.get());
    curl_mime_name(part, name.constData());
    curl_mime_data(part, bytes.constData(), size_t(bytes.size()));
    d->formHasParts = true;
    AddLog(QStringLiteral("AddFormField: ") + QString::fromUtf8(name) + QStringLiteral(" = ") +
           (IsSecretFieldName(name) ? QStringLiteral("***") : value));
}

void THttpThread::AddFormFile(const QByteArray &fieldName, const QString &path, const QByteArray &fileName,
                              const QByteArray &contentType)
{
    if (!d->curl)
        return;
    PathRefusal refusal = PathRefusal::None;
    QString error;
    std::unique_ptr<QFile> opened = OpenRegularFile(path, std::nullopt, &refusal, &error);
    if (!opened)
        throw HttpError(HttpErrorKind::FileOpen, QStringLiteral("Cannot open file \"%1\". %2").arg(path, error));
    AddFormFile(fieldName, path, std::move(opened), fileName, contentType);
}

void THttpThread::AddFormFile(const QByteArray &fieldName, const QString &path, std::unique_ptr<QFile> opened,
                              const QByteArray &fileName, const QByteArray &contentType)
{
    if (!d->curl)
        return;
    auto file = std::make_unique<FormFile>();
    file->Owner = d.get();
    file->File = std::move(opened);
    file->Size = file->File->size();
    const QString namePart = QFileInfo(path).fileName();
    QByteArray sentName = fileName;
    if (sentName.isEmpty())
        sentName = m_utf8Fields ? namePart.toUtf8() : namePart.toLocal8Bit();
    const QByteArray type = contentType.isEmpty()
                                ? MimeTypeForFileName(fileName.isEmpty() ? namePart : QString::fromUtf8(fileName))
                                : contentType;
    if (!d->form)
        d->form.reset(curl_mime_init(d->curl.get()));
    curl_mimepart *part = curl_mime_addpart(d->form.get());
    curl_mime_name(part, fieldName.constData());
    curl_mime_filename(part, sentName.constData());
    curl_mime_type(part, type.constData());
    curl_mime_data_cb(part, curl_off_t(file->Size), &HttpCallbacks::ReadFile, &HttpCallbacks::SeekFile, nullptr,
                      file.get());
    d->files.push_back(std::move(file));
    d->formHasParts = true;
}

qint64 THttpThread::FormFileBytes() const
{
    qint64 bytes = 0;
    for (const auto &file : d->files)
        bytes += file->Size;
    return bytes;
}

void THttpThread::SetClock(MsClock clock)
{
    m_clock = clock ? std::move(clock) : MsClock(&MonotonicMs);
}

void THttpThread::AddSecret(const QByteArray &secret)
{
    if (secret.isEmpty())
        return;
    // From now on Perform refuses a redirect to another host.
    d->credentials = true;
    AddMaskedValue(secret);
}

void THttpThread::AddMaskedValue(const QByteArray &secret)
{
    if (secret.isEmpty())
        return;
    QMutexLocker locker(&d->secretLock);
    if (!d->secrets.contains(secret))
        d->secrets.append(secret);
}

QString THttpThread::Mask(const QString &line) const
{
    QMutexLocker locker(&d->secretLock);
    return MaskKnownSecrets(line, d->secrets);
}

QByteArray THttpThread::ResponseText() const
{
    // Lines are joined with CR LF whatever the answer used, so "a\nb" comes back as "a\r\nb\r\n".
    QByteArray text;
    for (const QByteArray &line : m_response)
        text += line + "\r\n";
    return text;
}

QStringList THttpThread::TakeLog()
{
    // The log has no lock: take it while the worker waits in Synchronize or after it has ended.
    return std::exchange(m_workerLog, {});
}

void THttpThread::AddLog(const QString &line)
{
    // Masked on entry, so a value must be registered before a line that holds it is logged.
    m_workerLog.append(Mask(line));
}

void THttpThread::LogErrorBody(const QByteArray &body)
{
    AddLog(QString());
    AddAnswerStart(body);
    AddLog(QString());
}

void THttpThread::AddAnswerStart(const QByteArray &answer)
{
    if (answer.size() <= LoggedAnswerBytes) {
        AddLog(QString::fromUtf8(answer));
        return;
    }
    const QString start = Mask(QString::fromUtf8(answer.left(MaskedAnswerBytes))).left(LoggedAnswerBytes);
    m_workerLog.append(start + QStringLiteral(" ... (%1 bytes)").arg(answer.size()));
}

void THttpThread::SetHttpsOnly()
{
    // Perform also needs this flag to set m_verifiedHttps; without it that stays false even for an
    // https request.
    m_httpsOnly = true;
    if (CURL *h = d->curl.get()) {
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    }
}

namespace {

// libcurl's own account of the request just made: its effective URL's scheme and the peer's check.
bool RequestWasVerifiedHttps(CURL *h)
{
    char *effective = nullptr;
    long verifyResult = -1;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective ||
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verifyResult) != CURLE_OK)
        return false;
    CURLU *url = curl_url();
    char *scheme = nullptr;
    const bool https = url && curl_url_set(url, CURLUPART_URL, effective, 0) == CURLUE_OK &&
                       curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
                       qstricmp(scheme, "https") == 0;
    curl_free(scheme);
    curl_url_cleanup(url);
    return https && verifyResult == 0;
}

} // namespace

qint64 THttpThread::NowMs() const
{
    return m_clock();
}

void THttpThread::Perform(Method method, const QByteArray &url, const QByteArray &body, const QByteArray &contentType,
                          const QByteArray &referer)
{
    CURL *h = d->curl.get();
    if (!h)
        throw HttpError(HttpErrorKind::General, QStringLiteral("No HTTP client"));
    QByteArray current = url;
    int redirects = 0;
    bool verifiedHttps = m_httpsOnly;
    m_verifiedHttps = false;
    for (;;) {
        const QByteArray scheme = SchemeOf(current);
        if (scheme == "https" && !m_sslLoaded)
            throw HttpError(HttpErrorKind::NoTls, QStringLiteral("IOHandler value is not valid"));
        curl_easy_setopt(h, CURLOPT_URL, current.constData());
        switch (method) {
        case Method::Get:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case Method::PostForm:
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.constData());
            break;
        case Method::PostMultipart:
            curl_easy_setopt(h, CURLOPT_MIMEPOST, d->form.get());
            break;
        }
        const bool http10 = method == Method::PostMultipart && !m_keepProtocolVersion;
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));

        curl_slist *headers = nullptr;
        headers = curl_slist_append(headers, "Connection: Keep-Alive");
        headers = curl_slist_append(headers, "Accept-Language: en");
        headers = curl_slist_append(headers, "Accept-Charset: iso-8859-1, utf-8, utf-16");
        headers = curl_slist_append(headers, "Expect:");
        if (!contentType.isEmpty() && method != Method::PostMultipart)
            headers = curl_slist_append(headers, QByteArray("Content-Type: " + contentType).constData());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        d->headers.reset(headers);
        curl_easy_setopt(h, CURLOPT_REFERER, referer.isEmpty() ? nullptr : referer.constData());
        // libcurl sends a request again by itself when a reused connection turns out dead before the
        // answer: for a POST the service may have taken it already. A POST therefore goes out on a
        // fresh connection, closed after the answer, and the program's own retry rule is its only
        // retry; only the calls the service may get twice without harm use kept-alive connections.
        const bool freshPost = method != Method::Get && !IsResendSafeCall(current);
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, freshPost || d->freshConnect ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, freshPost ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         long(m_connectTimeoutMs > 0 ? m_connectTimeoutMs : DefaultConnectTimeoutMs));
        // Bytes per write of the request body; the library keeps it within 16 kB .. 2 MB. Without a
        // speed limit the size only sets into how many reads, sends and waits the body is cut: below
        // the curl tool's 64 kB an upload took up to a third more CPU time than curl's.
        if (int send = d->sendBufferSize.load(); send > 0) {
            if (d->limiter.Rate() <= 0)
                send = std::max(send, UnlimitedWriteSize);
            curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, long(send));
        }
        d->freshConnect = false;

        d->callbackError = nullptr;
        d->userStopped = false;
        d->timedOut = false;
        d->readTimeoutMs = EffectiveReadTimeoutMs(m_readTimeoutMs);
        if (d->readTimeoutMs == 0)
            d->readTimeoutMs = std::max(m_silentLimitMs, 0);
        d->lastActivityMs = NowMs();
        d->lastUl = 0;
        d->lastDl = 0;
        d->sendBegun = d->sendEnded = d->recvBegun = false;
        d->statusCode = 0;
        d->requestHead = RequestHeadText(method == Method::Get ? "GET" : "POST", current, http10, referer, headers,
                                         method == Method::PostForm ? body.size() : -1);
        d->statusLine.clear();
        d->responseHeaders.clear();
        d->location.clear();
        d->errorBuffer[0] = 0;
        m_responseStream.clear();

        const CURLcode rc = curl_easy_perform(h);

        const bool failed = rc != CURLE_OK || d->callbackError;
        try {
            if (d->sendBegun && !d->sendEnded) {
                d->sendEnded = true;
                WorkEnd(1);
            }
            if (d->recvBegun)
                WorkEnd(0);
        } catch (...) {
            if (!failed)
                throw;
        }
        if (d->callbackError)
            std::rethrow_exception(std::exchange(d->callbackError, nullptr));
        if (rc != CURLE_OK) {
            const QString message =
                d->errorBuffer[0] ? QString::fromUtf8(d->errorBuffer) : QString::fromUtf8(curl_easy_strerror(rc));
            if (m_stopRequested.load() || d->userStopped)
                throw HttpError(HttpErrorKind::General, QStringLiteral("User stop"));
            if (d->timedOut || rc == CURLE_OPERATION_TIMEDOUT)
                throw HttpError(HttpErrorKind::ReadTimeout, QStringLiteral("Read timed out."))
                    .WithCause(NetCause::NoAnswer);
            long connectCode = 0;
            curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
            switch (rc) {
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
                throw HttpError(HttpErrorKind::Tls, message).WithCause(NetCause::Certificate);
            case CURLE_UNSUPPORTED_PROTOCOL:
                if (scheme == "https" && !CurlSupportsTls())
                    throw HttpError(HttpErrorKind::NoTls, message);
                throw HttpError(HttpErrorKind::General, message);
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                throw HttpError(HttpErrorKind::Socket, message).WithCause(NetCause::NameNotFound);
            case CURLE_COULDNT_CONNECT:
                throw HttpError(HttpErrorKind::Socket, message)
                    .WithCause(d->proxyInUse ? NetCause::ProxyRefused : NetCause::NoAnswer);
            case CURLE_PROXY:
                throw HttpError(HttpErrorKind::Socket, message).WithCause(NetCause::ProxyRefused);
            default:
                // A tunnel the proxy would not open ends as a receive error with its answer's code.
                throw HttpError(HttpErrorKind::Socket, message)
                    .WithCause(connectCode >= 300 ? NetCause::ProxyRefused : NetCause::NoAnswer);
            }
        }

        verifiedHttps = verifiedHttps && RequestWasVerifiedHttps(h);
        const int code = d->statusCode;
        const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        if (redirect && !d->location.isEmpty() && redirects < 5) {
            ++redirects;
            const QByteArray target = RepairRedirectTarget(d->location, current);
            const QByteArray targetScheme = SchemeOf(target);
            if (targetScheme != "http" && targetScheme != "https")
                throw HttpError(HttpErrorKind::General,
                                QStringLiteral("Invalid redirect target: ") + QString::fromUtf8(d->location));
            if (scheme == "https" && targetScheme == "http")
                throw HttpError(HttpErrorKind::General,
                                QStringLiteral("Redirect from https to http refused: ") + QString::fromUtf8(target));
            // A 307/308 would send the token or password on to the other host with the body.
            // Refused, the call has failed: it is no answer of the service.
            if (d->credentials && !SameHost(target, current)) {
                AddLog(QStringLiteral("REDIR refused, another host: ") + QString::fromUtf8(target));
                throw HttpError(HttpErrorKind::General,
                                QStringLiteral("Redirect (%1) to another host refused: ").arg(code) +
                                    QString::fromUtf8(target));
            }
            if (code == 303 || ((code == 301 || code == 302) && method != Method::Get))
                method = Method::Get;
            AddLog(QStringLiteral("REDIR: ") + QString::fromUtf8(target) + QStringLiteral(" (") +
                   (method == Method::Get ? QStringLiteral("GET") : QStringLiteral("POST")) + u'/' +
                   QString::number(redirects) + u')');
            AddLog(QString());
            current = target;
            continue;
        }
        if (code >= 300 && (redirect || code >= 400)) {
            const QByteArray errorBody = std::exchange(m_responseStream, {});
            throw HttpError(HttpErrorKind::Protocol, QString::fromUtf8(d->statusLine), code, errorBody)
                .WithCause(code == 407 ? NetCause::ProxyRefused : NetCause::Other);
        }
        m_verifiedHttps = verifiedHttps;
        return;
    }
}

// Empty fields are skipped and the rest joined with "&": with encoding, "a=1", "" and "b=x y" are
// posted as "a=1&b=x%20y". With no field left the request is a GET. After a stop it returns false
// without a report.
bool THttpThread::Request(const QByteArray &url, const QList<QByteArray> &fields, bool encodeFields,
                          const QByteArray &contentType, bool readAnswer, const QByteArray &referer)
{
    if (m_stopRequested.load())
        return false;
    m_responseStream.clear();
    bool result = false;
    bool load = readAnswer;
    try {
        if (url.isEmpty())
            throw HttpError(HttpErrorKind::General, QStringLiteral("Empty url"));
        QByteArray body;
        bool post = false;
        const bool logFields = !url.contains(MakerDomainMarker);
        for (const QByteArray &field : fields) {
            if (field.isEmpty())
                continue;
            if (logFields)
                AddLog(QStringLiteral("POST: ") + QString::fromUtf8(field));
            if (post)
                body += '&';
            body += encodeFields ? EncodeField(field) : field;
            post = true;
        }
        if (post) {
            AddLog(QString());
            Perform(Method::PostForm, url, body,
                    contentType.isEmpty() ? QByteArray("application/x-www-form-urlencoded") : contentType, referer);
        } else {
            Perform(Method::Get, url, {}, contentType, referer);
        }
        result = true;
    } catch (const HttpError &error) {
        AddLog(QStringLiteral("URL: ") + QString::fromUtf8(url));
        ReportError(error, "GetUrl");
        const int code = error.ResponseCode();
        // A 301 or 302 that Perform did not follow still counts as success.
        result = error.Message().contains(QStringLiteral("302 Found")) || code == 301 || code == 302;
        if (result || code >= 500)
            load = false;
        if (error.Kind() == HttpErrorKind::Protocol) {
            LogErrorBody(error.ErrorBody());
            // The body of the error answer becomes the response, so callers can read it through
            // ResponseText even when the result is false. After other failures below 500 that are
            // no redirect, load stays as asked, and what arrived before the break is taken.
            m_response = SplitLines(error.ErrorBody());
            load = false;
        }
        d->freshConnect = true;
    } catch (const std::exception &error) {
        AddLog(QStringLiteral("URL: ") + QString::fromUtf8(url));
        ReportError(error, "GetUrl");
        d->freshConnect = true;
    }
    if (load)
        LoadResponse();
    return result;
}

// Perform's errors are caught in the inner block, which may still turn a 302 into success; the
// outer one takes the failed URL checks. As Perform moves an error body into the exception,
// LoadResponse then finds an empty stream, and the body goes to the log instead.
bool THttpThread::Send()
{
    bool result = false;
    try {
        if (m_url.isEmpty())
            throw HttpError(HttpErrorKind::General, QStringLiteral("Empty url"));
        if (!m_url.startsWith("http"))
            throw HttpError(HttpErrorKind::General, QStringLiteral("Wrong url"));
        AddLog(QString());
        try {
            if (d->formHasParts)
                Perform(Method::PostMultipart, m_url, {}, {}, m_referer);
            else
                Perform(Method::Get, m_url, {}, {}, m_referer);
            result = true;
        } catch (const HttpError &error) {
            ReportError(error, "Send(1)");
            result = error.Message().contains(QStringLiteral("302 Found"));
            if (error.Kind() == HttpErrorKind::Protocol)
                LogErrorBody(error.ErrorBody());
            d->freshConnect = true;
        }
        if (m_readAnswer)
            LoadResponse();
    } catch (const std::exception &error) {
        // Nothing was sent, so this is a failure.
        ReportError(error, "Send(2)");
        result = false;
    }
    return result;
}

void THttpThread::LoadResponse()
{
    try {
        m_response = SplitLines(m_responseStream);
        AddLog(QString());
        AddAnswerStart(m_responseStream);
        AddLog(QString());
        m_responseStream.clear();
    } catch (const std::exception &error) {
        ReportError(error, "Read");
    }
}

void THttpThread::WaitSeconds(int count)
{
    for (int second = 0; second < count && !m_stopRequested.load(); ++second) {
        // 20 slices of 50 ms make a second, so a stop is noticed after about 50 ms and not after
        // the whole wait.
        for (int slice = 0; slice < 20 && !m_stopRequested.load(); ++slice)
            QThread::msleep(50);
    }
}

int THttpThread::SignIn(TAcc *account, int mode)
{
    const SignInExchangeFn exchange = g_signInExchange.load();
    if (!exchange) {
        AddLog(QStringLiteral("SignIn: no sign-in exchange installed"));
        return 1;
    }
    return exchange(*this, account, mode);
}

void THttpThread::ReportError(const HttpError &error, const QByteArray &place)
{
    // After a stop, errors are to be expected, as Disconnect breaks the transfer, so they are
    // neither logged nor passed to OnError.
    if (m_stopRequested.load())
        return;
    m_lastException = error;
    QString className = QString::fromLatin1(error.ClassName());
    const qsizetype eid = className.indexOf(QStringLiteral("EId"));
    if (eid >= 0)
        className.remove(eid, 3);
    QString message = error.Message();
    const qsizetype crlf = message.indexOf(QStringLiteral("\r\n"));
    if (crlf >= 0)
        message.replace(crlf, 2, QStringLiteral("/"));
    m_lastError = Mask(QStringLiteral("UP: ") + QString::fromLatin1(place) + QStringLiteral(" (") + className + u':' +
                       message + u')');
    AddLog(m_lastError);
    // Replaced after logging: the log keeps the cause, while OnError gets the short text.
    if (error.Kind() == HttpErrorKind::NoTls)
        m_lastError = QStringLiteral("Error: Download additional DLLs");
    Synchronize([this] { emit OnError(this, m_lastException, m_lastError); });
}

void THttpThread::ReportError(const std::exception &error, const QByteArray &place)
{
    if (const auto *httpError = dynamic_cast<const HttpError *>(&error))
        ReportError(*httpError, place);
    else
        ReportError(HttpError(HttpErrorKind::General, QString::fromLocal8Bit(error.what())), place);
}

// Returns true once a forced end is due. Calls at 0 and 5000 ms disconnect and return false; one
// at 20001 ms sets m_forceKill and returns true. The stop flag is set before Disconnect, so a
// worker woken by it opens no new socket.
bool THttpThread::RequestStop()
{
    m_stopRequested.store(true);
    requestInterruption();
    const qint64 now = NowMs();
    if (!m_firstStopTick)
        m_firstStopTick = now;
    else if (now - *m_firstStopTick > 20000)
        m_forceKill.store(true);
    if (m_forceKill.load())
        return true;
    Disconnect();
    return false;
}

void THttpThread::ForceStop()
{
    // An abandoned worker emits neither OnFree nor OnProgress, and Synchronize no longer waits for
    // a call that has not begun.
    m_abandoned.store(true);
    m_stopRequested.store(true);
    requestInterruption();
    Disconnect();
}

void THttpThread::Disconnect()
{
    // Shutting the sockets down wakes the transfer blocked on them; libcurl then fails the request.
    // The sockets of a handle that went on to another worker are that worker's.
    QMutexLocker locker(&d->socketState->lock);
    if (d->socketState->owner != d.get())
        return;
    for (curl_socket_t s : d->socketState->sockets)
        ::shutdown(s, SHUT_RDWR);
}

void THttpThread::Synchronize(const std::function<void()> &fn)
{
    if (m_abandoned.load())
        return;
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    // Not a blocking-queued call: a creator whose event loop has ended would never run it, and the
    // worker would wait for ever. A call that has not begun when the worker is abandoned is dropped.
    // Standard locks, not Qt's: ThreadSanitizer sees what they order, while QWaitCondition waits
    // inside Qt's uninstrumented library.
    struct Call
    {
        std::mutex lock;
        std::condition_variable ended;
        bool begun = false;
        bool finished = false;
        bool dropped = false;
    };
    // Shared by both sides, since a dropped call may be run long after the worker has left this
    // function. It then finds dropped set and does not touch fn, which may be gone by that time.
    const auto call = std::make_shared<Call>();
    HandOverPost(call.get(), [&] {
        QMetaObject::invokeMethod(
            this,
            [this, call, &fn] {
                HandOverAcquire(call.get());
                {
                    std::lock_guard locker(call->lock);
                    if (call->dropped || m_abandoned.load())
                        return;
                    // Set under the lock the worker uses to drop the call, so a call is either
                    // begun or dropped. Once it has begun, the worker waits for its end even if
                    // abandoned, because fn may refer to the worker's stack.
                    call->begun = true;
                }
                // The guard marks the end also when fn throws; the worker would otherwise wait on.
                const auto finish = qScopeGuard([&call] {
                    // Woken under the lock: the worker may destroy the call as soon as it sees it finished.
                    std::lock_guard locker(call->lock);
                    call->finished = true;
                    call->ended.notify_all();
                });
                fn();
            },
            Qt::QueuedConnection);
    });
    std::unique_lock locker(call->lock);
    while (!call->finished) {
        if (!call->begun && m_abandoned.load()) {
            call->dropped = true;
            return;
        }
        // The wait is timed because m_abandoned is set without waking anyone.
        call->ended.wait_for(locker, std::chrono::milliseconds(50));
    }
}

// Does not wait: the lambda holds a copy of the report. Whether the worker is abandoned is asked
// on delivery, so reports queued before ForceStop are dropped too.
void THttpThread::QueueProgress(const TProgressNotify &notify)
{
    HandOverPost(this, [&] {
        QMetaObject::invokeMethod(
            this,
            [this, notify] {
                HandOverAcquire(this);
                if (!m_abandoned.load())
                    emit OnProgress(notify);
            },
            Qt::QueuedConnection);
    });
}

void THttpThread::run()
{
    // An exception that left run would end the program, so it is stopped here.
    try {
        Execute();
    } catch (const std::exception &error) {
        ReportError(error, "Work main");
    } catch (...) {
    }
    // Done before the handover, since closing connections still writes to the log.
    ReleaseClient();
    // What the worker leaves behind is read by the creator's thread once "finished" arrives there.
    HandOverRelease(this);
}

void THttpThread::Execute()
{
    try {
        if (m_startDelaySec > 0)
            WaitSeconds(m_startDelaySec);
        Send();
    } catch (const std::exception &error) {
        ReportError(error, "Work main");
    }
    // Comes after failures too, with whatever m_response holds. The text is put together in the
    // creator's thread while this one waits.
    Synchronize([this] { emit OnDone(this, ResponseText()); });
}

// Send without its error handling: failures go on to the caller, such as
// THttpDownThread::Download, and the answer is not split into m_response.
void THttpThread::Transfer()
{
    if (m_url.isEmpty())
        throw HttpError(HttpErrorKind::General, QStringLiteral("Empty url"));
    try {
        Perform(d->formHasParts ? Method::PostMultipart : Method::Get, m_url, {}, {}, m_referer);
    } catch (...) {
        d->freshConnect = true;
        throw;
    }
}

void THttpThread::HeadersReceived(int, const QByteArray &, qint64) {}

void THttpThread::WorkBegin(int mode, qint64 maxCount)
{
    AddLog(QStringLiteral("BEGIN:%1 [%2] %3").arg(maxCount).arg(mode).arg(NowText()));
}

void THttpThread::Work(int, qint64) {}

void THttpThread::WorkEnd(int mode)
{
    AddLog(QStringLiteral("EXIT [%1] %2").arg(mode).arg(NowText()));
    AddLog(QString());
}

bool THttpThread::WriteBody(const char *data, qsizetype size)
{
    // An endless answer would take all memory: no answer of the service comes near this size.
    if (m_responseStream.size() + size > m_maxAnswerBytes) {
        // Part of it is no answer either.
        m_responseStream.clear();
        m_responseStream.squeeze();
        throw HttpError(HttpErrorKind::General, QStringLiteral("Answer larger than %1 bytes").arg(m_maxAnswerBytes));
    }
    m_responseStream.append(data, size);
    return true;
}

ProxySettings ProxySettingsOf(const AppSettings &settings)
{
    ProxySettings proxy;
    proxy.Enabled = settings.proxy_enabled;
    proxy.Host = settings.proxy_server.toUtf8();
    // SetProxy knows the types 0 to 3; another number leaves the handle's proxy setting as it was.
    proxy.Type = int(settings.proxy_type);
    proxy.Password = settings.proxy_pass.toUtf8();
    proxy.UserName = settings.proxy_name.toUtf8();
    proxy.Port = settings.ProxyPort();
    return proxy;
}
