#include "room/protocol.hpp"

#include "room/wire.hpp"

namespace qelt {

namespace wire {

uint32_t Reader::u32() {
  if (remaining() < 4) throw RoomError(texts_.incomplete);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
  pos_ += 4;
  return v;
}

uint64_t Reader::u64() {
  if (remaining() < 8) throw RoomError(texts_.incomplete);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
  pos_ += 8;
  return v;
}

std::string Reader::bytes(size_t limit) {
  uint32_t count = u32();
  if (count > limit || count > remaining()) throw RoomError(texts_.overLimit);
  std::string out(data_.substr(pos_, count));
  pos_ += count;
  return out;
}

}  // namespace wire

namespace {

struct DecodeTexts {
  wire::ReaderTexts reader;
  const char* version;
  const char* tooManyCells;
  const char* badCell;
  const char* trailing;
};

constexpr DecodeTexts kResponseTexts{{roomtext::kIncomplete, roomtext::kOverLimit},
                                     roomtext::kVersion,
                                     roomtext::kTooManyCells,
                                     roomtext::kBadCell,
                                     roomtext::kTrailing};
constexpr DecodeTexts kRequestTexts{{requesttext::kIncomplete, requesttext::kOverLimit},
                                    requesttext::kVersion,
                                    requesttext::kTooManyCells,
                                    requesttext::kBadCell,
                                    requesttext::kTrailing};

void appendMemberUpdate(std::string& out, const MemberUpdate& u) {
  wire::putU64(out, u.userId);
  wire::putI32(out, u.slotId);
  wire::putI32(out, u.teamId);
  wire::putI32(out, u.colorIndex);
  wire::putU64(out, u.heroId);
  wire::putBytes(out, u.gameKey);
  wire::putBytes(out, u.roster);
  wire::putBytes(out, u.playerName);
  wire::putU32(out, u.flags);
  wire::putU64(out, u.contentHash);
  wire::putI32(out, u.focusCell);
  wire::putU32(out, static_cast<uint32_t>(u.cells.size()));
  for (const CellImage& c : u.cells) {
    wire::putU32(out, c.cellIndex);
    wire::putBytes(out, c.pixels);
  }
}

void appendPickHint(std::string& out, const PickHint& h) {
  wire::putU64(out, h.hintId);
  wire::putU32(out, h.kind);
  wire::putBytes(out, h.target);
  wire::putI32(out, h.value);
  wire::putU64(out, h.hash);
}

size_t memberUpdateSize(const MemberUpdate& u) {
  size_t n = 8 + 4 * 3 + 8 + 12 + u.gameKey.size() + u.roster.size() + u.playerName.size() + 4 + 8 + 4 + 4;
  for (const CellImage& c : u.cells) n += 8 + c.pixels.size();
  return n;
}

MemberUpdate readMemberUpdate(wire::Reader& r, const DecodeTexts& t) {
  MemberUpdate u;
  u.userId = r.u64();
  u.slotId = r.i32();
  u.teamId = r.i32();
  u.colorIndex = r.i32();
  u.heroId = r.u64();
  u.gameKey = r.bytes(kMaxUpdateTextBytes);
  u.roster = r.bytes(kMaxUpdateTextBytes);
  u.playerName = r.bytes(kMaxUpdateTextBytes);
  u.flags = r.u32();
  u.contentHash = r.u64();
  u.focusCell = r.i32();
  uint32_t count = r.u32();
  if (count > kMaxCells) throw RoomError(t.tooManyCells);
  u.cells.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    CellImage c;
    c.cellIndex = r.u32();
    c.pixels = r.bytes(kCellPixelBytes);
    if (c.cellIndex > kMaxCellIndex || c.pixels.size() != kCellPixelBytes) throw RoomError(t.badCell);
    u.cells.push_back(std::move(c));
  }
  return u;
}

void readMagic(wire::Reader& r, std::string_view body, const DecodeTexts& t) {
  if (body.size() < 8 || r.u32() != kRoomMagic) throw RoomError(t.version);
}

}  // namespace

PickHint emptyHint() { return PickHint{}; }

std::string encodeMemberUpdate(const MemberUpdate& update) {
  std::string out;
  out.reserve(memberUpdateSize(update));
  appendMemberUpdate(out, update);
  return out;
}

std::string encodePickHint(const PickHint& hint) {
  std::string out;
  appendPickHint(out, hint);
  return out;
}

std::string encodeRoomRequest(RoomOp op, std::string_view roomCode, std::string_view token, uint64_t revision,
                              const MemberUpdate* update, const PickHint& hint) {
  std::string out;
  out.reserve(64 + roomCode.size() + token.size() + hint.target.size() + (update ? memberUpdateSize(*update) : 0));
  wire::putU32(out, kRoomMagic);
  wire::putU32(out, static_cast<uint32_t>(op));
  wire::putBytes(out, roomCode);
  wire::putBytes(out, token);
  wire::putU64(out, revision);
  wire::putBool(out, update != nullptr);
  if (update) appendMemberUpdate(out, *update);
  appendPickHint(out, hint);
  return out;
}

std::string encodeRoomRequest(const RoomRequest& request) {
  return encodeRoomRequest(static_cast<RoomOp>(request.op), request.roomCode, request.token, request.revision,
                           request.hasUpdate ? &request.update : nullptr, request.hint);
}

RoomResponse decodeRoomResponse(std::string_view body) {
  const DecodeTexts& t = kResponseTexts;
  wire::Reader r(body, t.reader);
  readMagic(r, body, t);
  RoomResponse out;
  out.status = r.u32();
  out.message = r.bytes(kMaxMessageBytes);
  if (out.status != 0) return out;
  out.roomCode = r.bytes(kMaxRoomCodeBytes);
  out.token = r.bytes(kMaxTokenBytes);
  out.memberId = r.bytes(kMaxMemberIdBytes);
  out.revision = r.u64();
  out.hasMembers = r.flag();
  if (out.hasMembers) {
    uint32_t count = r.u32();
    if (count > kMaxMembers) throw RoomError(roomtext::kTooManyMembers);
    out.members.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      RoomMember m;
      m.memberId = r.bytes(kMaxMemberIdBytes);
      m.update = readMemberUpdate(r, t);
      m.pairedWith = r.bytes(kMaxMemberIdBytes);
      m.linkState = r.u32();
      m.active = r.flag();
      m.hintValue = r.i32();
      m.hintId = r.u64();
      m.hintFrom = r.bytes(kMaxMemberIdBytes);
      m.hintHash = r.u64();
      out.members.push_back(std::move(m));
    }
  }
  if (!r.atEnd()) throw RoomError(t.trailing);
  return out;
}

std::string encodeRoomResponse(const RoomResponse& response) {
  std::string out;
  size_t size = 64 + response.message.size();
  for (const RoomMember& m : response.members) size += 64 + memberUpdateSize(m.update);
  out.reserve(size);
  wire::putU32(out, kRoomMagic);
  wire::putU32(out, response.status);
  wire::putBytes(out, response.message);
  if (response.status != 0) return out;
  wire::putBytes(out, response.roomCode);
  wire::putBytes(out, response.token);
  wire::putBytes(out, response.memberId);
  wire::putU64(out, response.revision);
  wire::putBool(out, response.hasMembers);
  if (!response.hasMembers) return out;
  wire::putU32(out, static_cast<uint32_t>(response.members.size()));
  for (const RoomMember& m : response.members) {
    wire::putBytes(out, m.memberId);
    appendMemberUpdate(out, m.update);
    wire::putBytes(out, m.pairedWith);
    wire::putU32(out, m.linkState);
    wire::putBool(out, m.active);
    wire::putI32(out, m.hintValue);
    wire::putU64(out, m.hintId);
    wire::putBytes(out, m.hintFrom);
    wire::putU64(out, m.hintHash);
  }
  return out;
}

RoomRequest decodeRoomRequest(std::string_view body) {
  const DecodeTexts& t = kRequestTexts;
  wire::Reader r(body, t.reader);
  readMagic(r, body, t);
  RoomRequest out;
  out.op = r.u32();
  out.roomCode = r.bytes(kMaxRoomCodeBytes);
  out.token = r.bytes(kMaxTokenBytes);
  out.revision = r.u64();
  out.hasUpdate = r.flag();
  if (out.hasUpdate) out.update = readMemberUpdate(r, t);
  out.hint.hintId = r.u64();
  out.hint.kind = r.u32();
  out.hint.target = r.bytes(kMaxMemberIdBytes);
  out.hint.value = r.i32();
  out.hint.hash = r.u64();
  if (!r.atEnd()) throw RoomError(t.trailing);
  return out;
}

MemberUpdate decodeMemberUpdate(std::string_view bytes) {
  wire::Reader r(bytes, kRequestTexts.reader);
  MemberUpdate u = readMemberUpdate(r, kRequestTexts);
  if (!r.atEnd()) throw RoomError(kRequestTexts.trailing);
  return u;
}

uint64_t contentHash(std::string_view gameKey, const std::vector<CellImage>& cells) {
  uint64_t h = 0x14650fb0739d0383ull;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
  for (char c : gameKey) mix(static_cast<uint8_t>(c));
  for (const CellImage& cell : cells) {
    mix(static_cast<uint8_t>(cell.cellIndex & 0xFF));
    for (char c : cell.pixels) mix(static_cast<uint8_t>(c));
  }
  return h;
}

uint64_t contentHash(const MemberUpdate& update) { return contentHash(update.gameKey, update.cells); }

uint16_t packRgb565(uint32_t argb) {
  uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

uint32_t expandRgb565(uint16_t value) {
  uint32_t r = (value >> 11) & 0x1F, g = (value >> 5) & 0x3F, b = value & 0x1F;
  return 0xFF000000u | (r * 255 / 31) << 16 | (g * 255 / 63) << 8 | (b * 255 / 31);
}

std::vector<uint32_t> expandCellPixels(std::string_view pixels) {
  std::vector<uint32_t> out(pixels.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    uint16_t v =
        static_cast<uint16_t>(static_cast<uint8_t>(pixels[2 * i]) | static_cast<uint8_t>(pixels[2 * i + 1]) << 8);
    out[i] = expandRgb565(v);
  }
  return out;
}

}  // namespace qelt
