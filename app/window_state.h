#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tk/interp.h"

namespace app {

// The state of one window that its commands' handlers share (a window's own struct derives from
// WindowState<itself> and is made by std::make_shared). Each command holds the state, so it lives
// until the window and, with it, its commands are gone.
template <class Window>
class WindowState : public std::enable_shared_from_this<Window> {
 public:
  WindowState(tk::Interp& tcl, std::string view) : tcl(tcl), view(std::move(view)) {}

  tk::Interp& tcl;
  const std::string view;  // the window's path

 protected:
  // A Tcl command named after `name` that runs `handler` on this state; deleted with the window.
  std::string command(std::string_view name, void (Window::*handler)()) {
    std::shared_ptr<Window> self = this->shared_from_this();
    return tcl.create_command(
        name,
        [self, handler](const tk::Args&) {
          ((*self).*handler)();
          return std::string();
        },
        view);
  }
};

}  // namespace app
