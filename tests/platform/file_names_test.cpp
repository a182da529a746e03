/*
 * Looks up files under names whose letter case differs from the one on disk and compares the
 * returned path. The answer keeps the form of the question, absolute or relative, with only the
 * file name corrected. The second test needs a file system that tells case apart, since it creates
 * both spellings side by side.
 */
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempWorkDir;
using test_support::write_file;

TEST(FindFileIgnoringCase, FindsTheFileThatDiffersOnlyInLetterCase) {
  TempWorkDir dir;
  fs::create_directory("assets");
  write_file("assets/Corvane.ico", "icon");
  write_file("assets/IMG_0228.JPG", "photo");
  write_file("assets/\xc3\x89t\xc3\xa9.png", "accented");
  const fs::path root = dir.path();

  EXPECT_EQ(find_file_ignoring_case(root / "assets/corvane.ico"), root / "assets/Corvane.ico");
  EXPECT_EQ(find_file_ignoring_case(root / "assets/CORVANE.ICO"), root / "assets/Corvane.ico");
  EXPECT_EQ(find_file_ignoring_case("assets/img_0228.jpg"), "assets/IMG_0228.JPG");
  // Only ASCII letters fold.
  EXPECT_EQ(find_file_ignoring_case("assets/\xc3\xa9t\xc3\xa9.png"),
            "assets/\xc3\xa9t\xc3\xa9.png");
  // The first letter matches byte for byte; only T and PNG differ, and those are ASCII.
  EXPECT_EQ(find_file_ignoring_case("assets/\xc3\x89T\xc3\xa9.PNG"),
            "assets/\xc3\x89t\xc3\xa9.png");
  // Nothing matches: the path comes back as asked, so opening it fails as usual.
  EXPECT_EQ(find_file_ignoring_case(root / "assets/corvane.png"), root / "assets/corvane.png");
  // Here the folder is missing, and in the next check the "folder" is a regular file. Neither may
  // throw.
  EXPECT_EQ(find_file_ignoring_case(root / "nowhere/corvane.ico"), root / "nowhere/corvane.ico");
  EXPECT_EQ(find_file_ignoring_case(root / "assets/Corvane.ico/x"), root / "assets/Corvane.ico/x");

  fs::current_path("assets");
  // A bare name has an empty parent path, so the current folder has to be searched.
  EXPECT_EQ(find_file_ignoring_case("corvane.ico"), "Corvane.ico");
}

TEST(FindFileIgnoringCase, TheExactNameWins) {
  TempWorkDir dir;
  write_file("Corvane.ico", "upper");
  write_file("corvane.ico", "lower");
  EXPECT_EQ(find_file_ignoring_case("corvane.ico"), "corvane.ico");
  EXPECT_EQ(find_file_ignoring_case("Corvane.ico"), "Corvane.ico");
  // The link's name exists although its target does not. A check that follows links would call it
  // absent and pick DANGLING.ICO.
  fs::create_symlink("missing-target", "dangling.ico");
  write_file("DANGLING.ICO", "other");
  EXPECT_EQ(find_file_ignoring_case("dangling.ico"), "dangling.ico");
}

}  // namespace
}  // namespace platform
