#include "httpfront.h"

#include "filesink.h"
#include "multipart.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr size_t kMaxFormBytes = 16 << 20;    // URL-encoded bodies are read into memory
constexpr size_t kMaxTextPartBytes = 1 << 20; // text fields of multipart forms likewise
// Carries the real content type from the pre-routing handler to serve(), which reads it back.
const char kMultipartHeader[] = "X-Sim-Multipart-Content-Type";

int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    // Other address families, such as Unix sockets, get a value that equals no real port.
    return -1;
}

// httplib does not hand its socket to handlers; the connection is found by its two ports and shut
// down, so the client sees the line go dead in the middle of its request.
void dropConnection(int localPort, int remotePort)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // Skips the standard streams and the descriptor that is reading the directory. "." and
        // ".." drop out here too, since atoi() makes them 0.
        if (fd <= 2 || fd == dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        // Fails for plain files and for listening sockets, which have no peer, so only connected
        // sockets are compared.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLen) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0)
            continue;
        // Both ports have to match, since all connections to this server share the local one. The
        // socket is shut down but not closed: the descriptor still belongs to httplib, and closing
        // it here could let its number be reused under httplib's feet.
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            linger hard{1, 0}; // reset rather than an orderly close
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    closedir(dir);
}

void parseUrlEncoded(const std::string &body, std::vector<FormField> &fields)
{
    size_t start = 0;
    // start may equal the size, which gives one last empty pair; end + 1 then passes the size and
    // ends the loop. Empty pairs are skipped, so "a=1&&b" gives a = "1" and b = "".
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            auto decode = [](std::string s) {
                // Plus signs turn into spaces before the percent decoding, so an encoded plus
                // survives: "a+b%2Bc" becomes "a b+c".
                for (char &c : s)
                    if (c == '+')
                        c = ' ';
                return QByteArray::fromPercentEncoding(QByteArray::fromStdString(s)).toStdString();
            };
            // Only the first "=" splits, so "a=b=c" gives the value "b=c".
            fields.push_back({decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1))});
        }
        start = end + 1;
    }
}

QString jsonString(const std::string &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString s = decoder(QByteArray::fromStdString(bytes));
    // Bytes that are not valid UTF-8 are shown as Latin-1, where each byte is one character: a
    // lone 0xE9 reads as "é".
    return decoder.hasError() ? QString::fromLatin1(bytes.data(), qsizetype(bytes.size())) : s;
}

bool isUtf8(const std::string &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)decoder(QByteArray::fromStdString(bytes));
    return !decoder.hasError();
}

// The video a request is about: the id in an API path ("/api/me/videos/ID/..."), else the one its
// signed "params" name (an upload); 0 for none.
qint64 videoIdOf(const SimRequest &r)
{
    static const std::string prefix = "/api/me/videos/";
    if (r.path.rfind(prefix, 0) == 0) {
        // Gives 42 for both "/api/me/videos/42/confirm" and "/api/me/videos/42". Without a second
        // slash the computed length is huge and substr() stops at the end of the path. Text that
        // is not a number converts to 0 and falls through to "params".
        const qint64 id =
            QByteArray::fromStdString(r.path.substr(prefix.size(), r.path.find('/', prefix.size()) - prefix.size()))
                .toLongLong();
        if (id > 0)
            return id;
    }
    // Only a "video_id" written as a JSON string counts. Broken JSON, a missing member or a bare
    // number all end up as 0.
    if (const std::string *params = r.field("params"))
        return QJsonDocument::fromJson(QByteArray::fromStdString(*params))
            .object()
            .value(QStringLiteral("video_id"))
            .toString()
            .toLongLong();
    return 0;
}

QJsonObject journalEntry(const SimRequest &r)
{
    QJsonArray fields, files;
    for (const FormField &f : r.fields) {
        QJsonObject o{{QStringLiteral("name"), jsonString(f.name)}, {QStringLiteral("value"), jsonString(f.value)}};
        if (!isUtf8(f.value)) // an 8-bit code page value: keep the exact bytes too
            o.insert(QStringLiteral("value_base64"),
                     QString::fromLatin1(QByteArray::fromStdString(f.value).toBase64()));
        fields.append(o);
    }
    for (const FilePart &f : r.files)
        files.append(QJsonObject{{QStringLiteral("field"), jsonString(f.field)},
                                 {QStringLiteral("filename"), jsonString(f.fileName)},
                                 {QStringLiteral("content_type"), QString::fromStdString(f.contentType)},
                                 {QStringLiteral("size"), double(f.size)},
                                 {QStringLiteral("sha256"), QString::fromStdString(f.sha256)}});
    // "ms": the system's monotonic clock, which other processes of the machine can read too, so that a
    // test can time a request against its own steps.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {{QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
            {QStringLiteral("ms"), double(now.tv_sec) * 1000 + double(now.tv_nsec / 1000000)},
            {QStringLiteral("method"), QString::fromStdString(r.method)},
            {QStringLiteral("path"), QString::fromStdString(r.path)},
            {QStringLiteral("query"), QString::fromStdString(r.query)},
            {QStringLiteral("version"), QString::fromStdString(r.version)},
            {QStringLiteral("content_type"), QString::fromStdString(r.contentType)},
            {QStringLiteral("user_agent"), QString::fromStdString(r.userAgent)},
            {QStringLiteral("token"), jsonString(r.token())},
            {QStringLiteral("body_bytes"), double(r.bodyBytes)},
            {QStringLiteral("fields"), fields},
            {QStringLiteral("files"), files}};
}

std::string withBaseUrl(std::string text, const std::string &base)
{
    static const std::string marker = "{BASE}";
    // The search goes on behind the inserted text, so a base that itself contained the marker
    // could not loop for ever.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + base.size()))
        text.replace(at, marker.size(), base);
    return text;
}

void sendText(httplib::Response &res, int status, const std::string &body, const char *type = "application/json")
{
    res.status = status;
    res.set_content(body, type);
}

std::string errorJson(int status, const std::string &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), status},
                                     {QStringLiteral("error"), QString::fromStdString(message)}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// The answer with every "files" entry's "size" made `fewer` bytes smaller; other answers as they are.
std::string withShortSizes(const std::string &body, int64_t fewer)
{
    QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    if (!object.value(QStringLiteral("files")).isArray())
        return body;
    QJsonArray files = object.value(QStringLiteral("files")).toArray();
    for (QJsonValueRef entry : files) {
        QJsonObject file = entry.toObject();
        file.insert(QStringLiteral("size"), double(file.value(QStringLiteral("size")).toInteger() - fewer));
        entry = file;
    }
    object.insert(QStringLiteral("files"), files);
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

// Registers the routes. httplib tries handlers in the order they were added, so the "/_sim/"
// patterns have to come before the catch-all ones, or control calls would be served and journalled
// as ordinary requests.
HttpFront::HttpFront(httplib::Server &server, SimService &service, FaultTable &faults, Journal &journal, bool tls)
    : m_server(server)
    , m_service(service)
    , m_faults(faults)
    , m_journal(journal)
    , m_tls(tls)
{
    // Multipart bodies are parsed here, not by httplib: hide their type from it before it reads them.
    m_server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        if (req.is_multipart_form_data() && req.path.rfind("/_sim/", 0) != 0) {
            auto &request = const_cast<httplib::Request &>(req); // httplib's own, non-const object
            const std::string type = request.get_header_value("Content-Type");
            request.headers.erase("Content-Type");
            request.headers.emplace("Content-Type", "application/octet-stream");
            request.headers.emplace(kMultipartHeader, type);
        }
        // Lets the normal routing continue with the changed headers.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server.Get(R"(/_sim/.*)", [this](const httplib::Request &req, httplib::Response &res) { control(req, res, {}); });
    m_server.Post(R"(/_sim/.*)",
                  [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                      std::string body;
                      const bool complete = reader([&](const char *data, size_t n) {
                          body.append(data, n);
                          // Returning false stops the reading, so an oversized control body is
                          // given up soon after it passes the limit instead of being collected
                          // whole.
                          return body.size() <= kMaxFormBytes;
                      });
                      if (complete)
                          control(req, res, body);
                      else
                          sendText(res, 413, errorJson(413, "the body is too large"));
                  });
    m_server.Post(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res,
                                   const httplib::ContentReader &reader) { serve(req, res, &reader); });
    m_server.Get(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) { serve(req, res, nullptr); });
    // PUT and DELETE are refused on the spot: they use up no fault and leave no journal line.
    m_server.Put(R"(/.*)", [](const httplib::Request &, httplib::Response &res) {
        sendText(res, 405, errorJson(405, "method not allowed"));
    });
    m_server.Delete(R"(/.*)", [](const httplib::Request &, httplib::Response &res) {
        sendText(res, 405, errorJson(405, "method not allowed"));
    });
}

void HttpFront::serve(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader)
{
    SimRequest r;
    r.method = req.method;
    r.path = req.path;
    if (const size_t q = req.target.find('?'); q != std::string::npos)
        r.query = req.target.substr(q + 1);
    r.version = req.version;
    r.remoteAddr = req.remote_addr;
    r.contentType = req.has_header(kMultipartHeader) ? req.get_header_value(kMultipartHeader)
                                                     : req.get_header_value("Content-Type");
    r.userAgent = req.get_header_value("User-Agent");
    r.authorization = req.get_header_value("Authorization");
    const std::string host = req.get_header_value("Host");
    r.baseUrl = std::string(m_tls ? "https://" : "http://") +
                (host.empty() ? req.local_addr + ":" + std::to_string(req.local_port) : host);

    struct InFlight
    {
        std::atomic<int64_t> &n;
        explicit InFlight(std::atomic<int64_t> &count)
            : n(count)
        {
            ++n;
        }
        ~InFlight() { --n; }
    } inFlight(m_inFlight);

    int64_t bodyLength = -1;
    if (req.has_header("Content-Length"))
        bodyLength = std::strtoll(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    const std::optional<Fault> fault = m_faults.take(req.path, bodyLength);
    bool dropped = false, tooLarge = false, storeFailed = false;
    auto count = [&](size_t n) {
        r.bodyBytes += n;
        if (fault && fault->dropAfter >= 0 && r.bodyBytes >= uint64_t(fault->dropAfter)) {
            dropped = true;
            return false;
        }
        return true;
    };

    std::vector<std::unique_ptr<FileSink>> sinks;
    bool ok = true;
    const std::string boundary = MultipartParser::boundaryOf(r.contentType);
    if (reader && !boundary.empty()) {
        FileSink *sink = nullptr;
        std::string *textValue = nullptr;
        auto endPart = [&] {
            if (sink) {
                storeFailed |= !sink->finish();
                r.files.back().size = sink->size();
                r.files.back().sha256 = sink->sha256();
            }
            sink = nullptr;
            textValue = nullptr;
        };
        MultipartParser parser(
            boundary,
            [&](const PartHeader &part) {
                endPart();
                if (part.hasFileName) {
                    std::string temp;
                    if (!m_service.storeDir().empty())
                        temp = m_service.storeDir() + "/.incoming-" + std::to_string(getpid()) + "-" +
                               std::to_string(++m_incoming);
                    sinks.push_back(std::make_unique<FileSink>(temp));
                    sink = sinks.back().get();
                    r.files.push_back({part.name, part.fileName, part.contentType, 0, {}, temp});
                } else {
                    r.fields.push_back({part.name, {}});
                    textValue = &r.fields.back().value;
                }
                return true;
            },
            [&](const char *data, size_t n) {
                if (sink) {
                    storeFailed |= !sink->write(data, n);
                    return !storeFailed;
                }
                if (!textValue || textValue->size() + n > kMaxTextPartBytes) {
                    tooLarge = true;
                    return false;
                }
                textValue->append(data, n);
                return true;
            });
        ok = (*reader)([&](const char *data, size_t n) { return count(n) && parser.feed(data, n); });
        ok = ok && parser.finished();
        if (ok)
            endPart();
        else if (sink)
            r.files.back().size = sink->size(); // what arrived before the body broke off
    } else if (reader) {
        std::string body;
        ok = (*reader)([&](const char *data, size_t n) {
            if (!count(n))
                return false;
            if (body.size() + n > kMaxFormBytes) {
                tooLarge = true;
                return false;
            }
            body.append(data, n);
            return true;
        });
        if (ok && (r.contentType.empty() || r.contentType.rfind("application/x-www-form-urlencoded", 0) == 0))
            parseUrlEncoded(body, r.fields);
    }
    // A drop fault on a request whose body was shorter still cuts the line before any answer.
    if (ok && !dropped && fault && fault->dropAfter >= 0)
        dropped = true;

    QJsonObject entry = journalEntry(r);
    if (fault)
        entry.insert(QStringLiteral("fault"), fault->toJson());
    if (const qint64 video = videoIdOf(r))
        entry.insert(QStringLiteral("video_id"), video);
    auto cleanUp = [&] {
        for (const FilePart &f : r.files)
            if (!f.tempPath.empty())
                ::unlink(f.tempPath.c_str());
    };
    if (dropped || !ok || storeFailed) {
        cleanUp();
        const int status = dropped ? 0 : tooLarge ? 413 : storeFailed ? 507 : 400;
        entry.insert(QStringLiteral("status"), status);
        if (dropped)
            entry.insert(QStringLiteral("dropped"), true);
        m_journal.add(entry);
        // Cut only once the line is journalled, so a client that goes on at once is journalled after it.
        if (dropped)
            dropConnection(req.local_port, req.remote_port);
        sendText(res, status ? status : 400,
                 errorJson(status, tooLarge      ? "the form is too large"
                                   : storeFailed ? "the upload could not be stored"
                                                 : "the request body could not be read"));
        return;
    }

    if (fault && fault->delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));

    SimAnswer answer;
    if (fault && fault->replacesAnswer()) {
        answer.status = fault->status ? fault->status : fault->location.empty() ? 200 : 302;
        answer.body = fault->body ? *fault->body : errorJson(answer.status, "injected fault");
        if (!fault->location.empty())
            res.set_header("Location", withBaseUrl(fault->location, r.baseUrl));
    } else {
        answer = m_service.handle(r);
    }
    cleanUp();
    if (answer.newVideoId && !entry.contains(QStringLiteral("video_id")))
        entry.insert(QStringLiteral("video_id"), qint64(answer.newVideoId));
    if (fault && fault->shortSize != 0)
        answer.body = withShortSizes(answer.body, fault->shortSize);
    if (fault && fault->malformedJson) {
        answer.body = answer.body.substr(0, answer.body.size() / 2) + "<<not json";
        answer.filePath.clear();
    }
    if (fault && !fault->contentType.empty())
        answer.contentType = fault->contentType;
    for (auto it = answer.journal.constBegin(); it != answer.journal.constEnd(); ++it)
        entry.insert(it.key(), it.value());
    entry.insert(QStringLiteral("status"), answer.status);
    m_journal.add(entry);

    res.status = answer.status;
    if (fault && fault->endless) {
        // The served answer, then blanks until the client gives up.
        auto start = std::make_shared<std::string>(std::move(answer.body));
        res.set_chunked_content_provider(answer.contentType, [start](size_t, httplib::DataSink &sink) {
            static const std::string blanks(1 << 20, ' ');
            if (!start->empty()) {
                const std::string first = std::exchange(*start, {});
                if (!sink.write(first.data(), first.size()))
                    return false;
            }
            return sink.write(blanks.data(), blanks.size());
        });
        return;
    }
    const int64_t dropAnswerAfter = fault ? fault->dropAnswerAfter : -1;
    const int64_t bps = fault ? fault->slowBps : 0;
    if (answer.filePath.empty() && dropAnswerAfter < 0 && bps <= 0) {
        res.set_content(answer.body, answer.contentType);
        return;
    }

    // Streamed answers: a file, a slow body, or one cut after some bytes.
    std::shared_ptr<FILE> file;
    uint64_t length = answer.body.size();
    if (!answer.filePath.empty()) {
        file.reset(std::fopen(answer.filePath.c_str(), "rbe"), [](FILE *f) {
            if (f)
                std::fclose(f);
        });
        if (!file) {
            sendText(res, 500, errorJson(500, "the file cannot be read"));
            return;
        }
        length = answer.fileSize;
    }
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const size_t block = bps > 0 ? size_t(std::max<int64_t>(1, bps / 10)) : size_t(1) << 20;
    auto buffer = std::make_shared<std::vector<char>>(block);
    res.set_content_provider(size_t(length), answer.contentType,
                             [=](size_t offset, size_t wanted, httplib::DataSink &sink) {
                                 size_t n = std::min(wanted, block);
                                 if (dropAnswerAfter >= 0) {
                                     if (offset >= uint64_t(dropAnswerAfter))
                                         return false; // httplib closes the connection mid-answer
                                     n = std::min<size_t>(n, size_t(dropAnswerAfter) - offset);
                                 }
                                 if (file) {
                                     if (std::fseek(file.get(), long(offset), SEEK_SET) != 0)
                                         return false;
                                     n = std::fread(buffer->data(), 1, n, file.get());
                                     if (n == 0)
                                         return false;
                                     if (!sink.write(buffer->data(), n))
                                         return false;
                                 } else if (!sink.write(body->data() + offset, n)) {
                                     return false;
                                 }
                                 if (bps > 0)
                                     std::this_thread::sleep_for(std::chrono::microseconds(int64_t(n) * 1000000 / bps));
                                 return true;
                             });
}

// Control calls pass through neither the fault table's draw nor the journal, so a test can look
// and adjust without disturbing what it measures.
void HttpFront::control(const httplib::Request &req, httplib::Response &res, const std::string &body)
{
    // Sends the 400 itself on bad JSON, so callers only have to return.
    auto parseBody = [&](QJsonDocument &doc) {
        QJsonParseError error{};
        doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
        if (error.error != QJsonParseError::NoError) {
            sendText(res, 400, errorJson(400, "the body is not JSON: " + error.errorString().toStdString()));
            return false;
        }
        return true;
    };
    const std::string &path = req.path;
    const bool post = req.method == "POST";
    QJsonDocument doc;
    std::string error;
    if (!post && path == "/_sim/state") {
        QJsonObject state = m_service.state();
        QJsonArray faults;
        for (const Fault &f : m_faults.list())
            faults.append(f.toJson());
        state.insert(QStringLiteral("faults"), faults);
        if (const auto random = m_faults.random())
            state.insert(QStringLiteral("random_faults"), random->toJson());
        state.insert(QStringLiteral("in_flight"), double(m_inFlight.load()));
        sendText(res, 200, QJsonDocument(state).toJson(QJsonDocument::Compact).toStdString());
    } else if (!post && path == "/_sim/journal") {
        sendText(res, 200, m_journal.lines().toStdString(), "application/x-ndjson");
    } else if (post && path == "/_sim/fault") {
        if (!parseBody(doc))
            return;
        // A single object is treated as a list of one.
        const QJsonArray list = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
        // The whole list is parsed before anything is added, so one bad entry leaves the table
        // unchanged.
        std::vector<Fault> parsed;
        for (const QJsonValue &value : list) {
            auto fault = FaultTable::parse(value.toObject(), error);
            if (!fault) {
                sendText(res, 400, errorJson(400, error));
                return;
            }
            parsed.push_back(*fault);
        }
        for (Fault &f : parsed)
            m_faults.add(std::move(f));
        sendText(res, 200, R"({"status":200})");
    } else if (post && path == "/_sim/random-faults") {
        if (!parseBody(doc))
            return;
        auto random = FaultTable::parseRandom(doc.object(), error);
        // The object test is needed as well: for an array doc.object() is empty, and an empty
        // object parses as a valid definition with defaults.
        if (!doc.isObject() || !random) {
            sendText(res, 400, errorJson(400, doc.isObject() ? error : "the body must be a JSON object"));
            return;
        }
        m_faults.setRandom(std::move(*random));
        sendText(res, 200, R"({"status":200})");
    } else if (post && path == "/_sim/reset-faults") {
        m_faults.reset();
        sendText(res, 200, R"({"status":200})");
    } else if (post && path == "/_sim/invalidate-tokens") {
        m_service.invalidateTokens();
        sendText(res, 200, R"({"status":200})");
    } else if (post && path == "/_sim/reset-journal") {
        m_journal.clear();
        sendText(res, 200, R"({"status":200})");
    } else if (post && (path == "/_sim/seed" || path == "/_sim/version-answer")) {
        if (!parseBody(doc))
            return;
        if (!doc.isObject()) {
            sendText(res, 400, errorJson(400, "the body must be a JSON object"));
            return;
        }
        const bool ok = path == "/_sim/seed" ? m_service.seed(doc.object(), error)
                                             : m_service.setVersionAnswer(doc.object(), error);
        if (ok)
            sendText(res, 200, R"({"status":200})");
        else
            sendText(res, 400, errorJson(400, error));
    } else {
        // Also the answer to a known path called with the wrong method, such as a POST to
        // "/_sim/state".
        sendText(res, 404, errorJson(404, "unknown control call"));
    }
}
