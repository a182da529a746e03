#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace test_support {

// A folder that this thread (and the threads it starts meanwhile) cannot list: mode 000, and for
// root the two capabilities that read past file modes lowered on this thread until destruction.
class UnlistableFolder {
 public:
  explicit UnlistableFolder(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    chmod(folder_.c_str(), 0);
    if (geteuid() != 0) return;
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~UnlistableFolder() {
    restore_thread();
    chmod(folder_.c_str(), 0700);  // so that it can be removed
  }
  UnlistableFolder(const UnlistableFolder&) = delete;
  UnlistableFolder& operator=(const UnlistableFolder&) = delete;

  // Gives this thread its capabilities back; threads started meanwhile keep theirs lowered and
  // the folder stays unlistable to them.
  void restore_thread() {
    if (lowered_) syscall(SYS_capset, &header_, saved_);
    lowered_ = false;
  }

 private:
  std::filesystem::path folder_;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool lowered_ = false;
};

}  // namespace test_support
