// Secrets and names the service hands out, from OpenSSL's CSPRNG: room codes
// (8 characters that survive upper-casing and white-space removal), tokens
// and member ids.
#pragma once
#include <string>
#include <string_view>

namespace qelt::server {

inline constexpr std::string_view kRoomCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr size_t kRoomCodeLength = 8;

std::string randomRoomCode();
std::string randomToken();     // 128 bits as 32 lower-case hex characters
std::string randomMemberId();  // 64 bits as 16 lower-case hex characters
bool validRoomCode(std::string_view code);

}  // namespace qelt::server
