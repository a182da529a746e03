// The quick search window "快速搜索": the folder, the identification names, the searches and
// adding every hit to the settings file.

#include "app/corvane.h"
#include "app/looks.h"
#include "tk/placeholder_entry.h"

namespace app {

using looks::styled;

namespace {

const char* const kPlaceholder = "請輸入內容...按下Enter後即可加入列表!";

std::vector<std::string> split_row(const std::string& row) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = row.find('>', start);
    parts.push_back(row.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

void Corvane::lightweight_search_window() {
  tk::Interp& tcl = *interp_;
  const std::string lsw =
      create_secondary_window("lightweight_search", "快速搜索", "750x600", search_icon);

  const std::string sel_a_path_message = lsw + ".sel_a_path_message";
  tcl.call(styled({"label", sel_a_path_message, "-text", "請先選擇搜索路徑(不支援網路硬碟)"},
                  {looks::kText}));
  tcl.call({"pack", sel_a_path_message, "-anchor", "n", "-padx", "10", "-pady", "10"});

  const std::string path = dialogs_->choose_directory().value_or("");
  // Closed while the chooser was open: nothing is left to build in.
  if (tcl.call({"winfo", "exists", lsw}) != "1") return;
  dialogs_->force_focus(lsw);

  const std::string path_info = lsw + ".path_info";
  tcl.call(styled({"label", path_info, "-text", "將在此路徑進行搜索:"}, {looks::kText}));
  tcl.call({"pack", path_info, "-anchor", "n", "-padx", "10", "-pady", "10"});
  const std::string path_label = lsw + ".path";
  tcl.call(styled({"label", path_label, "-text", path}, {looks::kText}));
  tcl.call({"pack", path_label, "-anchor", "n"});

  const std::string frame = lsw + ".frame";
  tcl.call({"frame", frame});
  tcl.call({"pack", frame, "-side", "left", "-padx", "20", "-pady", "20"});

  // A new, empty found list for the application; the replaced one goes once its window has.
  if (!found_list.empty() && tcl.call({"winfo", "exists", found_list_window_}) != "1") {
    tcl.call({"unset", "-nocomplain", found_list});
  }
  found_list = "::vellora_found_list" + lsw;
  found_list_window_ = lsw;
  tcl.set_var(found_list, "");
  const std::string own_found_list = found_list;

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

  const std::string filter_frame = lsw + ".filter_frame";
  tcl.call({"frame", filter_frame});
  tcl.call({"pack", filter_frame, "-side", "right", "-padx", "20"});

  const std::string filter_name_list = "::vellora_filter_name_list" + lsw;
  tcl.set_var(filter_name_list, "");
  const std::string entry_var = "::vellora_entry_var" + lsw;
  tcl.set_var(entry_var, kPlaceholder);
  tcl.on_destroy(lsw, [this, filter_name_list, entry_var, own_found_list] {
    interp_->call({"unset", "-nocomplain", filter_name_list, entry_var});
    if (found_list != own_found_list) interp_->call({"unset", "-nocomplain", own_found_list});
  });

  const std::string filter_info = filter_frame + ".filter_info";
  const std::string listbox = filter_frame + ".listbox";
  const std::string entry = filter_frame + ".entry";
  const std::string search_btn = filter_frame + ".search_btn";
  const std::string add_all_btn = filter_frame + ".add_all_btn";

  auto do_search_book = [this, lsw, path, filter_name_list](const tk::Args&) {
    search_book(lsw, path, interp_->split_list(interp_->get_var(filter_name_list)));
    return std::string();
  };
  auto add_all_to_config = [this, lsw](const tk::Args&) {
    std::vector<std::string> rows = interp_->split_list(interp_->get_var(found_list));
    if (rows.empty()) {
      dialogs_->show_error("錯誤", "找不到可用的電子書。");
    } else {
      std::size_t not_added = 0;
      for (const std::string& row : rows) {
        std::vector<std::string> parts = split_row(row);
        if (parts.size() != 2) {
          dialogs_->show_warning("警告", settings::kForbiddenCharacterWarning);
          dialogs_->force_focus(lsw);
          ++not_added;
          continue;
        }
        // The same test under which add_book_to_config refuses with its warning.
        if (settings::check_book_entry(parts[0], parts[1]) != settings::EntryProblem::none) {
          ++not_added;
        }
        // A failed write has shown its error box; the handler ends on it, claiming nothing.
        add_book_to_config(lsw, parts[0], parts[1], true, true);
      }
      refresh_config();
      if (not_added == 0) {
        dialogs_->show_info("資訊", "所有電子書已成功添加至設定檔!");
      } else {
        dialogs_->show_warning("警告", std::to_string(not_added) + " 個電子書未能添加至設定檔!");
      }
    }
    dialogs_->force_focus(lsw);
    return std::string();
  };

  tcl.call(styled({"label", filter_info, "-text", "識別名稱:"}, {looks::kText}));
  tcl.call(styled(
      {"listbox", listbox, "-width", "40", "-height", "20", "-listvariable", filter_name_list},
      {looks::kText}));
  tcl.call(styled({"entry", entry, "-textvariable", entry_var}, {looks::kHintEntry}));
  tcl.call(styled({"button", search_btn, "-text", "開始搜索", "-command",
                   tcl.create_command("do_search_book", do_search_book, lsw)},
                  {looks::kPadded, looks::kYellowButton}));
  tcl.call(styled({"button", add_all_btn, "-text", "添加至設定檔", "-command",
                   tcl.create_command("add_all_to_config", add_all_to_config, lsw)},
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

  auto add_new_filter_name = [this, entry, listbox](const tk::Args&) {
    std::string text = interp_->call({entry, "get"});
    if (!text.empty()) {
      interp_->call({listbox, "insert", "end", text});
      interp_->call({entry, "delete", "0", "end"});
    }
    return std::string();
  };
  tk::bind_placeholder(tcl, entry, entry_var, kPlaceholder, lsw);
  tcl.call({"bind", entry, "<Return>",
            tcl.create_command("add_new_filter_name", add_new_filter_name, lsw)});

  fit_secondary_window(lsw);
}

}  // namespace app
