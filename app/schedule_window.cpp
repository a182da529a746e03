// The schedule window: records an e-book and a time as an automatic-opening line of the
// settings file. Nothing opens it yet; the "排程" button only shows its notice.

#include <memory>

#include "app/corvane.h"
#include "app/looks.h"
#include "tk/placeholder_entry.h"
#include "tools/schedule_time.h"

namespace app {

using looks::styled;

namespace {

const char* const kPlaceholder = "請輸入內容...";

}  // namespace

void Corvane::automatic_window() {
  tk::Interp& tcl = *interp_;
  const std::string auto_window =
      create_secondary_window("auto_window", "排程", "600x550", clock_icon);
  no_book_in_list = book_name_list.empty();

  // The window's Tcl variables live as long as it does.
  const std::string rows = "::vellora_auto_rows" + auto_window;
  const std::string entry_var1 = "::vellora_entry_var1" + auto_window;
  const std::string entry_var2 = "::vellora_entry_var2" + auto_window;
  tcl.set_var(rows, "");
  tcl.on_destroy(auto_window, [this, rows, entry_var1, entry_var2] {
    interp_->call({"unset", "-nocomplain", rows, entry_var1, entry_var2});
  });

  const std::string frame = auto_window + ".frame";
  const std::string info_frame = auto_window + ".info_frame";
  const std::string info_name = info_frame + ".info_name";
  // The display name last selected in this window.
  auto book_name = std::make_shared<std::optional<std::string>>();

  tcl.call({"frame", frame});
  tcl.call({"pack", frame, "-padx", "20", "-pady", "20", "-side", "left"});
  const std::string list_name = frame + ".list_name";
  tcl.call(
      styled({"message", list_name, "-text", "可用電子書列表:", "-width", "100"}, {looks::kText}));
  tcl.call({"grid", list_name, "-row", "0", "-column", "0", "-sticky", "w", "-padx", "5"});
  const std::string listbox = frame + ".listbox";
  tcl.call(styled({"listbox", listbox, "-height", "27", "-width", "45", "-listvariable", rows},
                  {looks::kText}));
  tcl.call({"grid", listbox, "-row", "1", "-column", "0", "-padx", "5", "-pady", "5"});

  auto show_selected = [this, listbox, info_name, book_name](const tk::Args&) {
    std::vector<std::string> selection =
        interp_->split_list(interp_->call({listbox, "curselection"}));
    if (selection.empty()) {
      log_ << "警告: 無法從listbox取得現在選取的項目。 沒有任何一列被選取" << std::endl;
      return std::string();
    }
    // The rows are those of the moment the window opened; the name is that of the list now.
    const std::size_t row = std::stoul(selection.front());
    if (row >= book_name_list.size()) return std::string();
    *book_name = book_name_list[row];
    interp_->call({info_name, "configure", "-text", "目前已選擇:\n " + **book_name});
    return std::string();
  };
  tcl.call({"bind", listbox, "<<ListboxSelect>>",
            tcl.create_command("show_selected", show_selected, auto_window)});
  std::vector<std::string> names = book_name_list;
  if (names.empty()) names.push_back("無可用電子書");
  tcl.set_var(rows, tcl.make_list(names));

  tcl.call({"frame", info_frame});
  tcl.call({"pack", info_frame, "-padx", "20", "-side", "right"});
  auto grid_row = [&tcl](const std::string& widget, const char* row) {
    tcl.call({"grid", widget, "-row", row, "-column", "0", "-padx", "10", "-pady", "10"});
  };
  tcl.call(styled({"message", info_name, "-text", "尚未選擇", "-width", "100"}, {looks::kText}));
  grid_row(info_name, "0");
  const std::string infoA_label = info_frame + ".infoA_label";
  tcl.call(styled({"label", infoA_label, "-text", "開啟時間(格式A>星期:十:分)\n星期用數字1~7代替"},
                  {looks::kText}));
  grid_row(infoA_label, "1");
  tcl.set_var(entry_var1, kPlaceholder);
  const std::string entry1 = info_frame + ".entry1";
  tcl.call(styled({"entry", entry1, "-textvariable", entry_var1}, {looks::kHintEntry}));
  grid_row(entry1, "2");
  const std::string infoB_label = info_frame + ".infoB_label";
  tcl.call(
      styled({"label", infoB_label, "-text", "開啟時間(格式A>年:月:日:十:分)"}, {looks::kText}));
  grid_row(infoB_label, "3");
  tcl.set_var(entry_var2, kPlaceholder);
  const std::string entry2 = info_frame + ".entry2";
  tcl.call(styled({"entry", entry2, "-textvariable", entry_var2}, {looks::kHintEntry}));
  grid_row(entry2, "4");

  // Refuses the text with its box when it has the wrong number of parts.
  auto refused_when_misshapen = [this](tools::TimeConversion conversion) {
    if (conversion.outcome == tools::TimeOutcome::wrong_part_count) {
      dialogs_->show_error("錯誤", "解析格式失敗。");
    }
    return conversion;
  };
  auto do_convert_time_a = [refused_when_misshapen](const std::string& data) {
    return refused_when_misshapen(tools::convert_time_a(data, tools::local_now()));
  };
  auto do_convert_time_b = [refused_when_misshapen](const std::string& data) {
    return refused_when_misshapen(tools::convert_time_b(data));
  };
  auto add_auto_open = [this, book_name, do_convert_time_a, do_convert_time_b](const tk::Args&) {
    if (!*book_name) {
      dialogs_->show_error("錯誤", "尚未選擇電子書。");
      return std::string();
    }
    if (timeA && timeB) {
      dialogs_->show_error("錯誤", "無法同時使用兩種格式!");
      timeA.reset();
      timeB.reset();
      return std::string();
    }
    std::optional<std::string> time_data;
    if (timeA || timeB) {
      tools::TimeConversion conversion =
          timeA ? do_convert_time_a(*timeA) : do_convert_time_b(*timeB);
      // A part that is no whole number or a time that does not exist ends the add unreported.
      if (conversion.outcome == tools::TimeOutcome::no_such_time) return std::string();
      if (conversion.outcome == tools::TimeOutcome::converted) time_data = conversion.time_data;
    }
    if (!time_data) {
      dialogs_->show_error("錯誤", "轉換時間格式失敗。");
      return std::string();
    }
    log_ << "Time : " << *time_data << std::endl;
    try {
      write_new_line_to_config("AutoOpen>[" + **book_name + "]~[" + *time_data + "]");
    } catch (const std::exception& error) {
      dialogs_->show_error("錯誤", std::string("寫入設定檔失敗! ") + error.what());
      return std::string();
    }
    dialogs_->show_info("資訊",
                        "電子書 " + **book_name + " 將會在時間 " + *time_data + " 自動開啟!");
    return std::string();
  };
  const std::string add_auto_btn = info_frame + ".add_auto_btn";
  tcl.call(styled({"button", add_auto_btn, "-text", "添加至排程", "-command",
                   tcl.create_command("add_auto_open", add_auto_open, auto_window)},
                  {looks::kPadded, looks::kBlueButton}));
  grid_row(add_auto_btn, "5");

  timeA.reset();
  timeB.reset();

  // The placeholder clears on focus in and comes back when the entry is left empty; Enter
  // confirms the entry's text as the time that counts.
  auto bind_entry = [this, &tcl, auto_window](const std::string& entry, const std::string& variable,
                                              std::optional<std::string> Corvane::*time,
                                              const char* suffix) {
    auto add_new_filter_name = [this, entry, time](const tk::Args&) {
      std::string text = interp_->call({entry, "get"});
      if (!text.empty()) {
        this->*time = text;
        log_ << text << std::endl;
      }
      return std::string();
    };
    const std::string stem(suffix);
    tk::bind_placeholder(tcl, entry, variable, kPlaceholder, auto_window, stem);
    tcl.call({"bind", entry, "<Return>",
              tcl.create_command("add_new_filter_name" + stem, add_new_filter_name, auto_window)});
  };
  bind_entry(entry1, entry_var1, &Corvane::timeA, "_e1");
  bind_entry(entry2, entry_var2, &Corvane::timeB, "_e2");
  fit_secondary_window(auto_window);
}

}  // namespace app
