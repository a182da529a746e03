#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tests/support/scratch_dir.h"

namespace assets_test {

// The tests name their files relative to a fresh folder that is the current directory.
using TempDir = test_support::TempWorkDir;

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Throwing here tells a missing file from an empty one.
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::filesystem::path pictures_dir() {
  return std::filesystem::path(VELLORA_SOURCE_DIR) / "embedded_assets" / "pictures";
}

}  // namespace assets_test
