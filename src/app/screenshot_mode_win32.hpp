// Screenshot test mode: a saved screenshot takes the place of the game; and
// the "--preview" picture of the panel.
#pragma once
#include <string>

namespace qelt {

void chooseScreenshot();
void runScreenshotTest(const std::wstring& path);
// The panel at zoom 1 as a 32-bit top-down BMP file, then the panel closes.
void writePanelPicture(const std::wstring& path);

}  // namespace qelt
