// Command line of qelt-room-server.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "service.hpp"

namespace qelt::server {

struct ServerOptions {
  HttpServerConfig http;
  ServiceConfig service;
  bool help = false;
  RedisConfig redis;  // neither a URL nor Sentinels: state in memory
};

// Throws std::invalid_argument with a message naming the flag.
ServerOptions parseServerOptions(const std::vector<std::string>& args);
std::string serverUsage();

// "250ms", "20s", "10m", "6h"; a bare number is seconds.
int64_t parseDurationMs(const std::string& text);

}  // namespace qelt::server
