/*
 * Puts the settings file's readers and writers through failing system calls, kills, links, odd
 * file types and missing permissions, then checks the bytes, mode and folder entries left behind.
 * Faults come from FileOps subclasses that ScopedFileOps installs for the length of a test, or
 * from real processes and permission bits. The rule behind the tests is that a rewrite happens
 * completely or not at all, with no temporary file staying after a reported failure.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "settings/atomic_file.h"
#include "settings/config.h"
#include "tests/settings/scratch_dir.h"
#include "tests/support/hostile_files.h"

namespace {

using settings::ConfigError;

enum class Step { write, fsync, rename };

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter when a
// test fails.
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
        // Never reset, so one object lets a single half write through. In a test with several
        // operations the first fails midway and the later ones fail at their first write.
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
    // A caller that takes one call for the whole content would leave a one-byte file, so it has to
    // loop on the returned count.
    return FileOps::write(fd, data, size == 0 ? 0 : 1);
  }
};

class AtomicRewrite : public ScratchDir, public ::testing::WithParamInterface<Step> {};

TEST_P(AtomicRewrite, FailedStepLeavesOldFileAndNoTemporary) {
  // The byte order mark, the CRLF ends and the entry are all there to be preserved; the entry also
  // gives the delete below something to remove, so it gets as far as writing.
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
  // Reading a settings file that does not exist creates it from the template, so even the reader
  // meets the failing step.
  EXPECT_THROW(settings::read_config_file(config_), ConfigError);
  EXPECT_THROW(settings::add_book_to_config(config_, "c", "d", log), ConfigError);
  EXPECT_TRUE(entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, AtomicRewrite,
                         ::testing::Values(Step::write, Step::fsync, Step::rename),
                         [](const auto& info) {
                           // These become part of the test names, which may hold only letters,
                           // digits and underscores.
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
  // The umask belongs to the whole process, so it is fixed for this one call and put back before
  // anything can fail. With 022, the usual 0666 becomes 0644.
  const mode_t old_mask = umask(022);
  settings::create_config(config_);
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(config_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Others may read but the group may not, a mode that the usual creation with a common umask does
  // not give. It can only come from the old file.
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
  // Renaming over the link's own name would turn it into a regular file and leave real.ini with
  // its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(config_));
  EXPECT_EQ(read_bytes(dir_ / "real.ini"), "#\r\nAdd>{a}~{b}");
}

// A process killed at any moment of a rewrite leaves the old or the new content, never a mix.
TEST_F(Atomic, KilledWriterLeavesOldOrNewContent) {
  const std::string first(256 * 1024, 'a');
  // The two contents differ in letters and in length (262144 and 131074 bytes), so a truncated or
  // mixed file equals neither.
  const std::string second = std::string(128 * 1024, 'b') + "\r\n";
  write_bytes(config_, first);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 60; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Writes without end until killed, starting with `second` because the file already holds
      // `first`.
      for (unsigned i = 0;; ++i) {
        try {
          settings::replace_file_atomically(config_, i % 2 ? first : second);
        } catch (...) {
          // A normal exit, which the parent's WIFSIGNALED check tells apart from the kill.
          _exit(3);
        }
      }
    }
    usleep(static_cast<useconds_t>(delay_us(random)));
    // SIGKILL cannot be caught, so the writer gets no chance to tidy up, wherever it is.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own";
    // An empty result equals neither string, so a moment without any file fails as well, before
    // `now` is dereferenced below.
    const auto now = read_bytes(config_);
    ASSERT_TRUE(now == first || now == second)
        << "round " << round << ": mixed content of " << (now ? now->size() : 0) << " bytes";
    // The temporary file went with the writer, or goes with the next rewrite.
    settings::replace_file_atomically(config_, *now);
    ASSERT_EQ(entries(), std::vector<std::string>{"config.ini"}) << "round " << round;
  }
}

TEST_F(Atomic, DanglingLinkGetsItsTargetCreated) {
  std::filesystem::create_symlink("real.ini", config_);
  settings::read_config_file(config_);
  EXPECT_TRUE(std::filesystem::is_symlink(config_));
  EXPECT_EQ(read_bytes(dir_ / "real.ini"), kTemplateOnDisk);
}

// The limits stop devices and sparse giants, not a settings file that has grown large.
TEST_F(Atomic, ALargeFileIsReadAndRewritten) {
  EXPECT_GE(platform::kConfigFileLimit, std::size_t{256} << 20);
  // A 17 MiB comment line ahead of the entry, which must still be parsed and then copied unchanged
  // by the rewrite.
  const std::string comment = "#" + std::string(std::size_t{17} << 20, 'x') + "\r\n";
  write_bytes(config_, comment + "Add>{a}~{b}");
  EXPECT_EQ(settings::read_config_file(config_).book_name_list, std::vector<std::string>{"a"});
  std::ostringstream log;
  settings::add_book_to_config(config_, "c", "d", log);
  EXPECT_EQ(read_bytes(config_), comment + "Add>{a}~{b}\r\nAdd>{c}~{d}");
}

// What the settings file can be besides a file: each is refused at once, the reader's and the
// writers' ordinary error, and nothing is written.
TEST_F(Atomic, FifoDeviceAndGiantAreRefusedWithoutBlocking) {
  hostile::HangGuard guard;
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  // `make` puts the obstacle at config_, and `error` is the start of the expected message: the
  // first two kinds fail when opened, the oversized ones when read.
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"fifo", [&] { hostile::make_fifo(config_); }, "無法開啟配置檔案"},
      {"device", [&] { std::filesystem::create_symlink("/dev/zero", config_); },
       "無法開啟配置檔案"},
      {"sparse", [&] { hostile::make_sparse(config_, off_t{1} << 36); }, "無法讀取配置檔案"},
      {"one byte over the limit",
       [&] { hostile::make_sparse(config_, static_cast<off_t>(platform::kConfigFileLimit) + 1); },
       "無法讀取配置檔案"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    std::ostringstream log;
    for (const std::function<void()>& operation : std::vector<std::function<void()>>{
             [&] { settings::read_config_file(config_); },
             [&] { settings::add_book_to_config(config_, "a", "b", log); },
             [&] { settings::delete_book(config_, "a", "b", log); },
             [&] { settings::write_new_line_to_config(config_, "x"); }}) {
      try {
        operation();
        ADD_FAILURE() << "accepted";
      } catch (const ConfigError& error) {
        // rfind with position 0 can match only at the start, so this compares the prefix and
        // leaves the rest of the message free.
        EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
      }
    }
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"config.ini"});
    // Frees the name for the next case. For the device this removes the link, not what it points
    // to.
    std::filesystem::remove(config_);
  }
}

// Runs `body` as a user who is not root (as nobody when the test runs as root), in a child.
int exit_code_as_non_root(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    // Root passes permission checks regardless of the mode bits, hence the change of user. The
    // group goes first, because after setuid the process may no longer change it. Codes 100 and
    // 101 lie outside what the bodies here return.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(Atomic, ReadOnlyFileIsRefusedAsAWriteFailure) {
  const std::string old_bytes = "Add>{a}~{b}\r\n";
  write_bytes(config_, old_bytes);
  ASSERT_EQ(chmod(config_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // the folder would allow the rename
  // The child works on its own copy of memory, so the count comes back only as the exit code.
  const int refused = exit_code_as_non_root([&] {
    std::ostringstream log;
    int count = 0;
    const std::vector<std::function<void()>> writers = {
        [&] { settings::add_book_to_config(config_, "c", "d", log); },
        [&] { settings::delete_book(config_, "a", "b", log); },
        [&] { settings::write_new_line_to_config(config_, "x"); },
        [&] { settings::clean_config_file(config_); }};
    for (const auto& writer : writers) {
      try {
        writer();
      } catch (const ConfigError& error) {
        // The comparison adds 1 for the expected message and 0 for another, so 4 means that all
        // four writers gave it.
        count += std::string(error.what()).find(": 沒有寫入此檔案的權限 (Permission denied)") !=
                 std::string::npos;
      }
    }
    return count;
  });
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(read_bytes(config_), old_bytes);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.ini"});
}

TEST_F(Atomic, FolderThatRefusesTheTemporaryFileIsAWriteFailure) {
  const std::string old_bytes = "Add>{a}~{b}\r\n";
  write_bytes(config_, old_bytes);
  // The file itself is writable by everyone; only the folder, which admits no new entry, can cause
  // the refusal.
  ASSERT_EQ(chmod(config_.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  // 0 stands for the expected message, 1 for a different one and 2 for a write that went through.
  const int refused = exit_code_as_non_root([&] {
    std::ostringstream log;
    try {
      settings::add_book_to_config(config_, "c", "d", log);
    } catch (const ConfigError& error) {
      return std::string(error.what())
                         .find(": 沒有存取此檔案或其資料夾的權限 (Permission denied)") !=
                     std::string::npos
                 ? 0
                 : 1;
    }
    return 2;
  });
  // Write access comes back before the checks, since without it a user other than root could not
  // empty the folder when it is cleaned up.
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(read_bytes(config_), old_bytes);
}

}  // namespace
