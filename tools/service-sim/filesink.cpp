/*
 * Hashes bytes with SHA-256 and, for a FileSink with a path, also writes them to a file through a
 * buffer. Data goes through write(), then finish() fixes the digest and closes the file; sha256()
 * is empty until then. The first disk error is remembered and makes later writes fail. A sink
 * destroyed without finish() deletes its file.
 */
#include "filesink.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferSize = 1 << 20;

std::string toHex(const unsigned char *digest, unsigned len)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        // High half first: byte 0xaf gives "a", then "f".
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

std::string finalHex(EVP_MD_CTX *ctx)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    return toHex(digest, len);
}

} // namespace

FileSink::FileSink(std::string path)
    : m_path(std::move(path))
    , m_ctx(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
    if (!m_path.empty()) {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_failed = m_fd < 0;
        m_buffer.resize(kBufferSize);
    }
}

FileSink::~FileSink()
{
    if (!m_finished)
        discard();
    EVP_MD_CTX_free(m_ctx);
}

bool FileSink::write(const char *data, size_t size)
{
    if (m_failed)
        return false;
    EVP_DigestUpdate(m_ctx, data, size);
    m_size += size;
    // Without an open file only the digest and the size are wanted.
    if (m_fd < 0)
        return true;
    // Input larger than the free space is taken in pieces, with a flush each time the buffer is
    // full.
    while (size > 0) {
        const size_t n = std::min(size, m_buffer.size() - m_used);
        std::copy(data, data + n, m_buffer.data() + m_used);
        m_used += n;
        data += n;
        size -= n;
        if (m_used == m_buffer.size() && !flush())
            return false;
    }
    return true;
}

bool FileSink::flush()
{
    size_t done = 0;
    while (done < m_used) {
        // The system may accept fewer bytes than offered, so the loop carries on from where it
        // stopped.
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_used - done);
        if (n <= 0) {
            m_failed = true;
            return false;
        }
        done += size_t(n);
    }
    m_used = 0;
    return true;
}

bool FileSink::finish()
{
    // The digest context can be finalised only once; a repeated call just reports the earlier
    // result.
    if (m_finished)
        return !m_failed;
    m_finished = true;
    m_hex = finalHex(m_ctx);
    if (m_fd >= 0) {
        if (!m_failed)
            flush();
        // Some file systems report a failed write only at close, so its result counts too.
        if (::close(m_fd) != 0)
            m_failed = true;
        m_fd = -1;
    }
    return !m_failed;
}

void FileSink::discard()
{
    m_finished = true;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

std::string Sha256Hex(const std::string &data)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    std::string hex = finalHex(ctx);
    EVP_MD_CTX_free(ctx);
    return hex;
}

std::string Sha256OfFile(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> block(kBufferSize);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file)) > 0)
        EVP_DigestUpdate(ctx, block.data(), n);
    // fread() returns 0 at the end and on an error alike; ferror() tells them apart and must be
    // asked before fclose().
    const bool failed = std::ferror(file);
    std::fclose(file);
    std::string hex = finalHex(ctx);
    EVP_MD_CTX_free(ctx);
    return failed ? std::string() : hex;
}
