#pragma once

#include <tcl.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Tcl 8.6 counts sizes in int; later versions name the type.
#ifndef TCL_SIZE_MAX
using Tcl_Size = int;
#endif

namespace tk {

// A Tcl command that failed; what() is Tcl's own result text.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The words after the command name, as the C++ callback receives them.
using Args = std::vector<std::string>;
// A C++ command. What it returns becomes the Tcl result; an exception becomes a Tcl error.
using Callback = std::function<std::string(const Args&)>;

// One Tcl interpreter with Tk loaded, on the thread that made it (the GUI thread).
// Every call passes one argument object per word: nothing given here is ever parsed as a script.
class Interp {
 public:
  // argv0 helps Tcl find its library. Throws TclError when Tk cannot start (no display).
  explicit Interp(const char* argv0 = nullptr);
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }

  std::string call(std::initializer_list<std::string_view> words);
  std::string call(const std::vector<std::string>& words);

  // Registers `callback` under a fresh command name starting with `prefix` and returns the name.
  // With `owner` (a widget path), the command is deleted when that widget is destroyed.
  std::string create_command(std::string_view prefix, Callback callback,
                             std::string_view owner = {});

  // Runs `action` once, when the widget at `path` is destroyed.
  void on_destroy(std::string_view path, std::function<void()> action);

  // A widget path under `parent` that no widget has yet, e.g. ".open3".
  std::string unique_path(std::string_view parent, std::string_view stem);

  std::string get_var(std::string_view name);
  void set_var(std::string_view name, std::string_view value);

  // Tcl list helpers that keep every element exactly as given.
  std::string make_list(const std::vector<std::string>& items);
  std::vector<std::string> split_list(std::string_view list);

  bool main_window_exists() const;
  // Serves every window until the main window is destroyed.
  void run_event_loop();
  // Processes pending events without waiting (tests use it to let the windows settle).
  void update();

 private:
  Tcl_Interp* interp_ = nullptr;
  unsigned long next_id_ = 0;
};

}  // namespace tk
