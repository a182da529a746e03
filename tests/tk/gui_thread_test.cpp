/*
 * Tests handing work from a worker thread to the thread that owns the interpreter. A call blocks
 * the worker until the GUI thread's event loop has run it and brought back its result or
 * exception, while a post returns at once. The GUI thread must therefore serve events before it
 * joins a worker that is waiting on a call. Destroying the main window ends the service, and
 * waiting callers get GuiClosed.
 */
#include "tk/gui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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
