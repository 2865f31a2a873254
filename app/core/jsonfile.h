#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

struct DocumentWrite;

// The pass phrase of the settings file: $VIDOBRANA_SETTINGS_PASSPHRASE when set and non-empty, else
// the build's VU_SETTINGS_PASSPHRASE.
QByteArray SettingsPassphrase();

// Compact JSON in 7-bit ASCII: every character outside 0x20-0x7F as a lower-case "\u" escape, the
// short escapes \b \t \n \f \r, and \" \\ \/. Member order carries no meaning.
QByteArray JsonToAscii(const QJsonValue &value);
// One string in that form, quotes included, appended to out.
void AppendJsonString(QByteArray &out, QStringView text);
// Strict parse of a whole JSON text; on failure false with a reason in *error.
bool ParseJsonStrict(const QByteArray &text, QJsonValue *value, QString *error = nullptr);
// An integer as the document stores it: a number written without fraction.
bool JsonIntegerOf(const QJsonValue &value, qint64 *out);

// The 16 key bytes for a pass phrase: the first 16 bytes of SHA-256 over its bytes.
QByteArray DeriveBlowfishKey(const QByteArray &passPhrase);
// Blowfish ECB over whole 8-byte blocks (data.size() must be a multiple of 8; the key 8 to 56 bytes).
QByteArray BlowfishEcb(const QByteArray &key, const QByteArray &data, bool encrypt);
// The file envelope: floor(n/8)+1 blocks, the last holding n mod 8 bytes, zeros and the count n mod 8
// in its eighth byte.
QByteArray EncipherDocument(QByteArray plain, const QByteArray &passPhrase);
// Reverses EncipherDocument; false with "Invalid file format" for a bad length or count byte.
bool DecipherDocument(const QByteArray &cipher, const QByteArray &passPhrase, QByteArray *plain,
                      QString *error = nullptr);

// A JSON object tree read from and written to one file as a whole, enciphered with Blowfish under a
// pass phrase (or plain, for companion files). Members of the root are sections, members of a section
// are keys; a key with "." addresses nested objects ("a.b" is member "b" of object "a"). Every
// sectioned read or write first creates the section when it is missing. A value of another type than
// asked for counts as missing. Main thread only.
class TJSONfile
{
public:
    enum class Envelope
    {
        Blowfish,
        Plain
    };

    // An in-memory document without file.
    TJSONfile();
    // Stores the name and pass phrase and loads at once; a failed load leaves an empty document and
    // the reason in LastError(). The root members named in flatSections are not parsed into the
    // document: their checked text waits for TakeFlatSection (for sections too large for a tree).
    TJSONfile(const QString &fileName, const QByteArray &passPhrase, Envelope envelope = Envelope::Blowfish,
              const QList<QString> &flatSections = {});

    // Writes the file atomically with mode 0600. A file that failed to load is first kept as
    // "<name>.bad". Without a file name it does nothing.
    bool Save();
    // The same write as a value, for writing on another thread; its outcome is told back with
    // WriteFinished (an empty error for success).
    DocumentWrite PrepareWrite() const;
    void WriteFinished(const QString &error);
    // Replaces the document by the parsed text; anything that is not a JSON object gives an empty one.
    void SetText(const QByteArray &text);
    void SetText(const QString &text) { SetText(text.toUtf8()); }
    // The document as the file's plain text.
    QByteArray Text() const { return JsonToAscii(m_document); }

    // The text of a flat section as loaded, handed over once; empty when there is none.
    QByteArray TakeFlatSection(const QString &name);

    QJsonObject &Document() { return m_document; }
    const QJsonObject &Document() const { return m_document; }
    QString FileName() const { return m_fileName; }
    QByteArray PassPhrase() const { return m_passPhrase; }
    // Class name, ": " and message of the last load or save error; never cleared.
    QString LastError() const { return m_lastError; }
    // True after a load that found a file it could not read; cleared when the damaged file was kept.
    bool LoadFailed() const { return m_loadFailed; }

    bool ReadBool(const QString &section, const QString &key, bool defaultValue);
    qint64 ReadInt64(const QString &section, const QString &key, qint64 defaultValue);
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue);
    // The raw value; undefined when missing.
    QJsonValue ReadValue(const QString &section, const QString &key);
    void WriteBool(const QString &section, const QString &key, bool value);
    void WriteInt64(const QString &section, const QString &key, qint64 value);
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteValue(const QString &section, const QString &key, const QJsonValue &value);
    // Removes every member; the section stays as an empty object.
    void EraseSection(const QString &section);

    qint64 RootInt64(const QString &name) const;
    QString RootString(const QString &name) const;
    std::optional<QJsonArray> RootArray(const QString &name) const;

private:
    bool Load();
    QJsonObject Section(const QString &section);
    void SetError(const QString &className, const QString &message);

    QJsonObject m_document;
    QList<QString> m_flatNames;
    QList<QPair<QString, QByteArray>> m_flatSections;
    QString m_fileName;
    QByteArray m_passPhrase;
    QString m_lastError;
    Envelope m_envelope = Envelope::Blowfish;
    bool m_loadFailed = false;
};
