#pragma once

#include <QJsonObject>

#include <cstdint>
#include <mutex>
#include <optional>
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
    std::string contentType;         // answer with this content type
    int64_t times = -1;              // how many requests it hits; -1 = all

    bool replacesAnswer() const { return status != 0 || body.has_value(); }
    QJsonObject toJson() const;
};

class FaultTable
{
public:
    // Parses one fault; on a bad definition returns nothing and explains why in error.
    static std::optional<Fault> parse(const QJsonObject &object, std::string &error);

    void add(Fault fault);
    void reset();
    // The first fault for the path; counts one hit against its "times".
    std::optional<Fault> take(const std::string &path);
    std::vector<Fault> list() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
};
