#pragma once

#include <functional>
#include <string>

struct PartHeader
{
    std::string name;
    std::string fileName;
    bool hasFileName = false;
    std::string contentType;
};

// A streaming multipart/form-data parser: part contents are handed on as they arrive and only a
// few bytes around a possible boundary are held back. httplib's own parser scans byte by byte and
// cannot keep up with a saturated loopback upload.
class MultipartParser
{
public:
    using BeginPart = std::function<bool(const PartHeader &)>;
    using PartData = std::function<bool(const char *, size_t)>;

    MultipartParser(const std::string &boundary, BeginPart begin, PartData data);

    // False when the stream is malformed or a callback refused it.
    bool feed(const char *data, size_t size);
    // True once the closing boundary was seen.
    bool finished() const { return m_state == State::Done; }

    // The boundary of a multipart Content-Type value; empty when there is none.
    static std::string boundaryOf(const std::string &contentType);

private:
    enum class State
    {
        Preamble,
        AfterDelimiter,
        Headers,
        Body,
        Done,
        Failed
    };

    bool parseHeaders(const std::string &block);

    std::string m_delimiter; // CR LF "--" boundary
    BeginPart m_begin;
    PartData m_data;
    std::string m_buffer;
    State m_state = State::Preamble;
};
