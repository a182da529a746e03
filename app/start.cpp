#include "app/start.h"

#include <filesystem>
#include <iostream>

#include "embedded_assets/base64_assets_data.h"

namespace app {

namespace fs = std::filesystem;

int start_program(Environment environment) {
  std::ostream& log = environment.log != nullptr ? *environment.log : std::cout;
  embedded_assets::auto_convert();

  ModuleValues values;
  values.root_dir = fs::current_path();
  values.config = values.root_dir / "config.ini";

  if (!fs::exists("assets")) embedded_assets::auto_extract(log);

  try {
    Corvane application(values, environment);
  } catch (const std::exception& error) {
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
  return 0;
}

}  // namespace app
