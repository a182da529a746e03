/*
 * Resolves a file name whose letter case may differ on disk, by trying the exact name and then
 * scanning its folder. Errors go into an error_code, so a folder that cannot be listed ends the
 * scan and gives the path back.
 */
#include "platform/file_names.h"

#include <string>
#include <system_error>

namespace platform {

namespace {

// Bytes outside A to Z pass unchanged, so accented letters must match exactly, whatever the
// locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path find_file_ignoring_case(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link with the exact name counts as found.
  if (fs::exists(fs::symlink_status(path, ec))) return path;

  const std::string wanted = path.filename().string();
  if (wanted.empty()) return path;
  const fs::path folder = path.parent_path();
  // A bare file name has an empty parent, so the current folder is listed; the result still
  // carries no "./" prefix.
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (equal_ignoring_ascii_case(name.string(), wanted)) return folder / name;
  }
  return path;
}

}  // namespace platform
