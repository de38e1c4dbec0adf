#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "loopback.hpp"

namespace qelt::test {

namespace {
void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

Socket listenLoopback(uint16_t& port, bool reuse) {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  BOOL on = TRUE;
  if (reuse) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
  sockaddr_in a = loopbackAddress(port);
  int len = sizeof(a);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  port = ntohs(a.sin_port);
  return static_cast<Socket>(s);
}

Socket acceptClient(Socket listener) {
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

Socket connectLoopback(uint16_t port) {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in a = loopbackAddress(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<Socket>(s);
}

int waitReadable(Socket a, Socket b, int timeoutMs) {
  WSAPOLLFD fds[2] = {{static_cast<SOCKET>(a), POLLRDNORM, 0}, {static_cast<SOCKET>(b), POLLRDNORM, 0}};
  int n = ::WSAPoll(fds, b == kNoSocket ? 1 : 2, timeoutMs);
  if (n < 0) return -1;
  int mask = 0;
  if (fds[0].revents) mask |= 1;
  if (b != kNoSocket && fds[1].revents) mask |= 2;
  return mask;
}

long receiveSome(Socket s, char* buffer, size_t size) {
  return ::recv(static_cast<SOCKET>(s), buffer, static_cast<int>(size), 0);
}

bool sendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    int n = ::send(static_cast<SOCKET>(s), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void closeSocket(Socket s) {
  if (s != kNoSocket) ::closesocket(static_cast<SOCKET>(s));
}

}  // namespace qelt::test
