#include "service/tlsshare.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace {

std::atomic<qint64> g_connections{0};
std::atomic<qint64> g_fullHandshakes{0};
std::atomic<qint64> g_resumedHandshakes{0};

// What decides the trust: the system's bundle and folder as this libcurl names them (with their
// modification times, so that an updated bundle is read again) and the bytes of the extra CA file.
struct TrustKey
{
    QByteArray systemFile;
    QByteArray systemPath;
    QByteArray extraFile;
    QByteArray extraBytes;
    bool extraReadable = true;
    bool operator==(const TrustKey &) const = default;
};

QByteArray Stamped(const char *path)
{
    if (!path || !*path)
        return {};
    // One stat, no time zone work: it runs for every new worker.
    struct stat info = {};
    if (::stat(path, &info) != 0)
        return QByteArray(path) + "\n-";
    return QByteArray(path) + '\n' + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(info.st_mtim.tv_nsec)) + '\n' + QByteArray::number(qint64(info.st_size)) + '\n' +
           QByteArray::number(quint64(info.st_ino));
}

QByteArray PathOf(const QByteArray &stamped)
{
    return stamped.left(stamped.indexOf('\n'));
}

TrustKey CurrentTrustKey()
{
    // The defaults this libcurl was built with, read once from a handle that has nothing else set; their
    // files are looked at again for every worker. Never destroyed, as the share below.
    static const auto *const defaults = [] {
        auto *named = new std::pair<QByteArray, QByteArray>;
        if (CURL *probe = curl_easy_init()) {
            char *file = nullptr;
            char *path = nullptr;
            curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
            curl_easy_getinfo(probe, CURLINFO_CAPATH, &path);
            *named = {QByteArray(file), QByteArray(path)};
            curl_easy_cleanup(probe);
        }
        return named;
    }();
    TrustKey key;
    key.systemFile = Stamped(defaults->first.constData());
    key.systemPath = Stamped(defaults->second.constData());
    const QString extra = qEnvironmentVariable("VIDOBRANA_CA_FILE");
    if (!extra.isEmpty()) {
        key.extraFile = extra.toLocal8Bit();
        QFile file(extra);
        key.extraReadable = file.open(QIODevice::ReadOnly);
        if (key.extraReadable)
            key.extraBytes = file.readAll();
    }
    return key;
}

// Adds the certificates and revocation lists of PEM text to the store, as libcurl does with a CA blob.
void AddPem(X509_STORE *store, const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return;
    STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!infos)
        return;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO *info = sk_X509_INFO_value(infos, i);
        if (info->x509)
            X509_STORE_add_cert(store, info->x509);
        if (info->crl)
            X509_STORE_add_crl(store, info->crl);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
}

int HandshakeIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// TLS 1.3 reports a finished handshake again for messages after it (session tickets): each connection
// is counted once.
void HandshakeInfo(const SSL *ssl, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_DONE))
        return;
    SSL *mutableSsl = const_cast<SSL *>(ssl);
    if (SSL_get_ex_data(mutableSsl, HandshakeIndex()))
        return;
    SSL_set_ex_data(mutableSsl, HandshakeIndex(), mutableSsl);
    (SSL_session_reused(mutableSsl) ? g_resumedHandshakes : g_fullHandshakes).fetch_add(1);
}

bool CurlUsesOpenSsl()
{
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && QByteArray(info->ssl_version).startsWith("OpenSSL/");
}

} // namespace

class SharedTls
{
public:
    explicit SharedTls(TrustKey key)
        : m_key(std::move(key))
    {
        m_share = curl_share_init();
        if (m_share) {
            curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedTls::Lock);
            curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedTls::Unlock);
            curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
        if (!CurlUsesOpenSsl())
            return;
        m_store = X509_STORE_new();
        if (!m_store)
            return;
        // The same trust and flags as libcurl gives a store it loads itself for a verifying handle.
        if (const QByteArray file = PathOf(m_key.systemFile); !file.isEmpty())
            X509_STORE_load_file(m_store, file.constData());
        if (const QByteArray path = PathOf(m_key.systemPath); !path.isEmpty())
            X509_STORE_load_path(m_store, path.constData());
        if (!m_key.extraBytes.isEmpty())
            AddPem(m_store, m_key.extraBytes);
        X509_STORE_set_flags(m_store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    }
    ~SharedTls()
    {
        // The handles first: they are attached to the share.
        for (IdleHandle &idle : m_idle)
            curl_easy_cleanup(idle.Curl);
        m_idle.clear();
        if (m_share)
            curl_share_cleanup(m_share);
        if (m_store)
            X509_STORE_free(m_store);
    }
    Q_DISABLE_COPY_MOVE(SharedTls)

    const TrustKey &Key() const { return m_key; }
    CURLSH *Share() const { return m_share; }
    X509_STORE *Store() const { return m_store; }

    IdleHandle Take()
    {
        std::lock_guard locker(m_idleLock);
        if (m_idle.empty())
            return {};
        IdleHandle idle = std::move(m_idle.back());
        m_idle.pop_back();
        return idle;
    }
    void Park(IdleHandle handle)
    {
        IdleHandle oldest;
        {
            std::lock_guard locker(m_idleLock);
            m_idle.push_back(std::move(handle));
            if (m_idle.size() <= IdleRoom)
                return;
            oldest = std::move(m_idle.front());
            m_idle.pop_front();
        }
        curl_easy_cleanup(oldest.Curl);
    }

    static CURLcode ContextReady(CURL *, void *sslContext, void *data)
    {
        auto *ctx = static_cast<SSL_CTX *>(sslContext);
        SSL_CTX_set1_cert_store(ctx, static_cast<SharedTls *>(data)->m_store);
        SSL_CTX_set_info_callback(ctx, &HandshakeInfo);
        return CURLE_OK;
    }

private:
    static void Lock(CURL *, curl_lock_data data, curl_lock_access, void *self)
    {
        static_cast<SharedTls *>(self)->m_locks.at(size_t(data) % LockCount).lock();
    }
    static void Unlock(CURL *, curl_lock_data data, void *self)
    {
        static_cast<SharedTls *>(self)->m_locks.at(size_t(data) % LockCount).unlock();
    }

    static constexpr size_t LockCount = CURL_LOCK_DATA_LAST;
    // As many as uploads commonly run at once: each finds the connection its predecessor kept.
    static constexpr size_t IdleRoom = 8;
    TrustKey m_key;
    CURLSH *m_share = nullptr;
    X509_STORE *m_store = nullptr;
    std::array<std::mutex, LockCount> m_locks;
    std::mutex m_idleLock;
    std::deque<IdleHandle> m_idle;
};

IdleHandle TakeIdleHandle(const std::shared_ptr<SharedTls> &tls)
{
    return tls ? tls->Take() : IdleHandle{};
}

void ParkIdleHandle(const std::shared_ptr<SharedTls> &tls, IdleHandle handle)
{
    if (!handle.Curl)
        return;
    if (tls)
        tls->Park(std::move(handle));
    else
        curl_easy_cleanup(handle.Curl);
}

std::shared_ptr<SharedTls> AcquireSharedTls()
{
    static std::mutex lock;
    // Never destroyed: workers may outlive main(), and the TLS library is torn down at exit on its own.
    static auto *current = new std::shared_ptr<SharedTls>;
    TrustKey key = CurrentTrustKey();
    std::lock_guard locker(lock);
    if (!*current || !((*current)->Key() == key))
        *current = std::make_shared<SharedTls>(std::move(key));
    return *current;
}

QString AttachSharedTls(void *curlHandle, const std::shared_ptr<SharedTls> &tls)
{
    CURL *h = curlHandle;
    if (!h || !tls)
        return {};
    if (tls->Share())
        curl_easy_setopt(h, CURLOPT_SHARE, tls->Share());
    const TrustKey &key = tls->Key();
    QString problem;
    if (!key.extraReadable)
        problem = QStringLiteral("CA file not readable: ") + QString::fromLocal8Bit(key.extraFile);
    if (tls->Store()) {
        // libcurl reads no CA file of its own for the connection; the context gets the shared store.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &SharedTls::ContextReady);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, tls.get());
    } else if (!key.extraBytes.isEmpty()) {
        // A TLS library other than OpenSSL: the extra CA on top of the system's bundle, per connection.
        QByteArray bundle;
        QFile system(QString::fromLocal8Bit(PathOf(key.systemFile)));
        if (system.open(QIODevice::ReadOnly))
            bundle = system.readAll();
        bundle += '\n' + key.extraBytes;
        curl_blob blob{bundle.data(), size_t(bundle.size()), CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    return problem;
}

bool IsResendSafeCall(const QByteArray &url)
{
    // Plain string work, no static pattern: a worker still running while the program exits may ask
    // after the statics are gone.
    const QString path = QUrl(QString::fromUtf8(url)).path();
    if (path.endsWith(QLatin1String("/api/me/")))
        return true;
    // ".../api/me/videos/ID/confirm" or ".../update", ID not empty.
    const qsizetype last = path.lastIndexOf(u'/');
    const QStringView call = QStringView(path).mid(last + 1);
    if (last < 0 || (call != u"confirm" && call != u"update"))
        return false;
    const QStringView video = QStringView(path).left(last);
    const qsizetype id = video.lastIndexOf(u'/') + 1;
    return id > 0 && id < video.size() && video.left(id).endsWith(u"/api/me/videos/");
}

TlsCounts CurrentTlsCounts()
{
    return {g_connections.load(), g_fullHandshakes.load(), g_resumedHandshakes.load()};
}

void CountConnectionOpened()
{
    g_connections.fetch_add(1);
}
