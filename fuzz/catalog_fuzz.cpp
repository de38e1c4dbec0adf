// libFuzzer target: the hero catalog loader over arbitrary blobs. Pictures go through the BMP stand-in
// decoder of non-Windows builds, so records with a decodable image are reachable too. Any failure other
// than the loader's four messages, and any entry that breaks the catalog's promises, is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "recognition/hero_catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const qelt::HeroCatalog catalog = qelt::loadHeroCatalog(data, data + size);
    if (catalog.empty()) std::abort();
    for (const auto& entry : catalog) {
      if (!qelt::isValid(entry.portrait)) std::abort();
      if (qelt::findEntry(catalog, entry.key) == nullptr) std::abort();
      qelt::catalogPortraitFor(catalog, entry.key);
    }
  } catch (const std::runtime_error& e) {
    const char* m = e.what();
    if (std::strcmp(m, "invalid catalog") != 0 && std::strcmp(m, "catalog bounds") != 0 &&
        std::strcmp(m, "catalog PNG bounds") != 0 && std::strcmp(m, "empty catalog") != 0)
      std::abort();
  }
  if (size >= 4) {
    uint32_t id;
    std::memcpy(&id, data, 4);
    qelt::heroIdText(id);
  }
  return 0;
}
