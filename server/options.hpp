// Command line of qelt-room-server.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "log.hpp"
#include "service.hpp"

namespace qelt::server {

struct ServerOptions {
  HttpServerConfig http;
  ServiceConfig service;
  LogLevel logLevel = LogLevel::Info;
  bool help = false;
  RedisConfig redis;  // neither a URL nor Sentinels: state in memory
};

// Throws std::invalid_argument with a message naming the flag.
ServerOptions parseServerOptions(const std::vector<std::string>& args);
std::string serverUsage();
// What the service runs with, for the start line of the log: the store
// (a Redis URL without its password), the limits and the log level.
std::string describeOptions(const ServerOptions& options);

// "250ms", "20s", "10m", "6h"; a bare number is seconds.
int64_t parseDurationMs(const std::string& text);

}  // namespace qelt::server
