#include "tk/dialogs.h"

#include <tk.h>

#include "tk/gui_thread.h"

namespace tk {
namespace {

const char* icon_name(BoxKind kind) {
  switch (kind) {
    case BoxKind::error:
      return "error";
    case BoxKind::warning:
      return "warning";
    case BoxKind::info:
      break;
  }
  return "info";
}

// Tk's directory chooser waits on a variable that only its own buttons set: if the dialog or the
// main window is destroyed meanwhile it would wait forever. This watch answers "cancel" then.
struct ChooserWatch {
  Tcl_Interp* interp;
  // Null whenever no check is scheduled, which tells choose_directory whether one is left to
  // delete.
  Tcl_TimerToken timer = nullptr;
};

void check_chooser(ClientData data) {
  auto* watch = static_cast<ChooserWatch*>(data);
  watch->timer = nullptr;
  bool dialog_alive = false;
  if (Tk_MainWindow(watch->interp) != nullptr) {
    dialog_alive =
        Tk_NameToWindow(watch->interp, ".__tk_choosedir", Tk_MainWindow(watch->interp)) != nullptr;
  }
  // A failed window lookup leaves its message in the interpreter's result; clear it so it cannot
  // pass for a command's own.
  Tcl_ResetResult(watch->interp);
  if (!dialog_alive) {
    Tcl_SetVar2(watch->interp, "::tk::Priv", "selectFilePath", "", TCL_GLOBAL_ONLY);
    return;
  }
  // Timer handlers fire once, so a check that finds the dialog books the next one.
  watch->timer = Tcl_CreateTimerHandler(100, check_chooser, watch);
}

}  // namespace

void TkDialogs::show_box(BoxKind kind, std::string_view title, std::string_view message) {
  ModalScope box;
  interp_.call({"tk_messageBox", "-icon", icon_name(kind), "-title", title, "-message", message,
                "-type", "ok"});
}

std::optional<std::string> TkDialogs::choose_directory() {
  ModalScope chooser;
  ChooserWatch watch{interp_.raw()};
  watch.timer = Tcl_CreateTimerHandler(100, check_chooser, &watch);
  std::optional<std::string> chosen;
  try {
    std::string result = interp_.call({"tk_chooseDirectory"});
    if (!result.empty()) chosen = std::move(result);
  } catch (const TclError&) {
    // The dialog went away under the chooser: treat as cancel.
    chosen.reset();
  }
  if (watch.timer != nullptr) Tcl_DeleteTimerHandler(watch.timer);
  return chosen;
}

void TkDialogs::force_focus(std::string_view window) { interp_.call({"focus", "-force", window}); }

void ScriptedDialogs::show_box(BoxKind kind, std::string_view title, std::string_view message) {
  events.push_back({Type::box, kind, std::string(title), std::string(message), {}});
}

std::optional<std::string> ScriptedDialogs::choose_directory() {
  events.push_back({Type::directory, BoxKind::info, {}, {}, {}});
  if (directory_answers.empty()) return std::nullopt;
  // A prepared answer may itself be nothing: it plays a cancel and still uses up its place in the
  // queue.
  std::optional<std::string> answer = directory_answers.front();
  directory_answers.pop_front();
  return answer;
}

void ScriptedDialogs::force_focus(std::string_view window) {
  events.push_back({Type::focus, BoxKind::info, {}, {}, std::string(window)});
}

}  // namespace tk
