// Each thread owns an io_context with its own acceptor on the same listening
// socket; the kernel spreads new connections over them, and a connection stays on the
// thread that accepted it, so no handler needs a strand. Request handling is
// synchronous on that thread (the memory store is a few microseconds, Redis
// a round trip or three on a near network).
//
// A connection lives as a Session: TLS handshake when configured, then read
// a request with the header and body limits under one deadline, answer, and
// either read the next one (keep-alive) or shut down.
//
// TLS: the certificate, key and session ticket keys live in one ssl::context
// (tls_context.cpp) held by shared_ptr. SIGHUP loads the files into a new
// context and swaps it in; connections already open keep the context they
// started with until they end, so a renewed certificate or a rotated ticket
// key needs no restart. Files that fail to load are not swapped in.
#include "http_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

// clang-format off
// Before Asio: Boost 1.74 uses std::exchange without including it.
#include <utility>
// clang-format on

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tls_context.hpp"

namespace qelt::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct Shared {
  Service& service;
  const HttpServerConfig& config;
  bool tlsOn = false;
  std::atomic<bool> stopping{false};

  std::shared_ptr<ssl::context> tls() {
    std::lock_guard<std::mutex> lock(tlsMutex);
    return tlsContext;
  }
  void setTls(std::shared_ptr<ssl::context> next) {
    std::lock_guard<std::mutex> lock(tlsMutex);
    tlsContext = std::move(next);
  }

  std::mutex tlsMutex{};  // guards tlsContext; use tls() and setTls()
  std::shared_ptr<ssl::context> tlsContext{};
};

std::string forwardedAddress(std::string_view header) {
  size_t comma = header.rfind(',');
  std::string_view last = comma == std::string_view::npos ? header : header.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  return std::string(last);
}

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `tls` is the context the stream was made with (null for plain HTTP); the
  // session keeps it alive past a reload.
  template <class... Args>
  Session(Shared& shared, std::string address, std::shared_ptr<ssl::context> tls, Args&&... args)
      : shared_(shared), address_(std::move(address)), tls_(std::move(tls)), stream_(std::forward<Args>(args)...) {
    shared_.service.metrics.connections.fetch_add(1, std::memory_order_relaxed);
  }
  ~Session() { shared_.service.metrics.connections.fetch_sub(1, std::memory_order_relaxed); }

  void start() {
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(shared_.config.requestTimeout);
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->readRequest();
      });
    } else {
      readRequest();
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  void readRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(shared_.config.headerLimit));
    parser_->body_limit(shared_.config.bodyLimit);
    beast::get_lowest_layer(stream_).expires_after(shared_.config.requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "request body too large\n");
    if (ec == http::error::header_limit) return refuse(431, "request header too large\n");
    if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return refuse(400, "bad request\n");
    if (ec) return close();

    const auto& req = parser_->get();
    ++served_;
    HttpRequestView view;
    view.method = req.method_string();
    view.target = req.target();
    view.contentType = req[http::field::content_type];
    view.body = req.body();
    view.clientAddress = address_;
    if (shared_.config.trustProxy) {
      if (auto it = req.find("X-Forwarded-For"); it != req.end()) {
        std::string forwarded = forwardedAddress(it->value());
        if (!forwarded.empty()) view.clientAddress = std::move(forwarded);
      }
    }
    HttpReply reply = handleHttp(shared_.service, view);
    bool keepAlive = req.keep_alive() && !shared_.stopping.load() && served_ < shared_.config.maxRequestsPerConnection;
    write(reply, keepAlive, req.method() == http::verb::head, req.version());
  }

  void refuse(int status, const char* text) {
    // The client may still be sending the body we refused: closing at once
    // would reset the connection before it reads the answer.
    drainBeforeClose_ = true;
    HttpReply reply;
    reply.status = status;
    reply.body = text;
    recordHttp(shared_.service.metrics, status);
    write(reply, false, false, 11);
  }

  void write(const HttpReply& reply, bool keepAlive, bool head, unsigned version) {
    response_ = {};
    response_.version(version);
    response_.result(static_cast<unsigned>(reply.status));
    response_.set(http::field::server, "qelt-room-server");
    response_.set(http::field::content_type, reply.contentType);
    response_.set(http::field::cache_control, "no-store");
    if (reply.status == 405) response_.set(http::field::allow, "POST");
    response_.keep_alive(keepAlive);
    response_.content_length(reply.body.size());
    if (!head) response_.body() = reply.body;
    if constexpr (kTls)
      if (served_ == 1) sendTicketWithAnswer(stream_.native_handle());
    beast::get_lowest_layer(stream_).expires_after(shared_.config.requestTimeout);
    http::async_write(stream_, response_, [self = this->shared_from_this(), keepAlive](beast::error_code ec, size_t) {
      if (!ec && self->drainBeforeClose_) return self->drain(0);
      if (ec || !keepAlive) return self->close();
      self->readRequest();
    });
  }

  // Reads and discards what the client still sends, for a bounded time and amount.
  void drain(size_t total) {
    constexpr size_t kDrainLimit = 4u << 20;
    if (!discard_) discard_ = std::make_unique<std::array<char, 16384>>();
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(1));
    stream_.async_read_some(asio::buffer(*discard_),
                            [self = this->shared_from_this(), total](beast::error_code ec, size_t n) {
                              if (ec || total + n > kDrainLimit) return self->close();
                              self->drain(total + n);
                            });
  }

  void close() {
    if constexpr (kTls) {
      // close_notify, then the same close as plain HTTP: the client has its
      // answer, so waiting for its own close_notify would only hold the
      // connection one more round trip.
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
      SSL* ssl = stream_.native_handle();
      SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->closeSocket(); });
    } else {
      closeSocket();
    }
  }

  void closeSocket() {
    auto& socket = beast::get_lowest_layer(stream_).socket();
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }

  Shared& shared_;
  std::string address_;
  std::shared_ptr<ssl::context> tls_;  // before stream_: outlives it
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  int served_ = 0;
  bool drainBeforeClose_ = false;
  std::unique_ptr<std::array<char, 16384>> discard_;  // only for refusals, rare
};

struct Worker {
  asio::io_context ioc{1};
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;
};

void accept(Shared& shared, Worker& w) {
  w.acceptor->async_accept([&shared, &w](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !w.acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors and the like: back off instead of spinning.
      w.retry.emplace(w.ioc, std::chrono::milliseconds(50));
      w.retry->async_wait([&shared, &w](beast::error_code) {
        if (w.acceptor->is_open()) accept(shared, w);
      });
      return;
    }
    Metrics& m = shared.service.metrics;
    if (m.connections.load(std::memory_order_relaxed) >= shared.config.maxConnections) {
      m.refusedConnections.fetch_add(1, std::memory_order_relaxed);
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      beast::error_code addrEc;
      auto remote = socket.remote_endpoint(addrEc);
      std::string address = addrEc ? std::string() : remote.address().to_string();
      socket.set_option(tcp::no_delay(true), addrEc);
      if (shared.tlsOn) {
        std::shared_ptr<ssl::context> tls = shared.tls();
        ssl::context& ctx = *tls;
        std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(shared, std::move(address), std::move(tls),
                                                                        std::move(socket), ctx)
            ->start();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(shared, std::move(address), nullptr, std::move(socket))->start();
      }
    }
    accept(shared, w);
  });
}

void openAcceptor(Worker& w, const tcp::endpoint& endpoint) {
  w.acceptor.emplace(w.ioc);
  w.acceptor->open(endpoint.protocol());
  w.acceptor->set_option(asio::socket_base::reuse_address(true));
  w.acceptor->bind(endpoint);
  w.acceptor->listen(asio::socket_base::max_listen_connections);
}

// The other loops accept on duplicates of the one listening socket; unlike
// SO_REUSEPORT this never lets a second process share the port unnoticed.
void shareAcceptor(Worker& w, tcp::acceptor& first) {
  int fd = ::dup(first.native_handle());
  if (fd < 0) throw boost::system::system_error(errno, boost::system::system_category());
  w.acceptor.emplace(w.ioc);
  w.acceptor->assign(first.local_endpoint().protocol(), fd);
}

std::shared_ptr<ssl::context> makeTls(const HttpServerConfig& c) {
  return makeTlsContext({c.tlsCert, c.tlsKey, c.tlsTicketKeys});
}

}  // namespace

void runHttpServer(Service& service, const HttpServerConfig& config) {
  Shared shared{service, config};
  if (!config.tlsCert.empty()) {
    shared.setTls(makeTls(config));
    shared.tlsOn = true;
  }

  int threads = std::max(1, config.threads);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < threads; ++i) workers.push_back(std::make_unique<Worker>());

  tcp::endpoint endpoint;
  try {
    endpoint = tcp::endpoint(asio::ip::make_address(config.host), config.port);
    openAcceptor(*workers[0], endpoint);
    endpoint = workers[0]->acceptor->local_endpoint();  // port 0 -> the port chosen
    for (int i = 1; i < threads; ++i) shareAcceptor(*workers[i], *workers[0]->acceptor);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on " + config.host + ":" + std::to_string(config.port) + ": " +
                             e.code().message());
  }
  for (auto& w : workers) accept(shared, *w);

  Worker& main = *workers[0];
  // Housekeeping: expiry in the memory store, idle rate buckets.
  asio::steady_timer sweepTimer(main.ioc);
  std::function<void()> scheduleSweep = [&] {
    sweepTimer.expires_after(std::chrono::seconds(2));
    sweepTimer.async_wait([&](beast::error_code ec) {
      if (ec) return;
      try {
        sweepService(service);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "qelt-room-server: housekeeping failed: %s\n", e.what());
      }
      scheduleSweep();
    });
  };
  scheduleSweep();

  // SIGHUP: load the certificate and key again (a renewal); keep serving
  // with the old pair when the new one does not load.
  asio::signal_set reloadSignal(main.ioc, SIGHUP);
  std::function<void()> waitReload = [&] {
    reloadSignal.async_wait([&](beast::error_code ec, int) {
      if (ec) return;
      if (!shared.tlsOn) {
        std::fprintf(stderr, "qelt-room-server: SIGHUP: no TLS certificate to reload\n");
      } else {
        try {
          shared.setTls(makeTls(config));
          std::fprintf(stderr, "qelt-room-server: reloaded the TLS certificate and key%s\n",
                       config.tlsTicketKeys.empty() ? "" : " and the ticket keys");
        } catch (const std::exception& e) {
          std::fprintf(stderr, "qelt-room-server: TLS reload failed, still serving the previous certificate: %s\n",
                       e.what());
        }
      }
      waitReload();
    });
  };
  waitReload();

  asio::signal_set signals(main.ioc, SIGINT, SIGTERM);
  asio::steady_timer drainTimer(main.ioc);
  auto drainUntil = std::chrono::steady_clock::now();
  std::function<void()> drain = [&] {
    if (service.metrics.connections.load() == 0 || std::chrono::steady_clock::now() >= drainUntil) {
      for (auto& w : workers) w->ioc.stop();
      return;
    }
    drainTimer.expires_after(std::chrono::milliseconds(20));
    drainTimer.async_wait([&](beast::error_code) { drain(); });
  };
  signals.async_wait([&](beast::error_code ec, int) {
    if (ec) return;
    std::fprintf(stderr, "qelt-room-server: stopping\n");
    shared.stopping = true;
    sweepTimer.cancel();
    reloadSignal.cancel();
    for (auto& w : workers)
      asio::post(w->ioc, [&w = *w] {
        beast::error_code ignored;
        w.acceptor->close(ignored);
        if (w.retry) w.retry->cancel();
      });
    drainUntil = std::chrono::steady_clock::now() + config.drainTimeout;
    drain();
  });

  // Announced once every signal is handled, so a signal sent on seeing the
  // line never meets the default action.
  std::string shown =
      endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]" : endpoint.address().to_string();
  std::printf("listening on %s:%u (%s)\n", shown.c_str(), endpoint.port(), shared.tlsOn ? "https" : "http");
  std::fflush(stdout);

  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&w = *workers[i]] { w.ioc.run(); });
  main.ioc.run();
  for (auto& w : workers) w->ioc.stop();
  for (std::thread& t : pool) t.join();
}

}  // namespace qelt::server
