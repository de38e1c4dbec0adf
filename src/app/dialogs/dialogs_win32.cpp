#include "app/dialogs/dialogs.hpp"

namespace qelt {

// The dialogs are not built yet: nothing is chosen, nothing opens.
void startCalibration() {}

LRESULT CALLBACK CalibrationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace qelt
