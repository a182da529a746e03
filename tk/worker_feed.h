#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "tk/gui_thread.h"
#include "tk/interp.h"

namespace tk {

// A label that a worker keeps up to date without waiting for the GUI thread. Updates are posted
// and coalesced: however fast the worker goes, the GUI thread only ever sets the newest text.
// The GUI thread clears a flag when the label is destroyed, so the worker knows at once, without
// a round trip, that the label is gone. With a `pause`, the label changes at most once per pause
// (the newest text still shows at the pause's end), so a fast worker costs the GUI thread little.
class LabelFeed {
 public:
  // GUI thread; `label` must exist.
  LabelFeed(Interp& interp, GuiThread& gui, std::string label,
            std::chrono::milliseconds pause = std::chrono::milliseconds(0));

  // Worker: shows `text` soon. Throws TclError with the toolkit's own wording once the label
  // has been destroyed (or the GUI has closed), as a direct `configure` would.
  void set_text(std::string text);
  bool alive() const;
  const std::string& label() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  GuiThread* gui_ = nullptr;
};

// Console lines of a worker, gathered and written by the GUI thread in batches, so that the
// stream is only ever touched by one thread and never flushed per line.
class ConsoleFeed {
 public:
  // `out` is only ever written on the GUI thread.
  ConsoleFeed(GuiThread& gui, std::ostream& out);
  ~ConsoleFeed();  // flush()
  ConsoleFeed(const ConsoleFeed&) = delete;
  ConsoleFeed& operator=(const ConsoleFeed&) = delete;

  // Worker: appends `text` and a line end; hands a full batch to the GUI thread.
  void line(std::string_view text);
  // Worker: hands what is gathered to the GUI thread now, without waiting for it to be written.
  void flush();

 private:
  GuiThread& gui_;
  std::ostream& out_;
  std::string batch_;
};

}  // namespace tk
