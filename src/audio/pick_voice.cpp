/*
 * Turns session snapshots into clips to play, in two steps joined by a queue of clip numbers.
 * selectNewVoices compares a snapshot with the tracking state and returns the clips to add;
 * pumpVoiceQueue later takes them from the front, starting one when the previous clip's duration
 * has run out. A number is resolved to bytes only at pump time, where voiceClip refuses a row or
 * wave that does not fit.
 */
#include "audio/pick_voice.hpp"

#include <cstring>

#include "data/embedded.hpp"

namespace qelt {
namespace {

// Little-endian; the caller must have checked that four bytes exist at this offset. The top byte
// is widened first so that 0x80 and above does not shift into an int's sign.
uint32_t u32At(std::span<const unsigned char> bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t{bytes[at + 3]} << 24);
}

// RIFF/WAVE whose declared size fits the span, with every chunk inside it and both fmt and data present.
bool wholeWave(std::span<const unsigned char> wav) {
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
    return false;
  // The RIFF size does not count the first 8 bytes; the 64-bit sum cannot wrap.
  const uint64_t end = uint64_t{u32At(wav, 4)} + 8;
  if (end > wav.size()) return false;
  bool fmt = false, data = false;
  uint64_t at = 12;
  while (at + 8 <= end) {
    const uint64_t size = u32At(wav, at + 4);
    // Chunks are padded to even length: 5 bytes at offset 12 put the next chunk at 12 + 8 + 5 + 1
    // = 26. The bounds test omits the pad, so a last odd chunk may lack it.
    const uint64_t next = at + 8 + size + (size & 1);
    if (at + 8 + size > end) return false;
    if (std::memcmp(wav.data() + at, "fmt ", 4) == 0) fmt = size >= 16;
    if (std::memcmp(wav.data() + at, "data", 4) == 0) data = true;
    at = next;
  }
  return fmt && data;
}

}  // namespace

VoiceData builtInVoices() { return {data::heroVoiceBlob(), data::voiceClipTable(), data::heroVoiceMap()}; }

std::optional<int32_t> voiceClipOf(const VoiceData& voices, uint64_t heroId) {
  if (heroId == 0 || heroId > 0xFFFFFFFFu) return std::nullopt;
  for (size_t at = 0; at + 8 <= voices.voiceMap.size(); at += 8)
    if (u32At(voices.voiceMap, at) == heroId) return static_cast<int32_t>(u32At(voices.voiceMap, at + 4));
  return std::nullopt;
}

std::optional<VoiceClip> voiceClip(const VoiceData& voices, int32_t n) {
  if (n < 0 || static_cast<uint64_t>(n) >= voices.clipTable.size() / 12) return std::nullopt;
  const size_t row = static_cast<size_t>(n) * 12;
  const uint64_t offset = u32At(voices.clipTable, row), length = u32At(voices.clipTable, row + 4);
  if (offset + length > voices.blob.size()) return std::nullopt;
  const auto bytes = voices.blob.subspan(offset, length);
  if (!wholeWave(bytes)) return std::nullopt;
  return VoiceClip{bytes, u32At(voices.clipTable, row + 8)};
}

std::vector<int32_t> selectNewVoices(VoiceTracking& tracking, const GameSession& session, bool enabled,
                                     const VoiceData& voices) {
  tracking.silenceRequested = false;
  std::vector<int32_t> clips;
  if (session.sessionDir.empty() || session.gameStartKey.empty()) {
    // Asks for silence once, when a tracked game goes away; later snapshots without a game find
    // the key already empty.
    tracking.silenceRequested = !tracking.voiceGameKey.empty();
    tracking.voiceGameKey.clear();
    tracking.announcedPicks.clear();
    return clips;
  }
  const std::wstring key = session.sessionDir + L"|" + session.gameStartKey;
  bool firstLook = false;
  if (key != tracking.voiceGameKey) {
    tracking.voiceGameKey = key;
    tracking.announcedPicks.clear();
    tracking.silenceRequested = true;
    firstLook = true;
  }
  for (const auto& p : session.players) {
    if (p.userId == 0 || p.heroId == 0 || p.heroId > 0xFFFFFFFFu) continue;
    // Recorded before the tests below, so a pick first seen on the first look or with voices off
    // is not announced later. A changed hero makes a new pair and can be announced.
    if (!tracking.announcedPicks.insert({p.userId, p.heroId}).second) continue;
    if (firstLook) continue;
    const auto clip = voiceClipOf(voices, p.heroId);
    if (clip && enabled && !session.ended) clips.push_back(*clip);
  }
  if (session.ended) tracking.silenceRequested = true;
  return clips;
}

std::optional<int32_t> pumpVoiceQueue(std::deque<int32_t>& queue, uint64_t& busyUntil, uint64_t now, bool wanted,
                                      const VoiceData& voices,
                                      const std::function<bool(std::span<const unsigned char>)>& play,
                                      const std::function<void()>& stop) {
  if (!wanted) {
    if (!queue.empty() || busyUntil != 0) {
      stop();
      queue.clear();
      busyUntil = 0;
    }
    return std::nullopt;
  }
  if (now < busyUntil) return std::nullopt;
  while (!queue.empty()) {
    const int32_t n = queue.front();
    queue.pop_front();
    const auto clip = voiceClip(voices, n);
    // A clip that does not resolve or does not start is dropped, and the next is tried in the same
    // step.
    if (clip && play(clip->bytes)) {
      busyUntil = now + clip->durationMs;
      return n;
    }
  }
  busyUntil = 0;
  return std::nullopt;
}

}  // namespace qelt
