// A temporary folder for one test, removed when the test ends.
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.hpp"

namespace qelt::test {

class TempDir {
 public:
  TempDir() {
    // The clock value keeps separate runs apart, and the atomic counter keeps two folders apart
    // when they are made within one clock tick.
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("qelt-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // Taking the error code keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::wstring wide() const { return platform::fromPath(path_); }
  std::filesystem::path sub(std::wstring_view relative) const { return path_ / platform::toPath(relative); }

 private:
  std::filesystem::path path_;
};

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps \r\n and legacy bytes as given, and an existing file is replaced.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace qelt::test
