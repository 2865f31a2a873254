#include "service/httperror.h"

THttpError::THttpError(THttpErrorKind kind, const QString &message, int responseCode, const QByteArray &errorBody)
    : m_kind(kind)
    , m_message(message)
    , m_responseCode(responseCode)
    , m_errorBody(errorBody)
    , m_what(message.toUtf8())
{}

QByteArray THttpError::ClassName() const
{
    switch (m_kind) {
    case THttpErrorKind::General:
        return "Exception";
    case THttpErrorKind::Socket:
        return "ESocketError";
    case THttpErrorKind::ReadTimeout:
        return "EReadTimeout";
    case THttpErrorKind::Protocol:
        return "EHTTPProtocolException";
    case THttpErrorKind::Tls:
        return "ETlsError";
    case THttpErrorKind::NoTls:
        return "EIOHandlerPropertyInvalid";
    case THttpErrorKind::FileOpen:
        return "EFOpenError";
    }
    return "Exception";
}
