#include "tk/dialogs.h"

#include <gtest/gtest.h>

#include "tests/support/tk_test_support.h"

namespace {

TEST(TkDialogs, BoxesShowTitleTextAndIconAndWaitForTheUser) {
  tk::Interp interp;
  tk::TkDialogs dialogs(interp);
  test_support::GuiScript script(interp);
  bool returned = false;
  script.step([&] {
    dialogs.show_error("錯誤", "無可用電子書。");
    // Evaluated as Tcl, this text would run a command in the brackets and then trip over the lone
    // brace, so it must reach the box as plain data.
    dialogs.show_warning("警告", "[exec rm -rf /] {");
    dialogs.show_info("資訊", "配置檔案刷新成功!");
    returned = true;
  });
  script.run();
  EXPECT_TRUE(returned);
  ASSERT_EQ(script.boxes.size(), 3u);
  EXPECT_EQ(script.boxes[0].icon, "error");
  EXPECT_EQ(script.boxes[0].title, "錯誤");
  EXPECT_EQ(script.boxes[0].message, "無可用電子書。");
  EXPECT_EQ(script.boxes[1].icon, "warning");
  EXPECT_EQ(script.boxes[1].message, "[exec rm -rf /] {");
  EXPECT_EQ(script.boxes[2].icon, "info");
}

TEST(TkDialogs, ForcedFocusReachesTheWindow) {
  tk::Interp interp;
  tk::TkDialogs dialogs(interp);
  interp.call({"toplevel", ".other"});
  interp.call({"entry", ".other.entry"});
  interp.call({"pack", ".other.entry"});
  test_support::GuiScript script(interp);
  script.step([&] {
    dialogs.show_info("資訊", "x");
    dialogs.force_focus(".other");
  });
  script.run();
  ASSERT_EQ(script.boxes.size(), 1u);
  // The focus is recorded when the step ends, not when the box closes, so the later force_focus
  // call counts.
  EXPECT_EQ(script.boxes[0].focus_after, ".other");
}

TEST(TkDialogs, ChooserDestroyedWhileOpenCountsAsCancel) {
  tk::Interp interp;
  tk::TkDialogs dialogs(interp);
  interp.call({"after", "300", "destroy .__tk_choosedir"});
  EXPECT_EQ(dialogs.choose_directory(), std::nullopt);
}

TEST(TkDialogs, ChooserReturnsWhenTheMainWindowIsDestroyed) {
  tk::Interp interp;
  tk::TkDialogs dialogs(interp);
  interp.call({"after", "300", "destroy ."});
  EXPECT_EQ(dialogs.choose_directory(), std::nullopt);
}

TEST(TkDialogs, ChooserGivesTheChosenFolder) {
  tk::Interp interp;
  tk::TkDialogs dialogs(interp);
  test_support::TempDir folder;
  // make_list quotes the path as a single list element, so a folder name with spaces would stay
  // one argument of the script.
  interp.call({"after", "300",
               "::tk::dialog::file::chooseDir::Done .__tk_choosedir " +
                   interp.make_list({folder.path().string()})});
  EXPECT_EQ(dialogs.choose_directory(),
            folder.path().string());
}

TEST(ScriptedDialogs, RecordsInOrderAndAnswersTheChooser) {
  tk::ScriptedDialogs dialogs;
  dialogs.directory_answers.push_back("/books");
  dialogs.show_warning("警告", "w");
  dialogs.force_focus(".x");
  EXPECT_EQ(dialogs.choose_directory(), "/books");
  EXPECT_EQ(dialogs.choose_directory(), std::nullopt);
  // The four events are the warning, the focus call and both chooser calls, the unanswered one
  // included.
  ASSERT_EQ(dialogs.events.size(), 4u);
  EXPECT_EQ(dialogs.events[0].kind, tk::BoxKind::warning);
  EXPECT_EQ(dialogs.events[1].window, ".x");
}

}  // namespace
