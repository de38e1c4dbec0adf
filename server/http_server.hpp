// HTTP/1.1 and HTTPS front of the room service on Boost.Beast: one io_context
// and one accept loop per thread on one listening socket, a deadline
// per request, header and body limits, caps on open connections in all and
// per client address, the operator's listener for /metrics, a graceful stop
// on SIGINT/SIGTERM, and the TLS pair reloaded on SIGHUP.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "service.hpp"

namespace qelt::server {

struct HttpServerConfig {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;
  int threads = 1;
  int64_t maxConnections = 10000;
  int64_t maxConnectionsPerAddress = 64;  // 0: no cap
  size_t bodyLimit = 128 * 1024;
  size_t headerLimit = 8 * 1024;
  std::chrono::milliseconds requestTimeout{10000};  // reading one request (and the TLS handshake)
  std::chrono::milliseconds drainTimeout{5000};     // waiting for open connections at shutdown
  int maxRequestsPerConnection = 100;
  std::string tlsCert;  // PEM chain; TLS is on when set
  std::string tlsKey;
  bool trustProxy = false;  // take the client address from X-Forwarded-For
  // Plain HTTP listener for /metrics (and /healthz); empty host: none.
  std::string metricsHost;
  uint16_t metricsPort = 0;
};

// Binds, prints "listening on HOST:PORT (http|https)" (followed by ",
// metrics on HOST:PORT" when asked for) as the first line on stdout once
// signals are handled, calls `started` with what follows "listening on",
// and serves until a stop signal. Throws on start-up errors.
void runHttpServer(Service& service, const HttpServerConfig& config,
                   const std::function<void(const std::string&)>& started = {});

}  // namespace qelt::server
