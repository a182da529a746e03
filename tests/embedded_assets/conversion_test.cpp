/*
 * Checks how auto_convert turns the "assets" folder into the text table "build/data.txt", and how
 * auto_extract and get_data_base64 fit round it. The paths are relative, so the process's current
 * directory is the shared state, and a fresh temporary folder has to be in place before anything
 * is written. From there a test lays out files, links or FIFOs, runs the conversion and compares
 * the resulting bytes. Failure cases also look at what is left on disk, since that shows how far
 * the conversion got before it threw.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "embedded_assets/base64_assets_data.h"
#include "platform/encodings.h"
#include "platform/safe_file.h"
#include "tests/embedded_assets/temp_dir.h"
#include "tests/support/hostile_files.h"

namespace embedded_assets {
namespace {

namespace fs = std::filesystem;
using assets_test::read_bytes;
using assets_test::TempDir;
using assets_test::write_bytes;

// getline drops the newline, so a last line without one looks the same here; a test that cares
// must look at the raw bytes. An empty table gives no lines, and a missing one throws from
// read_bytes.
std::vector<std::string> data_lines() {
  std::vector<std::string> lines;
  std::istringstream in(read_bytes("build/data.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AutoConvert, WritesAnEmptyTableWhenAssetsHoldsNothingUsable) {
  for (const char* setup : {"missing", "empty", "file", "stale"}) {
    // Made inside the loop so that no setup sees files from the one before. "missing" matches no
    // branch below: neither "assets" nor "build" exists then.
    TempDir dir;
    const std::string kind = setup;
    if (kind == "empty") fs::create_directory("assets");
    if (kind == "file") write_bytes("assets", "not a folder");
    if (kind == "stale") {
      fs::create_directory("build");
      write_bytes("build/data.txt", "old_txt = \"\"\n");
    }
    auto_convert();
    EXPECT_TRUE(fs::is_regular_file("build/data.txt")) << setup;
    EXPECT_EQ(read_bytes("build/data.txt"), "") << setup;
  }
}

TEST(AutoConvert, WritesOneLinePerFileWithSubFoldersAfterTheFolderOwnFiles) {
  TempDir dir;
  fs::create_directories("assets/deep/er");
  write_bytes("assets/deep/er/x.png", "sub");
  write_bytes("assets/deep/x.png", "mid");
  write_bytes("assets/x.png", "top");
  write_bytes("assets/empty.txt", "");
  write_bytes("assets/README", "r");
  write_bytes("assets/.hidden", "h");
  auto_convert();
  const std::vector<std::string> lines = data_lines();
  ASSERT_EQ(lines.size(), 6u);
  // The walk's order within one folder is the system's, but folders come top-down.
  const std::set<std::string> top(lines.begin(), lines.begin() + 4);
  // The key is the stem, "_" and the extension without its dot, so "README" becomes "README_", and
  // ".hidden", which counts as all stem, becomes ".hidden_". The three x.png files share one key
  // and still get a line each, told apart only by their content.
  EXPECT_EQ(top, (std::set<std::string>{"x_png = \"dG9w\"", "empty_txt = \"\"",
                                        "README_ = \"cg==\"", ".hidden_ = \"aA==\""}));
  EXPECT_EQ(lines[4], "x_png = \"bWlk\"");
  EXPECT_EQ(lines[5], "x_png = \"c3Vi\"");
  EXPECT_EQ(read_bytes("build/data.txt").back(), '\n');
}

TEST(AutoConvert, DoesNotFollowLinksToFolders) {
  TempDir dir;
  fs::create_directories("assets");
  fs::create_directories("elsewhere");
  write_bytes("elsewhere/far.png", "far");
  write_bytes("target.png", "tgt");
  // Link targets are absolute because a relative one would resolve from "assets", where the link
  // lies.
  fs::create_directory_symlink(dir.path() / "elsewhere", "assets/linked");
  fs::create_symlink(dir.path() / "target.png", "assets/link.png");
  auto_convert();
  // The key comes from the link's own name, link_png, while the bytes come from its target.
  EXPECT_EQ(data_lines(), (std::vector<std::string>{"link_png = \"dGd0\""}));
}

TEST(AutoConvert, AFileThatCannotBeReadThrowsBeforeWriting) {
  TempDir dir;
  fs::create_directories("assets");
  fs::create_directory("build");
  write_bytes("build/data.txt", "previous");
  fs::create_symlink(dir.path() / "gone.png", "assets/dangling.png");
  EXPECT_THROW(auto_convert(), fs::filesystem_error);
  EXPECT_EQ(read_bytes("build/data.txt"), "previous");
}

TEST(AutoConvert, ReplacesALinkOrFifoAtDataTxtWithoutTouchingWhatItNames) {
  hostile::HangGuard guard;
  TempDir dir;
  fs::create_directories("assets");
  write_bytes("assets/a.txt", "A");
  write_bytes("config.ini", "Add>{mine}~{/bin/true}\r\n");
  fs::create_directory("build");
  // Resolves from "build", so it names the config.ini written above.
  fs::create_symlink("../config.ini", "build/data.txt");
  auto_convert();
  EXPECT_EQ(read_bytes("config.ini"), "Add>{mine}~{/bin/true}\r\n");
  // symlink_status does not follow links, so this holds only if the link itself was replaced by a
  // file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("build/data.txt")));
  EXPECT_EQ(read_bytes("build/data.txt"), "a_txt = \"QQ==\"\n");

  fs::remove("build/data.txt");
  hostile::make_fifo("build/data.txt");
  auto_convert();
  EXPECT_EQ(read_bytes("build/data.txt"), "a_txt = \"QQ==\"\n");
  // A single entry means that no temporary file stays behind beside data.txt.
  EXPECT_EQ(std::distance(fs::directory_iterator("build"), fs::directory_iterator()), 1);
}

TEST(AutoConvert, AFifoDeviceOrGiantInAssetsIsAReadErrorNotAHang) {
  hostile::HangGuard guard;
  for (const char* kind : {"fifo", "device", "sparse", "over the limit"}) {
    TempDir dir;
    fs::create_directories("assets");
    fs::create_directory("build");
    write_bytes("build/data.txt", "previous");
    const std::string name = kind;
    if (name == "fifo") hostile::make_fifo("assets/pipe.png");
    if (name == "device") fs::create_symlink("/dev/zero", "assets/zero.png");
    // One TiB in apparent size only; the shift is done in off_t because it would overflow an int.
    if (name == "sparse") hostile::make_sparse("assets/huge.png", off_t{1} << 40);
    if (name == "over the limit") {
      hostile::make_sparse("assets/over.png", static_cast<off_t>(platform::kAssetFileLimit) + 1);
    }
    EXPECT_THROW(auto_convert(), fs::filesystem_error) << kind;
    EXPECT_EQ(read_bytes("build/data.txt"), "previous") << kind;
  }
}

// A wallpaper dropped into "assets", where relative background paths resolve after a first
// start, is as large as pictures come; it must not end every start.
TEST(AutoConvert, ALargePictureInAssetsGetsItsLine) {
  TempDir dir;
  fs::create_directories("assets");
  write_bytes("assets/wallpaper.bmp", std::string(std::size_t{17} << 20, '\0'));
  auto_convert();
  // 17 MiB is 17,825,792 bytes: 5,941,930 whole groups of three, each "AAAA", and two bytes over,
  // which give "AAA=". Dividing before multiplying drops the partial group.
  const std::string expected =
      "wallpaper_bmp = \"" + std::string((std::size_t{17} << 20) / 3 * 4, 'A') + "AAA=\"\n";
  EXPECT_EQ(read_bytes("build/data.txt"), expected);
}

TEST(AutoConvert, AFileNamedBuildThrows) {
  TempDir dir;
  write_bytes("build", "in the way");
  EXPECT_THROW(auto_convert(), fs::filesystem_error);
  EXPECT_EQ(read_bytes("build"), "in the way");
}

// A name that is no UTF-8 can be written in no encoding.
TEST(AutoConvert, ANameTheEncodingCannotHoldThrowsAndLeavesDataEmpty) {
  TempDir dir;
  setenv("LC_ALL", "C.UTF-8", 1);
  fs::create_directories("assets");
  fs::create_directory("build");
  write_bytes("build/data.txt", "previous");
  write_bytes("assets/\xff.png", "book");
  EXPECT_THROW(auto_convert(), platform::EncodingError);
  EXPECT_TRUE(fs::exists("build/data.txt"));
  // Unlike a file that cannot be read, a name that cannot be encoded fails after the old table is
  // gone.
  EXPECT_EQ(read_bytes("build/data.txt"), "");
}

// The C locale's plain ASCII would refuse every Chinese name: UTF-8 there, as under a UTF-8 one.
TEST(AutoConvert, ANonAsciiNameIsWrittenAsUtf8UnderAnAsciiOrUtf8Locale) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    TempDir dir;
    setenv("LC_ALL", locale, 1);
    fs::create_directories("assets");
    write_bytes("assets/\xe6\x9b\xb8.png", "book");
    auto_convert();
    EXPECT_EQ(read_bytes("build/data.txt"), "\xe6\x9b\xb8_png = \"Ym9vaw==\"\n") << locale;
  }
}

TEST(AutoConvert, RegeneratesTheEmbeddedTableFromAnExtraction) {
  TempDir dir;
  std::ostringstream log;
  auto_extract(log);
  // auto_convert looks for "assets" from the current directory, so this returns to the temporary
  // folder wherever the extraction left the process.
  fs::current_path(dir.path());
  auto_convert();

  std::vector<std::string> table;
  // With parentheses in place of the braces, this would declare a function.
  std::istringstream in{std::string(asset_table())};
  for (std::string line; std::getline(in, line);) table.push_back(line);
  const std::vector<std::string> regenerated = data_lines();
  EXPECT_EQ(regenerated.size(), 19u);
  // Order depends on the directory walk, so it is ignored, but a multiset still notices a line
  // that is repeated or lost.
  EXPECT_EQ(std::multiset<std::string>(regenerated.begin(), regenerated.end()),
            std::multiset<std::string>(table.begin(), table.end()));
}

TEST(GetDataBase64, PrintsTheBase64OfDataTxt) {
  TempDir dir;
  fs::create_directories("assets");
  write_bytes("assets/a.b", "x");
  auto_convert();
  std::ostringstream out;
  get_data_base64(out);
  // The whole file is encoded, final newline included, so the picture data inside is Base64 twice
  // over.
  EXPECT_EQ(out.str(), "data_base64 = " + base64_encode("a_b = \"eA==\"\n") + "\n");
}

}  // namespace
}  // namespace embedded_assets
