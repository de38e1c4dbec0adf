/*
 * Edits one loaded room in memory and converts it to and from its stored record. Members refer to
 * one another by id, in pairedWith, requested and hintFrom, so an edit to one entry often has to
 * touch others. The editing steps raise the revision when they change something, and queue update
 * writes and drops in RoomEffects for the caller to commit. Pointers and references to members
 * lead into room.members, so adding or removing a member may invalidate them. The size functions
 * at the end run the same encoder that writes the record, so their figures follow its format.
 */
#include "room_state.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

#include "room/wire.hpp"

namespace qelt::server {

namespace {

// Dissolves `member`'s pairing on both sides.
bool dissolvePairing(RoomMeta& room, MemberState& member) {
  if (member.pairedWith.empty()) return false;
  // The partner is cleared only if it points back. A partner already paired with someone else
  // keeps that pairing.
  if (MemberState* partner = findMember(room, member.pairedWith); partner && partner->pairedWith == member.memberId)
    partner->pairedWith.clear();
  member.pairedWith.clear();
  return true;
}

// The default hintValue of -1 is refused, so a relayed pick can't look like an entry that never
// received one.
bool validPickValue(int32_t v) { return (v >= 0 && v <= 7) || v == -2 || v == -3; }

// now - then, saturated: records read back from storage may hold any time.
int64_t since(int64_t now, int64_t then) {
  int64_t d;
  // With now = 1000 and then = INT64_MIN the difference doesn't fit. It becomes INT64_MAX, which
  // counts as silent for longer than any limit. A far future time saturates the other way and
  // counts as recent.
  if (__builtin_sub_overflow(now, then, &d)) return then < 0 ? INT64_MAX : INT64_MIN;
  return d;
}

}  // namespace

UpdateDigest updateDigest(std::string_view encodedUpdate) {
  UpdateDigest d;
  SHA256(reinterpret_cast<const unsigned char*>(encodedUpdate.data()), encodedUpdate.size(), d.data());
  return d;
}

bool ageRoom(RoomMeta& room, int64_t now, const RoomLimits& limits, RoomEffects& fx) {
  // Returns before any member is touched, because the caller deletes the whole room.
  if (since(now, room.createdAt) >= limits.roomLifetimeMs) return false;
  // Ids are gathered first because removeMember erases from room.members, which would break a loop
  // running over it.
  std::vector<std::string> silent;
  for (const MemberState& m : room.members)
    if (since(now, m.lastSeen) >= limits.memberTimeoutMs) silent.push_back(m.memberId);
  for (const std::string& id : silent) removeMember(room, id, fx);
  for (MemberState& m : room.members) {
    // With the default limits, a member silent for 25 s turns inactive but stays, and one silent
    // for 60 s has already been removed above. Only a flip raises the revision, so repeated ageing
    // doesn't make clients fetch the list again.
    bool active = since(now, m.lastSeen) < limits.activeWindowMs;
    if (active != m.active) {
      m.active = active;
      ++room.revision;
    }
  }
  return !room.members.empty();
}

MemberState* findMember(RoomMeta& room, std::string_view memberId) {
  for (MemberState& m : room.members)
    if (m.memberId == memberId) return &m;
  return nullptr;
}

MemberState* findByToken(RoomMeta& room, std::string_view token) {
  // Without this, an empty token would match a member whose stored token is empty.
  if (token.empty()) return nullptr;
  // The loop doesn't stop at a match, so its duration doesn't show which member matched.
  MemberState* found = nullptr;
  for (MemberState& m : room.members)
    if (m.token.size() == token.size() && CRYPTO_memcmp(m.token.data(), token.data(), token.size()) == 0) found = &m;
  return found;
}

// Checks neither the member limit nor a duplicate id; join does both before calling. The returned
// reference holds until room.members next changes.
MemberState& addMember(RoomMeta& room, std::string memberId, std::string token, int64_t now, RoomEffects& fx) {
  MemberState m;
  m.memberId = std::move(memberId);
  m.token = std::move(token);
  m.lastSeen = now;
  m.active = true;
  // Until the member sends one, its entry carries the default update.
  std::string bytes = encodeMemberUpdate(MemberUpdate{});
  m.updateDigest = updateDigest(bytes);
  m.updateBytes = static_cast<uint32_t>(bytes.size());
  fx.putUpdates.emplace_back(m.memberId, std::move(bytes));
  room.members.push_back(std::move(m));
  ++room.revision;
  return room.members.back();
}

void removeMember(RoomMeta& room, std::string_view memberId, RoomEffects& fx) {
  MemberState* gone = findMember(room, memberId);
  if (!gone) return;
  dissolvePairing(room, *gone);
  // The id is copied because memberId may view the string inside the entry about to be erased, as
  // it does when leave calls this.
  std::string id = gone->memberId;
  for (MemberState& m : room.members)
    if (m.requested == id) m.requested.clear();
  std::erase_if(room.members, [&](const MemberState& m) { return m.memberId == id; });
  // An update queued earlier in the same step is withdrawn, so the member isn't both written and
  // dropped.
  std::erase_if(fx.putUpdates, [&](const auto& p) { return p.first == id; });
  fx.dropUpdates.push_back(id);
  fx.removedMembers.push_back(id);
  ++room.revision;
}

void touchMember(RoomMeta& room, MemberState& member, int64_t now) {
  // A request carrying an earlier time than the last one must not make the member look silent for
  // longer.
  member.lastSeen = std::max(member.lastSeen, now);
  if (!member.active) {
    member.active = true;
    ++room.revision;
  }
}

void storeUpdate(RoomMeta& room, MemberState& member, const MemberUpdate& update, RoomEffects& fx) {
  std::string bytes = encodeMemberUpdate(update);
  UpdateDigest d = updateDigest(bytes);
  // The digest stands in for the stored bytes, which aren't loaded here. A new member sending the
  // default update also ends here, since addMember has queued it already.
  if (d == member.updateDigest) return;
  member.updateDigest = d;
  member.updateBytes = static_cast<uint32_t>(bytes.size());
  // Keeps one queued write per member: on create or join, the real update replaces the default
  // that addMember queued.
  std::erase_if(fx.putUpdates, [&](const auto& p) { return p.first == member.memberId; });
  fx.putUpdates.emplace_back(member.memberId, std::move(bytes));
  ++room.revision;
}

void applyHint(RoomMeta& room, MemberState& from, const PickHint& hint) {
  if (hint.hintId == 0 || hint.hintId <= from.lastClientHintId) return;
  // The id is used up before the hint is examined, so a hint refused below isn't tried again under
  // the same id. After 5, another 5 is ignored and 6 goes on.
  from.lastClientHintId = hint.hintId;
  switch (static_cast<PickHintKind>(hint.kind)) {
    case PickHintKind::PairRequest: {
      MemberState* target = findMember(room, hint.target);
      if (!target || target == &from || from.pairedWith == target->memberId) return;
      // Pairing takes a request from both sides. A asks for B, which sets A's requested; when B
      // then asks for A, this test holds, both leave their old partners and point at each other.
      if (target->requested == from.memberId) {
        dissolvePairing(room, from);
        dissolvePairing(room, *target);
        from.pairedWith = target->memberId;
        target->pairedWith = from.memberId;
        from.requested.clear();
        target->requested.clear();
        ++room.revision;
      } else if (from.requested != target->memberId) {
        // A member has one open request, so a new one replaces the last.
        from.requested = target->memberId;
        ++room.revision;
      }
      return;
    }
    case PickHintKind::Unpair: {
      bool changed = dissolvePairing(room, from);
      // Unpairing also withdraws this member's own open request, but not requests others made to
      // it.
      if (!from.requested.empty()) {
        from.requested.clear();
        changed = true;
      }
      if (changed) ++room.revision;
      return;
    }
    case PickHintKind::PickCell: {
      MemberState* target = findMember(room, hint.target);
      if (!target || target == &from || from.pairedWith != target->memberId || target->pairedWith != from.memberId ||
          !validPickValue(hint.value))
        return;
      // The pick is written on the partner's entry, which holds one hint at a time; a newer pick
      // overwrites it.
      target->hintValue = hint.value;
      // Ids come from one counter for the room, so picking the same value twice still gives the
      // receiver a new id.
      target->hintId = room.nextHintId++;
      target->hintFrom = from.memberId;
      target->hintHash = hint.hash;
      ++room.revision;
      return;
    }
    default:
      return;
  }
}

std::vector<RoomMember> memberList(const RoomMeta& room, std::string_view viewer,
                                   const std::map<std::string, std::shared_ptr<const std::string>>& updates) {
  // Stays null if the viewer isn't a member; every linkState then keeps its default.
  const MemberState* self = nullptr;
  for (const MemberState& m : room.members)
    if (m.memberId == viewer) self = &m;
  std::vector<RoomMember> out;
  out.reserve(room.members.size());
  for (const MemberState& m : room.members) {
    RoomMember r;
    r.memberId = m.memberId;
    if (auto it = updates.find(m.memberId); it != updates.end() && it->second) {
      try {
        r.update = decodeMemberUpdate(*it->second);
      } catch (const RoomError&) {
        r.update = MemberUpdate{};  // a damaged record must not take the room down
      }
    }
    r.pairedWith = m.pairedWith;
    if (self && &m != self) {
      // 2 means both sides point at each other, 1 that either has asked the other.
      if (self->pairedWith == m.memberId && m.pairedWith == self->memberId)
        r.linkState = 2;
      else if (self->requested == m.memberId || m.requested == self->memberId)
        r.linkState = 1;
    }
    r.active = m.active;
    r.hintValue = m.hintValue;
    r.hintId = m.hintId;
    r.hintFrom = m.hintFrom;
    r.hintHash = m.hintHash;
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

constexpr uint32_t kMetaMagicV1 = 0x314D5251u;  // "QRM1": records written before updateBytes
constexpr uint32_t kMetaMagic = 0x324D5251u;    // "QRM2"
constexpr wire::ReaderTexts kMetaTexts{"room record truncated", "room record field over limit"};

}  // namespace

// decodeRoomMeta reads the fields in exactly this order, so both must change together, under a new
// magic if old records are to stay readable.
std::string encodeRoomMeta(const RoomMeta& room) {
  std::string out;
  wire::putU32(out, kMetaMagic);
  wire::putBytes(out, room.code);
  wire::putU64(out, static_cast<uint64_t>(room.createdAt));
  wire::putU64(out, room.revision);
  wire::putU64(out, room.nextHintId);
  wire::putU32(out, static_cast<uint32_t>(room.members.size()));
  for (const MemberState& m : room.members) {
    wire::putBytes(out, m.memberId);
    wire::putBytes(out, m.token);
    wire::putU64(out, static_cast<uint64_t>(m.lastSeen));
    wire::putBool(out, m.active);
    wire::putBytes(out, m.pairedWith);
    wire::putBytes(out, m.requested);
    wire::putU64(out, m.lastClientHintId);
    wire::putBytes(out, std::string_view(reinterpret_cast<const char*>(m.updateDigest.data()), m.updateDigest.size()));
    wire::putI32(out, m.hintValue);
    wire::putU64(out, m.hintId);
    wire::putBytes(out, m.hintFrom);
    wire::putU64(out, m.hintHash);
    wire::putU32(out, m.updateBytes);
  }
  return out;
}

int64_t roomBytes(const RoomMeta& room) {
  int64_t total = static_cast<int64_t>(encodeRoomMeta(room).size());
  for (const MemberState& m : room.members) total += m.updateBytes;
  return total;
}

namespace {

// The largest record and update the codecs accept: every text at its limit,
// eight cells.
struct Largest {
  int64_t roomRecord = 0;  // without members
  int64_t member = 0;      // a member's share of the record, and its update
};

Largest largest() {
  RoomMeta room;
  room.code.assign(kMaxRoomCodeBytes, 'X');
  Largest out;
  // Encoding the room without and then with one full member gives a member's share by subtraction.
  // It holds for any number of members because the count is a fixed-width field.
  out.roomRecord = static_cast<int64_t>(encodeRoomMeta(room).size());
  MemberState m;
  m.memberId.assign(kMaxMemberIdBytes, 'x');
  m.token.assign(kMaxTokenBytes, 'x');
  m.pairedWith = m.requested = m.hintFrom = m.memberId;
  room.members.push_back(m);
  MemberUpdate u;
  u.gameKey = u.roster = u.playerName = std::string(kMaxUpdateTextBytes, 'x');
  for (uint32_t i = 0; i < kMaxCells; ++i) u.cells.push_back({i, std::string(kCellPixelBytes, '\0')});
  out.member = static_cast<int64_t>(encodeRoomMeta(room).size()) - out.roomRecord +
               static_cast<int64_t>(encodeMemberUpdate(u).size());
  return out;
}

}  // namespace

int64_t reservedBytes(const RoomMeta& room) {
  static const Largest most = largest();
  // Depends on the member count alone, so the reservation changes only when someone joins or
  // leaves, not when an update is stored.
  return most.roomRecord + static_cast<int64_t>(room.members.size()) * most.member;
}

RoomMeta decodeRoomMeta(std::string_view bytes) {
  wire::Reader r(bytes, kMetaTexts);
  uint32_t magic = r.u32();
  if (magic != kMetaMagic && magic != kMetaMagicV1) throw RoomError("room record version");
  RoomMeta room;
  room.code = r.bytes(kMaxRoomCodeBytes);
  room.createdAt = static_cast<int64_t>(r.u64());
  room.revision = r.u64();
  room.nextHintId = r.u64();
  uint32_t count = r.u32();
  // Checked before the loop, so a damaged count can't drive it.
  if (count > kMaxMembers) throw RoomError("room record member count");
  for (uint32_t i = 0; i < count; ++i) {
    MemberState m;
    m.memberId = r.bytes(kMaxMemberIdBytes);
    m.token = r.bytes(kMaxTokenBytes);
    m.lastSeen = static_cast<int64_t>(r.u64());
    m.active = r.flag();
    m.pairedWith = r.bytes(kMaxMemberIdBytes);
    m.requested = r.bytes(kMaxMemberIdBytes);
    m.lastClientHintId = r.u64();
    std::string digest = r.bytes(m.updateDigest.size());
    // The read only caps the length; a shorter digest would leave part of the array unset.
    if (digest.size() != m.updateDigest.size()) throw RoomError("room record digest");
    std::copy(digest.begin(), digest.end(), m.updateDigest.begin());
    m.hintValue = r.i32();
    m.hintId = r.u64();
    m.hintFrom = r.bytes(kMaxMemberIdBytes);
    m.hintHash = r.u64();
    // For an older record the size stays 0 until storeUpdate stores a different update.
    if (magic == kMetaMagic) m.updateBytes = r.u32();
    room.members.push_back(std::move(m));
  }
  if (!r.atEnd()) throw RoomError("room record trailing bytes");
  return room;
}

}  // namespace qelt::server
