/*
 * Converts between UTF-8, UTF-16LE and wide strings, and checks UTF-8 without decoding it. Both
 * UTF-8 decoders share one template, which takes plain ASCII in blocks and hands other bytes to
 * decodeOne. Validation uses the vector code where the build and processor allow it and the scalar
 * loop otherwise, so both must accept exactly the same input. The encoders replace or split what
 * the target form cannot hold directly, depending on the width of wchar_t.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <tmmintrin.h>
#endif

namespace qelt {
namespace {

// Decides whether a wide character holds a whole code point or a UTF-16 unit, and so whether
// surrogate pairs are joined or split.
constexpr bool kWide32 = sizeof(wchar_t) == 4;

// Decodes one sequence at bytes[i]; returns its length, or 0 if invalid.
size_t decodeOne(const unsigned char* p, size_t n, char32_t& cp) {
  // Needs at least one byte. min is the smallest code point that justifies the length, which
  // exposes overlong forms.
  unsigned char b0 = p[0];
  if (b0 < 0x80) { cp = b0; return 1; }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0;
  // A sequence cut off by the end of the input is invalid, and the continuation bytes must not be
  // read.
  if (n < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  // C0 80 decodes to 0, below the two-byte minimum 0x80, and ED A0 80 gives the surrogate 0xD800;
  // both are refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Strict stops at the first error and leaves out empty. Otherwise one bad byte becomes one U+FFFD
// and decoding resumes at the next byte: E2 82 41 gives U+FFFD, U+FFFD, A.
template <bool Strict>
bool decodeUtf8Impl(std::string_view bytes, std::wstring& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // Never more code units than bytes; written through a pointer, trimmed at the end.
  out.resize(n);
  wchar_t* w = out.data();
  size_t i = 0;
  while (i < n) {
    // Log files are mostly ASCII: copy eight plain bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      for (int k = 0; k < 8; ++k) w[k] = static_cast<wchar_t>(p[i + k]);
      w += 8;
      i += 8;
    }
    // The block loop may have consumed the input exactly, and decodeOne needs a byte to read.
    if (i >= n) break;
    char32_t cp;
    size_t len = decodeOne(p + i, n - i, cp);
    if (len == 0) {
      if constexpr (Strict) {
        out.clear();
        return false;
      }
      *w++ = static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
    if (kWide32 || cp < 0x10000) {
      *w++ = static_cast<wchar_t>(cp);
    } else {
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00. Four bytes become two units,
      // so the buffer still suffices.
      cp -= 0x10000;
      *w++ = static_cast<wchar_t>(0xD800 + (cp >> 10));
      *w++ = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    }
    i += len;
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return true;
}

}  // namespace

#if defined(__SSE2__) && defined(__GNUC__)
// Validation 16 bytes at a time (the lookup algorithm of Keiser and Lemire,
// "Validating UTF-8 in less than one instruction per byte"): three table
// look-ups on the nibbles of each byte and the byte before it flag every
// error that two bytes show; the third and fourth bytes of longer sequences
// are checked against the leads two and three bytes back.
namespace simd {

// One bit per kind of error. Bit 6 serves two kinds, both with a lead of F0 or above and a second
// byte 80 to 8F; the lead's low nibble tells them apart, and any set bit means failure. kCarry
// holds the bits that do not depend on that low nibble.
constexpr uint8_t kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3, kSurrogate = 1 << 4,
                  kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6, kTwoConts = 1 << 7,
                  kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) inline __m128i lookup(__m128i table, __m128i nibbles) {
  return _mm_shuffle_epi8(table, nibbles);
}

// There is no shift on single bytes, so the mask removes the bits that come in from the
// neighbouring byte.
__attribute__((target("ssse3"))) inline __m128i high(__m128i v) {
  return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
}

__attribute__((target("ssse3"))) bool validate(const unsigned char* p, size_t n) {
  const __m128i byte1High = _mm_setr_epi8(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts, kTwoConts,
      kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
      static_cast<char>(kTooShort | kTooLarge | kTooLarge1000 | kOverlong4));
  const char big = static_cast<char>(kCarry | kTooLarge | kTooLarge1000);
  const __m128i byte1Low = _mm_setr_epi8(static_cast<char>(kCarry | kOverlong3 | kOverlong2 | kOverlong4),
                                         static_cast<char>(kCarry | kOverlong2), static_cast<char>(kCarry),
                                         static_cast<char>(kCarry), static_cast<char>(kCarry | kTooLarge), big, big, big,
                                         big, big, big, big, big, static_cast<char>(big | kSurrogate), big, big);
  const char cont = static_cast<char>(kTooLong | kOverlong2 | kTwoConts);
  // Second bytes are split where the limits lie: below 90 is overlong after F0, from 90 too large
  // after F4, from A0 a surrogate after ED.
  const __m128i byte2High = _mm_setr_epi8(
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      static_cast<char>(cont | kOverlong3 | kTooLarge1000 | kOverlong4), static_cast<char>(cont | kOverlong3 | kTooLarge),
      static_cast<char>(cont | kSurrogate | kTooLarge), static_cast<char>(cont | kSurrogate | kTooLarge), kTooShort,
      kTooShort, kTooShort, kTooShort);
  // Bytes that may not end the input: the leads of sequences that would run past it.
  const __m128i incompleteMax = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                              static_cast<char>(0xC0 - 1));
  __m128i error = _mm_setzero_si128();
  __m128i prev = _mm_setzero_si128();
  __m128i prevIncomplete = _mm_setzero_si128();
  unsigned char tail[16];
  for (size_t i = 0; i < n; i += 16) {
    __m128i in;
    if (i + 16 <= n) {
      in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    } else {
      // The zeros count as ASCII, so a sequence cut off in this last block is seen as too short,
      // and nothing past the input is read.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p + i, n - i);
      in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
    }
    if (_mm_movemask_epi8(in) == 0) {
      // ASCII: only a sequence left open by the block before is an error.
      error = _mm_or_si128(error, prevIncomplete);
    } else {
      // Each byte's predecessor; the first byte takes the last one of the previous block.
      const __m128i prev1 = _mm_alignr_epi8(in, prev, 15);
      // A bit survives only if all three tables set it. For C0 80 that is kOverlong2 alone.
      __m128i special = _mm_and_si128(_mm_and_si128(lookup(byte1High, high(prev1)),
                                                    lookup(byte1Low, _mm_and_si128(prev1, _mm_set1_epi8(0x0F)))),
                                      lookup(byte2High, high(in)));
      const __m128i prev2 = _mm_alignr_epi8(in, prev, 14);
      const __m128i prev3 = _mm_alignr_epi8(in, prev, 13);
      // Saturating subtraction leaves the top bit set only for E0 and above: E2 gives 0x82, DF
      // gives 0x7F. The next line does the same for F0.
      const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
      const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
      const __m128i must23 = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
      // Two continuations in a row set kTwoConts, which is also the top bit, and are right only
      // where a third or fourth byte is due. In E2 82 AC both sides have 0x80 at AC and cancel; if
      // just one side has it, the error stays.
      error = _mm_or_si128(error, _mm_xor_si128(must23, special));
    }
    // Non-zero only where one of the last three bytes is a lead whose sequence needs more bytes
    // than the block has left.
    prevIncomplete = _mm_subs_epu8(in, incompleteMax);
    prev = in;
  }
  // An input that ends on a full block has no padding after it, so an open sequence is caught
  // here.
  error = _mm_or_si128(error, prevIncomplete);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

// The processor is asked once; validate must not run without this instruction set.
bool available() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

}  // namespace simd
#endif

bool isValidUtf8(std::string_view bytes) {
#if defined(__SSE2__) && defined(__GNUC__)
  if (simd::available()) return simd::validate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
#endif
  return isValidUtf8Scalar(bytes);
}

bool isValidUtf8Scalar(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    while (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0) i += 16;
#endif
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // Chinese text is three-byte sequences: checked here without the general decoder.
    if ((b0 & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      // E4 B8 AD gives 0x4E2D. The pattern bits are checked already, so only overlong forms and
      // surrogates remain to refuse.
      const unsigned cp = ((b0 & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      i += 3;
      continue;
    }
    char32_t cp;
    // Two-byte and four-byte sequences come here, as do malformed three-byte ones, which return 0.
    size_t len = decodeOne(p + i, n - i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool decodeUtf8Strict(std::string_view bytes, std::wstring& out) {
  return decodeUtf8Impl<true>(bytes, out);
}

std::wstring decodeUtf8(std::string_view bytes) {
  std::wstring out;
  decodeUtf8Impl<false>(bytes, out);
  return out;
}

void decodeUtf8(std::string_view bytes, std::wstring& out) { decodeUtf8Impl<false>(bytes, out); }

std::wstring decodeUtf16Le(std::string_view bytes) {
  std::wstring out;
  decodeUtf16Le(bytes, out);
  return out;
}

void decodeUtf16Le(std::string_view bytes, std::wstring& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // An odd last byte is ignored.
  const size_t units = bytes.size() / 2;
  out.clear();
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char16_t u = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if constexpr (kWide32) {
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        char16_t v = static_cast<char16_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
        // The bytes 3D D8 00 DE are the units 0xD83D and 0xDE00, joined to U+1F600; the extra step
        // skips the second unit.
        if (v >= 0xDC00 && v <= 0xDFFF) {
          out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
          ++i;
          continue;
        }
      }
    }
    // A lone surrogate is kept as the code unit it is, as Windows does.
    out.push_back(static_cast<wchar_t>(u));
  }
}

std::string encodeUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = static_cast<char32_t>(text[i]);
    if constexpr (!kWide32) {
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
        char32_t lo = static_cast<char32_t>(text[i + 1]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    }
    // A surrogate still here had no partner. Replacing it keeps the output valid UTF-8.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC: the top 4 bits, then 6 and 6.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string encodeUtf16Le(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  const auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (wchar_t c : text) {
    const auto cp = static_cast<uint32_t>(c);
    // Not reached where wchar_t has 16 bits; there the units, lone surrogates included, pass
    // through unchanged.
    if (cp > 0xFFFF) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

}  // namespace qelt
