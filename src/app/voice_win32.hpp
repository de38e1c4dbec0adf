// Pick voices: newly picked heroes of the current game announced one after
// another.
#pragma once

namespace qelt {

void onSessionSnapshot();
void pumpVoices();
void stopVoices();
void resetVoiceTracking();
// The menu toggle: stores the setting, and silences everything when off.
void setAudioEnabled(bool on);

}  // namespace qelt
