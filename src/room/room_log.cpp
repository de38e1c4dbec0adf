/*
 * Turns the difference between two room views into log lines. Each call compares the view with the
 * state kept from the call before and then overwrites that state, so an unchanged view yields no
 * lines.
 */
#include "room/room_log.hpp"

#include "diag/bundle.hpp"

namespace qelt {
std::vector<std::string> roomLogLines(RoomLogState& last, const RoomView& view) {
  std::vector<std::string> lines;
  if (view.connecting && !last.connecting) lines.push_back("connecting");
  if (last.roomCode != view.roomCode) {
    if (view.roomCode.empty()) lines.push_back("left the room");
    else lines.push_back(last.roomCode.empty() ? "in a room (code withheld)" : "in another room (code withheld)");
  }
  if (view.connected != last.connected) lines.push_back(view.connected ? "connected" : "not connected");
  // Going from 3 members to an empty room code logs only the departure, not a count of 0.
  if (!view.roomCode.empty() && view.members.size() != last.members) {
    lines.push_back("members: " + std::to_string(view.members.size()));
  }
  std::string pairedWith;
  std::map<std::string, uint32_t> linkStates;
  for (const RoomMember& m : view.members) {
    if (m.memberId == view.memberId) pairedWith = m.pairedWith;
    linkStates[m.memberId] = m.linkState;
    auto before = last.linkStates.find(m.memberId);
    // A member not seen last time counts as link state 0: arriving with 0 adds no line, arriving
    // with 2 does.
    const uint32_t was = before == last.linkStates.end() ? 0 : before->second;
    if (m.memberId != view.memberId && m.linkState != was) {
      lines.push_back("member " + m.memberId + ": link state " + std::to_string(m.linkState));
    }
  }
  if (pairedWith != last.pairedWith) lines.push_back(pairedWith.empty() ? "pairing ended" : "paired with member " + pairedWith);
  // Both codes: a text may still name the room just left.
  const std::string status = withoutSecret(withoutSecret(view.statusText, view.roomCode), last.roomCode);
  if (view.statusText != last.statusText) lines.push_back("status: " + status);
  // Replaced only after all comparisons. The new map holds current members alone, so one who
  // leaves and returns starts from 0 again.
  last = {view.roomCode, view.connected, view.connecting, view.members.size(), view.statusText, pairedWith,
          std::move(linkStates)};
  return lines;
}

}  // namespace qelt
