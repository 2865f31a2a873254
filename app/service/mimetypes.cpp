/*
 * Picks a MIME type from the extension in a name alone, so the file is never opened or read.
 */
#include "service/mimetypes.h"

#include <QMimeDatabase>

QByteArray MimeTypeForFileName(const QString &fileName)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return "application/octet-stream";
    return type.name().toLatin1();
}
