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

// Worker threads never call Tcl themselves: they hand the work to the GUI thread, which runs it
// between events (also while it sits in a modal message box), and wait for the outcome.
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
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
      run_and_wait(std::function<void()>(std::forward<Work>(work)));
    } else {
      std::optional<Result> result;
      run_and_wait([&result, &work] { result.emplace(work()); });
      return std::move(*result);
    }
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
  void run_and_wait(std::function<void()> work);
  bool enqueue(std::shared_ptr<Request> request);

  Interp& interp_;
  std::shared_ptr<State> state_;
};

}  // namespace tk
