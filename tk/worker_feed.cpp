#include "tk/worker_feed.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace tk {

struct LabelFeed::State {
  Interp& interp;
  const std::string label;
  const std::chrono::milliseconds pause;
  std::atomic<bool> alive{true};
  // Guards `newest` and `posted`, which change together.
  std::mutex mutex;
  std::optional<std::string> newest;  // waiting to be shown
  bool posted = false;                // a post is queued, or a pause runs, that will show `newest`
  // GUI thread only: the running pause, and the state kept alive for it.
  Tcl_TimerToken timer = nullptr;
  std::shared_ptr<State> kept;

  State(Interp& owner, std::string path, std::chrono::milliseconds wait)
      : interp(owner), label(std::move(path)), pause(wait) {}
};

namespace {

// GUI thread: shows the newest text, if any; with a pause, the next text waits for its end.
void show_newest(const std::shared_ptr<LabelFeed::State>& state) {
  std::optional<std::string> shown;
  {
    std::lock_guard lock(state->mutex);
    shown.swap(state->newest);
    // With a pause, the flag stays set after a text is shown, so the worker only replaces
    // `newest`. With 100 ms and texts A at 0, B at 20 and C at 50, A shows at once, C at about 100
    // and B never; the check near 200 finds nothing and clears the flag.
    if (!shown || state->pause.count() == 0 || !state->alive) state->posted = false;
  }
  if (!shown || !state->alive) return;
  try {
    state->interp.call({state->label, "configure", "-text", *shown});
  } catch (const TclError&) {
    state->alive = false;
    std::lock_guard lock(state->mutex);
    state->posted = false;
    return;
  }
  if (state->pause.count() == 0) return;
  // The timer holds a bare pointer, so the state keeps itself alive until the timer fires or the
  // label's destruction cancels it.
  state->kept = state;
  state->timer = Tcl_CreateTimerHandler(
      static_cast<int>(state->pause.count()),
      [](ClientData data) {
        auto* paused = static_cast<LabelFeed::State*>(data);
        paused->timer = nullptr;
        std::shared_ptr<LabelFeed::State> self = std::move(paused->kept);
        show_newest(self);
      },
      state.get());
}

}  // namespace

LabelFeed::LabelFeed(Interp& interp, GuiThread& gui, std::string label,
                     std::chrono::milliseconds pause)
    : state_(std::make_shared<State>(interp, std::move(label), pause)), gui_(&gui) {
  // Weak, so the destroy action does not keep the state alive for as long as the widget lives.
  std::weak_ptr<State> watched = state_;
  interp.on_destroy(state_->label, [watched] {
    auto state = watched.lock();
    if (!state) return;
    state->alive = false;
    if (state->timer != nullptr) {
      Tcl_DeleteTimerHandler(state->timer);
      state->timer = nullptr;
      state->kept.reset();
    }
  });
}

void LabelFeed::set_text(std::string text) {
  if (!state_->alive || gui_->closed()) {
    state_->alive = false;
    throw TclError("invalid command name \"" + state_->label + "\"");
  }
  bool must_post = false;
  {
    std::lock_guard lock(state_->mutex);
    // Replaces a text not shown yet; if a post or pause is already due, it will pick this one up.
    state_->newest = std::move(text);
    must_post = !state_->posted;
    state_->posted = true;
  }
  if (!must_post) return;
  std::shared_ptr<State> state = state_;
  gui_->post([state] { show_newest(state); });
}

bool LabelFeed::alive() const { return state_->alive; }

const std::string& LabelFeed::label() const { return state_->label; }

}  // namespace tk
