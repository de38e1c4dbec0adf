// Building the local update (attach rule, identity, roster, hash), the
// 64 x 64 RGB565 reduction and the decoding of received cells.
#include "room/room_update.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

// The width is widened to size_t before multiplying, so the product is not formed in 32-bit signed
// arithmetic.
PixelBuffer picture(int32_t w, int32_t h, uint32_t fill = kBlack) {
  PixelBuffer p;
  p.width = w;
  p.height = h;
  p.pixels.assign(static_cast<size_t>(w) * h, fill);
  return p;
}

// The reduced picture is 64 rows of 64 pixels, two bytes each with the low byte first. Going
// through uint8_t matters: a char of 0xFF may be negative and would set the high bits of the
// result.
uint16_t outputAt(const std::string& reduced, int row, int column) {
  size_t at = static_cast<size_t>(64 * row + column) * 2;
  return static_cast<uint16_t>(static_cast<uint8_t>(reduced[at]) | static_cast<uint8_t>(reduced[at + 1]) << 8);
}

TEST(ReduceCellPicture, SamplesTheCentredSquare) {
  // One white source column (or row); the output column (row) that samples
  // it turns white and its neighbour does not.
  struct Case {
    // The sampled square has the shorter edge as its side and is centred on the longer one: for
    // 120 x 80 the side is 80 and x0 = (120 - 80) / 2 = 20.
    int32_t width, height;
    bool column;  // a white column, else a white row
    int32_t source;
    // The rows fit output k reading offset side * (2k + 1) div 128, the middle of its share. For
    // 64 x 64 and k = 17 that is 64 * 35 div 128 = 17.
    int output;
  } cases[] = {
      {120, 80, true, 20, 0},    // x0 = 20: 20 + 80 div 128
      {120, 80, true, 99, 63},   // 20 + (80 * 127) div 128
      {120, 80, false, 0, 0},    // y0 = 0
      {120, 80, false, 79, 63},
      {80, 120, false, 20, 0},   // y0 = 20 for a tall picture
      {80, 120, true, 0, 0},
      {300, 300, true, 2, 0},    // 300 div 128
      {300, 300, true, 297, 63}, // (300 * 127) div 128
      {64, 64, true, 17, 17},    // one to one
  };
  for (const Case& c : cases) {
    PixelBuffer p = picture(c.width, c.height);
    // Paints one line through the whole picture: for a column, k walks down the rows at a fixed x;
    // for a row, k walks along x at a fixed y.
    for (int32_t k = 0; k < (c.column ? c.height : c.width); ++k)
      p.pixels[static_cast<size_t>(c.column ? k * c.width + c.source : c.source * c.width + k)] = kWhite;
    std::string r = reduceCellPicture(p);
    ASSERT_EQ(r.size(), kCellPixelBytes);
    // The neighbour lies on the inner side, since output 0 has none before it: 0 is checked
    // against 1, 63 against 62.
    int other = c.output == 0 ? 1 : c.output - 1;
    // Steps of 21 probe positions 0, 21, 42 and 63, so both ends of the line are covered.
    for (int k = 0; k < 64; k += 21) {
      EXPECT_EQ(outputAt(r, c.column ? k : c.output, c.column ? c.output : k), 0xFFFF)
          << c.width << "x" << c.height << " source " << c.source;
      EXPECT_EQ(outputAt(r, c.column ? k : other, c.column ? other : k), 0x0000)
          << c.width << "x" << c.height << " source " << c.source;
    }
  }
}

TEST(ReduceCellPicture, PacksRgb565LittleEndianAndRefusesInvalidPictures) {
  // A single source pixel has to fill all 64 x 64 outputs. Pure red packs to 0xF800, stored as
  // 0x00 and then 0xF8.
  std::string r = reduceCellPicture(picture(1, 1, 0xFFFF0000));
  ASSERT_EQ(r.size(), kCellPixelBytes);
  for (size_t i = 0; i < r.size(); i += 2) {
    ASSERT_EQ(static_cast<uint8_t>(r[i]), 0x00);
    ASSERT_EQ(static_cast<uint8_t>(r[i + 1]), 0xF8);
  }
  EXPECT_EQ(outputAt(reduceCellPicture(picture(3, 3, 0x00123456)), 5, 5), packRgb565(0x00123456));
  // A picture needs as many pixels as width times height, here 99 instead of 100. Refusal is an
  // empty string, which callers can tell from the fixed size of a good result.
  PixelBuffer shortPixels = picture(10, 10);
  shortPixels.pixels.pop_back();
  for (const PixelBuffer& bad : {PixelBuffer{}, picture(0, 5), shortPixels})
    EXPECT_TRUE(reduceCellPicture(bad).empty());
}

// A running game with the local player 12 in slot 2 of team 0 and three
// recognised cells, one of them broken.
struct Inputs {
  GameSession session;
  CandidateSet candidates;
  UpdateContext context;

  Inputs() {
    session.sessionDir = L"D:\\11\\会话";
    session.gameStartKey = L"20240101120000";
    session.localUserId = 12;
    // User 12 appears twice; the first entry supplies slot, team, colour and name, and the last
    // one must change neither these nor the roster.
    session.players = {{12, 0, 1, 1, 0, 0, L"甲", L""},
                       {7, 0, 2, 2, 0, 1, L"乙", L""},
                       {0, 0, 3, 3, 0, 2, L"电脑", L""},
                       {12, 0, 4, 7, 1, 5, L"重复", L""}};
    candidates.cells = {{0, picture(50, 50, kWhite)}, {5, picture(40, 60)}, {6, PixelBuffer{}}};
    context.now = 1000000;
    // The age is set exactly to the limit, which still counts as fresh.
    context.candidatesTime = context.now - kCandidateFreshMs;
    context.selectedTarget = 5;
  }
};

TEST(BuildUpdate, IdentityRosterAndHash) {
  Inputs in;
  // The skin flag is on by default, as the empty context further down shows, so it is switched off
  // here to see it missing.
  in.context.showSkin = false;
  MemberUpdate u = BuildUpdate(in.session, in.candidates, in.context);
  EXPECT_EQ(u.userId, 12u);
  EXPECT_EQ(u.slotId, 1);
  EXPECT_EQ(u.teamId, 0);
  EXPECT_EQ(u.colorIndex, 0);
  EXPECT_EQ(u.playerName, "甲");
  // The key is the session folder and the start key joined by a bar, in UTF-8. With both empty
  // only the bar is left.
  EXPECT_EQ(u.gameKey, "D:\\11\\会话|20240101120000");
  // User ids in ascending numeric order, each followed by a comma. The repeated 12 appears once
  // and the player with id 0 is left out.
  EXPECT_EQ(u.roster, "7,12,");
  EXPECT_EQ(u.flags, kFlagReroll | kFlagCandidates);
  EXPECT_EQ(u.focusCell, 5);
  ASSERT_EQ(u.cells.size(), 2u) << "the broken picture is skipped";
  EXPECT_EQ(u.cells[0].cellIndex, 0u);
  EXPECT_EQ(u.cells[1].cellIndex, 5u);
  // White is 0xFFFF in RGB565, so both bytes of each pixel are 0xFF.
  EXPECT_EQ(u.cells[0].pixels, std::string(kCellPixelBytes, '\xFF'));
  EXPECT_EQ(u.contentHash, contentHash(u.gameKey, u.cells));
  EXPECT_NE(u.contentHash, contentHash(u.gameKey, {}));

  GameSession empty;
  MemberUpdate nobody = BuildUpdate(empty, {}, {});
  EXPECT_EQ(nobody.gameKey, "|");
  // The literal pins the hash of the key "|" without cells. The other checks call contentHash() on
  // both sides and would not notice a change in how it computes.
  EXPECT_EQ(nobody.contentHash, 0x44bda7d473cdca4dull);
  EXPECT_EQ(nobody.playerName, kUnlocatedPlayerName);
  EXPECT_EQ(nobody.roster, "");
  EXPECT_EQ(nobody.slotId, -1);
  EXPECT_EQ(nobody.flags, kFlagReroll | kFlagSkin);
}

TEST(BuildUpdate, AttachRule) {
  struct Case {
    const char* name;
    // Each row changes one thing in a fresh Inputs that would otherwise attach, so a false result
    // has a single cause.
    void (*change)(Inputs&);
    bool attached;
  } cases[] = {
      {"fresh live candidates", [](Inputs&) {}, true},
      {"15000 ms old", [](Inputs& in) { in.context.candidatesTime = in.context.now - 15000; }, false},
      {"handed over later than the tick", [](Inputs& in) { in.context.candidatesTime = in.context.now + 1; }, false},
      {"paused", [](Inputs& in) { in.context.paused = true; }, false},
      {"screenshot test mode", [](Inputs& in) { in.context.screenshotTestMode = true; }, false},
      {"game ended", [](Inputs& in) { in.session.ended = true; }, false},
      {"local pick confirmed", [](Inputs& in) { in.session.players[0].heroId = 0x48303031; }, false},
      {"hero value beyond 32 bits is no pick", [](Inputs& in) { in.session.players[0].heroId = 1ull << 32; }, true},
      {"local user unknown", [](Inputs& in) { in.session.localUserId = 0; }, false},
      {"local user not among the players", [](Inputs& in) { in.session.localUserId = 99; }, false},
      {"local player without slot", [](Inputs& in) { in.session.players[0].slotId = -1; }, false},
      {"local player without team", [](Inputs& in) { in.session.players[0].teamId = -1; }, false},
      {"no candidates", [](Inputs& in) { in.candidates.cells.clear(); }, false},
      {"only broken pictures", [](Inputs& in) { in.candidates.cells = {{3, PixelBuffer{}}}; }, true},
  };
  for (const Case& c : cases) {
    Inputs in;
    c.change(in);
    MemberUpdate u = BuildUpdate(in.session, in.candidates, in.context);
    EXPECT_EQ((u.flags & kFlagCandidates) != 0, c.attached) << c.name;
    // The focus is taken from selectedTarget without looking for that cell: the row whose only
    // cell is 3 still expects 5.
    EXPECT_EQ(u.focusCell, c.attached ? 5 : -1) << c.name;
    // Attached does not imply cells. With only broken pictures the flag is set and the list may be
    // empty, so emptiness is asked only of updates that did not attach.
    if (!c.attached) {
      EXPECT_TRUE(u.cells.empty()) << c.name;
    }
    // The hash covers the cells really sent, so an update that did not attach hashes the game key
    // alone.
    EXPECT_EQ(u.contentHash, contentHash(u.gameKey, u.cells)) << c.name;
  }
}

TEST(BuildUpdate, LocalPlayerDetails) {
  Inputs picked;
  picked.session.players[0].heroId = 0x48303031;
  EXPECT_EQ(BuildUpdate(picked.session, picked.candidates, picked.context).heroId, 0x48303031u);
  Inputs huge;
  // One above the largest 32-bit value: it is sent as 0, the same as no hero.
  huge.session.players[0].heroId = 1ull << 32;
  EXPECT_EQ(BuildUpdate(huge.session, huge.candidates, huge.context).heroId, 0u);
  Inputs unnamed;
  unnamed.session.players[0].name.clear();
  EXPECT_EQ(BuildUpdate(unnamed.session, unnamed.candidates, unnamed.context).playerName, kUnlocatedPlayerName);
  Inputs stranger;
  stranger.session.localUserId = 99;
  MemberUpdate u = BuildUpdate(stranger.session, stranger.candidates, stranger.context);
  // The user id is sent even when no player matches it, while slot and colour stay at -1 and the
  // name falls back.
  EXPECT_EQ(u.userId, 99u);
  EXPECT_EQ(u.slotId, -1);
  EXPECT_EQ(u.colorIndex, -1);
  EXPECT_EQ(u.playerName, kUnlocatedPlayerName);
}

TEST(DecodeMemberCells, PicturesPerMemberInOrder) {
  std::string pixels;
  // Low byte first, as the reduction writes them: white, red, green and the smallest blue.
  for (uint16_t v : {0xFFFF, 0xF800, 0x07E0, 0x0001})
    pixels += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  // The rest is padded with black because a cell is decoded only at its full size.
  pixels.resize(kCellPixelBytes, '\0');
  RoomMember a, b, c;
  a.memberId = "a";
  // Slot 4 comes before 1 so that sorting by slot would show up; the order received has to be
  // kept.
  a.update.cells = {{4, pixels}, {1, std::string(kCellPixelBytes, '\0')}};
  b.memberId = "b";
  // Repeats the id of the first member on purpose: its cells are added after that member's instead
  // of replacing them.
  c.memberId = "a";
  c.update.cells = {{7, pixels}};
  auto cells = decodeMemberCells({a, b, c});
  ASSERT_EQ(cells.size(), 2u);
  // A member without cells still has an entry; at() would throw if it were left out.
  EXPECT_TRUE(cells.at("b").empty());
  const std::vector<CandidateCell>& shared = cells.at("a");
  ASSERT_EQ(shared.size(), 3u);
  EXPECT_EQ(shared[0].slot, 4);
  EXPECT_EQ(shared[1].slot, 1);
  EXPECT_EQ(shared[2].slot, 7);
  const PixelBuffer& p = shared[0].picture;
  ASSERT_TRUE(isValid(p));
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.height, 64);
  // Five or six bits are stretched to the full 0 to 255 range and alpha is set to 0xFF, so 31
  // becomes 255.
  EXPECT_EQ(p.pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(p.pixels[1], 0xFFFF0000u);
  EXPECT_EQ(p.pixels[2], 0xFF00FF00u);
  EXPECT_EQ(p.pixels[3], 0xFF000008u);  // floor(1 * 255 / 31)
  EXPECT_EQ(p.pixels[4], 0xFF000000u);
  // Data of the wrong length gives a cell with an invalid picture, which users of the cell must
  // test for.
  EXPECT_FALSE(isValid(decodeCellImage({2, "short"}).picture));
}

TEST(DecodeMemberCells, ReductionRoundTrip) {
  // At 64 x 64 each output reads its own source pixel, so packing is the only loss.
  PixelBuffer p = picture(64, 64);
  // The multiplier spreads the index over the colour bits and gives the same picture on each run:
  // pixel 1 is 0xFF3779B1.
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u & 0xFFFFFF);
  CandidateCell back = decodeCellImage({0, reduceCellPicture(p)});
  ASSERT_EQ(back.picture.pixels.size(), p.pixels.size());
  for (size_t i = 0; i < p.pixels.size(); ++i)
    ASSERT_EQ(back.picture.pixels[i], expandRgb565(packRgb565(p.pixels[i]))) << i;
}

}  // namespace
}  // namespace qelt
