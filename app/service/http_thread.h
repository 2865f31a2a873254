#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "service/httperror.h"
#include "service/mimetypes.h"
#include "service/redirect.h"
#include "service/secretmask.h"
#include "service/workerregistry.h"

class AppSettings;
class QFile;
struct TAcc;
class THttpThread;
struct HttpThreadPrivate;
struct HttpCallbacks;

// Milliseconds of a monotonic clock. Workers take time from a replaceable clock so that the rules
// that depend on it (stop escalation, read time-out) can be tested without waiting.
using MsClock = std::function<qint64()>;
qint64 MonotonicMs();

// One queued progress notification of an upload worker; the handler gets these values in this order.
struct TProgressNotify
{
    THttpThread *Worker = nullptr;
    quint32 StartTick = 0;
    qint64 Delta = 0; // bytes since the previous notification
    qint64 Sent = 0;
    qint64 Total = 0;
    quint32 LastTick = 0;
    qint64 Eta = 0;     // remaining seconds
    qint64 Elapsed = 0; // seconds
    qint64 Speed = 0;   // bytes per second
};
Q_DECLARE_METATYPE(TProgressNotify)

// The proxy keys of the settings ("proxy_enabled", "proxy_server", "proxy_type", "proxy_pass",
// "proxy_name", "proxy_port" as a number).
struct ProxySettings
{
    bool Enabled = false;
    QByteArray Host;
    int Type = 0; // 0 HTTP, 1 SOCKS4, 2 SOCKS4A, 3 SOCKS5
    QByteArray Password;
    QByteArray UserName;
    int Port = 0;
};

// The proxy keys of the settings, as a worker takes them.
ProxySettings ProxySettingsOf(const AppSettings &settings);

// The read time-out a request really gets: 30 000 ms or less means none (0).
int EffectiveReadTimeoutMs(int readTimeoutMs);
// Without a read time-out, a call whose connection stays silent this long ends as no answer.
inline constexpr int SilentCallLimitMs = 5 * 60 * 1000;
// Establishing a connection, unless the creator asks for another limit.
inline constexpr int DefaultConnectTimeoutMs = 60 * 1000;
// The most bytes an answer kept in memory may have.
inline constexpr qsizetype DefaultMaxAnswerBytes = 64 * 1024 * 1024;
// Form fields are not logged for URLs of the maker's own web domain.
inline constexpr char MakerDomainMarker[] = "vidobrana.cz";

// The sign-in exchange every worker can run (installed by the sign-in unit): 0 signed in, 1 no
// answer, 2 refused.
using SignInExchangeFn = int (*)(THttpThread &worker, TAcc *account, int mode);
void SetSignInExchange(SignInExchangeFn exchange);

// A worker thread that owns one HTTP client, runs one job and deletes itself when it ends.
// OnDone, OnError and OnFree run in the creator's thread while the worker waits; OnProgress is queued
// and the worker never waits for it. The creator's thread must keep running its event loop.
class THttpThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpThread)

public:
    explicit THttpThread(QObject *parent = nullptr);
    ~THttpThread() override;

    // Configuration, before start().
    void SetProxy(bool enabled, const QByteArray &host, int proxyType, const QByteArray &password,
                  const QByteArray &userName, int port);
    void SetProxy(const ProxySettings &proxy);
    // kB/s of the sending direction, 0 = no limit; takes effect at once, also during a transfer.
    void SetMaxSpeed(int kilobytesPerSecond);
    // Bytes handed to the connection per write of a request body (0 = the network library's
    // default), from the next request on; the kernel sizes the socket's own send buffer.
    void SetSendBufferSize(int bytes);
    // The socket receive buffer in bytes (0 = the system's); also applied to open connections. Only a
    // size above what the kernel's autotuning reaches by itself is set (see SetSocketReceiveBuffer).
    void SetRecvBufferSize(int bytes);
    void ClearCookies();
    void AddFormField(const QByteArray &name, const QString &value);
    // Streams the file from disk when the form is sent. Opened by the link rule of
    // platform/foreignlinks.h (a regular file, no link of another user); throws HttpError when it
    // cannot be opened.
    void AddFormFile(const QByteArray &fieldName, const QString &path, const QByteArray &fileName = {},
                     const QByteArray &contentType = {});
    // As above, for the file at path that the caller has opened already.
    void AddFormFile(const QByteArray &fieldName, const QString &path, std::unique_ptr<QFile> opened,
                     const QByteArray &fileName = {}, const QByteArray &contentType = {});
    // The bytes the form's file parts send (their sizes when they were added).
    qint64 FormFileBytes() const;
    void SetClock(MsClock clock);
    // A token or password the requests carry: shown as "***" in every log line of this worker, and
    // no redirect to another host is followed.
    void AddSecret(const QByteArray &secret);

    QByteArray URL() const { return m_url; }
    void SetURL(const QByteArray &url) { m_url = url; }
    QByteArray Referer() const { return m_referer; }
    void SetReferer(const QByteArray &referer) { m_referer = referer; }
    bool ReadAnswer() const { return m_readAnswer; }
    void SetReadAnswer(bool on) { m_readAnswer = on; }
    bool Utf8Fields() const { return m_utf8Fields; }
    void SetUtf8Fields(bool on) { m_utf8Fields = on; }
    int StartDelaySec() const { return m_startDelaySec; }
    void SetStartDelaySec(int seconds) { m_startDelaySec = seconds; }
    int ReadTimeoutMs() const { return m_readTimeoutMs; }
    void SetReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }
    // Limit for establishing a connection; 0 gives DefaultConnectTimeoutMs.
    int ConnectTimeoutMs() const { return m_connectTimeoutMs; }
    void SetConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    // How long a request without a read time-out may go without a byte moving (0 = for ever); from the
    // next request on. An upload body keeps none: the service may take long to answer a large file.
    int SilentLimitMs() const { return m_silentLimitMs; }
    void SetSilentLimitMs(int ms) { m_silentLimitMs = ms; }
    // Answers kept in memory (not a download written to a file) fail beyond this many bytes.
    void SetMaxAnswerBytes(qsizetype bytes) { m_maxAnswerBytes = bytes; }
    // Multipart POSTs go out as HTTP/1.1 instead of HTTP/1.0.
    void SetKeepProtocolVersion(bool on) { m_keepProtocolVersion = on; }
    // When the job ends normally, the client with its idle connections goes to the next worker instead
    // of being closed: for jobs that follow one another to the same host (the uploads of a queue).
    void SetLeaveConnections(bool on) { m_leaveConnections = on; }
    bool SslLoaded() const { return m_sslLoaded; }
    // Only https with a verified certificate, for the request and every redirect: for a download that
    // nothing but the connection vouches for.
    void SetHttpsOnly();
    // The last request and each of its redirects went over https with a verified certificate, as libcurl
    // reports it; false unless SetHttpsOnly was called.
    bool VerifiedHttps() const { return m_verifiedHttps.load(); }

    // Results; read them in the events or after the worker has ended.
    const QList<QByteArray> &Response() const { return m_response; }
    // The lines of Response, each ended by CR LF.
    QByteArray ResponseText() const;
    const QStringList &WorkerLog() const { return m_workerLog; }
    QStringList TakeLog();
    void AddLog(const QString &line);
    QString LastError() const { return m_lastError; }
    const HttpError &LastException() const { return m_lastException; }
    qint64 Speed() const { return m_speed.load(); }

    // Request operations, run in the worker thread.
    bool Request(const QByteArray &url, const QList<QByteArray> &fields, bool encodeFields = true,
                 const QByteArray &contentType = {}, bool readAnswer = true, const QByteArray &referer = {});
    bool Send();
    void LoadResponse();
    void WaitSeconds(int count);
    int SignIn(TAcc *account, int mode);
    void ReportError(const HttpError &error, const QByteArray &place);
    void ReportError(const std::exception &error, const QByteArray &place);

    // Control operations, from the creator's thread at any time.
    bool RequestStop();
    void ForceStop();
    bool StopRequested() const { return m_stopRequested.load(); }
    bool ForceKill() const { return m_forceKill.load(); }
    bool Abandoned() const { return m_abandoned.load(); }

signals:
    void OnDone(THttpThread *worker, const QByteArray &response);
    void OnError(THttpThread *worker, const HttpError &error, const QString &errorText);
    void OnFree(THttpThread *worker);
    void OnProgress(const TProgressNotify &notify);

protected:
    void run() final;
    virtual void Execute();

    // Transfer events in the worker thread; mode 0 = receiving, 1 = sending. The base writes the
    // "BEGIN:" and "EXIT [" lines. An exception thrown here aborts the running transfer and is
    // raised again from the request.
    virtual void WorkBegin(int mode, qint64 maxCount);
    virtual void Work(int mode, qint64 count);
    virtual void WorkEnd(int mode);
    // The headers of an answer are complete (redirects and error answers too); an exception thrown
    // here aborts the transfer and is raised again from it. contentLength is -1 when not announced.
    virtual void HeadersReceived(int statusCode, const QByteArray &contentType, qint64 contentLength);
    // GETs URL, or POSTs the form when it has parts, following redirects. Throws on any failure,
    // an HTTP error status included, instead of reporting it; the body goes to WriteBody only.
    void Transfer();
    // Receives the body of each answer; false aborts the transfer.
    virtual bool WriteBody(const char *data, qsizetype size);

    // Runs fn in the creator's thread while the worker waits; nothing once the worker is abandoned, and
    // a wait that has not begun ends when the worker is abandoned.
    void Synchronize(const std::function<void()> &fn);
    // Hands a notification to the creator's thread without waiting.
    void QueueProgress(const TProgressNotify &notify);
    qint64 NowMs() const;
    void SetSpeed(qint64 bytesPerSecond) { m_speed.store(bytesPerSecond); }
    QByteArray &ResponseStream() { return m_responseStream; }
    // Closes the HTTP client, or leaves it to the next worker (SetLeaveConnections); no request may follow.
    // Run also when the worker ends; early, before the job reports its end, the next worker finds it.
    void ReleaseClient();

private:
    friend struct HttpCallbacks;

    enum class Method
    {
        Get,
        PostForm,
        PostMultipart
    };
    void Perform(Method method, const QByteArray &url, const QByteArray &body, const QByteArray &contentType,
                 const QByteArray &referer);
    void Disconnect();
    QString Mask(const QString &line) const;
    // Shown as "***" in the log, as the proxy credentials, without binding redirects to the host.
    void AddMaskedValue(const QByteArray &secret);
    void LogErrorBody(const QByteArray &body);
    // The first bytes of an answer, secrets masked, and its size when longer.
    void AddAnswerStart(const QByteArray &answer);

    std::unique_ptr<HttpThreadPrivate> d;

    QByteArray m_url;
    QByteArray m_referer;
    bool m_readAnswer = true;
    bool m_utf8Fields = false;
    int m_startDelaySec = 0;
    int m_readTimeoutMs = 0;
    int m_connectTimeoutMs = 0;
    int m_silentLimitMs = SilentCallLimitMs;
    qsizetype m_maxAnswerBytes = DefaultMaxAnswerBytes;
    bool m_keepProtocolVersion = false;
    bool m_leaveConnections = false;
    bool m_sslLoaded = false;
    bool m_httpsOnly = false;
    std::atomic<bool> m_verifiedHttps{false};

    QList<QByteArray> m_response;
    QByteArray m_responseStream;
    QStringList m_workerLog;
    QString m_lastError;
    HttpError m_lastException;

    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_forceKill{false};
    std::atomic<bool> m_abandoned{false};
    std::optional<qint64> m_firstStopTick;
    std::atomic<qint64> m_speed{0};
    MsClock m_clock;
};
