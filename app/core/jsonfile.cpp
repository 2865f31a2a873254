/*
 * Loads a JSON document from a file, gives out its values by section and dotted key, and prepares
 * it for writing back, optionally inside a Blowfish envelope. Load passes the bytes through
 * DecipherDocument when the envelope asks for it, then sets the named flat sections aside as raw
 * text and parses the rest into m_document. Readers and writers work on m_document only, while
 * PrepareWrite joins it again with the flat sections nobody took. A failed load is remembered in
 * m_loadFailed, travels with the prepared write as keepDamaged, and is forgotten only after a
 * successful load or write.
 */
#include "jsonfile.h"

#include "atomicfile.h"
#include "documentwriter.h"
#include "jsonflat.h"
#include "parallel.h"

#include <QCborValue>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

#include <nettle/blowfish.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

const QString kInvalidFormat = QStringLiteral("Invalid file format");

// Recursive serialiser behind JsonToAscii: compact, without blanks or line ends, and pure ASCII
// because names and strings go through AppendJsonString.
void WriteValue(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double: {
        // Integers are printed from their 64-bit form, since a double would round large ones:
        // 9007199254740993 would come out as 9007199254740992. Other numbers get the shortest
        // digits that read back as the same double.
        qint64 integer = 0;
        if (JsonIntegerOf(value, &integer))
            out += QByteArray::number(integer);
        else
            out += QByteArray::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        break;
    }
    case QJsonValue::String:
        AppendJsonString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue &element : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            WriteValue(out, element);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        out += '{';
        const QJsonObject object = value.toObject();
        bool first = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            AppendJsonString(out, it.key());
            out += ':';
            WriteValue(out, it.value());
        }
        out += '}';
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    }
}

// Follows a dotted key down the nested objects: "a.b" looks up "a", then "b" inside it. A missing
// part, or one that is not an object while parts remain, gives Undefined, which the typed readers
// turn into their default.
QJsonValue ValueAtPath(const QJsonObject &object, const QString &key)
{
    const QStringList parts = key.split(QLatin1Char('.'));
    QJsonValue current = object;
    for (const QString &part : parts) {
        if (!current.isObject())
            return QJsonValue(QJsonValue::Undefined);
        current = current.toObject().value(part);
    }
    return current;
}

// Works on copies, because QJsonObject hands out its members by value: each level changes its
// child and must insert it back, or the change is lost. A missing or non-object member on the way
// becomes an object, so writing "a.b" into {"a":5} gives {"a":{"b":value}}. An Undefined value
// removes the last key.
void SetValueAtPath(QJsonObject &object, const QStringList &parts, int index, const QJsonValue &value)
{
    if (index == parts.size() - 1) {
        object.insert(parts.at(index), value);
        return;
    }
    QJsonObject child = object.value(parts.at(index)).toObject();
    SetValueAtPath(child, parts, index + 1, value);
    object.insert(parts.at(index), child);
}

} // namespace

QByteArray SettingsPassphrase()
{
    // An unset and an empty variable look the same here, and both fall back to the built-in
    // phrase. The key is derived from the phrase, so a file has to be read under the one it was
    // written with.
    const QByteArray fromEnvironment = qgetenv("VIDOBRANA_SETTINGS_PASSPHRASE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QByteArrayLiteral(VU_SETTINGS_PASSPHRASE);
}

void AppendJsonString(QByteArray &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    // At most six bytes a character and the quotes; written through a pointer, since this runs for
    // every string of a large queue.
    const qsizetype start = out.size();
    // The worst case is reserved first and the surplus cut off at the end. Two characters reserve
    // 14 bytes; if they are "é" and "/", six and two bytes plus the quotes are used and the text
    // shrinks to 10.
    const qsizetype needed = start + text.size() * 6 + 2;
    // Growing at least to double the capacity keeps a long run of small appends from copying the
    // whole buffer each time.
    if (out.capacity() < needed)
        out.reserve(std::max(needed, out.capacity() * 2));
    out.resize(needed);
    char *p = out.data() + start;
    *p++ = '"';
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\' && u != u'/') {
            *p++ = char(u);
            continue;
        }
        *p++ = '\\';
        switch (u) {
        case u'"':
            *p++ = '"';
            break;
        case u'\\':
            *p++ = '\\';
            break;
        case u'/':
            *p++ = '/';
            break;
        case u'\b':
            *p++ = 'b';
            break;
        case u'\t':
            *p++ = 't';
            break;
        case u'\n':
            *p++ = 'n';
            break;
        case u'\f':
            *p++ = 'f';
            break;
        case u'\r':
            *p++ = 'r';
            break;
        default:
            *p++ = 'u';
            *p++ = hex[(u >> 12) & 0xF];
            *p++ = hex[(u >> 8) & 0xF];
            *p++ = hex[(u >> 4) & 0xF];
            *p++ = hex[u & 0xF];
        }
    }
    *p++ = '"';
    out.truncate(p - out.constData());
}

QByteArray JsonToAscii(const QJsonValue &value)
{
    QByteArray out;
    WriteValue(out, value);
    return out;
}

// Passes only text that both Qt's parser and the string scan accept; the scan runs second and
// refuses strings the parser let through. Either pointer may be null, and value is not touched on
// failure.
bool ParseJsonStrict(const QByteArray &text, QJsonValue *value, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (const qsizetype fault = FindJsonStringFault(text); fault >= 0) {
        if (error)
            *error = QStringLiteral("invalid character in string at offset %1").arg(fault);
        return false;
    }
    if (value)
        *value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    return true;
}

// Half of the 32-byte hash gives a 16-byte key, which is within Blowfish's limits for a pass
// phrase of any length, even an empty one.
QByteArray DeriveBlowfishKey(const QByteArray &passPhrase)
{
    return QCryptographicHash::hash(passPhrase, QCryptographicHash::Sha256).left(16);
}

namespace {

// ECB blocks are independent, so a large document is spread over the cores.
void BlowfishBlocks(const QByteArray &key, uint8_t *target, const uint8_t *source, size_t size, bool encrypt)
{
    blowfish_ctx context;
    // The weak-key answer is irrelevant here: the key is fixed by the pass phrase.
    blowfish_set_key(&context, size_t(key.size()), reinterpret_cast<const uint8_t *>(key.constData()));
    // Ranges are counted in blocks, not bytes, so no block is split between threads. They share
    // the context, which is only read once the key is set.
    ParallelRanges(size / BLOWFISH_BLOCK_SIZE, 1 << 17, [&](size_t first, size_t end) {
        const size_t offset = first * BLOWFISH_BLOCK_SIZE;
        const size_t length = (end - first) * BLOWFISH_BLOCK_SIZE;
        if (encrypt)
            blowfish_encrypt(&context, length, target + offset, source + offset);
        else
            blowfish_decrypt(&context, length, target + offset, source + offset);
    });
}

bool UsableKey(const QByteArray &key)
{
    return key.size() >= BLOWFISH_MIN_KEY_SIZE && key.size() <= BLOWFISH_MAX_KEY_SIZE;
}

} // namespace

// An unusable key or a partial block gives an empty result, and so does empty data, so callers
// that need to tell these apart must check beforehand.
QByteArray BlowfishEcb(const QByteArray &key, const QByteArray &data, bool encrypt)
{
    if (!UsableKey(key) || data.size() % BLOWFISH_BLOCK_SIZE != 0)
        return QByteArray();
    QByteArray result(data.size(), Qt::Uninitialized);
    BlowfishBlocks(key, reinterpret_cast<uint8_t *>(result.data()), reinterpret_cast<const uint8_t *>(data.constData()),
                   size_t(data.size()), encrypt);
    return result;
}

QByteArray EncipherDocument(QByteArray plain, const QByteArray &passPhrase)
{
    // Padding always adds 1 to 8 bytes, so the count in the last byte never overwrites text. 13
    // bytes get three more and end with 5; 16 bytes get eight more and end with 0.
    const qsizetype count = plain.size() % 8;
    plain.append(8 - count, '\0');
    plain[plain.size() - 1] = char(count);
    // In place: the text of a large queue is tens of megabytes.
    auto *blocks = reinterpret_cast<uint8_t *>(plain.data());
    BlowfishBlocks(DeriveBlowfishKey(passPhrase), blocks, blocks, size_t(plain.size()), true);
    return plain;
}

// Reverses EncipherDocument; plain is written only on success.
bool DecipherDocument(const QByteArray &cipher, const QByteArray &passPhrase, QByteArray *plain, QString *error)
{
    // Even an empty document enciphers to 8 bytes, so an empty input cannot be a valid one. This
    // check also guarantees that the last byte read below exists.
    if (cipher.isEmpty() || cipher.size() % 8 != 0) {
        if (error)
            *error = kInvalidFormat;
        return false;
    }
    QByteArray blocks = BlowfishEcb(DeriveBlowfishKey(passPhrase), cipher, false);
    const int count = static_cast<unsigned char>(blocks.at(blocks.size() - 1));
    // The count is a remainder of 8, so a larger one means a wrong pass phrase or foreign data. A
    // wrong key can still hit 0 to 7 by chance; in Load the JSON parser then has to refuse the
    // text.
    if (count > 7) {
        if (error)
            *error = kInvalidFormat;
        return false;
    }
    // The last block holds count bytes of text: 16 bytes ending with 5 give 16 - 8 + 5 = 13.
    blocks.truncate(blocks.size() - 8 + count);
    if (plain)
        *plain = blocks;
    return true;
}

TJSONfile::TJSONfile() = default;

TJSONfile::TJSONfile(const QString &fileName, const QByteArray &passPhrase, Envelope envelope,
                     const QList<QString> &flatSections)
    : m_flatNames(flatSections)
    , m_fileName(fileName)
    , m_passPhrase(passPhrase)
    , m_envelope(envelope)
{
    // The result is not passed on; a failure shows in m_loadFailed and m_lastError.
    Load();
}

// A missing file or an empty name counts as success with an empty document. On failure m_document
// keeps its previous content.
bool TJSONfile::Load()
{
    m_loadFailed = false;
    if (m_fileName.isEmpty() || !QFileInfo::exists(m_fileName)) {
        m_document = QJsonObject();
        return true;
    }
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(QStringLiteral("EFOpenError"),
                 QStringLiteral("Cannot open file \"%1\". %2").arg(m_fileName, file.errorString()));
        m_loadFailed = true;
        return false;
    }
    const QByteArray content = file.readAll();
    // readAll returns whatever it got before an error, so without this check a cut-off file would
    // pass for a complete one.
    if (file.error() != QFileDevice::NoError) {
        SetError(QStringLiteral("EReadError"),
                 QStringLiteral("Cannot read file \"%1\". %2").arg(m_fileName, file.errorString()));
        m_loadFailed = true;
        return false;
    }
    QByteArray plain = content;
    QString reason;
    if (m_envelope == Envelope::Blowfish && !DecipherDocument(content, m_passPhrase, &plain, &reason)) {
        SetError(QStringLiteral("ECipherException"), reason);
        m_loadFailed = true;
        return false;
    }
    QJsonValue value;
    QByteArray rest;
    // The quick way needs the split and the strict parse of the remainder to succeed both; the
    // flat sections stay unparsed text.
    if (!m_flatNames.isEmpty() && SplitRootObject(plain, m_flatNames, &rest, &m_flatSections) &&
        ParseJsonStrict(rest, &value) && value.isObject()) {
        m_document = value.toObject();
        return true;
    }
    // Anything the split does not take is read as a whole, which also gives the exact reason.
    m_flatSections.clear();
    if (!ParseJsonStrict(plain, &value, &reason)) {
        SetError(QStringLiteral("EJsonParseError"), reason);
        m_loadFailed = true;
        return false;
    }
    m_document = value.isObject() ? value.toObject() : QJsonObject();
    // Brings the whole-document parse to the same state as the split: named sections leave
    // m_document and wait as text. One that is not an object stays where it is.
    for (const QString &name : std::as_const(m_flatNames)) {
        if (!m_document.value(name).isObject())
            continue;
        m_flatSections.append({name, JsonToAscii(m_document.value(name))});
        m_document.remove(name);
    }
    return true;
}

// Hands the section over: a second call gives empty text, and PrepareWrite no longer writes it
// back, so the taker has to see to its content.
QByteArray TJSONfile::TakeFlatSection(const QString &name)
{
    for (qsizetype i = 0; i < m_flatSections.size(); ++i) {
        if (m_flatSections[i].first == name)
            return m_flatSections.takeAt(i).second;
    }
    return QByteArray();
}

// Collects all the writer needs without changing this object; the outcome has to be reported to
// WriteFinished.
DocumentWrite TJSONfile::PrepareWrite() const
{
    DocumentWrite write;
    write.path = m_fileName;
    write.document = m_document;
    // A flat section nobody took is written back as it came.
    for (const auto &[name, text] : m_flatSections)
        write.document.insert(name, QJsonDocument::fromJson(text).object());
    write.enciphered = m_envelope == Envelope::Blowfish;
    write.passPhrase = m_passPhrase;
    // A file we could not read may still hold the user's only copy of their accounts and queue.
    write.keepDamaged = m_loadFailed;
    return write;
}

bool TJSONfile::Save()
{
    // Without a file name the document lives in memory only, and there is nothing to fail.
    if (m_fileName.isEmpty())
        return true;
    QString reason;
    // WriteFinished takes an empty reason for success, so a failure without a text must be given
    // one.
    if (!WriteDocument(PrepareWrite(), &reason) && reason.isEmpty())
        reason = QStringLiteral("Cannot write file \"%1\".").arg(m_fileName);
    WriteFinished(reason);
    return reason.isEmpty();
}

void TJSONfile::WriteFinished(const QString &error)
{
    // After a successful write the file holds this document, so later writes no longer ask to keep
    // the damaged one. A failed write leaves the flag set.
    if (error.isEmpty())
        m_loadFailed = false;
    else
        SetError(QStringLiteral("EFCreateError"), error);
}

// Empty text, a parse error or an array at the root all give an empty document, with no error
// recorded.
void TJSONfile::SetText(const QByteArray &text)
{
    QJsonValue value;
    if (!text.isEmpty() && ParseJsonStrict(text, &value) && value.isObject())
        m_document = value.toObject();
    else
        m_document = QJsonObject();
}

// Has a side effect even when only reading: a missing section, or a value of another type under
// its name, is replaced by an empty object in m_document.
QJsonObject TJSONfile::Section(const QString &section)
{
    const QJsonValue value = m_document.value(section);
    if (value.isObject())
        return value.toObject();
    m_document.insert(section, QJsonObject());
    return QJsonObject();
}

QJsonValue TJSONfile::ReadValue(const QString &section, const QString &key)
{
    return ValueAtPath(Section(section), key);
}

bool TJSONfile::ReadBool(const QString &section, const QString &key, bool defaultValue)
{
    const QJsonValue value = ReadValue(section, key);
    return value.isBool() ? value.toBool() : defaultValue;
}

// Takes JSON integers only; 1.5 or the string "5" gives the default, unlike RootInt64, which also
// converts strings.
qint64 TJSONfile::ReadInt64(const QString &section, const QString &key, qint64 defaultValue)
{
    qint64 result = 0;
    return JsonIntegerOf(ReadValue(section, key), &result) ? result : defaultValue;
}

QString TJSONfile::ReadString(const QString &section, const QString &key, const QString &defaultValue)
{
    const QJsonValue value = ReadValue(section, key);
    return value.isString() ? value.toString() : defaultValue;
}

void TJSONfile::WriteValue(const QString &section, const QString &key, const QJsonValue &value)
{
    // The section is a copy, so it has to be inserted back after the change.
    QJsonObject object = Section(section);
    SetValueAtPath(object, key.split(QLatin1Char('.')), 0, value);
    m_document.insert(section, object);
}

void TJSONfile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteValue(section, key, QJsonValue(value));
}

void TJSONfile::WriteInt64(const QString &section, const QString &key, qint64 value)
{
    WriteValue(section, key, QJsonValue(value));
}

void TJSONfile::WriteString(const QString &section, const QString &key, const QString &value)
{
    WriteValue(section, key, QJsonValue(value));
}

void TJSONfile::EraseSection(const QString &section)
{
    // The name stays in the document with an empty object as its value.
    m_document.insert(section, QJsonObject());
}

// Reads a root member without creating anything. Strings are converted too: " 42 " gives 42, while
// "12a", a number out of range or a missing member gives 0.
qint64 TJSONfile::RootInt64(const QString &name) const
{
    const QJsonValue value = m_document.value(name);
    qint64 result = 0;
    if (JsonIntegerOf(value, &result))
        return result;
    if (value.isString()) {
        bool ok = false;
        result = value.toString().trimmed().toLongLong(&ok);
        return ok ? result : 0;
    }
    return 0;
}

QString TJSONfile::RootString(const QString &name) const
{
    const QJsonValue value = m_document.value(name);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
        // Numbers and booleans come back as their JSON text, such as "5" or "true".
        return QString::fromLatin1(JsonToAscii(value));
    default:
        return QString();
    }
}

// An empty array is returned as such; nullopt means the member is missing or of another type.
std::optional<QJsonArray> TJSONfile::RootArray(const QString &name) const
{
    const QJsonValue value = m_document.value(name);
    if (!value.isArray())
        return std::nullopt;
    return value.toArray();
}

void TJSONfile::SetError(const QString &className, const QString &message)
{
    m_lastError = className + QStringLiteral(": ") + message;
}

bool JsonIntegerOf(const QJsonValue &value, qint64 *out)
{
    if (!value.isDouble())
        return false;
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    if (!cbor.isInteger())
        return false;
    *out = cbor.toInteger();
    return true;
}
