#include "tests/app/app_fixture.h"

#include <gtest/gtest.h>

namespace test_support {

ProgramRun::ProgramRun() : previous_dir_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir_.path());
}

ProgramRun::~ProgramRun() { std::filesystem::current_path(previous_dir_); }

int ProgramRun::run(std::function<void(app::Corvane&, GuiScript&)> steps) {
  app::Environment environment;
  environment.log = &log_;
  environment.on_main_window_created = [this](tk::Interp& interp) {
    scripts_.push_back(std::make_unique<GuiScript>(interp));
    scripts_.back()->start();
  };
  environment.on_main_window_built = [this, steps](app::Corvane& app) {
    GuiScript& script = *scripts_.back();
    if (steps) steps(app, script);
    script.begin_steps();
  };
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

}  // namespace test_support
