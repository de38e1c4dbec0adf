#include "app/voice_win32.hpp"

#include "state/app_state.hpp"
#include "state/settings.hpp"

namespace qelt {

// Voice selection and playback are not built yet; the switch already works.
void onSessionSnapshot() {}
void pumpVoices() {}
void stopVoices() {}
void resetVoiceTracking() { stopVoices(); }

void setAudioEnabled(bool on) {
  app().audioEnabled = on;
  if (!on) stopVoices();
  writeBoolSetting(L"audio", L"enabled", on);
}

}  // namespace qelt
