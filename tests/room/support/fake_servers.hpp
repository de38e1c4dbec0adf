// The room tests' own loopback servers: a scripted HTTP/1.1 server that
// records what it was sent and answers as told, and a TCP forwarder in front
// of a real room service that can be taken down, brought up on the same port
// and pointed at another service.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"

namespace qelt::test {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  // The value of the first header of that name (ASCII case ignored), or
  // nullptr.
  const std::string* header(std::string_view name) const;
};

struct FakeReply {
  enum Kind {
    Answer,        // status, headers, body, then close
    CloseAtOnce,   // close without a byte
    CutBody,       // status 200 and a Content-Length the body never reaches
    Stall,         // say nothing until the client gives up
  };
  Kind kind = Answer;
  int status = 200;
  std::vector<std::string> headers;  // extra "Name: value" lines
  std::string body;

  static FakeReply answer(int status, std::string body, std::vector<std::string> headers = {}) {
    return FakeReply{Answer, status, std::move(headers), std::move(body)};
  }
  static FakeReply of(Kind kind, std::string body = {}) { return FakeReply{kind, 200, {}, std::move(body)}; }
};

class FakeHttpServer {
 public:
  explicit FakeHttpServer(std::function<FakeReply(const ReceivedRequest&)> handler);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::wstring url(const std::wstring& pathAndQuery = L"/api") const;
  std::vector<ReceivedRequest> requests();

 private:
  void serve();
  void handle(Socket client);

  std::function<FakeReply(const ReceivedRequest&)> handler_;
  Socket listener_ = kNoSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

class TcpForwarder {
 public:
  explicit TcpForwarder(uint16_t upstreamPort);
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  uint16_t port() const { return port_; }
  std::wstring url() const;
  // Down: the port refuses connections and open ones are cut. Up: it
  // listens on the same port again.
  void setDown(bool down);
  void setUpstream(uint16_t upstreamPort);

 private:
  void serve();
  void pump(Socket client, Socket upstream, uint64_t epoch);

  uint16_t port_ = 0;
  std::atomic<uint16_t> upstream_;
  std::atomic<bool> down_{false};
  std::atomic<uint64_t> epoch_{0};  // raised by setDown(true): older connections end
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
  std::thread thread_;
};

}  // namespace qelt::test
