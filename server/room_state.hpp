// The room service's rules as pure functions over one room's state: members
// and their tokens, activity and time-outs, pairing, relayed pick hints, and
// the revision that tells clients when to fetch the member list again.
//
// How it works: every request loads the room, ages it to "now" (members
// silent for the member time-out leave, activity is re-evaluated), applies the
// caller's change and stores the room back. The store keeps members' updates
// apart from this record (they are large and rarely change), so the functions
// report which updates to write or drop in RoomEffects. Every change another
// member could see raises `revision`.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "room/protocol.hpp"

namespace qelt::server {

struct RoomLimits {
  int64_t memberTimeoutMs = 60000;
  int64_t activeWindowMs = 20000;
  int64_t roomLifetimeMs = 6 * 3600 * 1000;
};

using UpdateDigest = std::array<uint8_t, 32>;  // SHA-256 of the encoded update

struct MemberState {
  std::string memberId;
  std::string token;
  int64_t lastSeen = 0;  // ms since the epoch, the time of its last request
  bool active = true;    // as last published
  std::string pairedWith;
  std::string requested;  // member this one asked to pair with
  uint64_t lastClientHintId = 0;
  UpdateDigest updateDigest{};
  uint32_t updateBytes = 0;  // size of the stored update, for the memory budget
  int32_t hintValue = -1;
  uint64_t hintId = 0;
  std::string hintFrom;
  uint64_t hintHash = 0;

  bool operator==(const MemberState&) const = default;
};

struct RoomMeta {
  std::string code;
  int64_t createdAt = 0;
  uint64_t revision = 1;
  uint64_t nextHintId = 1;
  std::vector<MemberState> members;  // join order

  bool operator==(const RoomMeta&) const = default;
};

// What a step did besides editing the RoomMeta.
struct RoomEffects {
  std::vector<std::pair<std::string, std::string>> putUpdates;  // member id, encoded MemberUpdate
  std::vector<std::string> dropUpdates;
  std::vector<std::string> removedMembers;
};

UpdateDigest updateDigest(std::string_view encodedUpdate);

// Removes members silent for the time-out and republishes activity. False
// when the room is over: past its lifetime or without members.
bool ageRoom(RoomMeta& room, int64_t now, const RoomLimits& limits, RoomEffects& fx);

MemberState* findMember(RoomMeta& room, std::string_view memberId);
// Constant-time comparison: tokens are secrets.
MemberState* findByToken(RoomMeta& room, std::string_view token);

MemberState& addMember(RoomMeta& room, std::string memberId, std::string token, int64_t now, RoomEffects& fx);
void removeMember(RoomMeta& room, std::string_view memberId, RoomEffects& fx);
// A request from a member: it is seen and active again.
void touchMember(RoomMeta& room, MemberState& member, int64_t now);
// Stores the update; identical bytes change nothing.
void storeUpdate(RoomMeta& room, MemberState& member, const MemberUpdate& update, RoomEffects& fx);
// A hint re-sent after a lost answer (an id not above the last one seen
// from the member) is ignored.
void applyHint(RoomMeta& room, MemberState& from, const PickHint& hint);

// The member list as `viewer` receives it, with updates from `updates`
// (members without a stored update get the default one).
std::vector<RoomMember> memberList(const RoomMeta& room, std::string_view viewer,
                                   const std::map<std::string, std::shared_ptr<const std::string>>& updates);

// What the room weighs in storage: its record and its members' updates.
int64_t roomBytes(const RoomMeta& room);
// What the memory budget holds for the room: its record and every member's
// update at the largest size they may grow to, so that what admitted members
// publish later never takes the rooms past the budget. Never below
// roomBytes().
int64_t reservedBytes(const RoomMeta& room);

// Record codec for shared storage; decoding throws RoomError.
std::string encodeRoomMeta(const RoomMeta& room);
RoomMeta decodeRoomMeta(std::string_view bytes);

}  // namespace qelt::server
