#include "room/hints.hpp"

#include "recognition/capture_grid.hpp"

namespace qelt {
namespace {

bool targetExists(int value, const HintContext& c) {
  if (value == kTargetReroll) return c.showReroll;
  if (value == kTargetSkin) return c.showSkin;
  if (!c.candidates) return false;
  for (const CandidateCell& cell : c.candidates->cells) {
    if (cell.slot == value) return true;
  }
  return false;
}

}  // namespace

bool takeNewHint(const RoomMember& own, HintMemory& memory) {
  if (own.memberId != memory.memberId) memory = HintMemory{own.memberId, 0};
  if (own.hintId == 0 || own.hintId == memory.lastHintId) return false;
  memory.lastHintId = own.hintId;
  return true;
}

bool hintAccepted(const RoomMember& own, const HintContext& c) {
  return c.connected && own.active && own.hintHash == c.contentHash && c.candidatesSent && !c.screenshotTestMode &&
         !c.localPickConfirmed && targetExists(own.hintValue, c);
}

bool hintedSelectionStays(bool connected, const RoomMember* own) {
  return connected && own && !own->pairedWith.empty() && own->active;
}

}  // namespace qelt
