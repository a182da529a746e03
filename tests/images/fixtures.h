/*
 * Reads the test fixtures from the source tree: raw bytes of one file, or the manifest entries of
 * one kind, each naming a file, its size, its filter and its source.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The fixtures written by make_fixtures.py, listed in fixtures/MANIFEST.
namespace fixtures {

inline std::filesystem::path dir() {
  return std::filesystem::path(VELLORA_SOURCE_DIR) / "tests/images/fixtures";
}

inline std::vector<std::uint8_t> read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error, so callers have to check the
  // size.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
  std::string kind, file;
  int width = 0, height = 0;
  std::string filter, source;
};

inline std::vector<Case> of_kind(const std::string& kind) {
  std::ifstream in(dir() / "MANIFEST");
  std::vector<Case> cases;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Case c;
    // Words are split at blanks, so no field may contain one; a line that stops early leaves the
    // remaining numbers 0 and strings empty.
    words >> c.kind >> c.file >> c.width >> c.height >> c.filter >> c.source;
    if (c.kind == kind) cases.push_back(c);
  }
  return cases;
}

// A readable test name from a fixture path.
inline std::string name_of(const std::string& file) {
  std::string name = std::filesystem::path(file).filename().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

}  // namespace fixtures
