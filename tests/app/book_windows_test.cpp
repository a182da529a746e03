// The open window with its launcher and the add and delete window, driven through real Tk.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "settings/config.h"
#include "tests/app/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::AnsweredBox;
using test_support::cget;
using test_support::cut_off_widgets;
using test_support::GuiScript;
using test_support::ProgramRun;
using test_support::read_file;
using test_support::select_row;
using test_support::variable_rows;
using test_support::wait_ms;
using test_support::with_crlf;
using test_support::write_file;
using test_support::zombie_children;
using Rows = std::vector<std::string>;

// Ends in a full stop, unlike the placeholder row, so the box text and the row text need separate
// expectations.
const char* const kNoBooks = "無可用電子書。";
const char* const kNotFound = "無法找到指定的電子書對應目錄。";

// Presses a main-window button and returns the window it opened.
std::string open_window(app::Corvane& app, const std::string& button, const std::string& stem) {
  tk::Interp& tcl = app.interp();
  auto children = [&] {
    Rows all = tcl.split_list(tcl.call({"winfo", "children", "."}));
    return std::set<std::string>(all.begin(), all.end());
  };
  // The new window is found by comparing the children of "." before and after the press, so
  // windows with the same stem that were already open are not mistaken for it.
  std::set<std::string> before = children();
  tcl.call({".main_label." + button, "invoke"});
  std::string opened;
  for (const std::string& child : children()) {
    if (before.count(child) == 0 && child.rfind(stem, 0) == 0) opened = child;
  }
  // A non-fatal check: after a failure the caller goes on with an empty path.
  EXPECT_FALSE(opened.empty()) << button;
  return opened;
}

// Clearing by script sends no event, so the one that a user's action would cause is generated
// here, with no row selected.
void clear_selection(app::Corvane& app, const std::string& view) {
  app.interp().call({view + ".listbox", "selection", "clear", "0", "end"});
  app.interp().call({"event", "generate", view + ".listbox", "<<ListboxSelect>>"});
}

// invoke runs the button's command before it returns, so callers can read files, rows and labels
// on the next line.
void press(app::Corvane& app, const std::string& view, const std::string& button) {
  app.interp().call({view + "." + button, "invoke"});
}

Rows listbox_rows(app::Corvane& app, const std::string& view) {
  return app.interp().split_list(app.interp().call({view + ".listbox", "get", "0", "end"}));
}

void type_entry(app::Corvane& app, const std::string& view, const std::string& name,
                const std::string& path) {
  // Clears each text box before inserting, so nothing typed by an earlier step remains in front of
  // the new text.
  for (const auto& [box, text] : {std::pair{".name", name}, std::pair{".path", path}}) {
    app.interp().call({view + box, "delete", "1.0", "end"});
    app.interp().call({view + box, "insert", "end", text});
  }
}

std::string box_text(app::Corvane& app, const std::string& widget) {
  // A Tk text widget keeps a line end after its last character; end-1c leaves that one out, so an
  // untouched box reads as empty and typed text comes back exactly.
  return app.interp().call({widget, "get", "1.0", "end-1c"});
}

// Size part of a window's geometry, after Tk has mapped it.
std::string window_size(app::Corvane& app, const std::string& view) {
  app.interp().update();
  std::string geometry = app.interp().call({"wm", "geometry", view});
  // "480x320+15+40" gives "480x320"; the position can vary with the window manager and is dropped.
  return geometry.substr(0, geometry.find('+'));
}

// A shell program that appends its argument count and its $0 to `record`.
void write_program(const fs::path& program, const fs::path& record) {
  fs::create_directories(program.parent_path());
  // The record path stands in single quotes, so blanks and $ in it are kept; a single quote in it
  // would end the quoting. The >> lets several starts add one line each, such as "0 /x/read me.sh"
  // for a start without arguments.
  write_file(program, "#!/bin/sh\necho \"$# $0\" >> '" + record.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
}

std::string entry_line(const std::string& name, const std::string& path) {
  // Same form as text_with_book writes, but without a line end: entry_line("a", "/b") is
  // Add>{a}~{/b}. Callers add the CR LF.
  return "Add>{" + name + "}~{" + path + "}";
}

void expect_box(const AnsweredBox& box, const std::string& icon, const std::string& title,
                const std::string& message) {
  EXPECT_EQ(box.icon, icon) << message;
  EXPECT_EQ(box.title, title) << message;
  EXPECT_EQ(box.message, message);
}

// Open window.

TEST(OpenWindow, EmptyListShowsThePlaceholderAndOnlyRefuses) {
  // Starts without a settings file, so the list is empty. The variables live outside the steps
  // because the steps run inside program.run and the checks come after it. `booked` starts as
  // "unset", so the expected empty string shows that it was really read from the app.
  ProgramRun program;
  std::string view, title, size, resizable, selection_widget, booked = "unset";
  Rows rows, labels_at_open, labels_after_select;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      auto labels = [&] {
        return Rows{cget(app, view + ".closed", "-text"), cget(app, view + ".count", "-text")};
      };
      view = open_window(app, "open_book", ".open_book");
      title = app.interp().call({"wm", "title", view});
      size = window_size(app, view);
      resizable = app.interp().call({"wm", "resizable", view});
      rows = listbox_rows(app, view);
      labels_at_open = labels();
      // Row 0 is the placeholder; choosing it must leave both labels alone.
      select_row(app, view, 0);
      labels_after_select = labels();
      // cget on a missing widget is a Tcl error, so its absence is asked for with winfo exists.
      selection_widget = app.interp().call({"winfo", "exists", view + ".now_selected_message"});
      booked = app.booK_name;
    });
    script.step([&] { press(app, view, "btn"); });
  });
  EXPECT_EQ(title, "OpenBook");
  EXPECT_EQ(size, "480x320");
  EXPECT_EQ(resizable, "0 0");
  EXPECT_EQ(rows, Rows{"無可用電子書"});
  EXPECT_EQ(labels_at_open, (Rows{"選擇框已關閉", "電子書數量 0"}));
  EXPECT_EQ(labels_after_select, labels_at_open);
  EXPECT_EQ(selection_widget, "0");
  EXPECT_EQ(booked, "");
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  expect_box(boxes[0], "error", "錯誤", kNoBooks);
  EXPECT_EQ(boxes[0].focus_after, view);
}

// The names are full of characters that Tcl treats specially: blanks, backslashes, variables and a
// command. None holds a brace, ">" or "~", so the reader returns them unchanged.
TEST(OpenWindow, RowsShowNamesExactlyAndSelectionFollowsTheLastRow) {
  ProgramRun program;
  // Comes into being only if something evaluates the fourth name as a Tcl command; its absence is
  // checked at the end.
  const fs::path trap = program.start_dir() / "trap";
  const Rows names = {" two  blanks ", "C:\\書\\back\\slash\\", "$HOME $x",
                      "[exec touch " + trap.string() + "]"};
  std::string config;
  for (const std::string& name : names) config += entry_line(name, "/bin/true") + "\r\n";
  write_file(program.config(), config);
  std::string view, before, after, count;
  std::string booked;
  Rows rows;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      view = open_window(app, "open_book", ".open_book");
      rows = listbox_rows(app, view);
      count = cget(app, view + ".count", "-text");
      before = cget(app, view + ".now_selected_message", "-text");
      press(app, view, "btn");  // nothing selected: nothing shown, nothing started
      // Row 3 first, then row 1: the label and booK_name must show the latter, and still do so
      // after the selection is cleared.
      select_row(app, view, 3);
      select_row(app, view, 1);
      clear_selection(app, view);  // Tk's event for a cleared selection changes nothing
      after = cget(app, view + ".now_selected_message", "-text");
      booked = app.booK_name;
    });
  });
  EXPECT_EQ(rows, names);
  EXPECT_EQ(count, "電子書數量 4");
  EXPECT_EQ(before, "尚未選擇");
  EXPECT_EQ(after, "目前已選擇: C:\\書\\back\\slash\\");
  EXPECT_EQ(booked, "C:\\書\\back\\slash\\");
  EXPECT_TRUE(program.boxes().empty());
  EXPECT_FALSE(fs::exists(trap));
}

// Starts one e-book twice from the same window, then a missing one. The record file shows what ran
// and how, zombie_children shows whether the ended programs were reaped, and the window must still
// be open with its rows unchanged.
TEST(OpenWindow, StartsTheProgramAloneKeepsTheWindowAndLeavesNoZombie) {
  ProgramRun program;
  const fs::path record = program.start_dir() / "ran.txt";
  // Blanks and a "$" in the folder: a shell would split or expand them.
  const fs::path launcher = program.start_dir() / "my books $x 書庫" / "read me.sh";
  write_program(launcher, record);
  // Brackets and $ in the name check that the error box shows it without Tcl substitution.
  const std::string missing = "a [exec x] $y";
  write_file(program.config(), entry_line(missing, "/no/such/program") + "\r\n" +
                                   entry_line("讀我", launcher.string()) + "\r\n");
  std::string view, count, before, selected, exists, first_run;
  Rows names, rows;
  int zombies = -1;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      view = open_window(app, "open_book", ".open_book");
      names = listbox_rows(app, view);
      count = cget(app, view + ".count", "-text");
      before = cget(app, view + ".now_selected_message", "-text");
      select_row(app, view, 0);
      select_row(app, view, 1);
      selected = cget(app, view + ".now_selected_message", "-text");
      press(app, view, "btn");
      // The program runs on its own, so its record is polled while events are served: at most 100
      // waits of 20 ms, about 2 seconds.
      for (int i = 0; i < 100 && !fs::exists(record); ++i) wait_ms(app, 20);
      first_run = read_file(record);
      // Started again at once from the same window.
      press(app, view, "btn");
      // The file exists since the first start, so only growth beyond first_run shows the second
      // one.
      for (int i = 0; i < 100 && read_file(record).size() <= first_run.size(); ++i) {
        wait_ms(app, 20);
      }
      // Both have ended by now; give the reaper's 250 ms timer time to pass twice.
      wait_ms(app, 800);
      zombies = zombie_children();
      exists = app.interp().call({"winfo", "exists", view});
      rows = listbox_rows(app, view);
    });
    // The missing program fails on its own, in the window that has just started another.
    script.step([&] {
      select_row(app, view, 0);
      press(app, view, "btn");
    });
  });
  EXPECT_EQ(names, (Rows{missing, "讀我"}));
  EXPECT_EQ(count, "電子書數量 2");
  EXPECT_EQ(before, "尚未選擇");
  EXPECT_EQ(selected, "目前已選擇: 讀我");
  // No argument, and the path whole as $0.
  const std::string line = "0 " + launcher.string() + "\n";
  EXPECT_EQ(first_run, line);
  EXPECT_EQ(read_file(record), line + line);
  EXPECT_EQ(zombies, 0);
  EXPECT_EQ(exists, "1");
  EXPECT_EQ(rows, names);
  // Only the failed start shows a box.
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  expect_box(boxes[0], "error", "錯誤",
             "無法開啟電子書 " + missing + " \n 未知錯誤: No such file or directory");
  EXPECT_EQ(boxes[0].focus_after, view);
}

// Two ways a start can fail: a path that does not exist, and a file that is executable but has
// neither a #! line nor a format the system can run. Each must bring its own system text into the
// box.
TEST(OpenWindow, FailedStartShowsTheSystemTextAndGivesTheFocusBack) {
  ProgramRun program;
  const fs::path text_file = program.start_dir() / "notes dir" / "plain.txt";
  fs::create_directories(text_file.parent_path());
  write_file(text_file, "just some text\n");
  // The execute bit is set so that the failure is about the content; without it the system's text
  // would be about permission.
  fs::permissions(text_file, fs::perms::owner_all);
  write_file(program.config(),
             entry_line("不存在 的書", (program.start_dir() / "no such" / "program").string()) +
                 "\r\n" + entry_line("純文字", text_file.string()) + "\r\n");
  std::string view;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] { view = open_window(app, "open_book", ".open_book"); });
    for (int row : {0, 1}) {
      // `row` is captured by value because the step runs after the loop has ended.
      script.step([&, row] {
        select_row(app, view, row);
        press(app, view, "btn");
      });
    }
  });
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  expect_box(boxes[0], "error", "錯誤",
             "無法開啟電子書 不存在 的書 \n 未知錯誤: No such file or directory");
  expect_box(boxes[1], "error", "錯誤", "無法開啟電子書 純文字 \n 未知錯誤: Exec format error");
  EXPECT_EQ(boxes[0].focus_after, view);
  EXPECT_EQ(boxes[1].focus_after, view);
}

// Three e-books whose programs record their start in one file; the test later moves them.
struct RecordedBooks {
  explicit RecordedBooks(const ProgramRun& program)
      : record(program.start_dir() / "started.txt"), dir(program.start_dir() / "books dir") {
    // The programs exist as soon as the object is built, but the settings file is left to the
    // test, which takes its entries from line().
    for (const char* name : {"甲", "乙", "丙"}) write_program(path(name), record);
  }
  std::string path(const std::string& name) const { return (dir / (name + ".sh")).string(); }
  std::string line(const std::string& name) const { return entry_line(name, path(name)); }
  // What the record holds after the named programs have run, in order.
  std::string ran(const Rows& names) const {
    // Matches what write_program's script appends for a start without arguments; ran({"甲", "乙"})
    // is two lines in that order.
    std::string text;
    for (const std::string& name : names) text += "0 " + path(name) + "\n";
    return text;
  }

  fs::path record;
  fs::path dir;
};

// An open window keeps the rows it was built with, while a delete in another window shifts the
// program's lists. The rows show 甲, 乙, 丙 while the lists hold 乙, 丙, and a press on a row that
// disagrees with its position must be refused.
TEST(OpenWindow, RowWhosePositionHoldsAnotherEBookAfterADeleteStartsNothing) {
  ProgramRun program;
  RecordedBooks books(program);
  write_file(program.config(),
             books.line("甲") + "\r\n" + books.line("乙") + "\r\n" + books.line("丙") + "\r\n");
  std::string open_view, edit_view, status_after_last_row;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      open_view = open_window(app, "open_book", ".open_book");
      edit_view = open_window(app, "add_book", ".edit_book");
      select_row(app, edit_view, 0);
      press(app, edit_view, "delete_btn");
      ASSERT_EQ(app.book_name_list, (Rows{"乙", "丙"}));
    });
    // Row 1 shows 乙, while position 1 now holds 丙.
    script.step([&] {
      select_row(app, open_view, 1);
      press(app, open_view, "btn");
    });
    // Row 2 stands for no e-book any more.
    script.step([&] {
      select_row(app, open_view, 0);
      // Row 0 shows 甲, but position 0 now holds 乙, and the label is expected to name 乙. Row 2 lies
      // past the two remaining names, so the label stays as it was.
      select_row(app, open_view, 2);
      status_after_last_row = cget(app, open_view + ".now_selected_message", "-text");
      press(app, open_view, "btn");
    });
    // A program started by mistake gets 300 ms to write its record; without the wait, the check
    // for a missing file could pass too early.
    script.step([&] { wait_ms(app, 300); });
  });
  EXPECT_EQ(status_after_last_row, "目前已選擇: 乙");
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const AnsweredBox& box : boxes) {
    expect_box(box, "error", "錯誤", kNotFound);
    EXPECT_EQ(box.focus_after, open_view);
  }
  EXPECT_FALSE(fs::exists(books.record));
}

// Refreshing reloads the lists but leaves the open window's rows. Row 1 still shows 乙 while
// position 1 holds 丙, so it is refused; row 0 is 甲 in both and starts.
TEST(OpenWindow, AfterARefreshOnlyRowsThatStillMatchStart) {
  ProgramRun program;
  RecordedBooks books(program);
  write_file(program.config(), books.line("甲") + "\r\n" + books.line("乙") + "\r\n");
  std::string view;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      view = open_window(app, "open_book", ".open_book");
      // Edited by hand: 丙 now stands where 乙 stood.
      write_file(program.config(),
                 books.line("甲") + "\r\n" + books.line("丙") + "\r\n" + books.line("乙"));
      app.interp().call({".tool_bar.refresh", "invoke"});
    });
    script.step([&] {
      select_row(app, view, 1);
      press(app, view, "btn");
    });
    script.step([&] {
      select_row(app, view, 0);
      press(app, view, "btn");
      for (int i = 0; i < 100 && !fs::exists(books.record); ++i) wait_ms(app, 20);
      // The record can exist before its line is written, and a second program started by mistake
      // needs time to show up.
      wait_ms(app, 100);
    });
  });
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message, "配置檔案刷新成功!");
  expect_box(boxes[1], "error", "錯誤", kNotFound);
  EXPECT_EQ(boxes[1].focus_after, view);
  EXPECT_EQ(read_file(books.record), books.ran({"甲"}));
}

// The placeholder sits at row 0, the same position that the first added e-book takes in the lists.
// Choosing it must not be read as choosing 甲.
TEST(OpenWindow, PlaceholderRowNeverStartsTheEBookAddedSince) {
  ProgramRun program;
  RecordedBooks books(program);
  std::string empty_view, status;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      empty_view = open_window(app, "open_book", ".open_book");
      std::string edit_view = open_window(app, "add_book", ".edit_book");
      type_entry(app, edit_view, "甲", books.path("甲"));
      press(app, edit_view, "add_btn");
    });
    // A listing window opened on a non-empty list clears the flag for every window.
    script.step([&] {
      open_window(app, "open_book", ".open_book");
      select_row(app, empty_view, 0);
      status = cget(app, empty_view + ".closed", "-text");
      press(app, empty_view, "btn");
    });
    script.step([&] { wait_ms(app, 300); });
  });
  EXPECT_EQ(status, "選擇框已關閉");
  auto boxes = program.boxes();
  // The add shows two boxes, one for the new entry and one for the refresh, so the refusal is the
  // third.
  ASSERT_EQ(boxes.size(), 3u);
  expect_box(boxes[2], "error", "錯誤", kNotFound);
  EXPECT_EQ(boxes[2].focus_after, empty_view);
  EXPECT_FALSE(fs::exists(books.record));
}

// Add and delete window.

TEST(EditWindow, EmptyListAddsBelowThePlaceholderAndStillRefusesDeletes) {
  // The window is opened on an empty list and keeps its placeholder, so new entries appear from
  // row 1 on while the program's lists count from 0. Deletes in this window are expected to be
  // refused throughout, even for a row that shows an e-book.
  ProgramRun program;
  const std::string name = "新 書";
  const std::string path = "/opt/books dir/讀 我.sh";
  std::string view, title, size, resizable, name_box, path_box;
  std::string file_after_one, file_after_two, file_after_delete;
  Rows cut_off, rows_at_open, rows_after_one, rows_after_two, rows_after_delete, names;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      view = open_window(app, "add_book", ".edit_book");
      title = app.interp().call({"wm", "title", view});
      size = window_size(app, view);
      cut_off = cut_off_widgets(app, view);
      resizable = app.interp().call({"wm", "resizable", view});
      rows_at_open = variable_rows(app, view);
      press(app, view, "delete_btn");  // nothing selected
    });
    script.step([&] {
      select_row(app, view, 0);
      press(app, view, "delete_btn");
    });
    script.step([&] {
      type_entry(app, view, name, path);
      press(app, view, "add_btn");
      file_after_one = read_file(program.config());
      rows_after_one = variable_rows(app, view);
      names = app.book_name_list;
      name_box = box_text(app, view + ".name");
      path_box = box_text(app, view + ".path");
    });
    // The text boxes keep their content after an add, so pressing again adds the same entry a
    // second time.
    script.step([&] {
      press(app, view, "add_btn");
      file_after_two = read_file(program.config());
      rows_after_two = variable_rows(app, view);
    });
    script.step([&] {
      // Row 1 shows the first added entry, yet its delete is refused with the box for an empty
      // list.
      select_row(app, view, 1);
      press(app, view, "delete_btn");
      file_after_delete = read_file(program.config());
      rows_after_delete = variable_rows(app, view);
    });
  });
  EXPECT_EQ(title, "新增電子書");
  // At least the window's own 700x500, and as large as its widgets ask for: every control whole.
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &width, &height), 2) << size;
  EXPECT_GE(width, 700);
  EXPECT_GE(height, 500);
  EXPECT_EQ(cut_off, Rows{});
  EXPECT_EQ(resizable, "0 0");
  EXPECT_EQ(rows_at_open, Rows{"無可用電子書"});

  const std::string row = name + ">" + path;
  const std::string template_text = with_crlf(settings::kConfigTemplate);
  // The template ends in a line end and the add puts another in front of its entry, so a blank
  // line separates them.
  EXPECT_EQ(file_after_one, template_text + "\r\n" + entry_line(name, path));
  EXPECT_EQ(rows_after_one, (Rows{"無可用電子書", row}));
  EXPECT_EQ(names, Rows{name});
  EXPECT_EQ(name_box, name);
  EXPECT_EQ(path_box, path);
  // Here the file had no final line end, so the one that the add puts in front only closes the
  // first entry's line and no blank line appears.
  EXPECT_EQ(file_after_two, file_after_one + "\r\n" + entry_line(name, path));
  EXPECT_EQ(rows_after_two, (Rows{"無可用電子書", row, row}));
  EXPECT_EQ(file_after_delete, file_after_two);
  EXPECT_EQ(rows_after_delete, rows_after_two);

  auto boxes = program.boxes();
  // In order: two refused deletes (0, 1), the first add (2, 3), the second add (4, 5) and the last
  // refused delete (6).
  ASSERT_EQ(boxes.size(), 7u);
  for (int refused : {0, 1, 6}) {
    expect_box(boxes[refused], "error", "錯誤", kNoBooks);
    EXPECT_EQ(boxes[refused].focus_after, view);
  }
  for (int add : {0, 1}) {
    expect_box(boxes[2 + 2 * add], "info", "資訊", "電子書名稱 " + name + " 已新增到設定檔!");
    expect_box(boxes[3 + 2 * add], "info", "資訊", "配置檔案刷新成功!");
  }
}

// Each case types an entry that check_book_entry refuses: an empty part, or a ">", "~" or line end
// in the name or the path. After each press the rows, the file and the name list are recorded, and
// they must equal what the one existing entry gave at the start.
TEST(EditWindow, RefusedEntriesChangeNothing) {
  const std::string empty = "電子書名稱和路徑不能留空!";
  const std::string forbidden = "電子書名稱和路徑不能包含 \">\"、\"~\" 或換行!";
  struct Case {
    std::string name, path, warning;
  };
  const std::vector<Case> cases = {
      {"", "/bin/true", empty},         {"書", "", empty},
      {"a>b", "/bin/true", forbidden},  {"a~b", "/bin/true", forbidden},
      {"a\nb", "/bin/true", forbidden}, {"書", "/bin/a>b", forbidden},
      {"書", "/bin/a~b", forbidden},    {"書", "/bin/true\n", forbidden},
  };
  ProgramRun program;
  const std::string config = entry_line("舊書", "/srv/old dir/a.sh") + "\r\n";
  write_file(program.config(), config);
  std::string view;
  std::vector<Rows> rows;
  std::vector<std::string> files;
  std::vector<Rows> names;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] { view = open_window(app, "add_book", ".edit_book"); });
    for (const Case& refused : cases) {
      // `refused` refers to an element of `cases`, which outlives the run, so capturing by
      // reference holds although the step runs after the loop.
      script.step([&] {
        type_entry(app, view, refused.name, refused.path);
        press(app, view, "add_btn");
        rows.push_back(variable_rows(app, view));
        files.push_back(read_file(program.config()));
        names.push_back(app.book_name_list);
      });
    }
  });
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), cases.size());
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("name \"" + cases[i].name + "\", path \"" + cases[i].path + "\"");
    expect_box(boxes[i], "warning", "警告", cases[i].warning);
    EXPECT_EQ(boxes[i].focus_after, view);
    EXPECT_EQ(rows[i], Rows{"舊書>/srv/old dir/a.sh"});
    EXPECT_EQ(files[i], config);
    EXPECT_EQ(names[i], Rows{"舊書"});
  }
}

// Names and paths with blanks, backslashes, brackets and a lone brace go through an add and two
// deletes. A Tcl list built without quoting would break on the trailing backslash or the
// unbalanced brace, and the rows would come back changed.
TEST(EditWindow, RowsKeepTheirTextThroughAddsAndDeletes) {
  ProgramRun program;
  const std::string blanks_path = "C:\\My Books\\a b.exe";
  const std::string trailing_backslash = "/srv/書 庫/x\\y z\\";
  const std::string typed_name = "{unbalanced [x] $y";
  const std::string typed_path = "D:\\new dir\\n.exe";
  write_file(program.config(), "# kept\r\n" + entry_line("甲", blanks_path) + "\r\n" +
                                   entry_line("乙 \\", trailing_backslash) + "\r\n" +
                                   entry_line("丙", "/bin/丙") + "\r\n");
  std::string view;
  Rows at_open, after_add, after_delete, after_second_delete, names, paths;
  std::string file_after_add, file_after_delete;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      view = open_window(app, "add_book", ".edit_book");
      at_open = variable_rows(app, view);
    });
    script.step([&] {
      type_entry(app, view, typed_name, typed_path);
      press(app, view, "add_btn");
      after_add = variable_rows(app, view);
      file_after_add = read_file(program.config());
    });
    script.step([&] {
      // Row 0 is 甲; its line leaves the file, while the comment line and the blank line made by
      // the add stay.
      select_row(app, view, 0);
      press(app, view, "delete_btn");
      after_delete = variable_rows(app, view);
      file_after_delete = read_file(program.config());
      // No row selected: nothing happens.
      clear_selection(app, view);
      press(app, view, "delete_btn");
      // The row with the trailing backslash is now at the top.
      select_row(app, view, 0);
      press(app, view, "delete_btn");
      after_second_delete = variable_rows(app, view);
      names = app.book_name_list;
      paths = app.book_executable_list;
    });
  });
  const std::string row_a = "甲>" + blanks_path;
  const std::string row_b = "乙 \\>" + trailing_backslash;
  const std::string row_typed = typed_name + ">" + typed_path;
  EXPECT_EQ(at_open, (Rows{row_a, row_b, "丙>/bin/丙"}));
  EXPECT_EQ(after_add, (Rows{row_a, row_b, "丙>/bin/丙", row_typed}));
  EXPECT_EQ(after_delete, (Rows{row_b, "丙>/bin/丙", row_typed}));
  EXPECT_EQ(after_second_delete, (Rows{"丙>/bin/丙", row_typed}));
  // The typed braces do not survive the reload of the e-book list: a later delete of that row
  // would be refused, but the row itself keeps them.
  EXPECT_EQ(names, (Rows{"丙", "unbalanced [x] $y"}));
  EXPECT_EQ(paths, (Rows{"/bin/丙", typed_path}));
  const std::string typed_line = entry_line(typed_name, typed_path);
  EXPECT_EQ(file_after_add, "# kept\r\n" + entry_line("甲", blanks_path) + "\r\n" +
                                entry_line("乙 \\", trailing_backslash) + "\r\n" +
                                entry_line("丙", "/bin/丙") + "\r\n\r\n" + typed_line);
  EXPECT_EQ(file_after_delete, "# kept\r\n" + entry_line("乙 \\", trailing_backslash) + "\r\n" +
                                   entry_line("丙", "/bin/丙") + "\r\n\r\n" + typed_line);
  EXPECT_EQ(read_file(program.config()),
            "# kept\r\n" + entry_line("丙", "/bin/丙") + "\r\n\r\n" + typed_line);
  // The add's two boxes, the typed name whole in the first; deletes show nothing.
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  expect_box(boxes[0], "info", "資訊", "電子書名稱 " + typed_name + " 已新增到設定檔!");
  expect_box(boxes[1], "info", "資訊", "配置檔案刷新成功!");
}

// Two identical rows are two positions in the window and the lists. Deleting row 2 removes one of
// them, while text_without_book drops both matching lines, so the file ends up with fewer entries
// than the window shows.
TEST(EditWindow, DeletingOneOfTwoIdenticalRowsLeavesOne) {
  ProgramRun program;
  const std::string path = "/a b/d\\同.sh";
  const std::string line = entry_line("同", path);
  write_file(program.config(), entry_line("甲", "/a b/c") + "\r\n" + line + "\r\n" + line + "\r\n" +
                                   entry_line("別", "/x") + "\r\n");
  Rows at_open, rows, names, paths;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      std::string view = open_window(app, "add_book", ".edit_book");
      at_open = variable_rows(app, view);
      press(app, view, "delete_btn");  // nothing selected: nothing happens
      select_row(app, view, 2);
      press(app, view, "delete_btn");
      rows = variable_rows(app, view);
      names = app.book_name_list;
      paths = app.book_executable_list;
    });
  });
  const std::string row = "同>" + path;
  EXPECT_EQ(at_open, (Rows{"甲>/a b/c", row, row, "別>/x"}));
  EXPECT_EQ(rows, (Rows{"甲>/a b/c", row, "別>/x"}));
  EXPECT_EQ(names, (Rows{"甲", "同", "別"}));
  EXPECT_EQ(paths, (Rows{"/a b/c", path, "/x"}));
  // The settings file loses every line of that e-book, and the log names each one.
  EXPECT_EQ(read_file(program.config()),
            entry_line("甲", "/a b/c") + "\r\n" + entry_line("別", "/x") + "\r\n");
  const std::string log = program.log();
  const std::string logged = "[info]刪除: " + line + "\n";
  std::size_t times = 0;
  // Searching from at + 1 finds the next occurrence; the line end in `logged` keeps a longer line
  // from matching.
  for (std::size_t at = log.find(logged); at != std::string::npos; at = log.find(logged, at + 1)) {
    ++times;
  }
  EXPECT_EQ(times, 2u) << log;
  // Only the start's warning and note about the twice-named e-book: deleting shows nothing.
  EXPECT_EQ(program.boxes().size(), 2u);
}

// Two windows start with the same three rows. The second deletes 甲, after which no row of the
// first matches the entry at its position, and deletes there must leave rows, lists and file
// alone.
TEST(EditWindow, DeleteOfARowThatNoLongerMatchesItsPositionChangesNothing) {
  ProgramRun program;
  // The last line has no line end, and the delete must not add one, as file_before shows.
  const std::string config =
      entry_line("甲", "/a") + "\r\n" + entry_line("乙", "/b") + "\r\n" + entry_line("丙", "/c");
  write_file(program.config(), config);
  std::string first, second;
  std::string file_before;
  Rows rows_before, rows_after, names_before, names_after, paths_after;
  std::string file_after;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      first = open_window(app, "add_book", ".edit_book");
      second = open_window(app, "add_book", ".edit_book");
      select_row(app, second, 0);
      press(app, second, "delete_btn");
      file_before = read_file(program.config());
      names_before = app.book_name_list;
      rows_before = variable_rows(app, first);
      // Row 1 shows 乙 while position 1 now holds 丙; row 2 stands for no e-book.
      for (int row : {1, 2, 0}) {
        // Row 0 comes last: it shows the deleted 甲 while position 0 holds 乙.
        select_row(app, first, row);
        press(app, first, "delete_btn");
      }
      rows_after = variable_rows(app, first);
      names_after = app.book_name_list;
      paths_after = app.book_executable_list;
      file_after = read_file(program.config());
    });
  });
  EXPECT_EQ(names_before, (Rows{"乙", "丙"}));
  EXPECT_EQ(file_before, entry_line("乙", "/b") + "\r\n" + entry_line("丙", "/c"));
  EXPECT_EQ(rows_before, (Rows{"甲>/a", "乙>/b", "丙>/c"}));
  EXPECT_EQ(rows_after, rows_before);
  EXPECT_EQ(names_after, names_before);
  EXPECT_EQ(paths_after, (Rows{"/b", "/c"}));
  EXPECT_EQ(file_after, file_before);
  EXPECT_TRUE(program.boxes().empty());
}

// The character is typed as the escapes D83D and DE00, which together stand for 10000 + F400 (3D
// shifted left by 10 bits) + 200 = 1F600, all in hexadecimal. The file must hold it as one
// four-byte UTF-8 sequence; two separately encoded halves would fail the strict UTF-8 check.
TEST(EditWindow, NameWithACharacterThatTclMadeBeyondTheBasicPlaneIsAddedShownAndDeleted) {
  ProgramRun program;
  const std::string name = "笑\xF0\x9F\x98\x80臉";  // U+1F600 between two CJK characters
  const std::string path = "/opt/books/smile.sh";
  std::string edit_view, open_view, selected, file_after_add;
  Rows edit_rows, open_rows, rows_after_delete, names_after_delete;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      edit_view = open_window(app, "add_book", ".edit_book");
      // Tcl itself makes the character (it holds it as a surrogate pair inside).
      app.interp().call({"eval", edit_view + ".name insert end \"笑\\uD83D\\uDE00臉\""});
      app.interp().call({edit_view + ".path", "insert", "end", path});
      press(app, edit_view, "add_btn");
      file_after_add = read_file(program.config());
      edit_rows = variable_rows(app, edit_view);
    });
    script.step([&] {
      open_view = open_window(app, "open_book", ".open_book");
      open_rows = listbox_rows(app, open_view);
      select_row(app, open_view, 0);
      selected = cget(app, open_view + ".now_selected_message", "-text");
    });
    // The first window's rows begin with the placeholder: delete from a fresh one.
    script.step([&] {
      const std::string view = open_window(app, "add_book", ".edit_book");
      // In a window opened on a non-empty list, row 0 is the e-book itself.
      select_row(app, view, 0);
      press(app, view, "delete_btn");
      rows_after_delete = variable_rows(app, view);
      names_after_delete = app.book_name_list;
    });
  });
  const std::string template_text = with_crlf(settings::kConfigTemplate);
  EXPECT_EQ(file_after_add, template_text + "\r\n" + entry_line(name, path));
  EXPECT_EQ(edit_rows, (Rows{"無可用電子書", name + ">" + path}));
  EXPECT_EQ(open_rows, Rows{name});
  EXPECT_EQ(selected, "目前已選擇: " + name);
  // The emptied list stays empty: no placeholder row is put in after the delete.
  EXPECT_EQ(rows_after_delete, Rows{});
  EXPECT_TRUE(names_after_delete.empty());
  // Only the entry's own line goes; the line end that the add put in front of it remains as a
  // blank line.
  EXPECT_EQ(read_file(program.config()), template_text + "\r\n");
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message, "電子書名稱 " + name + " 已新增到設定檔!");
}

}  // namespace
