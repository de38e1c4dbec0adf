/*
 * Exchanges state with the room on each tick: a local update goes out when due, then a new room
 * view is taken in and its consequences are applied to AppState. decideRoomChange makes the
 * decisions, and RoomTick carries them out on the message, selection, cue and window.
 */
#include "app/room_tick_win32.hpp"

#include "app/cue_win32.hpp"
#include "app/diagnostics_win32.hpp"
#include "app/panel_window_win32.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "room/hints.hpp"
#include "room/room_tick_rules.hpp"
#include "room/room_update.hpp"
#include "ui/panel/panel_model.hpp"

namespace qelt {
namespace {

// What the receiving panel knows when a teammate's hint arrives.
HintContext hintContextNow(uint64_t now) {
  const AppState& a = app();
  const MemberUpdate fresh = buildLocalUpdate(now);
  HintContext context;
  context.connected = a.roomView.connected;
  context.candidates = &a.candidates;
  // Taken from an update built now, not from the last one published, so a hint is judged against
  // the present content.
  context.contentHash = fresh.contentHash;
  context.candidatesSent = (fresh.flags & kFlagCandidates) != 0;
  context.screenshotTestMode = a.screenshotTestMode;
  context.localPickConfirmed = localPickConfirmed();
  context.showReroll = a.showReroll;
  context.showSkin = a.showSkin;
  return context;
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

// Leaves lastPublishAt alone; only RoomTick moves it, so an extra publish from elsewhere does not
// postpone the scheduled one.
void PublishNow() { app().room.PublishUpdate(buildLocalUpdate(platform::tickCount64())); }

void RoomTick() {
  AppState& a = app();
  const uint64_t now = platform::tickCount64();
  // Publishing comes before the CopyView check, which ends the tick when it returns false; placed
  // after it, due updates would wait for the room view.
  if (publishDue(now, a.lastPublishAt, a.roomView)) {
    PublishNow();
    a.lastPublishAt = now;
  }
  if (!a.room.CopyView(a.roomView)) return;
  logRoomChange(a.roomView);
  a.teammateCells = decodeMemberCells(a.roomView.members);
  // The hint context goes in as a callable because building it means building a whole local
  // update.
  const RoomChange change =
      decideRoomChange(a.roomView, a.selectionFromHint, a.hintMemory, now, [now] { return hintContextNow(now); });
  if (change.message) {
    a.roomMessage = *change.message;
    a.roomMessageUntil = change.messageUntil;
  }
  // Clearing must precede accepting: if both are set, the new target survives and its cue is not
  // hidden.
  if (change.clearHintedSelection) {
    a.selectedTarget = kTargetNone;
    a.selectionFromHint = false;
    hideCue();
  }
  if (change.acceptedTarget) {
    a.selectedTarget = *change.acceptedTarget;
    a.selectionFromHint = true;
    a.selectionTime = now;
    updateCue();
  }
  // While the user is sizing the window it is only repainted, since FitPanel would set its size in
  // the middle of the drag.
  if (a.sizingActive) invalidatePanel();
  else FitPanel();
}

}  // namespace qelt
