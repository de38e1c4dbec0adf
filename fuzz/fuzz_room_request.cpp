// The service's request decoder on arbitrary bytes: it either fails with a
// RoomError or yields a request that survives encoding and decoding again.
#include <cstdlib>

#include "room/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  qelt::RoomRequest r;
  try {
    r = qelt::decodeRoomRequest(body);
  } catch (const qelt::RoomError&) {
    return 0;
  }
  std::string again = qelt::encodeRoomRequest(r);
  if (!(qelt::decodeRoomRequest(again) == r)) std::abort();
  return 0;
}
