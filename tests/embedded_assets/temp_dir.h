/*
 * Gives the asset tests a temporary directory to work in and helpers that read and write whole
 * files as raw bytes. Creating a TempDir moves the entire process into it, so relative paths in a
 * test resolve there.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace assets_test {

// A fresh directory that the test works in; removed afterwards whatever the current directory.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellora-assets-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    // The error code overloads keep cleanup from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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
