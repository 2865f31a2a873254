#pragma once

// Socket options the HTTP workers set on the connections they open. The socket is the system's
// descriptor (an int on Linux).

// Sets the kernel's receive buffer of the socket in bytes, but only where that gives the connection
// more room than the kernel's own receive autotuning would: a fixed size switches the autotuning off
// for the socket and caps one connection at about size / round trip. True when the size was set.
bool SetSocketReceiveBuffer(long long socket, int bytes);

// The rule above as arithmetic: the kernel grants twice the asked size, at most twice grantCap
// (net.core.rmem_max), while autotuning grows a buffer up to autotuneCap (net.ipv4.tcp_rmem's last
// value) by itself. False whenever a limit is unknown.
bool FixedReceiveBufferRaises(long long bytes, long long grantCap, long long autotuneCap);
