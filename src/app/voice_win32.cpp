#include "app/voice_win32.hpp"

#include <windows.h>
// after windows.h, which it needs
#include <mmsystem.h>

#include "audio/pick_voice.hpp"
#include "diag/app_log.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"

namespace qelt {
namespace {

bool soundStarted = false;

// The clips are the program's own read-only data, so they outlive any asynchronous playback.
bool playClip(std::span<const unsigned char> wave) {
  soundStarted = true;
  const bool played = PlaySoundW(reinterpret_cast<LPCWSTR>(wave.data()), nullptr, SND_MEMORY | SND_NODEFAULT | SND_ASYNC);
  if (!played) logWarn("voice", "a pick voice could not be played (PlaySound failed)");
  return played;
}

// Before the first clip there is nothing to stop, and asking would load the
// sound libraries (delay-loaded for that reason) into every start.
void silence() {
  if (soundStarted) PlaySoundW(nullptr, nullptr, 0);
}

bool wanted() { return voicesWanted(app().audioEnabled, app().screenshotTestMode); }

}  // namespace

void onSessionSnapshot() {
  AppState& a = app();
  const std::vector<int32_t> clips = selectNewVoices(a.voiceTracking, a.session, wanted());
  if (a.voiceTracking.silenceRequested) stopVoices();
  a.voiceQueue.insert(a.voiceQueue.end(), clips.begin(), clips.end());
}

void pumpVoices() {
  AppState& a = app();
  pumpVoiceQueue(a.voiceQueue, a.voiceBusyUntil, platform::tickCount64(), wanted(), builtInVoices(), playClip, silence);
}

void stopVoices() {
  AppState& a = app();
  silence();
  a.voiceQueue.clear();
  a.voiceBusyUntil = 0;
}

void resetVoiceTracking() {
  stopVoices();
  app().voiceTracking = VoiceTracking{};
}

void setAudioEnabled(bool on) {
  app().audioEnabled = on;
  if (!on) stopVoices();
  writeBoolSetting(L"audio", L"enabled", on);
}

}  // namespace qelt
