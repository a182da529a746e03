/*
 * Runs the embedded picture table through parsing and extraction, each time in a fresh temporary
 * directory, and compares the written files and the log with what is expected. A successful
 * extraction leaves the process inside "assets", so later relative paths start there, while checks
 * on the directory itself use dir.path(). The last tests cover partial folders: which ones a later
 * extraction removes, and whether killing a child process at random moments can leave an
 * incomplete "assets".
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "embedded_assets/base64_assets_data.h"
#include "platform/file_names.h"
#include "tests/embedded_assets/temp_dir.h"

namespace embedded_assets {
namespace {

namespace fs = std::filesystem;
using assets_test::pictures_dir;
using assets_test::read_bytes;
using assets_test::TempDir;
using assets_test::write_bytes;

const std::vector<std::string> kTableFiles = {
    "add_book.ico",    "add_book.png",    "beach_ball.png",    "Corvane.ico",    "clock.ico",
    "clock.png",       "download.ico",    "download.png",      "download2.png",  "half_life.ico",
    "half_life.png",   "IMG_0228.JPG",    "open_book.ico",     "open_book.png",  "refresh.png",
    "search_icon.ico", "search_icon.png", "settings_icon.png", "transparent.png"};

// Sorted because directory_iterator gives entries in no specified order, and callers compare whole
// lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// getline drops each newline and gives no extra empty line after a final one, so the result's size
// is the number of table lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AssetTable, HoldsNineteenCanonicalAsciiLinesInTableOrder) {
  const std::string_view table = asset_table();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back(), '\n');
  for (char c : table) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
  }
  const std::vector<std::string> lines = lines_of(std::string(table));
  ASSERT_EQ(lines.size(), kTableFiles.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto parsed = match_table_line(lines[i]);
    ASSERT_TRUE(parsed) << kTableFiles[i];
    EXPECT_EQ(parsed->file_name + "." + parsed->file_extension, kTableFiles[i]);
    // Encoding the decoded bytes again must give the same text, which rules out other spellings of
    // the same data.
    EXPECT_EQ(base64_encode(base64_decode(parsed->encoded_image)), parsed->encoded_image);
    // The 5 is the four characters between key and data (space, equals sign, space, quote) plus
    // the closing quote: a_txt = "QUJD" has 5 + 5 + 4 = 14 characters.
    EXPECT_EQ(lines[i].size(), form_key(kTableFiles[i]).size() + 5 + parsed->encoded_image.size())
        << "nothing may follow the closing quote";
  }
}

TEST(AutoExtract, WritesTheCommittedPicturesIntoAssetsAndStaysThere) {
  TempDir dir;
  std::ostringstream log;
  auto_extract(log);

  EXPECT_EQ(fs::current_path(), dir.path() / "assets");
  std::string expected_log;
  for (const std::string& name : kTableFiles) {
    expected_log += name + " 解壓完成!\n";
    EXPECT_EQ(read_bytes(name), read_bytes(pictures_dir() / name)) << name;
  }
  EXPECT_EQ(log.str(), expected_log);
  // With every listed name read above, a count of 19 proves that no other file was written.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 19);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"assets"});

  // The program opens the application icon in lower case.
  EXPECT_EQ(platform::find_file_ignoring_case(dir.path() / "assets/corvane.ico"),
            dir.path() / "assets/Corvane.ico");
}

TEST(ExtractTable, SkipsUnparsableLinesAndGoesOn) {
  TempDir dir;
  std::ostringstream log;
  // The first six lines fail: no underscore, empty extension, a dot in the name, a non-ASCII name,
  // no closing quote, and an empty line. The other four also show that CR LF counts as one line
  // end, since a split there would log a seventh failure, and that a lone CR ends a line too.
  extract_table(
      "nounderscore = \"QQ==\"\n"
      "empty_ = \"QQ==\"\n"
      "a.b_png = \"QQ==\"\n"
      "\xe6\x9b\xb8_png = \"QQ==\"\n"
      "open_png = \"QQ==\n"
      "\n"
      "first_txt = \"QUJD\"\r\n"
      "empty_bin = \"\"\r"
      "dup_txt = \"b2xk\"\n"
      "dup_txt = \"bmV3\" ignored after the quote\n",
      log);
  const std::string bad = "無法解析該資訊格式！\n";
  EXPECT_EQ(log.str(), bad + bad + bad + bad + bad + bad +
                           "first.txt 解壓完成!\nempty.bin 解壓完成!\n"
                           "dup.txt 解壓完成!\ndup.txt 解壓完成!\n");
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(".")) {
    written.insert(entry.path().filename().string());
  }
  EXPECT_EQ(written, (std::set<std::string>{"first.txt", "empty.bin", "dup.txt"}));
  EXPECT_EQ(read_bytes("first.txt"), "ABC");
  EXPECT_EQ(read_bytes("empty.bin"), "");
  // The second line for the same name wins.
  EXPECT_EQ(read_bytes("dup.txt"), "new");
}

TEST(ExtractTable, UsesAnExistingAssetsFolderAndReplacesItsFiles) {
  TempDir dir;
  fs::create_directory("assets");
  write_bytes("assets/a.txt", "a much longer old content");
  write_bytes("assets/keep.txt", "kept");
  std::ostringstream log;
  extract_table("a_txt = \"QUJD\"\n", log);
  // The new content is shorter than the old, so this also shows that no tail of the old file
  // remains.
  EXPECT_EQ(read_bytes("a.txt"), "ABC");
  EXPECT_EQ(read_bytes("keep.txt"), "kept");
}

TEST(ExtractTable, AFailedExtractionLeavesNoAssetsFolder) {
  TempDir dir;
  std::ostringstream log;
  // "QUJ" has three characters, not a multiple of four, so the second line throws. The first has
  // already been logged by then, yet its file must be gone with the folder, and the third is not
  // reached.
  EXPECT_THROW(extract_table("a_txt = \"QUJD\"\nb_txt = \"QUJ\"\nc_txt = \"QUJD\"\n", log),
               Base64Error);
  EXPECT_EQ(fs::current_path(), dir.path());
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_EQ(log.str(), "a.txt 解壓完成!\n");
}

TEST(ExtractTable, ErrorsInAnExistingFolderKeepWhatWasWritten) {
  {
    TempDir dir;
    fs::create_directories("assets/b.txt");  // a folder where a file must go
    std::ostringstream log;
    EXPECT_THROW(extract_table("a_txt = \"QUJD\"\nb_txt = \"QUJD\"\n", log), fs::filesystem_error);
    // The relative path works only because the process stays in the existing folder after the
    // error.
    EXPECT_EQ(read_bytes("a.txt"), "ABC");
  }
  {
    TempDir dir;
    write_bytes("assets", "a file, not a folder");
    std::ostringstream log;
    EXPECT_THROW(extract_table("a_txt = \"QUJD\"\n", log), fs::filesystem_error);
    EXPECT_EQ(fs::current_path(), dir.path());
    // The empty log shows that the failure comes before the first file is reported.
    EXPECT_EQ(log.str(), "");
  }
}

TEST(ExtractTable, RemovesOnlyPartialFoldersWhoseProcessHasEnded) {
  TempDir dir;
  const pid_t child = fork();
  // _exit ends the child at once, without running the destructor of its copy of TempDir, which
  // would delete the parent's directory.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child still holds its process id and would look alive.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = ".assets-partial-" + std::to_string(child);
  // The parent of the test process stands for another program that is still running.
  const std::string alive = ".assets-partial-" + std::to_string(getppid());
  for (const std::string& folder : {dead, alive, std::string(".assets-partial-x")}) {
    fs::create_directory(folder);
    write_bytes(folder + "/half.png", "half");
  }
  std::ostringstream log;
  extract_table("a_txt = \"QUJD\"\n", log);
  std::vector<std::string> kept = {".assets-partial-x", alive, "assets"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir.path()), kept);
}

// The first start's steps before the window: regeneration, then extraction when "assets" is
// missing. Killed at any moment, it leaves "assets" complete or absent.
void first_start_steps() {
  // This step makes the "build" folder expected at the end of the kill test, as auto_extract alone
  // leaves only "assets".
  auto_convert();
  if (!fs::exists("assets")) {
    std::ostringstream log;
    auto_extract(log);
  }
}

void expect_complete_assets(const fs::path& assets) {
  // Equal counts plus a match for each name below mean that nothing is missing and nothing is left
  // over.
  ASSERT_EQ(names_in(assets).size(), kTableFiles.size());
  for (const std::string& name : kTableFiles) {
    ASSERT_EQ(read_bytes(assets / name), read_bytes(pictures_dir() / name)) << name;
  }
}

TEST(AutoExtract, KilledFirstStartsLeaveAssetsCompleteOrAbsent) {
  TempDir dir;
  // Forks one first start and returns its wait status. A negative delay means no kill, so the
  // child runs to its end.
  const auto run_child = [&](std::chrono::microseconds kill_after) {
    const pid_t child = fork();
    if (child == 0) {
      first_start_steps();
      _exit(0);
    }
    if (kill_after.count() >= 0) {
      std::this_thread::sleep_for(kill_after);
      // The child may have finished already, but it has not been waited for, so its id cannot yet
      // belong to another process.
      kill(child, SIGKILL);
    }
    int status = 0;
    // Waiting also frees the process id, so the next start can see that the owner of a partial
    // folder has ended.
    waitpid(child, &status, 0);
    return status;
  };
  // How long a whole first start takes here, to spread the kills over it.
  const auto begin = std::chrono::steady_clock::now();
  // Status 0 means a normal exit with code 0; death by a signal would give another value.
  ASSERT_EQ(run_child(std::chrono::microseconds(-1)), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);
  std::mt19937 random(2024);
  int killed_with_assets = 0, killed_without = 0;
  for (int round = 0; round < 40; ++round) {
    fs::remove_all(dir.path() / "assets");
    fs::current_path(dir.path());
    // The range goes to one and a half times the measured run: for 20000 microseconds, delays
    // reach 30000, so some children should finish before their kill.
    std::uniform_int_distribution<long> moment(0, whole.count() * 3 / 2);
    run_child(std::chrono::microseconds(moment(random)));
    if (fs::exists(dir.path() / "assets")) {
      ++killed_with_assets;
      expect_complete_assets(dir.path() / "assets");
    } else {
      ++killed_without;
    }
  }
  // The next start after a kill works and cleans up after the killed one.
  first_start_steps();
  // first_start_steps moves into "assets" only when it had to extract, so the directory is set
  // explicitly.
  fs::current_path(dir.path());
  expect_complete_assets(dir.path() / "assets");
  // An exact list, so a partial folder left by any killed round would fail here.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"assets", "build"}));
  // The split depends on timing, so it is recorded, not checked.
  RecordProperty("killed_with_assets", killed_with_assets);
  RecordProperty("killed_without_assets", killed_without);
}

}  // namespace
}  // namespace embedded_assets
