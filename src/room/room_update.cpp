// The attach rule lives here: cells (and the sender's focus) go out only
// while they belong to an unpicked local player of a running game, were
// recognised live within the last 15 s, and the panel is not paused.
#include "room/room_update.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace qelt {

namespace {

bool namesHero(uint64_t heroId) { return heroId >= 1 && heroId <= 0xFFFFFFFFull; }

}  // namespace

// Samples at the middle of each of 64 equal steps across the centred square. A 100 x 60 picture
// has m = 60 and x0 = 20, so columns run from 20 + 60 * 1 / 128 = 20 to 20 + 60 * 127 / 128 = 79.
std::string reduceCellPicture(const PixelBuffer& picture) {
  if (!isValid(picture)) return {};
  int64_t w = picture.width, h = picture.height;
  int64_t m = std::min(w, h);
  int64_t x0 = (w - m) / 2, y0 = (h - m) / 2;
  std::string out(kCellPixelBytes, '\0');
  for (int64_t i = 0; i < int64_t(kCellSide); ++i) {
    int64_t y = std::clamp<int64_t>(y0 + (m * (2 * i + 1)) / 128, 0, h - 1);
    for (int64_t j = 0; j < int64_t(kCellSide); ++j) {
      int64_t x = std::clamp<int64_t>(x0 + (m * (2 * j + 1)) / 128, 0, w - 1);
      uint16_t v = packRgb565(picture.pixels[static_cast<size_t>(y * w + x)]);
      // Two bytes per pixel, row by row, low byte first: row 1, column 2 starts at (64 + 2) * 2 =
      // 132.
      size_t at = static_cast<size_t>(kCellSide * i + j) * 2;
      out[at] = static_cast<char>(v & 0xFF);
      out[at + 1] = static_cast<char>(v >> 8);
    }
  }
  return out;
}

MemberUpdate BuildUpdate(const GameSession& session, const CandidateSet& candidates, const UpdateContext& context) {
  MemberUpdate u;
  u.userId = session.localUserId;
  u.gameKey = encodeUtf8(session.sessionDir + L"|" + session.gameStartKey);

  std::vector<uint64_t> ids;
  for (const PlayerRecord& p : session.players)
    if (p.userId != 0) ids.push_back(p.userId);
  // Sorting and removing duplicates makes the roster independent of the order of the player
  // records: ids 7, 3, 0, 7 give "3,7,".
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (uint64_t id : ids) u.roster += std::to_string(id) + ",";

  const PlayerRecord* local = nullptr;
  for (const PlayerRecord& p : session.players) {
    if (p.userId != 0 && p.userId == session.localUserId) {
      local = &p;
      break;
    }
  }
  if (local) {
    u.slotId = local->slotId;
    u.teamId = local->teamId;
    u.colorIndex = local->colorIndex;
    u.playerName = encodeUtf8(local->name);
    // An id that does not fit 32 bits is sent as 0 rather than cut to some other hero's id.
    // namesHero uses the same bound, so such a player still counts as unpicked below.
    u.heroId = local->heroId <= 0xFFFFFFFFull ? local->heroId : 0;
  }
  if (u.playerName.empty()) u.playerName = kUnlocatedPlayerName;
  u.flags = (context.showReroll ? kFlagReroll : 0) | (context.showSkin ? kFlagSkin : 0);

  // The first comparison keeps the unsigned subtraction from wrapping when the hand-over time is
  // later than the tick.
  bool fresh = context.now >= context.candidatesTime && context.now - context.candidatesTime <= kCandidateFreshMs;
  // Without a local player record, slotId and teamId keep what MemberUpdate starts with, so these
  // tests also depend on those defaults.
  bool attach = u.userId != 0 && u.slotId >= 0 && u.teamId >= 0 && !session.ended &&
                !(local && namesHero(local->heroId)) && !context.screenshotTestMode && !context.paused &&
                !candidates.cells.empty() && fresh;
  if (attach) {
    u.flags |= kFlagCandidates;
    u.focusCell = context.selectedTarget;
    for (const CandidateCell& cell : candidates.cells) {
      std::string pixels = reduceCellPicture(cell.picture);
      // A cell without a valid picture is left out. The others keep their own slot number, so
      // position in u.cells is not the slot.
      if (pixels.empty()) continue;
      u.cells.push_back({static_cast<uint32_t>(cell.slot), std::move(pixels)});
    }
  }
  // Hashed last, once flags, focus and cells are final; a field filled in after this would not be
  // reflected in the hash.
  u.contentHash = contentHash(u);
  return u;
}

CandidateCell decodeCellImage(const CellImage& cell) {
  CandidateCell out;
  // Set before the size check, so a cell with refused pixels still says which slot it belongs to.
  out.slot = static_cast<int32_t>(cell.cellIndex);
  if (cell.pixels.size() != kCellPixelBytes) return out;
  out.picture.width = static_cast<int32_t>(kCellSide);
  out.picture.height = static_cast<int32_t>(kCellSide);
  out.picture.pixels = expandCellPixels(cell.pixels);
  return out;
}

std::map<std::string, std::vector<CandidateCell>> decodeMemberCells(const std::vector<RoomMember>& members) {
  std::map<std::string, std::vector<CandidateCell>> out;
  for (const RoomMember& m : members) {
    std::vector<CandidateCell>& cells = out[m.memberId];
    for (const CellImage& c : m.update.cells) cells.push_back(decodeCellImage(c));
  }
  return out;
}

}  // namespace qelt
