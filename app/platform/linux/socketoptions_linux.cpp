/*
 * Hands the kernel a byte count through setsockopt; zero means success.
 */
#include "platform/socketoptions.h"

#include <sys/socket.h>

bool SetSocketReceiveBuffer(long long socket, int bytes)
{
    return setsockopt(int(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}
