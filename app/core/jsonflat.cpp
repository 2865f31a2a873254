/*
 * Walks JSON text with a cursor, so that large objects can be checked, read member by member or
 * cut out without one tree for the whole. ReadFlatObject, IsValidFlatObject and SplitRootObject
 * each run one Scanner over the caller's bytes. The Scanner decides the common forms itself and
 * hands rarer ones, and objects or arrays nested in a member, to QJsonDocument through
 * ParseByReader. Once a string or value is refused the cursor may stand anywhere, so the callers
 * give up at the first failure.
 */
#include "core/jsonflat.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cctype>
#include <cstring>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The JSON reader's own answer for one value's text, for the forms the fast paths leave to it.
bool ParseByReader(QByteArrayView token, QJsonValue *value)
{
    // The brackets put an array at the root, so a lone number or string can be parsed too. The
    // size check refuses an empty token, which gives [], and one holding two values.
    QByteArray wrapped;
    wrapped.reserve(token.size() + 2);
    wrapped += '[';
    wrapped += token;
    wrapped += ']';
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return false;
    if (value)
        *value = document.array().at(0);
    return true;
}

// A cursor over text it does not own: the bytes must outlive the Scanner, and Position() points
// into them. Each read is preceded by a check against m_end, since a view need not end in a zero
// byte.
class Scanner
{
public:
    explicit Scanner(QByteArrayView text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {}

    const char *Position() const { return m_p; }
    bool AtEnd()
    {
        SkipSpace();
        return m_p == m_end;
    }
    void SkipSpace()
    {
        while (m_p < m_end && IsSpace(*m_p))
            ++m_p;
    }
    bool Take(char c)
    {
        SkipSpace();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    // The zero at the end of the text starts no value, so Value passes it to Number, whose empty
    // token is refused.
    char Peek()
    {
        SkipSpace();
        return m_p < m_end ? *m_p : '\0';
    }

    // A string at the position; its UTF-16 text into *text when given.
    bool String(QString *text)
    {
        SkipSpace();
        const char *start = m_p;
        if (m_p >= m_end || *m_p != '"')
            return false;
        ++m_p;
        bool plain = true; // 7-bit, no escapes
        bool ascii = true;
        while (m_p < m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                ascii = false;
                ++m_p;
            } else if (c == '\\') {
                plain = false;
                if (m_p + 1 >= m_end)
                    return false;
                const char e = m_p[1];
                if (e == 'u') {
                    if (m_end - m_p < 6)
                        return false;
                    for (int k = 2; k < 6; ++k)
                        if (HexValue(m_p[k]) < 0)
                            return false;
                    m_p += 6;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                           e == 't') {
                    m_p += 2;
                } else {
                    return false;
                }
            } else {
                ++m_p;
            }
        }
        if (m_p >= m_end)
            return false;
        ++m_p; // closing quote
        if (!ascii) {
            // UTF-8 in the text: the reader decides what it means and whether it is valid.
            QJsonValue value;
            // The token goes over with its quotes. This happens even when no text is wanted, so a
            // mere check agrees with a read.
            if (!ParseByReader(QByteArrayView(start, m_p - start), &value) || !value.isString())
                return false;
            if (text)
                *text = value.toString();
            return true;
        }
        if (!text)
            return true;
        const char *body = start + 1;
        const qsizetype length = m_p - 1 - body;
        if (plain) {
            *text = QString::fromLatin1(body, length);
            return true;
        }
        text->resize(length);
        QChar *out = text->data();
        for (const char *s = body; s < m_p - 1;) {
            if (*s != '\\') {
                *out++ = QLatin1Char(*s++);
                continue;
            }
            const char e = s[1];
            s += 2;
            switch (e) {
            case 'b':
                *out++ = u'\b';
                break;
            case 'f':
                *out++ = u'\f';
                break;
            case 'n':
                *out++ = u'\n';
                break;
            case 'r':
                *out++ = u'\r';
                break;
            case 't':
                *out++ = u'\t';
                break;
            case 'u':
                *out++ =
                    QChar(char16_t(HexValue(s[0]) << 12 | HexValue(s[1]) << 8 | HexValue(s[2]) << 4 | HexValue(s[3])));
                s += 4;
                break;
            default: // " \ /
                *out++ = QLatin1Char(e);
            }
        }
        text->truncate(out - text->constData());
        return true;
    }

    // Any value; built into *value when given.
    bool Value(QJsonValue *value)
    {
        switch (Peek()) {
        case '"': {
            if (!value)
                return String(nullptr);
            QString text;
            if (!String(&text))
                return false;
            *value = text;
            return true;
        }
        case '{':
        case '[':
            return Nested(value);
        case 't':
            return Literal("true", value, QJsonValue(true));
        case 'f':
            return Literal("false", value, QJsonValue(false));
        case 'n':
            return Literal("null", value, QJsonValue(QJsonValue::Null));
        default:
            return Number(value);
        }
    }

    // A whole object, each member passed on when member is set.
    bool Object(const FlatMember *member)
    {
        if (!Take('{'))
            return false;
        if (Take('}'))
            return true;
        QString key;
        QByteArray keyUtf8;
        for (;;) {
            // String would skip the space itself, but keyStart must stand on the opening quote for
            // the raw view below.
            SkipSpace();
            const char *keyStart = m_p;
            if (!member) {
                if (!String(nullptr))
                    return false;
            } else if (!String(&key)) {
                return false;
            }
            const char *keyEnd = m_p;
            if (!Take(':'))
                return false;
            if (member) {
                QJsonValue value;
                if (!Value(&value))
                    return false;
                // Keys are nearly always plain: passed as the bytes between the quotes.
                const QByteArrayView raw(keyStart + 1, keyEnd - keyStart - 2);
                // A character outside ASCII takes more UTF-8 bytes than UTF-16 units, so equal
                // sizes without a backslash mean that the bytes between the quotes are the key as
                // it stands.
                if (raw.size() == key.size() && !raw.contains('\\')) {
                    (*member)(raw, value);
                } else {
                    // This view points into keyUtf8, which the next such key overwrites, so a
                    // callback that keeps the key must copy it.
                    keyUtf8 = key.toUtf8();
                    (*member)(keyUtf8, value);
                }
            } else if (!Value(nullptr)) {
                return false;
            }
            if (Take(','))
                continue;
            return Take('}');
        }
    }

    // Moves past one value of any kind, checking no more than where it ends.
    bool SkipValue()
    {
        SkipSpace();
        if (m_p >= m_end)
            return false;
        if (*m_p == '"')
            return SkipString();
        // A bare token runs to the next delimiter whatever it holds: tru, or nothing at all,
        // passes here and is left to a later parse.
        if (*m_p != '{' && *m_p != '[') {
            while (m_p < m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && !IsSpace(*m_p))
                ++m_p;
            return true;
        }
        // Both kinds of bracket share one count: {"a":[1,2]} goes 1, 2, 1, 0 and ends after the
        // last brace. A mismatched pair such as [} also ends the value here. Strings are stepped
        // over whole, so brackets inside them do not count.
        int depth = 0;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == '"') {
                if (!SkipString())
                    return false;
                continue;
            }
            ++m_p;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }

private:
    bool Literal(const char *word, QJsonValue *value, const QJsonValue &result)
    {
        const qsizetype length = qsizetype(std::strlen(word));
        if (m_end - m_p < length || std::memcmp(m_p, word, size_t(length)) != 0)
            return false;
        m_p += length;
        if (value)
            *value = result;
        return true;
    }

    bool Number(QJsonValue *value)
    {
        const char *start = m_p;
        while (m_p < m_end && ((*m_p >= '0' && *m_p <= '9') || *m_p == '-' || *m_p == '+' || *m_p == '.' ||
                               *m_p == 'e' || *m_p == 'E'))
            ++m_p;
        const QByteArrayView token(start, m_p - start);
        // Plain integers that surely fit; any other form as the reader sees it.
        const bool negative = token.startsWith('-');
        const QByteArrayView digits = token.sliced(negative ? 1 : 0);
        // At most 18 digits keep n below 10^18, within qint64. Forms such as 007, -0 and 1.5 fail
        // here or in the digit loop and get the reader's verdict instead.
        bool plain = !digits.isEmpty() && digits.size() <= 18 && (digits[0] != '0' || digits.size() == 1) &&
                     !(negative && digits == "0");
        for (qsizetype i = 0; plain && i < digits.size(); ++i)
            plain = digits[i] >= '0' && digits[i] <= '9';
        if (!plain)
            return ParseByReader(token, value);
        if (value) {
            qint64 n = 0;
            for (const char c : digits)
                n = n * 10 + (c - '0');
            *value = QJsonValue(negative ? -n : n);
        }
        return true;
    }

    // The cursor must be on the opening quote. A backslash takes the next byte along, so the inner
    // quote of "a\"b" does not end the string; the kind of escape is not looked at.
    bool SkipString()
    {
        ++m_p;
        while (m_p < m_end && *m_p != '"') {
            if (*m_p == '\\' && m_end - m_p < 2)
                return false;
            m_p += *m_p == '\\' ? 2 : 1;
        }
        if (m_p >= m_end)
            return false;
        ++m_p;
        return true;
    }

    // Finds the end by bracket depth, then has the reader build just that stretch, so a tree lives
    // for one member's value at a time. With a null value the parse still runs, as the check.
    bool Nested(QJsonValue *value)
    {
        SkipSpace();
        const char *start = m_p;
        if (!SkipValue())
            return false;
        const QByteArrayView nested(start, m_p - start);
        // The reader lets raw control characters and unknown escapes in strings pass.
        return FindJsonStringFault(nested) < 0 && ParseByReader(nested, value);
    }

    const char *m_p;
    const char *m_end;
};

} // namespace

// Tracks only whether the scan is inside a string and judges nothing else: an unclosed string or a
// stray bracket still gives -1. For a bad escape the offset is that of its backslash.
qsizetype FindJsonStringFault(QByteArrayView text)
{
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto ch = static_cast<unsigned char>(text.at(i));
        if (!inString) {
            if (ch == '"')
                inString = true;
            continue;
        }
        if (ch == '"') {
            inString = false;
        } else if (ch < 0x20) {
            return i;
        } else if (ch == '\\') {
            if (i + 1 >= text.size())
                return i;
            // strchr also finds the zero that ends its list, hence the extra test for a zero byte
            // below.
            const char next = text.at(i + 1);
            if (next == 'u') {
                for (qsizetype k = i + 2; k < i + 6; ++k)
                    if (k >= text.size() || !std::isxdigit(static_cast<unsigned char>(text.at(k))))
                        return i;
                i += 5;
            } else if (std::strchr("\"\\/bfnrt", next) && next != '\0') {
                ++i;
            } else {
                return i;
            }
        }
    }
    return -1;
}

// Text after the closing brace is noticed only when every member has been passed on, so a caller
// must be able to drop what it collected when this returns false.
bool ReadFlatObject(QByteArrayView text, const FlatMember &member)
{
    Scanner scanner(text);
    return scanner.Object(&member) && scanner.AtEnd();
}

bool IsValidFlatObject(QByteArrayView text)
{
    Scanner scanner(text);
    return scanner.Object(nullptr) && scanner.AtEnd();
}

// With q in flat, {"a":1,"q":{"x":2},"b":3} leaves {"a":1,"b":3} in *rest and q with {"x":2} in
// *flatTexts. Both are filled on the way, so after false they may hold fragments that must not be
// used.
bool SplitRootObject(const QByteArray &text, const QList<QString> &flat, QByteArray *rest,
                     QList<QPair<QString, QByteArray>> *flatTexts)
{
    Scanner scanner(text);
    if (!scanner.Take('{'))
        return false;
    rest->clear();
    rest->reserve(1024);
    *rest += '{';
    flatTexts->clear();
    if (scanner.Take('}')) {
        *rest += '}';
        return scanner.AtEnd();
    }
    for (;;) {
        scanner.SkipSpace();
        const char *memberStart = scanner.Position();
        QString key;
        if (!scanner.String(&key) || !scanner.Take(':'))
            return false;
        scanner.SkipSpace();
        const char *valueStart = scanner.Position();
        if (flat.contains(key) && scanner.Peek() == '{') {
            if (!scanner.Object(nullptr))
                return false;
            const QByteArray value(valueStart, scanner.Position() - valueStart);
            flatTexts->removeIf([&key](const QPair<QString, QByteArray> &p) { return p.first == key; });
            flatTexts->append({key, value});
        } else {
            // Checked by the JSON reader with the rest of the document.
            if (!scanner.SkipValue())
                return false;
            // A size of 1 is the lone opening brace, so no comma precedes the first kept member,
            // even when flat members came before it.
            if (rest->size() > 1)
                *rest += ',';
            rest->append(memberStart, scanner.Position() - memberStart);
        }
        if (scanner.Take(','))
            continue;
        if (!scanner.Take('}') || !scanner.AtEnd())
            return false;
        *rest += '}';
        return true;
    }
}
