/*
 * Checks three decisions about a pick hint carried in a room member's record: whether it is new,
 * whether it may be acted on, and whether a hinted selection may stay. takeNewHint records what it
 * has seen in a HintMemory, while hintAccepted judges the member against a HintContext and gets no
 * memory. A hint is therefore used up by being looked at, even when it is then refused.
 */
#include "room/hints.hpp"

#include <gtest/gtest.h>

#include "recognition/capture_grid.hpp"

namespace qelt {
namespace {

// Sets only the slot of each cell. With slots {0, 5} the set has two cells, so a hint for 5 can
// match by slot number but not by position in the vector.
CandidateSet cellsAt(std::initializer_list<int> slots) {
  CandidateSet set;
  for (int slot : slots) {
    CandidateCell c;
    c.slot = slot;
    set.cells.push_back(c);
  }
  return set;
}

// Active and paired from the start, so a test has to switch off just the condition it is about.
// The hash must equal the context's contentHash for the hint to be accepted.
RoomMember ownWithHint(uint64_t id, int value, uint64_t hash) {
  RoomMember m;
  m.memberId = "me";
  m.active = true;
  m.pairedWith = "b";
  m.hintId = id;
  m.hintValue = value;
  m.hintHash = hash;
  return m;
}

TEST(Hints, EachNewHintIsLookedAtOnce) {
  HintMemory memory;
  RoomMember own = ownWithHint(0, 3, 7);
  EXPECT_FALSE(takeNewHint(own, memory));  // id 0: no hint
  own.hintId = 1;
  EXPECT_TRUE(takeNewHint(own, memory));
  EXPECT_FALSE(takeNewHint(own, memory));
  own.hintId = 2;
  EXPECT_TRUE(takeNewHint(own, memory));
  // In another room the service numbers hints from 1 again.
  own.memberId = "me-again";
  // Same id as the last one taken, so the changed memberId alone makes this hint new.
  own.hintId = 2;
  EXPECT_TRUE(takeNewHint(own, memory));
  EXPECT_EQ(memory.memberId, "me-again");
}

TEST(Hints, AcceptanceNeedsEveryCondition) {
  const CandidateSet cells = cellsAt({0, 5});
  HintContext ok;
  ok.connected = true;
  ok.candidates = &cells;
  ok.contentHash = 7;
  ok.candidatesSent = true;
  const struct {
    const char* what;
    int value;
    // Plain function pointers suffice because the lambdas capture nothing. Each change breaks at
    // most one condition of the accepted baseline.
    void (*change)(HintContext&, RoomMember&);
    bool accepted;
  } cases[] = {
      {"a local cell", 5, [](HintContext&, RoomMember&) {}, true},
      {"reroll while shown", kTargetReroll, [](HintContext&, RoomMember&) {}, true},
      {"skin while shown", kTargetSkin, [](HintContext&, RoomMember&) {}, true},
      {"reroll hidden", kTargetReroll, [](HintContext& c, RoomMember&) { c.showReroll = false; }, false},
      {"skin hidden", kTargetSkin, [](HintContext& c, RoomMember&) { c.showSkin = false; }, false},
      {"no cell in that slot", 3, [](HintContext&, RoomMember&) {}, false},
      {"the random tile is no hint target", kTargetRandom, [](HintContext&, RoomMember&) {}, false},
      {"disconnected", 5, [](HintContext& c, RoomMember&) { c.connected = false; }, false},
      {"own member inactive", 5, [](HintContext&, RoomMember& m) { m.active = false; }, false},
      {"cells changed since", 5, [](HintContext& c, RoomMember&) { c.contentHash = 8; }, false},
      {"candidates stale or paused", 5, [](HintContext& c, RoomMember&) { c.candidatesSent = false; }, false},
      {"screenshot test mode", 5, [](HintContext& c, RoomMember&) { c.screenshotTestMode = true; }, false},
      {"local pick confirmed", 5, [](HintContext& c, RoomMember&) { c.localPickConfirmed = true; }, false},
      {"no candidates at all", 5, [](HintContext& c, RoomMember&) { c.candidates = nullptr; }, false},
  };
  for (const auto& c : cases) {
    // Fresh copies per case, so one case's change cannot reach the next.
    HintContext context = ok;
    RoomMember own = ownWithHint(1, c.value, 7);
    c.change(context, own);
    EXPECT_EQ(hintAccepted(own, context), c.accepted) << c.what;
  }
}

TEST(Hints, RefusedHintIsStillRecorded) {
  HintMemory memory;
  const RoomMember own = ownWithHint(4, 3, 7);
  ASSERT_TRUE(takeNewHint(own, memory));
  EXPECT_FALSE(hintAccepted(own, HintContext{}));
  EXPECT_FALSE(takeNewHint(own, memory));  // not looked at again once the cells fit
}

TEST(Hints, HintedSelectionStaysWhileConnectedPairedAndActive) {
  RoomMember own = ownWithHint(1, 0, 0);
  EXPECT_TRUE(hintedSelectionStays(true, &own));
  EXPECT_FALSE(hintedSelectionStays(false, &own));
  EXPECT_FALSE(hintedSelectionStays(true, nullptr));
  own.pairedWith.clear();
  EXPECT_FALSE(hintedSelectionStays(true, &own));
  // Pairing is restored before active is cleared, leaving one cause for the last refusal.
  own.pairedWith = "b";
  own.active = false;
  EXPECT_FALSE(hintedSelectionStays(true, &own));
}

}  // namespace
}  // namespace qelt
