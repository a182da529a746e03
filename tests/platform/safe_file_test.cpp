// Whole-file reads and replacing writes against files put in the program's way.

#include "platform/safe_file.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/images/decoders.h"
#include "platform/images/image_file.h"
#include "tests/platform/test_support.h"
#include "tests/support/hostile_files.h"

namespace {

namespace fs = std::filesystem;
using platform::AtLink;
using platform::FileReadError;
using platform::FileWriteError;
using platform::read_regular_file;
using platform::replace_file;
using platform_test::AwkwardFolder;
using platform_test::read_file;

// Gives each test an empty folder of its own with a name full of shell characters, so path
// handling is tried along with the file operations.
class SafeFile : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return folder_.path() / name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(at(name), std::ios::binary) << text;
  }
  // Lists every entry, so a temporary file left behind shows up in the comparison. Sorted because
  // directory iteration has no fixed order.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      all.push_back(entry.path().filename().string());
    }
    std::sort(all.begin(), all.end());
    return all;
  }

  AwkwardFolder folder_;
  hostile::HangGuard guard_;
};

// What a read of `path` gives: the content, or the error's step, code and text.
std::string read_outcome(const fs::path& path, std::size_t limit) {
  // Success and failure become one string so that a table can hold either. Exceptions of other
  // types pass through and fail the test.
  try {
    return "content " + read_regular_file(path, limit);
  } catch (const FileReadError& error) {
    return std::string(error.step() == FileReadError::Step::open ? "open: " : "read: ") +
           error.code().message() + " / " + error.what();
  }
}

TEST_F(SafeFile, ReadsOnlyRegularFilesWithinTheLimit) {
  write("ten.txt", "0123456789");
  write("eleven.txt", "0123456789+");
  hostile::make_fifo(at("fifo"));
  fs::create_symlink("/dev/zero", at("zero"));
  // Relative link targets are resolved from the folder that holds the link, not from the current
  // one.
  fs::create_symlink("fifo", at("link to fifo"));
  fs::create_symlink("ten.txt", at("link to ten"));
  fs::create_symlink("gone", at("dangling"));
  fs::create_directory(at("folder"));
  // 1 TiB in size but almost nothing on disk. The shift needs off_t, as an int cannot hold 1 <<
  // 40.
  hostile::make_sparse(at("sparse"), off_t{1} << 40);
  const std::string not_regular = "open: No such device / not a regular file";
  // The limit itself is still allowed: with 10, the ten bytes of ten.txt are read and the eleven
  // of eleven.txt refused.
  const std::string too_large = "read: File too large / larger than the limit of 10 bytes";
  const std::string missing = "open: No such file or directory / No such file or directory";
  struct Case {
    std::string name, outcome;
  };
  // The last name is 12 bytes long with a NUL after the first 7. Cut at the NUL, as a C string is,
  // it would open ten.txt; it has to count as missing instead.
  for (const Case& c : std::vector<Case>{
           {"ten.txt", "content 0123456789"},
           {"link to ten", "content 0123456789"},
           {"eleven.txt", too_large},
           {"sparse", too_large},
           {"fifo", not_regular},
           {"link to fifo", not_regular},
           {"zero", not_regular},
           {"folder", "open: Is a directory / Is a directory"},
           {"dangling", missing},
           {"absent", missing},
           {std::string("ten.txt\0.png", 12), missing},
       }) {
    EXPECT_EQ(read_outcome(at(c.name), 10), c.outcome) << c.name;
  }
}

TEST_F(SafeFile, PicturesThatAreNoRegularFilesAreRefusedAtOnce) {
  hostile::make_fifo(at("fifo.png"));
  fs::create_symlink("/dev/urandom", at("random.jpg"));
  hostile::make_sparse(at("huge.png"), off_t{1} << 40);
  // huge.png is left out here because it is a regular file: its size refuses it, not its kind, so
  // the message differs.
  for (const char* name : {"fifo.png", "random.jpg"}) {
    try {
      platform::load_rgba_image(at(name));
      ADD_FAILURE() << name;
    } catch (const platform::ImageError& error) {
      EXPECT_EQ(error.what(), "cannot open picture " + at(name).string() + ": not a regular file");
    }
  }
  EXPECT_THROW(platform::load_rgba_image(at("huge.png")), platform::ImageError);
}

// The largest picture the decoders take, an uncompressed 32-bit BMP of their pixel limit with a
// version 5 header, is within the read limits of a picture and of an asset file; one byte over
// the limit is the picture's read error, refused by its size before anything is read.
TEST_F(SafeFile, PictureLimitTakesEveryPictureTheDecodersTake) {
  // The file header, the version 5 header, then four bytes for each pixel.
  const std::uint64_t largest_bmp = 14 + 124 + 4 * platform::detail::kMaxPixels;
  EXPECT_GT(platform::kPictureFileLimit, largest_bmp);
  EXPECT_GT(platform::kAssetFileLimit, largest_bmp);
  hostile::make_sparse(at("over.bmp"), static_cast<off_t>(platform::kPictureFileLimit) + 1);
  try {
    platform::load_rgba_image(at("over.bmp"));
    ADD_FAILURE();
  } catch (const platform::ImageError& error) {
    EXPECT_EQ(error.what(), "cannot read picture " + at("over.bmp").string() +
                                ": larger than the limit of " +
                                std::to_string(platform::kPictureFileLimit) + " bytes");
  }
}

TEST_F(SafeFile, ReplacingPutsAFileInPlaceOfALinkOrFifo) {
  write("victim", "keep me");
  fs::create_symlink("victim", at("link"));
  hostile::make_fifo(at("fifo"));
  for (const char* name : {"link", "fifo"}) {
    // Opening the fifo for writing would block until a reader came, and writing through the link
    // would change "victim". Both names must be given a new file instead.
    replace_file(at(name), "new", AtLink::replace);
    // symlink_status looks at the name itself; plain status would follow a surviving link and
    // report its target as regular.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at(name)))) << name;
    EXPECT_EQ(read_file(at(name)), "new");
  }
  EXPECT_EQ(read_file(at("victim")), "keep me");
  EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "link", "victim"}));
}

TEST_F(SafeFile, FollowingCreatesTheTargetOfADanglingLinkChain) {
  fs::create_directory(at("sub"));
  fs::create_symlink("sub/second", at("first"));
  // Resolved from "sub", so the chain first -> sub/second -> ../real.ini ends beside "first".
  // Resolving it from the top folder would put the file outside the test's folder.
  fs::create_symlink("../real.ini", at("sub/second"));
  replace_file(at("first"), "made", AtLink::follow);
  EXPECT_TRUE(fs::is_symlink(at("first")));
  EXPECT_TRUE(fs::is_symlink(at("sub/second")));
  EXPECT_EQ(read_file(at("real.ini")), "made");

  // A link to itself never reaches a target, so following has to stop with an error rather than go
  // round forever.
  fs::create_symlink("loop", at("loop"));
  try {
    replace_file(at("loop"), "x", AtLink::follow);
    ADD_FAILURE();
  } catch (const FileWriteError& error) {
    EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
  }
}

// A file system without unnamed temporary files: a named one, removed on failure.
class NoUnnamedFiles : public platform::FileOps {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    // O_TMPFILE contains the bits of O_DIRECTORY. Testing for any common bit would also catch
    // ordinary opens of a folder, so all bits are compared.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return FileOps::open(path, flags, mode);
  }
  int rename(const char* from, const char* to) override {
    if (fail_rename) {
      errno = EXDEV;
      return -1;
    }
    return FileOps::rename(from, to);
  }
  // Off at first so that one replacement can succeed; the test turns it on for the next, through
  // the object that is already installed.
  bool fail_rename = false;
};

TEST_F(SafeFile, FallsBackToANamedTemporaryFile) {
  NoUnnamedFiles ops;
  platform::ScopedFileOps scoped(ops);
  write("file", "old");
  // A replacement is a new file, so these bits survive only if they are copied over. The check at
  // the end covers both the successful write and the failed one.
  ASSERT_EQ(::chmod(at("file").c_str(), 0640), 0);
  replace_file(at("file"), "new", AtLink::follow);
  EXPECT_EQ(read_file(at("file")), "new");
  ops.fail_rename = true;
  EXPECT_THROW(replace_file(at("file"), "newer", AtLink::follow), FileWriteError);
  EXPECT_EQ(read_file(at("file")), "new");
  // The temporary file has a name here, so the failed rename must be followed by its removal.
  EXPECT_EQ(names(), std::vector<std::string>{"file"});
  struct stat status {};
  ASSERT_EQ(::stat(at("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Without /proc (a chroot, a sandbox) an unnamed file could not be given its name: a named
// temporary file from the start, and no unnamed one is tried.
class NoProc : public platform::FileOps {
 public:
  int access(const char* path, int mode) override {
    if (std::string_view(path).starts_with("/proc/")) {
      errno = ENOENT;
      return -1;
    }
    return FileOps::access(path, mode);
  }
  int open(const char* path, int flags, mode_t mode) override {
    // Counts the attempt but lets it go on, so an unwanted unnamed file shows up in the count and
    // not as a failed write.
    if ((flags & O_TMPFILE) == O_TMPFILE) ++unnamed_opens;
    return FileOps::open(path, flags, mode);
  }
  int unnamed_opens = 0;
};

TEST_F(SafeFile, WithoutProcANamedTemporaryFileIsUsed) {
  NoProc ops;
  platform::ScopedFileOps scoped(ops);
  write("file", "old");
  // One target exists and the other does not, which covers both a replacement and a first
  // creation.
  replace_file(at("file"), "new", AtLink::follow);
  replace_file(at("made"), "made", AtLink::replace);
  EXPECT_EQ(read_file(at("file")), "new");
  EXPECT_EQ(read_file(at("made")), "made");
  EXPECT_EQ(names(), (std::vector<std::string>{"file", "made"}));
  EXPECT_EQ(ops.unnamed_opens, 0);
}

// The same with /proc really hidden, in a mount namespace of a child of its own (root only).
TEST_F(SafeFile, ReplacesAFileWhereProcIsHidden) {
  write("file", "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path: a normal return would run the fixture's
  // destructors and delete the folder the parent still has to inspect.
  if (child == 0) {
    // The mounts are made private before /proc is covered; with shared propagation the new mount
    // could reach the parent's namespace too. Exit code 77 tells the parent that the setup was not
    // possible, which is a skip and not a failure.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("vellora-test", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0) {
      ::_exit(77);
    }
    try {
      replace_file(at("file"), "new", AtLink::follow);
      replace_file(at("made"), "made", AtLink::replace);
    } catch (const FileWriteError&) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs root to hide /proc";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the replacing write failed";
  EXPECT_EQ(read_file(at("file")), "new");
  EXPECT_EQ(read_file(at("made")), "made");
  EXPECT_EQ(names(), (std::vector<std::string>{"file", "made"}));
}

TEST_F(SafeFile, AFullFileSystemRefusesTheWriteAndKeepsTheOldFile) {
  hostile::SmallFileSystem disk(at("disk"), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small file system";
  const fs::path file = at("disk") / "file";
  // The temporary stream closes at the end of the statement, so "old" has been handed to the file
  // system before the rest is filled.
  std::ofstream(file) << "old";
  disk.fill();
  try {
    // With no room for the new content, the write must fail before the old file is touched.
    // Truncating it first would lose "old" as well.
    replace_file(file, std::string(8192, 'x'), AtLink::follow);
    ADD_FAILURE();
  } catch (const FileWriteError& error) {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device);
  }
  EXPECT_EQ(read_file(file), "old");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(at("disk"))) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"file", "filler"}));
}

}  // namespace
