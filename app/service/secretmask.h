#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The line with tokens, passwords, signed upload fields and credential headers shown as "***".
QString MaskSecrets(const QString &line);
// The line with every known secret value (three bytes or longer) and then the key rules of MaskSecrets
// applied. Values go first: one holding "&" or "=" would otherwise be cut short by the key rules and
// leave its tail in the line.
QString MaskKnownSecrets(const QString &line, const QList<QByteArray> &secrets);
// Form fields whose values are never logged.
bool IsSecretFieldName(const QByteArray &name);
