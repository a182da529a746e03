#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The quick search's plain logic: which file names are hits, the found entry of a hit, and the
// walk of a folder tree. No window is involved; the search worker drives these.
namespace tools {

// A file name split at its last ".": the extension keeps the "." and is empty when there is no
// "." or when everything before the last "." is dots (".exe" is all base name).
struct NameParts {
  std::string_view base;
  std::string_view extension;
};
NameParts split_extension(std::string_view file_name);

// The base name equals one of `names` exactly and, with `must_be_executable`, the extension is
// exactly ".exe"; letter case counts in both.
bool is_search_hit(const NameParts& parts, const std::vector<std::string>& names,
                   bool must_be_executable);

// `name` inside `folder`, with a separator unless `folder` already ends with one.
std::string join_path(std::string_view folder, std::string_view name);

// The found entry of a hit at `file_path` in `folder`: "{folder's last component}>{path}", the
// file's base name standing for an empty last component (a root). Backslashes become slashes
// only where they separate folders; elsewhere they belong to the name.
std::string found_entry(std::string_view folder, std::string_view file_path,
                        std::string_view base_name);

// What the walk tells its caller. Both run on the walking thread.
struct WalkVisitor {
  // At the start of each folder, before its files: false ends the walk at once.
  std::function<bool(const std::string& folder)> enter_folder;
  // Each entry of the folder that is not a folder, in listing order.
  std::function<void(const std::string& folder, const std::string& file_name)> visit_file;
};

// Walks the tree at `top` top-down and depth first, each folder's files before its subfolders,
// everything in the order the system lists it. Folders that cannot be listed are passed over
// with their subtree; links to folders are not entered. True when every folder was visited,
// false when enter_folder ended the walk.
bool walk_tree(const std::string& top, const WalkVisitor& visitor);

}  // namespace tools
