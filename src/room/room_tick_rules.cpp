/*
 * Timing here is plain arithmetic on the caller's clock values, and a room change is built up in
 * steps in which a later one may overwrite an earlier one; apart from the hint memory passed in,
 * nothing is kept between calls.
 */
#include "room/room_tick_rules.hpp"

#include "common/text.hpp"

namespace qelt {

bool publishDue(uint64_t now, uint64_t lastPublishAt, const RoomView& view) {
  const bool room = !view.roomCode.empty() || view.connecting || view.connected;
  return room && now - lastPublishAt >= kPublishEveryMs;
}

bool roomMessageShown(uint64_t now, uint64_t until) { return now < until; }

const RoomMember* ownRoomMember(const RoomView& view) {
  for (const RoomMember& m : view.members)
    if (m.memberId == view.memberId) return &m;
  return nullptr;
}

RoomChange decideRoomChange(const RoomView& view, bool selectionFromHint, HintMemory& memory, uint64_t now,
                            const std::function<HintContext()>& hintContext) {
  RoomChange change;
  if (!view.statusText.empty()) {
    change.message = decodeUtf8(view.statusText);
    change.messageUntil = now + kRoomMessageMs;
  }
  const RoomMember* own = ownRoomMember(view);
  change.clearHintedSelection = selectionFromHint && !hintedSelectionStays(view.connected, own);
  // Comes after the status text, so an accepted hint's message replaces it. clearHintedSelection
  // is decided apart from this, so one change can carry both a clear and a new target.
  if (own && takeNewHint(*own, memory) && hintAccepted(*own, hintContext())) {
    change.acceptedTarget = own->hintValue;
    change.message = kHintAcceptedMessage;
    change.messageUntil = now + kRoomMessageMs;
  }
  return change;
}

}  // namespace qelt
