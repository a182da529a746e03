#pragma once

#include <filesystem>
#include <string>

// The one scratch folder of the tests, and the byte-exact file helpers used in it. Needs no Tk.
namespace test_support {

// A fresh folder of its own under the system's temporary folder ("<stem>-XXXXXX"), removed with
// all it holds at the end, made writable first since a test may have locked it.
class TempDir {
 public:
  explicit TempDir(const std::string& stem = "vellora-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TempDir that is the current directory from its start until its end, for code that works on
// relative names; the previous current directory comes back at the end.
class TempWorkDir : public TempDir {
 public:
  explicit TempWorkDir(const std::string& stem = "vellora-test");
  ~TempWorkDir();
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;

 private:
  std::filesystem::path previous_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace test_support
