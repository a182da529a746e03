#pragma once

#include <tcl.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "tk/interp.h"

namespace tk {

// A call from a worker that cannot be served any more: the main window is gone.
class GuiClosed : public std::runtime_error {
 public:
  GuiClosed() : std::runtime_error("the main window has been closed") {}
};

// GUI thread: while one is alive, a message box (or another dialog with an event loop of its own)
// is open. Worker calls that open boxes wait until none is.
class ModalScope {
 public:
  ModalScope();
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
  static bool open();
};

// Worker threads never call Tcl themselves: they hand the work to the GUI thread, which runs it
// between events (also while it sits in a modal message box), and wait for the outcome. A call
// runs only in full event processing (the main loop, vwait, a box's own wait), never inside the
// restricted waits of Tk itself (a window being mapped), which serve nothing but X events.
class GuiThread {
 public:
  // Made on the GUI thread. Closes by itself when the main window is destroyed.
  explicit GuiThread(Interp& interp);
  ~GuiThread();
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  // From a worker: runs `work` on the GUI thread and returns its result or rethrows its error.
  // Throws GuiClosed at once once closed, and wakes a waiting caller with it when closing.
  template <class Work>
  auto call(Work&& work) -> std::invoke_result_t<Work> {
    return call_as(false, std::forward<Work>(work));
  }
  // call() for work that opens a message box: it waits until no other box is open, so that the
  // boxes of workers ending together come one after the other.
  template <class Work>
  auto call_modal(Work&& work) -> std::invoke_result_t<Work> {
    return call_as(true, std::forward<Work>(work));
  }
  // A Tcl command run on the GUI thread, one argument object per word.
  std::string call_tcl(std::vector<std::string> words);

  // Queues `work` for the GUI thread without waiting; dropped once closed.
  void post(std::function<void()> work);

  // GUI thread: fails every pending and later call.
  void close();
  bool closed() const;

  struct State;
  struct Request;

 private:
  template <class Work>
  auto call_as(bool modal, Work&& work) -> std::invoke_result_t<Work> {
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
      run_and_wait(std::function<void()>(std::forward<Work>(work)), modal);
    } else {
      std::optional<Result> result;
      run_and_wait([&result, &work] { result.emplace(work()); }, modal);
      return std::move(*result);
    }
  }
  void run_and_wait(std::function<void()> work, bool modal);
  bool enqueue(std::shared_ptr<Request> request);

  Interp& interp_;
  std::shared_ptr<State> state_;
};

}  // namespace tk
