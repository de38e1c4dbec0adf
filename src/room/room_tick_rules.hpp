// The room tick's decisions as pure functions of what the tick reads: when
// the local update is published, how long a footer message shows, and what a
// room change does to the footer, to a hinted selection and with a new hint.
// The Win32 tick (app/room_tick_win32.cpp) applies them.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "room/hints.hpp"
#include "room/room_client.hpp"

namespace qelt {

inline constexpr uint64_t kPublishEveryMs = 700;
inline constexpr uint64_t kRoomMessageMs = 6000;
inline constexpr wchar_t kHintAcceptedMessage[] = L"收到队友选择提示 · 请在游戏里确认点击";

// Whether the tick at `now` publishes the local update: only for a room the
// worker is in or going into (starting one publishes at once).
bool publishDue(uint64_t now, uint64_t lastPublishAt, const RoomView& view);

// Whether a footer message that lasts until `until` is still shown at `now`.
bool roomMessageShown(uint64_t now, uint64_t until);

// The first member whose id is the view's own member id, or nullptr.
const RoomMember* ownRoomMember(const RoomView& view);

// What one room change does; fields left empty change nothing.
struct RoomChange {
  std::optional<std::wstring> message;  // the footer's new message, shown until messageUntil
  uint64_t messageUntil = 0;
  bool clearHintedSelection = false;    // no selection, not from a hint, cue hidden
  std::optional<int32_t> acceptedTarget;  // the new selection, from a hint; the cue is updated
};

// A room change at `now`. `hintContext` is asked only when the own member
// carries a hint not looked at yet, which `memory` then records, accepted or
// not.
RoomChange decideRoomChange(const RoomView& view, bool selectionFromHint, HintMemory& memory, uint64_t now,
                            const std::function<HintContext()>& hintContext);

}  // namespace qelt
