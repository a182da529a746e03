// The search progress window "搜索模式" and the search worker that walks the tree behind it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "app/corvane.h"
#include "app/looks.h"
#include "app/window_state.h"
#include "platform/console.h"
#include "settings/text.h"
#include "tk/worker_feed.h"
#include "tools/search_walk.h"
#include "tools/workers.h"

namespace app {

namespace {

constexpr auto kStartDelay = std::chrono::seconds(2);

// The state of one search, shared by the window's close handler and the worker.
struct SearchRun {
  std::string search_path;
  std::vector<std::string> filter_list;
  bool must_be_executable = true;
  std::string search_window;
  std::string progress;
  std::atomic<bool> end_event = false;
  std::function<void(const std::string&)> on_search_folder;
};

// What the worker holds. It never reaches the application object itself: its Tk work goes
// through the GUI-thread queue, which fails at once when the main window is gone, and its console
// lines go straight to the console's writer.
struct SearchWorker {
  std::shared_ptr<SearchRun> run;
  std::shared_ptr<tk::GuiThread> gui;
  tk::LabelFeed label;
  std::shared_ptr<platform::Console> console;
  tools::Workers::Stop stop;
  // GUI thread: destroys the window, then appends the hits to the found list.
  std::function<void(std::vector<std::string>)> finish;
};

// The walk. Returns the found entries, or nothing when the search was stopped.
std::optional<std::vector<std::string>> search_file(SearchWorker& worker) {
  SearchRun& run = *worker.run;
  platform::Console& console = *worker.console;
  std::vector<std::string> found;
  tools::WalkVisitor visitor;
  visitor.enter_folder = [&](const std::string& folder) {
    // The program is ending: nobody is left to report to.
    if (worker.gui->closed() || worker.stop.requested()) return false;
    if (run.end_event) {
      console.write_waiting("[info] 搜索執行緒中止!\n");
      return false;
    }
    if (run.on_search_folder) run.on_search_folder(folder);
    return true;
  };
  visitor.visit_file = [&](const std::string& folder, const std::string& file_name) {
    std::string path = tools::join_path(folder, file_name);
    // A name that is not UTF-8 can be neither printed as text nor stored in the settings file.
    if (settings::text::find_invalid_utf8(path)) return;
    console.write_waiting(path + '\n');
    try {
      worker.label.set_text(path);
    } catch (const tk::TclError&) {
      return;  // the window is gone: the rest of this folder is only printed
    }
    tools::NameParts parts = tools::split_extension(file_name);
    if (!tools::is_search_hit(parts, run.filter_list, run.must_be_executable)) return;
    found.push_back(tools::found_entry(folder, path, parts.base));
  };
  if (!tools::walk_tree(run.search_path, visitor)) return std::nullopt;
  return found;
}

void start_progress(SearchWorker& worker) {
  if (worker.stop.sleep_for(kStartDelay)) return;
  worker.gui->call_tcl({worker.run->progress, "start", "5"});
  std::optional<std::vector<std::string>> found = search_file(worker);
  if (!found) return;
  worker.gui->call([&] { worker.finish(std::move(*found)); });
}

// GUI thread, at the end of a walk: the progress window goes, and the hits join the found list
// of the quick search window opened last.
void finish_search(Corvane& app, const std::string& search_window, std::vector<std::string> found) {
  app.interp().call({"destroy", search_window});
  if (found.empty() || app.found_list.empty()) return;
  std::vector<std::string> words = {"lappend", app.found_list};
  words.insert(words.end(), found.begin(), found.end());
  app.interp().call(words);
}

}  // namespace

// The modal progress window of one search.
struct Corvane::SearchProgressWindow : WindowState<SearchProgressWindow> {
  SearchProgressWindow(Corvane& app, std::string view, std::shared_ptr<SearchRun> run)
      : WindowState(*app.interp_, std::move(view)), app(app), run(std::move(run)) {}

  Corvane& app;
  std::shared_ptr<SearchRun> run;
  const std::string label = view + ".label";

  // The building steps, in order.
  void make_widgets();
  void start_worker();
  void bind_close();

  // The close request's handler: the walk stops at its next folder.
  void do_close_window();
};

void Corvane::search_book(const std::string& in_window, const std::string& search_path,
                          std::optional<std::vector<std::string>> filter_list,
                          bool must_be_executable) {
  auto run = std::make_shared<SearchRun>();
  run->search_path = search_path;
  if (filter_list) run->filter_list = std::move(*filter_list);
  run->must_be_executable = must_be_executable;
  run->on_search_folder = environment_.on_search_folder;
  run->search_window =
      create_secondary_window("search_window", "搜索模式", "400x150", search_icon, in_window);
  run->progress = run->search_window + ".progress";

  auto window = std::make_shared<SearchProgressWindow>(*this, run->search_window, run);
  window->make_widgets();
  window->start_worker();
  window->bind_close();
}

void Corvane::SearchProgressWindow::make_widgets() {
  tcl.call({"grab", "set", view});
  tcl.call({"wm", "attributes", view, "-topmost", "1"});
  tcl.call({"grid", "columnconfigure", view, "0", "-weight", "1"});
  tcl.call({"grid", "rowconfigure", view, "1", "-weight", "1"});

  tcl.call(
      looks::styled({"label", label, "-text", "等待中....", "-anchor", "center"}, {looks::kText}));
  tcl.call({"grid", label, "-row", "0", "-column", "0"});
  tcl.call({"ttk::progressbar", run->progress, "-length", "350", "-mode", "determinate"});
  tcl.call({"grid", run->progress, "-row", "1", "-column", "0", "-pady", "20"});
  app.fit_secondary_window(view);
}

void Corvane::SearchProgressWindow::start_worker() {
  auto worker = std::make_unique<SearchWorker>(
      SearchWorker{run, app.gui_, tk::LabelFeed(tcl, *app.gui_, label), app.environment_.console,
                   app.workers_.stop(), std::bind_front(finish_search, std::ref(app), view)});
  try {
    std::thread thread([worker = std::move(worker), ticket = app.workers_.enter()]() mutable {
      try {
        start_progress(*worker);
      } catch (...) {
        // An error ends the worker; its window stays until the user closes it.
      }
      // What it holds goes first: the program may end as soon as it has left.
      worker.reset();
      ticket.leave();
    });
    app.search_thread = thread.get_id();
    thread.detach();
  } catch (const std::system_error& error) {
    app.dialogs_->show_error("錯誤", std::string("無法啟動搜索執行緒。 ") + error.what());
  }
}

void Corvane::SearchProgressWindow::bind_close() {
  tcl.call({"wm", "protocol", view, "WM_DELETE_WINDOW",
            command("do_close_window", &SearchProgressWindow::do_close_window)});
}

void Corvane::SearchProgressWindow::do_close_window() {
  run->end_event = true;
  tcl.call({"destroy", view});
}

}  // namespace app
