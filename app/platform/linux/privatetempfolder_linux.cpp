/*
 * Provides one temporary folder for the whole process, created on first use and removed on request
 * unless it was handed over. A single mutex guards the path and the flag.
 */
#include "platform/privatetempfolder.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <stdlib.h>

namespace {

QMutex g_mutex;
QString g_folder;
bool g_handedOver = false;

} // namespace

QString PrivateTemporaryFolder()
{
    QMutexLocker lock(&g_mutex);
    if (g_folder.isEmpty()) {
        // mkdtemp() fills in the X characters in place; after a failure the path stays empty and
        // the next call tries again.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/vidobrana-uploader-XXXXXX"));
        if (::mkdtemp(pattern.data()))
            g_folder = QFile::decodeName(pattern) + QLatin1Char('/');
    }
    return g_folder;
}

void HandOverPrivateTemporaryFolder()
{
    QMutexLocker lock(&g_mutex);
    g_handedOver = true;
}

void RemovePrivateTemporaryFolder()
{
    QMutexLocker lock(&g_mutex);
    if (!g_folder.isEmpty() && !g_handedOver)
        QDir(g_folder).removeRecursively();
    // Forgotten even when handed over, so a later request creates a new folder.
    g_folder.clear();
    g_handedOver = false;
}
