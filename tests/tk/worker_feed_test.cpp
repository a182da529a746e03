#include "tk/worker_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

// Keeps the GUI side running while the worker works, yielding the processor whenever no event is
// ready.
void serve_until(const std::atomic<bool>& flag) {
  while (!flag) Tcl_DoOneEvent(TCL_DONT_WAIT) || (std::this_thread::yield(), true);
}

// Runs events until none is ready. The worker can finish while its last text is still waiting to
// be shown, so the label is read only after this.
void serve_pending() {
  while (Tcl_DoOneEvent(TCL_DONT_WAIT)) {
  }
}

TEST(LabelFeed, CoalescesToTheNewestTextAndReportsAGoneLabelAtOnce) {
  tk::Interp interp;
  tk::GuiThread gui(interp);
  interp.call({"label", ".status", "-text", "等待中...."});
  tk::LabelFeed feed(interp, gui, ".status");
  std::atomic<bool> done = false;
  std::thread worker([&] {
    for (int i = 0; i < 20000; ++i) feed.set_text("拷貝/書/" + std::to_string(i) + "...");
    done = true;
  });
  serve_until(done);
  worker.join();
  serve_pending();
  EXPECT_EQ(interp.call({".status", "cget", "-text"}), "拷貝/書/19999...");

  interp.call({"destroy", ".status"});
  EXPECT_FALSE(feed.alive());
  std::string error;
  // No events are served while this thread runs and is joined, so set_text has to report the
  // missing label without waiting for the GUI thread.
  std::thread late([&] {
    try {
      feed.set_text("x");
    } catch (const tk::TclError& failure) {
      error = failure.what();
    }
  });
  late.join();
  EXPECT_EQ(error, "invalid command name \".status\"");
}

TEST(LabelFeed, WithAPauseChangesTheLabelSeldomAndStillShowsTheNewestText) {
  tk::Interp interp;
  tk::GuiThread gui(interp);
  interp.call({"label", ".status"});
  tk::LabelFeed feed(interp, gui, ".status", std::chrono::milliseconds(20));
  // Counts the label's configure calls on the way to the widget.
  interp.call({"rename", ".status", "::status_widget"});
  // The procedure takes the label's name and counts each call made through it. The test's own look
  // at the text goes straight to ::status_widget and so isn't counted.
  interp.call({"proc", ".status", "args", "incr ::changes; ::status_widget {*}$args"});
  interp.set_var("changes", "0");
  std::atomic<bool> done = false;
  const auto started = std::chrono::steady_clock::now();
  std::thread worker([&] {
    for (int i = 0; i < 20000; ++i) feed.set_text("拷貝/書/" + std::to_string(i) + "...");
    done = true;
  });
  serve_until(done);
  worker.join();
  const auto spent = std::chrono::steady_clock::now() - started;
  while (interp.call({"::status_widget", "cget", "-text"}) != "拷貝/書/19999...") {
    // The newest text may still be held back by the pause, so it gets up to five seconds after the
    // worker's end.
    ASSERT_LT(std::chrono::steady_clock::now() - started, spent + std::chrono::seconds(5));
    Tcl_DoOneEvent(0);
  }
  const auto shown_after = std::chrono::steady_clock::now() - started;
  // One change per full 20 ms, plus the first, which needs no wait: 95 ms would allow 95 / 20 + 1
  // = 5 changes.
  EXPECT_LE(std::stoi(interp.get_var("changes")), shown_after / std::chrono::milliseconds(20) + 1);
  interp.call({"destroy", ".status"});
  EXPECT_THROW(feed.set_text("x"), tk::TclError);
}

TEST(LabelFeed, FailsOnceTheMainWindowIsGone) {
  tk::Interp interp;
  tk::GuiThread gui(interp);
  interp.call({"label", ".status"});
  tk::LabelFeed feed(interp, gui, ".status");
  interp.call({"destroy", "."});
  EXPECT_THROW(feed.set_text("x"), tk::TclError);
}

}  // namespace
