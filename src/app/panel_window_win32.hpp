// The window side of the panel layout: fitting the panel into the work area,
// the check boxes and the tooltip tools over the local candidate cells.
#pragma once

namespace qelt {

void FitPanel();
void LayoutCheckboxes();
void ResetTooltipTools();
void invalidatePanel();

}  // namespace qelt
