// A picture too large for the memory left. The program's allocation functions are replaced by ones that
// refuse anything above a ceiling, which this test lowers; GDI+ allocates from its own heap and is not
// held to it, so the decoder gets as far as the copy the program keeps.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "recognition/images.hpp"

namespace {

std::atomic<size_t> allocationCeiling{SIZE_MAX};

}  // namespace

void* operator new(size_t bytes) {
  if (bytes > allocationCeiling) throw std::bad_alloc();
  if (void* p = HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace qelt {
namespace {

struct CeilingFor {
  explicit CeilingFor(size_t bytes) { allocationCeiling = bytes; }
  ~CeilingFor() { allocationCeiling = SIZE_MAX; }
};

std::wstring fixture(const char* name) {
  return (std::filesystem::path(QELT_SOURCE_DIR) / "tests" / "recognition" / "fixtures" / name).wstring();
}

std::string bytesOf(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DecodeImage, TooLargeForTheMemoryLeftGivesNoPicture) {
  const std::wstring big = fixture("big_16384x3000.png");  // 196 MB as pixels, 6 KB as a file
  const std::wstring small = fixture("six_rgba.png");
  const std::string bigBytes = bytesOf(big);
  const std::string smallBytes = bytesOf(small);
  CeilingFor ceiling(64u << 20);
  PixelBuffer pictures[4];
  EXPECT_NO_THROW(pictures[0] = decodeImageFile(big));
  EXPECT_NO_THROW(pictures[1] = decodeImageBytes(bigBytes.data(), bigBytes.size()));
  EXPECT_NO_THROW(pictures[2] = decodeImageFile(small));
  EXPECT_NO_THROW(pictures[3] = decodeImageBytes(smallBytes.data(), smallBytes.size()));
  EXPECT_FALSE(isValid(pictures[0]));
  EXPECT_FALSE(isValid(pictures[1]));
  EXPECT_TRUE(isValid(pictures[2]) && pictures[2].width == 3);
  EXPECT_TRUE(isValid(pictures[3]) && pictures[3].width == 3);
}

}  // namespace
}  // namespace qelt
