// Pick voices: which newly seen picks deserve a voice, the built-in clips with
// their bounds checked, and the queue's pacing, all free of the OS.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "logs/session.hpp"

namespace qelt {

struct VoiceTracking {
  std::wstring voiceGameKey;                               // sessionDir + "|" + gameStartKey, or empty
  std::set<std::pair<uint64_t, uint64_t>> announcedPicks;  // (user id, hero id) seen in this game
  bool silenceRequested = false;
};

// The three voice tables: WAVE files back to back; per clip u32 offset, length, ms; per row u32 code, i32 clip.
struct VoiceData {
  std::span<const unsigned char> blob;
  std::span<const unsigned char> clipTable;
  std::span<const unsigned char> voiceMap;
};

struct VoiceClip {
  std::span<const unsigned char> bytes;  // one whole RIFF file, checked to hold its chunks
  uint32_t durationMs = 0;
};

// The tables built into the program.
VoiceData builtInVoices();

// The clip number of a hero code, if it has a voice row.
std::optional<int32_t> voiceClipOf(const VoiceData& voices, uint64_t heroId);

// Clip n, only if its row exists, it lies inside the blob and is a WAVE file whose every chunk lies inside
// its own length (the player reads a file in memory by its headers alone).
std::optional<VoiceClip> voiceClip(const VoiceData& voices, int32_t n);

// Voices are wanted only when switched on and outside screenshot test mode.
inline bool voicesWanted(bool audioEnabled, bool screenshotTestMode) { return audioEnabled && !screenshotTestMode; }

// The clips to queue for picks new in `session`; remembers every pick it sees, even when disabled.
std::vector<int32_t> selectNewVoices(VoiceTracking& tracking, const GameSession& session, bool enabled,
                                     const VoiceData& voices = builtInVoices());

// One pump step at `now` over the queue and its busy time (GetTickCount64 time before which the last started
// clip still plays; 0 = idle): starts the next playable clip once the previous one has had its duration.
// `play` returns whether playback started; `stop` cuts playback off. Returns the clip started, if any.
std::optional<int32_t> pumpVoiceQueue(std::deque<int32_t>& queue, uint64_t& busyUntil, uint64_t now, bool wanted,
                                      const VoiceData& voices,
                                      const std::function<bool(std::span<const unsigned char>)>& play,
                                      const std::function<void()>& stop);

}  // namespace qelt
