/*
 * Parses a multipart/form-data stream that arrives in chunks of whatever size. Each feed() call
 * appends to m_buffer and runs the state machine until more input is needed: Preamble or Body
 * searches for the delimiter, AfterDelimiter tells a new part from the end, and Headers collects
 * the header block. For each part m_begin runs once, before m_data gets that part's content in
 * order, possibly over several calls. A false from either callback, or malformed input, moves the
 * parser to Failed, where it stays.
 */
#include "multipart.h"

#include <algorithm>
#include <cstring>

namespace {

// Limits how much is buffered while the blank line that ends a part's headers has not arrived: 16
// << 10 is 16384 bytes.
constexpr size_t kMaxHeaderBlock = 16 << 10;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Value of a parameter (name="value" or name=value) in a header value such as Content-Disposition.
bool parameter(const std::string &header, const std::string &name, std::string &value)
{
    // Each round starts after a semicolon, so the leading value itself is skipped. In form-data;
    // name="files" the first key tested is name. The name argument must be lower case, since only
    // the header's key is lowered.
    size_t pos = 0;
    while ((pos = header.find(';', pos)) != std::string::npos) {
        ++pos;
        const size_t eq = header.find('=', pos);
        if (eq == std::string::npos)
            return false;
        if (lower(trim(header.substr(pos, eq - pos))) != name)
            continue;
        size_t v = eq + 1;
        while (v < header.size() && header[v] == ' ')
            ++v;
        if (v < header.size() && header[v] == '"') {
            value.clear();
            // Inside quotes a backslash makes the next character literal, so an escaped quote does
            // not end the value.
            for (++v; v < header.size() && header[v] != '"'; ++v) {
                if (header[v] == '\\' && v + 1 < header.size())
                    ++v;
                value.push_back(header[v]);
            }
        } else {
            const size_t end = header.find(';', v);
            value = trim(header.substr(v, end == std::string::npos ? std::string::npos : end - v));
        }
        return true;
    }
    return false;
}

} // namespace

MultipartParser::MultipartParser(const std::string &boundary, BeginPart begin, PartData data)
    : m_delimiter("\r\n--" + boundary)
    , m_begin(std::move(begin))
    , m_data(std::move(data))
    , m_buffer("\r\n") // so the first boundary line looks like every later one
{}

std::string MultipartParser::boundaryOf(const std::string &contentType)
{
    std::string boundary;
    // Only the copy used for the type check is lowered; the boundary keeps its case, because
    // feed() matches it byte for byte.
    if (lower(contentType).rfind("multipart/form-data", 0) != 0 || !parameter(contentType, "boundary", boundary) ||
        boundary.empty() || boundary.size() > 200)
        return {};
    return boundary;
}

bool MultipartParser::feed(const char *data, size_t size)
{
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Done)
        return true; // the epilogue is ignored
    m_buffer.append(data, size);
    for (;;) {
        switch (m_state) {
        case State::Preamble:
        case State::Body: {
            const void *hit = memmem(m_buffer.data(), m_buffer.size(), m_delimiter.data(), m_delimiter.size());
            if (!hit) {
                // The last bytes could be the start of a delimiter cut off by the chunk's end, so
                // one byte less than its length is held back. With boundary XY the delimiter has 6
                // bytes; of 100 buffered bytes without a match, 95 are handed on and 5 stay.
                const size_t keep = std::min(m_buffer.size(), m_delimiter.size() - 1);
                const size_t ready = m_buffer.size() - keep;
                if (m_state == State::Body && ready > 0 && !m_data(m_buffer.data(), ready)) {
                    m_state = State::Failed;
                    return false;
                }
                m_buffer.erase(0, ready);
                return true;
            }
            const size_t at = size_t(static_cast<const char *>(hit) - m_buffer.data());
            // With at equal to 0 the part has no further content, so an empty part gets m_begin
            // and no m_data call.
            if (m_state == State::Body && at > 0 && !m_data(m_buffer.data(), at)) {
                m_state = State::Failed;
                return false;
            }
            m_buffer.erase(0, at + m_delimiter.size());
            m_state = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter:
            if (m_buffer.size() < 2)
                return true;
            if (m_buffer.compare(0, 2, "--") == 0) {
                m_state = State::Done;
                m_buffer.clear();
                return true;
            }
            if (m_buffer.compare(0, 2, "\r\n") != 0) {
                m_state = State::Failed;
                return false;
            }
            m_buffer.erase(0, 2);
            m_state = State::Headers;
            break;
        case State::Headers: {
            const size_t end = m_buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (m_buffer.size() > kMaxHeaderBlock) {
                    m_state = State::Failed;
                    return false;
                }
                return true;
            }
            // Passing end + 2 keeps the last header's CR LF, so parseHeaders() finds a line end
            // after every line.
            if (!parseHeaders(m_buffer.substr(0, end + 2))) {
                m_state = State::Failed;
                return false;
            }
            m_buffer.erase(0, end + 4);
            m_state = State::Body;
            break;
        }
        case State::Done:
            return true;
        case State::Failed:
            return false;
        }
    }
}

bool MultipartParser::parseHeaders(const std::string &block)
{
    PartHeader part;
    bool disposition = false;
    size_t pos = 0;
    while (pos < block.size()) {
        const size_t eol = block.find("\r\n", pos);
        const std::string line = block.substr(pos, eol - pos);
        pos = eol + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        const std::string key = lower(trim(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        if (key == "content-disposition") {
            if (lower(value).rfind("form-data", 0) != 0 || !parameter(value, "name", part.name))
                return false;
            part.hasFileName = parameter(value, "filename", part.fileName);
            disposition = true;
        } else if (key == "content-type") {
            part.contentType = value;
        }
    }
    return disposition && m_begin(part);
}
