/*
 * Pins down the room protocol's byte layout, hashes, pixel packing and limits, for requests and
 * responses alike. Layout tests compare encoded bytes with hex written out by hand, and round
 * trips check that decoding gives back an equal value. Failure tests feed the decoders bodies with
 * one broken field and compare the RoomError text with the expected message. Sample builders
 * supply valid updates and members, while Body writes response fields one at a time so that it can
 * stop or go wrong at a chosen point.
 */
#include "room/protocol.hpp"

#include <gtest/gtest.h>

#include "room/wire.hpp"

namespace qelt {
namespace {

// The cast to uint8_t matters where char is signed: a byte such as 0xFF would otherwise shift to a
// negative index into digits.
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += digits[static_cast<uint8_t>(c) >> 4];
    out += digits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

// Byte i is (seed + 7 * i) modulo 256, so seed 1 gives 1, 8, 15 and so on. Different seeds differ
// in every byte, which makes swapped cells show up in a comparison.
std::string pixels(uint8_t seed, size_t size = kCellPixelBytes) {
  std::string p(size, '\0');
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<char>(seed + i * 7);
  return p;
}

// Values are picked to strain the encoding: a user id with eight different bytes, a negative
// colour, a backslashed key and a name of multi-byte characters. Cell i is filled from seed + i,
// so no two cells of one update are alike.
MemberUpdate sampleUpdate(int cells, uint8_t seed = 1) {
  MemberUpdate u;
  u.userId = 0x0102030405060708ull;
  u.slotId = 3;
  u.teamId = 0;
  u.colorIndex = -1;
  u.heroId = 0x48303031;
  u.gameKey = "C:\\11\\session|20240101120000";
  u.roster = "7,12,";
  u.playerName = "玩家甲";
  u.flags = kFlagReroll | kFlagCandidates;
  u.focusCell = 2;
  for (int i = 0; i < cells; ++i) u.cells.push_back({static_cast<uint32_t>(i), pixels(static_cast<uint8_t>(seed + i))});
  // Must come after the key and the cells are filled in, since the hash is computed from them.
  u.contentHash = contentHash(u);
  return u;
}

// The id's length seeds the pixels: "a" and "bb" get different cells, while "member0" to "member4"
// share theirs. The negative hintValue and the hash with its top bit set would expose a lost sign
// or a narrowed integer.
RoomMember sampleMember(const std::string& id, int cells) {
  RoomMember m;
  m.memberId = id;
  m.update = sampleUpdate(cells, static_cast<uint8_t>(id.size()));
  m.pairedWith = "partner";
  m.linkState = 2;
  m.active = true;
  m.hintValue = -2;
  m.hintId = 77;
  m.hintFrom = "partner";
  m.hintHash = 0xFEDCBA9876543210ull;
  return m;
}

// Response bodies assembled field by field, to reach every failure.
struct Body {
  std::string b;
  // The comma operator drops the result of the write and yields *this, so calls chain in the order
  // the fields appear on the wire.
  Body& u32(uint32_t v) { return wire::putU32(b, v), *this; }
  Body& u64(uint64_t v) { return wire::putU64(b, v), *this; }
  // Writes a four-byte length and then the bytes; raw below writes the bytes alone, for cut or
  // surplus data.
  Body& text(std::string_view t) { return wire::putBytes(b, t), *this; }
  Body& raw(std::string_view t) { return b.append(t), *this; }
  Body& count(uint32_t n) { return u32(n); }
  // Magic, status and an empty message. With status 0 the decoder goes on to expect the room
  // fields.
  Body& head(uint32_t status = 0) { return u32(kRoomMagic).u32(status).text(""); }
  // Stops right after the revision (9), so the next u32 is the flag saying whether a member list
  // follows.
  Body& ok() { return head().text("ABCDEFGH").text("token").text("me").u64(9); }
  // A member up to and including its cell count.
  Body& memberHead(uint32_t cells) {
    // Order: user id, slot, team, colour, hero id, game key, roster, player name, flags, content
    // hash, focus cell. 0xFFFFFFFF is focus cell -1.
    text("m1").u64(1).u32(0).u32(0).u32(0).u64(0).text("k").text("r,").text("n").u32(0).u64(0).u32(0xFFFFFFFF);
    return count(cells);
  }
  // The part after the cells: paired member, link state, active flag, hint value (-1 here), hint
  // id, hint sender, hint hash.
  Body& memberTail() { return text("").u32(0).u32(1).u32(0xFFFFFFFF).u64(0).text("").u64(0); }
};

// Returns the error text, or "" when the body decodes. Only RoomError is caught, so any other
// exception escapes and fails the test.
std::string decodeFailure(std::string_view body) {
  try {
    decodeRoomResponse(body);
  } catch (const RoomError& e) {
    return e.what();
  }
  return "";
}

TEST(Protocol, EmptyHintBytes) {
  // 28 bytes: id, kind, target length, value and content hash. The value is -1 and not 0, since 0
  // is a valid cell index.
  EXPECT_EQ(hex(encodePickHint(emptyHint())),
            "0000000000000000"
            "00000000"
            "00000000"
            "ffffffff"
            "0000000000000000");
}

TEST(Protocol, RequestLayout) {
  // The defaults are part of what is checked: slot, team, colour and focus cell start at -1 and so
  // appear as ff bytes. Integers are little-endian, so revision 0x0A0B is written 0b0a followed by
  // six zero bytes.
  MemberUpdate u;
  u.gameKey = "|";
  u.contentHash = contentHash(u);
  PickHint h{5, static_cast<uint32_t>(PickHintKind::PickCell), "ab", 7, 0x1122334455667788ull};
  std::string bytes = encodeRoomRequest(RoomOp::Sync, "CODE", "tk", 0x0A0B, &u, h);
  EXPECT_EQ(hex(bytes),
            "5a514d31"                  // "ZQM1"
            "03000000"                  // Sync
            "04000000434f4445"          // "CODE"
            "02000000746b"              // "tk"
            "0b0a000000000000"          // revision
            "01000000"                  // hasUpdate
            "0000000000000000"          // userId
            "ffffffffffffffffffffffff"  // slot, team, colour
            "0000000000000000"          // heroId
            "010000007c"                // gameKey "|"
            "00000000"                  // roster
            "00000000"                  // playerName
            "00000000"                  // flags
            "4dcacd73d4a7bd44"          // contentHash
            "ffffffff"                  // focusCell
            "00000000"                  // cells
            "0500000000000000"
            "02000000"
            "020000006162"
            "07000000"
            "8877665544332211");
  // Without an update the flag is 0 and nothing stands in for the update, but the hint is still
  // written, so it follows the flag directly.
  std::string withoutUpdate = encodeRoomRequest(RoomOp::Leave, "", "", 0, nullptr, emptyHint());
  EXPECT_EQ(hex(withoutUpdate),
            "5a514d31"
            "04000000"
            "00000000"
            "00000000"
            "0000000000000000"
            "00000000" +
                hex(encodePickHint(emptyHint())));
}

TEST(Protocol, UpdateBytesAreThoseInsideTheRequest) {
  MemberUpdate u = sampleUpdate(2);
  std::string request = encodeRoomRequest(RoomOp::Join, "ABCDEFGH", "", 0, &u, emptyHint());
  EXPECT_NE(request.find(encodeMemberUpdate(u)), std::string::npos);
  size_t texts = u.gameKey.size() + u.roster.size() + u.playerName.size();
  // In field order: user id 8, three 32-bit fields 12, hero id 8, three texts with 4-byte lengths,
  // flags 4, hash 8, focus cell 4, cell count 4, then index, length and pixels for each of the two
  // cells.
  EXPECT_EQ(encodeMemberUpdate(u).size(), 8 + 12 + 8 + (12 + texts) + 4 + 8 + 4 + 4 + 2 * (4 + 4 + kCellPixelBytes));
}

TEST(Protocol, ContentHash) {
  // Fixed answers, so a change to the hash is noticed even if both sides of the program change
  // together. RequestLayout shows the first value as bytes, lowest first.
  EXPECT_EQ(contentHash("|", {}), 0x44bda7d473cdca4dull);
  EXPECT_EQ(contentHash("abc", {}), 0xe16801510db89efdull);
  std::vector<CellImage> cells{{3, pixels(1)}};
  uint64_t withCell = contentHash("|", cells);
  EXPECT_NE(withCell, contentHash("|", {}));
  // Only the low 8 bits of the index enter the hash.
  cells[0].cellIndex = 0x103;
  EXPECT_EQ(contentHash("|", cells), withCell);
  // The last byte of the cell, proving that the hash runs to the end of the pixels.
  cells[0].pixels[8191] ^= 1;
  EXPECT_NE(contentHash("|", cells), withCell);
  MemberUpdate u = sampleUpdate(3);
  // The update's hash depends on the game key and cells alone, so a new name, focus or flag leaves
  // it unchanged.
  EXPECT_EQ(contentHash(u), contentHash(u.gameKey, u.cells));
}

TEST(Protocol, Rgb565) {
  struct Case {
    uint32_t argb;
    uint16_t packed;
    uint32_t expanded;
  };
  // Packing drops alpha and expansion always returns opaque. For 0x12345678 the channels 0x34,
  // 0x56, 0x78 become 6, 21 and 15, packed as 0x32AF; expanding gives 49, 85 and 123, which is
  // 0xFF31557B.
  const Case cases[] = {
      {0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF}, {0x00000000, 0x0000, 0xFF000000}, {0x80FF0000, 0xF800, 0xFFFF0000},
      {0x0000FF00, 0x07E0, 0xFF00FF00}, {0x000000FF, 0x001F, 0xFF0000FF}, {0x12345678, 0x32AF, 0xFF31557B},
      {0x00080408, 0x0821, 0xFF080408},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packRgb565(c.argb), c.packed) << std::hex << c.argb;
    EXPECT_EQ(expandRgb565(c.packed), c.expanded) << std::hex << c.packed;
  }
  // green floor(v * 255 / 63), red and blue floor(v * 255 / 31)
  EXPECT_EQ(expandRgb565(0x0841), 0xFF080808u);
  // The explicit length 5 keeps the embedded zero bytes. Pixels are read low byte first, 0x001F
  // and then 0xF800, and the odd fifth byte yields no pixel.
  std::vector<uint32_t> cell = expandCellPixels(std::string("\x1F\x00\x00\xF8\x00", 5));
  ASSERT_EQ(cell.size(), 2u);
  EXPECT_EQ(cell[0], 0xFF0000FFu);
  EXPECT_EQ(cell[1], 0xFFFF0000u);
}

TEST(Protocol, ResponseRoundTrip) {
  RoomResponse full;
  full.message = "欢迎";
  full.roomCode = "ABCDEFGH";
  full.token = std::string(32, 'f');
  full.memberId = "me";
  full.revision = 0x1234567890ull;
  full.hasMembers = true;
  // Five members of eight cells is the fullest response allowed; ResponseFailures shows six
  // members and nine cells refused.
  for (int i = 0; i < 5; ++i) full.members.push_back(sampleMember("member" + std::to_string(i), 8));
  EXPECT_EQ(decodeRoomResponse(encodeRoomResponse(full)), full);

  RoomResponse noList = full;
  noList.hasMembers = false;
  // The list has to go too: with the flag off no members travel, so any left here could not come
  // back and the comparison would fail.
  noList.members.clear();
  EXPECT_EQ(decodeRoomResponse(encodeRoomResponse(noList)), noList);

  RoomResponse refused;
  refused.status = 3;
  refused.message = "登录已过期，请重新加入房间";
  // A refusal ends after its message: 4 bytes each for magic, status and message length, then the
  // text.
  EXPECT_EQ(encodeRoomResponse(refused).size(), 12 + refused.message.size());
  EXPECT_EQ(decodeRoomResponse(encodeRoomResponse(refused)), refused);
}

TEST(Protocol, ResponseFailures) {
  struct Case {
    const char* what;
    std::string body;
    const char* text;  // "" = decodes
  };
  std::string cell8192 = pixels(0);
  // Each body is sound up to one field, so the expected text shows which rule is met first. Counts
  // and lengths are judged before the data behind them: six members with nothing after gives
  // kTooManyMembers, and a message claiming 10 bytes with 3 present gives kOverLimit, where two
  // members announced but one sent gives kIncomplete. Bytes after the message are tolerated only
  // with a non-zero status.
  const Case cases[] = {
      {"empty", "", roomtext::kVersion},
      {"seven bytes", "ZQM1\0\0\0", roomtext::kVersion},
      {"wrong magic", Body().u32(0x324D515A).u32(0).text("").b, roomtext::kVersion},
      {"eight bytes, status 0", Body().u32(kRoomMagic).u32(0).b, roomtext::kIncomplete},
      {"eight bytes, status 7", Body().u32(kRoomMagic).u32(7).b, roomtext::kIncomplete},
      {"message count cut", Body().u32(kRoomMagic).u32(0).raw("\x01\x00").b, roomtext::kIncomplete},
      {"failure then garbage", Body().u32(kRoomMagic).u32(7).text("房间不存在").raw("\xFF\x01garbage").b, ""},
      {"message 1024", Body().u32(kRoomMagic).u32(7).text(std::string(1024, 'x')).b, ""},
      {"message 1025", Body().u32(kRoomMagic).u32(7).text(std::string(1025, 'x')).b, roomtext::kOverLimit},
      {"message past end", Body().u32(kRoomMagic).u32(7).u32(10).raw("abc").b, roomtext::kOverLimit},
      {"room code 17", Body().head().text(std::string(17, 'A')).b, roomtext::kOverLimit},
      {"token 129", Body().head().text("A").text(std::string(129, 't')).b, roomtext::kOverLimit},
      {"member id 65", Body().head().text("A").text("t").text(std::string(65, 'm')).b, roomtext::kOverLimit},
      {"revision cut", Body().head().text("A").text("t").text("m").u32(1).b, roomtext::kIncomplete},
      {"no members flag", Body().ok().b, roomtext::kIncomplete},
      {"no member list", Body().ok().u32(0).b, ""},
      {"count missing", Body().ok().u32(1).b, roomtext::kIncomplete},
      {"zero members", Body().ok().u32(1).count(0).b, ""},
      {"six members, nothing after", Body().ok().u32(1).count(6).b, roomtext::kTooManyMembers},
      {"count past the end", Body().ok().u32(1).count(2).memberHead(0).memberTail().b, roomtext::kIncomplete},
      {"nine cells", Body().ok().u32(1).count(1).memberHead(9).b, roomtext::kTooManyCells},
      {"cell index 8", Body().ok().u32(1).count(1).memberHead(1).u32(8).text(cell8192).memberTail().b,
       roomtext::kBadCell},
      {"cell 8193 bytes", Body().ok().u32(1).count(1).memberHead(1).u32(0).text(cell8192 + "x").b,
       roomtext::kOverLimit},
      {"cell 100 bytes", Body().ok().u32(1).count(1).memberHead(1).u32(3).text(std::string(100, 'p')).b,
       roomtext::kBadCell},
      {"cell ok", Body().ok().u32(1).count(1).memberHead(1).u32(7).text(cell8192).memberTail().b, ""},
      {"game key 513",
       Body().ok().u32(1).count(1).text("m").u64(0).u32(0).u32(0).u32(0).u64(0).text(std::string(513, 'k')).b,
       roomtext::kOverLimit},
      {"paired with 65", Body().ok().u32(1).count(1).memberHead(0).text(std::string(65, 'p')).b, roomtext::kOverLimit},
      {"hint from 65",
       Body().ok().u32(1).count(1).memberHead(0).text("").u32(0).u32(1).u32(0).u64(0).text(std::string(65, 'f')).b,
       roomtext::kOverLimit},
      {"member cut in tail", Body().ok().u32(1).count(1).memberHead(0).text("").u32(0).u32(1).b, roomtext::kIncomplete},
      {"extra byte after members",
       Body().ok().u32(1).count(1).memberHead(0).memberTail().raw(std::string_view("\0", 1)).b, roomtext::kTrailing},
      {"extra byte without members", Body().ok().u32(0).raw("x").b, roomtext::kTrailing},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeFailure(c.body), c.text) << c.what;
}

TEST(Protocol, ResponseDetails) {
  // Written by hand because the active flag is 2, a value the encoder is not asked to produce from
  // a bool.
  RoomResponse r = decodeRoomResponse(
      Body().ok().u32(2).count(1).memberHead(0).text("").u32(0).u32(2).u32(5).u64(3).text("x").u64(4).b);
  ASSERT_TRUE(r.hasMembers);
  ASSERT_EQ(r.members.size(), 1u);
  EXPECT_TRUE(r.members[0].active);  // 2 reads as true
  EXPECT_EQ(r.members[0].hintValue, 5);
  EXPECT_EQ(r.members[0].update.focusCell, -1);
  // With a non-zero status, decoding stops after the message: the rest is ignored and the room
  // fields keep their defaults.
  RoomResponse failure = decodeRoomResponse(Body().u32(kRoomMagic).u32(7).text("房间不存在").raw("anything at all").b);
  EXPECT_EQ(failure.status, 7u);
  EXPECT_EQ(failure.message, "房间不存在");
  EXPECT_TRUE(failure.roomCode.empty());
  EXPECT_FALSE(failure.hasMembers);
}

// Every cut of a valid body fails cleanly; no prefix is mistaken for a whole.
TEST(Protocol, EveryPrefixFails) {
  RoomResponse full;
  full.roomCode = "ABCDEFGH";
  full.token = "t";
  full.memberId = "me";
  full.hasMembers = true;
  // One member with a cell and one without, so cuts land inside pixels, inside a tail and between
  // members. A cut exactly after the first member still fails, because the count promises two.
  full.members.push_back(sampleMember("a", 1));
  full.members.push_back(sampleMember("bb", 0));
  std::string body = encodeRoomResponse(full);
  for (size_t n = 0; n < body.size(); ++n) {
    std::string cut = body.substr(0, n);
    EXPECT_THROW(decodeRoomResponse(cut), RoomError) << n;
  }
  RoomRequest request;
  request.op = 3;
  request.roomCode = "ABCDEFGH";
  request.token = "t";
  request.hasUpdate = true;
  // With an update, a cell and a hint target present, the cuts pass through every optional part of
  // a request. The hint comes last, so even losing its final byte must be noticed.
  request.update = sampleUpdate(1);
  request.hint = {1, 2, "bb", 3, 4};
  std::string req = encodeRoomRequest(request);
  for (size_t n = 0; n < req.size(); ++n) EXPECT_THROW(decodeRoomRequest(req.substr(0, n)), RoomError) << n;
}

TEST(Protocol, RequestRoundTrip) {
  RoomRequest r;
  r.op = 2;
  r.roomCode = "ABCDEFGH";
  r.token = "";
  r.hasUpdate = true;
  r.update = sampleUpdate(8);
  // A 64-byte target is the longest accepted, and -1 checks that the value keeps its sign.
  r.hint = {9, 1, std::string(64, 'm'), -1, 0};
  EXPECT_EQ(decodeRoomRequest(encodeRoomRequest(r)), r);
  RoomRequest bare;
  bare.op = 99;  // unknown ops travel; the service decides
  EXPECT_EQ(decodeRoomRequest(encodeRoomRequest(bare)), bare);
}

TEST(Protocol, RequestLimits) {
  // Returns the RoomError text, or "" when the request passes. The extra bytes are appended after
  // encoding, to test data left over behind a complete request.
  auto failure = [](const RoomRequest& r, std::string extra = "") -> std::string {
    try {
      decodeRoomRequest(encodeRoomRequest(r) + extra);
    } catch (const RoomError& e) {
      return e.what();
    }
    return "";
  };
  // Starts from a request that decodes and applies the change last. The content hash is not
  // recomputed afterwards; the cases expected to pass alter only fields outside it.
  auto with = [](auto change) {
    RoomRequest r;
    r.op = 3;
    r.hasUpdate = true;
    r.update = sampleUpdate(1);
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    RoomRequest request;
    const char* text;
  };
  // Accepted and refused lengths sit on either side of each limit, such as 16 and 17 for the room
  // code. A cell of 8191 bytes is a bad cell, while one of 8193 is over the limit.
  const Case cases[] = {
      {"room code 16", with([](RoomRequest& r) { r.roomCode.assign(16, 'A'); }), ""},
      {"room code 17", with([](RoomRequest& r) { r.roomCode.assign(17, 'A'); }), requesttext::kOverLimit},
      {"token 128", with([](RoomRequest& r) { r.token.assign(128, 't'); }), ""},
      {"token 129", with([](RoomRequest& r) { r.token.assign(129, 't'); }), requesttext::kOverLimit},
      {"target 64", with([](RoomRequest& r) { r.hint.target.assign(64, 'm'); }), ""},
      {"target 65", with([](RoomRequest& r) { r.hint.target.assign(65, 'm'); }), requesttext::kOverLimit},
      {"name 512", with([](RoomRequest& r) { r.update.playerName.assign(512, 'n'); }), ""},
      {"name 513", with([](RoomRequest& r) { r.update.playerName.assign(513, 'n'); }), requesttext::kOverLimit},
      {"roster 513", with([](RoomRequest& r) { r.update.roster.assign(513, '1'); }), requesttext::kOverLimit},
      {"game key 513", with([](RoomRequest& r) { r.update.gameKey.assign(513, 'k'); }), requesttext::kOverLimit},
      {"nine cells", with([](RoomRequest& r) {
         // Keeps the one sample cell and adds eight full-sized ones with index 0, so the count is
         // the only thing wrong.
         r.update.cells.resize(9, {0, pixels(0)});
       }),
       requesttext::kTooManyCells},
      {"cell index 8", with([](RoomRequest& r) { r.update.cells[0].cellIndex = 8; }), requesttext::kBadCell},
      {"short cell", with([](RoomRequest& r) { r.update.cells[0].pixels.resize(8191); }), requesttext::kBadCell},
      {"long cell", with([](RoomRequest& r) { r.update.cells[0].pixels.resize(8193); }), requesttext::kOverLimit},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.request), c.text) << c.what;
  EXPECT_EQ(failure(with([](RoomRequest&) {}), "x"), requesttext::kTrailing);
  std::string wrongMagic = encodeRoomRequest(with([](RoomRequest&) {}));
  // Byte 3 is the last of the magic, turning "ZQM1" into "ZQM2" with the rest of the request
  // intact.
  wrongMagic[3] = '2';
  EXPECT_THROW(decodeRoomRequest(wrongMagic), RoomError);
}

}  // namespace
}  // namespace qelt
