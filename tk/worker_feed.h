#pragma once

#include <chrono>
#include <memory>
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

}  // namespace tk
