// The window side of the panel layout: fitting the panel into the work area,
// the check boxes and the tooltip tools over the local candidate cells.
#pragma once

#include <windows.h>

namespace qelt {

// Sizes the panel for its content and zoom (within the work area), keeps it
// topmost and repaints it; IfResized when the content is known unchanged.
enum class Repaint { Always, IfResized };
void FitPanel(Repaint repaint = Repaint::Always);
// Fits again when the last fit found the panel minimised or it has moved onto
// another monitor since: on a restore and on a move, not on every tick.
void FitPanelIfStale();
void LayoutCheckboxes();
void ResetTooltipTools();
// Mouse messages of the main window, passed on to the tooltip of the cell under the pointer.
void relayToTooltip(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void invalidatePanel();

}  // namespace qelt
