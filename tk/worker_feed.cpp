#include "tk/worker_feed.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace tk {

struct LabelFeed::State {
  Interp& interp;
  const std::string label;
  std::atomic<bool> alive{true};
  std::mutex mutex;
  std::optional<std::string> newest;  // waiting to be shown
  bool posted = false;                // a post is queued that will show `newest`

  State(Interp& owner, std::string path) : interp(owner), label(std::move(path)) {}
};

LabelFeed::LabelFeed(Interp& interp, GuiThread& gui, std::string label)
    : state_(std::make_shared<State>(interp, std::move(label))), gui_(&gui) {
  std::weak_ptr<State> watched = state_;
  interp.on_destroy(state_->label, [watched] {
    if (auto state = watched.lock()) state->alive = false;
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
    state_->newest = std::move(text);
    must_post = !state_->posted;
    state_->posted = true;
  }
  if (!must_post) return;
  std::shared_ptr<State> state = state_;
  gui_->post([state] {
    std::optional<std::string> shown;
    {
      std::lock_guard lock(state->mutex);
      shown.swap(state->newest);
      state->posted = false;
    }
    if (!shown || !state->alive) return;
    try {
      state->interp.call({state->label, "configure", "-text", *shown});
    } catch (const TclError&) {
      state->alive = false;
    }
  });
}

bool LabelFeed::alive() const { return state_->alive; }

const std::string& LabelFeed::label() const { return state_->label; }

namespace {
constexpr std::size_t kBatchBytes = 64 * 1024;
}

ConsoleFeed::ConsoleFeed(GuiThread& gui, std::ostream& out) : gui_(gui), out_(out) {}

ConsoleFeed::~ConsoleFeed() { flush(); }

void ConsoleFeed::line(std::string_view text) {
  batch_.append(text);
  batch_.push_back('\n');
  if (batch_.size() >= kBatchBytes) flush();
}

void ConsoleFeed::flush() {
  if (batch_.empty()) return;
  std::ostream* out = &out_;
  gui_.post([out, batch = std::move(batch_)] {
    out->write(batch.data(), static_cast<std::streamsize>(batch.size()));
    out->flush();
  });
  batch_.clear();
}

}  // namespace tk
