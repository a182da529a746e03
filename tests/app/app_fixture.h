#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/corvane.h"
#include "app/start.h"
#include "tests/support/tk_test_support.h"

namespace test_support {

// Runs the whole program in a fresh start directory, with real Tk windows and real message
// boxes that a GuiScript answers. The test adds its steps once the main window is built; after
// the last step the main window is closed and the program returns.
class ProgramRun {
 public:
  ProgramRun();

  const std::filesystem::path& start_dir() const { return dir_.path(); }
  std::filesystem::path config() const { return dir_.path() / "config.ini"; }

  // Changes the run's environment before the program starts (its log and hooks stay the run's).
  std::function<void(app::Environment&)> adjust_environment;

  // `steps` runs once the main window is built and adds the test's steps to the script.
  int run(std::function<void(app::Corvane&, GuiScript&)> steps = {});

  // What the program wrote to its console so far (waits until the console has written it).
  std::string log() const;
  // The program's console: a pipe or file of the test's own instead of the captured text.
  std::shared_ptr<platform::Console> console;
  // Every box answered, in order, over all interpreters the run made.
  std::vector<AnsweredBox> boxes() const;

  // Passed to the program as its search-folder hook (see app::Environment).
  std::function<void(const std::string& folder)> on_search_folder;

 private:
  TempWorkDir dir_;  // the current directory while the run lasts
  struct Captured {
    std::mutex mutex;
    std::string text;
  };
  std::shared_ptr<Captured> captured_ = std::make_shared<Captured>();
  std::vector<std::unique_ptr<GuiScript>> scripts_;
};

// Text of a widget option, e.g. cget(app, ".main_label.open_book", "-text").
std::string cget(app::Corvane& app, const std::string& widget, const std::string& option);

// `text` with every LF stored as CR LF, as the settings file holds it.
std::string with_crlf(std::string_view text);

// The newest top-level window whose path starts with `stem`, e.g. ".open_book".
std::string newest_window(app::Corvane& app, const std::string& stem);

// Selects one row of `view`'s list box the way a click does.
void select_row(app::Corvane& app, const std::string& view, int row);

// The add and delete window's rows, as its list variable holds them.
std::vector<std::string> variable_rows(app::Corvane& app, const std::string& view);

// The widgets inside `view` that do not show whole: squeezed below what they request or out of
// sight, or reaching past the window's edge. Lets the window settle first.
std::vector<std::string> cut_off_widgets(app::Corvane& app, const std::string& view);

// Serves events for `ms` milliseconds, inside the running step.
void wait_ms(app::Corvane& app, int ms);

// Children of this process that have ended and not been reaped.
int zombie_children();

}  // namespace test_support
