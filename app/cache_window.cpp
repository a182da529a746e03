// The cache window and its copy worker.

#include <chrono>
#include <iostream>
#include <thread>

#include "app/corvane.h"
#include "app/looks.h"
#include "tk/worker_feed.h"
#include "tools/cache_copy.h"

namespace app {

namespace fs = std::filesystem;

void Corvane::cache_book() {
  tk::Interp& tcl = *interp_;
  const std::string cache_view =
      create_secondary_window("cache", "緩存電子書檔案", "500x320", download_icon);

  const std::string sel_a_path_message = cache_view + ".sel_a_path_message";
  tcl.call(looks::styled({"label", sel_a_path_message, "-text",
                          "請先選擇要緩存的電子書路徑\n(檔案夾內可包含多個電子書)\n"
                          "所有檔案將緩存到工具根目錄的cache資料夾"},
                         {looks::kText}));
  tcl.call({"pack", sel_a_path_message, "-anchor", "n", "-padx", "10", "-pady", "10"});

  const std::string path = dialogs_->choose_directory().value_or("");
  dialogs_->force_focus(cache_view);

  const fs::path cache_folder = values_.root_dir / "cache";
  fs::create_directories(cache_folder);

  const std::string progress = cache_view + ".progress";
  auto start_progress = [this, progress, path, cache_folder, cache_view](const tk::Args&) {
    interp_->call({progress, "start", "5"});
    start_cache_thread(path, cache_folder, cache_view);
    return std::string();
  };
  const std::string start_btn = cache_view + ".start_btn";
  tcl.call(looks::styled({"button", start_btn, "-text", "開始緩存", "-command",
                          tcl.create_command("start_progress", start_progress, cache_view)},
                         {looks::kPadded, looks::kYellowButton}));
  tcl.call({"pack", start_btn});

  tcl.call({"ttk::progressbar", progress, "-length", "350", "-mode", "determinate"});
  tcl.call({"pack", progress, "-pady", "10", "-side", "bottom"});
}

void Corvane::start_cache_thread(const std::string& source_folder, const fs::path& cache_folder,
                                 const std::string& cache_window) {
  std::thread cache_thread(
      [this, source_folder, cache_folder, cache_window, ticket = workers_.enter()]() mutable {
        do_cache(source_folder, cache_folder, cache_window);
        ticket.leave();
      });
  cache_thread.detach();
}

namespace {

// The status line changes at most this often: quicker than the eye, and thousands of small files
// a second would otherwise keep the GUI thread busy redrawing it.
constexpr std::chrono::milliseconds kStatusPause{20};

}  // namespace

void Corvane::do_cache(const std::string& source_folder, const fs::path& cache_folder,
                       const std::string& cache_window) {
  try {
    const fs::path dest_path = tools::cache_dest_path(source_folder, cache_folder);
    fs::create_directories(dest_path);

    tk::LabelFeed label = gui_->call([&] {
      const std::string path = interp_->unique_path(cache_window, "label");
      interp_->call(looks::styled({"label", path, "-text", "等待中....", "-anchor", "center"},
                                  {looks::kText}));
      interp_->call({"pack", path});
      return tk::LabelFeed(*interp_, *gui_, path, kStatusPause);
    });
    platform::Console& console = *environment_.console;

    tools::CacheSteps steps;
    steps.announce = [&](const std::string& src_file) {
      if (environment_.on_cache_file) environment_.on_cache_file(src_file);
      const std::string text = "拷貝" + src_file + "...";
      label.set_text(text);
      console.write_waiting(text + '\n');
    };
    steps.stopped = [this] { return workers_.stopping() || gui_->closed(); };
    const tools::CacheErrors result =
        tools::cache_tree(source_folder, cache_folder, dest_path, steps);

    if (result.errors.empty()) {
      gui_->call_modal([this] { dialogs_->show_info("資訊", "緩存成功!"); });
    } else {
      gui_->call_modal([this] { dialogs_->show_warning("警告", "某些文件緩存失敗。"); });
      try {
        // The folder is made inside the guarded step: a failure is reported, not dropped.
        tools::save_error_log(fs::path("logs") / "error.txt", result.error_log);
        gui_->call_modal(
            [this] { dialogs_->show_warning("警告", "請檢查logs/error.txt以獲得更多資訊。"); });
      } catch (const tk::GuiClosed&) {
        throw;
      } catch (const std::exception& error) {
        std::string message = std::string("儲存日誌失敗! ") + error.what();
        gui_->call_modal([this, &message] { dialogs_->show_error("錯誤", message); });
      }
    }
    gui_->call([this, &cache_window] { interp_->call({"destroy", cache_window}); });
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

}  // namespace app
