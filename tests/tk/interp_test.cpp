/*
 * Tests the C++ wrapper around a Tcl/Tk interpreter, and the making of a photo image from raw
 * pixels. Most checks send a value into Tcl and read it back by another way, through variables,
 * command results, lists or callback arguments, so that a change in either direction shows. The
 * rest cover the interpreter's setup, the lifetime of commands made from C++ functions, and the
 * event loop's end.
 */
#include "tk/interp.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/images/rgba_image.h"
#include "tk/photo.h"

namespace {

TEST(Interp, WordsReachTclUnparsed) {
  tk::Interp interp;
  // Each text would change or fail if Tcl parsed it: command and variable substitution, an
  // unbalanced brace, backslashes, a command separator, an empty word and quotes.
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
  // One list holds all the texts, so each element's quoting must also keep it apart from its
  // neighbours.
  EXPECT_EQ(interp.split_list(interp.make_list(texts)), texts);
}

// Tcl 8.6 holds U+1F600 as the surrogate pair \uD83D\uDE00 (it reads \U0001F600 as U+FFFD).
const std::string kEmoji = "\xF0\x9F\x98\x80";
const std::string kExtensionB = "\xF0\xA0\x80\x80";  // U+20000

TEST(Interp, CharactersBeyondTheBasicPlaneThatTclMadeLeaveAsUtf8) {
  tk::Interp interp;
  interp.call({"text", ".t"});
  // The doubled backslashes leave the escapes for Tcl to read, so Tcl itself builds the surrogate
  // pair and C++ has to turn it into UTF-8 on the way out.
  interp.call({"eval", ".t insert end \"a\\uD83D\\uDE00b\""});
  // `end-1c` leaves out the newline that a text widget keeps at its end.
  EXPECT_EQ(interp.call({".t", "get", "1.0", "end-1c"}), "a" + kEmoji + "b");
  interp.call({"eval", ".t insert end [encoding convertfrom utf-8 \\xF0\\xA0\\x80\\x80]"});
  EXPECT_EQ(interp.call({".t", "get", "1.0", "end-1c"}), "a" + kEmoji + "b" + kExtensionB);
  interp.call({"eval", "set ::made \\uD83D\\uDE00"});
  EXPECT_EQ(interp.get_var("made"), kEmoji);
  // Elements split from a list are converted as well, not just whole results.
  EXPECT_EQ(interp.split_list(interp.call({"eval", "list x $::made"})),
            (std::vector<std::string>{"x", kEmoji}));
}

TEST(Interp, CharactersBeyondTheBasicPlaneAndNulRoundTripExactly) {
  tk::Interp interp;
  std::vector<std::string> seen;
  // create_command returns the name to call the command by, so the tests use that name instead of
  // assuming "echo".
  std::string echo = interp.create_command("echo", [&seen](const tk::Args& args) {
    seen = args;
    return args.at(0);
  });
  // The explicit length 3 keeps the NUL and the b after it; built from the bare literal, the
  // string would end at the a.
  const std::vector<std::string> texts = {kEmoji, "書" + kExtensionB + "名", std::string("a\0b", 3),
                                          kEmoji + std::string(1, '\0')};
  for (const std::string& text : texts) {
    interp.set_var("given", text);
    EXPECT_EQ(interp.get_var("given"), text);
    EXPECT_EQ(interp.call({echo, text}), text);
    EXPECT_EQ(seen, std::vector<std::string>{text});
  }
  // What C++ hands over is the very character that Tcl spells with its escapes.
  interp.set_var("given", "x" + kEmoji);
  EXPECT_EQ(interp.call({"eval", "string equal $::given x\\uD83D\\uDE00"}), "1");
  // The NUL counts as one character between a and b, so Tcl sees 3 and not a string cut short at
  // 1.
  EXPECT_EQ(interp.call({"string", "length", std::string("a\0b", 3)}), "3");
  EXPECT_EQ(interp.split_list(interp.make_list(texts)), texts);
}

TEST(Interp, SystemEncodingIsUtf8) {
  tk::Interp interp;
  EXPECT_EQ(interp.call({"encoding", "system"}), "utf-8");
}

TEST(Interp, SendIsRemoved) {
  tk::Interp interp;
  // An empty answer means that no such command exists. Tk's `send` would let other applications on
  // the display run scripts in this one.
  EXPECT_EQ(interp.call({"info", "commands", "send"}), "");
}

TEST(Interp, CallbackGetsArgumentsAndErrorsBecomeTclErrors) {
  tk::Interp interp;
  std::string command = interp.create_command("echo", [](const tk::Args& args) {
    if (args.empty()) throw std::runtime_error("needs an argument");
    // The arguments don't include the command's own name, so two words after it give a count of 2.
    return args[0] + "|" + std::to_string(args.size());
  });
  EXPECT_EQ(interp.call({command, "{x} $y", "z"}), "{x} $y|2");
  try {
    interp.call({command});
    FAIL() << "expected an error";
  } catch (const tk::TclError& error) {
    // The callback's exception passes through Tcl as an error and comes out of call() with its
    // message unchanged.
    EXPECT_STREQ(error.what(), "needs an argument");
  }
}

TEST(Interp, CommandOwnedByWindowIsFreedWithItEvenFromItsOwnCallback) {
  tk::Interp interp;
  interp.call({"toplevel", ".w"});
  auto alive = std::make_shared<int>(1);
  // Once `alive` is reset below, the callback's own copy is the last owner, so the weak pointer
  // expires exactly when the callback is freed.
  std::weak_ptr<int> watch = alive;
  std::string command = interp.create_command(
      "closer",
      [&interp, alive](const tk::Args&) {
        // This destroys the window that owns the running command. The callback then still reads
        // `alive`, so its captures must outlive the call even though the command is already going
        // away.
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
  // An error in an `after` script has no caller to report to and goes to Tcl's background error
  // handling, where Tk would normally open a dialog. The timer at 20 ms ends the wait after the
  // error has fired.
  interp.call({"after", "0", "error boom"});
  interp.call({"after", "20", "set ::done 1"});
  interp.call({"vwait", "::done"});
  EXPECT_EQ(interp.call({"winfo", "exists", ".bgerrorTrace"}), "0");
  EXPECT_EQ(interp.call({"winfo", "children", "."}), "");
}

TEST(Interp, UniquePathsAreFresh) {
  tk::Interp interp;
  std::string first = interp.unique_path(".", "open");
  // The first path must be in use before the second is asked for, as the test is about avoiding
  // existing windows.
  interp.call({"toplevel", first});
  std::string second = interp.unique_path(".", "open");
  EXPECT_NE(first, second);
  EXPECT_EQ(second.rfind(".open", 0), 0u);
  // Below a window other than "." the parent's path and a dot come first, as in ".open" giving
  // ".open.list" plus whatever makes it unique.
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
  // Four bytes per pixel in the order red, green, blue, alpha: an opaque red pixel, then a blue
  // one with alpha 0.
  platform::RgbaImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 0}};
  std::string photo = tk::create_photo(interp, image);
  EXPECT_EQ(interp.call({"image", "width", photo}), "2");
  EXPECT_EQ(interp.call({photo, "get", "0", "0"}), "255 0 0");
  // The transparent pixel keeps its colour; only the transparency flag tells the two kinds apart.
  EXPECT_EQ(interp.call({photo, "get", "1", "0"}), "0 0 255");
  EXPECT_EQ(interp.call({photo, "transparency", "get", "0", "0"}), "0");
  EXPECT_EQ(interp.call({photo, "transparency", "get", "1", "0"}), "1");
}

}  // namespace
