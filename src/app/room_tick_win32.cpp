#include "app/room_tick_win32.hpp"

#include "app/cue_win32.hpp"
#include "app/panel_window_win32.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "room/hints.hpp"
#include "room/room_update.hpp"
#include "ui/panel/panel_model.hpp"

namespace qelt {
namespace {

constexpr uint64_t kPublishEveryMs = 700;
constexpr uint64_t kMessageMs = 6000;

void showRoomMessage(std::wstring text, uint64_t now) {
  app().roomMessage = std::move(text);
  app().roomMessageUntil = now + kMessageMs;
}

// A hint a teammate addressed to this user becomes the selection when it
// still matches the cells the sender saw.
void lookAtHint(const RoomMember& own, uint64_t now) {
  AppState& a = app();
  if (!takeNewHint(own, a.hintMemory)) return;
  const MemberUpdate fresh = buildLocalUpdate(now);
  HintContext context;
  context.connected = a.roomView.connected;
  context.candidates = &a.candidates;
  context.contentHash = fresh.contentHash;
  context.candidatesSent = (fresh.flags & kFlagCandidates) != 0;
  context.screenshotTestMode = a.screenshotTestMode;
  context.localPickConfirmed = localPickConfirmed();
  context.showReroll = a.showReroll;
  context.showSkin = a.showSkin;
  if (!hintAccepted(own, context)) return;
  a.selectedTarget = own.hintValue;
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
  if (now - a.lastPublishAt >= kPublishEveryMs) {
    PublishNow();
    a.lastPublishAt = now;
  }
  if (!a.room.CopyView(a.roomView)) return;
  if (!a.roomView.statusText.empty()) showRoomMessage(decodeUtf8(a.roomView.statusText), now);
  a.teammateCells = decodeMemberCells(a.roomView.members);
  const RoomMember* own = ownMember();
  if (a.selectionFromHint && !hintedSelectionStays(a.roomView.connected, own)) {
    a.selectedTarget = kTargetNone;
    a.selectionFromHint = false;
    hideCue();
  }
  if (own) lookAtHint(*own, now);
  if (a.sizingActive) invalidatePanel();
  else FitPanel();
}

}  // namespace qelt
