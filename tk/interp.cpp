/*
 * Runs a Tcl/Tk interpreter for C++ callers and turns C++ callables into Tcl commands. Outgoing
 * calls build one Tcl object per word, evaluate them and return the result text or throw TclError;
 * incoming ones arrive in run_command, which turns exceptions into Tcl errors. Text crosses
 * through new_string and string_of, which need the encoding that initialise_tcl_library loads, so
 * the constructor runs that first. Heap records tie commands and destroy actions to windows, and
 * whichever of a window and its command goes first must unhook the other.
 */
#include "tk/interp.h"

#include <tk.h>

#include <exception>
#include <mutex>
#include <utility>

namespace tk {
namespace {

// Tcl 8.6 keeps a character beyond U+FFFF as a surrogate pair and U+0000 as C0 80 inside; its
// utf-8 encoding maps both to and from standard UTF-8. Every string crosses through it here.
// (Bytes that are not UTF-8 enter as the Latin-1 characters they spell, as Tcl's own file
// names do.)
Tcl_Encoding utf8_encoding = nullptr;

bool is_plain_ascii(std::string_view text) {
  for (char c : text) {
    // NUL counts as special because Tcl stores it as two bytes: "a", NUL, "b" is three bytes
    // outside and four inside. The cast matters where char is signed: byte 0xC3 would be -61 there
    // and pass as ASCII.
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The object comes back with a reference count of zero: the caller must take a reference or hand
// it to a Tcl call that does.
Tcl_Obj* new_string(std::string_view text) {
  if (is_plain_ascii(text)) {
    return Tcl_NewStringObj(text.data(), static_cast<Tcl_Size>(text.size()));
  }
  Tcl_DString internal;
  Tcl_ExternalToUtfDString(utf8_encoding, text.data(), static_cast<Tcl_Size>(text.size()),
                           &internal);
  Tcl_Obj* object = Tcl_NewStringObj(Tcl_DStringValue(&internal), Tcl_DStringLength(&internal));
  Tcl_DStringFree(&internal);
  return object;
}

std::string string_of(Tcl_Obj* object) {
  Tcl_Size length = 0;
  const char* text = Tcl_GetStringFromObj(object, &length);
  const std::string_view internal(text, static_cast<std::size_t>(length));
  // Plain ASCII has the same bytes in both forms, so the conversion can be skipped.
  if (is_plain_ascii(internal)) return std::string(internal);
  Tcl_DString external;
  Tcl_UtfToExternalDString(utf8_encoding, text, length, &external);
  std::string result(Tcl_DStringValue(&external),
                     static_cast<std::size_t>(Tcl_DStringLength(&external)));
  Tcl_DStringFree(&external);
  return result;
}

std::string result_of(Tcl_Interp* interp) { return string_of(Tcl_GetObjResult(interp)); }

// Background errors (an error escaping an event handler) are dropped: the window stays as it
// was and nothing is shown, instead of Tk's error dialog.
int drop_background_error(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  Tcl_ResetResult(interp);
  return TCL_OK;
}

struct CommandRecord {
  Tcl_Interp* interp = nullptr;
  std::shared_ptr<Callback> callback;
  Tcl_Command token = nullptr;
  // The widget whose destruction deletes the command; null when there is none or it is already
  // going away.
  Tk_Window owner = nullptr;
};

void delete_command_record(ClientData data);

void owner_event(ClientData data, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* record = static_cast<CommandRecord*>(data);
  // The window is going away: forget it before the command's delete proc runs.
  Tk_DeleteEventHandler(record->owner, StructureNotifyMask, owner_event, record);
  record->owner = nullptr;
  // This runs delete_command_record, which frees the record, so nothing here may touch it
  // afterwards.
  Tcl_DeleteCommandFromToken(record->interp, record->token);
}

void delete_command_record(ClientData data) {
  auto* record = static_cast<CommandRecord*>(data);
  // Reached with an owner only if the command goes before its widget. The handler must go too, or
  // the widget's later destruction would reach a freed record.
  if (record->owner != nullptr) {
    Tk_DeleteEventHandler(record->owner, StructureNotifyMask, owner_event, record);
  }
  delete record;
}

struct DestroyAction {
  Tk_Window window;
  std::function<void()> action;
};

void destroy_action_event(ClientData data, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* record = static_cast<DestroyAction*>(data);
  Tk_DeleteEventHandler(record->window, StructureNotifyMask, destroy_action_event, record);
  // The action is moved out and the record freed first, so nothing leaks if the action throws.
  std::function<void()> action = std::move(record->action);
  delete record;
  // An exception must not travel up through Tk's C code, which called this handler.
  try {
    action();
  } catch (...) {
    // The window is gone either way; nothing is left to report to.
  }
}

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // A callback may destroy its own window and with it this command: hold the callback here.
  std::shared_ptr<Callback> callback = static_cast<CommandRecord*>(data)->callback;
  Args args;
  args.reserve(objc > 0 ? objc - 1 : 0);
  // Word 0 is the command's own name: for objc = 3 the callback receives two arguments.
  for (int i = 1; i < objc; ++i) args.push_back(string_of(objv[i]));
  try {
    std::string result = (*callback)(args);
    Tcl_SetObjResult(interp, new_string(result));
    return TCL_OK;
  } catch (const std::exception& error) {
    Tcl_SetObjResult(interp, new_string(error.what()));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown error", -1));
  }
  return TCL_ERROR;
}

std::string eval_objects(Tcl_Interp* interp, std::vector<Tcl_Obj*>& objects) {
  // Fresh objects have no references, and Tcl_EvalObjv needs each argument to hold one; otherwise
  // Tcl could free a word while the command still uses it.
  for (Tcl_Obj* object : objects) Tcl_IncrRefCount(object);
  int code = Tcl_EvalObjv(interp, static_cast<Tcl_Size>(objects.size()), objects.data(), 0);
  for (Tcl_Obj* object : objects) Tcl_DecrRefCount(object);
  // Read at once, on success and on failure alike, since the next command replaces the
  // interpreter's result.
  std::string result = result_of(interp);
  if (code != TCL_OK) throw TclError(result);
  return result;
}

void initialise_tcl_library(const char* argv0) {
  static std::once_flag once;
  // Runs once per process: a later Interp reuses the encoding, and its argv0 has no effect.
  std::call_once(once, [argv0] {
    Tcl_FindExecutable(argv0);
    // Without this Tcl takes iso8859-1 under LANG=C and Chinese file names break.
    Tcl_SetSystemEncoding(nullptr, "utf-8");
    // Kept for the whole run: every crossing string uses it.
    utf8_encoding = Tcl_GetEncoding(nullptr, "utf-8");
  });
}

}  // namespace

Interp::Interp(const char* argv0) {
  initialise_tcl_library(argv0);
  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    // The message lives in the interpreter, so it is copied out before the interpreter is deleted.
    std::string message = result_of(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError(message);
  }
  // Tk registers every application for X `send`, which would let any other X client run code
  // here. Deleting the command also takes the application out of the registry.
  Tcl_DeleteCommand(interp_, "send");
  Tcl_CreateObjCommand(interp_, "::vellora_drop_background_error", drop_background_error, nullptr,
                       nullptr);
  call({"interp", "bgerror", "", "::vellora_drop_background_error"});
}

Interp::~Interp() {
  if (interp_ == nullptr) return;
  if (main_window_exists()) {
    // Destroying "." first lets the destroy handlers run while the interpreter still works. Tcl is
    // called directly because call() throws when a command fails, and an exception leaving a
    // destructor ends the program.
    Tcl_Obj* words[] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
    Tcl_EvalObjv(interp_, 2, words, 0);
    for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  }
  Tcl_DeleteInterp(interp_);
}

std::string Interp::call(std::initializer_list<std::string_view> words) {
  std::vector<Tcl_Obj*> objects;
  objects.reserve(words.size());
  for (std::string_view word : words) objects.push_back(new_string(word));
  return eval_objects(interp_, objects);
}

std::string Interp::call(const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objects;
  objects.reserve(words.size());
  for (const std::string& word : words) objects.push_back(new_string(word));
  return eval_objects(interp_, objects);
}

std::string Interp::create_command(std::string_view prefix, Callback callback,
                                   std::string_view owner) {
  // The counter is shared with unique_path: on a new Interp, prefix "cb" gives "::vellora_cb_1",
  // and a following unique_path(".", "open") tries ".open2".
  std::string name = "::vellora_" + std::string(prefix) + "_" + std::to_string(++next_id_);
  auto* record = new CommandRecord;
  record->interp = interp_;
  record->callback = std::make_shared<Callback>(std::move(callback));
  if (!owner.empty()) {
    Tk_Window main_window = Tk_MainWindow(interp_);
    std::string owner_path(owner);
    record->owner =
        main_window ? Tk_NameToWindow(interp_, owner_path.c_str(), main_window) : nullptr;
    if (record->owner == nullptr) {
      // No command exists yet whose delete proc would free the record, so it is freed here.
      delete record;
      throw TclError("no widget " + owner_path);
    }
    Tk_CreateEventHandler(record->owner, StructureNotifyMask, owner_event, record);
  }
  // From here the command owns the record and frees it through delete_command_record.
  record->token =
      Tcl_CreateObjCommand(interp_, name.c_str(), run_command, record, delete_command_record);
  return name;
}

void Interp::on_destroy(std::string_view path, std::function<void()> action) {
  std::string window_path(path);
  Tk_Window main_window = Tk_MainWindow(interp_);
  Tk_Window window =
      main_window ? Tk_NameToWindow(interp_, window_path.c_str(), main_window) : nullptr;
  if (window == nullptr) throw TclError("no widget " + window_path);
  auto* record = new DestroyAction{window, std::move(action)};
  Tk_CreateEventHandler(window, StructureNotifyMask, destroy_action_event, record);
}

std::string Interp::unique_path(std::string_view parent, std::string_view stem) {
  // The root's path is already the separator: under "." the result is ".open3", under ".win" it is
  // ".win.open3".
  std::string base = parent == "." ? std::string() : std::string(parent);
  while (true) {
    std::string path = base + "." + std::string(stem) + std::to_string(++next_id_);
    // The counter does not know of widgets named elsewhere, so a taken path is skipped and the
    // next number tried.
    if (call({"winfo", "exists", path}) == "0") return path;
  }
}

std::string Interp::get_var(std::string_view name) {
  Tcl_Obj* variable = new_string(name);
  Tcl_IncrRefCount(variable);
  Tcl_Obj* value = Tcl_ObjGetVar2(interp_, variable, nullptr, TCL_GLOBAL_ONLY);
  Tcl_DecrRefCount(variable);
  if (value == nullptr) throw TclError("no variable " + std::string(name));
  // The value still belongs to the variable; string_of copies its text before anything can change
  // it.
  return string_of(value);
}

void Interp::set_var(std::string_view name, std::string_view value) {
  Tcl_Obj* variable = new_string(name);
  Tcl_IncrRefCount(variable);
  // TCL_LEAVE_ERR_MSG makes Tcl store the reason for a failure, which becomes the text of the
  // exception.
  Tcl_Obj* stored = Tcl_ObjSetVar2(interp_, variable, nullptr, new_string(value),
                                   TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  Tcl_DecrRefCount(variable);
  if (stored == nullptr) throw TclError(result_of(interp_));
}

std::string Interp::make_list(const std::vector<std::string>& items) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  // Tcl quotes where needed: the items "a b" and "c" give "{a b} c", which split_list turns back
  // into the same two.
  for (const std::string& item : items) Tcl_ListObjAppendElement(nullptr, list, new_string(item));
  std::string result = string_of(list);
  Tcl_DecrRefCount(list);
  return result;
}

std::vector<std::string> Interp::split_list(std::string_view text) {
  Tcl_Obj* list = new_string(text);
  Tcl_IncrRefCount(list);
  Tcl_Size count = 0;
  Tcl_Obj** elements = nullptr;
  // Fails on text that is not a well-formed list, such as "{a" with its brace left open.
  if (Tcl_ListObjGetElements(interp_, list, &count, &elements) != TCL_OK) {
    Tcl_DecrRefCount(list);
    throw TclError(result_of(interp_));
  }
  std::vector<std::string> items;
  items.reserve(static_cast<std::size_t>(count));
  // The element array belongs to the list object, so the strings are copied before the list is
  // released.
  for (Tcl_Size i = 0; i < count; ++i) items.push_back(string_of(elements[i]));
  Tcl_DecrRefCount(list);
  return items;
}

bool Interp::main_window_exists() const { return Tk_MainWindow(interp_) != nullptr; }

// Tcl_DoOneEvent(0) sleeps until there is something to do, so an idle program uses no processor
// time. The count is tested after each event, and it is not limited to this interpreter's main
// window.
void Interp::run_event_loop() {
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

void Interp::update() {
  while (Tcl_DoOneEvent(TCL_DONT_WAIT) != 0) {
  }
}

}  // namespace tk
