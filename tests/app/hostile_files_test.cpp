// The windows when the settings file can't be written and when the background is no picture
// file: a box and untouched lists, never a hang or another file shown.

#include "tests/support/hostile_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>

#include "settings/atomic_file.h"
#include "tests/app/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::AnsweredBox;
using test_support::cget;
using test_support::GuiScript;
using test_support::ProgramRun;
using test_support::read_file;
using test_support::select_row;
using test_support::variable_rows;
using test_support::wait_ms;
using test_support::write_file;
using Rows = std::vector<std::string>;

// Finds the new window by comparing the children of "." before and after the button is invoked, so
// no window name is fixed in the tests. Only a child missing from the first list counts; a window
// that was already open is not returned. When nothing new appears, the test is marked as failed
// but the caller goes on with an empty prefix.
std::string open_edit_window(app::Corvane& app) {
  tk::Interp& tcl = app.interp();
  Rows before = tcl.split_list(tcl.call({"winfo", "children", "."}));
  tcl.call({".main_label.add_book", "invoke"});
  for (const std::string& child : tcl.split_list(tcl.call({"winfo", "children", "."}))) {
    if (std::find(before.begin(), before.end(), child) == before.end()) return child;
  }
  ADD_FAILURE() << "no window opened";
  return "";
}

// Every write runs out of room, as on a full disk.
class FullDiskOps : public settings::FileOps {
 public:
  // The reason travels in errno: -1 alone says only that the write failed, and the test below
  // looks for the "No space left on device" text in the box.
  ssize_t write(int, const void*, std::size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

// A full disk under the settings file: a small file system filled up when the test may mount
// one, injected write failures otherwise.
class FullDisk {
 public:
  // With a mount, the settings path becomes a link into the small file system; without one, it is
  // an ordinary file and the failures are injected later.
  explicit FullDisk(const ProgramRun& program, const std::string& content)
      : disk_(program.start_dir() / "disk", "64k") {
    if (disk_.mounted()) {
      write_file(program.start_dir() / "disk" / "config.ini", content);
      // A relative link target is resolved from the folder that holds the link, not from the
      // current directory.
      fs::create_symlink("disk/config.ini", program.config());
      // Filling comes last, as the settings content itself needs room on the disk.
      disk_.fill();
    } else {
      write_file(program.config(), content);
    }
  }
  // Called once the program has started (its first start writes the assets).
  void take_effect() {
    // A mounted disk has been full since the constructor, so only the fallback needs switching on
    // here.
    if (!disk_.mounted()) scoped_ = std::make_unique<settings::ScopedFileOps>(ops_);
  }

 private:
  hostile::SmallFileSystem disk_;
  FullDiskOps ops_;
  // Declared after ops_, so it is destroyed first and never outlives the object it was given.
  std::unique_ptr<settings::ScopedFileOps> scoped_;
};

// Both failures happen in the same edit window, one step after the other. The text typed for the
// add must therefore outlast the failed add, the row selection and the failed delete.
TEST(FullDisk, FailedAddAndDeleteShowTheReasonAndChangeNothing) {
  ProgramRun program;
  // The last line has no line end. The file is compared byte for byte at the end, so even a CRLF
  // added in preparation for a new entry would show.
  const std::string content = "Add>{甲}~{/books/甲.sh}\r\nAdd>{乙}~{/books/乙.sh}";
  FullDisk disk(program, content);
  std::string view;
  Rows rows_after_add, rows_after_delete, names_after_delete, paths_after_delete;
  std::string name_box;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      disk.take_effect();
      view = open_edit_window(app);
      app.interp().call({view + ".name", "insert", "end", "丙"});
      app.interp().call({view + ".path", "insert", "end", "/books/丙.sh"});
      // After its box the failure ends the handler, as any failure does (a click's error is
      // dropped by the event loop; `invoke` hands it back).
      EXPECT_THROW(app.interp().call({view + ".add_btn", "invoke"}), std::exception);
      rows_after_add = variable_rows(app, view);
    });
    script.step([&] {
      select_row(app, view, 0);
      // Unlike the failed add, a failed delete is expected to return normally after its box, so
      // this call is not wrapped.
      app.interp().call({view + ".delete_btn", "invoke"});
      rows_after_delete = variable_rows(app, view);
      names_after_delete = app.book_name_list;
      paths_after_delete = app.book_executable_list;
      name_box = app.interp().call({view + ".name", "get", "1.0", "end-1c"});
    });
  });
  const Rows rows = {"甲>/books/甲.sh", "乙>/books/乙.sh"};
  // A row shows name and path joined by ">": "Add>{甲}~{/books/甲.sh}" is listed as "甲>/books/甲.sh".
  EXPECT_EQ(rows_after_add, rows);
  EXPECT_EQ(rows_after_delete, rows);
  EXPECT_EQ(names_after_delete, (Rows{"甲", "乙"}));
  EXPECT_EQ(paths_after_delete, (Rows{"/books/甲.sh", "/books/乙.sh"}));
  EXPECT_EQ(name_box, "丙");
  EXPECT_EQ(read_file(program.config()), content);
  // Neither success line may be logged for a change that did not reach the file.
  EXPECT_EQ(program.log().find("[info]新增"), std::string::npos);
  EXPECT_EQ(program.log().find("[info]刪除"), std::string::npos);

  const std::vector<AnsweredBox> boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  const std::string reason = ": 磁碟空間不足 (No space left on device)";
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string prefix =
        i == 0 ? "無法新增電子書! 無法寫入配置檔案 " : "無法刪除電子書! 無法寫入配置檔案 ";
    EXPECT_EQ(boxes[i].icon, "error");
    EXPECT_EQ(boxes[i].title, "錯誤");
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test. The file name that follows the prefix is left unchecked.
    EXPECT_EQ(boxes[i].message.rfind(prefix, 0), 0u) << boxes[i].message;
    EXPECT_NE(boxes[i].message.find(reason), std::string::npos) << boxes[i].message;
    // Focus has to return to the edit window the user was working in, not to the main window.
    EXPECT_EQ(boxes[i].focus_after, view);
  }
}

TEST(EditWindow, DeleteRefusedByTheFileShowsWhyAndKeepsTheRow) {
  ProgramRun program;
  // A line the reader skips but the delete refuses: leading blanks, then two ">".
  const std::string content = "Add>{甲}~{/a}\r\n  Add>>{x}~{y}\r\n";
  write_file(program.config(), content);
  Rows rows, names;
  std::string view;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      view = open_edit_window(app);
      select_row(app, view, 0);
      app.interp().call({view + ".delete_btn", "invoke"});
      rows = variable_rows(app, view);
      names = app.book_name_list;
    });
  });
  EXPECT_EQ(rows, Rows{"甲>/a"});
  EXPECT_EQ(names, Rows{"甲"});
  EXPECT_EQ(read_file(program.config()), content);
  const std::vector<AnsweredBox> boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "錯誤");
  EXPECT_EQ(boxes[0].message.rfind("無法刪除電子書! 配置檔案第 2 行格式錯誤", 0), 0u)
      << boxes[0].message;
  EXPECT_EQ(boxes[0].focus_after, view);
}

// Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches an
// end. Each would stall a program that simply opened and read its settings.
TEST(StartUp, ASettingsFileThatIsNoRegularFileGivesTheStartUpErrorNotAHang) {
  hostile::HangGuard guard;
  for (const char* kind : {"fifo", "device"}) {
    ProgramRun program;
    if (std::string(kind) == "fifo") {
      hostile::make_fifo(program.config());
    } else {
      fs::create_symlink("/dev/zero", program.config());
    }
    // The failed start is told by the box alone; the exit status is still 0.
    EXPECT_EQ(program.run(), 0) << kind;
    const std::vector<AnsweredBox> boxes = program.boxes();
    ASSERT_EQ(boxes.size(), 1u) << kind;
    EXPECT_EQ(boxes[0].message.rfind("無法啟動工具主函數。 無法開啟配置檔案 ", 0), 0u)
        << boxes[0].message;
    EXPECT_NE(boxes[0].message.find(": 不是一般檔案 (not a regular file)"), std::string::npos);
  }
}

// Works on a copy in the start directory, so a test can delete or replace the picture without
// touching the source tree.
fs::path copy_picture(const ProgramRun& program, const std::string& name) {
  const fs::path picture = program.start_dir() / name;
  fs::copy_file(fs::path(VELLORA_SOURCE_DIR) / "embedded_assets/pictures/IMG_0228.JPG", picture);
  return picture;
}

// Resizes the main window and lets the rescaling run.
void resize_main_window(app::Corvane& app, const char* geometry) {
  // The size must differ from the current one, because a <Configure> that leaves the label's size
  // and the file unchanged costs no rescale. The wait keeps events running after the update, for
  // rescaling that is put off.
  app.interp().call({"wm", "geometry", ".", geometry});
  app.interp().update();
  wait_ms(app, 200);
}

// The same FIFO has two outcomes. At start it ends the start with the error box; while running,
// the picture already shown stays and no box appears. The inner block ends the first program run
// before the second begins.
TEST(Background, AFifoIsRefusedAtStartAndWhileRunning) {
  hostile::HangGuard guard;
  {
    ProgramRun program;
    hostile::make_fifo(program.start_dir() / "pipe.jpg");
    write_file(program.config(),
               "SetBackground>{" + (program.start_dir() / "pipe.jpg").string() + "}");
    EXPECT_EQ(program.run(), 0);
    const std::vector<AnsweredBox> boxes = program.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message.rfind("無法啟動工具主函數。 cannot open picture ", 0), 0u)
        << boxes[0].message;
  }
  ProgramRun program;
  const fs::path picture = copy_picture(program, "bg.jpg");
  write_file(program.config(), "SetBackground>{" + picture.string() + "}");
  std::string before, after, alive;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      app.interp().update();
      before = cget(app, ".main_label", "-image");
      fs::remove(picture);
      hostile::make_fifo(picture);
      // The new size makes the program turn to the background file again, which by now is the
      // FIFO.
      resize_main_window(app, "1300x820");
      after = cget(app, ".main_label", "-image");
      alive = app.interp().call({"winfo", "exists", ".main_label"});
    });
  });
  // Without this, the comparison below would also hold if no picture had ever been shown.
  EXPECT_NE(before, "");
  EXPECT_EQ(after, before);
  EXPECT_EQ(alive, "1");
  EXPECT_TRUE(program.boxes().empty());
}

// The background is the user's own file, taken by its exact name: no letter-case fallback, and
// a NUL byte does not cut the name short to another file's.
TEST(Background, OnlyTheExactNameIsShown) {
  ProgramRun program;
  const fs::path picture = copy_picture(program, "bg.jpg");
  // The length is given because a plain literal would end at its first NUL and add nothing. A C
  // call handed the result would see only ".../bg.jpg", which exists.
  const std::string with_nul = picture.string() + std::string("\0.txt", 5);
  write_file(program.config(), "SetBackground>{" + with_nul + "}");
  std::vector<std::string> images;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] { images.push_back(cget(app, ".main_label", "-image")); });
    for (const std::string& path : {with_nul, (program.start_dir() / "BG.JPG").string()}) {
      // The path is captured by copy, since the loop variable may be gone by the time the step
      // runs.
      script.step([&, path] {
        write_file(program.config(), "SetBackground>{" + path + "}");
        app.interp().call({".tool_bar.refresh", "invoke"});
      });
      script.step([&] {
        // One image is stored before the first resize and two before the second, giving 1300x820
        // and then 1320x840. Each resize is thus a real change of size.
        resize_main_window(app, images.size() % 2 ? "1300x820" : "1320x840");
        images.push_back(cget(app, ".main_label", "-image"));
      });
    }
  });
  EXPECT_EQ(images, (std::vector<std::string>{"", "", ""}));
  const std::vector<AnsweredBox> boxes = program.boxes();
  // Only the start reports the missing picture; the two refreshes report their own success and say
  // nothing of the background.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].title, "錯誤");
  EXPECT_EQ(boxes[0].message, "指定背景文件不存在!");
  EXPECT_EQ(boxes[1].message, "配置檔案刷新成功!");
  EXPECT_EQ(boxes[2].message, "配置檔案刷新成功!");
}

}  // namespace
