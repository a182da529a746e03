// The two windows that list the e-books: the open window with its launcher, and the add and
// delete window.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/corvane.h"
#include "app/looks.h"
#include "app/window_state.h"
#include "tk/window_icon.h"

namespace app {

using looks::styled;

namespace {

// Stands in either list box when there are no e-books. To Tk it is an ordinary row that can be
// selected, so the handlers test no_book_in_list before they trust a row number.
const char* const kNoBooksRow = "無可用電子書";

// Builds the rows of the edit window and also the text del_book compares them with: name "A" and
// path "/b/run" give "A>/b/run". Both uses must stay on one format, or del_book would refuse the
// rows.
std::string row_text(const std::string& name, const std::string& path) { return name + ">" + path; }

// The single selected row, or nothing when none or several are selected.
std::optional<std::size_t> selected_row(tk::Interp& tcl, const std::string& listbox) {
  // curselection answers with a Tcl list of row numbers: empty for no selection, "3" for one row,
  // "1 3" for two.
  std::vector<std::string> selection = tcl.split_list(tcl.call({listbox, "curselection"}));
  if (selection.size() != 1) return std::nullopt;
  // Tk counts rows from 0, so the number indexes the book vectors directly.
  return static_cast<std::size_t>(std::stoul(selection[0]));
}

}  // namespace

// Returns the Tk path of the new toplevel; callers build their child widgets by appending
// ".something" to it. The geometry passed here is a starting size that fit_secondary_window may
// enlarge once the content exists.
std::string Corvane::create_secondary_window(const std::string& stem, const std::string& title,
                                             const std::string& geometry,
                                             const std::filesystem::path& icon,
                                             const std::string& parent) {
  tk::Interp& tcl = *interp_;
  const std::string view = tcl.unique_path(parent, stem);
  tcl.call({"toplevel", view});
  tcl.call({"wm", "title", view, title});
  tcl.call({"wm", "geometry", view, geometry});
  tk::set_window_icon(tcl, view, icon);
  // This stops the user from resizing the window; a later "wm geometry" from the program still
  // takes effect, which fit_secondary_window depends on.
  tcl.call({"wm", "resizable", view, "0", "0"});
  return view;
}

// Grows the window to its content and never shrinks it. The two minimums are for content the
// toplevel's requested size leaves out, such as the placed label of the About window.
void Corvane::fit_secondary_window(const std::string& view, int min_width, int min_height) {
  tk::Interp& tcl = *interp_;
  // Packing is worked out in idle callbacks; without running them first, the sizes read below
  // could be those from before the widgets were laid out.
  tcl.call({"update", "idletasks"});
  int width = 0;
  int height = 0;
  // Tk answers in the form "480x320+100+50"; the scan takes the two sizes and ignores the
  // position. An answer it can't read leaves the window as it is.
  if (std::sscanf(tcl.call({"wm", "geometry", view}).c_str(), "%dx%d", &width, &height) != 2) {
    return;
  }
  // The largest of the present, minimum and requested size wins, for each side separately: a
  // 480x320 window whose content requests 520x300 becomes 520x320.
  int wanted_width = std::max({width, min_width, std::stoi(tcl.call({"winfo", "reqwidth", view}))});
  int wanted_height =
      std::max({height, min_height, std::stoi(tcl.call({"winfo", "reqheight", view}))});
  if (wanted_width == width && wanted_height == height) return;
  // With no "+x+y" part, this changes the size and leaves the position alone.
  tcl.call(
      {"wm", "geometry", view, std::to_string(wanted_width) + "x" + std::to_string(wanted_height)});
}

// An empty book list is reported with a box, and the focus then goes back to the window. A missing
// or multiple selection gives nullopt without a box, so callers simply return.
std::optional<std::size_t> Corvane::selected_book_row(const std::string& view,
                                                      const std::string& listbox) {
  if (no_book_in_list) {
    dialogs_->show_error("錯誤", "無可用電子書。");
    dialogs_->force_focus(view);
    return std::nullopt;
  }
  return selected_row(*interp_, listbox);
}

// The open window: the list of names, the selection text and the count, and its button.
struct Corvane::OpenBookWindow : WindowState<OpenBookWindow> {
  OpenBookWindow(Corvane& app, std::string view)
      : WindowState(*app.interp_, std::move(view)), app(app) {}

  Corvane& app;
  // `view` here is the base class's member, which is initialised before the members of this
  // struct; the constructor's parameter has been moved from by then.
  const std::string listbox = view + ".listbox";
  std::string now_selected_message;  // none when the window opened on an empty list
  std::size_t index = 0;             // how many names the list box was given

  // The building steps, in order.
  void make_book_list();
  void make_status_texts();
  void make_open_button();

  // The handlers.
  void show_selected();
  void do_open_book();
};

void Corvane::open_book_window() {
  auto window = std::make_shared<OpenBookWindow>(
      *this, create_secondary_window("open_book", "OpenBook", "480x320", open_book_icon));
  window->make_book_list();
  window->make_status_texts();
  window->make_open_button();
  // Measured last, when all widgets are packed and count towards the requested size.
  fit_secondary_window(window->view);
}

void Corvane::OpenBookWindow::make_book_list() {
  tcl.call(styled({"listbox", listbox}, {looks::kText}));
  tcl.call({"pack", listbox, "-side", "top", "-fill", "both", "-expand", "1"});
  // Set before the other building steps, since make_status_texts chooses its widgets by this flag
  // and the handlers test it first.
  app.no_book_in_list = app.book_name_list.empty();
  if (app.no_book_in_list) {
    tcl.call({listbox, "insert", "end", kNoBooksRow});
    return;
  }
  // Rows go in by vector order, so row n is book_name_list[n] at this moment. The list box holds
  // copies: later changes to the vector don't reach it, which is why do_open_book compares the
  // row's text again.
  for (const std::string& name : app.book_name_list) {
    tcl.call({listbox, "insert", "end", name});
    ++index;
  }
}

void Corvane::OpenBookWindow::make_status_texts() {
  // On an empty list now_selected_message stays empty and names no widget; show_selected returns
  // on the same flag before it would configure it.
  if (app.no_book_in_list) {
    tcl.call({"message", view + ".closed", "-text", "選擇框已關閉"});
    tcl.call({"pack", view + ".closed", "-side", "left"});
  } else {
    now_selected_message = view + ".now_selected_message";
    tcl.call({"message", now_selected_message, "-text", "尚未選擇"});
    tcl.call({"pack", now_selected_message, "-side", "left"});
  }
  tcl.call({"message", view + ".count", "-text",
            "電子書數量 " + std::to_string(app.book_name_list.size())});
  tcl.call({"pack", view + ".count", "-side", "right"});
}

void Corvane::OpenBookWindow::make_open_button() {
  const std::string btn = view + ".btn";
  tcl.call(styled({"button", btn, "-text", "開啟電子書", "-anchor", "se", "-command",
                   command("do_open_book", &OpenBookWindow::do_open_book)},
                  {looks::kPadded, looks::kBlueButton}));
  tcl.call({"pack", btn, "-side", "bottom"});
  // Selecting a row only updates the text and booK_name. The button doesn't rely on either and
  // asks the list box for its selection again.
  tcl.call({"bind", listbox, "<<ListboxSelect>>",
            command("show_selected", &OpenBookWindow::show_selected)});
}

void Corvane::OpenBookWindow::show_selected() {
  if (app.no_book_in_list) return;
  std::optional<std::size_t> row = selected_row(tcl, listbox);
  if (!row || index == 0) return;
  // The book list may have become shorter since the window opened: with 4 names left, row 4 is
  // past the end and the text stays unchanged.
  if (*row >= app.book_name_list.size()) return;
  app.booK_name = app.book_name_list[*row];
  tcl.call({now_selected_message, "configure", "-text", "目前已選擇: " + app.booK_name});
}

void Corvane::OpenBookWindow::do_open_book() {
  std::optional<std::size_t> row = app.selected_book_row(view, listbox);
  if (!row) return;
  try {
    // The rows are those of the moment the window opened: start only the e-book the row shows,
    // never another one that has moved to its position since.
    const std::string& name = app.book_name_list.at(*row);
    // The two vectors are parallel, so one row number serves both. If either is now too short,
    // at() throws and ends in the same box as a row that no longer matches.
    const std::string& path = app.book_executable_list.at(*row);
    if (tcl.call({listbox, "get", std::to_string(*row)}) != name) {
      throw std::out_of_range("the row no longer names this e-book");
    }
    app.open_book(view, name, path);
  } catch (const std::exception&) {
    app.dialogs_->show_error("錯誤", "無法找到指定的電子書對應目錄。");
    app.dialogs_->force_focus(view);
  }
}

void Corvane::open_book(const std::string& focus_window, const std::string& book_name,
                        const std::string& book_path) {
  try {
    children_.adopt(platform::start_process(book_path));
    // Starts the 250 ms timer that reaps finished children, unless it is already running. Without
    // it, nothing here would collect an e-book's process after it ends.
    watch_children();
  } catch (const platform::SpawnError& error) {
    dialogs_->show_error("錯誤", "無法開啟電子書 " + book_name + " \n 未知錯誤: " + error.what());
    dialogs_->force_focus(focus_window);
  }
}

// The add and delete window: its widgets, and the Tcl list variable that holds its rows.
struct Corvane::EditBookWindow : WindowState<EditBookWindow> {
  EditBookWindow(Corvane& app, std::string view)
      : WindowState(*app.interp_, std::move(view)), app(app) {}

  Corvane& app;
  // The list box's rows live in this variable as a proper Tcl list, so every row keeps its text.
  const std::string exists_books = "::vellora_exists_books" + view;
  const std::string listbox = view + ".listbox";
  const std::string name = view + ".name";  // the name box
  const std::string path = view + ".path";  // the path box

  // The building steps, in order.
  void keep_rows_variable();
  void make_book_list();
  void make_entry_boxes();
  void make_advice();
  void make_buttons();

  // The buttons' handlers.
  void add_book();
  void del_book();

  // Reading and writing go through Tcl's list quoting, so a name with spaces or braces remains one
  // row. Writing the variable is also what redraws the list box, through -listvariable.
  std::vector<std::string> rows() { return tcl.split_list(tcl.get_var(exists_books)); }
  void set_rows(const std::vector<std::string>& items) {
    tcl.set_var(exists_books, tcl.make_list(items));
  }
  // Takes the e-book out of the settings file; false, after its box, when that failed.
  bool delete_from_file(const std::string& book_name, const std::string& book_path);
};

void Corvane::edit_book() {
  auto window = std::make_shared<EditBookWindow>(
      *this, create_secondary_window("edit_book", "新增電子書", "700x500", corvane));
  // Comes first because the list box made below is tied to this variable.
  window->keep_rows_variable();
  no_book_in_list = book_name_list.empty();
  window->make_book_list();
  window->make_entry_boxes();
  window->make_advice();
  window->make_buttons();
  fit_secondary_window(window->view);
}

void Corvane::EditBookWindow::keep_rows_variable() {
  tcl.set_var(exists_books, "");
  // A global Tcl variable outlives the widget that shows it, so it is unset with the window. The
  // callback holds the interpreter by reference and a copy of the name, and so doesn't need this
  // object to be alive.
  tcl.on_destroy(view, [&tcl = tcl, exists_books = exists_books] {
    tcl.call({"unset", "-nocomplain", exists_books});
  });
}

void Corvane::EditBookWindow::make_book_list() {
  const std::string list_name = view + ".list_name";
  tcl.call(
      styled({"message", list_name, "-text", "可用電子書列表:", "-width", "100"}, {looks::kText}));
  tcl.call({"pack", list_name, "-anchor", "nw", "-side", "top", "-padx", "10", "-pady", "10"});

  tcl.call(
      styled({"listbox", listbox, "-height", "27", "-width", "50", "-listvariable", exists_books},
             {looks::kText}));
  tcl.call({"pack", listbox, "-side", "left", "-padx", "10", "-pady", "10", "-anchor", "w"});

  std::vector<std::string> items;
  // Stops at the shorter vector, so that each row has both a name and a path.
  for (std::size_t i = 0; i < app.book_name_list.size() && i < app.book_executable_list.size();
       ++i) {
    items.push_back(row_text(app.book_name_list[i], app.book_executable_list[i]));
  }
  if (items.empty()) items.push_back(kNoBooksRow);
  set_rows(items);
}

void Corvane::EditBookWindow::make_entry_boxes() {
  auto caption = [this](const std::string& caption_path, const std::string& text) {
    tcl.call(styled({"message", caption_path, "-text", text, "-width", "100"}, {looks::kText}));
    tcl.call({"pack", caption_path, "-side", "top"});
  };
  caption(view + ".name_caption", "電子書名稱");
  // These text widgets can hold several lines. Tk ends their content with a newline of its own,
  // which text_of leaves out by reading up to "end-1c".
  tcl.call({"text", name, "-height", "5", "-width", "40"});
  tcl.call({"pack", name});
  caption(view + ".path_caption", "執行檔路徑");
  tcl.call({"text", path, "-height", "5", "-width", "40"});
  tcl.call({"pack", path});
}

void Corvane::EditBookWindow::make_advice() {
  const std::string blanks(8, ' ');
  // This text only advises; the actual test of an entry is settings::check_book_entry, called when
  // the add button is pressed.
  const std::string info = "\n" + blanks + "電子書路徑不能出現特殊字符\n" + blanks +
                           "(如 \"'\", '\"', \"\\\", \"*\", \"%\", \"~\")\n" + blanks +
                           "如果路徑包含特殊字符可能\n" + blanks + "在啟動電子書時失敗\n" + blanks;
  const std::string info_layout = view + ".info_layout";
  tcl.call(styled({"label", info_layout, "-text", info}, {looks::kText}));
  tcl.call({"pack", info_layout, "-padx", "10", "-pady", "10"});
}

void Corvane::EditBookWindow::make_buttons() {
  const std::string add_btn = view + ".add_btn";
  tcl.call(styled({"button", add_btn, "-text", "立即新增!", "-padx", "100", "-pady", "10",
                   "-command", command("add_book", &EditBookWindow::add_book)},
                  {looks::kBlueButton}));
  const std::string delete_btn = view + ".delete_btn";
  tcl.call(styled({"button", delete_btn, "-text", "刪除電子書", "-padx", "98", "-pady", "10",
                   "-command", command("del_book", &EditBookWindow::del_book)},
                  {looks::kRedButton}));
  tcl.call({"pack", add_btn, "-padx", "10", "-pady", "10"});
  tcl.call({"pack", delete_btn, "-padx", "10", "-pady", "10"});
}

void Corvane::EditBookWindow::add_book() {
  // Passes the widgets' paths, not their contents; the callee reads the boxes. A ConfigError
  // passes through here after its box, so the rows below change only if the file was written.
  app.add_book_to_config(view, name, path);
  const std::string og_name = app.text_of(name);
  const std::string og_path = app.text_of(path);
  // The same test under which add_book_to_config refused: a row exactly when it wrote.
  if (settings::check_book_entry(og_name, og_path) != settings::EntryProblem::none) return;
  std::vector<std::string> items = rows();
  items.push_back(row_text(og_name, og_path));
  set_rows(items);
}

void Corvane::EditBookWindow::del_book() {
  std::optional<std::size_t> row = app.selected_book_row(view, listbox);
  if (!row || *row >= app.book_name_list.size() || *row >= app.book_executable_list.size()) {
    return;
  }
  const std::string book_name = app.book_name_list[*row];
  const std::string book_path = app.book_executable_list[*row];
  const std::string full_info = row_text(book_name, book_path);
  std::vector<std::string> items = rows();
  // The rows are those of the moment the window opened: when the selected one no longer
  // shows the e-book at its position, deleting would remove another e-book.
  if (*row >= items.size() || items[*row] != full_info) return;
  // The list and the rows change only once the file no longer holds the e-book.
  if (!delete_from_file(book_name, book_path)) return;
  // The size test above keeps this offset within both vectors; erasing at the same position in
  // each keeps names and paths paired.
  const auto position = static_cast<std::ptrdiff_t>(*row);
  app.book_name_list.erase(app.book_name_list.begin() + position);
  app.book_executable_list.erase(app.book_executable_list.begin() + position);
  // The search can't come back empty: items[*row] was found equal to full_info above, and items is
  // a local copy that nothing has changed since.
  items.erase(std::find(items.begin(), items.end(), full_info));
  set_rows(items);
}

// Only a ConfigError becomes a box and false. Any other exception leaves through del_book before
// it has touched the vectors or the rows.
bool Corvane::EditBookWindow::delete_from_file(const std::string& book_name,
                                               const std::string& book_path) {
  try {
    app.delete_book(book_name, book_path);
    return true;
  } catch (const settings::ConfigError& error) {
    app.dialogs_->show_error("錯誤", std::string("無法刪除電子書! ") + error.what());
    app.dialogs_->force_focus(view);
    return false;
  }
}

}  // namespace app
