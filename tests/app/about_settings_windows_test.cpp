/*
 * Presses the tool bar's about and settings buttons in the running program and checks the windows,
 * files and message boxes that result. Each test hands ProgramRun a callback that adds steps to a
 * GuiScript; the steps run inside the program and store what they see in locals declared before
 * the run. Most checks follow once run has returned, so whatever Tk has to tell must be read
 * within a step. The boxes met on the way are compared afterwards through boxes().
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/browser.h"
#include "settings/config.h"
#include "tests/app/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::GuiScript;
using test_support::newest_window;
using test_support::ProgramRun;
using test_support::read_file;
using test_support::wait_ms;
using test_support::with_crlf;
using test_support::write_file;

// Drops the LFs but keeps an empty last line: "a\n" gives "a" and "". A trailing line end in the
// compared text therefore shows up as an extra line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

TEST(AboutWindow, ShowsTheTextAtTheTopLeftAndTheIconAtTheRight) {
  ProgramRun program;
  std::string about, text, title, geometry, resizable, font, photo_size, label_side;
  int text_x = -1, text_y = -1, label_right = -1, window_width = -1;
  int text_right = -1, text_bottom = -1, label_left = -1, window_height = -1;
  std::vector<std::string> windows;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      tk::Interp& tcl = app.interp();
      tcl.call({".tool_bar.about", "invoke"});
      about = newest_window(app, ".about");
      // Tk works out the layout when idle; without this update the sizes and positions read below
      // would still be those of a window not yet laid out.
      tcl.update();
      title = tcl.call({"wm", "title", about});
      geometry = tcl.call({"winfo", "geometry", about});
      resizable = tcl.call({"wm", "resizable", about});
      text = cget(app, about + ".about_layout", "-text");
      font = cget(app, about + ".about_layout", "-font");
      // winfo x and y count from the parent. The text and the picture label are both children of
      // the about window, so their numbers can be compared with each other and with the window's
      // size.
      text_x = std::stoi(tcl.call({"winfo", "x", about + ".about_layout"}));
      text_y = std::stoi(tcl.call({"winfo", "y", about + ".about_layout"}));
      std::string photo = cget(app, about + ".label", "-image");
      photo_size = tcl.call({"image", "width", photo}) + "x" + tcl.call({"image", "height", photo});
      // pack info returns a list of option and value pairs, which dict get reads as a dictionary.
      label_side = tcl.call({"dict", "get", tcl.call({"pack", "info", about + ".label"}), "-side"});
      label_right = std::stoi(tcl.call({"winfo", "x", about + ".label"})) +
                    std::stoi(tcl.call({"winfo", "width", about + ".label"}));
      window_width = std::stoi(tcl.call({"winfo", "width", about}));
      window_height = std::stoi(tcl.call({"winfo", "height", about}));
      label_left = std::stoi(tcl.call({"winfo", "x", about + ".label"}));
      text_right = text_x + std::stoi(tcl.call({"winfo", "width", about + ".about_layout"}));
      text_bottom = text_y + std::stoi(tcl.call({"winfo", "height", about + ".about_layout"}));
      // A second press gives a second, independent window.
      tcl.call({".tool_bar.about", "invoke"});
      // Counts every top-level window whose path starts with the stem, since newest_window would
      // return just one of the two.
      for (const std::string& child : tcl.split_list(tcl.call({"winfo", "children", "."}))) {
        if (child.rfind(".about", 0) == 0) windows.push_back(child);
      }
    });
  });
  EXPECT_EQ(title, "關於");
  // 480x320, grown where the placed text would not show whole beside the picture.
  int width = 0, height = 0;
  // Reads the leading size of a geometry such as "500x330+10+20" and leaves the offset alone. The
  // assertion stops the test if the size can't be read, as the checks below would then compare
  // zeros.
  ASSERT_EQ(std::sscanf(geometry.c_str(), "%dx%d", &width, &height), 2);
  EXPECT_GE(width, 480);
  EXPECT_GE(height, 320);
  // The text has to end at or before the picture's left edge, so the two may touch but not
  // overlap.
  EXPECT_LE(text_right, label_left);
  EXPECT_LE(text_bottom, window_height);
  EXPECT_EQ(resizable, "0 0");
  EXPECT_EQ(font, "Arial 10");
  // The lines after the first start with these eight blanks, so a line that looks blank still
  // holds them; only the first is truly empty.
  const std::string b(8, ' ');
  const std::vector<std::string> expected = {
      "",
      b + "Vellora",
      b + "版本v2.0beta5",
      b,
      b + "特別選用 *紅色* 作為電子書圖標!!!",
      b + "介面: Tcl/Tk 圖形工具包",
      b + "圖片: libpng、libjpeg-turbo 等",
      b,
      b + "特別感謝:",
      b + "我自己",
      b + "超慢的網路硬蝶",
      b + "超慢的電腦",
      b + "小鴉 (吉祥物)",
      b + "ICU (Unicode 文字處理)",
      b + "PCRE2 (資源表比對)",
      b + "libsodium (Base64 編解碼)",
      b + "文泉驛微米黑 (中文字型)",
      b,
      b + "Vellora 開發團隊 ~",
      b,
      b,
  };
  EXPECT_EQ(lines_of(text), expected);
  // The last line is blanks with no LF after it.
  EXPECT_EQ(text.back(), ' ');
  EXPECT_EQ(text_x, 0);
  EXPECT_EQ(text_y, 0);
  EXPECT_EQ(photo_size, "230x230");
  EXPECT_EQ(label_side, "right");
  // The label's x plus its width equals the window's width, so the picture sits flush with the
  // right edge.
  EXPECT_EQ(label_right, window_width);
  EXPECT_EQ(windows.size(), 2u);
  EXPECT_TRUE(program.boxes().empty());
}

TEST(AboutWindow, PictureLivesAsLongAsItsWindow) {
  ProgramRun program;
  // The second flag starts as true and the first as false, so the test fails if the step never
  // runs.
  bool exists_while_shown = false, exists_after = true;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      tk::Interp& tcl = app.interp();
      tcl.call({".tool_bar.about", "invoke"});
      std::string about = newest_window(app, ".about");
      // The image name has to be taken while the label exists; after the destroy there is no
      // widget left to ask.
      std::string photo = cget(app, about + ".label", "-image");
      exists_while_shown = tcl.call({"image", "names"}).find(photo) != std::string::npos;
      tcl.call({"destroy", about});
      // Asked right after the destroy, with no events served in between, so the image must go
      // together with the window and not at some later idle moment.
      exists_after = tcl.call({"image", "names"}).find(photo) != std::string::npos;
    });
  });
  EXPECT_TRUE(exists_while_shown);
  EXPECT_FALSE(exists_after);
}

// A step that fails ends the building where it is, without a box.
TEST(AboutAndSettingsWindows, MissingIconsStopTheBuildingSilently) {
  struct Case {
    const char* icon;
    const char* button;
    const char* stem;
  };
  const Case cases[] = {
      {"half_life.ico", ".tool_bar.about", ".about"},
      {"Corvane.ico", ".tool_bar.about", ".about"},
      {"Corvane.ico", ".tool_bar.settings", ".settings"},
  };
  for (const Case& c : cases) {
    // Each case gets its own run and start directory, so an icon removed for one case is not
    // missing in the next.
    ProgramRun program;
    std::string window, title, children;
    program.run([&](app::Corvane& app, GuiScript& script) {
      script.step([&] {
        // The icon goes only once the main window is built, so start-up still finds it and the
        // button's command is the first to miss it.
        fs::remove(program.start_dir() / "assets" / c.icon);
        // The error that the event loop would drop.
        EXPECT_THROW(app.interp().call({c.button, "invoke"}), tk::TclError);
        window = newest_window(app, c.stem);
        title = app.interp().call({"wm", "title", window});
        children = app.interp().call({"winfo", "children", window});
      });
    });
    EXPECT_NE(window, "") << c.icon;
    EXPECT_FALSE(title.empty()) << c.icon;
    // The window exists and has its title but no child widgets, which places the stop after the
    // title and before the first widget.
    EXPECT_EQ(children, "") << c.icon << " " << c.button;
    EXPECT_TRUE(program.boxes().empty()) << c.icon;
  }
}

TEST(SettingsWindow, CleanRecreatesThePresentFileAndRefusesAMissingOne) {
  ProgramRun program;
  // One entry is in the file before start-up, so the list in memory has a name to keep when the
  // file is cleaned.
  write_file(program.config(), "Add>{書}~{/bin/true}\r\n");
  std::string settings, title, geometry, resizable, texts, differing_look;
  std::vector<std::string> names_after_clean;
  std::string after_clean;
  // Starts as true, so only a second step that ran and found no file can turn it false.
  bool exists_after_refusal = true;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      tk::Interp& tcl = app.interp();
      tcl.call({".tool_bar.settings", "invoke"});
      settings = newest_window(app, ".settings");
      tcl.update();
      title = tcl.call({"wm", "title", settings});
      geometry = tcl.call({"winfo", "geometry", settings});
      resizable = tcl.call({"wm", "resizable", settings});
      const std::string layout = settings + ".settings_layout";
      texts = cget(app, layout + ".btn", "-text") + "|" + cget(app, layout + ".btn2", "-text");
      // Tk's default look, unlike the tool bar's buttons.
      tcl.call({"button", ".plain"});
      // Mismatches are gathered as text such as ".btn2-relief ", so a failure names the button and
      // the option; an empty string means the looks agree.
      for (const char* option :
           {"-font", "-background", "-foreground", "-relief", "-borderwidth"}) {
        for (const char* button : {".btn", ".btn2"}) {
          if (cget(app, layout + button, option) != cget(app, ".plain", option)) {
            differing_look += std::string(button) + option + " ";
          }
        }
      }
      tcl.call({layout + ".btn", "invoke"});
      // Both values are taken before the second step removes the file.
      names_after_clean = app.book_name_list;
      after_clean = read_file(program.config());
    });
    script.step([&] {
      fs::remove(program.config());
      app.interp().call({settings + ".settings_layout.btn", "invoke"});
      exists_after_refusal = fs::exists(program.config());
    });
  });
  EXPECT_EQ(title, "設定");
  // Cuts the offset, which the window manager may choose: "480x320+10+20" becomes "480x320".
  EXPECT_EQ(geometry.substr(0, geometry.find('+')), "480x320");
  EXPECT_EQ(resizable, "0 0");
  EXPECT_EQ(texts, "清理設定檔|更換主題");
  EXPECT_EQ(differing_look, "");
  // The list in memory keeps what the last load gave.
  EXPECT_EQ(names_after_clean, std::vector<std::string>{"書"});
  EXPECT_EQ(after_clean, with_crlf(settings::kConfigTemplate));
  EXPECT_FALSE(exists_after_refusal);
  auto boxes = program.boxes();
  // Stops here on any other count, because the lines below index both boxes.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].icon, "info");
  EXPECT_EQ(boxes[0].title, "資訊");
  EXPECT_EQ(boxes[0].message, "清理設定檔成功!");
  EXPECT_EQ(boxes[0].focus_after, settings);
  EXPECT_EQ(boxes[1].icon, "error");
  EXPECT_EQ(boxes[1].title, "錯誤");
  // rfind with position 0 tests for a prefix. The error text behind it can vary, so the next check
  // only asks that there is some.
  EXPECT_EQ(boxes[1].message.rfind("清理設定檔失敗! ", 0), 0u);
  EXPECT_GT(boxes[1].message.size(), std::string("清理設定檔失敗! ").size());
}

// A stand-in xdg-open first on PATH that appends its argument count and arguments, one line a
// call written at once: two calls may run side by side.
constexpr char kFakeXdgOpen[] = R"(#!/bin/sh
printf '%s\n' "$#|$*" >> "$VELLORA_XDG_REPORT"
)";

TEST(SettingsWindow, ChangeThemeOpensTheThemePageEachTime) {
  ProgramRun program;
  const fs::path bin = program.start_dir() / "bin";
  fs::create_directories(bin);
  write_file(bin / "xdg-open", kFakeXdgOpen);
  // The PATH search passes over a file without its execute bit.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const fs::path report = program.start_dir() / "xdg report";
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // Child processes inherit the environment, which is how the script learns where to write. The
  // path holds a blank, hence the quotes around the variable in the script.
  setenv("VELLORA_XDG_REPORT", report.c_str(), 1);
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      app.interp().call({".tool_bar.settings", "invoke"});
      std::string btn2 = newest_window(app, ".settings") + ".settings_layout.btn2";
      app.interp().call({btn2, "invoke"});
      app.interp().call({btn2, "invoke"});
      auto calls = [&] {
        std::string text = read_file(report);
        return std::count(text.begin(), text.end(), '\n');
      };
      // The opener runs as a process of its own and may write after invoke has returned. This
      // polls up to 100 times 50 ms, 5 seconds in all, and ends early once both lines are there.
      for (int i = 0; i < 100 && calls() < 2; ++i) wait_ms(app, 50);
    });
  });
  // The environment belongs to the whole test process, so later tests need the old PATH back.
  setenv("PATH", old_path.c_str(), 1);
  // The "1" is the script's argument count: the address must arrive as a single argument. Both
  // calls write the same line, so their order does not matter.
  const std::string line = std::string("1|") + platform::theme_page_address + "\n";
  EXPECT_EQ(read_file(report), line + line);
  EXPECT_TRUE(program.boxes().empty());
}

}  // namespace
