// Which picks get a voice over a game's snapshots, the clip lookup with its bounds checks (real and damaged
// tables), and the queue's pacing.
#include "audio/pick_voice.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/embedded.hpp"

namespace qelt {
namespace {

using Bytes = std::vector<unsigned char>;

// Low byte first, as WAVE files and the voice tables store numbers: 22050 is 0x5622 and becomes 22
// 56 00 00.
void putU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so the tag must have at least four.
void putTag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// A mono 16-bit PCM WAVE file of `samples` samples.
Bytes wave(uint32_t samples) {
  Bytes fmt;
  // Two of these words carry two 16-bit fields each: 0x00010001 is PCM with one channel,
  // 0x00100002 is 2 bytes per sample frame at 16 bits. 44100 is the byte rate, 22050 times 2.
  for (uint32_t v : {0x00010001u, 22050u, 44100u, 0x00100002u}) putU32(fmt, v);
  Bytes out;
  putTag(out, "RIFF");
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 8 + 16 for the format chunk, 8
  // for the data header, then the samples. For 100 samples that is 236, in a file of 244 bytes.
  putU32(out, 4 + 8 + 16 + 8 + samples * 2);
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  putU32(out, 16);
  out.insert(out.end(), fmt.begin(), fmt.end());
  putTag(out, "data");
  putU32(out, samples * 2);
  out.resize(out.size() + samples * 2, 0);
  return out;
}

// The first character goes into the highest byte, so "Hpal" is 0x4870616C. The casts through
// uint8_t keep a character above 0x7F from being sign-extended over the other bytes.
uint32_t code(const char* c) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// Three small clips; Aaaa -> 0, Bbbb and its skin Bbb2 -> 1, Cccc -> 2; Dddd has no row.
struct SmallVoices {
  // A table row is 12 bytes: offset, length and duration. A map row is 8 bytes: hero code and clip
  // number.
  Bytes blob, table, map;
  SmallVoices() {
    for (uint32_t samples : {100u, 200u, 300u}) {
      const Bytes w = wave(samples);
      putU32(table, static_cast<uint32_t>(blob.size()));
      putU32(table, static_cast<uint32_t>(w.size()));
      // Playing time in whole milliseconds plus 180: the three clips get 184, 189 and 193.
      putU32(table, samples * 1000 / 22050 + 180);
      blob.insert(blob.end(), w.begin(), w.end());
    }
    for (auto [c, clip] : {std::pair{"Aaaa", 0}, {"Bbbb", 1}, {"Bbb2", 1}, {"Cccc", 2}}) {
      putU32(map, code(c));
      putU32(map, static_cast<uint32_t>(clip));
    }
  }
  // Called anew after a test has changed the vectors, so that the lookup sees the changed bytes
  // and sizes.
  VoiceData view() const { return {blob, table, map}; }
};

struct Pick {
  uint64_t user;
  const char* hero;  // null: no confirmed pick
};

// Slots are numbered in list order. A null hero becomes id 0, which counts as no pick.
GameSession game(const wchar_t* dir, const wchar_t* start, std::vector<Pick> picks, bool ended = false) {
  GameSession s;
  s.sessionDir = dir;
  s.gameStartKey = start;
  s.ended = ended;
  int slot = 0;
  for (const auto& p : picks) {
    PlayerRecord r;
    r.userId = p.user;
    r.heroId = p.hero ? code(p.hero) : 0;
    r.slotId = slot++;
    s.players.push_back(r);
  }
  return s;
}

// One call and what it must leave: the clips returned, in order, and the silence flag. The steps
// of a sequence share one tracking, so their order matters.
struct Step {
  GameSession session;
  bool enabled;
  std::vector<int32_t> clips;
  bool silence;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

const wchar_t* kDir = L"C:\\11\\logs\\s1";

TEST(SelectNewVoices, SnapshotSequences) {
  // A game is known by its folder and start key together; a change in either makes the next
  // snapshot a first look, which remembers every pick without a sound. After that a voice is due
  // only when a user's hero differs from the one remembered for that user. So a fourth pick of
  // Bbb2 after a silent start with three gives clip 1, which it shares with Bbbb, while a pick
  // seen during an ended or switched-off step is not made up for later.
  const std::vector<Sequence> cases = {
      {"first look remembers without playing",
       {{game(kDir, L"g1", {{1, "Aaaa"}, {2, "Bbbb"}}), true, {}, true},
        {game(kDir, L"g1", {{1, "Aaaa"}, {2, "Bbbb"}}), true, {}, false}}},
      {"starting mid-game with three picks plays nothing, the fourth plays",
       {{game(kDir, L"g1", {{1, "Aaaa"}, {2, "Bbbb"}, {3, "Cccc"}, {4, nullptr}}), true, {}, true},
        {game(kDir, L"g1", {{1, "Aaaa"}, {2, "Bbbb"}, {3, "Cccc"}, {4, "Bbb2"}}), true, {1}, false}}},
      {"a changed hero is announced again",
       {{game(kDir, L"g1", {{1, nullptr}}), true, {}, true},
        {game(kDir, L"g1", {{1, "Aaaa"}}), true, {0}, false},
        {game(kDir, L"g1", {{1, "Cccc"}}), true, {2}, false}}},
      {"a pick that disappears and comes back with the same hero is not",
       {{game(kDir, L"g1", {{1, nullptr}}), true, {}, true},
        {game(kDir, L"g1", {{1, "Aaaa"}}), true, {0}, false},
        {game(kDir, L"g1", {{1, nullptr}}), true, {}, false},
        {game(kDir, L"g1", {}), true, {}, false},
        {game(kDir, L"g1", {{1, "Aaaa"}}), true, {}, false}}},
      {"two picks in one snapshot queue in list order",
       {{game(kDir, L"g1", {{1, nullptr}, {2, nullptr}}), true, {}, true},
        {game(kDir, L"g1", {{2, "Cccc"}, {1, "Aaaa"}}), true, {2, 0}, false}}},
      {"a code without a voice row is remembered, never played",
       {{game(kDir, L"g1", {}), true, {}, true},
        {game(kDir, L"g1", {{1, "Dddd"}}), true, {}, false},
        {game(kDir, L"g1", {{1, "Dddd"}, {2, "Aaaa"}}), true, {0}, false}}},
      {"an ended game silences and queues nothing",
       {{game(kDir, L"g1", {}), true, {}, true},
        {game(kDir, L"g1", {{1, "Aaaa"}}, true), true, {}, true},
        {game(kDir, L"g1", {{1, "Aaaa"}}, false), true, {}, false}}},
      {"switched off: picks are remembered, later ones play once on again",
       {{game(kDir, L"g1", {}), true, {}, true},
        {game(kDir, L"g1", {{1, "Aaaa"}}), false, {}, false},
        {game(kDir, L"g1", {{1, "Aaaa"}}), true, {}, false},
        {game(kDir, L"g1", {{1, "Aaaa"}, {2, "Bbbb"}}), true, {1}, false}}},
      {"test mode remembers without queueing",
       {{game(kDir, L"g1", {}), voicesWanted(true, true), {}, true},
        {game(kDir, L"g1", {{1, "Cccc"}}), voicesWanted(true, true), {}, false},
        {game(kDir, L"g1", {{1, "Cccc"}, {2, "Aaaa"}}), voicesWanted(true, false), {0}, false}}},
      {"a new game is a first look and silences the old one",
       {{game(kDir, L"g1", {}), true, {}, true},
        {game(kDir, L"g2", {{1, "Aaaa"}}), true, {}, true},
        {game(L"C:\\11\\logs\\s2", L"g2", {{1, "Aaaa"}, {2, "Bbbb"}}), true, {}, true}}},
      {"no game: silences once, forgets, and the next game is a first look",
       {{game(kDir, L"g1", {}), true, {}, true},
        {game(kDir, L"", {{1, "Aaaa"}}), true, {}, true},
        {game(L"", L"", {}), true, {}, false},
        {game(kDir, L"g1", {{1, "Aaaa"}}), true, {}, true}}},
      {"players without a user id are ignored",
       {{game(kDir, L"g1", {}), true, {}, true}, {game(kDir, L"g1", {{0, "Aaaa"}}), true, {}, false}}},
  };
  const SmallVoices voices;
  for (const auto& c : cases) {
    // Each sequence starts knowing no game, so nothing carries over from the case before.
    VoiceTracking tracking;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      EXPECT_EQ(selectNewVoices(tracking, step.session, step.enabled, voices.view()), step.clips)
          << c.name << ", step " << i;
      // The flag describes the latest call alone: a first look sets it, and the next snapshot of
      // the same game finds it false again.
      EXPECT_EQ(tracking.silenceRequested, step.silence) << c.name << ", step " << i;
    }
  }
}

TEST(SelectNewVoices, HeroIdsBeyondThirtyTwoBitsAreNoPick) {
  const SmallVoices voices;
  VoiceTracking tracking;
  // Uses up the silent first look. Without it the empty result below would prove nothing about the
  // hero id.
  selectNewVoices(tracking, game(kDir, L"g1", {}), true, voices.view());
  auto s = game(kDir, L"g1", {{1, "Aaaa"}});
  // The low 32 bits still spell Aaaa, so cutting the id short would find clip 0. It must not be
  // remembered either.
  s.players[0].heroId |= uint64_t{1} << 32;
  EXPECT_TRUE(selectNewVoices(tracking, s, true, voices.view()).empty());
  EXPECT_TRUE(tracking.announcedPicks.empty());
}

TEST(VoiceClip, BuiltInTablesResolveEveryMappedCode) {
  const VoiceData voices = builtInVoices();
  const auto map = data::heroVoiceMap();
  // An empty map would let the loop below pass without checking a single row.
  ASSERT_GT(map.size(), 0u);
  for (size_t at = 0; at + 8 <= map.size(); at += 8) {
    // The last byte is widened before the shift, because a value of 0x80 or more shifted by 24
    // does not fit a signed int.
    const uint32_t c = map[at] | map[at + 1] << 8 | map[at + 2] << 16 | uint32_t{map[at + 3]} << 24;
    const auto n = voiceClipOf(voices, c);
    ASSERT_TRUE(n.has_value()) << std::hex << c;
    const auto clip = voiceClip(voices, *n);
    ASSERT_TRUE(clip.has_value()) << *n;
    EXPECT_EQ(std::memcmp(clip->bytes.data(), "RIFF", 4), 0);
    EXPECT_GT(clip->durationMs, 180u);
  }
  EXPECT_TRUE(voiceClipOf(voices, code("Hpal")).has_value());
  EXPECT_FALSE(voiceClipOf(voices, code("zzzz")).has_value());
  EXPECT_FALSE(voiceClipOf(voices, 0).has_value());
  // A valid code with a bit above the lower 32 must be refused, not shortened to Hpal.
  EXPECT_FALSE(voiceClipOf(voices, (uint64_t{1} << 32) | code("Hpal")).has_value());
  // With 12 bytes to a row this is the number of clips, so the last valid index is one less.
  const int32_t clips = static_cast<int32_t>(voices.clipTable.size() / 12);
  EXPECT_TRUE(voiceClip(voices, clips - 1).has_value());
  EXPECT_FALSE(voiceClip(voices, clips).has_value());
  EXPECT_FALSE(voiceClip(voices, -1).has_value());
}

// Overwrites in place, unlike putU32; the four bytes from `at` must already exist.
void setU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Clip 0 takes 44 header bytes and 200 sample bytes, so clip 1 begins at 244, with its RIFF size
// at 248, the "data" tag at 280 and the data size at 284. Its table row begins at 12, with the
// length at 16. The wrapping offset matters because 0xFFFFFFF0 + 444 is 428 in 32 bits, which
// would look like a place inside the blob.
TEST(VoiceClip, DamagedTablesAndClipsAreRefused) {
  // Clip 1 starts at 144 + 44 in the small blob; its header fields sit at fixed places inside it.
  const struct {
    const char* name;
    void (*damage)(SmallVoices&);
  } cases[] = {
      {"table cut inside the row", [](SmallVoices& v) { v.table.resize(12 + 8); }},
      {"clip past the blob's end", [](SmallVoices& v) { setU32(v.table, 16, static_cast<uint32_t>(v.blob.size())); }},
      {"offset that wraps", [](SmallVoices& v) { setU32(v.table, 12, 0xFFFFFFF0u); }},
      {"length shorter than the RIFF says", [](SmallVoices& v) { setU32(v.table, 16, 44 + 100); }},
      {"RIFF size beyond the clip", [](SmallVoices& v) { setU32(v.blob, 244 + 4, 0x7FFFFFFFu); }},
      {"data chunk beyond the RIFF", [](SmallVoices& v) { setU32(v.blob, 244 + 40, 0xFFFFFFF0u); }},
      {"not a RIFF file", [](SmallVoices& v) { v.blob[244] = 'X'; }},
      {"no data chunk", [](SmallVoices& v) { std::memcpy(&v.blob[244 + 36], "junk", 4); }},
      {"blob missing", [](SmallVoices& v) { v.blob.clear(); }},
  };
  for (const auto& c : cases) {
    SmallVoices v;
    // Pins the sizes that the fixed positions above rely on: 44 bytes of header plus two per
    // sample.
    ASSERT_EQ(v.blob.size(), 244u + 444u + 644u);
    // The clip must resolve before the damage, so that the refusal afterwards can be put down to
    // it.
    ASSERT_TRUE(voiceClip(v.view(), 1).has_value()) << c.name;
    c.damage(v);
    EXPECT_FALSE(voiceClip(v.view(), 1).has_value()) << c.name;
  }
  SmallVoices v;
  v.map.resize(v.map.size() - 3);  // the last row is cut: Cccc has no voice any more
  EXPECT_FALSE(voiceClipOf(v.view(), code("Cccc")).has_value());
  // The map goes from 32 to 29 bytes. The three whole rows keep working, and a cut at the end does
  // not void the table.
  EXPECT_EQ(voiceClipOf(v.view(), code("Bbb2")), 1);
}

// Records what the queue asks for. The three clips differ in size, so 244, 444 and 644 tell which
// one was started. The functions handed out point back to this object and must not outlive it.
struct Player {
  std::vector<size_t> played;  // sizes of the clips started
  int stops = 0;
  bool fail = false;
  std::function<bool(std::span<const unsigned char>)> play() {
    return [this](std::span<const unsigned char> b) {
      if (fail) return false;
      played.push_back(b.size());
      return true;
    };
  }
  std::function<void()> stop() {
    return [this] { ++stops; };
  }
};

TEST(PumpVoiceQueue, ClipsFollowEachOtherAfterTheirDuration) {
  const SmallVoices voices;
  const uint32_t ms0 = 100 * 1000 / 22050 + 180;
  std::deque<int32_t> queue = {0, 2};
  uint64_t busy = 0;
  Player p;
  // Returns the number of the clip started and moves busy to the end of its duration: 1000 + 184 =
  // 1184.
  EXPECT_EQ(pumpVoiceQueue(queue, busy, 1000, true, voices.view(), p.play(), p.stop()), 0);
  EXPECT_EQ(busy, 1000 + ms0);
  // At 1183 the first clip still has the floor; at 1184 exactly the second may start.
  EXPECT_FALSE(pumpVoiceQueue(queue, busy, 1000 + ms0 - 1, true, voices.view(), p.play(), p.stop()));
  EXPECT_EQ(pumpVoiceQueue(queue, busy, 1000 + ms0, true, voices.view(), p.play(), p.stop()), 2);
  EXPECT_EQ(p.played, (std::vector<size_t>{244, 644}));
  // The second clip ended at 1184 + 193 = 1377. With nothing waiting, busy returns to 0, and stop
  // is not called for a clip that ran out by itself.
  EXPECT_FALSE(pumpVoiceQueue(queue, busy, 5000, true, voices.view(), p.play(), p.stop()));
  EXPECT_EQ(busy, 0u);
  EXPECT_EQ(p.stops, 0);
}

TEST(PumpVoiceQueue, UnplayableClipsAreDroppedAndTheNextTried) {
  const SmallVoices voices;
  std::deque<int32_t> queue = {99, -1, 1};
  uint64_t busy = 0;
  Player p;
  // Neither 99 nor -1 has a row, and both are dropped within this one call, so a bad entry costs
  // no waiting time.
  EXPECT_EQ(pumpVoiceQueue(queue, busy, 10, true, voices.view(), p.play(), p.stop()), 1);
  EXPECT_TRUE(queue.empty());
  queue = {0, 1};
  busy = 0;
  p.fail = true;
  // The player refuses both clips. They are discarded instead of being tried again on the next
  // call, and busy stays 0 because nothing is sounding.
  EXPECT_FALSE(pumpVoiceQueue(queue, busy, 10, true, voices.view(), p.play(), p.stop()));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(busy, 0u);
}

TEST(PumpVoiceQueue, SwitchedOffMidClipStopsAndForgets) {
  const SmallVoices voices;
  std::deque<int32_t> queue = {0, 1};
  uint64_t busy = 0;
  Player p;
  pumpVoiceQueue(queue, busy, 10, true, voices.view(), p.play(), p.stop());
  // Clip 0 would last until 10 + 184 = 194, so at 20 it has to be cut off. Clip 1 goes too, or it
  // would sound late once voices are switched on again.
  EXPECT_FALSE(pumpVoiceQueue(queue, busy, 20, false, voices.view(), p.play(), p.stop()));
  EXPECT_EQ(p.stops, 1);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(busy, 0u);
  // Idle and off: nothing to stop.
  pumpVoiceQueue(queue, busy, 30, false, voices.view(), p.play(), p.stop());
  EXPECT_EQ(p.stops, 1);
}

}  // namespace
}  // namespace qelt
