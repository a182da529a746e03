#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

// A pipe standing in for standard output: nobody reads it until the test lets its reader run,
// so that it fills up as a pipe nobody reads does.
class ConsolePipe {
 public:
  ConsolePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_end_ = fds[0];
    write_end_ = fds[1];
    ::fcntl(write_end_, F_SETPIPE_SZ, 4096);
    reader_ = std::thread([this] { read_all(); });
  }
  ~ConsolePipe() {
    start_reading();
    ending_ = true;
    reader_.join();
    ::close(read_end_);
    ::close(write_end_);
  }
  ConsolePipe(const ConsolePipe&) = delete;
  ConsolePipe& operator=(const ConsolePipe&) = delete;

  int write_end() const { return write_end_; }
  void start_reading() {
    std::lock_guard lock(mutex_);
    reading_ = true;
    changed_.notify_all();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Waits up to `limit` for what has been read so far to satisfy `done`.
  bool wait_for(std::chrono::milliseconds limit,
                const std::function<bool(const std::string&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(text_); });
  }

 private:
  void read_all() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return reading_; });
    }
    for (;;) {
      pollfd ready{read_end_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) {
        if (ending_) return;
        continue;
      }
      char buffer[65536];
      const ssize_t got = ::read(read_end_, buffer, sizeof buffer);
      if (got <= 0) return;
      std::lock_guard lock(mutex_);
      text_.append(buffer, static_cast<std::size_t>(got));
      changed_.notify_all();
    }
  }

  int read_end_ = -1, write_end_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reading_ = false;
  std::atomic<bool> ending_ = false;
  std::string text_;
  std::thread reader_;
};

// Ends the test process with a message if it is still alive after `limit`: a hang fails the test
// instead of stalling the run.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_signal_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: the test hung for %lld s\n",
                         static_cast<long long>(limit.count()));
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_signal_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_signal_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace test_support
