#include "platform/safe_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports close's own failure (a deferred write error shows up here).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::error_code system_error(int error) { return {error, std::generic_category()}; }

[[noreturn]] void fail_read(FileReadError::Step step, int error) {
  const std::error_code code = system_error(error);
  throw FileReadError(step, code, code.message());
}

bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

FileOps& plain_ops() {
  static FileOps ops;
  return ops;
}

std::atomic<FileOps*> current_ops{nullptr};

// Where a chain of symbolic links ends; the end may not exist yet.
fs::path follow_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    if (error) throw FileWriteError("readlink", error.value());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throw FileWriteError("readlink", ELOOP);
}

std::string temporary_name(const fs::path& file) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u-%08llx", static_cast<long>(::getpid()),
                counter.fetch_add(1), static_cast<unsigned long long>(random() & 0xffffffffu));
  std::string name(1, '.');
  name.append(file.filename().string()).append(suffix);
  return (file.parent_path() / name).string();
}

// Removes the named temporary files of `file` that writers killed between naming the file and
// renaming it left behind. The writer's process id is part of the name; a file whose writer no
// longer exists is provably nobody's.
void remove_orphans(const fs::path& file) {
  std::string prefix(1, '.');
  prefix.append(file.filename().string()).append(".tmp-");
  std::vector<fs::path> orphans;
  std::error_code error;
  fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string_view id = std::string_view(name).substr(prefix.size());
    if (writer_has_ended(id.substr(0, id.find('-')))) orphans.push_back(it->path());
  }
  for (const fs::path& orphan : orphans) ::unlink(orphan.c_str());
}

const char* folder_of(const fs::path& file, std::string& storage) {
  storage = file.parent_path().string();
  return storage.empty() ? "." : storage.c_str();
}

// Errors of an O_TMPFILE open that say the file system (or the kernel) has no unnamed files.
bool lacks_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file behind `fd` the name `name`.
int link_unnamed(int fd, const std::string& name) {
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

void sync_directory(const fs::path& file, FileOps& ops) {
  std::string storage;
  const int fd = ::open(folder_of(file, storage), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename has already put the complete new file in place, so there is
  // nothing to undo; only its survival of a power cut is at stake, and some file systems
  // refuse to sync a directory at all.
  ops.fsync(fd);
  ::close(fd);
}

}  // namespace

std::string read_regular_file(const fs::path& path, std::size_t limit) {
  using Step = FileReadError::Step;
  if (holds_nul(path)) fail_read(Step::open, ENOENT);
  // Not blocking: opening a FIFO would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) fail_read(Step::open, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail_read(Step::open, errno);
  if (S_ISDIR(status.st_mode)) fail_read(Step::open, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    throw FileReadError(Step::open, system_error(ENODEV), "not a regular file");
  }
  const auto too_large = [&] {
    return FileReadError(Step::read, system_error(EFBIG),
                         "larger than the limit of " + std::to_string(limit) + " bytes");
  };
  if (static_cast<std::uint64_t>(status.st_size) > limit) throw too_large();

  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  // One byte beyond the limit tells a file that has grown past it from one that ends there.
  while (content.size() <= limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
    const ssize_t n = ::read(fd.get(), buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_read(Step::read, errno);
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  throw too_large();
}

bool writer_has_ended(std::string_view process_id) {
  long pid = 0;
  const char* end = process_id.data() + process_id.size();
  const auto [stop, error] = std::from_chars(process_id.data(), end, pid);
  if (error != std::errc() || stop != end || pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileOps::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::access(const char* path, int mode) { return ::access(path, mode); }

FileOps& file_ops() {
  FileOps* ops = current_ops.load();
  return ops ? *ops : plain_ops();
}

ScopedFileOps::ScopedFileOps(FileOps& ops) : previous_(current_ops.exchange(&ops)) {}
ScopedFileOps::~ScopedFileOps() { current_ops.store(previous_); }

void replace_file(const fs::path& requested, std::string_view bytes, AtLink links) {
  if (holds_nul(requested)) throw FileWriteError("open", ENOENT);
  const fs::path file = links == AtLink::follow ? follow_links(requested) : requested;
  FileOps& ops = file_ops();

  struct stat old_status {};
  const bool exists = ::lstat(file.c_str(), &old_status) == 0;
  if (!exists && errno != ENOENT) throw FileWriteError("stat", errno);
  const bool regular = exists && S_ISREG(old_status.st_mode);
  if (exists && S_ISDIR(old_status.st_mode)) throw FileWriteError("rename", EISDIR);
  // A rename asks only the folder; the file's own permission must count as well.
  if (regular && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
    throw FileWriteError("access", errno);
  }

  std::string folder_storage;
  const char* folder = folder_of(file, folder_storage);
  std::string temporary;  // the temporary file's name, once it has one
  // An unnamed file gets its name through /proc; without /proc only a privileged process
  // could name it, so a named one from the start.
  int raw_fd = -1;
  const bool can_name_unnamed = ops.access("/proc/self/fd", X_OK) == 0;
  if (can_name_unnamed) raw_fd = ops.open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (raw_fd < 0 && (!can_name_unnamed || lacks_unnamed_files(errno))) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temporary_name(file);
      raw_fd = ops.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (raw_fd >= 0) temporary = std::move(name);
      if (raw_fd >= 0 || errno != EEXIST) break;
    }
  }
  if (raw_fd < 0) throw FileWriteError("open", errno);
  Fd fd(raw_fd);

  // From here on, a failure must not leave a named temporary file behind.
  const auto fail = [&](const char* step, int error) {
    if (fd.get() >= 0) fd.close();
    if (!temporary.empty()) ::unlink(temporary.c_str());
    throw FileWriteError(step, error);
  };

  if (regular && ::fchmod(fd.get(), old_status.st_mode & 07777) != 0) fail("chmod", errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ops.write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    if (n == 0) fail("write", EIO);
    written += static_cast<std::size_t>(n);
  }
  if (ops.fsync(fd.get()) != 0) fail("fsync", errno);
  while (temporary.empty()) {
    std::string name = temporary_name(file);
    if (link_unnamed(fd.get(), name) == 0) {
      temporary = std::move(name);
    } else if (errno != EEXIST) {
      fail("link", errno);
    }
  }
  if (fd.close() != 0) fail("close", errno);
  if (ops.rename(temporary.c_str(), file.c_str()) != 0) fail("rename", errno);
  sync_directory(file, ops);
  remove_orphans(file);
}

}  // namespace platform
