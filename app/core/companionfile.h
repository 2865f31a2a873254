#pragma once

#include <QJsonObject>
#include <QString>

struct DocumentWrite;

// The small plain JSON file beside the settings file: for each video identifier of the service the
// local path it was uploaded from ("p") and whether the user dismissed its entry in the deleted-files
// list ("h"). Members are created when first set and never removed. Main thread only.
class CompanionFile
{
public:
    CompanionFile() = default;
    CompanionFile(const CompanionFile &) = delete;
    CompanionFile &operator=(const CompanionFile &) = delete;

    // The file name beside the settings file: the program's base name followed by ".dat".
    static QString PathBeside(const QString &settingsFilePath);

    // Reads the file. A missing, unreadable or malformed file starts an empty object (false unless
    // the file was missing); a malformed one is kept as "<name>.bad" at the first save.
    bool Load(const QString &filePath);
    // Writes the whole object, compact 7-bit ASCII JSON, atomically; to filePath when given (the
    // settings folder may have moved), else where it was loaded from.
    bool Save(const QString &filePath = QString());
    // The same write as a value, for writing on another thread.
    DocumentWrite PrepareWrite(const QString &filePath = QString()) const;

    void RememberUploadedPath(const QString &videoId, const QString &path);
    QString UploadedPathOf(const QString &videoId) const;
    void HideDeletedEntry(const QString &videoId);
    bool IsDeletedEntryHidden(const QString &videoId) const;

    QString FilePath() const { return m_filePath; }
    const QJsonObject &Document() const { return m_document; }
    QString LastError() const { return m_lastError; }

private:
    void Set(const QString &videoId, const QString &member, const QJsonValue &value);

    QJsonObject m_document;
    QString m_filePath;
    QString m_lastError;
    bool m_keepDamaged = false;
};
