// qelt-room-server: the online room service.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "options.hpp"

int main(int argc, char** argv) {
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
  try {
    Service service;
    service.config = options.service;
    service.clock = wallClockMs;
    service.store = options.redis.enabled() ? makeRedisStore(options.redis, options.service.limits)
                                            : makeMemoryStore(options.service.limits);
    if (options.redis.enabled() && !service.store.healthy())
      std::fprintf(stderr, "qelt-room-server: Redis not reachable yet; answering 503 until it is\n");
    runHttpServer(service, options.http);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qelt-room-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
