#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <sstream>
#include <string>

#include "settings/atomic_file.h"
#include "settings/config.h"
#include "tests/settings/scratch_dir.h"

namespace {

using settings::ConfigError;

enum class Step { write, fsync, rename };

void PrintTo(Step step, std::ostream* os) {
  *os << (step == Step::write ? "write" : step == Step::fsync ? "fsync" : "rename");
}

// Fails one step the way a full disk or a refused rename would.
class FailingOps : public settings::FileOps {
 public:
  explicit FailingOps(Step step) : step_(step) {}
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (step_ == Step::write) {
      // Let part of the content reach the temporary file first.
      if (!wrote_some_) {
        wrote_some_ = true;
        return FileOps::write(fd, data, size / 2);
      }
      errno = ENOSPC;
      return -1;
    }
    return FileOps::write(fd, data, size);
  }
  int fsync(int fd) override {
    if (step_ == Step::fsync) {
      errno = EIO;
      return -1;
    }
    return FileOps::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    if (step_ == Step::rename) {
      errno = EXDEV;
      return -1;
    }
    return FileOps::rename(from, to);
  }

 private:
  Step step_;
  bool wrote_some_ = false;
};

// Writes one byte per call, as a signal-interrupted write may.
class TrickleOps : public settings::FileOps {
 public:
  ssize_t write(int fd, const void* data, std::size_t size) override {
    return FileOps::write(fd, data, size == 0 ? 0 : 1);
  }
};

class AtomicRewrite : public ScratchDir, public ::testing::WithParamInterface<Step> {};

TEST_P(AtomicRewrite, FailedStepLeavesOldFileAndNoTemporary) {
  const std::string old_bytes = "\xEF\xBB\xBF#old\r\nAdd>{a}~{b}\r\n";
  write_bytes(config_, old_bytes);
  ASSERT_EQ(chmod(config_.c_str(), 0600), 0);
  FailingOps ops(GetParam());
  settings::ScopedFileOps scoped(ops);
  std::ostringstream log;

  EXPECT_THROW(settings::add_book_to_config(config_, "c", "d", log), ConfigError);
  EXPECT_THROW(settings::delete_book(config_, "a", "b", log), ConfigError);
  EXPECT_THROW(settings::write_new_line_to_config(config_, "x"), ConfigError);
  EXPECT_THROW(settings::clean_config_file(config_), ConfigError);

  EXPECT_EQ(read_bytes(config_), old_bytes);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.ini"});
  EXPECT_EQ(log.str(), "");  // nothing reported as done
  struct stat st {};
  ASSERT_EQ(stat(config_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_P(AtomicRewrite, FailedCreateLeavesNoFile) {
  FailingOps ops(GetParam());
  settings::ScopedFileOps scoped(ops);
  std::ostringstream log;
  EXPECT_THROW(settings::read_config_file(config_), ConfigError);
  EXPECT_THROW(settings::add_book_to_config(config_, "c", "d", log), ConfigError);
  EXPECT_TRUE(entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, AtomicRewrite,
                         ::testing::Values(Step::write, Step::fsync, Step::rename),
                         [](const auto& info) {
                           switch (info.param) {
                             case Step::write:
                               return "Write";
                             case Step::fsync:
                               return "Fsync";
                             case Step::rename:
                               return "Rename";
                           }
                           return "";
                         });

class Atomic : public ScratchDir {};

TEST_F(Atomic, ShortWritesStillGiveTheWholeFile) {
  TrickleOps ops;
  settings::ScopedFileOps scoped(ops);
  std::ostringstream log;
  settings::add_book_to_config(config_, "書", "/p", log);
  EXPECT_EQ(read_bytes(config_), kTemplateOnDisk + "\r\nAdd>{書}~{/p}");
}

TEST_F(Atomic, KeepsPermissionBitsAndGivesNewFilesTheUsualOnes) {
  const mode_t old_mask = umask(022);
  settings::create_config(config_);
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(config_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_EQ(chmod(config_.c_str(), 0604), 0);
  std::ostringstream log;
  settings::add_book_to_config(config_, "a", "b", log);
  settings::delete_book(config_, "a", "b", log);
  ASSERT_EQ(stat(config_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(Atomic, SymbolicLinkIsFollowedNotReplaced) {
  write_bytes(dir_ / "real.ini", "#");
  std::filesystem::create_symlink("real.ini", config_);
  std::ostringstream log;
  settings::add_book_to_config(config_, "a", "b", log);
  EXPECT_TRUE(std::filesystem::is_symlink(config_));
  EXPECT_EQ(read_bytes(dir_ / "real.ini"), "#\r\nAdd>{a}~{b}");
}

// A process killed at any moment of a rewrite leaves the old or the new content, never a mix.
TEST_F(Atomic, KilledWriterLeavesOldOrNewContent) {
  const std::string first(256 * 1024, 'a');
  const std::string second = std::string(128 * 1024, 'b') + "\r\n";
  write_bytes(config_, first);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 60; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) {
        try {
          settings::replace_file_atomically(config_, i % 2 ? first : second);
        } catch (...) {
          _exit(3);
        }
      }
    }
    usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own";
    const auto now = read_bytes(config_);
    ASSERT_TRUE(now == first || now == second)
        << "round " << round << ": mixed content of " << (now ? now->size() : 0) << " bytes";
  }
}

}  // namespace
