#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback.hpp"

namespace qelt::test {

namespace {
sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

Socket listenLoopback(uint16_t& port, bool reuse) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return kNoSocket;
  int on = 1;
  if (reuse) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a = loopbackAddress(port);
  socklen_t len = sizeof(a);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return kNoSocket;
  }
  port = ntohs(a.sin_port);
  return s;
}

Socket acceptClient(Socket listener) {
  int s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? kNoSocket : s;
}

Socket connectLoopback(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return kNoSocket;
  sockaddr_in a = loopbackAddress(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(s);
    return kNoSocket;
  }
  return s;
}

int waitReadable(Socket a, Socket b, int timeoutMs) {
  pollfd fds[2] = {{static_cast<int>(a), POLLIN, 0}, {static_cast<int>(b), POLLIN, 0}};
  int n = ::poll(fds, b == kNoSocket ? 1 : 2, timeoutMs);
  if (n < 0) return -1;
  int mask = 0;
  if (fds[0].revents) mask |= 1;
  if (b != kNoSocket && fds[1].revents) mask |= 2;
  return mask;
}

long receiveSome(Socket s, char* buffer, size_t size) {
  return static_cast<long>(::recv(static_cast<int>(s), buffer, size, 0));
}

bool sendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void closeSocket(Socket s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

}  // namespace qelt::test
