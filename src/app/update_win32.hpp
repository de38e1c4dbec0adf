// The update path at the panel: the checks the tick starts (soon after the start, then every six hours,
// never while a game window exists), the offer in the footer, the tray tip and the menu, the dialog's
// answer, the download, and the hand-over to the installer; at the start, what became of the last update.
#pragma once
#include <string>
#include <vector>

namespace qelt {

// Once the panel is shown (not in the scripted start forms). "--check-update-now" checks at once.
void startUpdates(const std::vector<std::wstring>& args);
// Timer 1: takes what the update worker finished, starts a check when one is due.
void updateTick();
// The menu item "更新到 x.y.z…".
void runUpdateMenuItem();
// The tray tip's line about the standing offer, with its line break; empty without one.
std::wstring updateTipLine();

}  // namespace qelt
