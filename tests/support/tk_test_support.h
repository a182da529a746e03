#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"  // TempDir, read_file, write_file
#include "tk/interp.h"

namespace test_support {

// A message box that Tk showed and the answerer closed.
struct AnsweredBox {
  std::string icon;  // "error", "warning", "info"
  std::string title;
  std::string message;
  std::string focus_after;  // the keyboard focus when the step that showed it (last) ended
};

// Runs a test's steps inside the real event loop, one after the other, and answers every
// tk_messageBox that appears meanwhile by pressing its button, recording it.
class GuiScript {
 public:
  explicit GuiScript(tk::Interp& interp);
  ~GuiScript();

  void step(std::function<void()> action);
  // Runs the steps; returns when all have run (or the main window is gone).
  void run();

  // For a program that runs its own event loop: answers boxes from now on, and once
  // begin_steps() has been called runs the steps, then destroys the main window.
  void start();
  void begin_steps() { steps_enabled_ = true; }

  std::vector<AnsweredBox> boxes;

 private:
  void tick();
  static void on_timer(void* data);

  tk::Interp& interp_;
  std::vector<std::function<void()>> steps_;
  std::size_t next_ = 0;
  bool in_step_ = false;
  bool done_ = false;
  bool steps_enabled_ = true;
  bool close_when_done_ = false;
  void* timer_ = nullptr;
};

}  // namespace test_support
