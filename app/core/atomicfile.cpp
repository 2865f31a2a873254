/*
 * Replaces a file in one step and sets aside one that could not be read. The side file is opened,
 * given its permissions, filled and then committed over the target. KeepDamagedCopy goes through
 * the same write, so a failed copy leaves no half-written ".bad" file.
 */
#include "atomicfile.h"

#include <QFile>
#include <QSaveFile>

bool WriteFileAtomically(const QString &path, const QByteArray &data, QString *error,
                         QFileDevice::Permissions permissions)
{
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("No file name"));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
    // Before any byte is written, so the content is never readable under wider permissions.
    if (!file.setPermissions(permissions))
        return fail(QStringLiteral("Cannot set permissions of \"%1\". %2").arg(path, file.errorString()));
    const qint64 written = file.write(data);
    // A short count is a failure too, not just the -1 of an error.
    if (written != data.size()) {
        // Taken before cancelWriting, so the text still describes the failed write.
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(QStringLiteral("Cannot write file \"%1\". %2").arg(path, reason));
    }
    if (!file.commit())
        return fail(QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString()));
    return true;
}

bool KeepDamagedCopy(const QString &path, QString *error)
{
    QFile damaged(path);
    // Nothing to keep counts as success, so a first write can go on.
    if (!damaged.exists())
        return true;
    if (!damaged.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot keep the damaged file \"%1\". %2").arg(path, damaged.errorString());
        return false;
    }
    return WriteFileAtomically(path + QStringLiteral(".bad"), damaged.readAll(), error);
}
