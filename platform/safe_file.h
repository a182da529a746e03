#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// Whole-file reads and replacing writes for files that anyone may have put in the program's way:
// a FIFO, a device, a link, an enormous or sparse file, a file that changes while it is read.
namespace platform {

// Size limits of the whole-file reads, by kind of file. A larger file is refused like an
// unreadable one, so that a device or a huge sparse file can't fill the memory; each sits well
// above any file of its kind that can be used.
inline constexpr std::size_t kConfigFileLimit = std::size_t{256} << 20;  // config.ini
// A picture or icon: an uncompressed 32-bit BMP at the decoders' pixel limit is some 683 MiB
// (the images code checks this limit against its pixel limit).
inline constexpr std::size_t kPictureFileLimit = std::size_t{768} << 20;
// A file in "assets": a wallpaper put there is as large as any picture.
inline constexpr std::size_t kAssetFileLimit = kPictureFileLimit;

// A whole-file read that failed. `code()` is the system's error where there is one (EISDIR for
// a folder, EFBIG beyond the limit, ENODEV for a FIFO, device or socket); what() is its text.
class FileReadError : public std::runtime_error {
 public:
  enum class Step { open, read };
  FileReadError(Step step, std::error_code code, const std::string& text)
      : std::runtime_error(text), step_(step), code_(code) {}
  Step step() const { return step_; }
  std::error_code code() const { return code_; }

 private:
  Step step_;
  std::error_code code_;
};

// The whole content of the regular file at `path` (links followed). Opens without blocking,
// checks the open descriptor, and reads at most `limit` bytes: a file that grows past the
// limit while it is read is refused too. A path holding a NUL byte names no file.
std::string read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Whether the process whose id (in decimal) is part of a temporary file's or folder's name no
// longer exists: the file is then nobody's and may go. Our own id, and anything else, is false.
bool writer_has_ended(std::string_view process_id);

// The system calls of a replacing write, behind a seam so that tests can make each step fail
// and the benchmark can time the flush to disk.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
  // Asked of /proc/self/fd: without it an unnamed file can't be given a name.
  virtual int access(const char* path, int mode);
};

// The operations in force: the plain system calls unless a ScopedFileOps is alive.
FileOps& file_ops();

// Puts `ops` in force for its lifetime. Not for use while another thread writes a file.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps& ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps* previous_;
};

// A replacing write that failed; `step()` names the system call ("open", "write", ...).
class FileWriteError : public std::system_error {
 public:
  FileWriteError(const char* step, int error)
      : std::system_error(error, std::generic_category(), step), step_(step) {}
  const char* step() const { return step_; }

 private:
  const char* step_;
};

// What a replacing write does with a symbolic link at the file's name.
enum class AtLink {
  follow,   // write the file the link names (created when the link dangles)
  replace,  // put a regular file in the link's place; nothing outside is touched
};

// Replaces `file` with `bytes` so that it always holds either its old or its new content: the
// bytes go to an unnamed temporary file beside it (a named one where the file system has no
// unnamed ones), are flushed to disk, and the file is linked into place only at the end, so a
// killed writer leaves nothing behind, or (killed in the last two steps) a named temporary file
// that the next replacement of that file removes. An existing regular file must be writable for us
// (its own permission counts, not only the folder's) and keeps its permission bits; a new one gets
// 0666 less the umask. Throws FileWriteError, leaving `file` as it was.
void replace_file(const std::filesystem::path& file, std::string_view bytes, AtLink links);

}  // namespace platform
