#include "app/start.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <future>
#include <iostream>

#include "embedded_assets/base64_assets_data.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Thrown through the guarded construction when the regeneration that ran beside it failed: that
// error ends the start unguarded, as it would have before Tk started.
struct RegenerationFailed {};

// Tk's first widget reads the font configuration and its caches; done here meanwhile, Tk finds
// them loaded.
void load_font_configuration() {
  if (FcInit() != FcTrue) return;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-tw"));
  if (pattern == nullptr) return;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  if (FcFontSet* fonts = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result)) {
    FcFontSetDestroy(fonts);
  }
  FcPatternDestroy(pattern);
}

}  // namespace

int start_program(Environment environment) {
  if (!environment.console)
    environment.console = std::make_shared<platform::Console>(STDOUT_FILENO);
  const std::shared_ptr<platform::Console> console = environment.console;
  platform::ConsoleStream log(*console);
  // Regenerating "build/data.txt" reads "assets" and writes "build", which nothing else in the
  // start touches: it runs while Tk starts, and is waited for before anything is shown.
  std::future<void> regeneration = std::async(std::launch::async, embedded_assets::auto_convert);
  std::future<void> fonts = std::async(std::launch::async, load_font_configuration);

  ModuleValues values;
  values.root_dir = fs::current_path();
  values.config = values.root_dir / "config.ini";

  if (!fs::exists("assets")) {
    // The extraction changes the current directory, against which the regeneration's paths are
    // taken: it waits for the regeneration, which reads the folder as it was.
    regeneration.get();
    embedded_assets::auto_extract(log);
  }

  std::exception_ptr regeneration_error;
  environment.await_start_work = [&] {
    if (!regeneration.valid()) return;
    try {
      regeneration.get();
    } catch (...) {
      regeneration_error = std::current_exception();
      throw RegenerationFailed{};
    }
  };
  try {
    Corvane application(values, environment);
  } catch (const RegenerationFailed&) {
    std::rethrow_exception(regeneration_error);
  } catch (const std::exception& error) {
    // A regeneration error came first in the start and ends it unguarded.
    if (regeneration.valid()) regeneration.get();
    // The main window went with the failed construction: the box needs a Tk of its own, and when
    // Tk itself cannot start the error escapes from here.
    tk::Interp box_interp(environment.argv0);
    box_interp.call({"wm", "withdraw", "."});
    if (environment.on_main_window_created) environment.on_main_window_created(box_interp);
    std::unique_ptr<tk::Dialogs> dialogs = environment.make_dialogs
                                               ? environment.make_dialogs(box_interp)
                                               : std::make_unique<tk::TkDialogs>(box_interp);
    dialogs->show_error("錯誤", std::string("無法啟動工具主函數。 ") + error.what());
  }
  console->drain();
  return 0;
}

}  // namespace app
