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

// The patterns, compiled and JIT-built once for the whole process: every upload runs on a thread of
// its own, and per-thread patterns cost each item a compilation. Never destroyed, since a worker may
// still mask a line while the program exits; matching one pattern from several threads is safe.
struct Patterns
{
    QRegularExpression key;
    QRegularExpression form;
    QRegularExpression json;
    QRegularExpression userInfo;
    QRegularExpression header;
};

const Patterns &SecretPatterns()
{
    static const Patterns *const patterns = [] {
        constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;
        auto *made = new Patterns{
            QRegularExpression(QRegularExpression::anchoredPattern(KeyPattern("[^=]")), caseless),
            QRegularExpression(QStringLiteral("(?<![\\w.-])(%1)=([^&\\s\"]*)").arg(KeyPattern("[\\w.-]")), caseless),
            QRegularExpression(QStringLiteral("\"(%1)\"\\s*:\\s*(?:\"(?:[^\"\\\\]|\\\\.)*\"|-?[0-9][0-9.eE+-]*)")
                                   .arg(KeyPattern("[^\"\\\\]")),
                               caseless),
            // The user part of a URL ("http://name:password@host") is a credential, whoever's name it is.
            QRegularExpression(QStringLiteral("\\b([a-z][a-z0-9+.-]*://)[^/?#@\\s\"]+@"), caseless),
            QRegularExpression(QStringLiteral("^((?:Proxy-)?Authorization|Cookie|Set-Cookie)[ \\t]*:[^\\r\\n]*"),
                               caseless | QRegularExpression::MultilineOption)};
        // Compiled here, before any other thread can see them.
        for (const QRegularExpression *pattern : {&made->key, &made->form, &made->json, &made->userInfo, &made->header})
            pattern->optimize();
        return made;
    }();
    return *patterns;
}

} // namespace

bool IsSecretFieldName(const QByteArray &name)
{
    return SecretPatterns().key.match(QString::fromUtf8(name)).hasMatch();
}

QString MaskSecrets(const QString &line)
{
    const Patterns &patterns = SecretPatterns();
    QString out = line;
    // Most log lines hold none of the characters a pattern needs; those are passed over unsearched.
    if (out.contains(u'='))
        out.replace(patterns.form, QStringLiteral("\\1=***"));
    if (out.contains(u'"'))
        out.replace(patterns.json, QStringLiteral("\"\\1\":\"***\""));
    if (out.contains(u':')) {
        out.replace(patterns.header, QStringLiteral("\\1: ***"));
        if (out.contains(u'@'))
            out.replace(patterns.userInfo, QStringLiteral("\\1***:***@"));
    }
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
