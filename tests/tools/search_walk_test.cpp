// The quick search's plain logic: hits, found entries and the walk, without a window.

#include "tools/search_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/tk_test_support.h"
#include "tests/support/unlistable_folder.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

// Dots at the start of a name never begin an extension: in "..exe" only a dot stands before the
// last one, so the whole name is the base. In "...a.b" a letter comes before it, so the split
// happens there. Base and extension joined together give the name back.
TEST(SplitExtension, SplitsAtTheLastDotUnlessOnlyDotsComeBefore) {
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"game.exe", {"game", ".exe"}}, {"game.exe.bak", {"game.exe", ".bak"}},
      {".exe", {".exe", ""}},         {"..exe", {"..exe", ""}},
      {"...a.b", {"...a", ".b"}},     {"a.", {"a", "."}},
      {"game", {"game", ""}},         {"遊戲 1.exe", {"遊戲 1", ".exe"}},
  };
  for (const auto& [name, expected] : cases) {
    tools::NameParts parts = tools::split_extension(name);
    EXPECT_EQ(parts.base, expected.first) << name;
    EXPECT_EQ(parts.extension, expected.second) << name;
  }
}

// The whole base must equal one of the names, with case and blanks counting, so "mygame" does not
// match "game". An empty list of names matches nothing.
TEST(IsSearchHit, NeedsTheExactNameAndExactlyDotExe) {
  struct Case {
    std::string file;
    Rows names;
    // When false, the extension is ignored altogether, and a file without one can be a hit as
    // well.
    bool must_be_executable;
    bool hit;
  };
  // The row pairing ".exe" with the name ".exe" is a miss although the base matches: such a file
  // has an empty extension.
  const Case cases[] = {
      {"game.exe", {"game"}, true, true},
      {"Game.exe", {"game"}, true, false},
      {"game.EXE", {"game"}, true, false},
      {"game.exe.bak", {"game"}, true, false},
      {"game.txt", {"game"}, true, false},
      {"mygame.exe", {"game"}, true, false},
      {".exe", {"game"}, true, false},
      {".exe", {".exe"}, true, false},
      {"game.exe", {"other", "game"}, true, true},
      {"game.exe", {}, true, false},
      {" game.exe", {" game"}, true, true},
      {"game.exe", {" game"}, true, false},
      {"game.txt", {"game"}, false, true},
      {"game", {"game"}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tools::is_search_hit(tools::split_extension(c.file), c.names, c.must_be_executable),
              c.hit)
        << c.file << " must_be_executable=" << c.must_be_executable;
  }
}

// An entry is a label, ">" and the full path. The label is the folder's last part; the root has
// none, so the file's base name takes its place. Joining adds a slash only where the folder does
// not already end in one.
TEST(FoundEntry, NamesTheFolderOrForARootTheFile) {
  EXPECT_EQ(tools::join_path("/g/Alpha", "alpha.exe"), "/g/Alpha/alpha.exe");
  EXPECT_EQ(tools::join_path("/", "alpha.exe"), "/alpha.exe");
  EXPECT_EQ(tools::join_path("/g/", "alpha.exe"), "/g/alpha.exe");
  EXPECT_EQ(tools::found_entry("/g/Alpha", "/g/Alpha/alpha.exe", "alpha"),
            "Alpha>/g/Alpha/alpha.exe");
  EXPECT_EQ(tools::found_entry("/", "/alpha.exe", "alpha"), "alpha>/alpha.exe");
  // Here a backslash is part of a name: replacing it would name another file.
  EXPECT_EQ(tools::found_entry("/g/a\\b", "/g/a\\b/c\\d.exe", "c\\d"), "a\\b>/g/a\\b/c\\d.exe");
}

// Every folder the walk entered and every file it reported, in order ("D " or "F " first).
struct Recorder {
  Rows events;
  // Folders are numbered from 1 in the order in which the walk enters them.
  std::size_t stop_at = 0;  // folder number at which to stop; 0 never
  // The callbacks keep a pointer to this Recorder, so it has to outlive the walk and must not be
  // moved meanwhile.
  tools::WalkVisitor visitor() {
    return {[this](const std::string& folder) {
              std::size_t folders = 0;
              for (const std::string& event : events) folders += event[0] == 'D' ? 1 : 0;
              // The count covers folders already recorded, so the one being offered is folders +
              // 1. With stop_at 2 the top gives 0 + 1 and is accepted; the next gives 1 + 1, and
              // false ends the walk before that folder is recorded.
              if (stop_at != 0 && folders + 1 == stop_at) return false;
              events.push_back("D " + folder);
              return true;
            },
            [this](const std::string& folder, const std::string& name) {
              events.push_back("F " + tools::join_path(folder, name));
            }};
  }
};

// Builds a small tree with nested folders, a folder to be locked and three symbolic links, and
// works out independently which events a walk over it should give.
class WalkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = dir_.path() / "top";
    for (const char* file : {"a.exe", "b.txt", "sub1/c.exe", "sub1/deep/d.exe", "sub2/e.exe",
                             "locked/hidden.exe", "sub2/f.exe", "sub2/g", "sub1/h"}) {
      fs::create_directories((top_ / file).parent_path());
      test_support::write_file(top_ / file, "x");
    }
    // This link leads back to the top, so a walk that followed it would go round in circles.
    fs::create_directory_symlink(top_, top_ / "sub1" / "loop");
    fs::create_symlink(top_ / "a.exe", top_ / "sub2" / "link.exe");
    fs::create_symlink(top_ / "gone", top_ / "sub2" / "broken.exe");
  }

  // What the system lists in `folder`, split as the walk must split it.
  std::pair<Rows, Rows> listing(const fs::path& folder) {
    Rows files, folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      std::error_code error;
      // is_directory follows links, so the loop counts as a folder and is then left out as a link:
      // it lands in neither list. The broken link has no target to examine; the error_code
      // overload returns false for it instead of throwing, which makes it a file.
      bool is_folder = entry.is_directory(error);
      if (!is_folder) files.push_back(entry.path().string());
      if (is_folder && !entry.is_symlink()) folders.push_back(entry.path().string());
    }
    return {files, folders};
  }

  // The events a correct walk gives: folder, its files in listing order, then each subfolder.
  void expected_events(const fs::path& folder, Rows& events) {
    // Skipped by name, because the expectation is computed while the folder can still be listed.
    if (folder == top_ / "locked") return;
    auto [files, folders] = listing(folder);
    events.push_back("D " + folder.string());
    for (const std::string& file : files) events.push_back("F " + file);
    for (const std::string& sub : folders) expected_events(sub, events);
  }

  test_support::TempDir dir_;
  fs::path top_;
};

// The order is whatever the system lists, so the expectation is taken from the same listing and
// not written out by hand.
TEST_F(WalkTree, TopDownInListingOrderWithoutLinkedOrUnlistableFolders) {
  Rows expected;
  expected_events(top_, expected);
  Recorder recorder;
  bool complete = false;
  {
    // The inner scope ends the lock right after the walk, so the folder has its access back before
    // the checks and the cleanup.
    test_support::UnlistableFolder locked(top_ / "locked");
    complete = tools::walk_tree(top_.string(), recorder.visitor());
  }
  EXPECT_TRUE(complete);
  EXPECT_EQ(recorder.events, expected);
  // The linked file and the broken link are files; nothing below the loop or the locked folder.
  auto has = [&](const std::string& event) {
    return std::find(recorder.events.begin(), recorder.events.end(), event) !=
           recorder.events.end();
  };
  EXPECT_TRUE(has("F " + (top_ / "sub2/link.exe").string()));
  EXPECT_TRUE(has("F " + (top_ / "sub2/broken.exe").string()));
  EXPECT_FALSE(has("F " + (top_ / "sub1/loop").string()));
  EXPECT_FALSE(has("D " + (top_ / "locked").string()));
  // Four folders (top, sub1, deep, sub2) and ten files: two in top, two in sub1, one in deep and
  // five in sub2, counting its two links.
  EXPECT_EQ(recorder.events.size(), 14u);
}

TEST_F(WalkTree, StopsAtTheStartOfAFolder) {
  Recorder recorder;
  recorder.stop_at = 2;
  // False tells the caller that the visitor ended the walk early; a walk that runs to its end
  // returns true.
  EXPECT_FALSE(tools::walk_tree(top_.string(), recorder.visitor()));
  // Only the top and its own files: no second folder, none of its files.
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events[0], "D " + top_.string());
  for (std::size_t i = 1; i < recorder.events.size(); ++i) {
    EXPECT_EQ(recorder.events[i][0], 'F') << recorder.events[i];
  }
}

TEST_F(WalkTree, PathsAreBuiltFromTheTopAsGiven) {
  Recorder recorder;
  // The top is passed with a trailing slash, which must not be doubled when names are joined to
  // it.
  tools::walk_tree(top_.string() + "/", recorder.visitor());
  for (const std::string& event : recorder.events) {
    EXPECT_EQ(event.find("//"), std::string::npos) << event;
    // The first two characters are the event's tag, so the path starts at index 2.
    EXPECT_EQ(event.substr(2).rfind(top_.string() + "/", 0), 0u) << event;
  }
}

// An empty path, a missing folder and a plain file all count as a completed walk: true means only
// that nobody stopped it, not that a folder was found.
TEST(WalkTreeTop, NothingToListGivesNoFolderAtAll) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "file", "x");
  for (const std::string& top :
       {std::string(), (dir.path() / "missing").string(), (dir.path() / "file").string()}) {
    Recorder recorder;
    EXPECT_TRUE(tools::walk_tree(top, recorder.visitor())) << top;
    EXPECT_EQ(recorder.events, Rows{}) << top;
  }
}

}  // namespace
