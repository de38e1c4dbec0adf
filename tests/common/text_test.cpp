// UTF-8 decoding and validation against a byte-at-a-time reference that
// follows the Unicode table of well-formed sequences directly, so neither the
// 8-byte ASCII fast path nor the shared sequence decoder can hide a fault.
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qelt {
namespace {

// Well-formed sequences as Unicode tabulates them: the lead byte fixes the
// length and the range of the second byte; every other byte is 80..BF.
struct Reference {
  bool valid = true;
  std::u32string strict;   // all code points when valid
  std::u32string lenient;  // U+FFFD for each byte that starts no sequence
};

Reference referenceDecode(const std::string& bytes) {
  struct Lead {
    unsigned char first, last;  // lead bytes
    int more;                   // continuation bytes
    unsigned char lo, hi;       // range of the second byte
  };
  // clang-format off
  static const Lead kLeads[] = {
      {0x00, 0x7F, 0, 0, 0},
      {0xC2, 0xDF, 1, 0x80, 0xBF},
      {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF},
      {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
  };
  // clang-format on
  static const unsigned char kPayload[] = {0x7F, 0x1F, 0x0F, 0x07};
  Reference r;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const Lead* lead = nullptr;
    for (const Lead& l : kLeads)
      if (b >= l.first && b <= l.last) lead = &l;
    bool ok = lead != nullptr;
    char32_t cp = ok ? (b & kPayload[lead->more]) : 0;
    for (int k = 1; ok && k <= lead->more; ++k) {
      if (i + k >= bytes.size()) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      ok = k == 1 ? (c >= lead->lo && c <= lead->hi) : (c >= 0x80 && c <= 0xBF);
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      r.valid = false;
      r.lenient.push_back(0xFFFD);
      ++i;
      continue;
    }
    r.strict.push_back(cp);
    r.lenient.push_back(cp);
    i += 1 + lead->more;
  }
  if (!r.valid) r.strict.clear();
  return r;
}

// Code points as wchar_t code units: UTF-16 on Windows, UTF-32 elsewhere.
std::wstring wide(const std::u32string& cps) {
  std::wstring out;
  for (char32_t cp : cps) {
    if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Every entry point against the reference; returns the reference's verdict.
bool checkAgainstReference(const std::string& bytes) {
  const Reference want = referenceDecode(bytes);
  std::wstring strict = L"stale";
  const bool ok = decodeUtf8Strict(bytes, strict);
  EXPECT_EQ(ok, want.valid) << "decodeUtf8Strict on " << hex(bytes);
  if (ok && want.valid) {
    EXPECT_EQ(strict, wide(want.strict)) << "decodeUtf8Strict on " << hex(bytes);
  }
  EXPECT_EQ(isValidUtf8(bytes), want.valid) << "isValidUtf8 on " << hex(bytes);
  EXPECT_EQ(decodeUtf8(bytes), wide(want.lenient)) << "decodeUtf8 on " << hex(bytes);
  return want.valid;
}

TEST(Utf8, NamedCasesAgreeWithTheReference) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ASCII with NUL and DEL", std::string("a\0b\x7F", 4), true},
      {"two bytes, lowest", "\xC2\x80", true},
      {"two bytes, highest", "\xDF\xBF", true},
      {"three bytes, lowest", "\xE0\xA0\x80", true},
      {"Chinese", "\xE9\xA3\x8E\xE6\x9A\xB4", true},
      {"last before the surrogates", "\xED\x9F\xBF", true},
      {"first after the surrogates", "\xEE\x80\x80", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"four bytes, lowest", "\xF0\x90\x80\x80", true},
      {"emoji", "\xF0\x9F\x98\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong two bytes, highest", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong three bytes, highest", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x80\x80\x80", false},
      {"overlong four bytes, highest", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"surrogate pair encoded separately", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"U+110000", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
      {"six-byte form", "\xFC\x84\x80\x80\x80\x80", false},
      {"FE", "\xFE", false},
      {"FF", "\xFF", false},
      {"lone continuation", "\x80", false},
      {"continuation after a complete sequence", "\xC3\xA9\xA9", false},
      {"two-byte form cut off", "ab\xC3", false},
      {"three-byte form cut off after two", "ab\xE4\xB8", false},
      {"four-byte form cut off after three", "ab\xF0\x9F\x98", false},
      {"cut off before ASCII",
       "\xE4\xB8"
       "abcdefghij",
       false},
      {"ASCII where a continuation belongs", "\xE4\x41\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkAgainstReference(c.bytes), c.valid);
  }
}

// The fast path reads eight bytes at a time: a sequence, good or bad, at every
// offset around the first two word boundaries, at the end and in the middle.
TEST(Utf8, EverySequenceAtEveryOffsetAroundTheAsciiFastPath) {
  const std::vector<std::string> pieces = {
      "\xC3\xA9", "\xE9\xA3\x8E", "\xF0\x9F\x98\x80", "\x80",
      "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
      "\xC3",     "\xE9\xA3",     "\xF0\x9F\x98",     std::string(1, '\0'),
      "\x7F",
  };
  for (const std::string& piece : pieces) {
    for (size_t length = 0; length <= 26; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        std::string bytes(length, 'a');
        for (size_t k = 0; k < length; ++k) bytes[k] = static_cast<char>('a' + k % 26);
        bytes.insert(at, piece);
        checkAgainstReference(bytes);
        if (HasFailure()) return;  // one input tells the story
      }
    }
  }
}

// Random strings built mostly from bytes that start, continue or break
// sequences, plus well-formed code points near every boundary.
TEST(Utf8, RandomInputsAgreeWithTheReference) {
  const unsigned seed = 20261215;
  std::mt19937 rng(seed);
  const std::vector<unsigned char> edgy = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                           0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                           0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFE, 0xFF};
  const std::vector<char32_t> points = {0x7F,   0x80,   0x7FF,   0x800,   0xD7FF,   0xE000,
                                        0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF, 0x4E2D};
  auto encode = [](char32_t cp) { return encodeUtf8(wide(std::u32string(1, cp))); };
  int valid = 0;
  const int rounds = 20000;
  for (int round = 0; round < rounds; ++round) {
    std::string bytes;
    const size_t parts = rng() % 24;
    for (size_t k = 0; k < parts; ++k) {
      switch (rng() % 4) {
        case 0:
          bytes.push_back(static_cast<char>(edgy[rng() % edgy.size()]));
          break;
        case 1:
          bytes += encode(points[rng() % points.size()]);
          break;
        case 2:
          bytes.append(rng() % 12, 'x');
          break;
        default:
          bytes.push_back(static_cast<char>(rng() & 0xFF));
          break;
      }
    }
    if (checkAgainstReference(bytes)) ++valid;
    if (HasFailure()) {
      ADD_FAILURE() << "seed " << seed << ", round " << round;
      return;
    }
  }
  // Both verdicts must be exercised, or the comparison proves little.
  EXPECT_GT(valid, rounds / 20);
  EXPECT_LT(valid, rounds - rounds / 20);
}

TEST(Utf16Le, EncodesKnownBytesAndDecodesBack) {
  const struct {
    std::wstring text;
    std::string bytes;
  } cases[] = {
      {L"", ""},
      {L"A=1", std::string("A\0=\0" "1\0", 6)},
      {L"游戏", "\x38\x6E\x0F\x62"},
      {L"한국", "\x5C\xD5\x6D\xAD"},
      {L"Ünïcödé", std::string("\xDC\0n\0\xEF\0" "c\0\xF6\0" "d\0\xE9\0", 14)},
      {L"\U0001F600", std::string("\x3D\xD8\x00\xDE", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeUtf16Le(c.text), c.bytes);
    EXPECT_EQ(decodeUtf16Le(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace qelt
