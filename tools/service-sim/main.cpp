#include "faults.h"
#include "httpfront.h"
#include "journal.h"
#include "simservice.h"

#include <QFile>
#include <QJsonDocument>

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// A raw string, so quotes and braces stand unescaped; a closing parenthesis directly followed by a
// double quote would end it early.
const char kHelp[] = R"(vidobrana-service-sim: a local stand-in for the Vidobrana video service.

Usage: vidobrana-service-sim [options]
  --port N                 port on 127.0.0.1 (0 = any free port; default 0)
  --user EMAIL:PASSWORD    an account (repeatable)
  --store DIR              keep uploaded files in DIR, named by video id (and ID.LANG.srt for
                           subtitles); without it uploads are hashed and discarded
  --files DIR              serve the files of DIR under /files/NAME (link downloads, updates)
  --journal FILE           append one JSON line per request to FILE
  --fault JSON             inject a fault (repeatable), see below
  --random-faults JSON     inject faults at random, see below
  --version-answer JSON    members of the /api/manager/version answer
  --seed FILE              preload users, folders, videos and views from a JSON file
  --tls CERT KEY           serve https with this certificate and key (PEM files)
  --threads N              worker threads (default 64)
  --refusal-status N       answer refused tokens and credentials with HTTP status N (default 200)
  --help                   this text
Prints "listening on PORT" when ready.

Service: the API under /api/ (POST), the upload host's /upload/, the problem report page
/report/ (multipart field "dta", the scrambled report object, kept decoded in the state's
"reports" and in the journal; answers "OK", or "Error: ..." unless it is an object with the six
"n38a4msua_*" members), the stored upload of
a video under /dl/ID, a video's page under /video/ID/NAME, and --files under /files/NAME.
Refused tokens and credentials are answered with HTTP 200 (or the --refusal-status) and
{"status":401,...}; malformed requests with HTTP 4xx and {"status":4xx,"error":...}.

Faults: {"path": "/api/me/" (* matches any run of characters), "status": N, "body": "...",
  "drop_after": N, "drop_answer_after": N, "delay_ms": N, "slow_bps": N,
  "malformed_json": true, "endless": true, "content_type": "text/html", "location": "...",
  "short_size": N, "times": N}
  "status"/"body" replace the answer (the call is not served); "drop_after" resets the connection
  once N bytes of the request body (as sent, multipart framing included) have been read, or, when
  the body is shorter, right after it, so no answer is sent; "drop_answer_after" resets it
  after N bytes of the answer body; "delay_ms" waits before answering; "slow_bps" sends the answer
  body at that rate; "endless" sends the answer and then blanks without end; "location" answers
  with a redirect there ("status" 302 unless another 3xx is given; "{BASE}" becomes this server's
  base URL); "short_size" serves the call but makes each "files" entry of the answer report that
  many bytes fewer in "size" (a host that stored a file short); "times" limits how many requests
  the fault hits (default: all).

Random faults: {"seed": N, "chance": {"KIND": P, ...}, "limit": {"KIND": N, ...}, "slow_ms": N,
  "path": "/*"}
  Each request that matches "path" and no listed fault draws at most one fault, KIND with
  probability P (the chances add up to 1 at most), from a generator seeded with "seed"; "limit" caps
  the hits of a kind. Kinds: "drop_body" (reset at a random point inside the request body),
  "drop_answer" (reset after the whole body, before any answer), "status_500" (HTTP 500 with a JSON
  body), "slow" (answer after "slow_ms", default 35000), "malformed_json" (the served answer cut
  short), "html" (HTTP 200 with an HTML page), "refused_token" (HTTP 200 with {"status":401,...}).
  The journal entry of a hit names it in "fault"."kind".

Journal: one JSON object per request with its method, path, fields, file parts (size and sha256),
token, "status" (0 when the connection was dropped, with "dropped": true), "fault" when one hit, and
"video_id" when the request concerns a video (its path, its signed "params") or created a slot.

Version answer: the defaults ("version" and "vupd" equal to the asking "ver", "up" 0, "ip" the
client's address, empty texts) overridden member by member; null removes a member; "{BASE}" in a
text becomes this server's base URL; a "lnk" under /files/ gets a "sha256" of the file unless given.

Control calls (not journalled): POST /_sim/fault (an object or an array), /_sim/reset-faults,
/_sim/random-faults, /_sim/invalidate-tokens, /_sim/reset-journal, /_sim/seed,
/_sim/version-answer (JSON bodies); GET /_sim/state (with "in_flight", the requests being served),
/_sim/journal (JSON lines). /_sim/reset-faults also ends the random faults.
)";

// Returns the exit code, so main can report and leave in one statement.
int fail(const std::string &message)
{
    std::fprintf(stderr, "vidobrana-service-sim: %s\n", message.c_str());
    return 2;
}

// Follows symbolic links, so a link to a folder counts; a path that can't be examined gives false,
// like a plain file.
bool isDir(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Accepts only an object at the top level: [1] is valid JSON but is refused. On failure the
// message quotes the whole text; on success error is left untouched.
std::optional<QJsonObject> parseObject(const std::string &text, std::string &error)
{
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject()) {
        error = "not a JSON object: " + text;
        return std::nullopt;
    }
    return doc.object();
}

} // namespace

int main(int argc, char **argv)
{
    int port = 0;
    int refusalStatus = 200;
    size_t threads = 64;
    std::string store, files, journalPath, seedPath, cert, key;
    std::vector<std::pair<std::string, std::string>> users;
    std::vector<QJsonObject> faultDefs;
    std::optional<QJsonObject> versionAnswer;
    std::optional<RandomFaults> randomFaults;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v, error;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--port" && value(v)) {
            char *end = nullptr;
            const long p = std::strtol(v.c_str(), &end, 10);
            if (*end || p < 0 || p > 65535)
                return fail("--port needs a number from 0 to 65535");
            port = int(p);
        } else if (arg == "--refusal-status" && value(v)) {
            char *end = nullptr;
            const long status = std::strtol(v.c_str(), &end, 10);
            if (*end || status < 200 || status > 599)
                return fail("--refusal-status needs an HTTP status from 200 to 599");
            refusalStatus = int(status);
        } else if (arg == "--threads" && value(v)) {
            threads = size_t(std::max(1L, std::strtol(v.c_str(), nullptr, 10)));
        } else if (arg == "--user" && value(v)) {
            const size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0)
                return fail("--user needs EMAIL:PASSWORD");
            users.emplace_back(v.substr(0, colon), v.substr(colon + 1));
        } else if (arg == "--store" && value(store)) {
            if (!isDir(store))
                return fail("--store: no such folder: " + store);
        } else if (arg == "--files" && value(files)) {
            if (!isDir(files))
                return fail("--files: no such folder: " + files);
        } else if (arg == "--journal" && value(journalPath)) {
        } else if (arg == "--seed" && value(seedPath)) {
        } else if (arg == "--fault" && value(v)) {
            auto object = parseObject(v, error);
            if (!object)
                return fail("--fault: " + error);
            if (!FaultTable::parse(*object, error))
                return fail("--fault: " + error);
            faultDefs.push_back(*object);
        } else if (arg == "--random-faults" && value(v)) {
            auto object = parseObject(v, error);
            if (!object)
                return fail("--random-faults: " + error);
            randomFaults = FaultTable::parseRandom(*object, error);
            if (!randomFaults)
                return fail("--random-faults: " + error);
        } else if (arg == "--version-answer" && value(v)) {
            versionAnswer = parseObject(v, error);
            if (!versionAnswer)
                return fail("--version-answer: " + error);
        } else if (arg == "--tls" && i + 2 < argc) {
            cert = argv[++i];
            key = argv[++i];
        } else {
            return fail("unknown or incomplete option " + arg + " (see --help)");
        }
    }

    std::signal(SIGPIPE, SIG_IGN);
    SimService service(store, files);
    service.setRefusalHttpStatus(refusalStatus);
    for (const auto &[email, password] : users)
        service.addUser(QString::fromStdString(email), QString::fromStdString(password));
    std::string error;
    if (!seedPath.empty()) {
        QFile seedFile(QString::fromStdString(seedPath));
        if (!seedFile.open(QIODevice::ReadOnly))
            return fail("--seed: cannot read " + seedPath);
        auto object = parseObject(seedFile.readAll().toStdString(), error);
        if (!object || !service.seed(*object, error))
            return fail("--seed: " + error);
    }
    if (versionAnswer && !service.setVersionAnswer(*versionAnswer, error))
        return fail("--version-answer: " + error);
    FaultTable faults;
    for (const QJsonObject &def : faultDefs)
        faults.add(*FaultTable::parse(def, error));
    if (randomFaults)
        faults.setRandom(std::move(*randomFaults));
    Journal journal(journalPath);
    if (!journal.ok())
        return fail("--journal: cannot write " + journalPath);

    std::unique_ptr<httplib::Server> server;
    if (!cert.empty()) {
        auto tlsServer = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!tlsServer->is_valid())
            return fail("--tls: cannot load the certificate or key");
        server = std::move(tlsServer);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Uploads may be throttled hard by the client; give slow senders time.
    server->set_read_timeout(120, 0);
    server->set_write_timeout(120, 0);
    server->set_keep_alive_timeout(30);
    server->set_keep_alive_max_count(1000);
    server->set_tcp_nodelay(true);
    // httplib listens with a backlog of 5. A burst of connections (eight uploads started at once) then
    // overflows the queue of finished handshakes, and the kernel drops one, which the client sends
    // again only after a second. The listening socket is kept here and listened on again with the
    // system's backlog once it is bound (a second listen only changes the backlog).
    int listening = -1;
    server->set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    HttpFront front(*server, service, faults, journal, !cert.empty());

    if (port == 0)
        port = server->bind_to_any_port("127.0.0.1");
    else if (!server->bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0)
        return fail("cannot listen on 127.0.0.1");
    if (listening >= 0)
        ::listen(listening, SOMAXCONN);
    std::printf("listening on %d\n", port);
    std::fflush(stdout);
    return server->listen_after_bind() ? 0 : 1;
}
