/*
 * Plays short user sessions in the open window and in the add and delete window, and checks what
 * the user sees and what ends up on disk. A test writes its settings file, if it needs one, before
 * the run, because the app loads it at the start. The script's steps then press buttons through Tk
 * and copy widget texts and the app's lists into locals, which are compared after the run together
 * with the answered boxes and the files. Both windows address e-books by row position in two
 * parallel lists, so several tests change those lists behind an open window to see stale rows
 * refused.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::GuiScript;
using test_support::newest_window;
using test_support::ProgramRun;
using test_support::read_file;
using test_support::select_row;
using test_support::variable_rows;
using test_support::wait_ms;
using test_support::write_file;
using test_support::zombie_children;

TEST(OpenWindow, EmptyListShowsThePlaceholderAndRefusesToOpen) {
  ProgramRun program;
  std::string view, row, status, count, resizable;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      app.interp().call({".main_label.open_book", "invoke"});
      view = newest_window(app, ".open_book");
      // Just the first row is read; the count label of 0 shows that the placeholder is not taken
      // for an e-book.
      row = app.interp().call({view + ".listbox", "get", "0"});
      status = cget(app, view + ".closed", "-text");
      count = cget(app, view + ".count", "-text");
      resizable = app.interp().call({"wm", "resizable", view});
      // The placeholder is selected on purpose: the press must be refused for the empty list and
      // not merely ignored for want of a selection.
      select_row(app, view, 0);
      app.interp().call({view + ".btn", "invoke"});
    });
  });
  EXPECT_EQ(row, "無可用電子書");
  EXPECT_EQ(status, "選擇框已關閉");
  EXPECT_EQ(count, "電子書數量 0");
  EXPECT_EQ(resizable, "0 0");
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "錯誤");
  EXPECT_EQ(boxes[0].message, "無可用電子書。");
  EXPECT_EQ(boxes[0].focus_after, view);
}

// One working and one missing program in the same list. The folder name has blanks and a dollar
// sign, and the first e-book's name a bracketed command, none of which may be expanded on the way.
TEST(OpenWindow, StartsTheSelectedProgramAloneAndReapsIt) {
  ProgramRun program;
  fs::path folder = program.start_dir() / "my books $x 書";
  fs::create_directories(folder);
  fs::path marker = program.start_dir() / "ran.txt";
  fs::path launcher = folder / "read me.sh";
  // A single > overwrites the marker, so it holds the line of the latest start, with the argument
  // count first.
  write_file(launcher, "#!/bin/sh\necho \"$# $0\" > '" + marker.string() + "'\n");
  fs::permissions(launcher, fs::perms::owner_all);
  write_file(program.config(), "Add>{a [exec x] $y}~{/no/such/program}\r\nAdd>{讀我}~{" +
                                   launcher.string() + "}\r\n");
  std::string view, selected;
  std::vector<std::string> names;
  int zombies = -1;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      app.interp().call({".main_label.open_book", "invoke"});
      view = newest_window(app, ".open_book");
      names = app.interp().split_list(app.interp().call({view + ".listbox", "get", "0", "end"}));
      EXPECT_EQ(cget(app, view + ".now_selected_message", "-text"), "尚未選擇");
      EXPECT_EQ(cget(app, view + ".count", "-text"), "電子書數量 2");
      select_row(app, view, 0);
      // Selecting row 0 and then row 1 shows that the later choice decides both the label and the
      // program started.
      select_row(app, view, 1);
      selected = cget(app, view + ".now_selected_message", "-text");
      app.interp().call({view + ".btn", "invoke"});
      // Gives the program up to 40 times 50 ms, two seconds, to leave its marker; the wait after
      // it lets the ended child be collected before zombies are counted.
      for (int i = 0; i < 40 && !fs::exists(marker); ++i) wait_ms(app, 50);
      wait_ms(app, 600);
      zombies = zombie_children();
      // The failing start comes last, after the zombie count, and its box must name this e-book
      // and not the one started before.
      select_row(app, view, 0);
      app.interp().call({view + ".btn", "invoke"});
    });
  });
  EXPECT_EQ(names, (std::vector<std::string>{"a [exec x] $y", "讀我"}));
  EXPECT_EQ(selected, "目前已選擇: 讀我");
  EXPECT_EQ(read_file(marker), "0 " + launcher.string() + "\n");
  EXPECT_EQ(zombies, 0);
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message,
            "無法開啟電子書 a [exec x] $y \n 未知錯誤: No such file or directory");
  EXPECT_EQ(boxes[0].focus_after, view);
}

TEST(OpenWindow, RowThatNoLongerNamesItsEBookStartsNothing) {
  ProgramRun program;
  // Both e-books have the same program, so after the change row 0 differs from position 0 in its
  // name alone, and that must be enough to refuse the start.
  write_file(program.config(), "Add>{一}~{/bin/true}\r\nAdd>{二}~{/bin/true}\r\n");
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      app.interp().call({".main_label.open_book", "invoke"});
      std::string view = newest_window(app, ".open_book");
      // Another window deletes the first e-book: the second row's position is gone, the first
      // row's position now holds "二".
      app.book_name_list.erase(app.book_name_list.begin());
      // Names and programs belong together by index, so both lists lose the same position; erasing
      // from one alone would pair 二 with the wrong entry.
      app.book_executable_list.erase(app.book_executable_list.begin());
      select_row(app, view, 0);
      app.interp().call({view + ".btn", "invoke"});
      select_row(app, view, 1);
      EXPECT_EQ(cget(app, view + ".now_selected_message", "-text"), "目前已選擇: 二");
      // The list has one entry left, so position 1 is past its end and the press must report the
      // e-book as not found instead of reading there.
      app.interp().call({view + ".btn", "invoke"});
    });
  });
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message, "無法找到指定的電子書對應目錄。");
  EXPECT_EQ(boxes[1].message, "無法找到指定的電子書對應目錄。");
}

TEST(EditWindow, AddsBelowThePlaceholderAndRefusesBadEntries) {
  ProgramRun program;
  std::string view;
  std::vector<std::string> rows;
  std::string file_before_refusals, file_after_refusals;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      app.interp().call({".main_label.add_book", "invoke"});
      view = newest_window(app, ".edit_book");
      EXPECT_EQ(app.interp().call({"wm", "title", view}), "新增電子書");
      EXPECT_EQ(variable_rows(app, view), std::vector<std::string>{"無可用電子書"});
      // Nothing is selected, yet a box is expected: the empty list is reported before the
      // selection is looked at.
      app.interp().call({view + ".delete_btn", "invoke"});
    });
    script.step([&] {
      // Balanced braces inside a name have to survive the settings line, which itself wraps the
      // name in braces.
      app.interp().call({view + ".name", "insert", "end", "My {Book}"});
      app.interp().call({view + ".path", "insert", "end", "C:\\Books dir\\read.exe"});
      app.interp().call({view + ".add_btn", "invoke"});
    });
    script.step([&] {
      file_before_refusals = read_file(program.config());
      // The name box is emptied while the path keeps its text from the add, so one missing part is
      // enough for the warning.
      app.interp().call({view + ".name", "delete", "1.0", "end"});
      app.interp().call({view + ".add_btn", "invoke"});
    });
    for (const char* bad : {"a>b", "a~b", "a\nb"}) {
      // `bad` is captured by value, as the loop variable is gone once its pass ends. The path box
      // still holds a valid path, so the name alone causes the refusal.
      script.step([&, bad] {
        app.interp().call({view + ".name", "delete", "1.0", "end"});
        app.interp().call({view + ".name", "insert", "end", bad});
        app.interp().call({view + ".add_btn", "invoke"});
      });
    }
    script.step([&] {
      file_after_refusals = read_file(program.config());
      rows = variable_rows(app, view);
    });
  });
  EXPECT_EQ(rows, (std::vector<std::string>{"無可用電子書", "My {Book}>C:\\Books dir\\read.exe"}));
  EXPECT_NE(file_before_refusals.find("\r\nAdd>{My {Book}}~{C:\\Books dir\\read.exe}"),
            std::string::npos);
  EXPECT_EQ(file_after_refusals, file_before_refusals);
  auto boxes = program.boxes();
  // Seven boxes: one refused delete, two from the add, one for the empty name and three for the
  // forbidden characters.
  ASSERT_EQ(boxes.size(), 7u);
  EXPECT_EQ(boxes[0].message, "無可用電子書。");
  EXPECT_EQ(boxes[0].focus_after, view);
  EXPECT_EQ(boxes[1].message, "電子書名稱 My {Book} 已新增到設定檔!");
  EXPECT_EQ(boxes[2].message, "配置檔案刷新成功!");
  EXPECT_EQ(boxes[3].title, "警告");
  EXPECT_EQ(boxes[3].message, "電子書名稱和路徑不能留空!");
  EXPECT_EQ(boxes[3].focus_after, view);
  for (int i = 4; i < 7; ++i) {
    EXPECT_EQ(boxes[i].message, "電子書名稱和路徑不能包含 \">\"、\"~\" 或換行!");
  }
}

// Two equal entries for 乙 and one changed list test both sides of a delete: the selected row goes
// when it matches its position, and a row that no longer matches stays.
TEST(EditWindow, DeletesOnlyTheSelectedRowsEBook) {
  ProgramRun program;
  write_file(program.config(),
             "Add>{甲}~{/a b/c}\r\nAdd>{乙}~{/d\\e}\r\nAdd>{乙}~{/d\\e}\r\nAdd>{丙}~{/f}\r\n");
  std::vector<std::string> rows, names;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      app.interp().call({".main_label.add_book", "invoke"});
      std::string view = newest_window(app, ".edit_book");
      EXPECT_EQ(variable_rows(app, view),
                (std::vector<std::string>{"甲>/a b/c", "乙>/d\\e", "乙>/d\\e", "丙>/f"}));
      app.interp().call({view + ".delete_btn", "invoke"});  // nothing selected: nothing happens
      // Removes the first of the two 乙 rows; the second stays in the window and in the app's list,
      // which now reads 甲, 乙, 丙.
      select_row(app, view, 1);
      app.interp().call({view + ".delete_btn", "invoke"});
      // The list changed elsewhere: position 0 now holds another e-book than its row shows.
      app.book_name_list.erase(app.book_name_list.begin());
      app.book_executable_list.erase(app.book_executable_list.begin());
      select_row(app, view, 0);
      // Row 0 shows 甲 but position 0 holds 乙, so nothing is deleted. The line for 甲 therefore
      // remains in the file, as the erase above touched the lists in memory and not the disk.
      app.interp().call({view + ".delete_btn", "invoke"});
      rows = variable_rows(app, view);
      names = app.book_name_list;
    });
  });
  // Only the start's warning about the twice-named e-book: deleting shows nothing.
  EXPECT_EQ(program.boxes().size(), 2u);
  EXPECT_EQ(rows, (std::vector<std::string>{"甲>/a b/c", "乙>/d\\e", "丙>/f"}));
  EXPECT_EQ(names, (std::vector<std::string>{"乙", "丙"}));
  // delete_book removes every matching line.
  EXPECT_EQ(read_file(program.config()), "Add>{甲}~{/a b/c}\r\nAdd>{丙}~{/f}\r\n");
  // The log records the removed line word for word, with the single backslash of the path
  // unescaped.
  EXPECT_NE(program.log().find("[info]刪除: Add>{乙}~{/d\\e}\n"), std::string::npos);
}

}  // namespace
