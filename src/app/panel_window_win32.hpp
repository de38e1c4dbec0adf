// The window side of the panel layout: fitting the panel into the work area,
// the check boxes and the tooltip tools over the local candidate cells.
#pragma once

#include <windows.h>

namespace qelt {

// Sizes the panel for its content and zoom (within the work area), keeps it
// topmost and repaints it; IfResized when the content is known unchanged, and
// then it neither places nor repaints a panel that has its size already.
enum class Repaint { Always, IfResized };
void FitPanel(Repaint repaint = Repaint::Always);
// Fits again when the last fit found the panel minimised or it has moved onto
// another monitor since: on a restore and on a move, not on every tick.
void FitPanelIfStale();
// Puts the panel back at the top of the topmost band, which a window brought to
// the front may have taken (under Wine without a window manager, any window);
// unless always, nothing while the window in front is the one it was last put
// back over.
void KeepPanelOnTop(bool always);
void LayoutCheckboxes();
void ResetTooltipTools();
// Mouse messages of the main window, passed on to the tooltip of the cell under the pointer.
void relayToTooltip(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void invalidatePanel();

}  // namespace qelt
