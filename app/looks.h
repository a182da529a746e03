#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The looks that several windows share, kept as Tk option words in one place. A widget names
// the looks it takes, and their words follow the widget's own options in its Tk call, much as
// Tk's own widgets keep their defaults in option tables.
namespace app::looks {

using Look = std::span<const std::string_view>;

// The font of the windows' texts: labels, messages and list boxes.
inline constexpr std::string_view kTextFont = "Arial 10";
inline constexpr std::string_view kText[] = {"-font", kTextFont};

// The room around a button's text or picture that most buttons have.
inline constexpr std::string_view kPadded[] = {"-padx", "10", "-pady", "10"};

// The grooved buttons, by colour: blue for most (the windows' and the tool bar's), yellow for
// the buttons that start a search or a copy, red for deleting.
inline constexpr std::string_view kBlueButton[] = {
    "-borderwidth", "2", "-relief", "groove", "-background", "#85e2ff", "-foreground", "black"};
inline constexpr std::string_view kYellowButton[] = {
    "-borderwidth", "2", "-relief", "groove", "-background", "#fcf003", "-foreground", "black"};
inline constexpr std::string_view kRedButton[] = {
    "-borderwidth", "2", "-relief", "groove", "-background", "#eb3434", "-foreground", "white"};

// An entry that shows a grey hint text while it is empty (tk/placeholder_entry.h).
inline constexpr std::string_view kHintEntry[] = {"-width", "40", "-foreground", "gray"};

// The main window: the dark area that holds the background picture and the picture buttons,
// the buttons on it (which also take the area's own background), and the tool bar below.
inline constexpr std::string_view kMainArea[] = {"-background", "#212121"};
inline constexpr std::string_view kFeatureButton[] = {
    "-compound", "top", "-borderwidth", "0", "-highlightthickness", "0", "-foreground", "white"};
inline constexpr std::string_view kToolBar[] = {"-background", "#000b45"};

// Appends the words of each look in turn to the words of a Tk call.
inline void append(std::vector<std::string>& words, std::initializer_list<Look> looks) {
  for (Look look : looks) words.insert(words.end(), look.begin(), look.end());
}

// The words of one Tk call: `words`, then the words of each look in turn.
inline std::vector<std::string> styled(std::initializer_list<std::string_view> words,
                                       std::initializer_list<Look> looks) {
  std::vector<std::string> all(words.begin(), words.end());
  append(all, looks);
  return all;
}

}  // namespace app::looks
