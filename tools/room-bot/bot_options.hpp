// The command line of qelt-room-bot: where the room is, which room, who the
// bot claims to be, which cells it shows and what it does in the room.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelt::bot {

struct Identity {
  uint64_t userId = 0;
  int32_t slotId = -1;
  int32_t teamId = -1;
  int32_t colorIndex = -1;
  std::wstring name;
  std::wstring gameKey = L"|";  // sessionDir|gameStartKey
  std::vector<uint64_t> roster;
};

struct Options {
  std::wstring url;       // empty: from the settings file, else the built-in one
  std::wstring settings;  // settings file with room/serviceUrl
  std::string caFile;     // roots to trust (libcurl build only)
  bool join = false;
  std::string code;
  Identity identity;
  std::wstring cells;  // an image file or a folder of them
  std::optional<uint64_t> pairWith;
  std::optional<int32_t> hintCell;
  double durationS = 0;  // 0: until "leave" on standard input or a stop signal
};

extern const char kUsage[];

// Throws std::invalid_argument with a message for the user.
Options parseOptions(const std::vector<std::wstring>& args);

// A flat JSON object with the keys userId, slotId, teamId, colorIndex, name,
// gameKey and roster (an array of numbers or a "7,12," text) applied over
// `identity`; throws std::invalid_argument.
void applyIdentityJson(const std::string& json, Identity& identity);

// "7,12," or "7,12": non-zero decimal user ids.
std::vector<uint64_t> parseRoster(const std::wstring& text);

}  // namespace qelt::bot
