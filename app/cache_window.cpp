// The cache window and its copy worker.

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "app/corvane.h"
#include "app/looks.h"
#include "app/window_state.h"
#include "tk/worker_feed.h"
#include "tools/cache_copy.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// The status line changes at most this often: quicker than the eye, and thousands of small files
// a second would otherwise keep the GUI thread busy redrawing it.
constexpr std::chrono::milliseconds kStatusPause{20};

// What a copy worker holds. As the search worker, it never reaches the application object: its
// Tk work and its boxes go through the GUI-thread queue, which fails every call at once when the
// main window is gone, and its console lines go straight to the console's writer.
struct CopyWorker {
  std::string source_folder;
  fs::path cache_folder;
  std::string cache_window;
  std::shared_ptr<tk::GuiThread> gui;
  std::shared_ptr<platform::Console> console;
  tools::Workers::Stop stop;
  std::function<void(const std::string& src_file)> on_cache_file;
  // Used only inside calls that `gui` runs on the GUI thread, while the main window stands.
  tk::Interp* interp = nullptr;
  tk::Dialogs* dialogs = nullptr;
};

// Body of a copy worker (never on the GUI thread): copies the tree into the cache folder, reports
// through boxes and destroys the cache window at the end.
void do_cache(const CopyWorker& worker);

}  // namespace

// One cache window: the folder it copies, chosen once when it opens, and its running bar.
struct Corvane::CacheWindow : WindowState<CacheWindow> {
  CacheWindow(Corvane& app, std::string view)
      : WindowState(*app.interp_, std::move(view)), app(app) {}

  Corvane& app;
  std::string path;
  const fs::path cache_folder = app.values_.root_dir / "cache";
  const std::string progress = view + ".progress";

  // The building steps, in order.
  void ask_for_folder();
  void make_start_button();
  void make_progress_bar();

  // The button's handler: the bar runs, and one more copy worker starts.
  void start_progress();
};

void Corvane::cache_book() {
  auto window = std::make_shared<CacheWindow>(
      *this, create_secondary_window("cache", "緩存電子書檔案", "500x320", download_icon));
  window->ask_for_folder();
  fs::create_directories(window->cache_folder);
  window->make_start_button();
  window->make_progress_bar();
}

void Corvane::CacheWindow::ask_for_folder() {
  const std::string sel_a_path_message = view + ".sel_a_path_message";
  tcl.call(looks::styled({"label", sel_a_path_message, "-text",
                          "請先選擇要緩存的電子書路徑\n(檔案夾內可包含多個電子書)\n"
                          "所有檔案將緩存到工具根目錄的cache資料夾"},
                         {looks::kText}));
  tcl.call({"pack", sel_a_path_message, "-anchor", "n", "-padx", "10", "-pady", "10"});
  path = app.dialogs_->choose_directory().value_or("");
  app.dialogs_->force_focus(view);
}

void Corvane::CacheWindow::make_start_button() {
  const std::string start_btn = view + ".start_btn";
  tcl.call(looks::styled({"button", start_btn, "-text", "開始緩存", "-command",
                          command("start_progress", &CacheWindow::start_progress)},
                         {looks::kPadded, looks::kYellowButton}));
  tcl.call({"pack", start_btn});
}

void Corvane::CacheWindow::make_progress_bar() {
  tcl.call({"ttk::progressbar", progress, "-length", "350", "-mode", "determinate"});
  tcl.call({"pack", progress, "-pady", "10", "-side", "bottom"});
}

void Corvane::CacheWindow::start_progress() {
  tcl.call({progress, "start", "5"});
  auto worker = std::make_unique<CopyWorker>(
      CopyWorker{path, cache_folder, view, app.gui_, app.environment_.console, app.workers_.stop(),
                 app.environment_.on_cache_file, app.interp_.get(), app.dialogs_.get()});
  std::thread([worker = std::move(worker), ticket = app.workers_.enter()]() mutable {
    do_cache(*worker);
    // What it holds goes first: the program may end as soon as it has left.
    worker.reset();
    ticket.leave();
  }).detach();
}

namespace {

// GUI thread, through the queue: this worker's status line in the cache window.
tk::LabelFeed make_status_label(const CopyWorker& worker) {
  return worker.gui->call([&] {
    tk::Interp& tcl = *worker.interp;
    const std::string path = tcl.unique_path(worker.cache_window, "label");
    tcl.call(
        looks::styled({"label", path, "-text", "等待中....", "-anchor", "center"}, {looks::kText}));
    tcl.call({"pack", path});
    return tk::LabelFeed(tcl, *worker.gui, path, kStatusPause);
  });
}

// Before each file: the status line and the console line; the stop between files and chunks.
tools::CacheSteps copy_steps(const CopyWorker& worker, tk::LabelFeed& label) {
  tools::CacheSteps steps;
  steps.announce = [&worker, &label](const std::string& src_file) {
    if (worker.on_cache_file) worker.on_cache_file(src_file);
    const std::string text = "拷貝" + src_file + "...";
    label.set_text(text);
    worker.console->write_waiting(text + '\n');
  };
  steps.stopped = [&worker] { return worker.stop.requested() || worker.gui->closed(); };
  return steps;
}

// The boxes at the end of a copy, one after the other, and the error log of the files that
// failed.
void report(const CopyWorker& worker, const tools::CacheErrors& result) {
  tk::GuiThread& gui = *worker.gui;
  tk::Dialogs& dialogs = *worker.dialogs;
  if (result.errors.empty()) {
    gui.call_modal([&] { dialogs.show_info("資訊", "緩存成功!"); });
    return;
  }
  gui.call_modal([&] { dialogs.show_warning("警告", "某些文件緩存失敗。"); });
  try {
    // The folder is made inside the guarded step: a failure is reported, not dropped.
    tools::save_error_log(fs::path("logs") / "error.txt", result.error_log);
    gui.call_modal([&] { dialogs.show_warning("警告", "請檢查logs/error.txt以獲得更多資訊。"); });
  } catch (const tk::GuiClosed&) {
    throw;
  } catch (const std::exception& error) {
    std::string message = std::string("儲存日誌失敗! ") + error.what();
    gui.call_modal([&] { dialogs.show_error("錯誤", message); });
  }
}

void do_cache(const CopyWorker& worker) {
  try {
    const fs::path dest_path = tools::cache_dest_path(worker.source_folder, worker.cache_folder);
    fs::create_directories(dest_path);
    tk::LabelFeed label = make_status_label(worker);
    report(worker, tools::cache_tree(worker.source_folder, worker.cache_folder, dest_path,
                                     copy_steps(worker, label)));
    worker.gui->call([&] { worker.interp->call({"destroy", worker.cache_window}); });
  } catch (const tk::GuiClosed&) {
    // The main window is gone: the program is ending.
  } catch (const tools::CopyStopped&) {
  } catch (const std::exception& error) {
    // Ends this worker only; its window stays as it is. One write, so that the lines of workers
    // ending together do not run into each other.
    const std::string line = std::string("copy worker ended: ") + error.what() + '\n';
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
  }
}

}  // namespace

}  // namespace app
