/*
 * Keeps a JSON object in memory, keyed by video, and moves it between memory and disk. Load
 * replaces the whole object, the setters change it in memory, and nothing reaches the disk until
 * Save, or until somebody writes the value PrepareWrite returns. A flag set by a failed Load
 * travels with that value, so the unreadable file is copied before it is replaced.
 */
#include "core/companionfile.h"

#include "core/documentwriter.h"
#include "core/jsonfile.h"
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString CompanionFile::PathBeside(const QString &settingsFilePath)
{
    return QFileInfo(settingsFilePath).absoluteDir().filePath(CompanionBaseName() + QStringLiteral(".dat"));
}

bool CompanionFile::Load(const QString &filePath)
{
    m_filePath = filePath;
    // Reset first, so a failed read leaves an empty document and not the one loaded before.
    m_document = QJsonObject();
    m_keepDamaged = false;
    if (!QFileInfo::exists(filePath))
        return true;
    QFile file(filePath);
    QString reason;
    QJsonValue value;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
    } else {
        const QByteArray text = file.readAll();
        if (file.error() != QFileDevice::NoError)
            reason = file.errorString();
        else if (ParseJsonStrict(text, &value, &reason) && !value.isObject())
            reason = QStringLiteral("not a JSON object");
    }
    // An empty reason stands for success, so each failing branch above has to fill it.
    if (!reason.isEmpty()) {
        m_lastError = QStringLiteral("Cannot read \"%1\": %2").arg(filePath, reason);
        m_keepDamaged = true;
        return false;
    }
    m_document = value.toObject();
    return true;
}

DocumentWrite CompanionFile::PrepareWrite(const QString &filePath) const
{
    DocumentWrite write;
    write.path = filePath.isEmpty() ? m_filePath : filePath;
    write.document = m_document;
    // Whatever the damaged file still held is not thrown away unseen.
    write.keepDamaged = m_keepDamaged && write.path == m_filePath;
    return write;
}

bool CompanionFile::Save(const QString &filePath)
{
    const DocumentWrite write = PrepareWrite(filePath);
    if (!WriteDocument(write, &m_lastError))
        return false;
    // Cleared after success alone: a failed save keeps the flag, and the next try makes the copy
    // again.
    m_keepDamaged = false;
    m_filePath = write.path;
    return true;
}

void CompanionFile::Set(const QString &videoId, const QString &member, const QJsonValue &value)
{
    // toObject gives a copy, empty for an unknown video, so the changed entry has to be put back.
    QJsonObject entry = m_document.value(videoId).toObject();
    entry.insert(member, value);
    m_document.insert(videoId, entry);
}

void CompanionFile::RememberUploadedPath(const QString &videoId, const QString &path)
{
    Set(videoId, QStringLiteral("p"), path);
}

QString CompanionFile::UploadedPathOf(const QString &videoId) const
{
    return m_document.value(videoId).toObject().value(QLatin1String("p")).toString();
}

void CompanionFile::HideDeletedEntry(const QString &videoId)
{
    Set(videoId, QStringLiteral("h"), true);
}

bool CompanionFile::IsDeletedEntryHidden(const QString &videoId) const
{
    return m_document.value(videoId).toObject().value(QLatin1String("h")).toBool(false);
}
