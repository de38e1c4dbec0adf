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
// Connections per address: each public connection holds a slot in one table
// (connection_limits) keyed by its peer's address; the slot knows since when
// the connection waits for a request, and how to close it on its own thread
// when a newer connection of the same address needs the place.
//
// The operator's listener (/metrics) accepts on the first thread, plain
// HTTP, outside both caps and the connection count.
//
// TLS: the certificate and key live in one ssl::context held by shared_ptr.
// SIGHUP loads the files into a new context and swaps it in; connections
// already open keep the context they started with until they end, so a
// renewed certificate needs no restart. A pair that fails to load is not
// swapped in.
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
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "client_address.hpp"
#include "connection_limits.hpp"

namespace qelt::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

enum class Surface { Public, Operator };

struct Shared {
  Service& service;
  const HttpServerConfig& config;
  bool tlsOn = false;
  std::atomic<bool> stopping{false};
  ConnectionTable connections{};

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

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `tls` is the context the stream was made with (null for plain HTTP); the
  // session keeps it alive past a reload. `slot` is its place among its
  // address's connections (null on the operator's listener).
  template <class... Args>
  Session(Shared& shared, Surface surface, std::string peer, std::shared_ptr<ConnectionSlot> slot,
          std::shared_ptr<ssl::context> tls, Args&&... args)
      : shared_(shared),
        surface_(surface),
        peer_(std::move(peer)),
        slot_(std::move(slot)),
        tls_(std::move(tls)),
        stream_(std::forward<Args>(args)...) {
    if (surface_ == Surface::Public) shared_.service.metrics.connections.fetch_add(1, std::memory_order_relaxed);
  }
  ~Session() {
    if (surface_ == Surface::Public) shared_.service.metrics.connections.fetch_sub(1, std::memory_order_relaxed);
    if (slot_) closeConnection(shared_.connections, slot_);
  }

  void start() {
    if (slot_)
      setEvict(shared_.connections, *slot_, [weak = this->weak_from_this(), ex = stream_.get_executor()] {
        asio::post(ex, [weak] {
          if (auto self = weak.lock()) self->evict();
        });
      });
    markWaiting(true);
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

  void markWaiting(bool waiting) {
    if (slot_) slot_->waitingSince.store(waiting ? steadyMs() : -1);
  }

  // A newer connection of this address took the place: end now if waiting
  // for a request, else after answering the one under way.
  void evict() {
    evicted_ = true;
    if (slot_->waitingSince.load() < 0) return;
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  void readRequest() {
    markWaiting(true);
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(shared_.config.headerLimit));
    parser_->body_limit(shared_.config.bodyLimit);
    beast::get_lowest_layer(stream_).expires_after(shared_.config.requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "request body too large\n", Refusal::TooLarge);
    if (ec == http::error::header_limit) return refuse(431, "request header too large\n", Refusal::TooLarge);
    if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return refuse(400, "bad request\n", Refusal::Malformed);
    if (ec) return close();

    markWaiting(false);
    const auto& req = parser_->get();
    ++served_;
    HttpRequestView view;
    view.method = req.method_string();
    view.target = req.target();
    view.contentType = req[http::field::content_type];
    view.body = req.body();
    std::vector<std::string_view> forwarded;
    if (shared_.config.trustProxy)
      for (auto [it, end] = req.equal_range("X-Forwarded-For"); it != end; ++it) forwarded.push_back(it->value());
    view.clientAddress = clientKey(peer_, shared_.config.trustProxy, forwarded);
    HttpReply reply =
        surface_ == Surface::Public ? handleHttp(shared_.service, view) : handleOperatorHttp(shared_.service, view);
    bool keepAlive =
        req.keep_alive() && !shared_.stopping.load() && !evicted_ && served_ < shared_.config.maxRequestsPerConnection;
    write(reply, keepAlive, req.method() == http::verb::head, req.version());
  }

  void refuse(int status, const char* text, Refusal why) {
    logRefusal(shared_.service.refusals, why, clientKey(peer_, false, {}), shared_.service.clock());
    // The client may still be sending the body we refused: closing at once
    // would reset the connection before it reads the answer.
    markWaiting(false);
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
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(1));
    stream_.async_read_some(asio::buffer(discard_),
                            [self = this->shared_from_this(), total](beast::error_code ec, size_t n) {
                              if (ec || total + n > kDrainLimit) return self->close();
                              self->drain(total + n);
                            });
  }

  void close() {
    auto& tcpStream = beast::get_lowest_layer(stream_);
    if constexpr (kTls) {
      tcpStream.expires_after(std::chrono::seconds(2));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->stream_).socket().close(ignored);
      });
    } else {
      beast::error_code ignored;
      tcpStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      tcpStream.socket().close(ignored);
    }
  }

  Shared& shared_;
  Surface surface_;
  std::string peer_;
  std::shared_ptr<ConnectionSlot> slot_;
  std::shared_ptr<ssl::context> tls_;  // before stream_: outlives it
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  int served_ = 0;
  bool drainBeforeClose_ = false;
  bool evicted_ = false;
  std::array<char, 16384> discard_{};
};

struct Listener {
  Surface surface;
  std::optional<tcp::acceptor> acceptor{};
  std::optional<asio::steady_timer> retry{};
};

struct Worker {
  asio::io_context ioc{1};
  Listener main{Surface::Public};
  Listener operatorSide{Surface::Operator};  // on the first worker only
};

// A public connection: within the total cap and its address's; false when
// refused.
bool admit(Shared& shared, tcp::socket& socket, std::string& peer, std::shared_ptr<ConnectionSlot>& slot) {
  Service& s = shared.service;
  beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  peer = ec ? std::string() : remote.address().to_string();
  std::string key = clientKey(peer, false, {});
  if (s.metrics.connections.load(std::memory_order_relaxed) >= shared.config.maxConnections) {
    s.metrics.refusedConnections.fetch_add(1, std::memory_order_relaxed);
    logRefusal(s.refusals, Refusal::TotalConnections, key, s.clock());
    return false;
  }
  bool evicted = false;
  slot = openConnection(shared.connections, key, evicted);
  if (evicted || !slot) {
    s.metrics.addressCapClosed.fetch_add(1, std::memory_order_relaxed);
    logRefusal(s.refusals, Refusal::AddressConnections, key, s.clock());
  }
  return slot != nullptr;
}

void startSession(Shared& shared, Surface surface, tcp::socket socket) {
  std::string peer;
  std::shared_ptr<ConnectionSlot> slot;
  beast::error_code ignored;
  if (surface == Surface::Public && !admit(shared, socket, peer, slot)) {
    socket.close(ignored);
    return;
  }
  socket.set_option(tcp::no_delay(true), ignored);
  if (surface == Surface::Public && shared.tlsOn) {
    std::shared_ptr<ssl::context> tls = shared.tls();
    ssl::context& ctx = *tls;
    std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(shared, surface, std::move(peer), std::move(slot),
                                                                    std::move(tls), std::move(socket), ctx)
        ->start();
  } else {
    std::make_shared<Session<beast::tcp_stream>>(shared, surface, std::move(peer), std::move(slot), nullptr,
                                                 std::move(socket))
        ->start();
  }
}

void accept(Shared& shared, Worker& w, Listener& l) {
  l.acceptor->async_accept([&shared, &w, &l](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !l.acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors and the like: back off instead of spinning.
      l.retry.emplace(w.ioc, std::chrono::milliseconds(50));
      l.retry->async_wait([&shared, &w, &l](beast::error_code) {
        if (l.acceptor->is_open()) accept(shared, w, l);
      });
      return;
    }
    startSession(shared, l.surface, std::move(socket));
    accept(shared, w, l);
  });
}

// Throws std::runtime_error naming the address.
tcp::endpoint openAcceptor(asio::io_context& ioc, Listener& l, const std::string& host, uint16_t port) {
  try {
    tcp::endpoint endpoint(asio::ip::make_address(host), port);
    l.acceptor.emplace(ioc);
    l.acceptor->open(endpoint.protocol());
    l.acceptor->set_option(asio::socket_base::reuse_address(true));
    l.acceptor->bind(endpoint);
    l.acceptor->listen(asio::socket_base::max_listen_connections);
    return l.acceptor->local_endpoint();  // port 0 -> the port chosen
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + e.code().message());
  }
}

// The other loops accept on duplicates of the one listening socket; unlike
// SO_REUSEPORT this never lets a second process share the port unnoticed.
void shareAcceptor(Worker& w, tcp::acceptor& first) {
  int fd = ::dup(first.native_handle());
  if (fd < 0) throw boost::system::system_error(errno, boost::system::system_category());
  w.main.acceptor.emplace(w.ioc);
  w.main.acceptor->assign(first.local_endpoint().protocol(), fd);
}

std::string shown(const tcp::endpoint& e) {
  std::string host = e.address().is_v6() ? "[" + e.address().to_string() + "]" : e.address().to_string();
  return host + ":" + std::to_string(e.port());
}

// OpenSSL says little about files it cannot open ("asio.ssl error"); the
// system says "Permission denied", which is what an operator needs to read.
std::string unreadableReason(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::strerror(errno);
  std::fclose(f);
  return {};
}

std::string loadFailure(const std::string& path, const boost::system::system_error& e) {
  std::string reason = unreadableReason(path);
  if (reason.empty()) reason = e.code().message();
  return reason.empty() ? e.what() : reason;
}

// Throws std::runtime_error naming the file at fault and why.
std::shared_ptr<ssl::context> makeTls(const HttpServerConfig& c) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
  ssl::context& ctx = *tls;
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use |
                  ssl::context::no_compression);
  try {
    ctx.use_certificate_chain_file(c.tlsCert);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot load the TLS certificate " + c.tlsCert + ": " + loadFailure(c.tlsCert, e));
  }
  try {
    ctx.use_private_key_file(c.tlsKey, ssl::context::pem);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot load the TLS key " + c.tlsKey + ": " + loadFailure(c.tlsKey, e));
  }
  // Renewals replace two files; a reload between the two writes would pair
  // the new certificate with the old key.
  if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("the TLS key " + c.tlsKey + " does not belong to the certificate " + c.tlsCert);
  }
  // One resumption ticket per handshake instead of two: clients open a new
  // connection per request and need only the newest.
  SSL_CTX_set_num_tickets(ctx.native_handle(), 1);
  // Tickets carry the session; a server-side cache would only be swept.
  SSL_CTX_set_session_cache_mode(ctx.native_handle(), SSL_SESS_CACHE_OFF);
  return tls;
}

}  // namespace

void runHttpServer(Service& service, const HttpServerConfig& config,
                   const std::function<void(const std::string&)>& started) {
  Shared shared{service, config};
  if (!config.tlsCert.empty()) {
    shared.setTls(makeTls(config));
    shared.tlsOn = true;
  }

  shared.connections.perAddress = config.maxConnectionsPerAddress;

  int threads = std::max(1, config.threads);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < threads; ++i) workers.push_back(std::make_unique<Worker>());
  Worker& main = *workers[0];

  std::string announced =
      shown(openAcceptor(main.ioc, main.main, config.host, config.port)) + (shared.tlsOn ? " (https)" : " (http)");
  try {
    for (int i = 1; i < threads; ++i) shareAcceptor(*workers[i], *main.main.acceptor);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot share the listening socket: " + e.code().message());
  }
  if (!config.metricsHost.empty())
    announced +=
        ", metrics on " + shown(openAcceptor(main.ioc, main.operatorSide, config.metricsHost, config.metricsPort));
  for (auto& w : workers) accept(shared, *w, w->main);
  if (main.operatorSide.acceptor) accept(shared, main, main.operatorSide);

  // Housekeeping: expiry in the memory store, idle rate buckets.
  asio::steady_timer sweepTimer(main.ioc);
  std::function<void()> scheduleSweep = [&] {
    sweepTimer.expires_after(std::chrono::seconds(2));
    sweepTimer.async_wait([&](beast::error_code ec) {
      if (ec) return;
      try {
        sweepService(service);
      } catch (const std::exception& e) {
        logLine(LogLevel::Error, "housekeeping failed: %s", e.what());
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
        logLine(LogLevel::Warn, "SIGHUP: no TLS certificate to reload");
      } else {
        try {
          shared.setTls(makeTls(config));
          logLine(LogLevel::Info, "reloaded the TLS certificate and key");
        } catch (const std::exception& e) {
          logLine(LogLevel::Error, "TLS reload failed, still serving the previous certificate: %s", e.what());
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
  signals.async_wait([&](beast::error_code ec, int signal) {
    if (ec) return;
    logLine(LogLevel::Info, "stopping on %s: %lld connections open", signal == SIGINT ? "SIGINT" : "SIGTERM",
            static_cast<long long>(service.metrics.connections.load()));
    shared.stopping = true;
    sweepTimer.cancel();
    reloadSignal.cancel();
    for (auto& w : workers)
      asio::post(w->ioc, [&w = *w] {
        for (Listener* l : {&w.main, &w.operatorSide}) {
          beast::error_code ignored;
          if (l->acceptor) l->acceptor->close(ignored);
          if (l->retry) l->retry->cancel();
        }
      });
    drainUntil = std::chrono::steady_clock::now() + config.drainTimeout;
    drain();
  });

  // Announced once every signal is handled, so a signal sent on seeing the
  // line never meets the default action.
  std::printf("listening on %s\n", announced.c_str());
  std::fflush(stdout);
  if (started) started(announced);

  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&w = *workers[i]] { w.ioc.run(); });
  main.ioc.run();
  for (auto& w : workers) w->ioc.stop();
  for (std::thread& t : pool) t.join();
  logLine(LogLevel::Info, "stopped");
}

}  // namespace qelt::server
