/*
 * Draws bytes from OpenSSL's generator and turns them into hex or room code characters. A failed
 * draw throws, so no id is built from an unfilled buffer.
 */
#include "ids.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace qelt::server {

namespace {

void randomBytes(unsigned char* out, int n) {
  if (RAND_bytes(out, n) != 1) throw std::runtime_error("no secure random source");
}

// Takes at most 32 bytes, the size of buf.
std::string randomHex(int bytes) {
  unsigned char buf[32];
  randomBytes(buf, bytes);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    out += digits[buf[i] >> 4];
    out += digits[buf[i] & 15];
  }
  return out;
}

}  // namespace

std::string randomRoomCode() {
  static_assert(kRoomCodeAlphabet.size() == 32, "5 bits per character keep the choice unbiased");
  unsigned char buf[kRoomCodeLength];
  randomBytes(buf, sizeof buf);
  std::string code;
  // Eight byte values map to each character: 42 & 31 is 10, which gives 'C'.
  for (unsigned char b : buf) code += kRoomCodeAlphabet[b & 31];
  return code;
}

std::string randomToken() { return randomHex(16); }
std::string randomMemberId() { return randomHex(8); }

// Case-sensitive, so callers upper-case typed codes first.
bool validRoomCode(std::string_view code) {
  if (code.size() != kRoomCodeLength) return false;
  for (char c : code)
    if (kRoomCodeAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace qelt::server
