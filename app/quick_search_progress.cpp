// The search progress window "搜索模式" and the search worker that walks the tree behind it.

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "app/corvane.h"
#include "app/looks.h"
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

}  // namespace

void Corvane::search_book(const std::string& in_window, const std::string& search_path,
                          std::optional<std::vector<std::string>> filter_list,
                          bool must_be_executable) {
  tk::Interp& tcl = *interp_;
  auto run = std::make_shared<SearchRun>();
  run->search_path = search_path;
  if (filter_list) run->filter_list = std::move(*filter_list);
  run->must_be_executable = must_be_executable;
  run->on_search_folder = environment_.on_search_folder;

  const std::string search_window =
      create_secondary_window("search_window", "搜索模式", "400x150", search_icon, in_window);
  run->search_window = search_window;
  tcl.call({"grab", "set", search_window});
  tcl.call({"wm", "attributes", search_window, "-topmost", "1"});
  tcl.call({"grid", "columnconfigure", search_window, "0", "-weight", "1"});
  tcl.call({"grid", "rowconfigure", search_window, "1", "-weight", "1"});

  const std::string label = search_window + ".label";
  tcl.call(
      looks::styled({"label", label, "-text", "等待中....", "-anchor", "center"}, {looks::kText}));
  tcl.call({"grid", label, "-row", "0", "-column", "0"});
  run->progress = search_window + ".progress";
  tcl.call({"ttk::progressbar", run->progress, "-length", "350", "-mode", "determinate"});
  tcl.call({"grid", run->progress, "-row", "1", "-column", "0", "-pady", "20"});
  fit_secondary_window(search_window);

  auto worker = std::make_shared<SearchWorker>(
      SearchWorker{run, gui_, tk::LabelFeed(tcl, *gui_, label), environment_.console,
                   workers_.stop(), [this, search_window](std::vector<std::string> found) {
                     interp_->call({"destroy", search_window});
                     if (found.empty() || found_list.empty()) return;
                     std::vector<std::string> words = {"lappend", found_list};
                     words.insert(words.end(), found.begin(), found.end());
                     interp_->call(words);
                   }});
  try {
    std::thread thread([worker, ticket = workers_.enter()]() mutable {
      try {
        start_progress(*worker);
      } catch (...) {
        // An error ends the worker; its window stays until the user closes it.
      }
      ticket.leave();
    });
    search_thread = thread.get_id();
    thread.detach();
  } catch (const std::system_error& error) {
    dialogs_->show_error("錯誤", std::string("無法啟動搜索執行緒。 ") + error.what());
  }

  auto do_close_window = [this, run](const tk::Args&) {
    run->end_event = true;
    interp_->call({"destroy", run->search_window});
    return std::string();
  };
  tcl.call({"wm", "protocol", search_window, "WM_DELETE_WINDOW",
            tcl.create_command("do_close_window", do_close_window, search_window)});
}

}  // namespace app
