// The build's streaming reader against the whole-file rules: whatever the
// window, the read sizes and the encoding, it keeps the lines that decoding
// the whole file and testing each line would keep.
#include "logs/log_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/text.hpp"
#include "logs/interpreter.hpp"
#include "platform/platform.hpp"

namespace qelt {
namespace {

using forms::LineClass;

// Serves a string as a file in pieces of at most step bytes, which makes short reads repeatable. A
// failAt below the size simulates a read error part of the way through.
class MemorySource : public ByteSource {
 public:
  MemorySource(std::string bytes, size_t step, size_t failAt = SIZE_MAX)
      : bytes_(std::move(bytes)), step_(step), failAt_(failAt) {}
  int64_t read(char* dst, size_t max) override {
    // The check uses the position before the read, so a read may run past failAt and the next one
    // fails. With failAt 10 and step 8, reads at 0 and 8 succeed and the one at 16 returns -1. At
    // the end of the bytes, n is 0.
    if (pos_ >= failAt_) return -1;
    size_t n = std::min({max, step_, bytes_.size() - pos_});
    std::memcpy(dst, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  // Allows a second pass over the same bytes. The failure point is compared with pos_, so it is
  // met again at the same place.
  bool rewind() override {
    pos_ = 0;
    return true;
  }

 private:
  std::string bytes_;
  size_t step_, failAt_;
  size_t pos_ = 0;
};

// The slow reference for the streaming reader: decode everything, cut at line feeds, then keep
// lines that matter for the class and have a time key. The date passed to timeKeyOf must equal the
// one given to readMatteringLines, or the keys would differ.
std::vector<LogLine> expectedLines(const std::string& bytes, LineClass cls) {
  const std::wstring text = decodeLogBytes(bytes);
  std::vector<LogLine> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find(L'\n', pos);
    size_t end = lf == std::wstring::npos ? text.size() : lf;
    // One CR is removed, so "b\r\r\n" gives "b\r". The end > pos test keeps an empty first line
    // from reading at index -1.
    size_t stop = end > pos && text[end - 1] == L'\r' ? end - 1 : end;
    std::wstring line = text.substr(pos, stop - pos);
    if (lineMatters(cls, line)) {
      std::wstring key = timeKeyOf(line, L"20261215");
      if (!key.empty()) out.push_back({key, line});
    }
    // The last line has been handled even without a line feed. If the text does end in one, pos
    // reaches the size and no empty extra line is made.
    if (lf == std::wstring::npos) break;
    pos = lf + 1;
  }
  return out;
}

// Writes one two-byte unit per wchar_t, low byte first. With a 32-bit wchar_t this holds for BMP
// characters only, which is all that sampleText contains.
std::string utf16(const std::wstring& text, bool mark) {
  std::string out = mark ? "\xFF\xFE" : "";
  for (wchar_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return out;
}

// Each line tests one rule, and two lines survive for each of the three classes. The 700
// characters take 2100 bytes in UTF-8, far more than every window below except the largest, and no
// kept line may be lost around them.
std::wstring sampleText() {
  std::wstring text;
  text += L"[2026-12-15 20:00:00] onGameStart [m] UserId[5]\r\n";
  text += L"[2026-12-15 20:00:01] PlayerInfoCache::setPlayerInfo PLAYERID[3] cached=1\r\n";  // literal, no form
  text += L"[2026-12-15 20:00:01] 玩家 说：" + std::wstring(700, L'长') + L"\r\n";           // longer than a window
  text += L"[2026-12-15 20:00:02] addPlayerInfo USERID[5]PLAYERID[1]NAME[风暴之子]\r\r\n";
  text += L"no stamp sendRGPSaveData HostId[5] SlotId[1]\n\n";
  text += L"12-15 20:00:03 [PlayerInfo] pid: 1, name: 夜色温柔\n";
  text += L"12-15 20:00:04 [LoadingSlotDiag] index=0,pid=1,status=2,AI=1,team=0,color=1;\n";
  text += L"time=20:00:05 user: 5, GOT Team id: 0, heroId: 7\r\n";
  text += L"time=20:00:06 VPN_SCORE_HERO ulPlayerId: 5 HeroID: 9";  // last line without a line feed
  return text;
}

TEST(ReadMatteringLines, AgreesWithWholeFileRulesForAnyWindow) {
  const std::wstring text = sampleText();
  const std::string utf8 = encodeUtf8(text);
  const std::string ansi = platform::encodeAnsi(text);
  // Valid UTF-8 up to a late byte that is not: the whole file falls back.
  const std::string lateInvalid = utf8 + "\n\xB0\xA1 [2026-12-15 20:00:07] sendPlayerHero HeroId[1]HeroName[x]\n";
  // In lateInvalid, B0 A1 is a good GBK pair but cannot start a UTF-8 character. By then earlier
  // lines have gone by as UTF-8, so the result must still match a whole-file decode in the legacy
  // code page.
  const std::string files[] = {
      utf8,   "\xEF\xBB\xBF" + utf8,   utf16(text, false), utf16(text, true), ansi, lateInvalid, "", "\xFF\xFE",
      "ab\n", std::string("a\0b\0", 4)};
  // The first row holds the whole sample in one window. The others force cuts inside lines and
  // characters, down to one byte at a time, and include steps both smaller and larger than the
  // chunk.
  const struct {
    size_t window, chunk, step;
  } reads[] = {{256 * 1024, kLogChunkBytes, SIZE_MAX}, {16, 4, 3}, {64, 16, 1}, {1, 1, 7}, {300, 64, 64}};
  for (const std::string& bytes : files) {
    for (LineClass cls : {LineClass::Corelog, LineClass::Main, LineClass::Worker}) {
      const std::vector<LogLine> expected = expectedLines(bytes, cls);
      for (const auto& r : reads) {
        ReadBuffers buffers;
        buffers.windowBytes = r.window;
        buffers.chunkBytes = r.chunk;
        MemorySource source(bytes, r.step);
        std::vector<LogLine> got;
        ASSERT_TRUE(readMatteringLines(source, cls, L"20261215", buffers, got));
        // Stops the test on a length mismatch, because the loop below indexes expected by
        // positions in got.
        ASSERT_EQ(got.size(), expected.size())
            << r.window << "/" << r.chunk << " " << encodeUtf8(decodeLogBytes(bytes));
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].key, expected[i].key);
          EXPECT_EQ(got[i].text, expected[i].text);
        }
      }
    }
  }
  // The sample keeps lines of every class, not only in one.
  EXPECT_EQ(expectedLines(utf8, LineClass::Corelog).size(), 2u);
  EXPECT_EQ(expectedLines(utf8, LineClass::Main).size(), 2u);
  EXPECT_EQ(expectedLines(utf8, LineClass::Worker).size(), 2u);
}

// One output list is passed through all three reads, as when several files feed one build. A
// refused or failing file must take back its own lines and leave the earlier one.
TEST(ReadMatteringLines, UnreadableFilesAddNothing) {
  const std::string bytes = encodeUtf8(sampleText());
  const std::vector<LogLine> earlier{{L"1", L"an earlier file's line"}};
  ReadBuffers capped;
  capped.windowBytes = 32;
  capped.chunkBytes = 8;
  // One byte below the file's size must refuse it, while exact, set to the size itself, must
  // accept it: the limit is inclusive.
  capped.maxBytes = bytes.size() - 1;
  ReadBuffers exact = capped;
  exact.maxBytes = bytes.size();
  ReadBuffers small;
  small.windowBytes = 32;
  small.chunkBytes = 8;

  std::vector<LogLine> out = earlier;
  MemorySource tooLong(bytes, 8);
  EXPECT_FALSE(readMatteringLines(tooLong, LineClass::Corelog, L"", capped, out));
  EXPECT_EQ(out.size(), 1u);
  // Fails halfway, after the game start at the top of the sample has been delivered, so there is
  // already a line that must not stay in out.
  MemorySource failing(bytes, 8, bytes.size() / 2);
  EXPECT_FALSE(readMatteringLines(failing, LineClass::Corelog, L"", small, out));
  EXPECT_EQ(out.size(), 1u);
  MemorySource fits(bytes, 8);
  EXPECT_TRUE(readMatteringLines(fits, LineClass::Corelog, L"", exact, out));
  // The earlier line plus the sample's two corelog lines.
  EXPECT_EQ(out.size(), 3u);
}

// The table holds no expected answers: a case passes when the block check, the byte check and the
// strict decoder agree.
TEST(Utf8Check, VectorAndByteChecksAgree) {
  const std::string cases[] = {
      "plain ascii",
      "\xE4\xB8\xAD\xE6\x96\x87",
      "\xC2\xA9",
      "\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xF0\x80\x80\xAF",  // overlong
      "\xED\xA0\x80",      // surrogate
      "\xE4\xB8",
      "\xF0\x9F\x98",
      "\xC2",  // cut short
      "\x80",
      "\xBF\xBF",
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xE4\xB8\xAD\xAD",
      "\xC2\x41",
  };
  for (const std::string& c : cases) {
    // Every position within and across the 16-byte blocks, at the end and before ASCII.
    for (size_t shift = 0; shift < 34; ++shift) {
      // Shifts 0 to 33 start the sequence at each offset of two 16-byte blocks and a little
      // beyond. The 20 trailing letters exceed a block, so the sequence is also checked when it is
      // not at the end of the input.
      for (const std::string& bytes :
           {std::string(shift, 'a') + c, std::string(shift, 'a') + c + std::string(20, 'b')}) {
        ASSERT_EQ(isValidUtf8(bytes), isValidUtf8Scalar(bytes)) << shift << " " << bytes;
        std::wstring unused;
        ASSERT_EQ(isValidUtf8(bytes), decodeUtf8Strict(bytes, unused)) << shift;
      }
    }
  }
}

}  // namespace
}  // namespace qelt
