#include "app/corvane.h"

#include <malloc.h>
#include <sys/stat.h>
#include <tcl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "app/looks.h"
#include "platform/browser.h"
#include "platform/file_names.h"
#include "platform/images/image_file.h"
#include "platform/title_bar.h"
#include "tk/photo.h"
#include "tk/window_icon.h"

namespace app {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<tk::Dialogs> real_dialogs(tk::Interp& interp) {
  return std::make_unique<tk::TkDialogs>(interp);
}

// The picture file at img_path, decoded and scaled; needs no Tk, so any thread may run it. The
// files the program ships (`asset`) may carry another letter case on disk than the names it opens
// ("Corvane.ico" for "corvane.ico"); the user's own pictures are taken by their exact name.
platform::RgbaImage scaled_picture(const fs::path& img_path, bool asset, int width, int height,
                                   platform::ResampleFilter method) {
  return platform::resample(
      platform::load_rgba_image(asset ? platform::find_file_ignoring_case(img_path) : img_path),
      width, height, method);
}

// A path holding a NUL byte names no file (the system would read it only up to the NUL).
bool entry_exists(const std::string& path) {
  std::error_code ignored;
  return path.find('\0') == std::string::npos && fs::exists(fs::path(path), ignored);
}

struct FeatureButton {
  const char* name;
  const char* text;
  fs::path Corvane::*picture;
  int size;
  void (Corvane::*command)();
};

const FeatureButton kFeatureButtons[] = {
    {"open_book", "OpenBook", &Corvane::open_book_picture, 100, &Corvane::open_book_window},
    {"add_book", "新增電子書", &Corvane::add_book_picture, 100, &Corvane::edit_book},
    {"search", "快速搜索", &Corvane::search_picture, 100, &Corvane::lightweight_search_window},
    {"browser", "打開瀏覽器", &Corvane::beach_ball_icon, 95, &Corvane::do_open_browser},
    {"cache", "緩存電子書檔案", &Corvane::download_picture, 95, &Corvane::cache_book},
    {"schedule", "排程", &Corvane::clock_picture, 100, &Corvane::do_show_schedule},
};

// The tool bar's buttons: About on the right, then Settings and Refresh from the left, each with
// its text or its 32x32 picture.
struct ToolButton {
  const char* name;
  const char* text;
  std::filesystem::path Corvane::*icon;
  const char* command_name;
  void (Corvane::*command)();
  const char* side;  // a left-hand button keeps 10 pixels from its neighbour
};

const ToolButton kToolButtons[] = {
    {"about", "關於", nullptr, "about_window", &Corvane::about_window, "right"},
    {"settings", nullptr, &Corvane::setting_icon, "settings_window", &Corvane::settings_window,
     "left"},
    {"refresh", nullptr, &Corvane::refresh_icon, "refresh", &Corvane::refresh_config, "left"},
};

// Which file a path names, and its size and times: a picture made from the file stands for it
// only while these stay the same. The modification time can be set back (touch -r, an unpacker
// or sync tool keeping times), so a file rewritten in place may keep it; the status-change time
// moves with every write and nobody can set it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified_ns = 0;
  long long changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

long long nanoseconds(const timespec& time) { return time.tv_sec * 1'000'000'000LL + time.tv_nsec; }

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
  struct stat info {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
                      nanoseconds(info.st_ctim)};
}

// What a rescale of the background shows: which file, in which version, at which size.
struct BackgroundPicture {
  std::string path;
  FileIdentity file;
  int width = 0, height = 0;
  bool operator==(const BackgroundPicture&) const = default;
};

}  // namespace

// The pictures the main window shows from the start, decoded and scaled on other threads while
// Tk starts; main() takes each (or its error) at the step that shows it.
struct Corvane::StartPictures {
  std::vector<std::future<platform::RgbaImage>> buttons;
  std::vector<std::future<platform::RgbaImage>> tool_buttons;  // those of kToolButtons with an icon
  // The background the settings file names, read ahead of its step by a detached thread: a
  // start that ends before that step does not wait for a large picture.
  std::string background_path;
  FileIdentity background_file;
  std::future<platform::RgbaImage> background;
};

// The background's rescales. One worker thread, started at the first, takes the newest request
// (older ones still waiting are dropped) and posts each result to the GUI thread, where the label
// shows it; results arrive in the order of their requests, so the last shown is the newest one's.
// A result for a file that has changed since its request is not shown. The worker lives on
// between rescales (a thread per rescale would leave Tcl a per-thread allocation cache each time)
// and holds this state, never the application: once the application is gone, the worker ends
// after its current rescale and its result is dropped.
struct Corvane::Rescaler {
  struct Request {
    std::uint64_t number = 0;
    BackgroundPicture picture;
    bool asset = false;  // one of the program's own files, found whatever its letter case
  };

  // Set before the worker starts.
  std::shared_ptr<tk::GuiThread> gui;
  std::function<void(int, int)> before_rescale;

  // Shared with the worker.
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Request> waiting;
  bool worker_started = false;
  bool ended = false;

  // GUI thread only.
  Corvane* owner = nullptr;
  std::uint64_t requests = 0;
  std::optional<BackgroundPicture> shown;
  // What the label shows once every request made has been served.
  std::optional<BackgroundPicture> coming;

  static void work(std::shared_ptr<Rescaler> self);
  void finished(const Request& request, const std::shared_ptr<platform::RgbaImage>& picture);
};

void Corvane::Rescaler::work(std::shared_ptr<Rescaler> self) {
  std::unique_lock lock(self->mutex);
  for (;;) {
    self->wake.wait(lock, [&] { return self->ended || self->waiting; });
    if (self->ended) return;
    const Request request = std::move(*self->waiting);
    self->waiting.reset();
    lock.unlock();
    const BackgroundPicture& wanted = request.picture;
    if (self->before_rescale) self->before_rescale(wanted.width, wanted.height);
    std::shared_ptr<platform::RgbaImage> picture;
    try {
      constexpr auto kFilter = platform::ResampleFilter::bicubic;
      picture = std::make_shared<platform::RgbaImage>(
          scaled_picture(wanted.path, request.asset, wanted.width, wanted.height, kFilter));
    } catch (...) {
      // As an error in an event handler: dropped, and the label keeps its picture.
    }
    lock.lock();
    if (self->ended) return;
    self->gui->post([self, request, picture] { self->finished(request, picture); });
  }
}

void Corvane::Rescaler::finished(const Request& request,
                                 const std::shared_ptr<platform::RgbaImage>& picture) {
  if (owner == nullptr) return;
  const bool newest = request.number == requests;
  if (picture && regular_file_identity(request.picture.path) != request.picture.file) {
    // The file changed since the request, maybe while it was read: the picture may show neither
    // version whole. Not shown; the newest request is made again for the file as it is now.
    if (newest) {
      coming = shown;
      try {
        owner->resize_wallpaper();
      } catch (const std::exception&) {
      }
    }
    return;
  }
  if (picture) {
    owner->show_rescaled_background(*picture);
    shown = request.picture;
  }
  if (newest) coming = shown;
}

Corvane::RescalerLink::~RescalerLink() {
  if (!state) return;
  state->owner = nullptr;
  std::lock_guard lock(state->mutex);
  state->ended = true;
  state->waiting.reset();
  state->wake.notify_all();
}

void Corvane::start_scaling_pictures() {
  start_pictures_ = std::make_unique<StartPictures>();
  StartPictures& ahead = *start_pictures_;
  auto scale_in_background = [this](const fs::path& path, int width, int height) {
    return std::async(std::launch::async, [this, path, width, height] {
      return scaled(path, width, height, platform::ResampleFilter::lanczos);
    });
  };
  for (const FeatureButton& button : kFeatureButtons) {
    ahead.buttons.push_back(scale_in_background(this->*button.picture, button.size, button.size));
  }
  for (const ToolButton& button : kToolButtons) {
    if (button.icon != nullptr) {
      ahead.tool_buttons.push_back(scale_in_background(this->*button.icon, 32, 32));
    }
  }

  // The settings file is read, and any fault in it reported, at its own step; this only guesses
  // the background from it.
  try {
    if (!regular_file_identity(values_.config)) return;
    const std::optional<std::string> path =
        settings::read_config_file(values_.config).main_label_background_path;
    const std::optional<FileIdentity> file = path ? regular_file_identity(*path) : std::nullopt;
    if (!file) return;
    ahead.background_path = *path;
    ahead.background_file = *file;
    std::promise<platform::RgbaImage> promise;
    std::future<platform::RgbaImage> picture = promise.get_future();
    const bool asset = is_asset(*path);
    std::thread([promise = std::move(promise), path = fs::path(*path), asset]() mutable {
      try {
        constexpr auto kFilter = platform::ResampleFilter::lanczos;
        promise.set_value(scaled_picture(path, asset, 1280, 750, kFilter));
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    }).detach();
    ahead.background = std::move(picture);
  } catch (const std::exception&) {
  }
}

std::string Corvane::start_background_photo(const std::string& path) {
  StartPictures& ahead = *start_pictures_;
  if (ahead.background.valid() && ahead.background_path == path &&
      regular_file_identity(path) == ahead.background_file) {
    return tk::create_photo(*interp_, ahead.background.get());
  }
  return resize_picture(path, 1280, 750);
}

Corvane::Corvane(const ModuleValues& values, Environment environment)
    : values_(values), environment_(std::move(environment)), log_(*environment_.console) {
  // The asset paths are plain texts: set first, so that the pictures can be scaled while Tk
  // starts.
  const fs::path& root = values_.root_dir;
  half_life_icon = root / "assets/half_life.ico";
  corvane = root / "assets/corvane.ico";
  open_book_picture = root / "assets" / "open_book.png";
  open_book_icon = root / "assets" / "open_book.ico";
  add_book_picture = root / "assets" / "add_book.png";
  setting_icon = root / "assets" / "settings_icon.png";
  refresh_icon = root / "assets" / "refresh.png";
  search_picture = root / "assets" / "search_icon.png";
  search_icon = root / "assets" / "search_icon.ico";
  beach_ball_icon = root / "assets" / "beach_ball.png";
  download_picture = root / "assets" / "download.png";
  download_icon = root / "assets" / "download.ico";
  clock_picture = root / "assets" / "clock.png";
  clock_icon = root / "assets" / "clock.ico";

  book_name_list.clear();
  book_executable_list.clear();
  main_label_background_path.reset();
  no_book_in_list = false;
  start_scaling_pictures();

  interp_ = std::make_unique<tk::Interp>(environment_.argv0);
  if (environment_.await_start_work) environment_.await_start_work();
  gui_ = std::make_shared<tk::GuiThread>(*interp_);
  rescaler_.state = std::make_shared<Rescaler>();
  rescaler_.state->gui = gui_;
  rescaler_.state->before_rescale = environment_.on_background_rescale;
  rescaler_.state->owner = this;
  dialogs_ =
      environment_.make_dialogs ? environment_.make_dialogs(*interp_) : real_dialogs(*interp_);
  if (environment_.on_main_window_created) environment_.on_main_window_created(*interp_);
  interp_->call({"wm", "title", window, "Vellora>第二代"});
  interp_->call({"wm", "geometry", window, "1280x800"});

  main();
}

Corvane::~Corvane() {
  // The end of the run waits here for every worker, copy and search alike, before anything goes.
  workers_.stop_and_wait();
  if (reap_timer_ != nullptr) Tcl_DeleteTimerHandler(static_cast<Tcl_TimerToken>(reap_timer_));
  if (release_timer_ != nullptr) {
    Tcl_DeleteTimerHandler(static_cast<Tcl_TimerToken>(release_timer_));
  }
  if (resize_timer_ != nullptr) {
    Tcl_DeleteTimerHandler(static_cast<Tcl_TimerToken>(resize_timer_));
  } else if (resize_pending_) {
    Tcl_CancelIdleCall(run_pending_resize, this);
  }
}

void Corvane::main() {
  set_main_window_icon();
  lay_out_main_window();
  set_title_bar();
  load_settings_at_start();
  make_main_label();
  make_feature_buttons();
  make_tool_bar();
  release_memory_soon();
  if (environment_.on_main_window_built) environment_.on_main_window_built(*this);
  interp_->run_event_loop();
}

void Corvane::set_main_window_icon() {
  log_ << "[info]正在設定icon中..." << std::endl;
  try {
    tk::set_window_icon(*interp_, window, half_life_icon);
  } catch (const std::exception& error) {
    dialogs_->show_error("錯誤", std::string("預設ico文件遺失。 ") + error.what());
  }
}

void Corvane::lay_out_main_window() {
  tk::Interp& tcl = *interp_;
  tcl.call({"grid", "rowconfigure", window, "0", "-weight", "1", "-minsize", "750"});
  tcl.call({"grid", "rowconfigure", window, "1", "-weight", "0", "-minsize", "50"});
  tcl.call({"grid", "columnconfigure", window, "0", "-weight", "1", "-minsize", "1280"});
}

void Corvane::set_title_bar() {
  try {
    platform::set_dark_title_bar(std::stoul(interp_->call({"winfo", "id", window}), nullptr, 16));
  } catch (const std::exception& error) {
    log_ << "[err]設定黑色標題欄失敗 " << error.what() << std::endl;
  }
}

// Creates the settings file when it is missing, loads it, and warns of names that occur twice.
void Corvane::load_settings_at_start() {
  std::error_code ignored;
  if (!fs::exists(values_.config, ignored)) {
    log_ << "[info]正在建立配置檔案..." << std::endl;
    create_config();
  }
  load_config();

  std::set<std::string> seen;
  std::size_t distinct = 0;
  for (const std::string& name : book_name_list) distinct += seen.insert(name).second ? 1 : 0;
  if (distinct < book_name_list.size()) {
    dialogs_->show_warning("警告", "已在設定檔中檢測到重名的電子書!");
    dialogs_->show_info("資訊",
                        "多個重名電子書可能會導致本程式無法正常解析或取得電子書資訊。"
                        "請檢查設定檔並刪除重名的項目。");
  }
}

// The dark area with the background picture, which follows the window's size.
void Corvane::make_main_label() {
  tk::Interp& tcl = *interp_;
  log_ << "[info]主版面加載中..." << std::endl;
  main_label = ".main_label";
  tcl.call(looks::styled({"label", main_label}, {looks::kMainArea}));
  tcl.call({"grid", main_label, "-row", "0", "-column", "0", "-sticky", "nsew"});

  if (main_label_background_path) {
    log_ << "[info]檢測到可用背景! 套用中..." << std::endl;
    if (entry_exists(*main_label_background_path)) {
      std::string picture = start_background_photo(*main_label_background_path);
      try {
        tcl.call({main_label, "configure", "-image", picture});
        main_label_photo_ = picture;
      } catch (const std::exception& error) {
        tcl.call({"image", "delete", picture});
        // Title and text swapped on purpose: the reason stands in the title, the text is empty.
        dialogs_->show_error(std::string("設定背景失敗! ") + error.what(), "");
      }
    } else {
      dialogs_->show_error("錯誤", "指定背景文件不存在!");
      main_label_background_path.reset();
    }
  }
  tcl.call({"bind", window, "<Configure>",
            tcl.create_command("resize_wallpaper", [this](const tk::Args&) {
              schedule_resize_wallpaper();
              return std::string();
            })});
}

// The six picture buttons on the main label, in one row, from kFeatureButtons.
void Corvane::make_feature_buttons() {
  tk::Interp& tcl = *interp_;
  const std::string background = tcl.call({main_label, "cget", "-background"});
  for (std::size_t i = 0; i < std::size(kFeatureButtons); ++i) {
    const FeatureButton& button = kFeatureButtons[i];
    const std::string picture = tk::create_photo(tcl, start_pictures_->buttons[i].get());
    kept_pictures_.push_back(picture);
    const std::string path = main_label + "." + button.name;
    const std::string command =
        button.command == nullptr ? std::string() : run_command(button.name, button.command);
    tcl.call(looks::styled({"button", path, "-image", picture, "-text", button.text, "-background",
                            background, "-command", command},
                           {looks::kFeatureButton}));
    tcl.call(
        {"grid", path, "-row", "0", "-column", std::to_string(i), "-padx", "40", "-pady", "10"});
  }
}

// The tool bar below the main label, from kToolButtons.
void Corvane::make_tool_bar() {
  tk::Interp& tcl = *interp_;
  const std::string tool_bar = ".tool_bar";
  tcl.call(looks::styled({"label", tool_bar}, {looks::kToolBar}));
  tcl.call({"grid", tool_bar, "-row", "1", "-column", "0", "-sticky", "nsew"});
  std::size_t next_picture = 0;
  for (const ToolButton& button : kToolButtons) {
    const std::string path = tool_bar + "." + button.name;
    std::vector<std::string> words = {"button", path};
    if (button.icon != nullptr) {
      const std::string picture =
          tk::create_photo(tcl, start_pictures_->tool_buttons[next_picture++].get());
      kept_pictures_.push_back(picture);
      words.insert(words.end(), {"-image", picture});
    } else {
      words.insert(words.end(), {"-text", button.text});
    }
    words.insert(words.end(), {"-command", run_command(button.command_name, button.command)});
    looks::append(words, {looks::kPadded, looks::kBlueButton});
    tcl.call(words);
    std::vector<std::string> pack = {"pack", path, "-side", button.side};
    if (button.side == std::string_view("left")) pack.insert(pack.end(), {"-padx", "10"});
    tcl.call(pack);
  }
}

std::string Corvane::run_command(std::string_view name, void (Corvane::*action)()) {
  return interp_->create_command(name, [this, action](const tk::Args&) {
    (this->*action)();
    return std::string();
  });
}

// A drag sends dozens of <Configure> events, and a move or a widget inside the window sends them
// too: the picture is rescaled once, from an idle callback, for the size the label has when they
// stop coming in. A zero timer comes first: Tk runs every idle callback, but no timer, before it
// maps a new window, so the main window shows before its first rescale.
void Corvane::schedule_resize_wallpaper() {
  if (resize_pending_) return;
  resize_pending_ = true;
  resize_timer_ = Tcl_CreateTimerHandler(
      0,
      [](ClientData data) {
        static_cast<Corvane*>(data)->resize_timer_ = nullptr;
        Tcl_DoWhenIdle(run_pending_resize, data);
      },
      this);
}

void Corvane::run_pending_resize(void* data) {
  auto* self = static_cast<Corvane*>(data);
  self->resize_pending_ = false;
  try {
    self->resize_wallpaper();
  } catch (const std::exception&) {
    // As from an event handler: dropped, and the label keeps the picture it showed.
  }
}

void Corvane::resize_wallpaper() {
  tk::Interp& tcl = *interp_;
  int width = std::stoi(tcl.call({"winfo", "width", main_label}));
  int height = std::stoi(tcl.call({"winfo", "height", main_label}));
  if (!main_label_background_path) return;
  // Not a regular file (gone, a folder, a FIFO): the rescale could only fail, and the label
  // keeps its picture.
  const std::optional<FileIdentity> file = regular_file_identity(*main_label_background_path);
  if (!file) return;
  // A resize reaches the label in two round trips through the X server, and a move changes no
  // size at all: the same file at the same size would give the same pixels again.
  Rescaler& rescaler = *rescaler_.state;
  BackgroundPicture wanted{*main_label_background_path, *file, width, height};
  if (rescaler.coming == wanted) return;
  Rescaler::Request request{++rescaler.requests, wanted, is_asset(wanted.path)};
  rescaler.coming = std::move(wanted);
  std::lock_guard lock(rescaler.mutex);
  rescaler.waiting = std::move(request);
  if (rescaler.worker_started) {
    rescaler.wake.notify_one();
    return;
  }
  try {
    std::thread(Rescaler::work, rescaler_.state).detach();
    rescaler.worker_started = true;
  } catch (...) {
    rescaler.waiting.reset();
    rescaler.coming = rescaler.shown;
    throw;
  }
}

void Corvane::show_rescaled_background(const platform::RgbaImage& picture) {
  tk::Interp& tcl = *interp_;
  std::string photo = tk::create_photo(tcl, picture);
  tcl.call({main_label, "configure", "-image", photo});
  if (!main_label_photo_.empty()) tcl.call({"image", "delete", main_label_photo_});
  main_label_photo_ = photo;
  release_memory_soon();
}

// glibc keeps the freed buffers of a rescale (the decoded picture, the resampler's intermediate,
// the replaced photo: some 20 MB for a 1920x1080 picture) for reuse. Reused, they cost nothing
// while a drag rescales again and again; mapped afresh each time, their page faults would add a
// quarter to every rescale. So they go back to the system once rescaling has paused.
void Corvane::release_memory_soon() {
  if (release_timer_ != nullptr)
    Tcl_DeleteTimerHandler(static_cast<Tcl_TimerToken>(release_timer_));
  release_timer_ = Tcl_CreateTimerHandler(
      250,
      [](ClientData data) {
        static_cast<Corvane*>(data)->release_timer_ = nullptr;
        malloc_trim(0);
      },
      this);
}

std::string Corvane::resize_picture(const fs::path& img_path, int size_a, int size_b,
                                    platform::ResampleFilter method) {
  return tk::create_photo(*interp_, scaled(img_path, size_a, size_b, method));
}

bool Corvane::is_asset(const fs::path& img_path) const {
  const fs::path Corvane::*const kAssetPaths[] = {
      &Corvane::half_life_icon,  &Corvane::corvane,          &Corvane::open_book_picture,
      &Corvane::open_book_icon,  &Corvane::add_book_picture, &Corvane::setting_icon,
      &Corvane::refresh_icon,    &Corvane::search_picture,   &Corvane::search_icon,
      &Corvane::beach_ball_icon, &Corvane::download_picture, &Corvane::download_icon,
      &Corvane::clock_picture,   &Corvane::clock_icon};
  return std::any_of(std::begin(kAssetPaths), std::end(kAssetPaths),
                     [&](auto member) { return this->*member == img_path; });
}

platform::RgbaImage Corvane::scaled(const fs::path& img_path, int size_a, int size_b,
                                    platform::ResampleFilter method) const {
  return scaled_picture(img_path, is_asset(img_path), size_a, size_b, method);
}

void Corvane::do_open_browser() { open_page(platform::kSearchEngineAddress); }

void Corvane::open_page(const std::string& address) {
  platform::open_in_browser(address, children_);
  watch_children();
}

void Corvane::do_show_schedule() { dialogs_->show_info("施工中", "暫未開放此功能"); }

void Corvane::watch_children() {
  if (reap_timer_ != nullptr || !children_.has_children()) return;
  reap_timer_ = Tcl_CreateTimerHandler(
      250,
      [](ClientData data) {
        auto* self = static_cast<Corvane*>(data);
        self->reap_timer_ = nullptr;
        self->children_.reap_finished();
        self->watch_children();
      },
      this);
}

// The settings file.

void Corvane::create_config() { settings::create_config(values_.config); }

settings::BookList Corvane::read_config_file() {
  return settings::read_config_file(values_.config);
}

void Corvane::load_config() {
  log_ << "[info]加載配置檔案" << std::endl;
  settings::BookList loaded = read_config_file();
  book_name_list = std::move(loaded.book_name_list);
  book_executable_list = std::move(loaded.book_executable_list);
  main_label_background_path = std::move(loaded.main_label_background_path);
}

void Corvane::refresh_config() {
  load_config();
  dialogs_->show_info("資訊", "配置檔案刷新成功!");
}

void Corvane::clean_config(const std::string& clean_window) {
  try {
    settings::clean_config_file(values_.config);
    dialogs_->show_info("資訊", "清理設定檔成功!");
    dialogs_->force_focus(clean_window);
  } catch (const std::exception& error) {
    dialogs_->show_error("錯誤", std::string("清理設定檔失敗! ") + error.what());
  }
}

std::string Corvane::text_of(const std::string& text_widget) {
  return interp_->call({text_widget, "get", "1.0", "end-1c"});
}

void Corvane::add_book_to_config(const std::string& add_window, const std::string& book_name,
                                 const std::string& book_path, bool normal_name, bool no_message) {
  std::string name = normal_name ? book_name : text_of(book_name);
  std::string path = normal_name ? book_path : text_of(book_path);
  settings::EntryProblem problem = settings::check_book_entry(name, path);
  if (problem != settings::EntryProblem::none) {
    dialogs_->show_warning("警告", problem == settings::EntryProblem::empty
                                       ? settings::kEmptyEntryWarning
                                       : settings::kForbiddenCharacterWarning);
    dialogs_->force_focus(add_window);
    return;
  }
  try {
    settings::add_book_to_config(values_.config, name, path, log_);
  } catch (const settings::ConfigError& error) {
    // Reported here, where the window is known; the caller's handler then ends on the error
    // as it does on any other, before it changes its rows.
    dialogs_->show_error("錯誤", std::string("無法新增電子書! ") + error.what());
    dialogs_->force_focus(add_window);
    throw;
  }
  if (no_message) return;
  dialogs_->show_info("資訊", "電子書名稱 " + name + " 已新增到設定檔!");
  dialogs_->force_focus(add_window);
  refresh_config();
}

void Corvane::delete_book(const std::string& book_name, const std::string& book_path) {
  settings::delete_book(values_.config, book_name, book_path, log_);
}

void Corvane::write_new_line_to_config(const std::string& new_data) {
  settings::write_new_line_to_config(values_.config, new_data);
}

}  // namespace app
