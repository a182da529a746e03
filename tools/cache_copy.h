#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Ends a copy at once: the program is closing.
class CopyStopped : public std::runtime_error {
 public:
  CopyStopped() : std::runtime_error("the copy was stopped") {}
};

// What the caller does around each file of a copy.
struct CacheSteps {
  // Runs as the first part of each file's guarded step (status text, console line). An exception
  // fails the file as a failed copy would; CopyStopped ends the whole copy instead.
  std::function<void(const std::string& src_file)> announce;
  // Asked before each file and between chunks of a large one; true ends the copy (CopyStopped).
  std::function<bool()> stopped;
};

// The files that failed, in walk order: each failure text, and the same texts one per line.
struct CacheErrors {
  std::vector<std::string> errors;
  std::string error_log;
};

// "無法移動檔案 {src_file} 錯誤: {reason}".
std::string cache_failure_text(std::string_view src_file, std::string_view reason);

// Where a folder's copy goes: `cache_folder` joined with the folder's base name (the cache folder
// itself when the name has none, as for "" or "/").
std::filesystem::path cache_dest_path(const std::string& source_folder,
                                      const std::filesystem::path& cache_folder);

// Copies the tree of `source_folder` into `dest_path`, which must exist: top-down, a folder's files
// before its subfolders, everything in listing order, hidden files included. Links to folders are
// not followed, links to files are; folders that cannot be listed are skipped silently, folders
// without files are reproduced. The walk never enters `cache_folder` or `dest_path`, so a source
// that holds them is copied once. Each file is one guarded step; a folder that cannot be created
// throws and ends the copy.
CacheErrors cache_tree(const std::string& source_folder, const std::filesystem::path& cache_folder,
                       const std::filesystem::path& dest_path, const CacheSteps& steps);

// Copies the bytes and permission bits of `src` (a regular file, links followed) to `dst`, which is
// created or overwritten. The source is opened first and `dst` is never truncated when it is the
// source itself, nor written through a link at `dst`. The holes of a sparse source stay holes
// where the destination's file system can hold them. Throws with the system's reason; a copy that
// fails midway leaves what it wrote.
void copy_cached_file(const std::filesystem::path& src, const std::filesystem::path& dst,
                      const std::function<bool()>& stopped = {});

// Writes `error_log` to `log_file` in the locale's encoding (UTF-8 where that is plain ASCII),
// creating its folder first. The earlier log is replaced whole or, on failure, kept; a link or a
// FIFO at that name is replaced, not followed. Throws with the reason.
void save_error_log(const std::filesystem::path& log_file, std::string_view error_log);

}  // namespace tools
