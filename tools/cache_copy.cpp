#include "tools/cache_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/encodings.h"
#include "platform/safe_file.h"

namespace tools {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; false (with errno) when the close reports a failed write.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

[[noreturn]] void fail(const fs::path& path, int error = errno) {
  throw std::system_error(error, std::generic_category(), path.string());
}

void require_regular(const struct stat& info, const fs::path& path) {
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(path.string() + ": not a regular file");
}

// Opened without blocking, so a FIFO or a device answers at once; then checked to be a file.
// Never truncated here: the caller first makes sure it is not the source.
Fd open_for_writing(const fs::path& path, struct stat& info) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) fail(path);
  if (::fstat(fd.get(), &info) != 0) fail(path);
  require_regular(info, path);
  return fd;
}

constexpr std::size_t kChunkBytes = 8 << 20;

bool is_unsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == ENOTSUP;
}

// Moves bytes between the two descriptors' own offsets, which every method advances: in the
// kernel where it can, falling back to sendfile and then to a read/write loop across file systems.
// A fallback once found holds for the rest of the file. Asks whether to stop between chunks.
class ByteCopier {
 public:
  ByteCopier(int in, int out, const fs::path& src, const fs::path& dst,
             const std::function<bool()>& stopped)
      : in_(in), out_(out), src_(src), dst_(dst), stopped_(stopped) {}

  // Copies from offset `at` up to `end` (to the source's end when negative); the offset reached,
  // short of `end` when the source ended first.
  off_t copy_until(off_t at, off_t end) {
    while (end < 0 || at < end) {
      if (!first_ && stopped_ && stopped_()) throw CopyStopped();
      first_ = false;
      const std::size_t want =
          end < 0 ? kChunkBytes : static_cast<std::size_t>(std::min<off_t>(kChunkBytes, end - at));
      const ssize_t copied = chunk(want);
      if (copied < 0) continue;
      if (copied == 0) break;
      at += copied;
    }
    return at;
  }

 private:
  enum class Method { copy_range, send_file, read_write };

  // Bytes copied, 0 at the source's end, -1 to try again (interrupted, or another method next).
  ssize_t chunk(std::size_t want) {
    if (method_ == Method::read_write) return read_write_chunk(want);
    const ssize_t copied = method_ == Method::copy_range
                               ? ::copy_file_range(in_, nullptr, out_, nullptr, want, 0)
                               : ::sendfile(out_, in_, nullptr, want);
    if (copied >= 0 || errno == EINTR) return copied;
    if (!is_unsupported(errno)) fail(errno == ENOSPC || errno == EDQUOT ? dst_ : src_);
    method_ = method_ == Method::copy_range ? Method::send_file : Method::read_write;
    return -1;
  }

  ssize_t read_write_chunk(std::size_t want) {
    static thread_local std::vector<char> buffer(256 * 1024);
    const ssize_t got = ::read(in_, buffer.data(), std::min(want, buffer.size()));
    if (got < 0) {
      if (errno == EINTR) return -1;
      fail(src_);
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out_, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        fail(dst_);
      }
      done += put;
    }
    return got;
  }

  int in_;
  int out_;
  const fs::path& src_;
  const fs::path& dst_;
  const std::function<bool()>& stopped_;
  Method method_ = Method::copy_range;
  bool first_ = true;
};

// Fewer blocks than its size needs: the file may hold holes. A full one, as most files are, is
// copied without the calls that look for them.
bool may_have_holes(const struct stat& info) { return info.st_blocks < info.st_size / 512; }

// Copies only the data extents, each to its own offset, and sets the size at the end, so a hole
// stays a hole wherever the destination can hold one (a kernel copy of the whole file may fill
// them in). False, with nothing copied, when the source's file system cannot tell its holes.
bool copy_data_extents(int in, int out, off_t size, ByteCopier& copier, const fs::path& src,
                       const fs::path& dst) {
  off_t end = size;
  for (off_t at = 0; at < size;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (at == 0 && is_unsupported(errno)) return false;
      fail(src);
    }
    if (data >= size) break;
    const off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) fail(src);
    // Both offsets to the extent; asking for the hole moved the source's.
    if (::lseek(in, data, SEEK_SET) < 0) fail(src);
    if (::lseek(out, data, SEEK_SET) < 0) fail(dst);
    const off_t extent_end = std::min(hole, size);
    at = copier.copy_until(data, extent_end);
    if (at < extent_end) {  // the source has shrunk since it was opened
      end = at;
      break;
    }
  }
  if (::ftruncate(out, end) != 0) fail(dst);
  return true;
}

// Stops at the size the source had when opened (or, for a file that tells no size, at its end).
void copy_bytes(int in, int out, const struct stat& src_info, const fs::path& src,
                const fs::path& dst, const std::function<bool()>& stopped) {
  ByteCopier copier(in, out, src, dst, stopped);
  const off_t size = src_info.st_size;
  if (may_have_holes(src_info) && copy_data_extents(in, out, size, copier, src, dst)) return;
  copier.copy_until(0, size > 0 ? size : -1);
}

// The process's umask, read once without changing it; all bits set when it cannot be read, so
// that permission bits are then always set explicitly.
mode_t process_umask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0)
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return static_cast<mode_t>(07777);
  }();
  return mask;
}

struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

std::vector<FolderId> folder_ids(std::initializer_list<const fs::path*> folders) {
  std::vector<FolderId> ids;
  for (const fs::path* folder : folders) {
    struct stat info;
    if (::stat(folder->c_str(), &info) == 0) ids.push_back({info.st_dev, info.st_ino});
  }
  return ids;
}

struct Listing {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

bool is_folder(int dir, const char* name, int flags, struct stat& info) {
  return ::fstatat(dir, name, &info, flags) == 0 && S_ISDIR(info.st_mode);
}

// A folder's files and the subfolders to walk, in listing order; false when it cannot be listed.
// Links to folders are left out; a link to a file, a dangling link and anything else not a
// folder counts as a file.
bool list_folder(const fs::path& folder, const std::vector<FolderId>& excluded, Listing& listing) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  const int dir_fd = ::dirfd(dir);
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = entry->d_type;
    struct stat info;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        listing.files.emplace_back(name);
        continue;
      }
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      if (is_folder(dir_fd, name, AT_SYMLINK_NOFOLLOW, info)) {
        bool skip = false;
        for (const FolderId& id : excluded) skip = skip || id == FolderId{info.st_dev, info.st_ino};
        if (!skip) listing.folders.emplace_back(name);
      }
    } else if (type != DT_LNK || !is_folder(dir_fd, name, 0, info)) {
      listing.files.emplace_back(name);
    }
  }
  ::closedir(dir);
  return complete;
}

}  // namespace

std::string cache_failure_text(std::string_view src_file, std::string_view reason) {
  std::string text = "無法移動檔案 ";
  text.append(src_file);
  text.append(" 錯誤: ");
  text.append(reason);
  return text;
}

fs::path cache_dest_path(const std::string& source_folder, const fs::path& cache_folder) {
  return cache_folder / fs::path(source_folder).filename();
}

CacheErrors cache_tree(const std::string& source_folder, const fs::path& cache_folder,
                       const fs::path& dest_path, const CacheSteps& steps) {
  const std::vector<FolderId> excluded = folder_ids({&cache_folder, &dest_path});
  CacheErrors result;
  struct Pending {
    fs::path root;
    fs::path dst_dir;
  };
  std::vector<Pending> pending{{fs::path(source_folder), dest_path}};
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    Listing listing;
    if (!list_folder(folder.root, excluded, listing)) continue;
    fs::create_directories(folder.dst_dir);
    for (const std::string& name : listing.files) {
      if (steps.stopped && steps.stopped()) throw CopyStopped();
      const std::string src_file = (folder.root / name).string();
      try {
        if (steps.announce) steps.announce(src_file);
        copy_cached_file(src_file, folder.dst_dir / name, steps.stopped);
      } catch (const CopyStopped&) {
        throw;
      } catch (const std::exception& error) {
        result.errors.push_back(cache_failure_text(src_file, error.what()));
        result.error_log += result.errors.back();
        result.error_log += '\n';
      }
    }
    // Reversed onto the stack, so the first subfolder's whole tree comes next.
    for (auto name = listing.folders.rbegin(); name != listing.folders.rend(); ++name) {
      pending.push_back({folder.root / *name, folder.dst_dir / *name});
    }
  }
  return result;
}

void copy_cached_file(const fs::path& src, const fs::path& dst,
                      const std::function<bool()>& stopped) {
  Fd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) fail(src);
  struct stat src_info;
  if (::fstat(in.get(), &src_info) != 0) fail(src);
  require_regular(src_info, src);
  const mode_t mode = src_info.st_mode & 07777;

  // A file we create here is new: neither the source nor anything else needs checking.
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  bool mode_set = out.valid() && (mode & 07000) == 0 && (mode & process_umask()) == 0;
  if (!out.valid()) {
    if (errno != EEXIST) fail(dst);
    struct stat dst_info;
    out = open_for_writing(dst, dst_info);
    if (dst_info.st_dev == src_info.st_dev && dst_info.st_ino == src_info.st_ino) {
      throw std::runtime_error(dst.string() + ": source and destination are the same file");
    }
    if (dst_info.st_size != 0 && ::ftruncate(out.get(), 0) != 0) fail(dst);
  }
  copy_bytes(in.get(), out.get(), src_info, src, dst, stopped);
  if (!mode_set && ::fchmod(out.get(), mode) != 0) fail(dst);
  if (!out.close()) fail(dst);
}

void save_error_log(const fs::path& log_file, std::string_view error_log) {
  if (log_file.has_parent_path()) fs::create_directories(log_file.parent_path());
  platform::replace_file(log_file, platform::to_default_encoding(error_log),
                         platform::AtLink::replace);
}

}  // namespace tools
