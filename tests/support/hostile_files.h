#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

// Files put in the program's way by the tests: FIFOs, devices, sparse giants, a full disk.
namespace hostile {

// Ends the test process if something blocks: a read that hangs is a failure, not a stuck suite.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds = 20) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

inline void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
}

// A file of `size` bytes that takes no room on disk.
inline void make_sparse(const std::filesystem::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("sparse " + path.string());
  ::close(fd);
}

// A tiny tmpfs mounted on `folder` (root only), unmounted at the end; mounted() says whether
// that worked, so a test can fall back to injected failures.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& folder, const char* size) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string options = std::string("size=") + size + ",mode=0777";
    mounted_ = ::geteuid() == 0 && ::mount("vellora-test", folder_.c_str(), "tmpfs",
                                           MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

  // Takes every free block, so that the next file (or any growth) fails with ENOSPC.
  void fill() const {
    const std::filesystem::path filler = folder_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("filler");
    char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace hostile
