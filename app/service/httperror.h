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
    QByteArray ErrorBody() const { return m_errorBody; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    HttpErrorKind m_kind = HttpErrorKind::General;
    QString m_message;
    int m_responseCode = 0;
    QByteArray m_errorBody;
    QByteArray m_what;
};
Q_DECLARE_METATYPE(HttpError)
