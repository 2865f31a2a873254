#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <exception>

enum class HttpErrorKind
{
    General, // "Empty url", "User stop" and the like
    Socket,  // connect, send and receive failures, dropped connections, proxy refusals
    ReadTimeout,
    Protocol, // an HTTP error status; the answer's body travels with the error
    Tls,      // handshake, certificate or host-name check failed
    NoTls,    // an https URL while the network library has no TLS
    FileOpen, // a form file could not be opened
};

// What a failed call ran into, as far as the user can act on it.
enum class NetCause
{
    Other,
    NoAnswer,     // nothing came back in time, or the connection broke
    ProxyRefused, // the proxy refused the connection or the credentials
    Certificate,  // the secure connection could not be set up or verified
    NameNotFound, // the service's or the proxy's host name did not resolve
};

// The error a worker raises and reports; its class name and message make the reported text.
class HttpError : public std::exception
{
public:
    HttpError() = default;
    HttpError(HttpErrorKind kind, const QString &message, int responseCode = 0, const QByteArray &errorBody = {});

    HttpErrorKind Kind() const { return m_kind; }
    QByteArray ClassName() const;
    QString Message() const { return m_message; }
    int ResponseCode() const { return m_responseCode; }
    NetCause Cause() const { return m_cause; }
    HttpError &WithCause(NetCause cause)
    {
        m_cause = cause;
        return *this;
    }
    QByteArray ErrorBody() const { return m_errorBody; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    HttpErrorKind m_kind = HttpErrorKind::General;
    QString m_message;
    int m_responseCode = 0;
    QByteArray m_errorBody;
    QByteArray m_what;
    NetCause m_cause = NetCause::Other;
};
Q_DECLARE_METATYPE(HttpError)
