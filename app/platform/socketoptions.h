#pragma once

// Socket options the HTTP workers set on the connections they open. The socket is the system's
// descriptor (an int on Linux).

// Sets the kernel's receive buffer of the socket in bytes; false when the system refused.
bool SetSocketReceiveBuffer(long long socket, int bytes);
