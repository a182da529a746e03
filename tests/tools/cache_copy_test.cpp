#include "tools/cache_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/cache_trees.h"
#include "tests/support/tk_test_support.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using cache_trees::make_tree;
using cache_trees::read_bytes;
using cache_trees::tree_listing;
using Listing = std::vector<std::string>;

// A start directory holding the cache folder, inside a scratch folder the test owns.
class CacheCopy : public ::testing::Test {
 protected:
  // Root is given up first, so the folders made afterwards belong to the user who runs the copy.
  // The scratch folder itself is handed over by give_up_root, without which nothing could be
  // created in it.
  void SetUp() override {
    cache_trees::give_up_root(scratch_.path());
    start_ = scratch_.path() / "start";
    cache_ = start_ / "cache";
    fs::create_directories(cache_);
  }
  // Some cases take all permissions from a folder. They are restored here, before the scratch_
  // member is destroyed and removes the tree.
  void TearDown() override { cache_trees::unlock_tree(scratch_.path()); }

  // One run as the worker makes it; the announced files are gathered in `announced`.
  CacheErrors run(const std::string& source, CacheSteps steps = {}) {
    // The destination is created before the walk, which is why even a missing source leaves an
    // empty folder such as "gone/" in the cache.
    const fs::path dest_path = cache_dest_path(source, cache_);
    fs::create_directories(dest_path);
    // A test that brings its own announce callback replaces the gathering, and `announced` then
    // stays empty.
    if (!steps.announce) {
      steps.announce = [this](const std::string& file) { announced.push_back(file); };
    }
    return cache_tree(source, cache_, dest_path, steps);
  }
  std::string in_start(const std::string& relative) const { return (start_ / relative).string(); }
  static std::string failure(const std::string& src_file, const std::string& reason) {
    return cache_failure_text(src_file, reason);
  }

  test_support::TempDir scratch_;
  fs::path start_;
  fs::path cache_;
  std::vector<std::string> announced;
};

// One row of the tree table. Each source is a separate run into the same cache folder, so a second
// source shows what happens to copies that are already there.
struct TreeCase {
  const char* name;
  Listing tree;                                        // made in the start directory
  std::function<void(const fs::path& start)> prepare;  // what the tree notation cannot say
  std::vector<std::string> sources;  // one run each, relative to the start directory
  // Called before the second and later runs, to change the source once a first copy exists.
  std::function<void(const fs::path& start)> between_runs;
  Listing cache;                    // the cache folder afterwards
  std::vector<std::string> failed;  // sources of the failed files, in walk order
};

// The listings use the notation of cache_trees.h, sorted and relative to the cache folder. A link
// to a file arrives as a file with the target's content, while a link to a folder is left out
// without an error. A folder that can't be listed is left out in the same way. With equal base
// names the later source wins, so "same" ends up as "two".
const TreeCase kTreeCases[] = {
    {"EmptySource", {"books/"}, {}, {"books"}, {}, {"books/"}, {}},
    {"MissingSource", {}, {}, {"gone"}, {}, {"gone/"}, {}},
    {"WholeTree",
     {"books/a.txt=A", "books/.hidden=H", "books/sub/b=B", "books/sub/deep/c=C", "books/empty/",
      "books/sub/empty2/", "books/file_link->a.txt", "books/folder_link->sub", "books/run.sh=#!",
      "books/shared=S"},
     [](const fs::path& start) {
       // This mode has to travel with the file, so the listing expects "[750]" behind the copy.
       fs::permissions(start / "books/run.sh", fs::perms(0750));
       // With the umask at 022, merely creating a file with mode 0666 would give 0644, and the
       // listing would show no mode at all.
       fs::permissions(start / "books/shared", fs::perms(0666));  // more than the umask lets by
     },
     {"books"},
     {},
     {"books/", "books/.hidden=H", "books/a.txt=A", "books/empty/", "books/file_link=A",
      "books/run.sh=#! [750]", "books/shared=S [666]", "books/sub/", "books/sub/b=B",
      "books/sub/deep/", "books/sub/deep/c=C", "books/sub/empty2/"},
     {}},
    {"SameBaseNameMerged",
     {"one/books/x=1", "one/books/same=one", "two/books/y=2", "two/books/same=two"},
     {},
     {"one/books", "two/books"},
     {},
     {"books/", "books/same=two", "books/x=1", "books/y=2"},
     {}},
    {"FolderInCacheAsSourceIsLeftAlone",
     {"cache/books/a=A", "cache/books/sub/b=B"},
     {},
     {"cache/books"},
     {},
     {"books/", "books/a=A", "books/sub/", "books/sub/b=B"},
     {"cache/books/a", "cache/books/sub/b"}},
    {"StartDirectoryAsSourceIsCopiedOnce",
     {"a=A", "sub/b=B", "cache/old/x=X"},
     {},
     {"."},
     {},
     {"old/", "old/x=X", "start/", "start/a=A", "start/sub/", "start/sub/b=B"},
     {}},
    {"CacheFolderAsSourceIsCopiedOnce",
     {"cache/x/a=A"},
     {},
     {"cache"},
     {},
     {"cache/", "cache/x/", "cache/x/a=A", "x/", "x/a=A"},
     {}},
    {"FifoFailsWithoutBlocking",
     {"books/a=A", "books/pipe|"},
     {},
     {"books"},
     {},
     {"books/", "books/a=A"},
     {"books/pipe"}},
    {"DanglingLinkFails",
     {"books/broken->nowhere"},
     {},
     {"books"},
     {},
     {"books/"},
     {"books/broken"}},
    {"UnreadableFileFailsAlone",
     {"books/a=A", "books/secret=S", "books/z=Z"},
     [](const fs::path& start) { fs::permissions(start / "books/secret", fs::perms::none); },
     {"books"},
     {},
     {"books/", "books/a=A", "books/z=Z"},
     {"books/secret"}},
    {"UnlistableFolderIsSkipped",
     {"books/a=A", "books/locked/x=X"},
     [](const fs::path& start) { fs::permissions(start / "books/locked", fs::perms::none); },
     {"books"},
     {},
     {"books/", "books/a=A"},
     {}},
    {"ReadOnlyEarlierCopyIsNotOverwritten",
     {"books/a=A"},
     [](const fs::path& start) { fs::permissions(start / "books/a", fs::perms(0444)); },
     {"books", "books"},
     [](const fs::path& start) {
       // The first run has made a copy with mode 0444. Only the source becomes writable again, so
       // the second run can read "new" but can't open the copy for writing, and the old A stays.
       fs::permissions(start / "books/a", fs::perms(0644));
       std::ofstream(start / "books/a") << "new";
     },
     {"books/", "books/a=A [444]"},
     {"books/a"}},
    {"UnopenableSourceKeepsTheEarlierCopy",
     {"books/a=A"},
     {},
     {"books", "books"},
     [](const fs::path& start) {
       // The new content must be written before the permissions go, as the file couldn't be opened
       // afterwards. The copy still has to hold A, so a source that won't open must not empty the
       // earlier copy.
       std::ofstream(start / "books/a") << "new";
       fs::permissions(start / "books/a", fs::perms::none);
     },
     {"books/", "books/a=A"},
     {"books/a"}},
    {"LinkAtTheDestinationIsNotWrittenThrough",
     {"books/a=A", "cache/books/a->../../outside", "outside=O"},
     {},
     {"books"},
     {},
     {"books/", "books/a->../../outside"},
     {"books/a"}},
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class CacheTreeCases : public CacheCopy, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(CacheTreeCases, CopiesTheTreeAndRecordsEachFailure) {
  const TreeCase& c = GetParam();
  make_tree(start_, c.tree);
  if (c.prepare) c.prepare(start_);
  // Taken after prepare, so the changes a case makes on purpose count as the starting state.
  const Listing outside_cache_before = tree_listing(start_);
  std::vector<std::string> errors;
  std::string error_log;
  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    if (i > 0 && c.between_runs) c.between_runs(start_);
    // "." stands for the start directory itself. Joined as a relative path it would end in "/.",
    // and the last component would no longer be "start", the name the cache folder is expected to
    // get.
    CacheErrors result = run(c.sources[i] == "." ? start_.string() : in_start(c.sources[i]));
    errors.insert(errors.end(), result.errors.begin(), result.errors.end());
    error_log += result.error_log;
  }
  EXPECT_EQ(tree_listing(cache_), c.cache);

  std::vector<std::string> failed_sources;
  std::string expected_log;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const std::string prefix = "無法移動檔案 ";
    // The cutting below counts on this prefix and on the reason marker, so the test stops here if
    // either is missing.
    ASSERT_TRUE(errors[i].starts_with(prefix)) << errors[i];
    std::size_t reason = errors[i].find(" 錯誤: ");
    ASSERT_NE(reason, std::string::npos) << errors[i];
    EXPECT_GT(errors[i].size(), reason + std::string(" 錯誤: ").size()) << "no reason given";
    // Cuts the path out from between the prefix and the reason marker and makes it relative, so a
    // message about <start>/books/pipe yields "books/pipe" as the table writes it.
    failed_sources.push_back(fs::path(errors[i].substr(prefix.size(), reason - prefix.size()))
                                 .lexically_relative(start_)
                                 .string());
    expected_log += errors[i] + "\n";
  }
  EXPECT_EQ(failed_sources, c.failed);
  // The log must be the messages of all runs in order, each followed by one newline.
  EXPECT_EQ(error_log, expected_log);
  // Every file outside the cache folder is as it was.
  Listing outside_cache_after = tree_listing(start_);
  // Matches by the start of the line, so a case must not give an entry outside the cache folder a
  // name beginning with "cache".
  auto in_cache = [](const std::string& line) { return line.starts_with("cache"); };
  std::erase_if(outside_cache_after, in_cache);
  Listing before = outside_cache_before;
  std::erase_if(before, in_cache);
  // A between_runs step edits the sources itself, so an unchanged tree can be asked for only
  // without one.
  if (!c.between_runs) {
    EXPECT_EQ(outside_cache_after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, CacheTreeCases, ::testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CacheCopy, CancelledChooserCopiesNothingIntoTheCacheFolder) {
  make_tree(start_, {"cache/old=O"});
  CacheErrors result = run("");
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(announced.empty());
  EXPECT_EQ(cache_dest_path("", cache_), cache_ / "");
  // The old file is the sole entry, so the run neither added a folder nor touched what was there.
  EXPECT_EQ(tree_listing(cache_), (Listing{"old=O"}));
}

TEST_F(CacheCopy, FailureTextNamesTheSourceAndTheSystemsReason) {
  make_tree(start_, {"books/secret=S"});
  fs::permissions(start_ / "books/secret", fs::perms::none);
  CacheErrors result = run(in_start("books"));
  const std::string src = in_start("books/secret");
  // The reason itself begins with the source path, so the path appears twice in the full message.
  EXPECT_EQ(result.errors, (std::vector<std::string>{failure(src, src + ": Permission denied")}));
}

TEST_F(CacheCopy, WalksTopDownOneSubtreeAtATime) {
  make_tree(start_, {"books/a=1", "books/s1/b=2", "books/s1/s11/c=3", "books/s2/d=4", "books/e=5"});
  run(in_start("books"));
  // Gives a file's position in the order of announcement. A file that was never announced gets the
  // size of the list, 5, which is past each valid position.
  auto at = [this](const std::string& name) {
    return std::find(announced.begin(), announced.end(), in_start("books/" + name)) -
           announced.begin();
  };
  ASSERT_EQ(announced.size(), 5u);
  EXPECT_LT(std::max(at("a"), at("e")), 2);             // the top folder's files first
  EXPECT_LT(at("s1/b"), at("s1/s11/c"));                // a folder before its subfolders
  // With s1 walked first the order is a, e, s1/b, s1/s11/c, s2/d, and the positions 2 and 3 differ
  // by 1. A walk level by level could put s2/d between them and make it 2. Which of s1 and s2
  // comes first is left open.
  EXPECT_EQ(std::abs(at("s1/b") - at("s1/s11/c")), 1);  // one subtree whole, then the next
}

TEST_F(CacheCopy, FailedStatusUpdatesFailTheRemainingFilesButFoldersAreMade) {
  make_tree(start_, {"books/a=A", "books/sub/b=B", "books/sub/deeper/c=C"});
  int shown = 0;
  CacheSteps steps;
  steps.announce = [&](const std::string&) {
    // The first announcement, for books/a, succeeds and each later one throws, as if the label had
    // vanished in the middle of the copy.
    if (++shown > 1) throw std::runtime_error("invalid command name \".cache.label\"");
  };
  CacheErrors result = run(in_start("books"), steps);
  // Neither b nor c is there, so a file whose announcement fails isn't copied, yet the walk still
  // goes down and makes both folders.
  EXPECT_EQ(tree_listing(cache_),
            (Listing{"books/", "books/a=A", "books/sub/", "books/sub/deeper/"}));
  EXPECT_EQ(result.errors,
            (std::vector<std::string>{
                failure(in_start("books/sub/b"), "invalid command name \".cache.label\""),
                failure(in_start("books/sub/deeper/c"), "invalid command name \".cache.label\"")}));
}

TEST_F(CacheCopy, StopEndsTheCopyAtOnce) {
  make_tree(start_, {"books/a=A", "books/b=B", "books/sub/c=C"});
  int asked = 0;
  CacheSteps steps;
  steps.stopped = [&] { return ++asked > 1; };  // before the second file
  // The stop leaves the whole run as an exception and isn't recorded as the failure of one file.
  EXPECT_THROW(run(in_start("books"), steps), CopyStopped);
  EXPECT_EQ(announced.size(), 1u);
  // The order of files within a folder isn't fixed, so the count is checked and not whether a or b
  // was copied.
  EXPECT_EQ(tree_listing(cache_).size(), 2u) << "the folder and one file";
}

TEST_F(CacheCopy, LargeFilesAndCopiesBetweenFileSystemsKeepEveryByte) {
  // 20 << 20 is 20,971,520 bytes, enough for the copy to need many chunks.
  std::string bytes(20 << 20, '\0');
  // i * 7 alone would repeat every 256 bytes and hide swapped blocks. Adding i / 4093 shifts the
  // pattern: byte 0 is 0, while byte 4096 is 28672 + 1, which leaves 1 in the low eight bits.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
  std::vector<fs::path> sources = {start_ / "big"};
  // /dev/shm is normally a file system in memory, apart from the one with the scratch folder.
  // Where it is missing or not writable, the test makes do with the first source.
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
    // The process number keeps test processes that run at the same time from sharing this file.
    sources.push_back(fs::path("/dev/shm") / ("vellora-cache-" + std::to_string(::getpid())));
  }
  for (const fs::path& source : sources) {
    std::ofstream(source, std::ios::binary) << bytes;
    copy_cached_file(source, cache_ / "copy");
    EXPECT_EQ(read_bytes(cache_ / "copy"), bytes) << source;
  }
  // A stop is seen between the chunks of a large file too.
  EXPECT_THROW(copy_cached_file(sources[0], cache_ / "stopped", [] { return true; }), CopyStopped);
  // file_size throws for a missing file, so this also shows that the partial copy is left in
  // place.
  EXPECT_LT(fs::file_size(cache_ / "stopped"), bytes.size());
  // The second source lies outside the scratch folder, so TempDir wouldn't remove it.
  if (sources.size() > 1) fs::remove(sources.back());
}

struct Extent {
  off_t offset;
  off_t length;
};

struct SparseCase {
  const char* name;
  off_t size;
  std::vector<Extent> data;  // a hole everywhere else
};

void PrintTo(const SparseCase& c, std::ostream* out) { *out << c.name; }

constexpr off_t kMiB = 1 << 20;

const SparseCase kSparseCases[] = {
    // The middle extent is longer than a chunk; the last ends the file off a block boundary.
    {"DataAtStartMiddleAndEnd",
     64 * kMiB + 100,
     {{0, kMiB}, {20 * kMiB + 5, 9 * kMiB}, {64 * kMiB - 200, 300}}},
    {"EndsInAHole", 64 * kMiB, {{4096, 10}, {30 * kMiB, 2 * kMiB}}},
    {"OnlyAHole", 64 * kMiB, {}},
};

// Writes the case's data into `file` and leaves the rest a hole; the bytes it reads as.
std::string make_sparse_file(const fs::path& file, const SparseCase& c) {
  std::string bytes(static_cast<std::size_t>(c.size), '\0');
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << file;
  for (const Extent& extent : c.data) {
    char* data = bytes.data() + extent.offset;
    for (off_t i = 0; i < extent.length; ++i) data[i] = static_cast<char>(i * 7 + i / 4093 + 1);
    EXPECT_EQ(::pwrite(fd, data, static_cast<std::size_t>(extent.length), extent.offset),
              extent.length);
  }
  EXPECT_EQ(::ftruncate(fd, c.size), 0);
  ::close(fd);
  return bytes;
}

off_t allocated_bytes(const fs::path& file) {
  struct stat info;
  return ::stat(file.c_str(), &info) == 0 ? info.st_blocks * 512 : -1;
}

class SparseFiles : public CacheCopy, public ::testing::WithParamInterface<SparseCase> {};

TEST_P(SparseFiles, KeepTheirHolesAndEveryByte) {
  const SparseCase& c = GetParam();
  std::vector<fs::path> sources = {start_ / "sparse"};
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
    sources.push_back(fs::path("/dev/shm") / ("vellora-sparse-" + std::to_string(::getpid())));
  }
  bool holes_here = false;  // whether the test folder's file system keeps holes
  for (const fs::path& source : sources) {
    const std::string bytes = make_sparse_file(source, c);
    const bool source_sparse = allocated_bytes(source) < c.size / 2;
    if (source == sources.front()) holes_here = source_sparse;
    const fs::path copy = cache_ / "copy";
    copy_cached_file(source, copy);
    EXPECT_EQ(fs::file_size(copy), static_cast<std::uintmax_t>(c.size)) << source;
    EXPECT_TRUE(test_support::read_file(copy) == bytes) << source << ": the bytes differ";
    if (holes_here && source_sparse) {
      EXPECT_LE(allocated_bytes(copy), allocated_bytes(source) + kMiB) << source;
    }
  }
  // A stop is seen between the extents and the chunks of a sparse file too.
  if (c.data.size() > 1) {
    EXPECT_THROW(copy_cached_file(sources.front(), cache_ / "stopped", [] { return true; }),
                 CopyStopped);
    EXPECT_LT(fs::file_size(cache_ / "stopped"), static_cast<std::uintmax_t>(c.size));
  }
  if (sources.size() > 1) fs::remove(sources.back());
  if (!holes_here) GTEST_SKIP() << "the test folder's file system does not keep holes";
}

INSTANTIATE_TEST_SUITE_P(Holes, SparseFiles, ::testing::ValuesIn(kSparseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text isn't pure ASCII, which lets the "C" locale case provoke an encoding failure.
const std::string kLog = "無法移動檔案 /a 錯誤: x\n無法移動檔案 /b 錯誤: y\n";

struct LogCase {
  const char* name;
  const char* locale;
  std::function<void(const fs::path& dir)> prepare;
  // Whether saving must succeed; if not, an exception of some kind is expected.
  bool saved;
  std::string content;  // of logs/error.txt afterwards ("" when absent)
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

class ErrorLog : public CacheCopy, public ::testing::WithParamInterface<LogCase> {};

TEST_P(ErrorLog, IsWrittenInTheLocalesEncodingOrRefused) {
  const LogCase& c = GetParam();
  // LC_ALL takes precedence over LANG and the other LC_ variables, so the surroundings of the test
  // run can't change the outcome.
  setenv("LC_ALL", c.locale, 1);
  if (c.prepare) c.prepare(start_);
  const fs::path log_file = start_ / "logs" / "error.txt";
  if (c.saved) {
    EXPECT_NO_THROW(save_error_log(log_file, kLog));
  } else {
    EXPECT_ANY_THROW(save_error_log(log_file, kLog));
  }
  // symlink_status looks at the entry itself, so a link left in place would count as no log. The
  // check also keeps read_bytes from opening a leftover FIFO, which would block.
  EXPECT_EQ(fs::is_regular_file(fs::symlink_status(log_file)) ? read_bytes(log_file) : "",
            c.content);
  // Only the link case makes this file. It must still hold T, which shows that the log wasn't
  // written through the link.
  if (fs::exists(start_ / "target")) {
    EXPECT_EQ(read_bytes(start_ / "target"), "T");
  }
}

const LogCase kLogCases[] = {
    {"Utf8", "C.UTF-8", {}, true, kLog},
    {"ReplacesALongerLog", "C.UTF-8",
     [](const fs::path& dir) { make_tree(dir, {"logs/error.txt=" + std::string(500, 'o')}); }, true,
     kLog},
    {"AsciiLocaleGetsUtf8", "C",
     [](const fs::path& dir) { make_tree(dir, {"logs/error.txt=old"}); }, true, kLog},
    {"FileNamedLogs", "C.UTF-8", [](const fs::path& dir) { make_tree(dir, {"logs=file"}); }, false,
     ""},
    {"FolderInTheWay", "C.UTF-8", [](const fs::path& dir) { make_tree(dir, {"logs/error.txt/"}); },
     false, ""},
    {"LinkIsReplacedNotFollowed", "C.UTF-8",
     [](const fs::path& dir) {
       // A relative link is resolved from the folder it lies in, so "../target" in logs means the
       // file beside logs.
       make_tree(dir, {"logs/error.txt->../target", "target=T"});
     },
     true, kLog},
    {"FifoIsReplacedWithoutBlocking", "C.UTF-8",
     [](const fs::path& dir) { make_tree(dir, {"logs/error.txt|"}); }, true, kLog},
};

// The case names become parts of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Logs, ErrorLog, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tools
