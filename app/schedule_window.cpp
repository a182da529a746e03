// The schedule window: records an e-book and a time as an automatic-opening line of the
// settings file. Nothing opens it yet; the "排程" button only shows its notice.

#include <memory>

#include "app/corvane.h"
#include "app/looks.h"
#include "app/window_state.h"
#include "tk/placeholder_entry.h"
#include "tools/schedule_time.h"

namespace app {

using looks::styled;

namespace {

const char* const kPlaceholder = "請輸入內容...";

}  // namespace

// One schedule window: its widgets, its Tcl variables and the e-book chosen in it.
struct Corvane::ScheduleWindow : WindowState<ScheduleWindow> {
  ScheduleWindow(Corvane& app, std::string view)
      : WindowState(*app.interp_, std::move(view)), app(app) {}

  Corvane& app;
  // The window's Tcl variables live as long as it does.
  const std::string rows = "::vellora_auto_rows" + view;
  const std::string entry_var1 = "::vellora_entry_var1" + view;
  const std::string entry_var2 = "::vellora_entry_var2" + view;
  const std::string frame = view + ".frame";
  const std::string listbox = frame + ".listbox";
  const std::string info_frame = view + ".info_frame";
  const std::string info_name = info_frame + ".info_name";
  const std::string entry1 = info_frame + ".entry1";  // format A
  const std::string entry2 = info_frame + ".entry2";  // format B
  // The display name last selected in this window.
  std::optional<std::string> book_name;

  // The building steps, in order.
  void keep_variables();
  void make_book_list();
  void make_time_column();
  void bind_entries();

  // The handlers.
  void show_selected();
  void add_auto_open();
  // Named after the quick search's Enter handler on purpose.
  void add_new_filter_name_e1() { confirm_time(entry1, app.timeA); }
  void add_new_filter_name_e2() { confirm_time(entry2, app.timeB); }

  // Enter in an entry: its text becomes the time that counts.
  void confirm_time(const std::string& entry, std::optional<std::string>& time);
  tools::TimeConversion do_convert_time_a(const std::string& data);
  tools::TimeConversion do_convert_time_b(const std::string& data);
  // Refuses the text with its box when it has the wrong number of parts.
  tools::TimeConversion refused_when_misshapen(tools::TimeConversion conversion);
  // Writes the line and confirms it; a failed write says why.
  void record(const std::string& time_data);
};

void Corvane::automatic_window() {
  auto window = std::make_shared<ScheduleWindow>(
      *this, create_secondary_window("auto_window", "排程", "600x550", clock_icon));
  no_book_in_list = book_name_list.empty();
  window->keep_variables();
  window->make_book_list();
  window->make_time_column();
  timeA.reset();
  timeB.reset();
  window->bind_entries();
  fit_secondary_window(window->view);
}

void Corvane::ScheduleWindow::keep_variables() {
  tcl.set_var(rows, "");
  tcl.on_destroy(view, [&tcl = tcl, rows = rows, entry_var1 = entry_var1, entry_var2 = entry_var2] {
    tcl.call({"unset", "-nocomplain", rows, entry_var1, entry_var2});
  });
}

// The left column: the e-books as they are when the window opens.
void Corvane::ScheduleWindow::make_book_list() {
  tcl.call({"frame", frame});
  tcl.call({"pack", frame, "-padx", "20", "-pady", "20", "-side", "left"});
  const std::string list_name = frame + ".list_name";
  tcl.call(
      styled({"message", list_name, "-text", "可用電子書列表:", "-width", "100"}, {looks::kText}));
  tcl.call({"grid", list_name, "-row", "0", "-column", "0", "-sticky", "w", "-padx", "5"});
  tcl.call(styled({"listbox", listbox, "-height", "27", "-width", "45", "-listvariable", rows},
                  {looks::kText}));
  tcl.call({"grid", listbox, "-row", "1", "-column", "0", "-padx", "5", "-pady", "5"});

  tcl.call({"bind", listbox, "<<ListboxSelect>>",
            command("show_selected", &ScheduleWindow::show_selected)});
  std::vector<std::string> names = app.book_name_list;
  if (names.empty()) names.push_back("無可用電子書");
  tcl.set_var(rows, tcl.make_list(names));
}

// The right column: the choice, the two time forms and the button, in rows 0 to 5.
void Corvane::ScheduleWindow::make_time_column() {
  tcl.call({"frame", info_frame});
  tcl.call({"pack", info_frame, "-padx", "20", "-side", "right"});
  auto grid_row = [this](const std::string& widget, const char* row) {
    tcl.call({"grid", widget, "-row", row, "-column", "0", "-padx", "10", "-pady", "10"});
  };
  tcl.call(styled({"message", info_name, "-text", "尚未選擇", "-width", "100"}, {looks::kText}));
  grid_row(info_name, "0");
  // Kept as written on purpose: "十" for the hour, and "1~7" though weekdays count from 0.
  const std::string infoA_label = info_frame + ".infoA_label";
  tcl.call(styled({"label", infoA_label, "-text", "開啟時間(格式A>星期:十:分)\n星期用數字1~7代替"},
                  {looks::kText}));
  grid_row(infoA_label, "1");
  tcl.set_var(entry_var1, kPlaceholder);
  tcl.call(styled({"entry", entry1, "-textvariable", entry_var1}, {looks::kHintEntry}));
  grid_row(entry1, "2");
  // "格式A" on the format B caption as well, kept on purpose.
  const std::string infoB_label = info_frame + ".infoB_label";
  tcl.call(
      styled({"label", infoB_label, "-text", "開啟時間(格式A>年:月:日:十:分)"}, {looks::kText}));
  grid_row(infoB_label, "3");
  tcl.set_var(entry_var2, kPlaceholder);
  tcl.call(styled({"entry", entry2, "-textvariable", entry_var2}, {looks::kHintEntry}));
  grid_row(entry2, "4");
  const std::string add_auto_btn = info_frame + ".add_auto_btn";
  tcl.call(styled({"button", add_auto_btn, "-text", "添加至排程", "-command",
                   command("add_auto_open", &ScheduleWindow::add_auto_open)},
                  {looks::kPadded, looks::kBlueButton}));
  grid_row(add_auto_btn, "5");
}

// The placeholder clears on focus in and comes back when the entry is left empty; Enter
// confirms the entry's text as the time that counts.
void Corvane::ScheduleWindow::bind_entries() {
  tk::bind_placeholder(tcl, entry1, entry_var1, kPlaceholder, view, "_e1");
  tcl.call({"bind", entry1, "<Return>",
            command("add_new_filter_name_e1", &ScheduleWindow::add_new_filter_name_e1)});
  tk::bind_placeholder(tcl, entry2, entry_var2, kPlaceholder, view, "_e2");
  tcl.call({"bind", entry2, "<Return>",
            command("add_new_filter_name_e2", &ScheduleWindow::add_new_filter_name_e2)});
}

void Corvane::ScheduleWindow::show_selected() {
  std::vector<std::string> selection = tcl.split_list(tcl.call({listbox, "curselection"}));
  if (selection.empty()) {
    app.log_ << "警告: 無法從listbox取得現在選取的項目。 沒有任何一列被選取" << std::endl;
    return;
  }
  // The rows are those of the moment the window opened; the name is that of the list now.
  const std::size_t row = std::stoul(selection.front());
  if (row >= app.book_name_list.size()) return;
  book_name = app.book_name_list[row];
  tcl.call({info_name, "configure", "-text", "目前已選擇:\n " + *book_name});
}

void Corvane::ScheduleWindow::add_auto_open() {
  std::optional<std::string>& timeA = app.timeA;
  std::optional<std::string>& timeB = app.timeB;
  if (!book_name) {
    app.dialogs_->show_error("錯誤", "尚未選擇電子書。");
    return;
  }
  if (timeA && timeB) {
    app.dialogs_->show_error("錯誤", "無法同時使用兩種格式!");
    timeA.reset();
    timeB.reset();
    return;
  }
  std::optional<std::string> time_data;
  if (timeA || timeB) {
    tools::TimeConversion conversion =
        timeA ? do_convert_time_a(*timeA) : do_convert_time_b(*timeB);
    // A part that is no whole number or a time that does not exist ends the add unreported.
    if (conversion.outcome == tools::TimeOutcome::no_such_time) return;
    if (conversion.outcome == tools::TimeOutcome::converted) time_data = conversion.time_data;
  }
  if (!time_data) {
    app.dialogs_->show_error("錯誤", "轉換時間格式失敗。");
    return;
  }
  app.log_ << "Time : " << *time_data << std::endl;
  record(*time_data);
}

void Corvane::ScheduleWindow::confirm_time(const std::string& entry,
                                           std::optional<std::string>& time) {
  std::string text = tcl.call({entry, "get"});
  if (text.empty()) return;
  time = text;
  app.log_ << text << std::endl;
}

tools::TimeConversion Corvane::ScheduleWindow::do_convert_time_a(const std::string& data) {
  return refused_when_misshapen(tools::convert_time_a(data, tools::local_now()));
}

tools::TimeConversion Corvane::ScheduleWindow::do_convert_time_b(const std::string& data) {
  return refused_when_misshapen(tools::convert_time_b(data));
}

tools::TimeConversion Corvane::ScheduleWindow::refused_when_misshapen(
    tools::TimeConversion conversion) {
  if (conversion.outcome == tools::TimeOutcome::wrong_part_count) {
    app.dialogs_->show_error("錯誤", "解析格式失敗。");
  }
  return conversion;
}

void Corvane::ScheduleWindow::record(const std::string& time_data) {
  try {
    app.write_new_line_to_config("AutoOpen>[" + *book_name + "]~[" + time_data + "]");
  } catch (const std::exception& error) {
    app.dialogs_->show_error("錯誤", std::string("寫入設定檔失敗! ") + error.what());
    return;
  }
  app.dialogs_->show_info("資訊",
                          "電子書 " + *book_name + " 將會在時間 " + time_data + " 自動開啟!");
}

}  // namespace app
