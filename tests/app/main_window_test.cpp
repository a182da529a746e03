#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "settings/config.h"
#include "tests/app/app_fixture.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <tk.h>

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::ProgramRun;
using test_support::read_file;
using test_support::with_crlf;
using test_support::write_file;

// A 24-bit BMP of one colour: pictures of the same size make files of the same length.
std::string solid_bmp(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
  const std::uint32_t stride = (width * 3 + 3) & ~3;
  std::string bytes = "BM";
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  };
  // File size, reserved, pixel offset; header size, width, height, one plane of 24 bits.
  for (std::uint32_t field :
       {54 + stride * height, 0u, 54u, 40u, std::uint32_t(width), std::uint32_t(height)}) {
    put(field, 4);
  }
  put(1, 2);
  put(24, 2);
  bytes.append(24, '\0');
  std::string row(stride, '\0');
  for (int x = 0; x < width; ++x) {
    row[x * 3] = static_cast<char>(b);
    row[x * 3 + 1] = static_cast<char>(g);
    row[x * 3 + 2] = static_cast<char>(r);
  }
  for (int y = 0; y < height; ++y) bytes += row;
  return bytes;
}

// The colour in the middle of a photo, as "r g b".
std::string middle_colour(app::Corvane& app, const std::string& photo) {
  tk::Interp& tcl = app.interp();
  return tcl.call({photo, "get", std::to_string(std::stoi(tcl.call({"image", "width", photo})) / 2),
                   std::to_string(std::stoi(tcl.call({"image", "height", photo})) / 2)});
}

std::string label_size(app::Corvane& app) {
  return app.interp().call({"winfo", "width", ".main_label"}) + "x" +
         app.interp().call({"winfo", "height", ".main_label"});
}

std::string photo_size(app::Corvane& app, const std::string& photo) {
  return app.interp().call({"image", "width", photo}) + "x" +
         app.interp().call({"image", "height", photo});
}

// Serves events until `done` holds or `seconds` have passed; whether it holds.
bool serve_until(app::Corvane& app, const std::function<bool()>& done, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    test_support::wait_ms(app, 20);
  }
  return true;
}

// Writes new bytes into the same file (same inode) and sets its modification time back, as
// `touch -r` or an unpacker keeping times does.
void rewrite_keeping_times(const fs::path& file, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  write_file(file, bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Asks for the main window to be closed as a window manager does: WM_DELETE_WINDOW sent to its
// frame through the X server. (libX11 is loaded with Tk; the test does not link it itself.)
void send_close_request(app::Corvane& app) {
  tk::Interp& tcl = app.interp();
  Tk_Window main_window = Tk_MainWindow(tcl.raw());
  Display* display = Tk_Display(main_window);
  using SendEvent = int (*)(Display*, Window, int, long, XEvent*);
  using Flush = int (*)(Display*);
  auto send = reinterpret_cast<SendEvent>(dlsym(RTLD_DEFAULT, "XSendEvent"));
  auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "XFlush"));
  ASSERT_NE(send, nullptr);
  ASSERT_NE(flush, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(tcl.call({"wm", "frame", "."}), nullptr, 16);
  event.xclient.message_type = Tk_InternAtom(main_window, "WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(Tk_InternAtom(main_window, "WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  send(display, event.xclient.window, False, NoEventMask, &event);
  flush(display);
}

// Holds the rescale worker inside the test hook until released (or a generous time has passed).
class RescaleGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    inside_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    inside_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false;
  bool open_ = false;
};

TEST(MainWindow, FirstStartBuildsEverythingInTheStartDirectory) {
  ProgramRun program;
  // Made canonical so that links in the directory's path cannot make equal places compare as
  // different.
  const fs::path start = fs::canonical(program.start_dir());
  std::vector<std::string> texts;
  std::string title, geometry, tool_bar;
  fs::path current_dir;
  int status = program.run([&](app::Corvane& app, test_support::GuiScript& script) {
    script.step([&] {
      // Until Tk has handled its pending events, a new window reports a size of 1x1.
      app.interp().update();
      title = app.interp().call({"wm", "title", "."});
      geometry = app.interp().call({"winfo", "geometry", "."});
      for (const char* button :
           {"open_book", "add_book", "search", "browser", "cache", "schedule"}) {
        std::string path = std::string(".main_label.") + button;
        texts.push_back(cget(app, path, "-text"));
        EXPECT_EQ(cget(app, path, "-compound"), "top");
        EXPECT_NE(cget(app, path, "-image"), "");
      }
      tool_bar = app.interp().call({"pack", "slaves", ".tool_bar"});
      current_dir = fs::current_path();
      EXPECT_TRUE(app.book_name_list.empty());
      EXPECT_FALSE(app.main_label_background_path.has_value());
      // The program keeps the lower-case "corvane.ico", while the file checked on disk below is
      // "Corvane.ico".
      EXPECT_EQ(app.corvane, start / "assets/corvane.ico");
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(title, "Vellora>第二代");
  // Tk reports size and position together, as in "1280x800+10+20". Cutting at the first "+" leaves
  // "1280x800", so the place on the screen does not matter.
  EXPECT_EQ(geometry.substr(0, geometry.find('+')), "1280x800");
  EXPECT_EQ(texts, (std::vector<std::string>{"OpenBook", "新增電子書", "快速搜索", "打開瀏覽器",
                                             "緩存電子書檔案", "排程"}));
  EXPECT_EQ(tool_bar, ".tool_bar.about .tool_bar.settings .tool_bar.refresh");
  // The program moves into "assets" during its first start, which matters to every relative path
  // used afterwards.
  EXPECT_EQ(fs::canonical(current_dir), start / "assets");
  EXPECT_EQ(read_file(start / "config.ini"), with_crlf(settings::kConfigTemplate));
  // The table is generated before the assets are extracted, so on a first start there is nothing
  // to list and the file stays empty.
  EXPECT_EQ(fs::file_size(start / "build/data.txt"), 0u);
  EXPECT_TRUE(fs::exists(start / "assets/Corvane.ico"));
  EXPECT_TRUE(program.boxes().empty());
  EXPECT_NE(program.log().find("[info]正在建立配置檔案...\n[info]加載配置檔案\n"
                               "[info]主版面加載中..."),
            std::string::npos);
  // Failing to set the dark title bar is only logged: there is no box, and the status is still 0.
  EXPECT_NE(program.log().find("[err]設定黑色標題欄失敗 "), std::string::npos);
}

TEST(MainWindow, SecondStartRegeneratesTheTableAndExtractsNothing) {
  ProgramRun program;
  EXPECT_EQ(program.run(), 0);
  // The first run leaves the process inside "assets". Without going back, the second start would
  // take that folder for its start directory.
  fs::current_path(program.start_dir());
  EXPECT_EQ(program.run(), 0);
  std::string table = read_file(program.start_dir() / "build/data.txt");
  EXPECT_NE(table.find("open_book_png = \""), std::string::npos);
  // Each table line ends in a newline, so 19 newlines mean 19 entries, one for each extracted
  // file.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 19);
}

// The repeated 書 brings the two boxes in a fixed order but drops nothing: all four entries are
// loaded, including Book and book.
TEST(MainWindow, DuplicateNamesWarnThenInformBeforeTheWindowIsBuilt) {
  ProgramRun program;
  write_file(program.config(),
             "Add>{書}~{/a}\r\nAdd>{書}~{/b}\r\nAdd>{Book}~{/a}\r\nAdd>{book}~{/c}\r\n");
  std::size_t books = 0;
  program.run([&](app::Corvane& app, test_support::GuiScript& script) {
    script.step([&] { books = app.book_name_list.size(); });
  });
  EXPECT_EQ(books, 4u);
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].icon, "warning");
  EXPECT_EQ(boxes[0].title, "警告");
  EXPECT_EQ(boxes[0].message, "已在設定檔中檢測到重名的電子書!");
  EXPECT_EQ(boxes[1].icon, "info");
  EXPECT_EQ(boxes[1].title, "資訊");
  EXPECT_EQ(boxes[1].message,
            "多個重名電子書可能會導致本程式無法正常解析或取得電子書資訊。"
            "請檢查設定檔並刪除重名的項目。");
}

TEST(MainWindow, MissingBackgroundIsReportedAndForgotten) {
  // A path to nothing and a setting with no path at all must end the same way.
  for (const char* line : {"SetBackground>{/no/such/picture.png}", "SetBackground>"}) {
    ProgramRun program;
    write_file(program.config(), line);
    // Both variables start with values the checks below refuse, so a step that never ran cannot
    // pass.
    bool has_path = true;
    std::string image = "unset";
    program.run([&](app::Corvane& app, test_support::GuiScript& script) {
      script.step([&] {
        app.interp().update();
        has_path = app.main_label_background_path.has_value();
        image = cget(app, ".main_label", "-image");
      });
    });
    EXPECT_FALSE(has_path) << line;
    EXPECT_EQ(image, "") << line;
    auto boxes = program.boxes();
    ASSERT_EQ(boxes.size(), 1u) << line;
    EXPECT_EQ(boxes[0].title, "錯誤");
    EXPECT_EQ(boxes[0].message, "指定背景文件不存在!");
    // This line is logged once the setting is found, even though the picture then turns out to be
    // missing.
    EXPECT_NE(program.log().find("[info]檢測到可用背景! 套用中..."), std::string::npos);
  }
}

TEST(MainWindow, BackgroundFollowsTheLabelSize) {
  ProgramRun program;
  // A relative path: after the first start's extraction it resolves inside "assets".
  write_file(program.config(), "SetBackground>{\"IMG_0228.JPG\"}\r\n");
  std::string label, picture;
  program.run([&](app::Corvane& app, test_support::GuiScript& script) {
    script.step([&] {
      app.interp().call({"wm", "geometry", ".", "1400x900"});
      serve_until(app, [&] {
        label = label_size(app);
        picture = photo_size(app, cget(app, ".main_label", "-image"));
        return label != "1280x750" && picture == label;
      });
    });
  });
  EXPECT_TRUE(program.boxes().empty());
  EXPECT_EQ(picture, label);
  EXPECT_NE(label, "1280x750");
}

// Dragging the window's edge sends a stream of <Configure> events: one rescale serves them all,
// for the size the label has once they have been handled.
TEST(MainWindow, BurstOfConfigureEventsRescalesOnceForTheNewestSize) {
  ProgramRun program;
  write_file(program.config(), "SetBackground>{\"IMG_0228.JPG\"}\r\n");
  std::atomic<int> rescales{0};
  program.adjust_environment = [&](app::Environment& environment) {
    environment.on_background_rescale = [&](int, int) { ++rescales; };
  };
  int burst_rescales = -1;
  std::string label, picture;
  program.run([&](app::Corvane& app, test_support::GuiScript& script) {
    const std::string start_photo = cget(app, ".main_label", "-image");
    script.step([&, start_photo] {
      tk::Interp& tcl = app.interp();
      // The first rescale, once the window is mapped, has been shown.
      serve_until(app, [&] { return cget(app, ".main_label", "-image") != start_photo; });
      test_support::wait_ms(app, 100);
      const int before = rescales;
      for (int i = 1; i <= 25; ++i) {
        tcl.call({"wm", "geometry", ".",
                  std::to_string(1280 + 8 * i) + "x" + std::to_string(800 + 5 * i)});
        tcl.call({"event", "generate", ".", "<Configure>"});
      }
      // The new size reaches the label through the X server: wait for it and its picture.
      serve_until(app, [&] {
        label = label_size(app);
        picture = photo_size(app, cget(app, ".main_label", "-image"));
        return label.rfind("1480x", 0) == 0 && picture == label;
      });
      test_support::wait_ms(app, 200);
      burst_rescales = rescales - before;
    });
  });
  // One for the size before the window manager applied the new one, one for the new size.
  EXPECT_GE(burst_rescales, 1);
  EXPECT_LE(burst_rescales, 3);
  EXPECT_EQ(picture, label);
  EXPECT_EQ(label.substr(0, 5), "1480x");
}

// A <Configure> that changes nothing the label shows (a move, the second round trip of a resize)
// costs no rescale; a background file replaced since is shown at the next one.
TEST(MainWindow, ConfigureRescalesOnlyWhenTheSizeOrTheFileChanged) {
  ProgramRun program;
  const fs::path background = program.start_dir() / "background.png";
  fs::copy_file(fs::path(VELLORA_SOURCE_DIR) / "embedded_assets/pictures/open_book.png",
                background);
  write_file(program.config(), "SetBackground>{" + background.string() + "}\r\n");
  std::atomic<int> rescales{0};
  program.adjust_environment = [&](app::Environment& environment) {
    environment.on_background_rescale = [&](int, int) { ++rescales; };
  };
  int rescales_for_move = -1;
  std::string settled, after_move, after_replace, middle_before, middle_after;
  program.run([&](app::Corvane& app, test_support::GuiScript& script) {
    const std::string start_photo = cget(app, ".main_label", "-image");
    script.step([&, start_photo] {
      tk::Interp& tcl = app.interp();
      serve_until(app, [&] {
        const std::string photo = cget(app, ".main_label", "-image");
        return photo != start_photo && photo_size(app, photo) == label_size(app);
      });
      test_support::wait_ms(app, 300);
      settled = cget(app, ".main_label", "-image");
      middle_before = middle_colour(app, settled);
      const int before_move = rescales;
      tcl.call({"event", "generate", ".", "<Configure>"});
      test_support::wait_ms(app, 300);
      rescales_for_move = rescales - before_move;
      after_move = cget(app, ".main_label", "-image");
      // Replaced by another file (a new inode), as an editor's save does.
      const fs::path replacement = program.start_dir() / "replacement.png";
      fs::copy_file(fs::path(VELLORA_SOURCE_DIR) / "embedded_assets/pictures/clock.png",
                    replacement);
      fs::rename(replacement, background);
      tcl.call({"event", "generate", ".", "<Configure>"});
      serve_until(app, [&] { return cget(app, ".main_label", "-image") != settled; });
      after_replace = cget(app, ".main_label", "-image");
      middle_after = middle_colour(app, after_replace);
    });
  });
  EXPECT_EQ(rescales_for_move, 0);
  EXPECT_EQ(after_move, settled);
  EXPECT_NE(after_replace, settled);
  EXPECT_NE(middle_after, middle_before);
}

// Rewritten in place with its modification time set back, the file keeps its inode, size and
// modification time; it is still a new picture, both for the start's read-ahead and for the
// next <Configure>.
TEST(MainWindow, BackgroundRewrittenInPlaceWithItsTimeRestoredIsShownAnew) {
  ProgramRun program;
  const fs::path background = program.start_dir() / "background.bmp";
  const std::string red = solid_bmp(64, 48, 200, 0, 0), blue = solid_bmp(64, 48, 0, 0, 200);
  write_file(background, red);
  write_file(program.config(), "SetBackground>{" + background.string() + "}\r\n");
  // Once Tk has started, the start has read the red picture ahead.
  program.adjust_environment = [&](app::Environment& environment) {
    auto created = environment.on_main_window_created;
    environment.on_main_window_created = [&, created](tk::Interp& interp) {
      created(interp);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      rewrite_keeping_times(background, blue);
    };
  };
  std::string at_start, settled, rescaled;
  program.run([&](app::Corvane& app, test_support::GuiScript& script) {
    const std::string start_photo = cget(app, ".main_label", "-image");
    at_start = middle_colour(app, start_photo);
    script.step([&, start_photo] {
      serve_until(app, [&] { return cget(app, ".main_label", "-image") != start_photo; });
      test_support::wait_ms(app, 100);
      const std::string photo = cget(app, ".main_label", "-image");
      settled = middle_colour(app, photo);
      rewrite_keeping_times(background, red);
      app.interp().call({"event", "generate", ".", "<Configure>"});
      serve_until(
          app, [&] { return cget(app, ".main_label", "-image") != photo; }, 5);
      rescaled = middle_colour(app, cget(app, ".main_label", "-image"));
    });
  });
  EXPECT_EQ(at_start, "0 0 200");
  EXPECT_EQ(settled, "0 0 200");
  EXPECT_EQ(rescaled, "200 0 0");
}

// Rescales run on a worker: while one is slow, the window keeps serving events and further
// resizes (and a change of background) only queue the newest request. The label ends showing
// the picture named last, at the label's final size, and nothing older replaces it afterwards.
TEST(MainWindow, ResizesDuringSlowRescalesEndWithTheNewestPicture) {
  ProgramRun program;
  const fs::path first = program.start_dir() / "first.bmp";
  const fs::path second = program.start_dir() / "second.bmp";
  write_file(first, solid_bmp(64, 48, 200, 0, 0));
  write_file(second, solid_bmp(80, 40, 0, 200, 0));
  write_file(program.config(), "SetBackground>{" + first.string() + "}\r\n");
  std::atomic<int> rescales{0};
  program.adjust_environment = [&](app::Environment& environment) {
    environment.on_background_rescale = [&](int, int) {
      ++rescales;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
  };
  bool reached = false;
  std::string final_label, final_picture, final_colour, later_photo, final_photo;
  program.run([&](app::Corvane& app, test_support::GuiScript& script) {
    script.step([&] {
      tk::Interp& tcl = app.interp();
      for (int i = 1; i <= 12; ++i) {
        tcl.call({"wm", "geometry", ".",
                  std::to_string(1280 + 10 * i) + "x" + std::to_string(800 + 6 * i)});
        test_support::wait_ms(app, 30);
        if (i == 6) {
          write_file(program.config(), "SetBackground>{" + second.string() + "}\r\n");
          tcl.call({".tool_bar.refresh", "invoke"});
        }
      }
      reached = serve_until(app, [&] {
        const std::string photo = cget(app, ".main_label", "-image");
        return label_size(app).rfind("1400x", 0) == 0 &&
               photo_size(app, photo) == label_size(app) && middle_colour(app, photo) == "0 200 0";
      });
      final_photo = cget(app, ".main_label", "-image");
      final_label = label_size(app);
      final_picture = photo_size(app, final_photo);
      final_colour = middle_colour(app, final_photo);
      test_support::wait_ms(app, 600);
      later_photo = cget(app, ".main_label", "-image");
    });
  });
  EXPECT_TRUE(reached) << final_label << " " << final_picture << " " << final_colour;
  EXPECT_EQ(final_label.substr(0, 5), "1400x");
  EXPECT_EQ(final_picture, final_label);
  EXPECT_EQ(final_colour, "0 200 0");
  EXPECT_EQ(later_photo, final_photo);
  EXPECT_GE(rescales.load(), 1);
  ASSERT_EQ(program.boxes().size(), 1u);
  EXPECT_EQ(program.boxes()[0].message, "配置檔案刷新成功!");
}

// A close request while a rescale is still running ends the program at once: nothing waits for
// the rescale, whose result is dropped.
TEST(MainWindow, CloseRequestDuringASlowRescaleEndsTheProgram) {
  ProgramRun program;
  write_file(program.config(), "SetBackground>{\"IMG_0228.JPG\"}\r\n");
  RescaleGate gate;
  program.adjust_environment = [&](app::Environment& environment) {
    environment.on_background_rescale = [&](int, int) { gate.enter(); };
  };
  bool held = false, served_meanwhile = false, closed_by_request = false;
  const int status = program.run([&](app::Corvane& app, test_support::GuiScript& script) {
    script.step([&] {
      app.interp().call({"wm", "geometry", ".", "1400x900"});
      held = serve_until(
          app, [&] { return gate.inside(); }, 10);
      // The GUI thread is free meanwhile: timers run, and the label is there, dark.
      test_support::wait_ms(app, 100);
      served_meanwhile = gate.inside() && cget(app, ".main_label", "-background") == "#212121";
      send_close_request(app);
      test_support::wait_ms(app, 1000);
      closed_by_request = !app.interp().main_window_exists();
    });
  });
  const bool still_held = gate.inside();
  gate.open();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(held);
  EXPECT_TRUE(served_meanwhile);
  EXPECT_TRUE(closed_by_request);
  EXPECT_TRUE(still_held) << "the program's end waited for the rescale";
  EXPECT_TRUE(program.boxes().empty());
}

// The second ">" makes the line one the reader refuses. The user gets a single box, and the exit
// status does not show the failure.
TEST(MainWindow, RefusedSettingsLineShowsTheStartUpErrorAndExitsZero) {
  ProgramRun program;
  write_file(program.config(), "Add>{a}>{b}~{c}\r\n");
  EXPECT_EQ(program.run(), 0);
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, "error");
  EXPECT_EQ(boxes[0].title, "錯誤");
  EXPECT_EQ(boxes[0].message.rfind("無法啟動工具主函數。 ", 0), 0u);
  // A message longer than its prefix means that some reason follows it.
  EXPECT_GT(boxes[0].message.size(), std::string("無法啟動工具主函數。 ").size());
}

// One obstacle causes two failures in turn: the icon's box does not end the start, the later error
// does. The table is still written, but empty.
TEST(MainWindow, AssetsThatIsAFileGivesTheIconBoxThenTheStartUpError) {
  ProgramRun program;
  write_file(program.start_dir() / "assets", "not a folder");
  EXPECT_EQ(program.run(), 0);
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message.rfind("預設ico文件遺失。 ", 0), 0u);
  EXPECT_EQ(boxes[1].message.rfind("無法啟動工具主函數。 ", 0), 0u);
  EXPECT_EQ(fs::file_size(program.start_dir() / "build/data.txt"), 0u);
}

// An existing file that is no picture is treated more harshly than a missing one, which is only
// reported and forgotten.
TEST(MainWindow, BackgroundThatIsNotAPictureEndsTheStart) {
  ProgramRun program;
  write_file(program.start_dir() / "notes.txt", "plain text");
  write_file(program.config(), "SetBackground>" + (program.start_dir() / "notes.txt").string());
  EXPECT_EQ(program.run(), 0);
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message.rfind("無法啟動工具主函數。 ", 0), 0u);
}

TEST(MainWindow, RefreshReloadsAndScheduleOnlyNotifies) {
  ProgramRun program;
  std::vector<std::string> names;
  program.run([&](app::Corvane& app, test_support::GuiScript& script) {
    script.step([&] {
      write_file(program.config(), "Add>{新書}~{/bin/true}");
      app.interp().call({".tool_bar.refresh", "invoke"});
      // The list is read straight after the button returns, so the reload must be complete by
      // then.
      names = app.book_name_list;
    });
    script.step([&] { app.interp().call({".main_label.schedule", "invoke"}); });
    script.step([&] {
      // With the settings file gone, a refresh still reports success: it writes the template again
      // and leaves the book list empty.
      fs::remove(program.config());
      app.interp().call({".tool_bar.refresh", "invoke"});
      EXPECT_TRUE(app.book_name_list.empty());
    });
  });
  EXPECT_EQ(names, std::vector<std::string>{"新書"});
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].message, "配置檔案刷新成功!");
  EXPECT_EQ(boxes[1].title, "施工中");
  EXPECT_EQ(boxes[1].message, "暫未開放此功能");
  EXPECT_EQ(boxes[2].message, "配置檔案刷新成功!");
  EXPECT_EQ(read_file(program.config()), with_crlf(settings::kConfigTemplate));
}

// The error leaves run() as an exception and not as the start-up box. That "assets" does not exist
// afterwards shows that the table is written before anything is extracted.
TEST(MainWindow, BuildFileInTheWayEndsTheStartWithoutABox) {
  ProgramRun program;
  write_file(program.start_dir() / "build", "in the way");
  EXPECT_THROW(program.run(), std::exception);
  EXPECT_TRUE(program.boxes().empty());
  EXPECT_FALSE(fs::exists(program.start_dir() / "assets"));
}

// On later starts the regeneration runs while Tk starts; its error still ends the start before
// anything is shown, and not in the start-up error box.
TEST(MainWindow, BuildFileInTheWayOnALaterStartEndsItWithoutABox) {
  ProgramRun program;
  // This run has to succeed, because it creates the "assets" folder that makes the next one a
  // later start.
  EXPECT_EQ(program.run(), 0);
  fs::current_path(program.start_dir());
  fs::remove_all(program.start_dir() / "build");
  write_file(program.start_dir() / "build", "in the way");
  // Stays false unless the callback is reached, which would mean the failure came too late.
  bool built = false;
  EXPECT_THROW(program.run([&](app::Corvane&, test_support::GuiScript&) { built = true; }),
               std::exception);
  EXPECT_FALSE(built);
  EXPECT_TRUE(program.boxes().empty());
}

}  // namespace
