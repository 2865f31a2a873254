#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

// What every HTTP worker of the process shares: one certificate store, built once from the system's
// CA bundle and the extra CA of VIDOBRANA_CA_FILE instead of for every connection, and one libcurl
// share of TLS sessions and resolved names. Connections are not shared through libcurl (its shared
// connection cache is not safe across threads); a worker that ends leaves its handle, with its idle
// connections, to the next one instead.
class SharedTls;

// The share for the trust settings of the moment. Another VIDOBRANA_CA_FILE, or a changed CA bundle,
// starts a new share, so that no TLS session made under other trust is ever resumed.
std::shared_ptr<SharedTls> AcquireSharedTls();

// A libcurl handle whose worker has ended, kept with its idle connections for the next worker under
// the same trust, so that a call safe to resend may go out on a connection that is already open.
// State is what the handle's socket callbacks point at; it lives as long as the handle.
struct IdleHandle
{
    void *Curl = nullptr;
    std::shared_ptr<void> State;
};
// The handle parked last for this share, or an empty one.
IdleHandle TakeIdleHandle(const std::shared_ptr<SharedTls> &tls);
// Parks a handle that has been reset and whose cookies are cleared; beyond the room of a few handles
// the oldest is cleaned up, closing its connections.
void ParkIdleHandle(const std::shared_ptr<SharedTls> &tls, IdleHandle handle);

// Sets a libcurl handle up to verify peers with the share's store and to resume its sessions. The
// handle must be cleaned up before the last reference to the share goes. Returns a line for the log
// when something of the trust settings could not be read, else an empty text.
QString AttachSharedTls(void *curlHandle, const std::shared_ptr<SharedTls> &tls);

// A POST the service may be sent twice without harm (the token check, the confirmation and the
// properties of an uploaded video): such calls may go out on a kept-alive connection, where libcurl
// sends a request again by itself when the connection turns out dead before the answer. Every other
// POST (a slot, an upload body, a login) goes on a fresh connection.
bool IsResendSafeCall(const QByteArray &url);

// Counts of the process's connections and TLS handshakes so far, for the benchmarks and the log.
struct TlsCounts
{
    qint64 Connections = 0;
    qint64 FullHandshakes = 0;
    qint64 ResumedHandshakes = 0;
};
TlsCounts CurrentTlsCounts();
void CountConnectionOpened();
