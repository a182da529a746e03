/*
 * Walks a folder tree and supplies the name tests and result text for a search over it. The walk
 * lists one folder at a time into a reused Listing, hands its files to the visitor and puts its
 * subfolders on a stack. Entries are sorted into files, folders and links to folders while the
 * folder is still open, and the last kind is dropped. The name helpers keep no state and are not
 * called by the walk, apart from join_path, which builds the subfolder paths.
 */
#include "tools/search_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace tools {

namespace {

// Where the separator is "/", a backslash is an ordinary character in a file name and must be left
// alone.
constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == '\\';

bool is_separator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

// "/home/books" gives "books"; "/home/books/" and "/" both give an empty view.
std::string_view last_component(std::string_view path) {
  std::size_t end = path.size();
  std::size_t start = end;
  while (start > 0 && !is_separator(path[start - 1])) --start;
  return path.substr(start, end - start);
}

enum class EntryKind { file, folder, linked_folder };

// With flags 0 the link is followed, so a link to a folder is true and a broken one, whose fstatat
// fails, is false.
bool is_folder_at(int folder_fd, const char* name, int flags) {
  struct stat status;
  return fstatat(folder_fd, name, &status, flags) == 0 && S_ISDIR(status.st_mode);
}

EntryKind kind_of(int folder_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR:
      return EntryKind::folder;
    case DT_LNK:
      break;
    // Some file systems don't report the type in the listing, so it is asked for here without
    // following a link.
    case DT_UNKNOWN: {
      struct stat status;
      if (fstatat(folder_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::file;
      }
      if (S_ISDIR(status.st_mode)) return EntryKind::folder;
      if (!S_ISLNK(status.st_mode)) return EntryKind::file;
      break;
    }
    default:
      return EntryKind::file;
  }
  // A link: one to a folder counts as a folder that is not entered; any other one (broken
  // included) is a file.
  return is_folder_at(folder_fd, entry.d_name, 0) ? EntryKind::linked_folder : EntryKind::file;
}

struct Listing {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

// False when the folder cannot be listed whole. Below the top, a folder that has been swapped
// for a link since its parent was listed is refused rather than followed.
bool list_folder(const std::string& path, bool follow_link, Listing& listing) {
  // O_DIRECTORY makes the open fail on anything but a folder, and O_NOFOLLOW makes it fail when
  // the last component is a link.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  if (fd < 0) return false;
  // On success the stream owns fd and closedir closes it; only the failure branch closes it
  // directly.
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    close(fd);
    return false;
  }
  bool complete = true;
  while (true) {
    // readdir returns null both at the end and on error, and only errno tells them apart. It is
    // cleared on every turn because kind_of can set it too.
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    switch (kind_of(fd, *entry)) {
      case EntryKind::file:
        listing.files.emplace_back(name);
        break;
      case EntryKind::folder:
        listing.folders.emplace_back(name);
        break;
      case EntryKind::linked_folder:
        break;
    }
  }
  closedir(folder);
  return complete;
}

}  // namespace

NameParts split_extension(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {file_name, {}};
  std::string_view before = file_name.substr(0, dot);
  // "a.tar.gz" splits into "a.tar" and ".gz", while "..exe" has only dots before its last one and
  // stays whole.
  if (before.find_first_not_of('.') == std::string_view::npos) return {file_name, {}};
  return {before, file_name.substr(dot)};
}

bool is_search_hit(const NameParts& parts, const std::vector<std::string>& names,
                   bool must_be_executable) {
  // Only the base is compared, so "tool" in the list hits "tool.exe" but "tool.exe" in the list
  // does not.
  if (std::find(names.begin(), names.end(), parts.base) == names.end()) return false;
  return !must_be_executable || parts.extension == ".exe";
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // An empty folder gets no separator, which would turn a relative name into an absolute path.
  if (!path.empty() && !is_separator(path.back())) path.push_back('/');
  path.append(name);
  return path;
}

std::string found_entry(std::string_view folder, std::string_view file_path,
                        std::string_view base_name) {
  std::string_view root_name = last_component(folder);
  if (root_name.empty()) root_name = base_name;
  std::string entry(root_name);
  entry.push_back('>');
  // Marks where the path begins, so the replacement below leaves the root name untouched.
  std::size_t path_start = entry.size();
  entry.append(file_path);
  if constexpr (kBackslashSeparates) {
    std::replace(entry.begin() + static_cast<std::ptrdiff_t>(path_start), entry.end(), '\\', '/');
  }
  return entry;
}

bool walk_tree(const std::string& top, const WalkVisitor& visitor) {
  // Folders still to visit, the next one last; only paths are kept, never a whole level.
  std::vector<std::string> pending{top};
  // Only the top may itself be a link; every later folder is opened with follow_link false.
  bool at_top = true;
  Listing listing;
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    listing.files.clear();
    listing.folders.clear();
    bool listed = list_folder(folder, at_top, listing);
    at_top = false;
    // A listing that broke off partway is dropped whole, and enter_folder is not called for it.
    if (!listed) continue;
    if (!visitor.enter_folder(folder)) return false;
    for (const std::string& file : listing.files) visitor.visit_file(folder, file);
    // Pushed in reverse because the stack is popped from the back: for a and b, b goes in first,
    // so a and its whole subtree come before b.
    for (auto sub = listing.folders.rbegin(); sub != listing.folders.rend(); ++sub) {
      pending.push_back(join_path(folder, *sub));
    }
  }
  return true;
}

}  // namespace tools
