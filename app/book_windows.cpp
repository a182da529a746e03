// The two windows that list the e-books: the open window with its launcher, and the add and
// delete window.

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/corvane.h"
#include "app/looks.h"
#include "tk/window_icon.h"

namespace app {

using looks::styled;

namespace {

const char* const kNoBooksRow = "無可用電子書";

std::string row_text(const std::string& name, const std::string& path) { return name + ">" + path; }

// The single selected row, or nothing when none or several are selected.
std::optional<std::size_t> selected_row(tk::Interp& tcl, const std::string& listbox) {
  std::vector<std::string> selection = tcl.split_list(tcl.call({listbox, "curselection"}));
  if (selection.size() != 1) return std::nullopt;
  return static_cast<std::size_t>(std::stoul(selection[0]));
}

}  // namespace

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
  tcl.call({"wm", "resizable", view, "0", "0"});
  return view;
}

void Corvane::fit_secondary_window(const std::string& view, int min_width, int min_height) {
  tk::Interp& tcl = *interp_;
  tcl.call({"update", "idletasks"});
  int width = 0;
  int height = 0;
  if (std::sscanf(tcl.call({"wm", "geometry", view}).c_str(), "%dx%d", &width, &height) != 2) {
    return;
  }
  int wanted_width = std::max({width, min_width, std::stoi(tcl.call({"winfo", "reqwidth", view}))});
  int wanted_height =
      std::max({height, min_height, std::stoi(tcl.call({"winfo", "reqheight", view}))});
  if (wanted_width == width && wanted_height == height) return;
  tcl.call(
      {"wm", "geometry", view, std::to_string(wanted_width) + "x" + std::to_string(wanted_height)});
}

std::optional<std::size_t> Corvane::selected_book_row(const std::string& view,
                                                      const std::string& listbox) {
  if (no_book_in_list) {
    dialogs_->show_error("錯誤", "無可用電子書。");
    dialogs_->force_focus(view);
    return std::nullopt;
  }
  return selected_row(*interp_, listbox);
}

void Corvane::open_book_window() {
  tk::Interp& tcl = *interp_;
  const std::string open_book_view =
      create_secondary_window("open_book", "OpenBook", "480x320", open_book_icon);

  const std::string listbox = open_book_view + ".listbox";
  tcl.call(styled({"listbox", listbox}, {looks::kText}));
  tcl.call({"pack", listbox, "-side", "top", "-fill", "both", "-expand", "1"});

  std::size_t index = 0;
  if (!book_name_list.empty()) {
    no_book_in_list = false;
    for (const std::string& name : book_name_list) {
      tcl.call({listbox, "insert", "end", name});
      ++index;
    }
  } else {
    no_book_in_list = true;
    tcl.call({listbox, "insert", "end", kNoBooksRow});
  }

  std::string now_selected_message;
  if (no_book_in_list) {
    tcl.call({"message", open_book_view + ".closed", "-text", "選擇框已關閉"});
    tcl.call({"pack", open_book_view + ".closed", "-side", "left"});
  } else {
    now_selected_message = open_book_view + ".now_selected_message";
    tcl.call({"message", now_selected_message, "-text", "尚未選擇"});
    tcl.call({"pack", now_selected_message, "-side", "left"});
  }
  tcl.call({"message", open_book_view + ".count", "-text",
            "電子書數量 " + std::to_string(book_name_list.size())});
  tcl.call({"pack", open_book_view + ".count", "-side", "right"});

  auto show_selected = [this, listbox, now_selected_message, index](const tk::Args&) {
    if (no_book_in_list) return std::string();
    std::optional<std::size_t> row = selected_row(*interp_, listbox);
    if (!row || index == 0) return std::string();
    if (*row >= book_name_list.size()) return std::string();
    booK_name = book_name_list[*row];
    interp_->call({now_selected_message, "configure", "-text", "目前已選擇: " + booK_name});
    return std::string();
  };
  auto do_open_book = [this, open_book_view, listbox](const tk::Args&) {
    std::optional<std::size_t> row = selected_book_row(open_book_view, listbox);
    if (!row) return std::string();
    try {
      // The rows are those of the moment the window opened: start only the e-book the row
      // shows, never another one that has moved to its position since.
      const std::string& name = book_name_list.at(*row);
      const std::string& path = book_executable_list.at(*row);
      if (interp_->call({listbox, "get", std::to_string(*row)}) != name) {
        throw std::out_of_range("the row no longer names this e-book");
      }
      open_book(open_book_view, name, path);
    } catch (const std::exception&) {
      dialogs_->show_error("錯誤", "無法找到指定的電子書對應目錄。");
      dialogs_->force_focus(open_book_view);
    }
    return std::string();
  };

  const std::string btn = open_book_view + ".btn";
  tcl.call(styled({"button", btn, "-text", "開啟電子書", "-anchor", "se", "-command",
                   tcl.create_command("do_open_book", do_open_book, open_book_view)},
                  {looks::kPadded, looks::kBlueButton}));
  tcl.call({"pack", btn, "-side", "bottom"});
  tcl.call({"bind", listbox, "<<ListboxSelect>>",
            tcl.create_command("show_selected", show_selected, open_book_view)});
  fit_secondary_window(open_book_view);
}

void Corvane::open_book(const std::string& focus_window, const std::string& book_name,
                        const std::string& book_path) {
  try {
    children_.adopt(platform::start_process(book_path));
    watch_children();
  } catch (const platform::SpawnError& error) {
    dialogs_->show_error("錯誤", "無法開啟電子書 " + book_name + " \n 未知錯誤: " + error.what());
    dialogs_->force_focus(focus_window);
  }
}

void Corvane::edit_book() {
  tk::Interp& tcl = *interp_;
  const std::string edit_book_view =
      create_secondary_window("edit_book", "新增電子書", "700x500", corvane);

  // The list box's rows live in this variable as a proper Tcl list, so every row keeps its text.
  const std::string exists_books = "::vellora_exists_books" + edit_book_view;
  tcl.set_var(exists_books, "");
  tcl.on_destroy(edit_book_view, [this, exists_books] {
    interp_->call({"unset", "-nocomplain", exists_books});
  });
  no_book_in_list = book_name_list.empty();

  const std::string list_name = edit_book_view + ".list_name";
  tcl.call(
      styled({"message", list_name, "-text", "可用電子書列表:", "-width", "100"}, {looks::kText}));
  tcl.call({"pack", list_name, "-anchor", "nw", "-side", "top", "-padx", "10", "-pady", "10"});

  const std::string listbox = edit_book_view + ".listbox";
  tcl.call(
      styled({"listbox", listbox, "-height", "27", "-width", "50", "-listvariable", exists_books},
             {looks::kText}));
  tcl.call({"pack", listbox, "-side", "left", "-padx", "10", "-pady", "10", "-anchor", "w"});

  std::vector<std::string> rows;
  for (std::size_t i = 0; i < book_name_list.size() && i < book_executable_list.size(); ++i) {
    rows.push_back(row_text(book_name_list[i], book_executable_list[i]));
  }
  if (rows.empty()) rows.push_back(kNoBooksRow);
  tcl.set_var(exists_books, tcl.make_list(rows));

  auto caption = [&](const std::string& path, const std::string& text) {
    tcl.call(styled({"message", path, "-text", text, "-width", "100"}, {looks::kText}));
    tcl.call({"pack", path, "-side", "top"});
  };
  caption(edit_book_view + ".name_caption", "電子書名稱");
  const std::string name = edit_book_view + ".name";
  tcl.call({"text", name, "-height", "5", "-width", "40"});
  tcl.call({"pack", name});
  caption(edit_book_view + ".path_caption", "執行檔路徑");
  const std::string path = edit_book_view + ".path";
  tcl.call({"text", path, "-height", "5", "-width", "40"});
  tcl.call({"pack", path});

  const std::string blanks(8, ' ');
  const std::string info = "\n" + blanks + "電子書路徑不能出現特殊字符\n" + blanks +
                           "(如 \"'\", '\"', \"\\\", \"*\", \"%\", \"~\")\n" + blanks +
                           "如果路徑包含特殊字符可能\n" + blanks + "在啟動電子書時失敗\n" + blanks;
  const std::string info_layout = edit_book_view + ".info_layout";
  tcl.call(styled({"label", info_layout, "-text", info}, {looks::kText}));
  tcl.call({"pack", info_layout, "-padx", "10", "-pady", "10"});

  auto add_book = [this, edit_book_view, exists_books, name, path](const tk::Args&) {
    add_book_to_config(edit_book_view, name, path);
    std::string og_name = text_of(name);
    std::string og_path = text_of(path);
    // The same test under which add_book_to_config refused: a row exactly when it wrote.
    if (settings::check_book_entry(og_name, og_path) == settings::EntryProblem::none) {
      std::vector<std::string> items = interp_->split_list(interp_->get_var(exists_books));
      items.push_back(row_text(og_name, og_path));
      interp_->set_var(exists_books, interp_->make_list(items));
    }
    return std::string();
  };
  auto del_book = [this, edit_book_view, exists_books, listbox](const tk::Args&) {
    std::optional<std::size_t> row = selected_book_row(edit_book_view, listbox);
    if (!row) return std::string();
    if (*row >= book_name_list.size() || *row >= book_executable_list.size()) {
      return std::string();
    }
    std::string book_name = book_name_list[*row];
    std::string book_path = book_executable_list[*row];
    std::string full_info = row_text(book_name, book_path);
    std::vector<std::string> items = interp_->split_list(interp_->get_var(exists_books));
    // The rows are those of the moment the window opened: when the selected one no longer
    // shows the e-book at its position, deleting would remove another e-book.
    if (*row >= items.size() || items[*row] != full_info) return std::string();
    // The list and the rows change only once the file no longer holds the e-book.
    try {
      delete_book(book_name, book_path);
    } catch (const settings::ConfigError& error) {
      dialogs_->show_error("錯誤", std::string("無法刪除電子書! ") + error.what());
      dialogs_->force_focus(edit_book_view);
      return std::string();
    }
    book_name_list.erase(book_name_list.begin() + static_cast<std::ptrdiff_t>(*row));
    book_executable_list.erase(book_executable_list.begin() + static_cast<std::ptrdiff_t>(*row));
    items.erase(std::find(items.begin(), items.end(), full_info));
    interp_->set_var(exists_books, interp_->make_list(items));
    return std::string();
  };

  const std::string add_btn = edit_book_view + ".add_btn";
  tcl.call(styled({"button", add_btn, "-text", "立即新增!", "-padx", "100", "-pady", "10",
                   "-command", tcl.create_command("add_book", add_book, edit_book_view)},
                  {looks::kBlueButton}));
  const std::string delete_btn = edit_book_view + ".delete_btn";
  tcl.call(styled({"button", delete_btn, "-text", "刪除電子書", "-padx", "98", "-pady", "10",
                   "-command", tcl.create_command("del_book", del_book, edit_book_view)},
                  {looks::kRedButton}));
  tcl.call({"pack", add_btn, "-padx", "10", "-pady", "10"});
  tcl.call({"pack", delete_btn, "-padx", "10", "-pady", "10"});
  fit_secondary_window(edit_book_view);
}

}  // namespace app
