// Zip archives made in memory with minizip (zlib's contrib); every entry is deflated.
#pragma once
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace qelt {

struct ZipEntry {
  std::string name;  // UTF-8, '/' between folders
  std::string bytes;
};

// The archive's bytes, every entry dated `time`; empty when it cannot be made.
std::string makeZip(const std::vector<ZipEntry>& entries, const platform::LocalTime& time);

}  // namespace qelt
