/*
 * Checks that a selection is kept only while the candidate cells stay the same. A set is reduced
 * to a text signature of slots and picture fingerprints, and the old and new signatures are then
 * compared.
 */
#include "recognition/hand_over.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

// A flat 4 x 4 picture: the 16 pixels must match width times height, and the colour alone tells
// two pictures apart.
CandidateCell cell(int slot, uint32_t colour) {
  CandidateCell c;
  c.slot = slot;
  c.picture.width = c.picture.height = 4;
  c.picture.pixels.assign(16, colour);
  return c;
}

TEST(HandOver, SignatureNamesSlotsAndPictures) {
  CandidateSet set;
  EXPECT_EQ(candidateSignature(set), L"");
  set.cells = {cell(0, 0xFF102030), cell(3, 0xFF405060)};
  const std::wstring expected = L"0:" + std::to_wstring(pixelFingerprint(set.cells[0].picture)) + L";3:" +
                                std::to_wstring(pixelFingerprint(set.cells[1].picture)) + L";";
  EXPECT_EQ(candidateSignature(set), expected);
}

TEST(HandOver, SelectionSurvivesOnlyTheSameCells) {
  CandidateSet before;
  before.cells = {cell(0, 0xFF102030), cell(3, 0xFF405060)};
  const std::wstring old = candidateSignature(before);
  // Each row but the first changes one thing in the signature: moving a picture from slot 0 to
  // slot 1 is enough to lose the selection, even though its fingerprint stays the same.
  const struct {
    const char* what;
    std::vector<CandidateCell> cells;
    bool survives;
  } cases[] = {
      {"the same cells", {cell(0, 0xFF102030), cell(3, 0xFF405060)}, true},
      {"the same pictures in other slots", {cell(1, 0xFF102030), cell(3, 0xFF405060)}, false},
      {"a picture changed", {cell(0, 0xFF102030), cell(3, 0xFF40A060)}, false},
      {"a cell added", {cell(0, 0xFF102030), cell(3, 0xFF405060), cell(5, 0xFF000000)}, false},
      {"a cell gone", {cell(0, 0xFF102030)}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    CandidateSet after;
    after.cells = c.cells;
    EXPECT_EQ(selectionSurvives(old, candidateSignature(after)), c.survives) << c.what;
  }
}

}  // namespace
}  // namespace qelt
