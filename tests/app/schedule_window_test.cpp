#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/app_fixture.h"
#include "tools/schedule_time.h"

namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using test_support::AnsweredBox;
using test_support::cget;
using test_support::GuiScript;
using test_support::newest_window;
using test_support::ProgramRun;
using test_support::read_file;
using test_support::select_row;
using test_support::write_file;

const char* const kBooks = "Add>{甲 [書]}~{/bin/true}\r\nAdd>{乙}~{/bin/false}";

// The schedule window's widgets and the user's acts on them, for one window.
struct Schedule {
  app::Corvane& app;
  std::string view;

  static Schedule open(app::Corvane& app) {
    app.automatic_window();
    app.interp().update();
    return {app, newest_window(app, ".auto_window")};
  }
  std::string entry(int which) const { return view + ".info_frame.entry" + std::to_string(which); }
  void select(int row) const { select_row(app, view + ".frame", row); }
  // Focus into the entry, type `text` over what it holds, press Enter.
  void confirm(int which, const std::string& text) const {
    tk::Interp& tcl = app.interp();
    tcl.call({"focus", "-force", entry(which)});
    tcl.update();
    tcl.call({entry(which), "delete", "0", "end"});
    tcl.call({entry(which), "insert", "0", text});
    tcl.call({"event", "generate", entry(which), "<Return>"});
  }
  void press() const { app.interp().call({view + ".info_frame.add_auto_btn", "invoke"}); }
  std::string shown_choice() const { return cget(app, view + ".info_frame.info_name", "-text"); }
};

class ScheduleWindow : public ::testing::Test {
 protected:
  // Wednesday 2025-03-19, in the evening.
  void SetUp() override {
    tools::local_now = [] {
      return chr::local_days(chr::year(2025) / 3 / 19) + chr::hours(20) + chr::minutes(15);
    };
  }
  void TearDown() override { tools::local_now = tools::read_local_clock; }

  // What the settings file holds after the text that the run started with.
  std::string appended() const {
    std::string text = read_file(program.config());
    return text.substr(std::min(text.size(), start_text.size()));
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const AnsweredBox& box : program.boxes()) texts.push_back(box.title + "/" + box.message);
    return texts;
  }
  void write_config(const std::string& text) {
    write_file(program.config(), text);
    start_text = text;
  }
  void write_books() { write_config(kBooks); }

  ProgramRun program;
  std::string start_text;
};

TEST_F(ScheduleWindow, BuildsItsWidgetsAndListsTheBooks) {
  write_books();
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      app.no_book_in_list = true;
      Schedule s = Schedule::open(app);
      tk::Interp& tcl = app.interp();
      tcl.update();
      EXPECT_FALSE(app.no_book_in_list);
      EXPECT_EQ(tcl.call({"wm", "title", s.view}), "排程");
      // 600x550, grown to what the widgets request: with these fonts the right column is wider.
      int width = std::stoi(tcl.call({"winfo", "width", s.view}));
      int height = std::stoi(tcl.call({"winfo", "height", s.view}));
      EXPECT_GE(width, 600);
      EXPECT_GE(height, 550);
      for (const std::string widget : {".info_frame", ".frame"}) {
        std::string path = s.view + widget;
        // Neither column is squeezed below what it asks for, nor runs past the window's edge.
        EXPECT_GE(std::stoi(tcl.call({"winfo", "width", path})),
                  std::stoi(tcl.call({"winfo", "reqwidth", path})));
        EXPECT_LE(std::stoi(tcl.call({"winfo", "x", path})) +
                      std::stoi(tcl.call({"winfo", "width", path})),
                  width);
        EXPECT_LE(std::stoi(tcl.call({"winfo", "y", path})) +
                      std::stoi(tcl.call({"winfo", "height", path})),
                  height);
      }
      EXPECT_EQ(tcl.call({"wm", "resizable", s.view}), "0 0");
      EXPECT_EQ(tcl.split_list(tcl.call({s.view + ".frame.listbox", "get", "0", "end"})),
                (std::vector<std::string>{"甲 [書]", "乙"}));
      EXPECT_EQ(cget(app, s.view + ".frame.list_name", "-text"), "可用電子書列表:");
      EXPECT_EQ(cget(app, s.view + ".frame.list_name", "-width"), "100");
      EXPECT_EQ(s.shown_choice(), "尚未選擇");
      EXPECT_EQ(cget(app, s.view + ".info_frame.infoA_label", "-text"),
                "開啟時間(格式A>星期:十:分)\n星期用數字1~7代替");
      EXPECT_EQ(cget(app, s.view + ".info_frame.infoB_label", "-text"),
                "開啟時間(格式A>年:月:日:十:分)");
      for (int which : {1, 2}) {
        EXPECT_EQ(tcl.call({s.entry(which), "get"}), "請輸入內容...");
        EXPECT_EQ(cget(app, s.entry(which), "-foreground"), "gray");
        EXPECT_EQ(cget(app, s.entry(which), "-width"), "40");
      }
      const std::string button = s.view + ".info_frame.add_auto_btn";
      EXPECT_EQ(cget(app, button, "-text"), "添加至排程");
      EXPECT_EQ(cget(app, button, "-relief"), "groove");
      EXPECT_EQ(cget(app, button, "-background"), "#85e2ff");
      // Selecting a row shows its name; another row replaces it.
      s.select(0);
      EXPECT_EQ(s.shown_choice(), "目前已選擇:\n 甲 [書]");
      s.select(1);
      EXPECT_EQ(s.shown_choice(), "目前已選擇:\n 乙");
    });
  });
  EXPECT_TRUE(program.boxes().empty());
}

TEST_F(ScheduleWindow, EmptyListOffersNothingToChoose) {
  write_config("# no e-books\r\n");
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule s = Schedule::open(app);
      EXPECT_TRUE(app.no_book_in_list);
      EXPECT_EQ(app.interp().call({s.view + ".frame.listbox", "get", "0", "end"}), "無可用電子書");
      s.select(0);
      EXPECT_EQ(s.shown_choice(), "尚未選擇");
      s.confirm(2, "2025:3:17:8:5");
      s.press();
    });
  });
  EXPECT_EQ(messages(), std::vector<std::string>{"錯誤/尚未選擇電子書。"});
  EXPECT_EQ(appended(), "");
}

TEST_F(ScheduleWindow, FormatATakesTheNextDayWithThatWeekday) {
  write_books();
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule s = Schedule::open(app);
      s.select(0);
      for (const char* text : {"2:8:30", "3:8:30", "1:8:30", "9:8:30"}) {
        s.confirm(1, text);
        s.press();
      }
    });
  });
  EXPECT_EQ(appended(),
            "\r\nAutoOpen>[甲 [書]]~[All-Week=2025-03-19 08:30]"
            "\r\nAutoOpen>[甲 [書]]~[All-Week=2025-03-20 08:30]"
            "\r\nAutoOpen>[甲 [書]]~[All-Week=2025-03-25 08:30]"
            "\r\nAutoOpen>[甲 [書]]~[All-Week=2025-03-19 08:30]");
  EXPECT_NE(program.log().find("2:8:30\nTime : All-Week=2025-03-19 08:30\n3:8:30\n"),
            std::string::npos);
  auto texts = messages();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2], "資訊/電子書 甲 [書] 將會在時間 All-Week=2025-03-25 08:30 自動開啟!");
}

TEST_F(ScheduleWindow, FormatBWritesAnExistingDateAndSilentlyIgnoresAMissingOne) {
  write_books();
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule s = Schedule::open(app);
      s.select(1);
      s.confirm(2, "2025:2:30:10:0");
      s.press();
      s.confirm(2, "2025:x:1:10:0");
      s.press();
      EXPECT_EQ(program.log().find("Time : "), std::string::npos);
      s.confirm(2, "2025:3:17:8:5");
      s.press();
      // Nothing is reset: a second press writes the same line again.
      s.press();
    });
  });
  const std::string line = "\r\nAutoOpen>[乙]~[Time=2025-03-17 08:05]";
  EXPECT_EQ(appended(), line + line);
  EXPECT_EQ(messages(), std::vector<std::string>(
                            2, "資訊/電子書 乙 將會在時間 Time=2025-03-17 08:05 自動開啟!"));
}

TEST_F(ScheduleWindow, WrongPartCountsAreRefusedTwice) {
  write_books();
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule s = Schedule::open(app);
      s.select(0);
      s.confirm(1, "8:30");
      s.press();
      s.confirm(1, "2：8：30");  // full-width colons
      s.press();
      s.confirm(1, "x");
      s.confirm(2, "2025:3:17");
      s.press();  // both confirmed
    });
  });
  EXPECT_EQ(messages(), (std::vector<std::string>{"錯誤/解析格式失敗。", "錯誤/轉換時間格式失敗。",
                                                  "錯誤/解析格式失敗。", "錯誤/轉換時間格式失敗。",
                                                  "錯誤/無法同時使用兩種格式!"}));
  EXPECT_EQ(appended(), "");
}

TEST_F(ScheduleWindow, BothFormatsClearBothTimesAndTheEntriesKeepTheirText) {
  write_books();
  std::string kept1, kept2;
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule s = Schedule::open(app);
      s.select(0);
      s.confirm(1, "2:8:30");
      s.confirm(2, "2025:3:17:8:5");
      s.press();
      EXPECT_FALSE(app.timeA.has_value());
      EXPECT_FALSE(app.timeB.has_value());
      kept1 = app.interp().call({s.entry(1), "get"});
      kept2 = app.interp().call({s.entry(2), "get"});
      s.press();
    });
  });
  EXPECT_EQ(kept1, "2:8:30");
  EXPECT_EQ(kept2, "2025:3:17:8:5");
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"錯誤/無法同時使用兩種格式!", "錯誤/轉換時間格式失敗。"}));
  EXPECT_EQ(appended(), "");
}

TEST_F(ScheduleWindow, OnlyEnterConfirmsAndAnEmptiedEntryKeepsTheOlderTime) {
  write_books();
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule s = Schedule::open(app);
      s.select(0);
      s.confirm(1, "3:9:15");
      s.confirm(1, "");
      // Typed but never confirmed.
      app.interp().call({s.entry(1), "insert", "0", "4:10:0"});
      s.press();
    });
  });
  EXPECT_EQ(appended(), "\r\nAutoOpen>[甲 [書]]~[All-Week=2025-03-20 09:15]");
}

TEST_F(ScheduleWindow, ANewWindowClearsTheTimesOfEveryWindow) {
  write_books();
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule first = Schedule::open(app);
      first.select(0);
      first.confirm(1, "2:8:30");
      Schedule second = Schedule::open(app);
      EXPECT_NE(first.view, second.view);
      first.press();
      // Each window keeps its own choice.
      second.press();
    });
  });
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"錯誤/轉換時間格式失敗。", "錯誤/尚未選擇電子書。"}));
}

TEST_F(ScheduleWindow, PlaceholderComesAndGoesWithTheFocus) {
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule s = Schedule::open(app);
      tk::Interp& tcl = app.interp();
      const std::string entry1 = s.entry(1);
      tcl.call({"focus", "-force", entry1});
      tcl.update();
      EXPECT_EQ(tcl.call({entry1, "get"}), "");
      EXPECT_EQ(cget(app, entry1, "-foreground"), "black");
      // Enter on the empty entry confirms nothing.
      tcl.call({"event", "generate", entry1, "<Return>"});
      EXPECT_FALSE(app.timeA.has_value());
      tcl.call({"focus", "-force", s.entry(2)});
      tcl.update();
      EXPECT_EQ(tcl.call({entry1, "get"}), "請輸入內容...");
      EXPECT_EQ(cget(app, entry1, "-foreground"), "gray");
      EXPECT_EQ(tcl.call({s.entry(2), "get"}), "");
      // Blanks are text: they stay when the entry is left.
      tcl.call({s.entry(2), "insert", "0", "  "});
      tcl.call({"focus", "-force", entry1});
      tcl.update();
      EXPECT_EQ(tcl.call({s.entry(2), "get"}), "  ");
      EXPECT_EQ(cget(app, s.entry(2), "-foreground"), "black");
      // Text that is not the placeholder stays on focus in.
      tcl.call({entry1, "insert", "0", "1:2:3"});
      tcl.call({"focus", "-force", s.entry(2)});
      tcl.update();
      tcl.call({"focus", "-force", entry1});
      tcl.update();
      EXPECT_EQ(tcl.call({entry1, "get"}), "1:2:3");
    });
  });
  EXPECT_TRUE(program.boxes().empty());
}

TEST_F(ScheduleWindow, SelectionWithoutARowOrBeyondTheListChangesNothing) {
  write_books();
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule s = Schedule::open(app);
      tk::Interp& tcl = app.interp();
      const std::string listbox = s.view + ".frame.listbox";
      s.select(1);
      tcl.call({listbox, "selection", "clear", "0", "end"});
      tcl.call({"event", "generate", listbox, "<<ListboxSelect>>"});
      EXPECT_EQ(s.shown_choice(), "目前已選擇:\n 乙");
      // The list has become shorter since the window opened.
      app.book_name_list.pop_back();
      s.select(1);
      EXPECT_EQ(s.shown_choice(), "目前已選擇:\n 乙");
      s.confirm(2, "2025:3:17:8:5");
      s.press();
    });
  });
  EXPECT_NE(program.log().find("警告: 無法從listbox取得現在選取的項目。 "), std::string::npos);
  EXPECT_EQ(appended(), "\r\nAutoOpen>[乙]~[Time=2025-03-17 08:05]");
}

TEST_F(ScheduleWindow, AFailedWriteIsReported) {
  write_books();
  program.run([&](app::Corvane& app, GuiScript& script) {
    script.step([&] {
      Schedule s = Schedule::open(app);
      s.select(0);
      s.confirm(2, "2025:3:17:8:5");
      fs::remove(program.config());
      s.press();
    });
  });
  EXPECT_FALSE(fs::exists(program.config()));
  EXPECT_NE(program.log().find("Time : Time=2025-03-17 08:05\n"), std::string::npos);
  auto boxes = program.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "錯誤");
  EXPECT_EQ(boxes[0].message.rfind("寫入設定檔失敗! ", 0), 0u);
}

}  // namespace
