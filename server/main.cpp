// qelt-room-server: the online room service.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "options.hpp"

int main(int argc, char** argv) {
  // systemctl reload may come before the reload handler exists (the start-up
  // check can wait seconds on Redis): it must not end the process.
  std::signal(SIGHUP, SIG_IGN);
  // A closed standard output or error (a pipe whose reader left) is no
  // reason to stop serving.
  std::signal(SIGPIPE, SIG_IGN);
  using namespace qelt::server;
  ServerOptions options;
  try {
    options = parseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "qelt-room-server: %s\n%s", e.what(), serverUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(serverUsage().c_str(), stdout);
    return 0;
  }
  // A Redis password in a flag shows in everyone's `ps`; the environment is
  // readable only by the service's own user (systemd sets it from a root-only file).
  try {
    applyRedisEnvironment(options.redis, [](const char* name) { return std::getenv(name); });
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "qelt-room-server: %s\n%s", e.what(), serverUsage().c_str());
    return 2;
  }
  setLogLevel(options.logLevel);
  try {
    Service service;
    service.config = options.service;
    service.clock = wallClockMs;
    service.store = options.redis.enabled() ? makeRedisStore(options.redis, options.service.limits)
                                            : makeMemoryStore(options.service.limits);
    StoreHealth health = service.store.health();
    if (health.unusable) {
      logLine(LogLevel::Error, "cannot start: %s", health.problem.c_str());
      return 1;
    }
    if (!health.ok)
      logLine(LogLevel::Warn, "Redis not reachable yet (%s); answering 503 until it is", health.problem.c_str());
    runHttpServer(service, options.http, [&](const std::string& listening) {
      logLine(LogLevel::Info, "started qelt-room-server %s: listening on %s; %s", QELT_VERSION, listening.c_str(),
              describeOptions(options).c_str());
    });
  } catch (const std::exception& e) {
    logLine(LogLevel::Error, "cannot start: %s", e.what());
    return 1;
  }
  return 0;
}
