#include "service/secretmask.h"

#include <QList>
#include <QRegularExpression>

namespace {

const char *const SecretKeys =
    "access_token|token|password|passwd|pass|proxy_pass|nonce|project|response|signature|params";

} // namespace

bool IsSecretFieldName(const QByteArray &name)
{
    static const QList<QByteArray> names = QByteArray(SecretKeys).split('|');
    return names.contains(name);
}

QString MaskSecrets(const QString &line)
{
    const QString keys = QString::fromLatin1(SecretKeys);
    thread_local const QRegularExpression form(QStringLiteral("(?<![A-Za-z0-9_])(%1)=([^&\\s\"]*)").arg(keys));
    thread_local const QRegularExpression json(QStringLiteral("\"(%1)\"\\s*:\\s*\"(?:[^\"\\\\]|\\\\.)*\"").arg(keys));
    thread_local const QRegularExpression header(
        QStringLiteral("^((?:Proxy-)?Authorization|Cookie|Set-Cookie)[ \\t]*:[^\\r\\n]*"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    QString out = line;
    out.replace(form, QStringLiteral("\\1=***"));
    out.replace(json, QStringLiteral("\"\\1\":\"***\""));
    out.replace(header, QStringLiteral("\\1: ***"));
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
