// The services with_room_servers.py started for this run, read from the
// environment it passes down.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/text.hpp"

namespace qelt::test {

inline std::string roomEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

inline std::wstring roomUrl(const char* name) { return decodeUtf8(roomEnv(name)); }

// The port of an http(s)://host:PORT/... URL.
inline uint16_t urlPort(const std::string& url) {
  size_t colon = url.rfind(':');
  return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
}

#define QELT_NEEDS_ROOM_SERVERS()                                                          \
  do {                                                                                     \
    if (::qelt::test::roomEnv("QELT_ROOM_HTTP").empty())                                   \
      GTEST_SKIP() << "needs the services of tests/room/with_room_servers.py (run ctest)"; \
  } while (0)

}  // namespace qelt::test
