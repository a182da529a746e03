// The quick search window "快速搜索": the folder, the identification names, the searches and
// adding every hit to the settings file.

#include <memory>
#include <string_view>

#include "app/corvane.h"
#include "app/looks.h"
#include "app/window_state.h"
#include "settings/text.h"
#include "tk/placeholder_entry.h"

namespace app {

using looks::styled;

namespace {

const char* const kPlaceholder = "請輸入內容...按下Enter後即可加入列表!";

}  // namespace

// One quick search window: its widgets, the folder that its searches walk and its Tcl variables.
struct Corvane::QuickSearchWindow : WindowState<QuickSearchWindow> {
  QuickSearchWindow(Corvane& app, std::string view)
      : WindowState(*app.interp_, std::move(view)), app(app) {}

  Corvane& app;
  std::string path;  // chosen once, when the window opens ("" when cancelled)
  const std::string frame = view + ".frame";
  const std::string filter_frame = view + ".filter_frame";
  const std::string listbox = filter_frame + ".listbox";
  const std::string entry = filter_frame + ".entry";
  const std::string filter_name_list = "::vellora_filter_name_list" + view;
  const std::string entry_var = "::vellora_entry_var" + view;
  const std::string own_found_list = "::vellora_found_list" + view;

  // The building steps, in order.
  bool ask_for_folder();
  void show_folder();
  void make_found_list();
  void make_filter_column();
  void bind_entry();

  // The handlers.
  void do_search_book();
  void add_all_to_config();
  void add_new_filter_name();

  // Adds one found row "{name}>{path}"; false when it was not added.
  bool add_found_row(const std::string& row);
  // Once the window is gone: its variables, and its found list unless that is still the
  // application's.
  void forget_variables();
};

void Corvane::lightweight_search_window() {
  auto window = std::make_shared<QuickSearchWindow>(
      *this, create_secondary_window("lightweight_search", "快速搜索", "750x600", search_icon));
  if (!window->ask_for_folder()) return;
  window->show_folder();
  window->make_found_list();
  window->make_filter_column();
  window->bind_entry();
  fit_secondary_window(window->view);
}

// The request and the chooser; false when the window was closed while the chooser was open, and
// nothing is left to build in.
bool Corvane::QuickSearchWindow::ask_for_folder() {
  const std::string sel_a_path_message = view + ".sel_a_path_message";
  tcl.call(styled({"label", sel_a_path_message, "-text", "請先選擇搜索路徑(不支援網路硬碟)"},
                  {looks::kText}));
  tcl.call({"pack", sel_a_path_message, "-anchor", "n", "-padx", "10", "-pady", "10"});

  path = app.dialogs_->choose_directory().value_or("");
  if (tcl.call({"winfo", "exists", view}) != "1") return false;
  app.dialogs_->force_focus(view);
  return true;
}

void Corvane::QuickSearchWindow::show_folder() {
  const std::string path_info = view + ".path_info";
  tcl.call(styled({"label", path_info, "-text", "將在此路徑進行搜索:"}, {looks::kText}));
  tcl.call({"pack", path_info, "-anchor", "n", "-padx", "10", "-pady", "10"});
  const std::string path_label = view + ".path";
  tcl.call(styled({"label", path_label, "-text", path}, {looks::kText}));
  tcl.call({"pack", path_label, "-anchor", "n"});
}

// The left column, with a new, empty found list for the application; the replaced one goes once
// its window has.
void Corvane::QuickSearchWindow::make_found_list() {
  tcl.call({"frame", frame});
  tcl.call({"pack", frame, "-side", "left", "-padx", "20", "-pady", "20"});

  if (!app.found_list.empty() && tcl.call({"winfo", "exists", app.found_list_window_}) != "1") {
    tcl.call({"unset", "-nocomplain", app.found_list});
  }
  app.found_list = own_found_list;
  app.found_list_window_ = view;
  tcl.set_var(own_found_list, "");

  const std::string found_info = frame + ".found_info";
  const std::string found_book_listbox = frame + ".found_book_listbox";
  const std::string scrollbar_found = frame + ".scrollbar_found";
  tcl.call(styled({"label", found_info, "-text", "找到的電子書:"}, {looks::kText}));
  tcl.call(styled({"listbox", found_book_listbox, "-width", "40", "-height", "29", "-listvariable",
                   own_found_list, "-yscrollcommand", tcl.make_list({scrollbar_found, "set"})},
                  {looks::kText}));
  tcl.call({"scrollbar", scrollbar_found, "-orient", "vertical", "-width", "28", "-command",
            tcl.make_list({found_book_listbox, "yview"})});
  tcl.call({"grid", found_info, "-row", "0", "-column", "0", "-sticky", "w", "-padx", "5"});
  tcl.call({"grid", found_book_listbox, "-row", "1", "-column", "0", "-padx", "5", "-pady", "5"});
  tcl.call({"grid", scrollbar_found, "-row", "0", "-column", "1", "-sticky", "ns"});
}

// The right column: the identification names, their entry and the two buttons.
void Corvane::QuickSearchWindow::make_filter_column() {
  tcl.call({"frame", filter_frame});
  tcl.call({"pack", filter_frame, "-side", "right", "-padx", "20"});

  tcl.set_var(filter_name_list, "");
  tcl.set_var(entry_var, kPlaceholder);
  tcl.on_destroy(view, [self = shared_from_this()] { self->forget_variables(); });

  const std::string filter_info = filter_frame + ".filter_info";
  const std::string search_btn = filter_frame + ".search_btn";
  const std::string add_all_btn = filter_frame + ".add_all_btn";
  tcl.call(styled({"label", filter_info, "-text", "識別名稱:"}, {looks::kText}));
  tcl.call(styled(
      {"listbox", listbox, "-width", "40", "-height", "20", "-listvariable", filter_name_list},
      {looks::kText}));
  tcl.call(styled({"entry", entry, "-textvariable", entry_var}, {looks::kHintEntry}));
  tcl.call(styled({"button", search_btn, "-text", "開始搜索", "-command",
                   command("do_search_book", &QuickSearchWindow::do_search_book)},
                  {looks::kPadded, looks::kYellowButton}));
  tcl.call(styled({"button", add_all_btn, "-text", "添加至設定檔", "-command",
                   command("add_all_to_config", &QuickSearchWindow::add_all_to_config)},
                  {looks::kPadded, looks::kBlueButton}));
  tcl.call({"grid", "columnconfigure", filter_frame, "0", "-weight", "1"});
  tcl.call({"grid", "columnconfigure", filter_frame, "1", "-weight", "1"});
  tcl.call({"grid", filter_info, "-row", "0", "-column", "0", "-sticky", "w", "-padx", "5", "-pady",
            "15"});
  tcl.call({"grid", listbox, "-row", "1", "-column", "0", "-padx", "5", "-pady", "5"});
  tcl.call({"grid", entry, "-row", "2", "-column", "0", "-padx", "3", "-pady", "3"});
  tcl.call({"grid", search_btn, "-row", "3", "-column", "1", "-padx", "5", "-pady", "5", "-sticky",
            "ew"});
  tcl.call({"grid", add_all_btn, "-row", "3", "-column", "0", "-padx", "5", "-pady", "5", "-sticky",
            "ew"});
}

void Corvane::QuickSearchWindow::bind_entry() {
  tk::bind_placeholder(tcl, entry, entry_var, kPlaceholder, view);
  tcl.call({"bind", entry, "<Return>",
            command("add_new_filter_name", &QuickSearchWindow::add_new_filter_name)});
}

void Corvane::QuickSearchWindow::do_search_book() {
  app.search_book(view, path, tcl.split_list(tcl.get_var(filter_name_list)));
}

// Adds the rows of the application's found list, that of the quick search window opened last.
void Corvane::QuickSearchWindow::add_all_to_config() {
  const std::vector<std::string> rows = tcl.split_list(tcl.get_var(app.found_list));
  if (rows.empty()) {
    app.dialogs_->show_error("錯誤", "找不到可用的電子書。");
  } else {
    std::size_t not_added = 0;
    for (const std::string& row : rows) not_added += add_found_row(row) ? 0 : 1;
    app.refresh_config();
    if (not_added == 0) {
      app.dialogs_->show_info("資訊", "所有電子書已成功添加至設定檔!");
    } else {
      app.dialogs_->show_warning("警告", std::to_string(not_added) + " 個電子書未能添加至設定檔!");
    }
  }
  app.dialogs_->force_focus(view);
}

bool Corvane::QuickSearchWindow::add_found_row(const std::string& row) {
  const std::vector<std::string_view> parts = settings::text::split(row, '>');
  if (parts.size() != 2) {
    app.dialogs_->show_warning("警告", settings::kForbiddenCharacterWarning);
    app.dialogs_->force_focus(view);
    return false;
  }
  const std::string book_name(parts[0]);
  const std::string book_path(parts[1]);
  // The same test under which add_book_to_config refuses with its warning.
  const bool refused =
      settings::check_book_entry(book_name, book_path) != settings::EntryProblem::none;
  // A failed write has shown its error box; the handler ends on it, claiming nothing.
  app.add_book_to_config(view, book_name, book_path, true, true);
  return !refused;
}

void Corvane::QuickSearchWindow::add_new_filter_name() {
  std::string text = tcl.call({entry, "get"});
  if (text.empty()) return;
  tcl.call({listbox, "insert", "end", text});
  tcl.call({entry, "delete", "0", "end"});
}

void Corvane::QuickSearchWindow::forget_variables() {
  tcl.call({"unset", "-nocomplain", filter_name_list, entry_var});
  if (app.found_list != own_found_list) tcl.call({"unset", "-nocomplain", own_found_list});
}

}  // namespace app
