#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace settings {

// The system calls of a rewrite, behind a seam so that tests can make each step fail and the
// benchmark can time the flush to disk.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
};

// The operations in force: the plain system calls unless a ScopedFileOps is alive.
FileOps& file_ops();

// Puts `ops` in force for its lifetime. Not for use while another thread rewrites a file.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps& ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps* previous_;
};

// The whole content of `file`; throws ConfigError (with the system's reason) when it can't be
// opened or read.
std::string read_whole_file(const std::filesystem::path& file);

// Replaces `file` with `bytes` so that it always holds either its old or its new content:
// the bytes go to a temporary file beside it, are flushed to disk, and the temporary file is
// renamed over `file`. A file that exists keeps its permission bits; a new one gets the
// usual ones (0666 less the umask). On failure, throws ConfigError, leaves `file` as it was
// and removes the temporary file. A symbolic link at `file` is followed, not replaced.
void replace_file_atomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace settings
