#pragma once

#include <QJsonObject>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

// One injected failure for the requests of one path ("/api/me/"), or of every path that matches a
// pattern where "*" stands for any run of characters ("/api/me/videos/*", "/api/me/videos/*/confirm").
struct Fault
{
    std::string path;
    int status = 0;                  // answer with this HTTP status instead of serving the call
    std::optional<std::string> body; // answer with this body instead of serving the call
    int64_t dropAfter = -1;          // close the connection after this many request body bytes
    int64_t dropAnswerAfter = -1;    // close the connection after this many answer body bytes
    int delayMs = 0;                 // wait before answering
    int64_t slowBps = 0;             // send the answer body at this many bytes per second
    bool malformedJson = false;      // cut the answer body so that it no longer parses
    bool endless = false;            // send an answer body that never ends
    std::string contentType;         // answer with this content type
    std::string location;            // answer with a redirect here (status 302 unless given as 3xx)
    int64_t shortSize = 0;           // a served answer's "files" entries report this many bytes fewer
    int64_t times = -1;              // how many requests it hits; -1 = all
    std::string kind;                // the random fault's kind; empty for a listed fault

    bool replacesAnswer() const { return status != 0 || body.has_value() || !location.empty(); }
    QJsonObject toJson() const;
};

// Faults drawn at random for each request that no listed fault hits: at most one kind per request,
// each kind with its own probability, from a seeded generator so that a run's faults can be drawn
// again (in the order the requests arrive).
struct RandomFaults
{
    static const std::vector<std::string> &kinds();

    uint64_t seed = 0;
    std::string path = "/*";              // the requests it may hit, as a fault's "path"
    std::map<std::string, double> chance; // kind → probability per request
    std::map<std::string, int64_t> limit; // kind → most hits; absent = no limit
    int slowMs = 35000;                   // the "slow" kind waits this long before answering
    std::map<std::string, int64_t> hits;  // kind → hits so far
    int64_t draws = 0;                    // requests it has drawn for

    QJsonObject toJson() const;
};

class FaultTable
{
public:
    // Parses one fault; on a bad definition returns nothing and explains why in error.
    static std::optional<Fault> parse(const QJsonObject &object, std::string &error);
    static std::optional<RandomFaults> parseRandom(const QJsonObject &object, std::string &error);

    void add(Fault fault);
    // Forgets the listed faults and the random ones.
    void reset();
    void setRandom(RandomFaults random);
    // The first listed fault for the path, counting one hit against its "times"; else, in random mode,
    // the fault drawn for this request. bodyLength (-1 when unknown) places a drop inside the body.
    std::optional<Fault> take(const std::string &path, int64_t bodyLength = -1);
    std::vector<Fault> list() const;
    std::optional<RandomFaults> random() const;

private:
    std::optional<Fault> draw(const std::string &path, int64_t bodyLength);

    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
    std::optional<RandomFaults> m_random;
    std::mt19937_64 m_generator;
};
