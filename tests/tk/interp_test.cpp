#include "tk/interp.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/images/rgba_image.h"
#include "tk/photo.h"

namespace {

TEST(Interp, WordsReachTclUnparsed) {
  tk::Interp interp;
  const std::vector<std::string> texts = {"[exec touch /tmp/vellora-injected]",
                                          "$env(HOME)",
                                          "{unbalanced",
                                          "back\\slash\\",
                                          "電子書 名稱",
                                          "a;b\nc",
                                          "",
                                          "\"quoted\""};
  for (const std::string& text : texts) {
    interp.call({"set", "value", text});
    EXPECT_EQ(interp.get_var("value"), text);
    EXPECT_EQ(interp.call({"string", "length", text}),
              interp.call({"string", "length", interp.get_var("value")}));
  }
  EXPECT_EQ(interp.split_list(interp.make_list(texts)), texts);
}

TEST(Interp, SystemEncodingIsUtf8) {
  tk::Interp interp;
  EXPECT_EQ(interp.call({"encoding", "system"}), "utf-8");
}

TEST(Interp, SendIsRemoved) {
  tk::Interp interp;
  EXPECT_EQ(interp.call({"info", "commands", "send"}), "");
}

TEST(Interp, CallbackGetsArgumentsAndErrorsBecomeTclErrors) {
  tk::Interp interp;
  std::string command = interp.create_command("echo", [](const tk::Args& args) {
    if (args.empty()) throw std::runtime_error("needs an argument");
    return args[0] + "|" + std::to_string(args.size());
  });
  EXPECT_EQ(interp.call({command, "{x} $y", "z"}), "{x} $y|2");
  try {
    interp.call({command});
    FAIL() << "expected an error";
  } catch (const tk::TclError& error) {
    EXPECT_STREQ(error.what(), "needs an argument");
  }
}

TEST(Interp, CommandOwnedByWindowIsFreedWithItEvenFromItsOwnCallback) {
  tk::Interp interp;
  interp.call({"toplevel", ".w"});
  auto alive = std::make_shared<int>(1);
  std::weak_ptr<int> watch = alive;
  std::string command = interp.create_command(
      "closer",
      [&interp, alive](const tk::Args&) {
        interp.call({"destroy", ".w"});
        return std::string("still here ") + std::to_string(*alive);
      },
      ".w");
  alive.reset();
  EXPECT_EQ(interp.call({command}), "still here 1");
  EXPECT_EQ(interp.call({"info", "commands", command}), "");
  EXPECT_TRUE(watch.expired());
}

TEST(Interp, BackgroundErrorsAreDroppedSilently) {
  tk::Interp interp;
  interp.call({"after", "0", "error boom"});
  interp.call({"after", "20", "set ::done 1"});
  interp.call({"vwait", "::done"});
  EXPECT_EQ(interp.call({"winfo", "exists", ".bgerrorTrace"}), "0");
  EXPECT_EQ(interp.call({"winfo", "children", "."}), "");
}

TEST(Interp, UniquePathsAreFresh) {
  tk::Interp interp;
  std::string first = interp.unique_path(".", "open");
  interp.call({"toplevel", first});
  std::string second = interp.unique_path(".", "open");
  EXPECT_NE(first, second);
  EXPECT_EQ(second.rfind(".open", 0), 0u);
  EXPECT_EQ(interp.unique_path(first, "list").rfind(first + ".list", 0), 0u);
}

TEST(Interp, EventLoopEndsWhenMainWindowCloses) {
  tk::Interp interp;
  interp.call({"after", "10", "destroy ."});
  interp.run_event_loop();
  EXPECT_FALSE(interp.main_window_exists());
}

TEST(Photo, PixelsArriveAsGiven) {
  tk::Interp interp;
  platform::RgbaImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 0}};
  std::string photo = tk::create_photo(interp, image);
  EXPECT_EQ(interp.call({"image", "width", photo}), "2");
  EXPECT_EQ(interp.call({photo, "get", "0", "0"}), "255 0 0");
  EXPECT_EQ(interp.call({photo, "get", "1", "0"}), "0 0 255");
  EXPECT_EQ(interp.call({photo, "transparency", "get", "0", "0"}), "0");
  EXPECT_EQ(interp.call({photo, "transparency", "get", "1", "0"}), "1");
}

}  // namespace
