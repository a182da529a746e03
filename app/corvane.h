#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/images/resample.h"
#include "platform/process.h"
#include "settings/config.h"
#include "tk/dialogs.h"
#include "tk/gui_thread.h"
#include "tk/interp.h"
#include "tools/workers.h"

namespace app {

// Values fixed once at start: the start directory and the settings file in it.
struct ModuleValues {
  std::filesystem::path root_dir;
  std::filesystem::path config;  // root_dir / "config.ini"
};

inline constexpr std::string_view kVersion = "2.0beta5";

// How the program meets the outside world; tests replace parts of it.
struct Environment {
  const char* argv0 = nullptr;
  // Where the console lines go; start_program makes one over standard output unless given.
  std::shared_ptr<platform::Console> console;
  // Makes the message boxes, the chooser and the forced focus for a new interpreter.
  std::function<std::unique_ptr<tk::Dialogs>(tk::Interp&)> make_dialogs;
  // Called as soon as the Tk main window exists, before anything is built in it.
  std::function<void(tk::Interp&)> on_main_window_created;
  // Called once Tk has started, before anything is built in the main window: waits for the start's
  // own work that ran meanwhile (start_program sets it).
  std::function<void()> await_start_work;
  // Called when the main window is built, right before the event loop runs.
  std::function<void(class Corvane&)> on_main_window_built;
  // Called on the worker thread before each rescale of the background, with the size it is for
  // (tests hold a rescale there).
  std::function<void(int width, int height)> on_background_rescale;
  // Called on a copy worker's thread before each file; tests hold a worker there.
  std::function<void(const std::string& src_file)> on_cache_file;
  // Search worker thread: called with each folder the walk enters, after its stop test and
  // before its files (tests hold the walk there).
  std::function<void(const std::string& folder)> on_search_folder;
};

// The application object: owns the main window and all state of the run. Its constructor builds
// the main window and serves it until it is closed.
class Corvane {
 public:
  Corvane(const ModuleValues& values, Environment environment);
  ~Corvane();
  Corvane(const Corvane&) = delete;
  Corvane& operator=(const Corvane&) = delete;

  // Builds the main window, then runs the event loop until the main window is closed.
  void main();
  // Has the background rescaled to the label's size on a worker thread; the label shows the
  // result once it is ready.
  void resize_wallpaper();
  // What <Configure> runs: resize_wallpaper once the pending events are served.
  void schedule_resize_wallpaper();
  // A Tk photo of exactly size_a x size_b pixels made from the picture file at img_path.
  std::string resize_picture(const std::filesystem::path& img_path, int size_a, int size_b,
                             platform::ResampleFilter method = platform::ResampleFilter::lanczos);
  void do_open_browser();
  void do_show_schedule();

  // Windows opened from the main window. Each returns to the one event loop once built.
  void open_book_window();
  void edit_book();
  void open_book(const std::string& window, const std::string& book_name,
                 const std::string& book_path);
  void about_window();
  void settings_window();
  // The schedule window; no control opens it yet.
  void automatic_window();
  // The cache window; each press of its button starts one more copy worker.
  void cache_book();
  void lightweight_search_window();
  // Opens the modal progress window over in_window and walks search_path on a worker thread
  // for the executables named in filter_list; the hits go to found_list when the walk ends.
  void search_book(const std::string& in_window, const std::string& search_path,
                   std::optional<std::vector<std::string>> filter_list = std::nullopt,
                   bool must_be_executable = true);

  // The settings file.
  void create_config();
  settings::BookList read_config_file();
  void load_config();
  void refresh_config();
  void clean_config(const std::string& window);
  // With normal_name false, book_name and book_path are the paths of two text widgets whose
  // text (less the final newline) is the name and the path.
  void add_book_to_config(const std::string& window, const std::string& book_name,
                          const std::string& book_path, bool normal_name = false,
                          bool no_message = false);
  void delete_book(const std::string& book_name, const std::string& book_path);
  void write_new_line_to_config(const std::string& new_data);

  tk::Interp& interp() { return *interp_; }
  tk::Dialogs& dialogs() { return *dialogs_; }
  // Worker threads hand their Tk work to the GUI thread through this.
  tk::GuiThread& gui() { return *gui_; }
  // For a worker that may outlive the application object: every call fails with GuiClosed
  // once the main window is gone, but the queue itself stays valid while the worker holds it.
  std::shared_ptr<tk::GuiThread> shared_gui() { return gui_; }
  std::ostream& log() { return log_; }

  // State of the run. `window` is the Tk main window.
  const std::string window = ".";
  std::filesystem::path half_life_icon, corvane, open_book_picture, open_book_icon,
      add_book_picture, setting_icon, refresh_icon, search_picture, search_icon, beach_ball_icon,
      download_picture, download_icon, clock_picture, clock_icon;
  std::vector<std::string> book_name_list;
  std::vector<std::string> book_executable_list;
  std::optional<std::string> main_label_background_path;
  bool no_book_in_list = false;
  // The times last confirmed in the schedule windows' entries, shared by all of them.
  std::optional<std::string> timeA, timeB;
  // The name last selected in any open window. Spelled so on purpose: the capital K stays.
  std::string booK_name;
  std::string main_label;
  // The quick search's found list: the Tcl list variable of the quick search window opened
  // last (empty before the first one).
  std::string found_list;
  // The worker of the last search started; detached, waited for only at the end of the run.
  std::thread::id search_thread;

 private:
  std::string text_of(const std::string& text_widget);
  // The selected row of a window listing the e-books; with no e-books the error box instead.
  std::optional<std::size_t> selected_book_row(const std::string& view, const std::string& listbox);
  // A fixed-size top-level window of `parent` (the main window unless given); returns its path.
  std::string create_secondary_window(const std::string& stem, const std::string& title,
                                      const std::string& geometry,
                                      const std::filesystem::path& icon,
                                      const std::string& parent = ".");
  // Once a fixed-size window is built: grows it to what its widgets request where its size is
  // smaller, so that every control shows whole; also to at least min_width x min_height, for
  // placed widgets, which the window's requested size leaves out.
  void fit_secondary_window(const std::string& view, int min_width = 0, int min_height = 0);
  // Opens a web address in the default browser; whether the browser came up is not followed.
  void open_page(const std::string& address);
  // Reaps finished children from a timer while any are left.
  void watch_children();
  // The state of one window that its commands' handlers share, defined beside its builder.
  struct OpenBookWindow;
  struct EditBookWindow;
  struct QuickSearchWindow;
  struct ScheduleWindow;
  struct CacheWindow;
  struct SearchProgressWindow;

  ModuleValues values_;
  Environment environment_;
  // The GUI thread's own console lines.
  platform::ConsoleStream log_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<tk::Dialogs> dialogs_;
  std::shared_ptr<tk::GuiThread> gui_;
  platform::ChildReaper children_;
  void* reap_timer_ = nullptr;
  static void run_pending_resize(void* data);
  bool resize_pending_ = false;
  void* resize_timer_ = nullptr;
  // Returns freed memory to the system once no rescale has run for a moment.
  void release_memory_soon();
  void* release_timer_ = nullptr;
  // The background's rescales, made on a worker thread. The link cuts the worker loose from the
  // application when it goes (also when its start fails), so that its end never waits for one.
  struct Rescaler;
  struct RescalerLink {
    std::shared_ptr<Rescaler> state;
    ~RescalerLink();
  };
  RescalerLink rescaler_;
  // GUI thread: shows a finished rescale in the main label.
  void show_rescaled_background(const platform::RgbaImage& picture);
  std::string main_label_photo_;
  struct StartPictures;
  std::unique_ptr<StartPictures> start_pictures_;
  void start_scaling_pictures();
  // The steps of main(), in order.
  void set_main_window_icon();
  void lay_out_main_window();
  void set_title_bar();
  void load_settings_at_start();
  void make_main_label();
  void make_feature_buttons();
  void make_tool_bar();
  // A Tcl command named after `name` that runs `action` on this object.
  std::string run_command(std::string_view name, void (Corvane::*action)());
  // The background scaled to 1280 x 750 as a photo, read ahead when the file is still the same.
  std::string start_background_photo(const std::string& path);
  // resize_picture without Tk: any thread may run it.
  platform::RgbaImage scaled(const std::filesystem::path& img_path, int size_a, int size_b,
                             platform::ResampleFilter method) const;
  // Whether img_path is one of the asset paths.
  bool is_asset(const std::filesystem::path& img_path) const;
  std::vector<std::string> kept_pictures_;
  std::string found_list_window_;  // the quick search window whose list found_list is
  // The copy and search workers. Each holds what it uses (shared state: the GUI-thread queue, the
  // console, its own run) and reaches the windows only through calls that the queue runs on the
  // GUI thread; the destructor waits for them all before anything goes away.
  tools::Workers workers_;
};

}  // namespace app
