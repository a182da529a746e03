#include "tests/support/tk_test_support.h"

#include <gtest/gtest.h>
#include <tcl.h>

namespace test_support {

GuiScript::GuiScript(tk::Interp& interp) : interp_(interp) {}

// Tcl holds a raw pointer to this object with the timer, so a pending timer must not outlive it.
GuiScript::~GuiScript() {
  if (timer_ != nullptr) Tcl_DeleteTimerHandler(static_cast<Tcl_TimerToken>(timer_));
}

void GuiScript::step(std::function<void()> action) { steps_.push_back(std::move(action)); }

void GuiScript::on_timer(void* data) {
  auto* script = static_cast<GuiScript*>(data);
  // Armed before the tick: a step may sit in a box's nested event loop that this timer answers.
  script->timer_ = Tcl_CreateTimerHandler(15, &GuiScript::on_timer, script);
  script->tick();
  if (script->done_ && script->timer_ != nullptr) {
    Tcl_DeleteTimerHandler(static_cast<Tcl_TimerToken>(script->timer_));
    script->timer_ = nullptr;
  }
}

void GuiScript::tick() {
  if (!interp_.main_window_exists()) {
    done_ = true;
    return;
  }
  // Asking ismapped about a window that does not exist is a Tcl error, so existence is tested
  // first.
  if (interp_.call({"winfo", "exists", ".__tk__messagebox"}) == "1" &&
      interp_.call({"winfo", "ismapped", ".__tk__messagebox"}) == "1") {
    AnsweredBox box;
    std::string image = interp_.call({".__tk__messagebox.bitmap", "cget", "-image"});
    box.icon = image.find("error") != std::string::npos     ? "error"
               : image.find("warning") != std::string::npos ? "warning"
                                                            : "info";
    box.title = interp_.call({"wm", "title", ".__tk__messagebox"});
    box.message = interp_.call({".__tk__messagebox.msg", "cget", "-text"});
    boxes.push_back(box);
    interp_.call({".__tk__messagebox.ok", "invoke"});
    return;
  }
  // A step still running waits in a box's nested event loop.
  if (in_step_ || !steps_enabled_) return;
  if (next_ >= steps_.size()) {
    done_ = true;
    if (close_when_done_) interp_.call({"destroy", "."});
    return;
  }
  in_step_ = true;
  // Copied out because a step may queue more steps and so move the vector's storage. Counting up
  // first makes the failure message number steps from 1.
  std::function<void()> action = steps_[next_++];
  try {
    action();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "step " << next_ << " threw: " << error.what();
  }
  in_step_ = false;
  if (!boxes.empty() && boxes.back().focus_after.empty()) {
    boxes.back().focus_after = interp_.call({"focus"});
  }
}

void GuiScript::start() {
  // Boxes are answered meanwhile, but steps wait until this is set to true.
  steps_enabled_ = false;
  close_when_done_ = true;
  timer_ = Tcl_CreateTimerHandler(0, &GuiScript::on_timer, this);
  // The interpreter may go away with its main window while other event loops still run.
  interp_.on_destroy(".", [this] {
    done_ = true;
    if (timer_ != nullptr) Tcl_DeleteTimerHandler(static_cast<Tcl_TimerToken>(timer_));
    timer_ = nullptr;
  });
}

void GuiScript::run() {
  // next_ is not reset, so a second run goes on with the steps added since.
  done_ = false;
  timer_ = Tcl_CreateTimerHandler(0, &GuiScript::on_timer, this);
  while (!done_) Tcl_DoOneEvent(0);
}

}  // namespace test_support
