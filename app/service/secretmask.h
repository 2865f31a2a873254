#pragma once

#include <QByteArray>
#include <QString>

// The line with tokens, passwords, signed upload fields and credential headers shown as "***".
QString MaskSecrets(const QString &line);
// Form fields whose values are never logged.
bool IsSecretFieldName(const QByteArray &name);
