/*
 * Hit-tests a click in a fixed order: title-bar buttons, open menu, teammates' rows, then the
 * local row. Selection and menu state change directly in the shared AppState, and hints go out
 * through its room. Closing, minimising and running a menu item are only reported in the returned
 * ClickOutcome, so the caller has to act on it.
 */
#include "app/panel_clicks.hpp"

#include "platform/platform.hpp"
#include "ui/panel/geometry.hpp"

namespace qelt {
namespace {

// Clicks on a teammate's row: tiles and cells send pick hints, the name strip asks to pair.
bool clickTeammateRows(int x, int y) {
  AppState& a = app();
  if (!a.roomView.connected || a.screenshotTestMode) return false;
  const int local = LocalRow();
  for (int r = 0; r < 5; ++r) {
    if (r == local || RowIsForeign(r)) continue;
    const RoomMember* m = RowMember(r);
    if (!m || !m->active || m->update.heroId != 0) continue;
    const auto hint = [&](PickHintKind kind, int value, uint64_t hash) {
      a.room.SendHint(kind, m->memberId, value, hash);
      return true;
    };
    // The tiles have no slot number, so fixed negative values tell them apart: -2 for tile 1, -3
    // for tile 2, while a candidate cell sends its own slot. The hash comes from the member's last
    // update and ties the hint to the content that was clicked.
    if (TileShown(r, 1) && contains(TileRect(r, 1), x, y)) return hint(PickHintKind::PickCell, -2, m->update.contentHash);
    if (TileShown(r, 2) && contains(TileRect(r, 2), x, y)) return hint(PickHintKind::PickCell, -3, m->update.contentHash);
    if (const auto* cells = MemberCandidates(r)) {
      for (const CandidateCell& c : *cells) {
        if (contains(CandidateRect(r, c.slot), x, y)) return hint(PickHintKind::PickCell, c.slot, m->update.contentHash);
      }
    }
    if (contains(nameStripRect(r), x, y)) return hint(PickHintKind::PairRequest, -1, 0);
  }
  return false;
}

bool clickLocalRow(int x, int y) {
  AppState& a = app();
  const int local = LocalRow();
  if (RowIsForeign(local)) return false;
  // Only a click that changes the selection makes it the user's own; a stray
  // click must not keep a hinted selection alive past unpairing.
  auto toggle = [&](int target) {
    // With slot 3 selected, a click on slot 3 gives kTargetNone and a click on slot 5 gives 5.
    a.selectedTarget = a.selectedTarget == target ? kTargetNone : target;
    a.selectionFromHint = false;
  };
  if (contains(TileRect(local, 0), x, y)) {
    toggle(kTargetRandom);
  } else if (TileShown(local, 1) && contains(TileRect(local, 1), x, y)) {
    toggle(kTargetReroll);
  } else if (TileShown(local, 2) && contains(TileRect(local, 2), x, y)) {
    toggle(kTargetSkin);
  } else {
    for (const CandidateCell& c : a.candidates.cells) {
      if (contains(CandidateRect(local, c.slot), x, y)) {
        toggle(c.slot);
        // Only candidate cells stamp the time; the three tiles above leave it as it was.
        a.selectionTime = platform::tickCount64();
        return true;
      }
    }
    return false;
  }
  return true;
}

}  // namespace

ClickOutcome handleClick(int x, int y) {
  AppState& a = app();
  ClickOutcome out;
  if (contains(closeBoxRect(), x, y)) return {ClickOutcome::Close};
  if (contains(minimiseBoxRect(), x, y)) return {ClickOutcome::Minimise};
  if (contains(MenuButtonRect(), x, y)) {
    a.menuOpen = !a.menuOpen;
    return {ClickOutcome::MenuToggled};
  }
  // A click outside the items closes the menu and still falls through to the rows. A row hit then
  // replaces the kind MenuClosed with HintSent or Selection, and menuClosed alone keeps the fact
  // that the menu went away.
  if (a.menuOpen) {
    a.menuOpen = false;
    out.menuClosed = true;
    for (int i = 0; i < menuItemCount(); ++i) {
      if (contains(MenuItemRect(i), x, y)) return {ClickOutcome::MenuItem, i, true};
    }
    out.kind = ClickOutcome::MenuClosed;
  }
  // Once the local pick is confirmed the rows take no clicks, but a menu closed above is still
  // reported.
  if (localPickConfirmed()) return out;
  if (clickTeammateRows(x, y)) {
    out.kind = ClickOutcome::HintSent;
    return out;
  }
  if (clickLocalRow(x, y)) out.kind = ClickOutcome::Selection;
  return out;
}

}  // namespace qelt
