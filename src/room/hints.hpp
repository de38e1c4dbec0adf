// Pick hints seen from the receiving side: whether a teammate's hint becomes
// the selection, and whether a selection made from a hint may stay.
#pragma once
#include <cstdint>
#include <string>

#include "recognition/extraction.hpp"
#include "room/protocol.hpp"

namespace qelt {

// The last hint looked at, and the member id it was addressed to: the service
// numbers hints afresh in every room, so a new own member starts over.
struct HintMemory {
  std::string memberId;
  uint64_t lastHintId = 0;
};

// What the receiving panel knows when a hint arrives.
struct HintContext {
  bool connected = false;
  const CandidateSet* candidates = nullptr;
  uint64_t contentHash = 0;    // of a fresh local update
  bool candidatesSent = false; // that update carries the candidates
  bool screenshotTestMode = false;
  bool localPickConfirmed = false;
  bool showReroll = true;
  bool showSkin = true;
};

// Whether the own member carries a hint not looked at yet; records it in
// `memory`, so a hint is looked at once, accepted or not.
bool takeNewHint(const RoomMember& own, HintMemory& memory);

// Whether the own member's hint becomes the selection: it must still match the
// cells the sender saw and point at a target the local row offers.
bool hintAccepted(const RoomMember& own, const HintContext& context);

// A selection made from a hint lasts only while the own member is connected,
// active and paired.
bool hintedSelectionStays(bool connected, const RoomMember* own);

}  // namespace qelt
