// End-to-end checks of the service simulator over loopback, with a plain HTTP client.
#include "core/funkce.h"
#include "testsupport.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the service simulator afresh for each test row, sends it requests over HTTP and compares
// the answers with its state, its journal and the files in its store folder. Most flows sign in
// first and pass the token on in form fields; an upload then asks for a slot, sends the slot's
// signed fields with the file as multipart, and confirms. Control calls between the requests set
// faults, version answers or seeded videos. The multipart bodies are built by hand, which lets
// tests cut or alter them. All tests share this account, which init passes to the simulator.
const QString kEmail = QStringLiteral("demo@vidobrana.test");
const QString kPassword = QStringLiteral("demo");
// Goes into the Content-Type header as it stands; inside the body each delimiter has two more
// dashes in front.
const std::string kBoundary = "----simtestboundary7MA4YWxkTrZu0gW";

// Text that is no JSON object gives an empty object. Lookups then return 0, false or an empty
// string, so a broken answer fails the comparison that follows.
QJsonObject parse(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// The value is a std::string because file content may hold zero bytes.
struct Part
{
    std::string name;
    std::string value;
    std::string fileName; // non-empty: a file part
};

// Puts the parts in the given order and ends with the closing delimiter, which has two dashes
// after the boundary. Names and values go in without escaping, so a name must hold no quotes or
// line breaks, and a value must not hold a line break followed by the delimiter.
std::string multipartBody(const std::vector<Part> &parts)
{
    std::string body;
    for (const Part &p : parts) {
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (!p.fileName.empty())
            body += "; filename=\"" + p.fileName + "\"\r\nContent-Type: video/mp4";
        // The empty line ends the part's headers. The CR LF after the value belongs to the next
        // delimiter, so a value of "abc" still counts as 3 bytes.
        body += "\r\n\r\n" + p.value + "\r\n";
    }
    return body + "--" + kBoundary + "--\r\n";
}

// Uses a new client for each call, so a connection cut by a fault is not carried over to the next
// request. The result tests false when no complete answer arrived; check it before reading the
// status. The timeouts are in seconds.
httplib::Result postMultipart(const QString &baseUrl, const std::string &path, const std::vector<Part> &parts)
{
    httplib::Client client(baseUrl.toStdString());
    client.set_read_timeout(30);
    client.set_write_timeout(30);
    return client.Post(path, multipartBody(parts), "multipart/form-data; boundary=" + kBoundary);
}

QString sha256Hex(const std::string &data)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex());
}

// A signed upload slot of "/api/me/videos/new".
struct Slot
{
    // The whole answer to the slot request. Its "params" member is a string that holds JSON text,
    // not a nested object.
    QJsonObject answer;
    QString videoId;
    // The order matters to uploadRefused, which changes the signature at index 3 and the params at
    // index 4. The params go back as the very text that was received, because a changed text no
    // longer fits the signature. A member missing from the answer becomes an empty field.
    std::vector<Part> signedFields() const
    {
        std::vector<Part> parts;
        for (const char *key : {"nonce", "project", "response", "signature", "params"})
            parts.push_back({key, answer.value(QLatin1String(key)).toString().toStdString(), {}});
        return parts;
    }
};

Slot newSlot(SimServer &sim, const QString &token, const QString &name, qint64 size)
{
    Slot slot;
    slot.answer =
        parse(sim.post(QStringLiteral("/api/me/videos/new"), {{QStringLiteral("access_token"), token},
                                                              {QStringLiteral("name"), name},
                                                              {QStringLiteral("size"), QString::number(size)},
                                                              {QStringLiteral("type"), QStringLiteral("video/mp4")}}));
    // The params text is parsed a second time to reach the id. toString gives an empty string for
    // anything but a JSON string, so a refused slot leaves videoId empty.
    slot.videoId = parse(slot.answer.value(QStringLiteral("params")).toString().toUtf8())
                       .value(QStringLiteral("video_id"))
                       .toString();
    return slot;
}

// The state gives ids as numbers while a slot holds its id as text, so the number is turned into
// decimal digits for the comparison. An unknown id gives an empty object, whose "stage" then reads
// as an empty string.
QJsonObject videoInState(SimServer &sim, const QString &id)
{
    for (const QJsonValue &v : sim.state().value(QStringLiteral("videos")).toArray())
        if (QString::number(v.toObject().value(QStringLiteral("id")).toInteger()) == id)
            return v.toObject();
    return {};
}

} // namespace

// Two codes are checked throughout: the HTTP status and the "status" member of the JSON answer. A
// failed sign-in or a refused token is HTTP 200 with 401 inside, while malformed requests and
// refused uploads carry the same code in both places. Tests may restart the simulator with other
// options, as filesAndReport does.
class TestServiceSim final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Replacing the pointer deletes the store folder of the row before; cleanup has stopped
        // the simulator that used it by then.
        m_storeDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_storeDir->isValid());
        // A failed check in init makes Qt Test skip the test function, and the simulator's own
        // error output says why it did not start.
        QVERIFY2(m_sim.start({QStringLiteral("--user"), kEmail + QLatin1Char(':') + kPassword,
                              QStringLiteral("--store"), m_storeDir->path()}),
                 qPrintable(m_sim.errorOutput()));
    }
    // Qt Test also calls this after a failed row, so the next init does not meet a running
    // simulator.
    void cleanup() { m_sim.stop(); }

    // The HTTP status is 200 in each row; only the status inside the answer and the presence of a
    // token tell success from refusal.
    void signIn_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("token");
        QTest::newRow("right") << kEmail << kPassword << 200 << 200 << true;
        // The e-mail address is matched without regard to case.
        QTest::newRow("e-mail in other case") << kEmail.toUpper() << kPassword << 200 << 200 << true;
        QTest::newRow("wrong password") << kEmail << QStringLiteral("demo2") << 200 << 401 << false;
        QTest::newRow("unknown account") << QStringLiteral("x@y.z") << kPassword << 200 << 401 << false;
        QTest::newRow("empty password") << kEmail << QString() << 200 << 401 << false;
    }
    void signIn()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, httpStatus);
        QFETCH(int, status);
        QFETCH(bool, token);
        int http = 0;
        const QJsonObject answer =
            parse(m_sim.post(QStringLiteral("/api/users/login"),
                             {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}, &http));
        QCOMPARE(http, httpStatus);
        QCOMPARE(answer.value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(!answer.value(QStringLiteral("access_token")).toString().isEmpty(), token);
    }

    // A token stays valid across calls until the control call forgets every token; the refusal is an
    // answered request with "status" 401, so a client can sign in again.
    void tokenLifecycle()
    {
        const QString token = m_sim.login(kEmail, kPassword);
        QVERIFY(!token.isEmpty());
        // Gives the HTTP status and the answer's own status together, so one comparison shows that
        // a refusal is still an answered request: 200 outside, 401 inside.
        const auto me = [&](const QString &t) {
            int http = 0;
            const QJsonObject answer =
                parse(m_sim.post(QStringLiteral("/api/me/"), {{QStringLiteral("access_token"), t}}, &http));
            return qMakePair(http, answer.value(QStringLiteral("status")).toInt());
        };
        QCOMPARE(me(token), qMakePair(200, 200));
        QCOMPARE(me(QStringLiteral("forged")), qMakePair(200, 401));
        QCOMPARE(me(QString()), qMakePair(200, 401));
        QVERIFY(m_sim.invalidateTokens());
        QCOMPARE(me(token), qMakePair(200, 401));
        const QString fresh = m_sim.login(kEmail, kPassword);
        // If the service gave out the same token again, the one just forgotten would become valid
        // with it.
        QVERIFY(fresh != token);
        QCOMPARE(me(fresh), qMakePair(200, 200));
    }

    // Follows one video through its whole life: folder, slot, upload, confirm, update, then state,
    // stored file, listing, search and download. The later steps need the folder and video ids
    // from the earlier ones, so the order cannot change.
    void uploadConfirmUpdate()
    {
        const QString token = m_sim.login(kEmail, kPassword);
        const QJsonObject folder = parse(m_sim.post(
            QStringLiteral("/api/me/folders/create"),
            {{QStringLiteral("access_token"), token}, {QStringLiteral("name"), QStringLiteral("Dovolená")}}));
        QCOMPARE(folder.value(QStringLiteral("count")).toInt(), 1);
        const qint64 folderId = folder.value(QStringLiteral("folders"))
                                    .toArray()
                                    .first()
                                    .toObject()
                                    .value(QStringLiteral("id"))
                                    .toInteger();
        // Id 0 is the default folder, as the badRequests rows use it, so a created folder must get
        // a higher one.
        QVERIFY(folderId > 0);

        // The pattern runs through the values 0 to 250 and repeats after 251 bytes, so the file
        // holds zero bytes, CR and LF. A lost or moved stretch would change the content at its
        // place. For example, byte 2 is 14 and byte 36 is 252 % 251 = 1.
        std::string content(300000, '\0');
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 % 251);
        // A file that holds the boundary text without its leading CR LF must not end the part early.
        content.insert(1000, "--" + kBoundary);
        // The size is taken after the insertion: 300000 bytes plus 36 for the two dashes and the
        // boundary make 300036.
        const Slot slot = newSlot(m_sim, token, QStringLiteral("film"), qint64(content.size()));
        QCOMPARE(slot.answer.value(QStringLiteral("status")).toInt(), 200);
        QVERIFY(!slot.videoId.isEmpty());

        auto parts = slot.signedFields();
        parts.push_back({"files", content, "film.mp4"});
        const auto upload = postMultipart(m_sim.baseUrl(), "/upload/", parts);
        QVERIFY(upload);
        QCOMPARE(upload->status, 200);
        // The upload host's answer is kept as raw text, because confirm hands it back whole in the
        // "vbcdn" field.
        const QByteArray vbcdn = QByteArray::fromStdString(upload->body);
        QVERIFY(parse(vbcdn).contains(QStringLiteral("token")));

        const QString base = QStringLiteral("/api/me/videos/") + slot.videoId;
        QCOMPARE(parse(m_sim.post(base + QStringLiteral("/confirm"),
                                  {{QStringLiteral("access_token"), token},
                                   {QStringLiteral("vbcdn"), QString::fromUtf8(vbcdn.trimmed())}}))
                     .value(QStringLiteral("status"))
                     .toInt(),
                 200);
        // The name has letters outside ASCII and the description a CR LF; both must come back
        // unchanged from the state below. The flags are sent as "1" and "0" but read back as
        // booleans.
        const QJsonObject updated = parse(
            m_sim.post(base + QStringLiteral("/update"), {{QStringLiteral("access_token"), token},
                                                          {QStringLiteral("name"), QStringLiteral("Žluťoučký kůň")},
                                                          {QStringLiteral("language"), QStringLiteral("sk")},
                                                          {QStringLiteral("description"), QStringLiteral("x\r\ny")},
                                                          {QStringLiteral("private"), QStringLiteral("1")},
                                                          {QStringLiteral("erotic"), QStringLiteral("0")},
                                                          {QStringLiteral("folder"), QString::number(folderId)}}));
        QCOMPARE(updated.value(QStringLiteral("count")).toInt(), 1);
        // Every step of the slot names it in the journal: the slot request by its answer, the upload
        // by its signed params, confirm and update by their paths.
        QList<qint64> journalled;
        // Sign-in and folder calls concern no video and are left out. What remains is four
        // entries, for the slot, upload, confirm and update, and all must carry the same id.
        for (const QJsonObject &entry : m_sim.journal())
            if (entry.value(QStringLiteral("path")).toString() != QLatin1String("/api/users/login") &&
                !entry.value(QStringLiteral("path")).toString().startsWith(QLatin1String("/api/me/folders")))
                journalled << entry.value(QStringLiteral("video_id")).toInteger();
        QCOMPARE(journalled, QList<qint64>(4, slot.videoId.toLongLong()));

        // Size and digest describe the bytes the simulator received, so they are compared with the
        // content itself and not just with the size announced for the slot.
        const QJsonObject video = videoInState(m_sim, slot.videoId);
        QCOMPARE(video.value(QStringLiteral("stage")).toString(), QStringLiteral("confirmed"));
        QCOMPARE(video.value(QStringLiteral("size")).toInteger(), qint64(content.size()));
        QCOMPARE(video.value(QStringLiteral("sha256")).toString(), sha256Hex(content));
        QCOMPARE(video.value(QStringLiteral("file_name")).toString(), QStringLiteral("film.mp4"));
        QCOMPARE(video.value(QStringLiteral("name")).toString(), QStringLiteral("Žluťoučký kůň"));
        QCOMPARE(video.value(QStringLiteral("description")).toString(), QStringLiteral("x\r\ny"));
        QCOMPARE(video.value(QStringLiteral("private")).toBool(), true);
        QCOMPARE(video.value(QStringLiteral("folder")).toInteger(), folderId);
        // The store names the file after the video id alone, without the extension of the uploaded
        // file.
        QFile stored(m_storeDir->filePath(slot.videoId));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), QByteArray::fromStdString(content));

        // The library lists it with a page path, the search resolves that page, and the link downloads it.
        const QJsonObject listed = parse(m_sim.post(QStringLiteral("/api/me/folders/%1/videos").arg(folderId),
                                                    {{QStringLiteral("access_token"), token}}));
        QCOMPARE(listed.value(QStringLiteral("count")).toInt(), 1);
        const QString detail = listed.value(QStringLiteral("videos"))
                                   .toArray()
                                   .first()
                                   .toObject()
                                   .value(QStringLiteral("detail"))
                                   .toString();
        QVERIFY(detail.startsWith(QStringLiteral("/video/") + slot.videoId + QLatin1Char('/')));
        // The search answers with a JSON array, so parse, which returns objects only, would give
        // nothing here.
        const QJsonArray found =
            QJsonDocument::fromJson(
                m_sim.post(QStringLiteral("/api/videos/search/"), {{QStringLiteral("url"), m_sim.baseUrl() + detail}}))
                .array();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Žluťoučký kůň"));
        httplib::Client client(m_sim.baseUrl().toStdString());
        // The link is a full URL, while the client already has the host and takes just the path.
        const QUrl link(found.first().toObject().value(QStringLiteral("link")).toString());
        const auto download = client.Get(link.path().toStdString());
        QVERIFY(download);
        QCOMPARE(download->status, 200);
        QCOMPARE(download->get_header_value("Content-Length"), std::to_string(content.size()));
        QVERIFY(download->body == content);
    }

    // The "tamper" word selects what uploadRefused changes in an otherwise valid upload.
    void uploadRefused_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("signature changed") << QStringLiteral("signature") << 403;
        QTest::newRow("params changed") << QStringLiteral("params") << 403;
        QTest::newRow("no file part") << QStringLiteral("nofile") << 400;
        QTest::newRow("slot used twice") << QStringLiteral("twice") << 409;
        QTest::newRow("broken multipart") << QStringLiteral("truncated") << 400;
    }
    void uploadRefused()
    {
        QFETCH(QString, tamper);
        QFETCH(int, httpStatus);
        const QString token = m_sim.login(kEmail, kPassword);
        const Slot slot = newSlot(m_sim, token, QStringLiteral("a"), 3);
        auto parts = slot.signedFields();
        // Needs a signature of at least one character. It swaps the first one for a different one:
        // "a" becomes "b", and anything else becomes "a".
        if (tamper == QLatin1String("signature"))
            parts[3].value[0] = parts[3].value[0] == 'a' ? 'b' : 'a';
        // Valid JSON with the right video and size plus one extra member, so nothing but the
        // signature gives a reason for refusal.
        if (tamper == QLatin1String("params"))
            parts[4].value = "{\"size\":3,\"video_id\":\"" + slot.videoId.toStdString() + "\",\"x\":1}";
        // Three bytes, the size announced when the slot was requested.
        if (tamper != QLatin1String("nofile"))
            parts.push_back({"files", "abc", "a.mp4"});
        // The first upload must succeed, as it uses up the slot; only then can the second one meet
        // the 409.
        if (tamper == QLatin1String("twice"))
            QCOMPARE(postMultipart(m_sim.baseUrl(), "/upload/", parts)->status, 200);
        // The request itself is complete, since its length is that of the shortened body; only the
        // multipart text breaks off. Six parts with more than 80 bytes of framing each make the
        // full body far longer than 200 bytes, so the cut falls inside it.
        httplib::Result result = tamper == QLatin1String("truncated")
                                     ? httplib::Client(m_sim.baseUrl().toStdString())
                                           .Post("/upload/", multipartBody(parts).substr(0, 200),
                                                 "multipart/form-data; boundary=" + kBoundary)
                                     : postMultipart(m_sim.baseUrl(), "/upload/", parts);
        QVERIFY(result);
        QCOMPARE(result->status, httpStatus);
        QCOMPARE(parse(QByteArray::fromStdString(result->body)).value(QStringLiteral("status")).toInt(), httpStatus);
        // A refused upload leaves the slot as it was. In the "twice" row the first upload has
        // already moved it on.
        if (tamper != QLatin1String("twice"))
            QCOMPARE(videoInState(m_sim, slot.videoId).value(QStringLiteral("stage")).toString(),
                     QStringLiteral("slot"));
        // nothing half-received is left behind
        QCOMPARE(QDir(m_storeDir->path()).entryList(QDir::Files | QDir::Hidden).size(),
                 tamper == QLatin1String("twice") ? 1 : 0);
    }

    // The "fields" column is form text joined with "&", to which badRequests adds the token. An
    // empty text sends the token alone.
    void badRequests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("size not a number") << "/api/me/videos/new"
                                           << "name=a&size=12x" << 400;
        QTest::newRow("size missing") << "/api/me/videos/new"
                                      << "name=a" << 400;
        QTest::newRow("unknown path") << "/api/me/nothing"
                                      << "" << 404;
        // The double slash leaves no id between "videos" and "update", which is answered as not
        // found and not as a bad value.
        QTest::newRow("empty video id") << "/api/me/videos//update"
                                        << "name=a" << 404;
        QTest::newRow("unknown video") << "/api/me/videos/999/delete"
                                       << "" << 404;
        QTest::newRow("rename default folder") << "/api/me/folders/0/update"
                                               << "name=x" << 400;
        // "%20" decodes to one space, and a name of nothing but spaces counts as missing.
        QTest::newRow("folder without name") << "/api/me/folders/create"
                                             << "name=%20" << 400;
        QTest::newRow("subtitles without video") << "/api/me/subtitles/create"
                                                 << "language=cz" << 404;
        QTest::newRow("login without password") << "/api/users/login"
                                                << "email=a" << 400;
        QTest::newRow("version without data") << "/api/manager/version"
                                              << "" << 400;
        QTest::newRow("version with bad data") << "/api/manager/version"
                                               << "data={\"a\":\"x\"}" << 400;
        QTest::newRow("search without url") << "/api/videos/search/"
                                            << "" << 400;
    }
    void badRequests()
    {
        QFETCH(QString, path);
        QFETCH(QString, fields);
        QFETCH(int, httpStatus);
        const QString token = m_sim.login(kEmail, kPassword);
        // A valid token goes with each request, so a refusal comes from the path or the other
        // fields.
        QList<QPair<QString, QString>> form{{QStringLiteral("access_token"), token}};
        // Splits at the first "=" only, so a value may contain more of them. "name=a&size=12x"
        // gives name "a" and size "12x".
        for (const QString &pair : fields.split(QLatin1Char('&'), Qt::SkipEmptyParts))
            form.append({pair.section(QLatin1Char('='), 0, 0),
                         QUrl::fromPercentEncoding(pair.section(QLatin1Char('='), 1).toUtf8())});
        int http = 0;
        const QJsonObject answer = parse(m_sim.post(path, form, &http));
        QCOMPARE(http, httpStatus);
        QCOMPARE(answer.value(QStringLiteral("status")).toInt(), httpStatus);
        QVERIFY(!answer.value(QStringLiteral("error")).toString().isEmpty());
    }

    void faultWithStatusAndBody()
    {
        const QString token = m_sim.login(kEmail, kPassword);
        // The fault is good for two requests, so of three the first two get status 500 and the
        // last one the normal answer.
        QVERIFY(m_sim.setFault({{QStringLiteral("path"), QStringLiteral("/api/me/")},
                                {QStringLiteral("status"), 500},
                                {QStringLiteral("body"), QStringLiteral("<h1>down</h1>")},
                                {QStringLiteral("times"), 2}}));
        QList<int> statuses;
        QByteArray first;
        for (int i = 0; i < 3; ++i) {
            int http = 0;
            const QByteArray body =
                m_sim.post(QStringLiteral("/api/me/"), {{QStringLiteral("access_token"), token}}, &http);
            statuses << http;
            if (i == 0)
                first = body;
        }
        QCOMPARE(statuses, (QList<int>{500, 500, 200}));
        QCOMPARE(first, QByteArray("<h1>down</h1>"));
        // A fault that has run its number of times is removed from the state, not kept with a
        // count of zero.
        QVERIFY(m_sim.state().value(QStringLiteral("faults")).toArray().isEmpty());

        // a prefix fault reaches every path below it, until reset
        QVERIFY(m_sim.setFault({{QStringLiteral("path"), QStringLiteral("/api/me/folders*")},
                                {QStringLiteral("malformed_json"), true},
                                {QStringLiteral("content_type"), QStringLiteral("text/html")}}));
        const QByteArray broken =
            m_sim.post(QStringLiteral("/api/me/folders"), {{QStringLiteral("access_token"), token}});
        QVERIFY(!broken.isEmpty());
        // The check for a non-empty body comes first, because an empty one would fail to parse as
        // well and hide a fault that sends nothing.
        QVERIFY(QJsonDocument::fromJson(broken).isNull());
        QVERIFY(m_sim.resetFaults());
        QCOMPARE(parse(m_sim.post(QStringLiteral("/api/me/folders"), {{QStringLiteral("access_token"), token}}))
                     .value(QStringLiteral("status"))
                     .toInt(),
                 200);
        // A misspelt member makes the whole fault refused. Were it ignored, a test would go on
        // without the fault it asked for.
        QVERIFY(!m_sim.setFault({{QStringLiteral("path"), QStringLiteral("/x")}, {QStringLiteral("stauts"), 500}}));

        // "*" inside a path stands for one folder's id, and only the call named after it is hit
        QVERIFY(m_sim.setFault(
            {{QStringLiteral("path"), QStringLiteral("/api/me/folders/*/update")}, {QStringLiteral("status"), 503}}));
        int http = 0;
        // Same prefix and another folder id, but a different last part, so the fault must not
        // apply.
        m_sim.post(QStringLiteral("/api/me/folders/0/videos"), {{QStringLiteral("access_token"), token}}, &http);
        QCOMPARE(http, 200);
        // No folder 17 was created here, so the 503 comes from the fault and not from looking up
        // the folder.
        m_sim.post(QStringLiteral("/api/me/folders/17/update"), {{QStringLiteral("access_token"), token}}, &http);
        QCOMPARE(http, 503);
        // The pattern ends at "update", so a longer path is not matched. Which other status it
        // gets does not matter.
        m_sim.post(QStringLiteral("/api/me/folders/17/update/x"), {{QStringLiteral("access_token"), token}}, &http);
        QVERIFY(http != 503);
        QVERIFY(m_sim.resetFaults());
    }

    // Random faults: each request draws one kind (the chances add up to 1 here), with the effect of
    // its kind, the same sequence again for the same seed, and a limit per kind.
    void randomFaults()
    {
        const QString token = m_sim.login(kEmail, kPassword);
        QJsonObject chance;
        const QStringList kinds{"drop_body",      "drop_answer", "status_500",   "slow",
                                "malformed_json", "html",        "refused_token"};
        // Seven kinds get a seventh each, which leaves no room for a request without a fault.
        for (const QString &kind : kinds)
            chance.insert(kind, 1.0 / kinds.size());
        // Returns the kinds drawn, in order. A problem is returned as a single text in angle
        // brackets, so that the comparison outside prints it; Qt's check macros leave the function
        // with a bare return and do not fit a lambda that gives a value.
        const auto run = [&](int seed) {
            // Empties the journal so that entry i belongs to request i of this run.
            m_sim.clearJournal();
            if (!m_sim.setRandomFaults({{"seed", seed}, {"chance", chance}, {"slow_ms", 300}}))
                return QStringList{QStringLiteral("<refused>")};
            QStringList drawn;
            for (int i = 0; i < 60; ++i) {
                int http = 0;
                QElapsedTimer timer;
                timer.start();
                const QByteArray body =
                    m_sim.post(QStringLiteral("/api/me/"), {{QStringLiteral("access_token"), token}}, &http);
                // Read before the wait for the journal, as that wait would otherwise count towards
                // the 300 ms of the "slow" kind.
                const qint64 ms = timer.elapsed();
                // The client may see the reset before the server has written its journal line.
                QList<QJsonObject> journal = m_sim.journal();
                // Asks again every 20 ms for at most 5 seconds, until the journal has more than i
                // entries.
                for (QDeadlineTimer wait(5000); journal.size() <= i && !wait.hasExpired(); journal = m_sim.journal())
                    QTest::qWait(20);
                if (journal.size() != i + 1)
                    return QStringList{
                        QStringLiteral("<%1 journal lines after %2 requests>").arg(journal.size()).arg(i + 1)};
                const QJsonObject entry = journal.at(i);
                const QJsonObject fault = entry.value(QStringLiteral("fault")).toObject();
                const QString kind = fault.value(QStringLiteral("kind")).toString();
                const QJsonObject answer = parse(body);
                const int status = answer.value(QStringLiteral("status")).toInt();
                const qint64 length = entry.value(QStringLiteral("body_bytes")).toInteger();
                // A missing "drop_after" reads as -1, which fits neither of the two dropping
                // kinds.
                const qint64 dropAfter = fault.value(QStringLiteral("drop_after")).toInteger(-1);
                bool effect = false;
                // HTTP status 0 means that no answer came. The cut has to lie inside the received
                // body for "drop_body" and beyond it for "drop_answer": with 50 body bytes, a
                // "drop_after" of 20 fits the first and 60 the second.
                if (kind == QLatin1String("drop_body"))
                    effect = http == 0 && dropAfter >= 1 && dropAfter < length;
                else if (kind == QLatin1String("drop_answer"))
                    effect = http == 0 && dropAfter > length && entry.value(QStringLiteral("dropped")).toBool();
                else if (kind == QLatin1String("status_500"))
                    effect = http == 500 && status == 500;
                else if (kind == QLatin1String("slow"))
                    effect = http == 200 && status == 200 && ms >= 300;
                else if (kind == QLatin1String("malformed_json"))
                    effect = http == 200 && !body.isEmpty() && QJsonDocument::fromJson(body).isNull();
                else if (kind == QLatin1String("html"))
                    effect = http == 200 && body.startsWith("<!DOCTYPE html>");
                else if (kind == QLatin1String("refused_token"))
                    effect = http == 200 && status == 401;
                // A request without a fault, or with a kind not listed above, also ends here,
                // since "effect" is still false.
                if (!effect)
                    return QStringList{QStringLiteral("<%1 without its effect: HTTP %2 %3>")
                                           .arg(kind)
                                           .arg(http)
                                           .arg(QString::fromUtf8(body.left(80)))};
                drawn << kind;
            }
            return drawn;
        };
        const QStringList first = run(42);
        // Sixty draws at a seventh each give between eight and nine of a kind on average. The
        // fixed seed makes the outcome repeatable, so this does not pass by luck on one run and
        // fail on another.
        QCOMPARE(QSet<QString>(first.begin(), first.end()), QSet<QString>(kinds.begin(), kinds.end()));
        // Setting the same seed again must start the sequence from the beginning, not continue it.
        QCOMPARE(run(42), first);
        QVERIFY(run(43) != first);
        // Shows 60 and not 180 after three runs, so the count starts again with each new setting.
        QCOMPARE(m_sim.state().value(QStringLiteral("random_faults")).toObject().value(QStringLiteral("draws")).toInt(),
                 60);

        // With a chance of 1 each request would fail; the limit of 2 stops that after the second
        // one.
        QVERIFY(m_sim.setRandomFaults(
            {{"seed", 1}, {"chance", QJsonObject{{"status_500", 1}}}, {"limit", QJsonObject{{"status_500", 2}}}}));
        QList<int> statuses;
        for (int i = 0; i < 4; ++i) {
            int http = 0;
            m_sim.post(QStringLiteral("/api/me/"), {{QStringLiteral("access_token"), token}}, &http);
            statuses << http;
        }
        QCOMPARE(statuses, (QList<int>{500, 500, 200, 200}));
        // Set without a limit this time, so the 200 below can only come from the reset, which must
        // clear random faults as well as fixed ones.
        QVERIFY(m_sim.setRandomFaults({{"seed", 1}, {"chance", QJsonObject{{"status_500", 1}}}}));
        QVERIFY(m_sim.resetFaults());
        int http = 0;
        m_sim.post(QStringLiteral("/api/me/"), {{QStringLiteral("access_token"), token}}, &http);
        QCOMPARE(http, 200);
        // The chances add up to 1.2, more than the 1 that a single draw can share out.
        QVERIFY(!m_sim.setRandomFaults({{"chance", QJsonObject{{"html", 0.6}, {"slow", 0.6}}}}));
        QVERIFY(!m_sim.setRandomFaults({{"chance", QJsonObject{{"teapot", 0.1}}}}));
    }

    // The upload host cuts the line after part of the file: the client gets no answer, nothing is
    // kept, and the same slot can be uploaded again.
    void dropMidUpload()
    {
        const QString token = m_sim.login(kEmail, kPassword);
        // 4 << 20 is 4194304 bytes, far more than the 65536 after which the line is cut, so much
        // of the file is still unsent at that point.
        const std::string content(4 << 20, 'v');
        const Slot slot = newSlot(m_sim, token, QStringLiteral("big"), qint64(content.size()));
        // Limited to one request, so the second upload below goes through without a reset.
        QVERIFY(m_sim.setFault({{QStringLiteral("path"), QStringLiteral("/upload/")},
                                {QStringLiteral("drop_after"), 65536},
                                {QStringLiteral("times"), 1}}));
        auto parts = slot.signedFields();
        parts.push_back({"files", content, "big.mp4"});
        const auto dropped = postMultipart(m_sim.baseUrl(), "/upload/", parts);
        QVERIFY(!dropped);

        // The client may see the reset before the server has written its journal line.
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.journal(QStringLiteral("/upload/")).size(), 1, 5000);
        const QList<QJsonObject> entries = m_sim.journal(QStringLiteral("/upload/"));
        QCOMPARE(entries[0].value(QStringLiteral("dropped")).toBool(), true);
        // Checked as a range, since more than the set number of bytes may have arrived by the time
        // the line is cut.
        const qint64 received = entries[0].value(QStringLiteral("body_bytes")).toInteger();
        QVERIFY(received >= 65536);
        QVERIFY(received < qint64(content.size()));
        QCOMPARE(videoInState(m_sim, slot.videoId).value(QStringLiteral("stage")).toString(), QStringLiteral("slot"));
        QVERIFY(QDir(m_storeDir->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

        // Sends the same parts with the same signature. The dropped attempt must not have used up
        // the slot, or this would get the 409 of a second upload.
        const auto again = postMultipart(m_sim.baseUrl(), "/upload/", parts);
        QVERIFY(again);
        QCOMPARE(again->status, 200);
        QCOMPARE(videoInState(m_sim, slot.videoId).value(QStringLiteral("sha256")).toString(), sha256Hex(content));
    }

    void dropAnswer()
    {
        const QString token = m_sim.login(kEmail, kPassword);
        // Five bytes of the answer are let through, so unlike dropMidUpload the request has been
        // received whole before the line breaks.
        QVERIFY(m_sim.setFault(
            {{QStringLiteral("path"), QStringLiteral("/api/me/views")}, {QStringLiteral("drop_answer_after"), 5}}));
        httplib::Client client(m_sim.baseUrl().toStdString());
        const auto result =
            client.Post("/api/me/views", "access_token=" + token.toStdString(), "application/x-www-form-urlencoded");
        QVERIFY(!result); // the answer broke off before its announced length
    }

    // The journal keeps what the client sent, in order: form fields, file parts and the token.
    void journalRecordsRequests()
    {
        const QString token = m_sim.login(kEmail, kPassword);
        // Comes after the sign-in, which has its own journal entry. Without this the two expected
        // entries would be three.
        QVERIFY(m_sim.clearJournal());
        const Slot slot = newSlot(m_sim, token, QStringLiteral("Čaj"), 5);
        // Subtitles need an existing video, otherwise the request is answered with 404. Seeding
        // one with a known id saves an upload and fixes the name of the stored file.
        QVERIFY(m_sim.seed({{QStringLiteral("videos"), QJsonArray{QJsonObject{{QStringLiteral("id"), 500}}}}}));
        const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nAhoj\r\n";
        // The file stands between two form fields on purpose: the journal lists fields and files
        // apart, and the fields must still keep their order.
        const auto sent = postMultipart(m_sim.baseUrl(), "/api/me/subtitles/create",
                                        {{"access_token", token.toStdString(), {}},
                                         {"video", "500", {}},
                                         {"files", srt, "titulky.srt"},
                                         {"language", "cz", {}}});
        QVERIFY(sent);
        QCOMPARE(sent->status, 200);

        const QList<QJsonObject> entries = m_sim.journal();
        QCOMPARE(entries.size(), 2); // control calls are not journalled
        const QJsonObject created = entries[0];
        QCOMPARE(created.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(created.value(QStringLiteral("path")).toString(), QStringLiteral("/api/me/videos/new"));
        QCOMPARE(created.value(QStringLiteral("token")).toString(), token);
        QStringList names, values;
        for (const QJsonValue &f : created.value(QStringLiteral("fields")).toArray()) {
            names << f.toObject().value(QStringLiteral("name")).toString();
            values << f.toObject().value(QStringLiteral("value")).toString();
        }
        QCOMPARE(names, (QStringList{"access_token", "name", "size", "type"}));
        // The first value is the token, which was compared through its own member above.
        QCOMPARE(values.mid(1), (QStringList{"Čaj", "5", "video/mp4"}));

        const QJsonObject subtitles = entries[1];
        QVERIFY(subtitles.value(QStringLiteral("content_type"))
                    .toString()
                    .startsWith(QStringLiteral("multipart/form-data")));
        names.clear();
        for (const QJsonValue &f : subtitles.value(QStringLiteral("fields")).toArray())
            names << f.toObject().value(QStringLiteral("name")).toString();
        QCOMPARE(names, (QStringList{"access_token", "video", "language"}));
        const QJsonObject file = subtitles.value(QStringLiteral("files")).toArray().first().toObject();
        QCOMPARE(file.value(QStringLiteral("field")).toString(), QStringLiteral("files"));
        QCOMPARE(file.value(QStringLiteral("filename")).toString(), QStringLiteral("titulky.srt"));
        QCOMPARE(file.value(QStringLiteral("size")).toInteger(), qint64(srt.size()));
        QCOMPARE(file.value(QStringLiteral("sha256")).toString(), sha256Hex(srt));
        QCOMPARE(subtitles.value(QStringLiteral("status")).toInt(), 200);
        // The stored name is made of the video id, the language and "srt": video 500 with "cz"
        // gives 500.cz.srt.
        QVERIFY(QFile::exists(m_storeDir->filePath(QStringLiteral("500.cz.srt"))));
    }

    void versionAnswer()
    {
        // Returns an empty object when no answer came, so that the comparisons below fail instead
        // of reading a missing result.
        const auto ask = [&] {
            const auto result = postMultipart(m_sim.baseUrl(), "/api/manager/version",
                                              {{"data", "{\"a\":\"g\",\"t\":\"VbUp\",\"ver\":106}", {}}});
            return result ? parse(QByteArray::fromStdString(result->body)) : QJsonObject();
        };
        // Without settings the simulator gives back the version it was asked about, 106, in both
        // version members, which means there is nothing newer.
        QJsonObject answer = ask();
        QCOMPARE(answer.value(QStringLiteral("version")).toInt(), 106);
        QCOMPARE(answer.value(QStringLiteral("vupd")).toInt(), 106);
        QCOMPARE(answer.value(QStringLiteral("up")).toInt(), 0);
        QCOMPARE(answer.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));

        // Set members replace the usual ones, a null removes its member from the answer, and
        // {BASE} becomes the simulator's own address, which is not known before it starts.
        QVERIFY(m_sim.setVersionAnswer({{QStringLiteral("vupd"), 107},
                                        {QStringLiteral("version"), QJsonValue::Null},
                                        {QStringLiteral("lnk"), QStringLiteral("{BASE}/files/new.bin")}}));
        answer = ask();
        QCOMPARE(answer.value(QStringLiteral("vupd")).toInt(), 107);
        QVERIFY(!answer.contains(QStringLiteral("version")));
        QCOMPARE(answer.value(QStringLiteral("lnk")).toString(), m_sim.baseUrl() + QStringLiteral("/files/new.bin"));
        // An unknown member is refused, as with faults, so a typing error does not leave the usual
        // answer in force.
        QVERIFY(!m_sim.setVersionAnswer({{QStringLiteral("vupdd"), 1}}));
    }

    // Update files and plain downloads come from --files with their length; nothing outside it is served.
    void filesAndReport()
    {
        QTemporaryDir files;
        QFile update(files.filePath(QStringLiteral("new.bin")));
        QVERIFY(update.open(QIODevice::WriteOnly));
        update.write(QByteArray(600000, 'M'));
        // Closing writes out what is still buffered. The simulator reads the file from another
        // process and would otherwise find it short.
        update.close();
        // The simulator from init was started without --files, so it is stopped and started again
        // with other options. No account or store is given, as nothing below signs in or uploads a
        // video; cleanup stops this one too.
        m_sim.stop();
        QVERIFY(m_sim.start({QStringLiteral("--files"), files.path(), QStringLiteral("--version-answer"),
                             QStringLiteral("{\"lnk\":\"{BASE}/files/new.bin\"}")}));
        const auto version = postMultipart(m_sim.baseUrl(), "/api/manager/version",
                                           {{"data", "{\"a\":\"g\",\"t\":\"VbUp\",\"ver\":106}", {}}});
        QVERIFY(version);
        // The digest is not among the options given; the simulator works it out from the file that
        // "lnk" points to.
        QCOMPARE(parse(QByteArray::fromStdString(version->body)).value(QStringLiteral("sha256")).toString(),
                 sha256Hex(std::string(600000, 'M')));
        // null keeps the digest out, as for an update server that gives none.
        QVERIFY(m_sim.setVersionAnswer({{"lnk", "{BASE}/files/new.bin"}, {"sha256", QJsonValue::Null}}));
        const auto withoutDigest = postMultipart(m_sim.baseUrl(), "/api/manager/version",
                                                 {{"data", "{\"a\":\"g\",\"t\":\"VbUp\",\"ver\":106}", {}}});
        QVERIFY(withoutDigest);
        QVERIFY(!parse(QByteArray::fromStdString(withoutDigest->body)).contains(QStringLiteral("sha256")));

        httplib::Client client(m_sim.baseUrl().toStdString());
        const auto got = client.Get("/files/new.bin");
        QVERIFY(got);
        QCOMPARE(got->status, 200);
        QCOMPARE(got->get_header_value("Content-Length"), std::string("600000"));
        QCOMPARE(got->body.size(), size_t(600000));
        // "%2F" decodes to a slash, so the first name leads out of the folder. It gets the same
        // 404 as the dot file and the absent one.
        for (const char *path : {"/files/..%2Fetc%2Fpasswd", "/files/.hidden", "/files/missing.bin"}) {
            const auto refused = client.Get(path);
            QVERIFY(refused);
            QCOMPARE(refused->status, 404);
        }

        // A report is kept decoded; anything but an object with the six members is answered "Error: ".
        const QByteArray object = R"({"n38a4msua_src":"Sendomat","n38a4msua_mail":"a@b.cz","n38a4msua_info":"i",)"
                                  R"("n38a4msua_text":"t\u00e9","n38a4msua_dat1":"","n38a4msua_dat2":""})";
        // The simulator has to undo this encoding before it can read the JSON, so the expected
        // text is prepared with the function from core.
        const std::string good = ScrambleText(QString::fromLatin1(object)).toStdString();
        const std::string partial = ScrambleText(QStringLiteral(R"({"n38a4msua_src":"Sendomat"})")).toStdString();
        const auto report = postMultipart(m_sim.baseUrl(), "/report/", {{"dta", good, {}}});
        QVERIFY(report);
        QCOMPARE(report->body, std::string("OK"));
        // The first is properly encoded but has one of the six members; the second is plain text
        // that was not encoded at all.
        for (const std::string &bad : {partial, std::string("scrambled")}) {
            const auto refused = postMultipart(m_sim.baseUrl(), "/report/", {{"dta", bad, {}}});
            QVERIFY(refused);
            // rfind with position 0 looks only at the start, so this tests for a prefix.
            QVERIFY(refused->body.rfind("Error: ", 0) == 0);
        }
        const auto empty = postMultipart(m_sim.baseUrl(), "/report/", {{"other", "x", {}}});
        QVERIFY(empty);
        QVERIFY(empty->body.find("Error") != std::string::npos);
        // Four reports were sent and only the complete one is kept.
        const QJsonArray reports = m_sim.state().value(QStringLiteral("reports")).toArray();
        QCOMPARE(reports.size(), 1);
        const QJsonObject decoded = reports.first()[QStringLiteral("report")].toObject();
        // The JSON was sent with the escape sequence for the letter, so finding the letter itself
        // shows that the report was parsed and not just stored as text.
        QCOMPARE(decoded[QStringLiteral("n38a4msua_text")].toString(), QStringLiteral("t\u00e9"));
        QCOMPARE(m_sim.journal(QStringLiteral("/report/")).first()[QStringLiteral("report")].toObject(), decoded);
    }

    void refusesBadOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        // The folder does not exist, and the simulator must refuse it instead of creating it.
        QTest::newRow("missing store folder") << QStringList{"--store", "/nonexistent/simstore"};
        QTest::newRow("user without password") << QStringList{"--user", "nobody"};
        QTest::newRow("fault without path") << QStringList{"--fault", "{\"status\":500}"};
        QTest::newRow("unknown option") << QStringList{"--frobnicate"};
        QTest::newRow("random fault of no known kind")
            << QStringList{"--random-faults", "{\"chance\":{\"teapot\":0.1}}"};
    }
    // Uses a second simulator object, because the one from init is already running with valid
    // options.
    void refusesBadOptions()
    {
        QFETCH(QStringList, args);
        SimServer other;
        QVERIFY(!other.start(args));
    }

private:
    // Declared before m_sim and therefore destroyed after it, so the folder outlives the simulator
    // that writes to it.
    std::unique_ptr<QTemporaryDir> m_storeDir;
    SimServer m_sim;
};

QTEST_GUILESS_MAIN(TestServiceSim)
#include "tst_servicesim.moc"
