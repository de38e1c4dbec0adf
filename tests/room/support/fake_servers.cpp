/*
 * Runs two loopback servers for the room tests, each on its own thread. FakeHttpServer takes one
 * client at a time, records the request, asks the handler for a reply and plays it, if wanted with
 * the body cut short, no answer or an immediate close. TcpForwarder copies raw bytes between its
 * clients and an upstream port and can drop them to imitate a lost network. The loops wait in
 * short slices so that they notice the stop flag or a new epoch, and the destructors join the
 * threads.
 */
#include "fake_servers.hpp"

#include <chrono>
#include <stdexcept>

namespace qelt::test {

namespace {

// Folds ASCII letters only, independent of the locale, which is enough for header names.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Reads one request; false when the client closed or sent something else.
bool readRequest(Socket s, ReceivedRequest& out) {
  std::string data;
  char buffer[16384];
  size_t headerEnd;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    // The size is checked before each further read, so a header that never ends is given up after
    // about 64 KiB. Each wait may take 10 s.
    if (data.size() > 65536 || waitReadable(s, kNoSocket, 10000) <= 0) return false;
    long n = receiveSome(s, buffer, sizeof(buffer));
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  std::string_view head(data.data(), headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' ');
  // The target is what lies between the first and the last space: in "GET /a HTTP/1.1" these are
  // at 3 and 6, which leaves two characters. With one space both are equal and the request is
  // refused.
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return false;
  out.method = std::string(requestLine.substr(0, sp1));
  out.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t contentLength = 0;
  // lineEnd is the line break before the next header. The last header has none after it, because
  // head stops before the blank line, so next becomes npos and ends the loop.
  while (lineEnd != std::string_view::npos && lineEnd < head.size()) {
    size_t next = head.find("\r\n", lineEnd + 2);
    std::string_view line = head.substr(lineEnd + 2, next == std::string_view::npos ? std::string_view::npos
                                                                                    : next - lineEnd - 2);
    lineEnd = next;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    if (lower(out.headers.back().first) == "content-length") {
      try {
        // stoul() throws for text that is no number or one too large; the request then counts as
        // unreadable.
        contentLength = std::stoul(out.headers.back().second);
      } catch (const std::exception&) {
        return false;
      }
    }
  }
  // The reads above may already have taken in part of the body, so only the remainder is waited
  // for.
  out.body = data.substr(headerEnd + 4);
  while (out.body.size() < contentLength) {
    if (waitReadable(s, kNoSocket, 10000) <= 0) return false;
    long n = receiveSome(s, buffer, sizeof(buffer));
    if (n <= 0) return false;
    out.body.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Waits until the peer closes, so a stalled answer lasts as long as the
// client is willing to wait.
void drain(Socket s, const std::atomic<bool>& stop) {
  char buffer[4096];
  // Each round counts as 100 ms even if data came sooner, so there are at most 300 rounds, or
  // about 30 s.
  for (int waited = 0; !stop && waited < 30000; waited += 100) {
    int r = waitReadable(s, kNoSocket, 100);
    if (r < 0) return;
    if (r > 0 && receiveSome(s, buffer, sizeof(buffer)) <= 0) return;
  }
}

}  // namespace

// The result points into headers, so it is valid only while the request exists unchanged. The
// first match wins, and null means no such header.
const std::string* ReceivedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return &v;
  return nullptr;
}

FakeHttpServer::FakeHttpServer(std::function<FakeReply(const ReceivedRequest&)> handler)
    : handler_(std::move(handler)) {
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns.
  listener_ = listenLoopback(port_);
  if (listener_ == kNoSocket) throw std::runtime_error("fake server: cannot listen");
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  stop_ = true;
  // The thread has to end before the listener is closed, because serve() waits on that socket.
  thread_.join();
  closeSocket(listener_);
}

std::wstring FakeHttpServer::url(const std::wstring& pathAndQuery) const {
  return L"http://127.0.0.1:" + std::to_wstring(port_) + pathAndQuery;
}

// Returns a copy made under the lock, so the caller can read it while the server goes on
// recording.
std::vector<ReceivedRequest> FakeHttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpServer::serve() {
  while (!stop_) {
    if (waitReadable(listener_, kNoSocket, 50) <= 0) continue;
    Socket client = acceptClient(listener_);
    if (client == kNoSocket) continue;
    handle(client);
    closeSocket(client);
  }
}

void FakeHttpServer::handle(Socket client) {
  ReceivedRequest request;
  if (!readRequest(client, request)) return;
  {
    // Recorded before the handler runs, so requests that are stalled or dropped are listed too.
    // The lock is released first, which lets a handler call requests() itself.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  FakeReply reply = handler_(request);
  if (reply.kind == FakeReply::CloseAtOnce) return;
  if (reply.kind == FakeReply::Stall) {
    drain(client, stop_);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  // A cut body promises 1000 bytes more than it sends: 20 bytes are announced as 1020, and the
  // connection then closes early.
  size_t announced = reply.kind == FakeReply::CutBody ? reply.body.size() + 1000 : reply.body.size();
  head += "Content-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n";
  for (const std::string& h : reply.headers) head += h + "\r\n";
  head += "\r\n";
  if (!sendAll(client, head) || !sendAll(client, reply.body)) return;
  if (reply.kind == FakeReply::CutBody) return;
  // Leaves the closing to the client within the limit of drain(). Until then serve() accepts
  // nobody else.
  drain(client, stop_);
}

TcpForwarder::TcpForwarder(uint16_t upstreamPort) : upstream_(upstreamPort) {
  // Opened once to settle the port that url() reports and to fail in the constructor if that is
  // impossible. serve() then opens its own listener on the same number.
  Socket probe = listenLoopback(port_, true);
  if (probe == kNoSocket) throw std::runtime_error("forwarder: cannot listen");
  closeSocket(probe);
  thread_ = std::thread([this] { serve(); });
}

TcpForwarder::~TcpForwarder() {
  stop_ = true;
  ++epoch_;
  // With the serving thread gone, pumps_ can no longer grow while its threads are taken out and
  // joined.
  thread_.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard lock(mutex_);
    pumps.swap(pumps_);
  }
  for (std::thread& t : pumps) t.join();
}

std::wstring TcpForwarder::url() const { return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/api"; }

// The pause at the end is longer than the 20 ms slices of serve() and the 50 ms slices of pump().
void TcpForwarder::setDown(bool down) {
  // A new epoch ends the pumps started under the old one, so going down also cuts open
  // connections.
  if (down) ++epoch_;
  down_ = down;
  // Let the serving loop notice before the caller goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// Applies to connections accepted from now on; running pumps keep the upstream socket they were
// given.
void TcpForwarder::setUpstream(uint16_t upstreamPort) { upstream_ = upstreamPort; }

void TcpForwarder::serve() {
  Socket listener = kNoSocket;
  while (!stop_) {
    if (down_) {
      // Repeated every 20 ms while down, after the first round with kNoSocket, so closeSocket()
      // has to accept that value.
      closeSocket(listener);
      listener = kNoSocket;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (listener == kNoSocket) {
      // A copy is passed so that port_, which url() reads from other threads, is not handed out
      // for writing.
      uint16_t p = port_;
      listener = listenLoopback(p, true);
      if (listener == kNoSocket) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
    }
    if (waitReadable(listener, kNoSocket, 20) <= 0) continue;
    Socket client = acceptClient(listener);
    if (client == kNoSocket) continue;
    Socket upstream = connectLoopback(upstream_);
    // With no upstream the client is accepted and closed at once, so it sees a dropped connection,
    // not a refused one.
    if (upstream == kNoSocket) {
      closeSocket(client);
      continue;
    }
    std::lock_guard lock(mutex_);
    // The epoch is read here and not in the new thread, so a change made before that thread runs
    // still ends it.
    pumps_.emplace_back([this, client, upstream, e = epoch_.load()] { pump(client, upstream, e); });
  }
  closeSocket(listener);
}

// Serves both directions in one thread and owns both sockets: whichever side ends or fails first,
// both are closed.
void TcpForwarder::pump(Socket client, Socket upstream, uint64_t epoch) {
  char buffer[16384];
  while (epoch_ == epoch) {
    int r = waitReadable(client, upstream, 50);
    if (r < 0) break;
    // The result is a bit set, 1 for the client and 2 for the upstream, and both can be set at
    // once. On a timeout it is 0 and only the epoch is checked again.
    if (r & 1) {
      long n = receiveSome(client, buffer, sizeof(buffer));
      if (n <= 0 || !sendAll(upstream, std::string_view(buffer, static_cast<size_t>(n)))) break;
    }
    if (r & 2) {
      long n = receiveSome(upstream, buffer, sizeof(buffer));
      if (n <= 0 || !sendAll(client, std::string_view(buffer, static_cast<size_t>(n)))) break;
    }
  }
  closeSocket(client);
  closeSocket(upstream);
}

}  // namespace qelt::test
