/*
 * Gives tests a private directory that lasts as long as its object, optionally as the working
 * directory, plus whole-file byte helpers.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& stem) {
  // mkdtemp: a name no other test process (ctest runs them side by side) can take as well.
  std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  // mkdtemp writes the chosen name into pattern, so path_ is taken from it afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away the owner's access, which would block the removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

TempWorkDir::TempWorkDir(const std::string& stem) : TempDir(stem), previous_(fs::current_path()) {
  fs::current_path(path());
}

// Runs before the base destructor, so the process has left the directory when it is deleted.
TempWorkDir::~TempWorkDir() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace test_support
