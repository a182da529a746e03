#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/support/scratch_dir.h"

namespace platform_test {

namespace fs = std::filesystem;

// A folder whose name has blanks, "$", quotes, shell punctuation and Chinese; removed at the end.
class AwkwardFolder {
 public:
  AwkwardFolder() : path_(base_.path() / "電子書 $HOME \"引號\" 'q' &;`x`") {
    fs::create_directory(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  test_support::TempDir base_{"vellora-platform"};
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Polls the reaper as the app's timer would, until all its children are gone.
inline bool reap_all(platform::ChildReaper& reaper) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reaper.has_children()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    reaper.reap_finished();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace platform_test
