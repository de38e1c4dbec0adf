// A left click on the panel: the title-bar buttons, the menu, a target of the
// local row (the selection) and a teammate's row (a pick hint or a pairing
// request sent to the room worker). The window finishes what is left.
#pragma once

namespace qelt {

struct ClickOutcome {
  enum Kind { None, Close, Minimise, MenuToggled, MenuItem, MenuClosed, HintSent, Selection } kind = None;
  int menuItem = -1;       // MenuItem: the item to run
  bool menuClosed = false; // the menu was closed by this click
};
ClickOutcome handleClick(int x, int y);

}  // namespace qelt
