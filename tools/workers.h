#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tools {

// The worker threads that are running (copy and search workers). Workers are detached; the end of
// the program asks them to stop and waits until the last has left, so that nothing they use goes
// away under them and every console line they made is written. A copy worker sees the stop
// between files and between chunks of a large one, a search worker at its next folder.
class Workers {
  struct State {
    std::mutex mutex;
    std::condition_variable left;
    std::condition_variable stop_signal;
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

  // What a worker holds to see the stop: shared, so it stays valid for the worker's whole run.
  class Stop {
   public:
    explicit Stop(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool requested() const { return state_->stopping; }
    // Sleeps for `duration`, or less when the stop comes first; true when it came.
    template <class Duration>
    bool sleep_for(Duration duration) const {
      std::unique_lock lock(state_->mutex);
      return state_->stop_signal.wait_for(lock, duration,
                                          [this] { return state_->stopping.load(); });
    }

   private:
    std::shared_ptr<State> state_;
  };

  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { stop_and_wait(); }

  Ticket enter() { return Ticket(state_); }
  Stop stop() const { return Stop(state_); }
  bool stopping() const { return state_->stopping; }
  // Asks every worker to stop and waits until the last has left.
  void stop_and_wait() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->stop_signal.notify_all();
    state_->left.wait(lock, [this] { return state_->running == 0; });
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tools
