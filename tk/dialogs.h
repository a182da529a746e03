#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tk/interp.h"

namespace tk {

enum class BoxKind { error, warning, info };

// Message boxes, the directory chooser and the forced focus, behind one interface so that tests
// can answer them. Boxes name no parent window and wait until the user closes them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void show_box(BoxKind kind, std::string_view title, std::string_view message) = 0;
  // Tk's directory chooser with no options (no parent, title or initial folder): the chosen
  // folder, or nothing when the user cancelled.
  virtual std::optional<std::string> choose_directory() = 0;
  // Tk's `focus -force`.
  virtual void force_focus(std::string_view window) = 0;

  void show_error(std::string_view title, std::string_view message) {
    show_box(BoxKind::error, title, message);
  }
  void show_warning(std::string_view title, std::string_view message) {
    show_box(BoxKind::warning, title, message);
  }
  void show_info(std::string_view title, std::string_view message) {
    show_box(BoxKind::info, title, message);
  }
};

// The real thing: tk_messageBox, tk_chooseDirectory, focus -force.
class TkDialogs : public Dialogs {
 public:
  explicit TkDialogs(Interp& interp) : interp_(interp) {}
  void show_box(BoxKind kind, std::string_view title, std::string_view message) override;
  std::optional<std::string> choose_directory() override;
  void force_focus(std::string_view window) override;

 private:
  Interp& interp_;
};

// Records every request in order and answers from prepared answers; for tests.
class ScriptedDialogs : public Dialogs {
 public:
  enum class Type { box, directory, focus };
  struct Event {
    Type type;
    BoxKind kind = BoxKind::info;
    std::string title;    // box title
    std::string message;  // box text
    std::string window;   // focused window
  };

  void show_box(BoxKind kind, std::string_view title, std::string_view message) override;
  std::optional<std::string> choose_directory() override;
  void force_focus(std::string_view window) override;

  std::vector<Event> events;
  // Answers for choose_directory, first to last; cancel when none is left.
  std::deque<std::optional<std::string>> directory_answers;
};

}  // namespace tk
