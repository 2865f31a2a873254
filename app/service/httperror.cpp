/*
 * Builds the error that a worker reports and gives each kind the class name used in the reported
 * text.
 */
#include "service/httperror.h"

// m_what keeps a UTF-8 copy because what() returns a bare pointer, which must stay valid as long
// as the error.
HttpError::HttpError(HttpErrorKind kind, const QString &message, int responseCode, const QByteArray &errorBody)
    : m_kind(kind)
    , m_message(message)
    , m_responseCode(responseCode)
    , m_errorBody(errorBody)
    , m_what(message.toUtf8())
{}

QByteArray HttpError::ClassName() const
{
    switch (m_kind) {
    case HttpErrorKind::General:
        return "Exception";
    case HttpErrorKind::Socket:
        return "ESocketError";
    case HttpErrorKind::ReadTimeout:
        return "EReadTimeout";
    case HttpErrorKind::Protocol:
        return "EHTTPProtocolException";
    case HttpErrorKind::Tls:
        return "ETlsError";
    case HttpErrorKind::NoTls:
        return "EIOHandlerPropertyInvalid";
    case HttpErrorKind::FileOpen:
        return "EFOpenError";
    }
    // Reached only by a value outside the enumerators.
    return "Exception";
}
