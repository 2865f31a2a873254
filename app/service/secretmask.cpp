#include "service/secretmask.h"

#include <QList>
#include <QRegularExpression>

namespace {

// A key is secret when its name holds one of these words, in any case ("proxy_pass", "X-Api-Token",
// "client_secret"), or is one of the signed upload fields.
const char *const SecretWords = "token|secret|signature|pass";
const char *const SignedFields = "nonce|project|response|params|proxy_name|proxy_user";

QString KeyPattern(const char *nameChars)
{
    return QStringLiteral("%1*(?:%2)%1*|%3")
        .arg(QString::fromLatin1(nameChars), QString::fromLatin1(SecretWords), QString::fromLatin1(SignedFields));
}

} // namespace

bool IsSecretFieldName(const QByteArray &name)
{
    thread_local const QRegularExpression key(QRegularExpression::anchoredPattern(KeyPattern("[^=]")),
                                              QRegularExpression::CaseInsensitiveOption);
    return key.match(QString::fromUtf8(name)).hasMatch();
}

QString MaskSecrets(const QString &line)
{
    constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;
    thread_local const QRegularExpression form(
        QStringLiteral("(?<![\\w.-])(%1)=([^&\\s\"]*)").arg(KeyPattern("[\\w.-]")), caseless);
    thread_local const QRegularExpression json(
        QStringLiteral("\"(%1)\"\\s*:\\s*(?:\"(?:[^\"\\\\]|\\\\.)*\"|-?[0-9][0-9.eE+-]*)").arg(KeyPattern("[^\"\\\\]")),
        caseless);
    // The user part of a URL ("http://name:password@host") is a credential, whoever's name it is.
    thread_local const QRegularExpression userInfo(QStringLiteral("\\b([a-z][a-z0-9+.-]*://)[^/?#@\\s\"]+@"), caseless);
    thread_local const QRegularExpression header(
        QStringLiteral("^((?:Proxy-)?Authorization|Cookie|Set-Cookie)[ \\t]*:[^\\r\\n]*"),
        caseless | QRegularExpression::MultilineOption);
    QString out = line;
    out.replace(form, QStringLiteral("\\1=***"));
    out.replace(json, QStringLiteral("\"\\1\":\"***\""));
    out.replace(header, QStringLiteral("\\1: ***"));
    out.replace(userInfo, QStringLiteral("\\1***:***@"));
    return out;
}

QString MaskKnownSecrets(const QString &line, const QList<QByteArray> &secrets)
{
    QString out = line;
    for (const QByteArray &secret : secrets) {
        // Very short values would blank out ordinary words; the key rules still cover them.
        if (secret.size() >= 3)
            out.replace(QString::fromUtf8(secret), QStringLiteral("***"));
    }
    return MaskSecrets(out);
}
