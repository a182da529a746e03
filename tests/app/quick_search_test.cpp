// The quick search window, its progress window and the search worker, driven through real Tk.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "settings/config.h"
#include "tests/app/app_fixture.h"
#include "tests/support/console_pipe.h"
#include "tests/support/unlistable_folder.h"

namespace {

namespace fs = std::filesystem;
using test_support::AnsweredBox;
using test_support::cget;
using test_support::cut_off_widgets;
using test_support::GuiScript;
using test_support::ProgramRun;
using test_support::read_file;
using test_support::wait_ms;
using test_support::with_crlf;
using test_support::write_file;
using Rows = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Shown in gray while the entry is empty and unfocused. One test also types this very text as a
// name, and it must then be listed like any other.
const char* const kPlaceholder = "請輸入內容...按下Enter後即可加入列表!";
// The worker prints this line when a search is cut short. A search that runs to its end must not
// print it, so its presence or absence tells the two apart.
const char* const kStopLine = "[info] 搜索執行緒中止!";

// Matches by prefix, so a window whose name carries a suffix after the stem is found too. The
// result is empty when nothing matches.
Rows children(app::Corvane& app, const std::string& parent, const std::string& stem) {
  Rows found;
  for (const std::string& child :
       app.interp().split_list(app.interp().call({"winfo", "children", parent}))) {
    // Paths below "." begin with a single dot: ".lightweight_search" is matched as it stands,
    // since "." joined with the stem would start with two dots and match nothing.
    if (child.rfind(parent == "." ? stem : parent + stem, 0) == 0) found.push_back(child);
  }
  return found;
}

// Presses "快速搜索" and answers its directory chooser with `folder` ("" cancels); returns the
// window it opened.
std::string open_quick_search(app::Corvane& app, const std::string& folder) {
  tk::Interp& tcl = app.interp();
  // Tk's script-built chooser waits for ::tk::Priv(selectFilePath) to be set, so writing that
  // variable answers it. The procedure re-arms itself every 20 ms until the dialog is mapped,
  // because an answer given earlier would be lost.
  tcl.call({"proc", "::test_answer_chooser", "folder", R"(
    if {[winfo exists .__tk_choosedir] && [winfo ismapped .__tk_choosedir]} {
      set ::tk::Priv(selectFilePath) $folder
    } else {
      after 20 [list ::test_answer_chooser $folder]
    })"});
  // Must be queued before the button is pressed: the press does not return until the chooser is
  // answered, so only a timer can answer it. make_list keeps an empty folder, or one with spaces,
  // a single argument.
  tcl.call({"after", "20", tcl.make_list({"::test_answer_chooser", folder})});
  // Several quick search windows can be open at once, so the new one is recognised as the path
  // that is in the second listing but not in this one.
  Rows before = children(app, ".", ".lightweight_search");
  tcl.call({".main_label.search", "invoke"});
  Rows after = children(app, ".", ".lightweight_search");
  for (const std::string& window : after) {
    if (std::find(before.begin(), before.end(), window) == before.end()) return window;
  }
  ADD_FAILURE() << "no quick search window opened";
  return {};
}

// Types `text` into the entry with the keyboard focus on it, then presses Enter.
void add_name(app::Corvane& app, const std::string& lsw, const std::string& text) {
  tk::Interp& tcl = app.interp();
  const std::string entry = lsw + ".filter_frame.entry";
  // Gaining the focus clears the placeholder. The update after it lets that handler run before the
  // insert; otherwise the text would be appended to the placeholder.
  tcl.call({"focus", "-force", entry});
  tcl.update();
  tcl.call({entry, "insert", "end", text});
  tcl.call({"event", "generate", entry, "<Return>"});
  tcl.update();
}

// Reads the Tcl variable behind the listbox, whose name the widget itself gives, so the caller
// needs no knowledge of how the variable is named.
Rows list_variable(app::Corvane& app, const std::string& listbox) {
  std::string variable = cget(app, listbox, "-listvariable");
  return app.interp().split_list(app.interp().get_var(variable));
}

// app.found_list holds the name of a Tcl variable, not the rows. There is one for the whole
// application, so this reads the same list whichever window a search was started from.
Rows found_rows(app::Corvane& app) {
  return app.interp().split_list(app.interp().get_var(app.found_list));
}

// Serves events until `done` holds or `seconds` have passed; false on time-out.
bool wait_until(app::Corvane& app, const std::function<bool()>& done, double seconds = 20) {
  // The condition is tested before the deadline, so one that already holds succeeds even with no
  // time left. It runs on the calling thread between 20 ms rounds of event serving, and may
  // therefore call Tk.
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    wait_ms(app, 20);
  }
  return true;
}

// Returns "" when the quick search window has no progress window, and the last one listed when it
// has several.
std::string search_window_of(app::Corvane& app, const std::string& lsw) {
  Rows windows = children(app, lsw, ".search_window");
  return windows.empty() ? std::string() : windows.back();
}

// Presses "開始搜索" and serves events until its progress window has closed itself.
void search_and_wait(app::Corvane& app, const std::string& lsw) {
  // The progress window is looked up right after the press, because it closes by itself and its
  // path could not be found later. A failed ASSERT leaves only this helper; the calling step goes
  // on.
  app.interp().call({lsw + ".filter_frame.search_btn", "invoke"});
  std::string window = search_window_of(app, lsw);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_until(app, [&] {
    return app.interp().call({"winfo", "exists", window}) == "0";
  })) << "the progress window stayed open";
}

void expect_box(const AnsweredBox& box, const std::string& icon, const std::string& title,
                const std::string& message) {
  EXPECT_EQ(box.icon, icon) << message;
  EXPECT_EQ(box.title, title) << message;
  EXPECT_EQ(box.message, message);
}

// Counts whole lines only: a match must start the text or follow a newline, and must end in one.
// Looking for "/t/game.exe" does not count "/x/t/game.exe", nor a last line still without its
// newline.
std::size_t count_lines(const std::string& log, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = log.find(line + "\n"); at != std::string::npos;
       at = log.find(line + "\n", at + 1)) {
    count += at == 0 || log[at - 1] == '\n' ? 1 : 0;
  }
  return count;
}

// Turns a result row into the settings line expected for it, splitting at the first '>':
// "Games>/t/game.exe" becomes "Add>{Games}~{/t/game.exe}". The row must contain a '>'.
std::string entry_line(const std::string& row) {
  std::size_t split = row.find('>');
  return "Add>{" + row.substr(0, split) + "}~{" + row.substr(split + 1) + "}";
}

// Paths are relative to `top`. Missing parent folders are created on the way, so listing
// "A/game.exe" is enough to get folder A.
void make_files(const fs::path& top, const Rows& files) {
  for (const std::string& file : files) {
    fs::create_directories((top / file).parent_path());
    write_file(top / file, "MZ");
  }
}

// The tree mixes the wanted name with near misses: other letter case, a further suffix, a longer
// stem and a bare ".exe". "back\\slash" is one folder whose name contains a backslash, which is an
// ordinary character in a Linux file name.
TEST(QuickSearch, FindsExactlyTheNamedExecutablesAndAddsEveryHit) {
  test_support::TempDir trees;
  const fs::path top = trees.path() / "Games";
  make_files(top,
             {"game.exe", "Game.exe", "game.EXE", "game.exe.bak", "game.txt", "mygame.exe", ".exe",
              "Alpha/game.exe", "Beta/game.exe", "back\\slash/game.exe", "Locked/game.exe"});
  // The link points back to the top folder, so a walk that followed it would meet the same files
  // again below Alpha/up, and then again below that.
  fs::create_directory_symlink(top, top / "Alpha" / "up");
  const std::string t = top.string();
  // A row is the name of the folder holding the file, '>', then the full path; a file directly in
  // the chosen folder gets that folder's own name. Locked/game.exe is not expected, because its
  // folder cannot be listed during the search.
  const std::set<std::string> hits = {"Games>" + t + "/game.exe", "Alpha>" + t + "/Alpha/game.exe",
                                      "Beta>" + t + "/Beta/game.exe",
                                      "back\\slash>" + t + "/back\\slash/game.exe"};

  ProgramRun program;
  std::string lsw, search_window, title, resizable, grab, label_text, bar, names_entry;
  Rows names, first, second, shown, books;
  double closed_after = 0;
  std::thread::id first_thread, second_thread;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      lsw = open_quick_search(app, t);
      add_name(app, lsw, "game");
      names = list_variable(app, lsw + ".filter_frame.listbox");
      names_entry = app.interp().call({lsw + ".filter_frame.entry", "get"});

      // The folder has to be unlistable before the press starts the worker, and the object stays
      // in scope until the wait below is over. The second search keeps the same order.
      test_support::UnlistableFolder locked(top / "Locked");
      auto pressed = Clock::now();
      app.interp().call({lsw + ".filter_frame.search_btn", "invoke"});
      first_thread = app.search_thread;
      search_window = search_window_of(app, lsw);
      locked.restore_thread();
      // These values are read before wait_until serves any events, while the progress window still
      // shows its first state; later the label would have moved on or the window be gone.
      title = app.interp().call({"wm", "title", search_window});
      resizable = app.interp().call({"wm", "resizable", search_window});
      grab = app.interp().call({"grab", "current"});
      label_text = cget(app, search_window + ".label", "-text");
      bar = cget(app, search_window + ".progress", "-length") + " " +
            cget(app, search_window + ".progress", "-mode");
      ASSERT_TRUE(wait_until(app, [&] {
        return app.interp().call({"winfo", "exists", search_window}) == "0";
      }));
      closed_after = std::chrono::duration<double>(Clock::now() - pressed).count();
      first = found_rows(app);
    });
    // Searches again in the same window without clearing anything. The rows are then read both
    // from the variable and from the listbox itself, to show that the widget displays what the
    // variable holds.
    script.step([&] {
      test_support::UnlistableFolder locked(top / "Locked");
      app.interp().call({lsw + ".filter_frame.search_btn", "invoke"});
      locked.restore_thread();
      second_thread = app.search_thread;
      std::string window = search_window_of(app, lsw);
      ASSERT_TRUE(wait_until(app, [&] {
        return app.interp().call({"winfo", "exists", window}) == "0";
      }));
      second = found_rows(app);
      shown = app.interp().split_list(
          app.interp().call({lsw + ".frame.found_book_listbox", "get", "0", "end"}));
    });
    script.step([&] { app.interp().call({lsw + ".filter_frame.add_all_btn", "invoke"}); });
    script.step([&] { books = app.book_name_list; });
  });

  EXPECT_EQ(names, Rows{"game"});
  EXPECT_EQ(names_entry, "");
  EXPECT_EQ(title, "搜索模式");
  EXPECT_EQ(resizable, "0 0");
  EXPECT_EQ(grab, search_window);
  EXPECT_EQ(label_text, "等待中....");
  EXPECT_EQ(bar, "350 determinate");
  // Only a lower bound: the time runs from just before the press until a poll finds the window
  // gone, so a slow machine can only make it longer.
  EXPECT_GE(closed_after, 1.9);
  EXPECT_NE(first_thread, std::thread::id());
  EXPECT_NE(second_thread, std::thread::id());

  // Each hit once, the chosen folder's own file first; a second search appends the same again.
  ASSERT_EQ(first.size(), hits.size()) << ::testing::PrintToString(first);
  EXPECT_EQ(first[0], "Games>" + t + "/game.exe");
  // Compared as a set because the order in which subfolders are visited is not fixed. The size
  // check above is still needed, as a set would hide a hit reported twice.
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()), hits);
  Rows twice = first;
  twice.insert(twice.end(), first.begin(), first.end());
  EXPECT_EQ(second, twice);
  EXPECT_EQ(shown, twice);

  // Every file visited is printed, once a search; nothing through the link or the locked folder.
  const std::string log = program.log();
  // Two, because both searches print to the same log. Files that are not hits are printed as well.
  for (const char* file : {"Game.exe", "game.EXE", "game.exe.bak", "game.txt", "mygame.exe", ".exe",
                           "Beta/game.exe", "back\\slash/game.exe"}) {
    EXPECT_EQ(count_lines(log, t + "/" + file), 2u) << file;
  }
  // The trailing slash matters: only paths below the link are ruled out, not a line naming the
  // link itself.
  EXPECT_EQ(log.find(t + "/Alpha/up/"), std::string::npos);
  EXPECT_EQ(log.find(t + "/Locked/"), std::string::npos);
  EXPECT_EQ(log.find(kStopLine), std::string::npos);

  // "添加至設定檔" adds every row, then reloads once.
  std::string expected = with_crlf(settings::kConfigTemplate);
  // Each line is put after a CRLF and the file ends without one. Repeated rows are written again:
  // four hits found twice give eight lines, and eight books after the reload.
  for (const std::string& row : twice) expected += "\r\n" + entry_line(row);
  EXPECT_EQ(read_file(program.config()), expected);
  EXPECT_EQ(books.size(), twice.size());
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  expect_box(boxes[0], "info", "資訊", "配置檔案刷新成功!");
  expect_box(boxes[1], "info", "資訊", "所有電子書已成功添加至設定檔!");
  EXPECT_EQ(boxes[1].focus_after, lsw);
}

// Holds the walk of one search when it enters a folder, until the test lets it go on.
struct WalkGate {
  // enter() runs on the search worker, holding() and release() on the test's thread; the mutex
  // guards what they exchange. `held` is empty until the walk has stopped in a folder, and keeps
  // its value after the release.
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  int folders = 0;
  std::string held;  // the folder the walk waits in
  bool released = false;

  void enter(const std::string& folder) {
    std::unique_lock lock(mutex);
    // Folders are counted only once the gate is armed. The first is the chosen folder itself and
    // passes, the second is held, and from the third on (3 != 2) the walk passes again.
    if (!armed || ++folders != 2) return;
    held = folder;
    changed.notify_all();
    // Waiting gives up the lock, so holding() and release() can take it meanwhile. The time limit
    // lets the worker go on if the test fails before it reaches release().
    changed.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
  }
  std::string holding() {
    std::lock_guard lock(mutex);
    return held;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// An undisturbed search first gives the three rows to compare with. The second is held in A or B,
// whichever the walk enters first, with the chosen folder's own hit already behind it, and is then
// stopped by closing its window.
TEST(QuickSearch, ClosingTheProgressWindowStopsAtTheNextFolderAndDropsItsHits) {
  test_support::TempDir trees;
  const fs::path top = trees.path() / "Games";
  make_files(top, {"game.exe", "A/game.exe", "A/a1.txt", "A/a2.txt", "B/game.exe", "B/b1.txt"});
  const std::string t = top.string();

  ProgramRun program;
  WalkGate gate;
  program.on_search_folder = [&gate](const std::string& folder) { gate.enter(folder); };
  std::string lsw, held;
  Rows first, after_stop;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      lsw = open_quick_search(app, t);
      add_name(app, lsw, "game");
      search_and_wait(app, lsw);
      first = found_rows(app);

      // Armed only now, so the first search ran through without being held or counted.
      gate.armed = true;
      app.interp().call({lsw + ".filter_frame.search_btn", "invoke"});
      std::string window = search_window_of(app, lsw);
      ASSERT_TRUE(wait_until(app, [&] { return !gate.holding().empty(); }));
      held = gate.holding();
      // The inner call fetches the command registered for the window's close button and the outer
      // one runs it, which has the effect of a user closing the window.
      app.interp().call({app.interp().call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
      EXPECT_EQ(app.interp().call({"winfo", "exists", window}), "0");
      // Released only after the window is closed. The other way round, the walk could finish
      // before the close and no stop line would be printed.
      gate.release();
      ASSERT_TRUE(
          wait_until(app, [&] { return program.log().find(kStopLine) != std::string::npos; }));
      // Leaves time for any late update of the list to be served; without it, hits arriving just
      // after the stop line would go unnoticed.
      wait_ms(app, 300);
      after_stop = found_rows(app);
    });
  });

  ASSERT_EQ(first.size(), 3u);
  // The root's hit of the stopped search is dropped; the earlier rows stay.
  EXPECT_EQ(after_stop, first);
  const std::string log = program.log();
  EXPECT_EQ(count_lines(log, kStopLine), 1u);
  // The held folder is finished: its files are printed, then skipped. The other folder is not
  // reached, and nothing follows the stop line.
  const std::string other = held == t + "/A" ? t + "/B" : t + "/A";
  ASSERT_TRUE(held == t + "/A" || held == t + "/B") << held;
  // Two for the held folder, once from each search; one for the other folder, which only the first
  // search reached.
  EXPECT_EQ(count_lines(log, held + "/game.exe"), 2u);
  EXPECT_EQ(count_lines(log, other + "/game.exe"), 1u);
  EXPECT_EQ(log.substr(log.find(kStopLine)), std::string(kStopLine) + "\n");
}

// Both windows search for the same name, but only the older has a folder. The newer one shows what
// an empty path does, and then receives the rows of a search started in the older.
TEST(QuickSearch, AnEmptyPathClosesByItselfAndOlderWindowsFeedTheNewestList) {
  test_support::TempDir trees;
  const fs::path top = trees.path() / "Games";
  make_files(top, {"game.exe"});

  ProgramRun program;
  std::string older, newer, path_text;
  Rows newer_rows_after_empty, older_shown, newer_shown, rows;
  double closed_after = 0;
  std::size_t log_before = 0, log_after = 0;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      older = open_quick_search(app, top.string());
      add_name(app, older, "game");
      // A cancelled chooser still opens a window, with an empty path. Opening it second makes its
      // list the one that found rows go to.
      newer = open_quick_search(app, "");
      path_text = cget(app, newer + ".path", "-text");
      add_name(app, newer, "game");
      // The log's length is compared before and after, so a single path printed by the search with
      // no folder would be noticed.
      log_before = program.log().size();
      auto pressed = Clock::now();
      search_and_wait(app, newer);
      closed_after = std::chrono::duration<double>(Clock::now() - pressed).count();
      log_after = program.log().size();
      newer_rows_after_empty = found_rows(app);

      // Pressed in the older window, yet the hit must appear in the newer one's listbox and the
      // older must stay empty. Both widgets are read directly, since the shared variable could not
      // tell them apart.
      search_and_wait(app, older);
      rows = found_rows(app);
      auto shown = [&](const std::string& lsw) {
        return app.interp().split_list(
            app.interp().call({lsw + ".frame.found_book_listbox", "get", "0", "end"}));
      };
      older_shown = shown(older);
      newer_shown = shown(newer);
    });
  });
  EXPECT_EQ(path_text, "");
  EXPECT_GE(closed_after, 1.9);
  EXPECT_EQ(log_after, log_before);
  EXPECT_EQ(newer_rows_after_empty, Rows{});
  const Rows hit = {"Games>" + top.string() + "/game.exe"};
  EXPECT_EQ(rows, hit);
  EXPECT_EQ(newer_shown, hit);
  EXPECT_EQ(older_shown, Rows{});
}

// Follows the entry through gaining and losing the focus, then presses the add button with no
// rows, with some refused rows, and twice with one good row. The boxes are checked at the end in
// the order they came.
TEST(QuickSearch, WindowPlaceholderAndAddingEveryRow) {
  ProgramRun program;
  std::string lsw, title, resizable, scrollbar_grid, entry_at_open, color_at_open;
  std::string entry_focused, color_focused, entry_left, color_left, entry_kept, color_kept;
  std::string entry_placeholder_focused;
  int width = 0, height = 0;
  Rows cut_off, names, config_untouched_rows;
  std::string config_before_empty, config_after_empty, config_after_refusals;
  const std::string entry_path = ".filter_frame.entry";
  program.run([&](app::Corvane& app, GuiScript& script) {
    tk::Interp& tcl = app.interp();
    script.step([&] {
      lsw = open_quick_search(app, "");
      title = tcl.call({"wm", "title", lsw});
      resizable = tcl.call({"wm", "resizable", lsw});
      cut_off = cut_off_widgets(app, lsw);
      width = std::stoi(tcl.call({"winfo", "width", lsw}));
      height = std::stoi(tcl.call({"winfo", "height", lsw}));
      Rows info = tcl.split_list(tcl.call({"grid", "info", lsw + ".frame.scrollbar_found"}));
      // "grid info" answers with a flat list of options and values, hence the step of two; `i + 1`
      // keeps the value's index in range. The chosen pairs stay in Tk's order, each followed by a
      // space, which is why the expected text ends in one.
      for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
        if (info[i] == "-row" || info[i] == "-column" || info[i] == "-sticky") {
          scrollbar_grid += info[i] + " " + info[i + 1] + " ";
        }
      }

      const std::string entry = lsw + entry_path;
      entry_at_open = tcl.call({entry, "get"});
      color_at_open = cget(app, entry, "-foreground");
      tcl.call({"focus", "-force", entry});
      tcl.update();
      entry_focused = tcl.call({entry, "get"});
      color_focused = cget(app, entry, "-foreground");
      tcl.call({"event", "generate", entry, "<Return>"});  // empty: nothing added
      // Entered twice and with spaces around it: names are neither trimmed nor made unique. The
      // Enter on the empty entry before it must add no row.
      add_name(app, lsw, " game ");
      add_name(app, lsw, " game ");
      add_name(app, lsw, kPlaceholder);
      names = list_variable(app, lsw + ".filter_frame.listbox");
      // Leaving the empty entry brings the placeholder back, and returning clears it again. Once
      // "abc" has been typed, leaving must change neither the text nor its colour.
      tcl.call({"focus", "-force", lsw});
      tcl.update();
      entry_left = tcl.call({entry, "get"});
      color_left = cget(app, entry, "-foreground");
      tcl.call({"focus", "-force", entry});
      tcl.update();
      entry_placeholder_focused = tcl.call({entry, "get"});
      tcl.call({entry, "insert", "end", "abc"});
      tcl.call({"focus", "-force", lsw});
      tcl.update();
      entry_kept = tcl.call({entry, "get"});
      color_kept = cget(app, entry, "-foreground");

      config_before_empty = read_file(program.config());
      // Moves the focus away from the quick search window first, so finding it there after the box
      // shows that it was given back and not merely left in place.
      tcl.call({"focus", "-force", "."});
      tcl.call({lsw + ".filter_frame.add_all_btn", "invoke"});
      config_after_empty = read_file(program.config());
    });
    script.step([&] {
      // The second and third rows have '>' and '~' in their names, characters the settings line
      // uses as separators, and are refused. Good rows stand before and after them to show that a
      // refusal does not stop the rest.
      tcl.set_var(app.found_list, tcl.make_list({"ok>/b/ok.exe", "a>b>/g/a>b/game.exe",
                                                 "t~x>/g/t~x/game.exe", "ok2>/c/ok2.exe"}));
      tcl.call({lsw + ".filter_frame.add_all_btn", "invoke"});
    });
    script.step([&] {
      config_after_refusals = read_file(program.config());
      // Replaces the four rows with one good one, which is added by this press and again by the
      // next step's.
      tcl.set_var(app.found_list, tcl.make_list({"ok>/b/ok.exe"}));
      tcl.call({lsw + ".filter_frame.add_all_btn", "invoke"});
    });
    script.step([&] { tcl.call({lsw + ".filter_frame.add_all_btn", "invoke"}); });
  });

  EXPECT_EQ(title, "快速搜索");
  EXPECT_EQ(resizable, "0 0");
  // At least the window's own 750x600, and large enough that every control shows whole.
  EXPECT_GE(width, 750);
  EXPECT_GE(height, 600);
  EXPECT_EQ(cut_off, Rows{});
  EXPECT_EQ(scrollbar_grid, "-column 1 -row 0 -sticky ns ");

  EXPECT_EQ(entry_at_open, kPlaceholder);
  EXPECT_EQ(color_at_open, "gray");
  EXPECT_EQ(entry_focused, "");
  EXPECT_EQ(color_focused, "black");
  EXPECT_EQ(names, (Rows{" game ", " game ", kPlaceholder}));
  EXPECT_EQ(entry_left, kPlaceholder);
  EXPECT_EQ(color_left, "gray");
  EXPECT_EQ(entry_placeholder_focused, "");
  EXPECT_EQ(entry_kept, "abc");
  EXPECT_EQ(color_kept, "black");

  EXPECT_EQ(config_after_empty, config_before_empty);
  const std::string template_text = with_crlf(settings::kConfigTemplate);
  const std::string ok = "\r\n" + entry_line("ok>/b/ok.exe");
  EXPECT_EQ(config_after_refusals, template_text + ok + "\r\n" + entry_line("ok2>/c/ok2.exe"));
  // The same row added by two separate presses gives two more lines; a book already in the
  // settings file is not skipped.
  EXPECT_EQ(read_file(program.config()), config_after_refusals + ok + ok);

  auto boxes = program.boxes();
  // Nine in all: one for the empty list, two refusals, a reload and a summary for the mixed rows,
  // then a reload and a success box for each of the two last presses.
  ASSERT_EQ(boxes.size(), 9u);
  expect_box(boxes[0], "error", "錯誤", "找不到可用的電子書。");
  EXPECT_EQ(boxes[0].focus_after, lsw);
  const std::string refused(settings::kForbiddenCharacterWarning);
  expect_box(boxes[1], "warning", "警告", refused);
  expect_box(boxes[2], "warning", "警告", refused);
  expect_box(boxes[3], "info", "資訊", "配置檔案刷新成功!");
  expect_box(boxes[4], "warning", "警告", "2 個電子書未能添加至設定檔!");
  EXPECT_EQ(boxes[4].focus_after, lsw);
  // The boxes of the last two presses come in pairs, 5 with 6 and 7 with 8, the reload before the
  // success message.
  for (std::size_t i : {5u, 7u}) {
    expect_box(boxes[i], "info", "資訊", "配置檔案刷新成功!");
    expect_box(boxes[i + 1], "info", "資訊", "所有電子書已成功添加至設定檔!");
  }
}

namespace console_cases {

using namespace std::chrono_literals;

// `folders` folders of `files` files with long names: far more console text than a pipe and the
// console's backlog hold.
void make_long_names(const fs::path& top, int folders, int files) {
  // With 60 folders of 100 files, the names alone come to more than 6000 x 181 bytes, over a
  // million, while each stays below the usual Linux limit of 255 bytes for a file name.
  const std::string padding(180, 'n');
  for (int f = 0; f < folders; ++f) {
    const fs::path folder = top / ("F" + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) write_file(folder / (padding + std::to_string(i)), "");
  }
}

TEST(QuickSearch, ABlockedConsoleLeavesTheWindowsResponsiveAndLosesNothing) {
  test_support::Watchdog watchdog(100s);
  test_support::TempDir trees;
  const fs::path top = trees.path() / "Games";
  make_long_names(top, 60, 100);
  test_support::ConsolePipe pipe;
  ProgramRun program;
  // Nothing reads the pipe until start_reading(), so the console's writes come to a halt once it
  // is full. The pipe is declared before the program and therefore outlives it.
  program.console = std::make_shared<platform::Console>(pipe.write_end());
  // Set on the search worker and polled on the GUI thread, hence atomic.
  std::atomic<bool> walking = false;
  program.on_search_folder = [&](const std::string&) { walking = true; };
  std::string closed_at_once;
  bool stop_line_came = false;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      const std::string lsw = open_quick_search(app, top.string());
      add_name(app, lsw, "game");
      app.interp().call({lsw + ".filter_frame.search_btn", "invoke"});
      const std::string window = search_window_of(app, lsw);
      ASSERT_TRUE(wait_until(app, [&] { return walking.load(); }));
      // The worker fills the pipe and the backlog, then waits; the windows go on.
      wait_ms(app, 500);
      app.interp().call({app.interp().call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
      wait_ms(app, 100);
      // Read before start_reading(), so the window has to be gone while the console is still
      // blocked, not once the output flows again.
      closed_at_once = app.interp().call({"winfo", "exists", window});
      pipe.start_reading();
      stop_line_came = pipe.wait_for(
          30s, [](const std::string& text) { return text.find(kStopLine) != std::string::npos; });
    });
  });
  // Called before the text is read, as lines may still be on their way to the pipe when run()
  // returns.
  program.console->drain();
  EXPECT_EQ(closed_at_once, "0");
  EXPECT_TRUE(stop_line_came);
  const std::string text = pipe.text();
  EXPECT_EQ(count_lines(text, kStopLine), 1u);
  // The folder the worker was in when the window closed is printed whole before the stop line.
  const std::string before_stop = text.substr(0, text.find(kStopLine));
  // Starts looking before the final newline to find the one that ends the line before. In
  // "a/1\nb/2\n", 8 bytes long, the search from 6 finds 3, so the last line starts at 4 and is 3
  // bytes long: "b/2".
  const std::size_t line_start = before_stop.rfind('\n', before_stop.size() - 2) + 1;
  const std::string last_path = before_stop.substr(line_start, before_stop.size() - 1 - line_start);
  const std::string last_folder = last_path.substr(0, last_path.rfind('/'));
  // The bound matches the 100 files made in each folder. Because count_lines wants the newline,
  // the name ending in 1 is not also counted in those ending in 10 to 19.
  for (int i = 0; i < 100; ++i) {
    const std::string file = last_folder + "/" + std::string(180, 'n') + std::to_string(i);
    EXPECT_EQ(count_lines(before_stop, file), 1u) << file;
  }
}

TEST(QuickSearch, EveryPathReachesTheConsoleSoonDuringASlowWalk) {
  test_support::TempDir trees;
  const fs::path top = trees.path() / "Slow";
  make_files(top, {"F0/book.txt", "F1/book.txt", "F2/book.txt", "F3/book.txt"});
  test_support::ConsolePipe pipe;
  pipe.start_reading();
  ProgramRun program;
  program.console = std::make_shared<platform::Console>(pipe.write_end());
  std::vector<std::string> entered;
  int late = 0;
  // Search worker thread: each folder waits until every file before it is on the console.
  program.on_search_folder = [&](const std::string& folder) {
    // The worker waits inside the hook, so the earlier paths must reach the pipe without the walk
    // moving on. A console that passed text on only when more of it came would run into the 2
    // seconds.
    const bool arrived = pipe.wait_for(2s, [&](const std::string& text) {
      for (const std::string& earlier : entered) {
        // The chosen folder is left out because it has no book.txt of its own.
        if (earlier != top.string() && text.find(earlier + "/book.txt\n") == std::string::npos)
          return false;
      }
      return true;
    });
    if (!arrived) ++late;
    // Recorded after the check, since this folder's file is printed only once the hook has
    // returned; waiting for it here would always time out.
    entered.push_back(folder);
  };
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      const std::string lsw = open_quick_search(app, top.string());
      add_name(app, lsw, "book");
      search_and_wait(app, lsw);
    });
  });
  // The chosen folder and F0 to F3. Without this check, `late` would also be 0 if the hook had
  // never been called.
  EXPECT_EQ(entered.size(), 5u);
  EXPECT_EQ(late, 0);
}

}  // namespace console_cases

}  // namespace
