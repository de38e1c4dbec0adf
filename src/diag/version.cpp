/*
 * Settles the version text on the first call and keeps it in a static, so the pointer stays valid.
 */
#include "diag/version.hpp"

#include <string>

#include "platform/platform.hpp"

namespace qelt {

const char* programVersion() {
  static const std::string version = [] {
    const std::string fromFile = platform::programFileVersion();
    return fromFile.empty() ? std::string(QELT_VERSION) : fromFile;
  }();
  return version.c_str();
}

}  // namespace qelt
