#include "platform/socketoptions.h"

#include <sys/socket.h>

#include <algorithm>
#include <fstream>

namespace {

// The last of the numbers of a /proc/sys file, or 0 when it cannot be read.
long long LastNumberOf(const char *path)
{
    std::ifstream file(path);
    long long value = 0, last = 0;
    while (file >> value)
        last = value;
    return last;
}

} // namespace

bool FixedReceiveBufferRaises(long long bytes, long long grantCap, long long autotuneCap)
{
    // Limits that cannot be read leave the kernel's choice alone.
    if (bytes <= 0 || grantCap <= 0 || autotuneCap <= 0)
        return false;
    return 2 * std::min(bytes, grantCap) > autotuneCap;
}

bool SetSocketReceiveBuffer(long long socket, int bytes)
{
    // Read once: the limits are the system's and change only by its administrator.
    static const long long grantCap = LastNumberOf("/proc/sys/net/core/rmem_max");
    static const long long autotuneCap = LastNumberOf("/proc/sys/net/ipv4/tcp_rmem");
    if (!FixedReceiveBufferRaises(bytes, grantCap, autotuneCap))
        return false;
    return setsockopt(int(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}
