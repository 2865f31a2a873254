#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

// What every HTTP worker of the process shares: one certificate store, built once from the system's
// CA bundle and the extra CA of VIDOBRANA_CA_FILE instead of for every connection, and one libcurl
// share of TLS sessions and resolved names. Connections themselves are not shared between workers:
// this libcurl's shared connection cache is not safe across threads.
class SharedTls;

// The share for the trust settings of the moment. Another VIDOBRANA_CA_FILE, or a changed CA bundle,
// starts a new share, so that no TLS session made under other trust is ever resumed.
std::shared_ptr<SharedTls> AcquireSharedTls();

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
