// What the local client publishes to the room and what it makes of the
// cells it receives: BuildUpdate from the session, the candidates and the
// panel's flags; the 64 x 64 RGB565 reduction of a cell picture; and the
// decoding of members' cells back into pictures. Pure functions of their
// inputs, so the panel's room tick passes its own state in.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "logs/session.hpp"
#include "recognition/extraction.hpp"
#include "recognition/pixel_buffer.hpp"
#include "room/protocol.hpp"

namespace qelt {

inline constexpr char kUnlocatedPlayerName[] = "等待游戏玩家定位";
// Candidates older than this (tick time minus hand-over time) are not sent.
inline constexpr uint64_t kCandidateFreshMs = 14999;

struct UpdateContext {
  uint64_t now = 0;             // the tick time (GetTickCount64 milliseconds)
  uint64_t candidatesTime = 0;  // when the candidates were handed over
  bool showReroll = true;
  bool showSkin = true;
  bool paused = false;
  bool screenshotTestMode = false;
  int32_t selectedTarget = -1;
};

MemberUpdate BuildUpdate(const GameSession& session, const CandidateSet& candidates, const UpdateContext& context);

// The nearest samples of the picture's centred square as 64 x 64
// little-endian RGB565 (kCellPixelBytes); empty for an invalid picture.
std::string reduceCellPicture(const PixelBuffer& picture);

// A received cell as a 64 x 64 picture, alpha 255; a cell whose pixels are
// not kCellPixelBytes long gives the empty picture.
CandidateCell decodeCellImage(const CellImage& cell);

// Every member's cells by member id, in the members' order; a member without
// cells still gets its (empty) entry, and members sharing an id share one.
std::map<std::string, std::vector<CandidateCell>> decodeMemberCells(const std::vector<RoomMember>& members);

}  // namespace qelt
