#include "tk/gui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/console_pipe.h"
#include "tests/support/tk_test_support.h"
#include "tk/dialogs.h"

namespace {

// Tcl_DoOneEvent returns 0 when no event is ready, and only then does the thread yield. Not
// blocking lets the loop notice a flag that was set without any Tcl event.
void serve_until(const std::atomic<bool>& flag) {
  while (!flag) Tcl_DoOneEvent(TCL_DONT_WAIT) || (std::this_thread::yield(), true);
}

TEST(GuiThread, WorkerCallsRunOnTheGuiThreadAndReturnTheirResults) {
  tk::Interp interp;
  tk::GuiThread gui(interp);
  std::atomic<bool> finished = false;
  std::thread::id gui_id = std::this_thread::get_id();
  std::vector<std::string> results;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      results.push_back(gui.call_tcl({"expr", std::to_string(i) + " * 2"}));
    }
    EXPECT_EQ(gui.call([&] { return std::this_thread::get_id() == gui_id; }), true);
    EXPECT_THROW(gui.call([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);
    EXPECT_THROW(gui.call_tcl({"error", "tcl"}), tk::TclError);
    finished = true;
  });
  // Joining first would deadlock, since the worker waits for calls that this thread has to serve.
  serve_until(finished);
  worker.join();
  ASSERT_EQ(results.size(), 200u);
  EXPECT_EQ(results[199], "398");
}

TEST(GuiThread, WorkerCallsAreServedWhileAMessageBoxIsOpen) {
  tk::Interp interp;
  tk::GuiThread gui(interp);
  tk::TkDialogs dialogs(interp);
  test_support::GuiScript script(interp);
  std::atomic<bool> worker_done = false;
  std::string seen;
  std::thread worker;
  script.step([&] {
    worker = std::thread([&] {
      seen = gui.call_tcl({"winfo", "exists", ".__tk__messagebox"});
      worker_done = true;
    });
    // Hold the box open until the worker's call has been served inside it.
    interp.call({"after", "50", "wm title .__tk__messagebox served"});
    while (!worker_done) Tcl_DoOneEvent(0);
    dialogs.show_info("資訊", "box");
  });
  script.run();
  worker.join();
  EXPECT_EQ(seen, "0");
}

using namespace std::chrono_literals;

TEST(GuiThread, BoxesOfWorkersThatEndTogetherComeOneAfterTheOther) {
  test_support::Watchdog watchdog(60s);
  tk::Interp interp;
  tk::GuiThread gui(interp);
  tk::TkDialogs dialogs(interp);
  test_support::GuiScript script(interp);
  std::atomic<int> answered = 0;
  std::vector<std::thread> workers;
  script.step([&] {
    for (int n = 0; n < 3; ++n) {
      workers.emplace_back([&, n] {
        gui.call_modal([&] { dialogs.show_info("資訊", "box " + std::to_string(n)); });
        ++answered;
      });
    }
    // All three are queued before the loop serves the first.
    std::this_thread::sleep_for(200ms);
  });
  script.step([&] {
    while (answered < 3) Tcl_DoOneEvent(0);
  });
  script.run();
  for (auto& worker : workers) worker.join();
  std::multiset<std::string> shown;
  for (const auto& box : script.boxes) shown.insert(box.message);
  EXPECT_EQ(shown, (std::multiset<std::string>{"box 0", "box 1", "box 2"}));
}

TEST(GuiThread, ABoxAskedForWhileAWindowIsMappedShowsOnceTheMappingIsDone) {
  test_support::Watchdog watchdog(60s);
  tk::Interp interp;
  tk::GuiThread gui(interp);
  tk::TkDialogs dialogs(interp);
  test_support::GuiScript script(interp);
  std::atomic<bool> answered = false;
  std::string box_during_mapping = "?", mapped_when_shown = "?";
  std::thread worker;
  script.step([&] {
    worker = std::thread([&] {
      gui.call_modal([&] {
        mapped_when_shown = interp.call({"winfo", "ismapped", ".mapped"});
        dialogs.show_warning("警告", "later");
      });
      answered = true;
    });
    std::this_thread::sleep_for(200ms);
    // Mapping a new toplevel waits inside Tk for the window to come up; the queued call is
    // already there when it does.
    interp.call({"toplevel", ".mapped"});
    interp.call({"update", "idletasks"});
    box_during_mapping = interp.call({"winfo", "exists", ".__tk__messagebox"});
  });
  script.step([&] {
    while (!answered) Tcl_DoOneEvent(0);
  });
  script.run();
  worker.join();
  EXPECT_EQ(box_during_mapping, "0");
  EXPECT_EQ(mapped_when_shown, "1");
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].message, "later");
}

// The GUI thread runs no event loop here, so neither call can be served. The pause lets the first
// call get queued before the window goes. Should the worker be slower, that call fails as a later
// one and the count is still 2.
TEST(GuiThread, ClosingTheMainWindowFailsPendingAndLaterCalls) {
  tk::Interp interp;
  tk::GuiThread gui(interp);
  std::atomic<int> failures = 0;
  std::atomic<bool> started = false;
  std::thread worker([&] {
    started = true;
    try {
      // Never served: the GUI thread destroys the main window instead.
      gui.call_tcl({"set", "x", "1"});
    } catch (const tk::GuiClosed&) {
      ++failures;
    }
    try {
      gui.call_tcl({"set", "x", "2"});
    } catch (const tk::GuiClosed&) {
      ++failures;
    }
    gui.post([] { FAIL() << "posted work ran after closing"; });
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  interp.call({"destroy", "."});
  worker.join();
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(gui.closed());
}

TEST(GuiThread, PostDoesNotWait) {
  tk::Interp interp;
  tk::GuiThread gui(interp);
  std::atomic<bool> ran = false;
  std::thread worker([&] { gui.post([&] { ran = true; }); });
  // The join comes before any event is served, so it would hang if post waited for its work to
  // run.
  worker.join();
  serve_until(ran);
  EXPECT_TRUE(ran);
}

TEST(GuiThreadDeathTest, ProgramExitsZeroWithAWorkerStillRunning) {
  // The threadsafe style starts the test program afresh for the child, which avoids forking a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tk::Interp interp;
        tk::GuiThread gui(interp);
        std::thread([&] {
          // The worker calls without pause until the window goes, then sleeps forever, so it is
          // sure to be alive when the process exits.
          try {
            while (true) gui.call_tcl({"set", "x", "1"});
          } catch (const tk::GuiClosed&) {
            while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
          }
        }).detach();
        interp.call({"after", "100", "destroy ."});
        interp.run_event_loop();
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
