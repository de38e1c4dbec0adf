// The client's response decoder on arbitrary bytes: it either fails with a
// RoomError or yields a response that survives encoding and decoding again.
#include <cstdlib>

#include "room/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  qelt::RoomResponse r;
  try {
    r = qelt::decodeRoomResponse(body);
  } catch (const qelt::RoomError&) {
    return 0;
  }
  if (!(qelt::decodeRoomResponse(qelt::encodeRoomResponse(r)) == r)) std::abort();
  return 0;
}
