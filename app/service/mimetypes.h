#pragma once

#include <QByteArray>
#include <QString>

// The MIME type for a file name, "application/octet-stream" when unknown.
QByteArray MimeTypeForFileName(const QString &fileName);
