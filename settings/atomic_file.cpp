#include "settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "settings/config_error.h"

namespace settings {
namespace {

FileOps& plain_ops() {
  static FileOps ops;
  return ops;
}

std::atomic<FileOps*> current_ops{nullptr};

std::string reason(int error) { return std::generic_category().message(error); }

std::string quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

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

std::filesystem::path resolve_links(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_symlink(file, error)) return file;
  const std::filesystem::path target = std::filesystem::weakly_canonical(file, error);
  return error ? file : target;
}

std::string temporary_name(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u-%08llx", static_cast<long>(::getpid()),
                counter.fetch_add(1), static_cast<unsigned long long>(random() & 0xffffffffu));
  std::string name(1, '.');
  name.append(file.filename().string()).append(suffix);
  return (file.parent_path() / name).string();
}

void sync_directory(const std::filesystem::path& directory, FileOps& ops) {
  const int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename has already put the complete new file in place, so there is
  // nothing to undo; only its survival of a power cut is at stake, and some file systems
  // refuse to sync a directory at all.
  ops.fsync(fd);
  ::close(fd);
}

}  // namespace

ssize_t FileOps::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }

FileOps& file_ops() {
  FileOps* ops = current_ops.load();
  return ops ? *ops : plain_ops();
}

ScopedFileOps::ScopedFileOps(FileOps& ops) : previous_(current_ops.exchange(&ops)) {}
ScopedFileOps::~ScopedFileOps() { current_ops.store(previous_); }

std::string read_whole_file(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw ConfigError("無法開啟配置檔案 " + quoted(file) + ": " + reason(errno));
  }
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ConfigError("無法讀取配置檔案 " + quoted(file) + ": " + reason(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

void replace_file_atomically(const std::filesystem::path& requested, std::string_view bytes) {
  const std::filesystem::path file = resolve_links(requested);
  FileOps& ops = file_ops();
  const auto fail = [&](const char* step, int error) {
    throw ConfigError("無法寫入配置檔案 " + quoted(requested) + " (" + step +
                      "): " + reason(error));
  };

  struct stat old_status {};
  const bool exists = ::stat(file.c_str(), &old_status) == 0;
  if (!exists && errno != ENOENT) fail("stat", errno);
  if (exists && S_ISDIR(old_status.st_mode)) fail("rename", EISDIR);

  std::string temporary;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temporary = temporary_name(file);
    raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw_fd < 0 && errno != EEXIST) fail("open", errno);
  }
  if (raw_fd < 0) fail("open", EEXIST);
  Fd fd(raw_fd);

  // From here on, a failure must not leave the temporary file behind.
  const auto fail_and_remove = [&](const char* step, int error) {
    if (fd.get() >= 0) fd.close();
    ::unlink(temporary.c_str());
    fail(step, error);
  };

  if (exists && ::fchmod(fd.get(), old_status.st_mode & 07777) != 0) {
    fail_and_remove("chmod", errno);
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ops.write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_and_remove("write", errno);
    }
    if (n == 0) fail_and_remove("write", EIO);
    written += static_cast<std::size_t>(n);
  }
  if (ops.fsync(fd.get()) != 0) fail_and_remove("fsync", errno);
  if (fd.close() != 0) fail_and_remove("close", errno);
  if (ops.rename(temporary.c_str(), file.c_str()) != 0) fail_and_remove("rename", errno);
  sync_directory(file.parent_path(), ops);
}

}  // namespace settings
