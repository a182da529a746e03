/*
 * Checks that set_dark_title_bar throws std::runtime_error here and that its message is not empty.
 */
#include "platform/title_bar.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(TitleBarTest, ThrowsWithATextWhereThereIsNoWindowsManager) {
  try {
    platform::set_dark_title_bar(0x1234);
    FAIL() << "did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
}
