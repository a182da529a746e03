#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tools {

// The copy workers that are running. Workers are detached, but they use the application object:
// its end asks them to stop and waits until the last has left (a stop is seen between files and
// between chunks of a large one, so the wait is short).
class CacheWorkers {
  struct State {
    std::mutex mutex;
    std::condition_variable left;
    int running = 0;
    std::atomic<bool> stopping{false};
  };

 public:
  // Held by one worker for its whole run; leave() as its very last use of the application.
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<State> state) : state_(std::move(state)) {
      std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    Ticket(Ticket&&) = default;
    // Assigning over a live ticket would lose its count.
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() { leave(); }
    void leave() {
      if (!state_) return;
      std::shared_ptr<State> state = std::move(state_);
      std::lock_guard lock(state->mutex);
      if (--state->running == 0) state->left.notify_all();
    }

   private:
    std::shared_ptr<State> state_;
  };

  CacheWorkers() = default;
  CacheWorkers(const CacheWorkers&) = delete;
  CacheWorkers& operator=(const CacheWorkers&) = delete;
  ~CacheWorkers() {
    state_->stopping = true;
    std::unique_lock lock(state_->mutex);
    state_->left.wait(lock, [this] { return state_->running == 0; });
  }

  Ticket enter() { return Ticket(state_); }
  bool stopping() const { return state_->stopping; }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tools
