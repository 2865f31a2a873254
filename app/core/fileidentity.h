#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Which file a path stood for when it was first seen: its device and inode. A file swapped in under
// the same name later has another identity.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// "device:inode" in decimal, as the queue file keeps it.
inline QString FileIdentityText(const FileIdentity &identity)
{
    return QString::number(identity.device) + QLatin1Char(':') + QString::number(identity.inode);
}

inline std::optional<FileIdentity> FileIdentityFromText(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool deviceOk = false, inodeOk = false;
    const FileIdentity identity{text.left(colon).toULongLong(&deviceOk), text.mid(colon + 1).toULongLong(&inodeOk)};
    if (!deviceOk || !inodeOk)
        return std::nullopt;
    return identity;
}
