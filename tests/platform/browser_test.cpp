/*
 * Checks how an address is handed to xdg-open by putting a small shell script of that name on PATH
 * and reading what it reports. The child is started, reaped through ChildReaper, and only then is
 * the report read. PATH is changed for the whole test process, so the fixture saves it and puts it
 * back.
 */
#include "platform/browser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "tests/platform/test_support.h"

namespace {

using namespace platform_test;

// A stand-in xdg-open first on PATH that writes its argument count and arguments.
constexpr char kFakeXdgOpen[] = R"(#!/bin/sh
out="$VELLORA_XDG_REPORT"
printf '%s\n' "$#" > "$out.part"
for a in "$@"; do printf '%s\n' "$a" >> "$out.part"; done
mv "$out.part" "$out"
)";

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    report_ = folder_.path() / "xdg report";
    setenv("VELLORA_XDG_REPORT", report_.c_str(), 1);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  AwkwardFolder folder_;
  fs::path report_;
  std::string old_path_;
};

TEST_F(BrowserTest, PassesTheAddressAsOneUnchangedArgument) {
  write_file(folder_.path() / "xdg-open", kFakeXdgOpen, fs::perms::owner_all);
  // The script's folder goes first so that it is found before a real xdg-open; the old entries
  // stay because the script itself needs mv.
  setenv("PATH", (folder_.path().string() + ":" + old_path_).c_str(), 1);

  const std::string address = "https://example.com/s?q=a b&c=1;echo $(id) `x` 'q' \"d\" 書";
  platform::ChildReaper reaper;
  platform::open_in_browser(address, reaper);
  EXPECT_TRUE(reaper.has_children());
  ASSERT_TRUE(reap_all(reaper));
  // The leading 1 is the argument count: an address split at its blank would report more.
  EXPECT_EQ(read_file(report_), "1\n" + address + "\n");
}

TEST_F(BrowserTest, MissingXdgOpenThrows) {
  setenv("PATH", folder_.path().c_str(), 1);  // an empty folder
  platform::ChildReaper reaper;
  try {
    platform::open_in_browser(platform::kSearchEngineAddress, reaper);
    ADD_FAILURE() << "started";
  } catch (const platform::SpawnError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
  EXPECT_FALSE(reaper.has_children());
}

}  // namespace
