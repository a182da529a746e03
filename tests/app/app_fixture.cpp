/*
 * Runs the real program inside a test and lets the test drive and inspect its Tk windows.
 * ProgramRun hooks into start-up: a GuiScript is started for each new interpreter, the test's
 * steps are added once the main window is built, and the program's status is returned. Answered
 * boxes stay in the scripts and console output in a buffer, so both can be read after the run.
 * Most free functions send Tcl commands to the app's interpreter and so need a running app.
 */
#include "tests/app/app_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace test_support {

ProgramRun::ProgramRun() {
  // The callback holds its own share of the buffer, so output arriving through a console that
  // outlives this object still has somewhere to go.
  console = std::make_shared<platform::Console>([captured = captured_](std::string_view text) {
    std::lock_guard lock(captured->mutex);
    captured->text.append(text);
  });
}

std::string ProgramRun::log() const {
  // Drain before locking: the callback takes the same mutex, so waiting for it with the lock held
  // could hang.
  console->drain();
  std::lock_guard lock(captured_->mutex);
  return captured_->text;
}

int ProgramRun::run(std::function<void(app::Corvane&, GuiScript&)> steps) {
  app::Environment environment;
  environment.console = console;
  environment.on_search_folder = on_search_folder;
  environment.on_main_window_created = [this](tk::Interp& interp) {
    scripts_.push_back(std::make_unique<GuiScript>(interp));
    scripts_.back()->start();
  };
  environment.on_main_window_built = [this, steps](app::Corvane& app) {
    GuiScript& script = *scripts_.back();
    if (steps) steps(app, script);
    script.begin_steps();
  };
  if (adjust_environment) adjust_environment(environment);
  int status = app::start_program(environment);
  // A run that never built its main window (the start-up error box) still has its script.
  return status;
}

std::vector<AnsweredBox> ProgramRun::boxes() const {
  std::vector<AnsweredBox> all;
  for (const auto& script : scripts_)
    all.insert(all.end(), script->boxes.begin(), script->boxes.end());
  return all;
}

std::string cget(app::Corvane& app, const std::string& widget, const std::string& option) {
  return app.interp().call({widget, "cget", option});
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string newest_window(app::Corvane& app, const std::string& stem) {
  std::string found;
  for (const std::string& child :
       app.interp().split_list(app.interp().call({"winfo", "children", "."}))) {
    if (child.rfind(stem, 0) == 0) found = child;
  }
  return found;
}

void select_row(app::Corvane& app, const std::string& view, int row) {
  const std::string listbox = view + ".listbox";
  app.interp().call({listbox, "selection", "clear", "0", "end"});
  app.interp().call({listbox, "selection", "set", std::to_string(row)});
  // Tk sends this event for user actions, not for a selection changed by a script.
  app.interp().call({"event", "generate", listbox, "<<ListboxSelect>>"});
}

std::vector<std::string> variable_rows(app::Corvane& app, const std::string& view) {
  std::string variable = cget(app, view + ".listbox", "-listvariable");
  return app.interp().split_list(app.interp().get_var(variable));
}

std::vector<std::string> cut_off_widgets(app::Corvane& app, const std::string& view) {
  tk::Interp& tcl = app.interp();
  tcl.update();
  auto number = [&](const char* what, const std::string& widget) {
    return std::stoi(tcl.call({"winfo", what, widget}));
  };
  const int left = number("rootx", view), top = number("rooty", view);
  const int right = left + number("width", view), bottom = top + number("height", view);
  std::vector<std::string> cut;
  std::vector<std::string> pending = tcl.split_list(tcl.call({"winfo", "children", view}));
  while (!pending.empty()) {
    std::string widget = pending.back();
    pending.pop_back();
    // A widget without a geometry manager was never laid out and doesn't count; children of an
    // unmapped widget are skipped.
    if (tcl.call({"winfo", "ismapped", widget}) != "1") {
      // Squeezed out of sight altogether by its geometry manager.
      if (!tcl.call({"winfo", "manager", widget}).empty()) cut.push_back(widget);
      continue;
    }
    int x = number("rootx", widget), y = number("rooty", widget);
    int width = number("width", widget), height = number("height", widget);
    // With a 700 wide view at x 100 the right edge is 800; a widget at x 790 that is 20 wide ends
    // at 810 and counts as cut off.
    if (width < number("reqwidth", widget) || height < number("reqheight", widget) || x < left ||
        y < top || x + width > right || y + height > bottom) {
      cut.push_back(widget);
    }
    for (const std::string& child : tcl.split_list(tcl.call({"winfo", "children", widget}))) {
      pending.push_back(child);
    }
  }
  return cut;
}

void wait_ms(app::Corvane& app, int ms) {
  app.interp().call({"after", std::to_string(ms), "set ::test_support_waited 1"});
  // vwait waits for a write, so a value left by an earlier wait does not end it.
  app.interp().call({"vwait", "::test_support_waited"});
}

int zombie_children() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // Entries that are no process, and processes gone since the listing, give no line.
    if (!std::getline(stat, text)) continue;
    // The command name in parentheses may hold blanks; the fields follow the last ")".
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    // The rest of the line starts like " Z 4711": the state, then the parent's process id.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state == 'Z' &&
        parent == getpid()) {
      ++zombies;
    }
  }
  return zombies;
}

}  // namespace test_support
