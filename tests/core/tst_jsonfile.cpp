/*
 * Tests the JSON settings document from the bottom up: Blowfish blocks and key, the padded
 * envelope, the ASCII writer and the strict parser, then TJSONfile, whose load and save use them.
 * Table-driven slots take their rows from the slot of the same name ending in _data, and Qt Test
 * runs them once per row. No document or file is shared between slots; the one piece of process
 * state that is touched, an environment variable, is put back at the end of its slot. Expected
 * values are either fixed in the rows or obtained by a second route, such as deciphering a saved
 * file and comparing it with Text().
 */
#include "core/jsonfile.h"
#include "core/jsonflat.h"

#include <QJsonDocument>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Owner, group and other bits only (Qt adds the "User" bits of the current process).
const QFileDevice::Permissions kModeBits(0x7077);

// A file that cannot be opened reads as empty, so a comparison with non-empty content also proves
// that the file exists.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate drops earlier content, and the file is closed when the helper returns, so a document
// opened next sees all the bytes. QVERIFY and QCOMPARE return only from this helper: a failure is
// recorded, but the calling slot goes on.
void WriteRaw(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

} // namespace

// Qt Test finds the slots through the meta-object, so a new test must be a private slot without
// arguments.
class TestJsonFile final : public QObject
{
    Q_OBJECT

private slots:
    void blowfishVectors_data();
    void blowfishVectors();
    void keyDerivation();
    void blockLayout_data();
    void blockLayout();
    void invalidEnvelope_data();
    void invalidEnvelope();
    void asciiWriter_data();
    void asciiWriter();
    void compactDocument();
    void strictParsing_data();
    void strictParsing();
    void roundTripThroughFile();
    void typedAccessDefaults_data();
    void typedAccessDefaults();
    void readCreatesSection();
    void dottedKeys();
    void eraseSection();
    void loadFailures_data();
    void loadFailures();
    void damagedFileKeptAsBad();
    void saveIsAtomicWithOwnerOnlyMode();
    void saveFailureReported();
    void inMemoryDocument();
    void setText_data();
    void setText();
    void rootAccess();
    void plainEnvelope();
    void passphraseOverride();
    void flatReaderAgreesWithTheReader_data();
    void flatReaderAgreesWithTheReader();
    void flatSections();
    void largeCipherAcrossCores();
};

// Values are hex text: 16 digits give an 8-byte key or exactly one 8-byte block.
void TestJsonFile::blowfishVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    // Eric Young's ECB test vectors.
    QTest::newRow("zeros") << QByteArray("0000000000000000") << QByteArray("0000000000000000")
                           << QByteArray("4EF997456198DD78");
    QTest::newRow("ones") << QByteArray("FFFFFFFFFFFFFFFF") << QByteArray("FFFFFFFFFFFFFFFF")
                          << QByteArray("51866FD5B85ECB8A");
    QTest::newRow("3000") << QByteArray("3000000000000000") << QByteArray("1000000000000001")
                          << QByteArray("7D856F9A613063F2");
    QTest::newRow("1111") << QByteArray("1111111111111111") << QByteArray("1111111111111111")
                          << QByteArray("2466DD878B963C9D");
    QTest::newRow("0123") << QByteArray("0123456789ABCDEF") << QByteArray("1111111111111111")
                          << QByteArray("61F9C3802281B096");
    QTest::newRow("FEDC") << QByteArray("FEDCBA9876543210") << QByteArray("0123456789ABCDEF")
                          << QByteArray("0ACEAB0FC6A0A28D");
}

// Checks both directions, because a round trip alone would also pass with a cipher that is wrong
// in the same way twice. The doubled block must give the same 8 bytes twice, with no chaining and
// nothing appended.
void TestJsonFile::blowfishVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    const QByteArray k = QByteArray::fromHex(key);
    const QByteArray p = QByteArray::fromHex(plain);
    const QByteArray c = QByteArray::fromHex(cipher);
    QCOMPARE(BlowfishEcb(k, p, true), c);
    QCOMPARE(BlowfishEcb(k, c, false), p);
    // ECB: each block on its own.
    QCOMPARE(BlowfishEcb(k, p + p, true), c + c);
}

void TestJsonFile::keyDerivation()
{
    // sha256("Tq4nWx7Lhe"), first 16 bytes.
    QCOMPARE(DeriveBlowfishKey("Tq4nWx7Lhe").toHex(), QByteArray("48898b89ef4eedab3222d1b4de3d9cfc"));
    QCOMPARE(DeriveBlowfishKey("").size(), 16);
}

void TestJsonFile::blockLayout_data()
{
    QTest::addColumn<int>("length");
    // The lengths sit on both sides of the 8-byte block limits: 7 bytes need one block, while 8
    // already need two.
    for (int n : {0, 1, 7, 8, 9, 15, 16, 17})
        QTest::addRow("%d bytes", n) << n;
}

// Takes the envelope apart with the bare cipher to pin its layout. The final block holds the
// leftover bytes, zero fill, and their count in byte 7. For length 9 the blocks are "abcdefgh" and
// then "i", six zeros and the value 1.
void TestJsonFile::blockLayout()
{
    QFETCH(int, length);
    const QByteArray phrase = "Tq4nWx7Lhe";
    QByteArray plain;
    for (int i = 0; i < length; ++i)
        plain += char('a' + i % 26);

    const QByteArray cipher = EncipherDocument(plain, phrase);
    // There is one final block even when nothing is left over: length 0 gives 8 bytes, 8 gives (8
    // / 8 + 1) * 8 = 16, and 17 gives 24.
    QCOMPARE(cipher.size(), (length / 8 + 1) * 8);

    const QByteArray blocks = BlowfishEcb(DeriveBlowfishKey(phrase), cipher, false);
    const QByteArray last = blocks.right(8);
    // The count lies between 0 and 7, so the leftover bytes never reach the byte that stores it.
    const int count = length % 8;
    QCOMPARE(int(last.at(7)), count);
    QCOMPARE(last.left(count), plain.right(count));
    QCOMPARE(last.mid(count, 7 - count), QByteArray(7 - count, '\0'));
    QCOMPARE(blocks.left(length - count), plain.left(length - count));

    QByteArray back;
    QVERIFY(DecipherDocument(cipher, phrase, &back));
    QCOMPARE(back, plain);
}

void TestJsonFile::invalidEnvelope_data()
{
    QTest::addColumn<QByteArray>("cipher");
    // The crafted blocks are enciphered with the same key the test later deciphers with, so they
    // are refused for their count and not for a wrong key.
    const QByteArray key = DeriveBlowfishKey("Tq4nWx7Lhe");
    QTest::newRow("empty") << QByteArray();
    // Neither 5 nor 12 is a multiple of the 8-byte block, so these fail on length alone.
    QTest::newRow("5 bytes") << QByteArray("abcde");
    QTest::newRow("12 bytes") << QByteArray(12, 'x');
    QByteArray countNine(8, '\0');
    // One block has room for at most 7 leftover bytes, which makes 9 impossible.
    countNine[7] = 9;
    QTest::newRow("count 9") << BlowfishEcb(key, countNine, true);
    QByteArray countMax(8, '\0');
    // As a signed char this byte is -1, which a plain "greater than 7" test would let through. It
    // has to be refused as well.
    countMax[7] = char(0xFF);
    QTest::newRow("count 255 after a full block") << BlowfishEcb(key, QByteArray(8, 'a') + countMax, true);
}

void TestJsonFile::invalidEnvelope()
{
    QFETCH(QByteArray, cipher);
    // The output starts with a marker to show that a failed call leaves the caller's buffer alone.
    QByteArray plain = "untouched";
    QString error;
    QVERIFY(!DecipherDocument(cipher, "Tq4nWx7Lhe", &plain, &error));
    QCOMPARE(error, QStringLiteral("Invalid file format"));
    QCOMPARE(plain, QByteArray("untouched"));
}

void TestJsonFile::asciiWriter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QStringLiteral("abc XYZ 09") << QByteArray(R"("abc XYZ 09")");
    QTest::newRow("a-acute") << QStringLiteral("á") << QByteArray(R"("\u00e1")");
    QTest::newRow("lower-case hex") << QString(QChar(0xABCD)) << QByteArray(R"("\uabcd")");
    QTest::newRow("slash") << QStringLiteral("C:/x/y") << QByteArray(R"("C:\/x\/y")");
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray(R"("a\"b\\c")");
    QTest::newRow("short escapes") << QStringLiteral("\b\t\n\f\r") << QByteArray(R"("\b\t\n\f\r")");
    QTest::newRow("other control") << QString(QChar(0x01)) + QChar(0x1F) << QByteArray(R"("\u0001\u001f")");
    // 0x7F is the last ASCII code and is written raw; the next row shows that escaping starts at
    // 0x80.
    QTest::newRow("DEL stays") << QString(QChar(0x7F)) << QByteArray("\"\x7f\"");
    QTest::newRow("0x80 escaped") << QString(QChar(0x80)) << QByteArray(R"("\u0080")");
    // The four UTF-8 bytes are U+1F600, which QString holds as the two units D83D and DE00. Each
    // unit gets its own escape.
    QTest::newRow("surrogate pair") << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray(R"("\ud83d\ude00")");
    QTest::newRow("czech") << QStringLiteral("Projít podsložky?") << QByteArray(R"("Proj\u00edt podslo\u017eky?")");
}

void TestJsonFile::asciiWriter()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(JsonToAscii(QJsonValue(text)), expected);
    // The key is escaped by the same rules, and the text parses back to the same string.
    QJsonObject object;
    object.insert(text, text);
    const QByteArray written = JsonToAscii(object);
    QCOMPARE(written, "{" + expected + ":" + expected + "}");
    // The cast matters where char is signed: a byte such as 0xE1 would be negative there and pass
    // the comparison.
    for (char ch : written)
        QVERIFY(uchar(ch) < 0x80);
    QJsonValue parsed;
    QVERIFY(ParseJsonStrict(written, &parsed));
    QCOMPARE(parsed.toObject().value(text).toString(), text);
}

// Pins the exact text: no blanks, and integers written digit by digit. The two 64-bit limits would
// lose their last digits if they went through a double, which is exact only up to 2^53.
void TestJsonFile::compactDocument()
{
    QJsonObject inner;
    inner.insert("c", "x");
    QJsonObject root;
    root.insert("a", QJsonArray{1, true, QJsonValue(), -5, 1.5});
    root.insert("b", inner);
    root.insert("big", qint64(1) << 40);
    root.insert("max", std::numeric_limits<qint64>::max());
    root.insert("min", std::numeric_limits<qint64>::min());
    QCOMPARE(JsonToAscii(root), QByteArray(R"({"a":[1,true,null,-5,1.5],"b":{"c":"x"},"big":1099511627776,)"
                                           R"("max":9223372036854775807,"min":-9223372036854775808})"));
}

// The invalid rows are mostly things a lenient reader would accept, such as comments, single
// quotes, bare names and trailing commas. Blanks around tokens remain valid.
void TestJsonFile::strictParsing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("object") << QByteArray(R"({"a":{"b":[1,2]},"c":"\u00e1\/"})") << true;
    QTest::newRow("with blanks") << QByteArray(" { \"a\" : 1 } ") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})") << false;
    QTest::newRow("garbage after") << QByteArray(R"({"a":1} x)") << false;
    QTest::newRow("single quotes") << QByteArray("{'a':1}") << false;
    QTest::newRow("unquoted name") << QByteArray("{a:1}") << false;
    QTest::newRow("comment") << QByteArray("{/*x*/\"a\":1}") << false;
    QTest::newRow("unterminated") << QByteArray(R"({"a":"b)") << false;
    QTest::newRow("bad escape") << QByteArray(R"({"a":"\x"})") << false;
    QTest::newRow("short unicode escape") << QByteArray(R"({"a":"\u12"})") << false;
    QTest::newRow("raw control character") << QByteArray("{\"a\":\"x\x01y\"}") << false;
    QTest::newRow("raw line feed") << QByteArray("{\"a\":\"x\ny\"}") << false;
    QTest::newRow("escaped quote and backslash") << QByteArray(R"({"a\"\\":"\"\\\/\b\f\n\r\t\u00E1"})") << true;
}

void TestJsonFile::strictParsing()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QJsonValue value;
    QString error;
    QCOMPARE(ParseJsonStrict(text, &value, &error), valid);
    // The error text must agree with the result: empty on success, filled on failure. Callers may
    // therefore test either one.
    QCOMPARE(error.isEmpty(), valid);
}

void TestJsonFile::roundTripThroughFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.nast");
    // Mixes accented letters, a slash, quotes, a tab and a character outside the 16-bit range, so
    // several escape forms pass through one value.
    const QString czech = QStringLiteral("Žluťoučký kůň / \"úpěl\"\t\U0001F600");
    {
        TJSONfile doc(path, "Tq4nWx7Lhe");
        // The file does not exist yet, and opening a document on a missing file is not an error.
        QVERIFY(doc.LastError().isEmpty());
        doc.WriteBool("nastaveni", "single", true);
        doc.WriteBool("nastaveni", "off", false);
        // 2^33 + 7 = 8589934599 does not fit in 32 bits, so a cut to int anywhere on the way would
        // show.
        doc.WriteInt64("nastaveni", "big", (qint64(1) << 33) + 7);
        doc.WriteInt64("nastaveni", "max", std::numeric_limits<qint64>::max());
        doc.WriteInt64("nastaveni", "neg", -123456789012LL);
        doc.WriteString("links", "0_path", czech);
        // A null QString is stored as an empty JSON string and not as null; the two checks on this
        // key at the end depend on it.
        doc.WriteString("links", "empty", QString());
        QVERIFY(doc.Save());

        QByteArray plain;
        // Deciphers the file without TJSONfile, so a fault shared by its load and save could not
        // hide here.
        QVERIFY(DecipherDocument(ReadAll(path), "Tq4nWx7Lhe", &plain));
        QCOMPARE(plain, doc.Text());
        // The lower bound also rules out line breaks and tabs: the saved text is a single line of
        // printable ASCII.
        for (char ch : plain)
            QVERIFY2(uchar(ch) >= 0x20 && uchar(ch) < 0x80, plain.constData());
    }
    TJSONfile back(path, "Tq4nWx7Lhe");
    QVERIFY2(back.LastError().isEmpty(), qPrintable(back.LastError()));
    QCOMPARE(back.ReadBool("nastaveni", "single", false), true);
    QCOMPARE(back.ReadBool("nastaveni", "off", true), false);
    QCOMPARE(back.ReadInt64("nastaveni", "big", 0), (qint64(1) << 33) + 7);
    QCOMPARE(back.ReadInt64("nastaveni", "max", 0), std::numeric_limits<qint64>::max());
    QCOMPARE(back.ReadInt64("nastaveni", "neg", 0), -123456789012LL);
    QCOMPARE(back.ReadString("links", "0_path", QString()), czech);
    QCOMPARE(back.ReadValue("links", "empty"), QJsonValue(QString("")));
    // A stored empty string counts as a value, so the default is not returned.
    QCOMPARE(back.ReadString("links", "empty", "default"), QString());
}

// The three flags say which typed read accepts the stored value; for the others the caller's
// default must come back. Undefined is a marker for a key that is not written at all.
void TestJsonFile::typedAccessDefaults_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<bool>("isBool");
    QTest::addColumn<bool>("isInt");
    QTest::addColumn<bool>("isString");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << false << false;
    QTest::newRow("bool") << QJsonValue(true) << true << false << false;
    QTest::newRow("integer") << QJsonValue(qint64(42)) << false << true << false;
    QTest::newRow("fraction") << QJsonValue(2.5) << false << false << false;
    // Text made of digits is not converted by ReadInt64, unlike RootInt64, which accepts it.
    QTest::newRow("string") << QJsonValue("42") << false << false << true;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << false << false;
    QTest::newRow("object") << QJsonValue(QJsonObject{{"x", 1}}) << false << false << false;
    QTest::newRow("array") << QJsonValue(QJsonArray{1}) << false << false << false;
}

void TestJsonFile::typedAccessDefaults()
{
    QFETCH(QJsonValue, stored);
    QFETCH(bool, isBool);
    QFETCH(bool, isInt);
    QFETCH(bool, isString);
    TJSONfile doc;
    if (!stored.isUndefined())
        doc.WriteValue("s", "k", stored);
    // Reading with both defaults tells a stored value from a fallback: a stored true must survive
    // the default false, and a missing key must follow the default each time.
    QCOMPARE(doc.ReadBool("s", "k", false), isBool ? stored.toBool() : false);
    QCOMPARE(doc.ReadBool("s", "k", true), isBool ? stored.toBool() : true);
    QCOMPARE(doc.ReadInt64("s", "k", -7), isInt ? stored.toInteger() : -7);
    QCOMPARE(doc.ReadString("s", "k", "dflt"), isString ? stored.toString() : QStringLiteral("dflt"));
}

// Reading has a side effect: a missing section is added as an empty object, while the missing key
// is not. A read can therefore change what the next save writes.
void TestJsonFile::readCreatesSection()
{
    TJSONfile doc;
    QCOMPARE(doc.ReadBool("nastaveni", "single", true), true);
    QVERIFY(doc.Document().value("nastaveni").isObject());
    QVERIFY(doc.Document().value("nastaveni").toObject().isEmpty());
    QCOMPARE(doc.Text(), QByteArray(R"({"nastaveni":{}})"));

    // A section that holds another type is replaced by an object on access.
    doc.Document().insert("broken", 5);
    QCOMPARE(doc.ReadInt64("broken", "x", 3), 3);
    QVERIFY(doc.Document().value("broken").isObject());
}

// Dots in a key are levels of nested objects, so "a.b.c" in section "s" is three objects deep and
// not one member with dots in its name.
void TestJsonFile::dottedKeys()
{
    TJSONfile doc;
    doc.WriteString("", "12345.p", "/videos/a.mp4");
    doc.WriteBool("", "12345.h", true);
    doc.WriteString("s", "a.b.c", "deep");
    QCOMPARE(doc.ReadString("", "12345.p", QString()), QStringLiteral("/videos/a.mp4"));
    QCOMPARE(doc.ReadBool("", "12345.h", false), true);
    QCOMPARE(doc.ReadString("s", "a.b.c", QString()), QStringLiteral("deep"));
    // Members come out sorted by key, as QJsonObject keeps them: "h" precedes "p" although it was
    // written later.
    QCOMPARE(doc.Text(), QByteArray(R"({"":{"12345":{"h":true,"p":"\/videos\/a.mp4"}},"s":{"a":{"b":{"c":"deep"}}}})"));

    // Through a member that is not an object: the default, and nothing is created.
    doc.WriteInt64("s", "n", 1);
    // The member "n" holds the number 1, so there is nothing to descend into.
    QCOMPARE(doc.ReadString("s", "n.x", "dflt"), QStringLiteral("dflt"));
    QCOMPARE(doc.ReadString("s", "missing.x", "dflt"), QStringLiteral("dflt"));
    QVERIFY(!doc.Document().value("s").toObject().contains("missing"));
    // Writing through it replaces it by an object.
    doc.WriteInt64("s", "n.x", 2);
    QCOMPARE(doc.ReadInt64("s", "n.x", 0), 2);
}

// Erasing empties a section but keeps its member, and erasing an unknown section creates it empty.
// Other sections are left alone.
void TestJsonFile::eraseSection()
{
    TJSONfile doc;
    doc.WriteInt64("links", "counter", 3);
    doc.WriteString("links", "0_path", "x");
    doc.WriteInt64("other", "k", 1);
    doc.EraseSection("links");
    QCOMPARE(doc.Text(), QByteArray(R"({"links":{},"other":{"k":1}})"));
    doc.EraseSection("fresh");
    QVERIFY(doc.Document().value("fresh").isObject());
}

// The error column is the start of the expected message, whose prefix tells the envelope stage
// from the parsing stage.
void TestJsonFile::loadFailures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("length 13") << QByteArray(13, 'x') << QStringLiteral("ECipherException: Invalid file format");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("ECipherException: Invalid file format");
    // The envelope is intact here, so the load gets past the cipher and fails in the JSON parser.
    QTest::newRow("not JSON") << EncipherDocument("{\"a\":", "Tq4nWx7Lhe") << QStringLiteral("EJsonParseError");
    // A wrong key turns the blocks into noise that either stage may refuse. The empty prefix
    // matches any message, and the test still demands that there is one.
    QTest::newRow("other pass phrase") << EncipherDocument(R"({"nastaveni":{"single":true}})", "another") << QString();
}

// The constructor does the loading and reports failure through LoadFailed and LastError. The
// document is then empty but usable, with reads giving their defaults.
void TestJsonFile::loadFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath("x.nast");
    WriteRaw(path, content);
    TJSONfile doc(path, "Tq4nWx7Lhe");
    QVERIFY(doc.LoadFailed());
    QVERIFY(!doc.LastError().isEmpty());
    QVERIFY2(doc.LastError().startsWith(error), qPrintable(doc.LastError()));
    QVERIFY(doc.Document().isEmpty());
    // This read adds an empty section in memory; comparing the file afterwards shows that it did
    // not reach the disk.
    QCOMPARE(doc.ReadBool("nastaveni", "single", false), false);
    // Loading never touches the file.
    QCOMPARE(ReadAll(path), content);
}

// After a failed load, the first save must put the unreadable bytes aside as ".bad" before the new
// content takes their place; otherwise the user's old settings would be lost.
void TestJsonFile::damagedFileKeptAsBad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.nast");
    // Cutting 3 bytes leaves a length that is not a multiple of 8, so the envelope is refused.
    const QByteArray damaged =
        EncipherDocument(R"({"hostingA":{"counter":1,"0_username":"me"}})", "Tq4nWx7Lhe").chopped(3);
    WriteRaw(path, damaged);
    // An existing copy must give way to the newer damaged file.
    WriteRaw(path + ".bad", "an older damaged copy");

    TJSONfile doc(path, "Tq4nWx7Lhe");
    QVERIFY(doc.LoadFailed());
    doc.WriteInt64("nastaveni", "up_max", 3);
    QVERIFY2(doc.Save(), qPrintable(doc.LastError()));
    // A successful save clears the failed state, which is also why the second save below has
    // nothing more to put aside.
    QVERIFY(!doc.LoadFailed());
    QCOMPARE(ReadAll(path + ".bad"), damaged);
    QCOMPARE(QFile::permissions(path + ".bad") & kModeBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The next save of the same document keeps that copy as it is.
    WriteRaw(path + ".bad", "kept");
    QVERIFY(doc.Save());
    QCOMPARE(ReadAll(path + ".bad"), QByteArray("kept"));

    TJSONfile back(path, "Tq4nWx7Lhe");
    QVERIFY(!back.LoadFailed());
    QCOMPARE(back.ReadInt64("nastaveni", "up_max", 0), 3);

    // A good file or a missing one never produces a copy.
    QTemporaryDir other;
    // Covers both cases in turn: the first document starts without a file, the second loads the
    // good file the first one saved.
    TJSONfile fresh(other.filePath("new.nast"), "Tq4nWx7Lhe");
    QVERIFY(fresh.Save());
    TJSONfile good(other.filePath("new.nast"), "Tq4nWx7Lhe");
    QVERIFY(good.Save());
    QVERIFY(!QFile::exists(other.filePath("new.nast.bad")));
}

void TestJsonFile::saveIsAtomicWithOwnerOnlyMode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.nast");
    WriteRaw(path, EncipherDocument("{}", "Tq4nWx7Lhe"));
    // The file starts readable by group and others, so the owner-only mode after the save has to
    // come from the save itself.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther));
    TJSONfile doc(path, "Tq4nWx7Lhe");
    doc.WriteString("nastaveni", "dir", "x");
    QVERIFY(doc.Save());
    QCOMPARE(QFile::permissions(path) & kModeBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Nothing random goes into the envelope: equal text and phrase give equal bytes, so the whole
    // file can be compared.
    QCOMPARE(ReadAll(path), EncipherDocument(doc.Text(), "Tq4nWx7Lhe"));
    // No side file is left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"x.nast"});
}

// The parent folders do not exist and saving does not create them. The load sees only a missing
// file and reports nothing; the error appears at Save, and the written value stays in memory.
void TestJsonFile::saveFailureReported()
{
    QTemporaryDir dir;
    TJSONfile doc(dir.filePath("missing/folder/x.nast"), "Tq4nWx7Lhe");
    QVERIFY(doc.LastError().isEmpty());
    doc.WriteBool("nastaveni", "single", true);
    QVERIFY(!doc.Save());
    QVERIFY2(doc.LastError().startsWith("EFCreateError: "), qPrintable(doc.LastError()));
    QCOMPARE(doc.ReadBool("nastaveni", "single", false), true);
}

// Without a file name there is nothing to write, and Save counts as successful.
void TestJsonFile::inMemoryDocument()
{
    TJSONfile doc;
    QVERIFY(doc.FileName().isEmpty());
    doc.WriteInt64("a", "b", 1);
    QVERIFY(doc.Save());
    QVERIFY(doc.LastError().isEmpty());
    QCOMPARE(doc.ReadInt64("a", "b", 0), 1);
}

// Anything that is not a JSON object, even a valid array, leaves an empty document.
void TestJsonFile::setText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("object") << QByteArray(R"({"min":105,"ip":"1.2.3.4"})")
                            << QByteArray(R"({"ip":"1.2.3.4","min":105})");
    QTest::newRow("empty") << QByteArray() << QByteArray("{}");
    QTest::newRow("not JSON") << QByteArray("<html>") << QByteArray("{}");
    QTest::newRow("array") << QByteArray("[1,2]") << QByteArray("{}");
}

void TestJsonFile::setText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, document);
    TJSONfile doc;
    // The old section must vanish in every row, which shows that SetText replaces the content
    // instead of merging, also when the text is refused.
    doc.WriteInt64("old", "k", 1);
    doc.SetText(text);
    QCOMPARE(doc.Text(), document);
}

void TestJsonFile::rootAccess()
{
    TJSONfile doc;
    doc.SetText(QByteArray(R"({"min":105,"ver":"106","ip":"1.2.3.4","hist":[{"v":1}],"flag":true,"half":1.5})"));
    QCOMPARE(doc.RootInt64("min"), 105);
    QCOMPARE(doc.RootInt64("ver"), 106);
    QCOMPARE(doc.RootInt64("ip"), 0);
    QCOMPARE(doc.RootInt64("missing"), 0);
    QCOMPARE(doc.RootString("ip"), QStringLiteral("1.2.3.4"));
    QCOMPARE(doc.RootString("min"), QStringLiteral("105"));
    QCOMPARE(doc.RootString("missing"), QString());
    QVERIFY(doc.RootArray("hist").has_value());
    QCOMPARE(doc.RootArray("hist")->size(), 1);
    QVERIFY(!doc.RootArray("ip").has_value());
    QVERIFY(!doc.RootArray("missing").has_value());
}

void TestJsonFile::plainEnvelope()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("VidobranaUploader.dat");
    {
        TJSONfile companion(path, QByteArray(), TJSONfile::Envelope::Plain);
        companion.WriteString("", "12345.p", QStringLiteral("/home/já/a.mp4"));
        QVERIFY(companion.Save());
        // With the plain envelope the file is exactly Text(), without cipher, padding or count
        // byte, so it also parses as JSON directly.
        QCOMPARE(ReadAll(path), companion.Text());
    }
    QJsonValue parsed;
    QVERIFY(ParseJsonStrict(ReadAll(path), &parsed));
    TJSONfile back(path, QByteArray(), TJSONfile::Envelope::Plain);
    QCOMPARE(back.ReadString("", "12345.p", QString()), QStringLiteral("/home/já/a.mp4"));
}

// The variable is removed before the built-in phrase is read, as an override already set on the
// machine would be taken for it. A variable set to nothing counts as no override.
void TestJsonFile::passphraseOverride()
{
    const QByteArray saved = qgetenv("VIDOBRANA_SETTINGS_PASSPHRASE");
    qunsetenv("VIDOBRANA_SETTINGS_PASSPHRASE");
    const QByteArray builtIn = SettingsPassphrase();
    QVERIFY(!builtIn.isEmpty());
    qputenv("VIDOBRANA_SETTINGS_PASSPHRASE", "from-env");
    QCOMPARE(SettingsPassphrase(), QByteArray("from-env"));
    qputenv("VIDOBRANA_SETTINGS_PASSPHRASE", "");
    QCOMPARE(SettingsPassphrase(), builtIn);
    // qgetenv returns a null array for an unset variable and an empty one for a variable that is
    // set but empty, so isNull, not isEmpty, decides whether to remove it again.
    if (saved.isNull())
        qunsetenv("VIDOBRANA_SETTINGS_PASSPHRASE");
    else
        qputenv("VIDOBRANA_SETTINGS_PASSPHRASE", saved);
}

// The member-by-member reader takes exactly what the strict reader takes and gives the same values.
void TestJsonFile::flatReaderAgreesWithTheReader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty object") << QByteArray(" { } ");
    QTest::newRow("queue keys") << QByteArray(R"({"counter":2,"0_path":"\/v\/Dovolen\u00e1.mp4","0_status":4,)"
                                              R"("0_Private":true,"0_Adult":false,"1_Desc":"a\"b\\c"})");
    QTest::newRow("escapes") << QByteArray(R"({"e":"\b\f\n\r\t\u0000\u001f \ud83d\ude00 \ud800 \uFFFF"})");
    QTest::newRow("raw UTF-8") << QByteArray("{\"p\":\"/vide\xc3\xa1/\xc5\xbe.mp4\",\"k\xc3\xa9\":1}");
    // 1234567890123456789 still fits in 64 bits, whereas 99999999999999999999 is beyond the limit
    // of about 9.22e18. Forms such as -0, 1e3 and 12.0 check that both readers agree on what is an
    // integer.
    QTest::newRow("numbers") << QByteArray(R"({"a":0,"b":-5,"c":123456789012345678,"d":1234567890123456789,)"
                                           R"("e":99999999999999999999,"f":1.5,"g":-0,"h":1e3,"i":12.0,"j":-1E-2})");
    // The brace inside the nested string must not be taken for the end of the object.
    QTest::newRow("nested and null") << QByteArray(R"({"o":{"x":[1,{"y":"}"}]},"a":[],"n":null})");
    QTest::newRow("white space") << QByteArray(" \t\r\n{ \"a\" :\n 1 ,\t\"b\" : \"x\" }\n");
    QTest::newRow("escaped key") << QByteArray(R"({"0_p\u0061th":"x"})");
    // Refused by both.
    QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})");
    QTest::newRow("missing colon") << QByteArray(R"({"a" 1})");
    QTest::newRow("leading zero") << QByteArray(R"({"a":01})");
    QTest::newRow("plus sign") << QByteArray(R"({"a":+1})");
    QTest::newRow("bare fraction") << QByteArray(R"({"a":.5})");
    QTest::newRow("open fraction") << QByteArray(R"({"a":1.})");
    QTest::newRow("unterminated") << QByteArray(R"({"a":"x})");
    QTest::newRow("control character") << QByteArray("{\"a\":\"x\ty\"}");
    QTest::newRow("bad escape") << QByteArray(R"({"a":"\x"})");
    QTest::newRow("short unicode escape") << QByteArray(R"({"a":"\u12g4"})");
    QTest::newRow("after the object") << QByteArray(R"({"a":1} x)");
    QTest::newRow("two objects") << QByteArray(R"({"a":1}{"b":2})");
    QTest::newRow("no object") << QByteArray(R"([{"a":1}])");
    QTest::newRow("bad literal") << QByteArray(R"({"a":tru})");
    // Damage inside a nested value must be noticed too, so counting brackets to skip the value
    // would not be enough.
    QTest::newRow("nested damage") << QByteArray(R"({"o":{"x":[1,}})");
    // The literal is split because "b" is a hex digit and would otherwise become part of the \x10
    // escape.
    QTest::newRow("control character in a nested key") << QByteArray("{\"o\":{\"a\x10" "b\":1}}");
    QTest::newRow("bad escape in a nested string") << QByteArray(R"({"o":["\q"]})");
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xc3\x28\"}");
    QTest::newRow("cut") << QByteArray(R"({"a":1,"b")");
    QTest::newRow("nothing") << QByteArray();
}

// No result column is needed, because the strict parser supplies the expected answer for each row.
// An array at the root is valid for that parser but not an object, so isObject is part of the
// condition.
void TestJsonFile::flatReaderAgreesWithTheReader()
{
    QFETCH(QByteArray, text);
    QJsonValue expected;
    const bool valid = ParseJsonStrict(text, &expected) && expected.isObject();
    QJsonObject read;
    // The key arrives as a UTF-8 view, and fromUtf8 makes a copy that the collected object can
    // keep.
    const bool readOk = ReadFlatObject(
        text, [&read](QByteArrayView key, const QJsonValue &value) { read.insert(QString::fromUtf8(key), value); });
    QCOMPARE(readOk, valid);
    QCOMPARE(IsValidFlatObject(text), valid);
    // When the text is refused, members collected before the damage are not compared; only the
    // return value counts.
    if (!valid)
        return;
    QCOMPARE(read, expected.toObject());
    // Integers stay integers, as the settings' typed reads need them.
    for (auto it = read.begin(); it != read.end(); ++it) {
        // Both start at 0, so they compare equal when neither value is an integer and the calls
        // leave them alone.
        qint64 a = 0, b = 0;
        QCOMPARE(JsonIntegerOf(it.value(), &a), JsonIntegerOf(expected.toObject().value(it.key()), &b));
        QCOMPARE(a, b);
    }
}

// A flat section is kept as its text; the rest of the document reads as before, and a damaged flat
// section fails the load like any other damage.
void TestJsonFile::flatSections()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("flat.nast");
    const QJsonObject links{{"counter", 2}, {"0_path", QStringLiteral("/v/ž.mp4")}, {"1_status", 5}};
    {
        TJSONfile doc(path, "pass");
        doc.Document().insert("nastaveni", QJsonObject{{"up_max", 3}});
        doc.Document().insert("links", links);
        doc.Document().insert("z", QJsonArray{1, 2});
        QVERIFY(doc.Save());
    }
    {
        // The last argument names the sections to keep as text. Such a section is absent from
        // Document() and is reached through TakeFlatSection.
        TJSONfile doc(path, "pass", TJSONfile::Envelope::Blowfish, {"links"});
        QVERIFY(!doc.LoadFailed());
        QVERIFY(!doc.Document().contains("links"));
        QCOMPARE(doc.ReadInt64("nastaveni", "up_max", 0), 3);
        QCOMPARE(doc.Document().value("z").toArray(), (QJsonArray{1, 2}));
        // Written back as it came when nobody took it.
        QVERIFY(doc.Save());
        // This document is opened without a flat list, so "links" is parsed like any other section
        // and shows what the save wrote.
        QCOMPARE(TJSONfile(path, "pass").Document().value("links").toObject(), links);
        TJSONfile again(path, "pass", TJSONfile::Envelope::Blowfish, {"links"});
        QCOMPARE(QJsonDocument::fromJson(again.TakeFlatSection("links")).object(), links);
        // The text can be taken once; after that the call returns nothing.
        QVERIFY(again.TakeFlatSection("links").isEmpty());
    }
    // The first two texts are damaged inside the flat section. In the third that section is intact
    // and the outer brace is missing, yet the load must fail as a whole and hand out no section
    // text.
    for (const QByteArray &damaged :
         {QByteArray(R"({"links":{"0_path":"a\qb"},"x":{}})"), QByteArray(R"({"links":{"0_path":1,},"x":{}})"),
          QByteArray(R"({"links":{"0_path":1},"x":{})")}) {
        WriteRaw(path, EncipherDocument(damaged, "pass"));
        TJSONfile doc(path, "pass", TJSONfile::Envelope::Blowfish, {"links"});
        QVERIFY2(doc.LoadFailed(), damaged.constData());
        QVERIFY(doc.TakeFlatSection("links").isEmpty());
    }
}

// Large documents are enciphered in parts on several threads: the result is the same ECB stream.
void TestJsonFile::largeCipherAcrossCores()
{
    // The extra 5 bytes leave a partial last block, so padding and threading are tested together:
    // 3145733 bytes become 3145736.
    QByteArray plain(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    // Adding i / 7 stretches the repeat of the pattern from 256 to 1792 bytes, so parts joined in
    // the wrong order would show.
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = char(i * 31 + i / 7);
    const QByteArray key = DeriveBlowfishKey("pass");
    const QByteArray cipher = EncipherDocument(plain, "pass");
    // Block by block on one thread, the way the file has always been written.
    QByteArray blocks = plain;
    // Builds the padding by hand: 8 - 5 = 3 zero bytes, the last of which then becomes the count
    // 5.
    blocks.append(8 - plain.size() % 8, '\0');
    blocks[blocks.size() - 1] = char(plain.size() % 8);
    // The step is 1048568 bytes, one block short of a mebibyte. It stays a multiple of 8, so each
    // slice starts on a block and can be enciphered alone. Three full slices and one of 32 bytes
    // cover the stream.
    for (qsizetype offset = 0; offset < blocks.size(); offset += 1024 * 1024 / 8 * 8 - 8) {
        const qsizetype length = std::min<qsizetype>(1024 * 1024 / 8 * 8 - 8, blocks.size() - offset);
        QCOMPARE(cipher.mid(offset, length), BlowfishEcb(key, blocks.mid(offset, length), true));
    }
    QByteArray back;
    QVERIFY(DecipherDocument(cipher, "pass", &back));
    QCOMPARE(back, plain);
}

// The guiless main sets up a QCoreApplication, so the tests run without a display. The moc file is
// included below because a Q_OBJECT class defined in a .cpp needs its generated code in the same
// unit.
QTEST_GUILESS_MAIN(TestJsonFile)
#include "tst_jsonfile.moc"
