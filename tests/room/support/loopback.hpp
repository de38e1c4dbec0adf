// Just enough TCP on 127.0.0.1 for the room tests' own servers: listening,
// accepting, connecting, waiting, reading and writing. POSIX sockets in
// loopback_posix.cpp, Winsock in loopback_win32.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qelt::test {

using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// Listens on 127.0.0.1:port; port 0 takes a free one and reports it back.
// With reuse the port may be taken again right after it was released.
Socket listenLoopback(uint16_t& port, bool reuse = false);
Socket acceptClient(Socket listener);
Socket connectLoopback(uint16_t port);
// Bit 1: a is readable (or closed); bit 2: b is. 0 on time-out, -1 on error.
int waitReadable(Socket a, Socket b, int timeoutMs);
// Bytes read; 0 when the peer closed; -1 on error.
long receiveSome(Socket s, char* buffer, size_t size);
bool sendAll(Socket s, std::string_view data);
void closeSocket(Socket s);

}  // namespace qelt::test
