#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct evp_md_ctx_st;

// Receives one file part: hashes it incrementally and writes it to disk through a large buffer, or
// only hashes it when no path is given. The bytes are never kept in memory beyond that buffer.
class FileSink
{
public:
    explicit FileSink(std::string path);
    ~FileSink();
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    bool write(const char *data, size_t size);
    // Flushes and closes; false when the file could not be written.
    bool finish();
    // Deletes what was written (a dropped or refused upload).
    void discard();

    uint64_t size() const { return m_size; }
    const std::string &sha256() const { return m_hex; }
    const std::string &path() const { return m_path; }
    bool ok() const { return !m_failed; }

private:
    bool flush();

    std::string m_path;
    int m_fd = -1;
    evp_md_ctx_st *m_ctx = nullptr;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    uint64_t m_size = 0;
    bool m_failed = false;
    bool m_finished = false;
    std::string m_hex;
};

std::string Sha256Hex(const std::string &data);
// Digest of a whole file, read in blocks; empty when it cannot be read.
std::string Sha256OfFile(const std::string &path);
