/*
 * Runs the whole program and presses the buttons of its cache window, which copies a chosen folder
 * into "cache" on worker threads. CacheRun supplies the folder chooser's answer and passes the
 * per-file hook on to the test. Inside a script step a test opens the window, starts the copy and
 * serves events until windows or boxes reach the wanted state. Values that vanish with the window
 * are kept in locals, and most checks follow once the run has returned. Where timing matters, the
 * hook holds the workers at a known file, so it has to be set before the run starts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/app/app_fixture.h"
#include "tests/support/cache_trees.h"
#include "tests/support/console_pipe.h"

namespace {

namespace fs = std::filesystem;
using cache_trees::make_tree;
using cache_trees::read_bytes;
using cache_trees::tree_listing;
using test_support::AnsweredBox;
using test_support::cget;
using test_support::GuiScript;
using test_support::ProgramRun;
using test_support::wait_ms;
using Listing = std::vector<std::string>;

// Real message boxes; the directory chooser answers from a list instead.
class ChooserAnswers : public tk::TkDialogs {
 public:
  ChooserAnswers(tk::Interp& interp, std::deque<std::optional<std::string>> answers)
      : tk::TkDialogs(interp), answers_(std::move(answers)) {}
  // Uses up one answer per question. A stored nullopt and an empty list both read as a cancelled
  // chooser, so asking more often than planned is harmless.
  std::optional<std::string> choose_directory() override {
    if (answers_.empty()) return std::nullopt;
    std::optional<std::string> answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

 private:
  std::deque<std::optional<std::string>> answers_;
};

// A program run whose chooser picks `source` (nothing: cancelled), with a UTF-8 locale.
class CacheRun {
 public:
  explicit CacheRun(std::optional<std::string> source) {
    // Set for the whole process and not restored afterwards. Each new CacheRun sets it again,
    // which undoes the "C" that one of the failure cases leaves behind.
    setenv("LC_ALL", "C.UTF-8", 1);
    // The callbacks keep `this`, so a CacheRun has to stay where it was built until its program
    // has finished.
    program.adjust_environment = [this, source](app::Environment& environment) {
      environment.make_dialogs = [source](tk::Interp& interp) {
        return std::make_unique<ChooserAnswers>(interp,
                                                std::deque<std::optional<std::string>>{source});
      };
      // Looks the hook up at each call, which lets a test assign on_cache_file after construction.
      // An unset hook is skipped, as calling an empty std::function would throw.
      environment.on_cache_file = [this](const std::string& file) {
        if (on_cache_file) on_cache_file(file);
      };
    };
  }

  ProgramRun program;
  std::function<void(const std::string&)> on_cache_file;  // worker threads
  fs::path cache() const { return program.start_dir() / "cache"; }
  // A first start writes the assets and stays in that folder: relative paths resolve there.
  fs::path log_file() const { return program.start_dir() / "assets" / "logs" / "error.txt"; }
};

// Presses "緩存電子書檔案" and returns the new cache window.
std::string open_cache_window(app::Corvane& app) {
  tk::Interp& tcl = app.interp();
  tcl.call({".main_label.cache", "invoke"});
  std::string found;
  // A child that is its own toplevel is a window and not a widget of the main window; the title
  // then picks the right one. With no match the result is empty, and with several the last one
  // listed wins.
  for (const std::string& child : tcl.split_list(tcl.call({"winfo", "children", "."}))) {
    if (tcl.call({"winfo", "toplevel", child}) == child &&
        tcl.call({"wm", "title", child}) == "緩存電子書檔案") {
      found = child;
    }
  }
  return found;
}

// Serves events until `done` holds, for at most ten seconds.
bool wait_until(app::Corvane& app, const std::function<bool()>& done) {
  // The limit is 1000 rounds of 10 ms, and it only holds if each round returns. `done` is asked
  // once more after the loop, so it must give the same answer when repeated and may still succeed
  // after the last round.
  for (int i = 0; i < 1000 && !done(); ++i) wait_ms(app, 10);
  return done();
}

// "winfo exists" answers 0 for a destroyed path, where a command sent to the window itself would
// raise a Tcl error. That makes it fit for polling until a window closes.
bool window_exists(app::Corvane& app, const std::string& view) {
  return app.interp().call({"winfo", "exists", view}) == "1";
}

// Finds the labels by the start of their path, such as ".x.label2" in window ".x". The window's
// message, button and progress bar have names of their own and are left out.
Listing status_labels(app::Corvane& app, const std::string& view) {
  Listing labels;
  for (const std::string& child :
       app.interp().split_list(app.interp().call({"winfo", "children", view}))) {
    if (child.starts_with(view + ".label")) labels.push_back(child);
  }
  return labels;
}

std::vector<std::pair<std::string, std::string>> titles_and_texts(
    const std::vector<AnsweredBox>& boxes) {
  std::vector<std::pair<std::string, std::string>> shown;
  for (const AnsweredBox& box : boxes) shown.emplace_back(box.title, box.message);
  return shown;
}
using Shown = std::vector<std::pair<std::string, std::string>>;

// Holds worker threads in the per-file hook until the test lets them go, one by one in the
// order they first arrived.
class WorkerGate {
 public:
  // Called by the workers at each file. A thread's first arrival fixes its place, counted from 0,
  // and later arrivals find the same place again. With released_ at 1, the thread at place 0
  // passes here for all its files, while the one at place 1 stays blocked.
  void arrive() {
    std::unique_lock lock(mutex_);
    auto [place, first] = order_.try_emplace(std::this_thread::get_id(), order_.size());
    if (first) changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > place->second; });
  }
  // Counts the threads that have ever arrived, including those already let go, so it does not fall
  // after a release.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }
  // Lets one more thread go for good, not just for one file.
  void release_next() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    // Simply larger than any place the tests hand out, so threads that arrive later pass as well.
    released_ = 1000;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::thread::id, std::size_t> order_;
  std::size_t released_ = 0;
};

TEST(CacheWindow, CopiesTheChosenTreeAndClosesTheWindow) {
  test_support::TempDir books_dir;
  const fs::path books = books_dir.path() / "books";
  make_tree(books, {"a.txt=A", ".hidden=H", "sub/b=B", "empty/"});
  CacheRun run(books.string());
  std::string view, title, geometry, resizable, message, button, bar_length, bar_mode;
  bool cache_made_at_once = false, gone = false;
  Listing packed;
  // An ASSERT inside the step leaves only that lambda. The checks on the collected values still
  // run afterwards.
  run.program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      tk::Interp& tcl = app.interp();
      view = open_cache_window(app);
      ASSERT_FALSE(view.empty());
      title = tcl.call({"wm", "title", view});
      // Tk works out a window's size while handling events; without this the geometry could still
      // be the unfinished 1x1.
      tcl.update();
      geometry = tcl.call({"wm", "geometry", view});
      // Cuts the screen position, which the window manager may choose: "500x320+40+60" becomes
      // "500x320".
      geometry = geometry.substr(0, geometry.find('+'));
      resizable = tcl.call({"wm", "resizable", view});
      message = cget(app, view + ".sel_a_path_message", "-text");
      button = cget(app, view + ".start_btn", "-text");
      bar_length = cget(app, view + ".progress", "-length");
      bar_mode = cget(app, view + ".progress", "-mode");
      packed = tcl.split_list(tcl.call({"pack", "slaves", view}));
      // Read before the start button is pressed, to show that opening the window already makes the
      // folder.
      cache_made_at_once = fs::is_directory(run.cache());
      tcl.call({view + ".start_btn", "invoke"});
      gone = wait_until(app, [&] { return !window_exists(app, view); });
    });
  });
  EXPECT_EQ(title, "緩存電子書檔案");
  EXPECT_EQ(geometry, "500x320");
  EXPECT_EQ(resizable, "0 0");
  EXPECT_EQ(message,
            "請先選擇要緩存的電子書路徑\n(檔案夾內可包含多個電子書)\n"
            "所有檔案將緩存到工具根目錄的cache資料夾");
  EXPECT_EQ(button, "開始緩存");
  EXPECT_EQ(bar_length, "350");
  EXPECT_EQ(bar_mode, "determinate");
  EXPECT_EQ(packed,
            (Listing{view + ".sel_a_path_message", view + ".start_btn", view + ".progress"}));
  EXPECT_TRUE(cache_made_at_once);
  EXPECT_TRUE(gone);
  EXPECT_EQ(titles_and_texts(run.program.boxes()), (Shown{{"資訊", "緩存成功!"}}));
  // The copy goes into a folder named after the chosen one, and keeps hidden files and empty
  // folders.
  EXPECT_EQ(tree_listing(run.cache()), (Listing{"books/", "books/.hidden=H", "books/a.txt=A",
                                                "books/empty/", "books/sub/", "books/sub/b=B"}));
  for (const char* file : {"a.txt", ".hidden", "sub/b"}) {
    EXPECT_NE(run.program.log().find("拷貝" + (books / file).string() + "...\n"), std::string::npos)
        << file;
  }
  // Without a failed file not even the logs folder may appear.
  EXPECT_FALSE(fs::exists(run.log_file().parent_path()));
}

TEST(CacheWindow, CancelledChooserStillMakesTheCacheFolderAndSucceeds) {
  CacheRun run(std::nullopt);
  bool cache_made_at_once = false, gone = false;
  run.program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      const std::string view = open_cache_window(app);
      cache_made_at_once = fs::is_directory(run.cache());
      app.interp().call({view + ".start_btn", "invoke"});
      gone = wait_until(app, [&] { return !window_exists(app, view); });
    });
  });
  EXPECT_TRUE(cache_made_at_once);
  EXPECT_TRUE(gone);
  EXPECT_EQ(titles_and_texts(run.program.boxes()), (Shown{{"資訊", "緩存成功!"}}));
  EXPECT_TRUE(tree_listing(run.cache()).empty());
}

// One way for the log to succeed or fail after a copy with one bad file. The box texts are
// compared as beginnings only, since a system error may follow them.
struct FailureCase {
  const char* name;
  std::function<void()> prepare;  // run in the current directory before the start button
  Shown boxes;
  bool log_written;
};

// Makes GoogleTest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class CacheFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CacheFailures, WarnThenWriteTheLogOrSayWhyNot) {
  const FailureCase& c = GetParam();
  test_support::TempDir books_dir;
  const fs::path books = books_dir.path() / "books";
  // "pipe|" makes an entry named "pipe" that is not a regular file. It fails to copy while "a"
  // succeeds, so every case has exactly one line to log.
  make_tree(books, {"a=A", "pipe|"});
  CacheRun run(books.string());
  bool gone = false;
  run.program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      const std::string view = open_cache_window(app);
      // Runs after the window is open, when the current directory is already the assets folder; a
      // relative "logs" therefore lands where the log belongs. The first case has nothing to
      // prepare.
      if (c.prepare) c.prepare();
      app.interp().call({view + ".start_btn", "invoke"});
      gone = wait_until(app, [&] { return !window_exists(app, view); });
    });
  });
  EXPECT_TRUE(gone);
  const Shown shown = titles_and_texts(run.program.boxes());
  // Stops here on a different count, because the loop indexes both lists together.
  ASSERT_EQ(shown.size(), c.boxes.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].first, c.boxes[i].first);
    EXPECT_TRUE(shown[i].second.starts_with(c.boxes[i].second)) << shown[i].second;
  }
  EXPECT_EQ(tree_listing(run.cache()), (Listing{"books/", "books/a=A"}));
  const std::string pipe = (books / "pipe").string();
  // If "logs" is a plain file, the path below it counts as not found and does not throw, so the
  // missing log reads as "".
  EXPECT_EQ(
      fs::is_regular_file(run.log_file()) ? read_bytes(run.log_file()) : "",
      c.log_written ? "無法移動檔案 " + pipe + " 錯誤: " + pipe + ": not a regular file\n" : "");
}

const FailureCase kFailureCases[] = {
    {"LogWritten",
     {},
     {{"警告", "某些文件緩存失敗。"}, {"警告", "請檢查logs/error.txt以獲得更多資訊。"}},
     true},
    {"FileNamedLogs",
     [] { std::ofstream("logs") << "not a folder"; },
     {{"警告", "某些文件緩存失敗。"}, {"錯誤", "儲存日誌失敗! "}},
     false},
    {"AsciiLocaleWritesTheLogInUtf8",
     [] { setenv("LC_ALL", "C", 1); },
     {{"警告", "某些文件緩存失敗。"}, {"警告", "請檢查logs/error.txt以獲得更多資訊。"}},
     true},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Logs, CacheFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Five files in the top folder and one folder: after the window is closed at the second file, the
// first is copied and every other file is recorded, while the folder is still made.
TEST(CacheWindow, ClosedWindowFailsEveryRemainingFile) {
  test_support::TempDir books_dir;
  const fs::path books = books_dir.path() / "books";
  make_tree(books, {"a=A", "b=B", "c=C", "d=D", "e=E", "sub/"});
  CacheRun run(books.string());
  std::atomic<int> reached{0};
  std::atomic<bool> closed{false};
  run.on_cache_file = [&](const std::string&) {
    // Only the second arrival is held. The first file goes through before the window closes, and
    // later ones find it already closed.
    if (++reached != 2) return;
    while (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  std::string label;
  bool warned = false;
  run.program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      const std::string view = open_cache_window(app);
      app.interp().call({view + ".start_btn", "invoke"});
      ASSERT_TRUE(wait_until(app, [&] { return reached >= 2; }));
      // Taken while the window still exists, because the logged errors are expected to quote this
      // path.
      label = status_labels(app, view).at(0);
      app.interp().call({"destroy", view});
      // Must follow the destroy: a worker let go earlier could still reach its label and copy the
      // second file.
      closed = true;
      warned = wait_until(app, [&] { return script.boxes.size() >= 2; });
    });
  });
  EXPECT_TRUE(warned);
  EXPECT_EQ(
      titles_and_texts(run.program.boxes()),
      (Shown{{"警告", "某些文件緩存失敗。"}, {"警告", "請檢查logs/error.txt以獲得更多資訊。"}}));
  // Directory order is not fixed, so any of the five files may be the one copied. Only the count
  // and "sub/", which sorts after the names a to e, are certain.
  const Listing cached = tree_listing(run.cache() / "books");
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[1], "sub/");
  const std::string log = read_bytes(run.log_file());
  int lines = 0;
  for (std::size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 4);
  const std::string reason = " 錯誤: invalid command name \"" + label + "\"\n";
  std::size_t found = 0;
  // Steps past each match to count the lines giving this very reason: five files less the copied
  // one leaves 4.
  for (std::size_t at = 0; (at = log.find(reason, at)) != std::string::npos; at += reason.size()) {
    ++found;
  }
  EXPECT_EQ(found, 4u) << log;
}

TEST(CacheWindow, TwoPressesRunTwoWorkersAndTheFirstToEndClosesTheWindow) {
  test_support::TempDir books_dir;
  const fs::path books = books_dir.path() / "books";
  make_tree(books, {"a=A", "b=B", "sub/c=C"});
  CacheRun run(books.string());
  WorkerGate gate;
  run.on_cache_file = [&](const std::string&) { gate.arrive(); };
  std::size_t labels = 0;
  bool both_held = false, closed_by_first = false, second_reported = false;
  run.program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      const std::string view = open_cache_window(app);
      app.interp().call({view + ".start_btn", "invoke"});
      app.interp().call({view + ".start_btn", "invoke"});
      both_held = wait_until(app, [&] { return gate.waiting() == 2; });
      labels = status_labels(app, view).size();
      // Frees only the first worker, which then copies all three files and closes the window. The
      // second is still held at its first file and must stay so until the window is gone, or it
      // could copy successfully too.
      gate.release_next();
      closed_by_first = wait_until(app, [&] { return !window_exists(app, view); });
      gate.release_all();
      // One success box from the first worker and two warnings from the second make three.
      second_reported = wait_until(app, [&] { return script.boxes.size() >= 3; });
    });
  });
  EXPECT_TRUE(both_held);
  EXPECT_EQ(labels, 2u);
  EXPECT_TRUE(closed_by_first);
  EXPECT_TRUE(second_reported);
  EXPECT_EQ(titles_and_texts(run.program.boxes()),
            (Shown{{"資訊", "緩存成功!"},
                   {"警告", "某些文件緩存失敗。"},
                   {"警告", "請檢查logs/error.txt以獲得更多資訊。"}}));
  // The tree is complete thanks to the first worker, although the second failed on every file.
  EXPECT_EQ(tree_listing(run.cache()),
            (Listing{"books/", "books/a=A", "books/b=B", "books/sub/", "books/sub/c=C"}));
  const std::string log = read_bytes(run.log_file());
  for (const char* file : {"a", "b", "sub/c"}) {
    EXPECT_NE(log.find("無法移動檔案 " + (books / file).string() + " 錯誤: invalid command name"),
              std::string::npos)
        << log;
  }
}

TEST(CacheWindow, ClosingTheMainWindowStopsARunningCopy) {
  test_support::TempDir books_dir;
  const fs::path books = books_dir.path() / "books";
  make_tree(books, {"a=A", "b=B", "c=C"});
  CacheRun run(books.string());
  std::atomic<int> reached{0};
  app::Corvane* program = nullptr;
  // Takes `program` by reference, since it is still null here. It is set before the step that
  // starts the worker, so the hook never sees the null.
  run.on_cache_file = [&](const std::string&) {
    if (++reached != 2) return;
    while (!program->gui().closed()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  run.program.run([&](app::Corvane& app, GuiScript& script) {
    program = &app;
    script.step([&] {
      const std::string view = open_cache_window(app);
      app.interp().call({view + ".start_btn", "invoke"});
      ASSERT_TRUE(wait_until(app, [&] { return reached >= 2; }));
      app.interp().call({"destroy", "."});
    });
  });
  // The program has waited for the worker, which stopped before its second file.
  EXPECT_EQ(reached, 2);
  // The second file reached the hook but was not copied, and stopping this way counts as neither
  // success nor failure, so no box appears.
  EXPECT_EQ(tree_listing(run.cache() / "books").size(), 1u);
  EXPECT_TRUE(run.program.boxes().empty());
}

using namespace std::chrono_literals;

TEST(CacheWindow, BoxesOfTwoWorkersEndingTogetherAreShownInTurn) {
  // wait_until cannot end a round that hangs, for instance inside a box that never closes, so a
  // separate time limit is needed.
  test_support::Watchdog watchdog(60s);
  test_support::TempDir books_dir;
  const fs::path books = books_dir.path() / "books";
  make_tree(books, {"a=A"});
  CacheRun run(books.string());
  WorkerGate gate;
  run.on_cache_file = [&](const std::string&) { gate.arrive(); };
  bool closed = false;
  run.program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      const std::string view = open_cache_window(app);
      app.interp().call({view + ".start_btn", "invoke"});
      app.interp().call({view + ".start_btn", "invoke"});
      ASSERT_TRUE(wait_until(app, [&] { return gate.waiting() == 2; }));
      // Both copy their one file and ask for their boxes at the same moment.
      gate.release_all();
      // Asks for both boxes as well as the closed window, as the window may vanish before the
      // second box has been answered.
      closed =
          wait_until(app, [&] { return !window_exists(app, view) && script.boxes.size() == 2; });
    });
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(titles_and_texts(run.program.boxes()),
            (Shown{{"資訊", "緩存成功!"}, {"資訊", "緩存成功!"}}));
}

// Long file names: their "拷貝..." lines are far more than a pipe and the console's backlog hold.
void make_long_names(const fs::path& top, int files) {
  fs::create_directories(top);
  // With up to four digits added a name has 224 bytes, below the usual limit of 255. 5000 such
  // names give over 1.1 million bytes of output.
  const std::string padding(220, 'n');
  for (int i = 0; i < files; ++i)
    test_support::write_file(top / (padding + std::to_string(i)), "x");
}

TEST(CacheWindow, ABlockedConsoleHoldsTheWorkerButNotTheWindows) {
  test_support::Watchdog watchdog(100s);
  test_support::TempDir books_dir;
  const fs::path books = books_dir.path() / "books";
  make_long_names(books, 5000);
  test_support::ConsolePipe pipe;
  CacheRun run(books.string());
  run.program.console = std::make_shared<platform::Console>(pipe.write_end());
  bool held = false, closed = false;
  double served_seconds = 0;
  run.program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      const std::string view = open_cache_window(app);
      app.interp().call({view + ".start_btn", "invoke"});
      // Nobody reads the pipe yet, so the worker gets stuck on its output. One second of serving
      // events must still take about that long; a window thread waiting for the console would
      // exceed the bound or hang.
      const auto before = std::chrono::steady_clock::now();
      wait_ms(app, 1000);
      served_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      held = window_exists(app, view);
      pipe.start_reading();
      closed = wait_until(app, [&] { return !window_exists(app, view); });
    });
  });
  // The window can close while lines are still queued; they have to pass through the pipe before
  // its text is read.
  run.program.console->drain();
  EXPECT_TRUE(held) << "the copy was not held back by the console";
  EXPECT_LT(served_seconds, 5.0);
  EXPECT_TRUE(closed);
  EXPECT_EQ(titles_and_texts(run.program.boxes()), (Shown{{"資訊", "緩存成功!"}}));
  const std::string text = pipe.text();
  // Samples eleven files, from 0 to 4990. The "..." after the number keeps 499 from matching the
  // line of 4990.
  for (int i = 0; i < 5000; i += 499) {
    const std::string line =
        "拷貝" + (books / (std::string(220, 'n') + std::to_string(i))).string() + "...\n";
    EXPECT_NE(text.find(line), std::string::npos) << i;
  }
  std::istringstream lines(text);
  // Counts only lines that begin with the prefix, so two lines run together would make the total
  // fall short of 5000.
  int copy_lines = 0;
  for (std::string line; std::getline(lines, line);) copy_lines += line.starts_with("拷貝") ? 1 : 0;
  EXPECT_EQ(copy_lines, 5000);
}

TEST(CacheWindow, WorkersEndingOnAnErrorWriteOneWholeLineEach) {
  test_support::TempDir books_dir;
  const fs::path books = books_dir.path() / "books";
  make_tree(books, {"a=A"});
  CacheRun run(books.string());
  test_support::TempDir errors_dir;
  const fs::path errors = errors_dir.path() / "stderr.txt";
  // Keeps the real stderr so it can be put back once the run is over. In between, descriptor 2
  // itself points to the file, which also catches output written without C++ streams.
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  run.program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      // "cache/books" a file: every worker fails to make its destination and ends.
      fs::create_directories(run.cache());
      test_support::write_file(run.cache() / "books", "");
      const std::string view = open_cache_window(app);
      // Each press starts a worker of its own, so eight failures happen close together and their
      // messages could mix.
      for (int i = 0; i < 8; ++i) app.interp().call({view + ".start_btn", "invoke"});
      wait_ms(app, 1000);
    });
  });
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::istringstream lines(test_support::read_file(errors));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    // Skips unrelated output. Messages that ran together as "copy worker ended: copy worker ended:
    // " would pass the prefix check but count once, so the total of 8 catches them.
    if (line.find("copy worker ended") == std::string::npos) continue;
    ++count;
    EXPECT_TRUE(line.starts_with("copy worker ended: ")) << line;
    EXPECT_NE(line.find("books"), std::string::npos) << line;
  }
  EXPECT_EQ(count, 8);
}

}  // namespace
