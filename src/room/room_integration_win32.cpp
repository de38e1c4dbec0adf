/*
 * Runs the panel's share of the online room, one RoomTick at a time. A tick hands the local update
 * to the room client at intervals, then copies the room view and stops there if nothing changed.
 * After a change it refreshes the status message and teammates' cells, drops a hint-made selection
 * whose pairing has ended, and only then considers a new hint.
 */
#include "room/room_integration.hpp"

#include <windows.h>

#include "app/app_state.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "recognition/live_capture.hpp"
#include "room/room_update.hpp"
#include "ui/panel/layout.hpp"
#include "ui/panel/layout_win32.hpp"

namespace qelt {
namespace {

constexpr uint64_t kPublishEveryMs = 700;
constexpr uint64_t kMessageMs = 6000;

uint64_t lastPublishAt = 0;
uint64_t lastHintId = 0;

bool hintTargetExists(int value) {
  const AppState& a = app();
  if (value == kTargetReroll) return a.showReroll;
  if (value == kTargetSkin) return a.showSkin;
  for (const CandidateCell& c : a.candidates.cells) {
    if (c.slot == value) return true;
  }
  return false;
}

void showRoomMessage(std::wstring text, uint64_t now) {
  app().roomMessage = std::move(text);
  app().roomMessageUntil = now + kMessageMs;
}

// A hint a teammate addressed to this user becomes the selection when it
// still matches the cells the sender saw.
void acceptHint(const RoomMember& own, uint64_t now) {
  AppState& a = app();
  if (own.hintId == 0 || own.hintId == lastHintId) return;
  // Recorded before the checks below, so a hint that fails them is dropped and not tried again
  // when the view next changes.
  lastHintId = own.hintId;
  const MemberUpdate fresh = buildLocalUpdate(now);
  const int value = own.hintValue;
  // The hash is compared with an update built now: once the cells have changed, the same value
  // could point at a different cell.
  if (!a.roomView.connected || !own.active || own.hintHash != fresh.contentHash || !(fresh.flags & kFlagCandidates) ||
      a.screenshotTestMode || localPickConfirmed() || !hintTargetExists(value)) {
    return;
  }
  a.selectedTarget = value;
  a.selectionFromHint = true;
  a.selectionTime = now;
  showRoomMessage(L"收到队友选择提示 · 请在游戏里确认点击", now);
  updateCue();
}

}  // namespace

MemberUpdate buildLocalUpdate(uint64_t now) {
  const AppState& a = app();
  UpdateContext context;
  context.now = now;
  context.candidatesTime = a.candidatesTime;
  context.showReroll = a.showReroll;
  context.showSkin = a.showSkin;
  context.paused = a.paused;
  context.screenshotTestMode = a.screenshotTestMode;
  context.selectedTarget = a.selectedTarget;
  return BuildUpdate(a.session, a.candidates, context);
}

void PublishNow() { app().room.PublishUpdate(buildLocalUpdate(platform::tickCount64())); }

void RoomTick() {
  AppState& a = app();
  const uint64_t now = platform::tickCount64();
  if (now - lastPublishAt >= kPublishEveryMs) {
    PublishNow();
    lastPublishAt = now;
  }
  // Ending here on an unchanged view also keeps an old status text from being shown again, and its
  // 6000 ms restarted, on every tick.
  if (!a.room.CopyView(a.roomView)) return;
  if (!a.roomView.statusText.empty()) showRoomMessage(decodeUtf8(a.roomView.statusText), now);
  a.teammateCells = decodeMemberCells(a.roomView.members);
  const RoomMember* own = ownMember();
  if (a.selectionFromHint && !(a.roomView.connected && own && !own->pairedWith.empty() && own->active)) {
    a.selectedTarget = kTargetNone;
    a.selectionFromHint = false;
    hideCue();
  }
  if (own) acceptHint(*own, now);
  if (a.sizingActive) invalidatePanel();
  else FitPanel();
}

}  // namespace qelt
