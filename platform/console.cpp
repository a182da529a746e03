/*
 * Callers append text to one shared string under a mutex; a single writer thread swaps that string
 * out and passes it to the sink with the mutex released. One condition variable rouses the writer,
 * the other tells waiting workers and drain() that a batch is finished. ConsoleStream sits on top
 * and cuts stream output into whole lines before handing it over.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform {

namespace {

// The writer gathers what arrives meanwhile before writing, so a fast worker costs one write
// per batch instead of one per line, well within a tenth of a second.
constexpr auto kGathering = std::chrono::milliseconds(2);

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed pipe or a bad descriptor: nothing left to write to
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

Console::Console(int fd) : Console(Sink([fd](std::string_view text) { write_all(fd, text); })) {}

// writer_ is the last member declared, so the mutex, the conditions and the flags exist before
// run() starts using them.
Console::Console(Sink sink) : sink_(std::move(sink)), writer_([this] { run(); }) {}

Console::~Console() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

void Console::write(std::string_view text) { hand_over(text, false); }

void Console::write_waiting(std::string_view text) { hand_over(text, true); }

void Console::hand_over(std::string_view text, bool wait_for_room) {
  if (text.empty()) return;
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    if (wait_for_room) {
      // The test comes before the append, so a single text can still carry the total past
      // kBacklog.
      room_.wait(lock, [this] { return pending_.size() + writing_ <= kBacklog || ending_; });
    }
    pending_.append(text);
    // Only the first text after the writer falls asleep notifies it; texts added while it gathers
    // find the flag already cleared.
    wake = writer_idle_;
    writer_idle_ = false;
  }
  if (wake) wake_.notify_one();
}

void Console::drain() {
  std::unique_lock lock(mutex_);
  // An empty pending_ is not enough: run() empties it by the swap, before the sink has written the
  // batch.
  room_.wait(lock, [this] { return (pending_.empty() && writing_ == 0) || ending_; });
}

void Console::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_.empty()) {
      if (ending_) return;
      writer_idle_ = true;
      wake_.wait(lock, [this] { return !pending_.empty() || ending_; });
      writer_idle_ = false;
      if (pending_.empty()) continue;
      if (!ending_) {
        lock.unlock();
        std::this_thread::sleep_for(kGathering);
        lock.lock();
      }
    }
    std::string batch;
    batch.swap(pending_);
    writing_ = batch.size();
    lock.unlock();
    sink_(batch);
    lock.lock();
    writing_ = 0;
    room_.notify_all();
  }
}

// The base is built before buffer_ exists, so it starts with no buffer; rdbuf() then attaches it
// and clears the error state that a null buffer sets.
ConsoleStream::ConsoleStream(Console& console) : std::ostream(nullptr), buffer_(console) {
  rdbuf(&buffer_);
}

ConsoleStream::~ConsoleStream() { rdbuf(nullptr); }

ConsoleStream::Buffer::int_type ConsoleStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  line_.push_back(traits_type::to_char_type(c));
  if (c == '\n') hand_over_lines();
  return c;
}

std::streamsize ConsoleStream::Buffer::xsputn(const char* text, std::streamsize count) {
  line_.append(text, static_cast<std::size_t>(count));
  hand_over_lines();
  return count;
}

int ConsoleStream::Buffer::sync() {
  console_.write(line_);
  line_.clear();
  return 0;
}

void ConsoleStream::Buffer::hand_over_lines() {
  // With "ab\ncd" held, "ab\n" goes out and "cd" stays until its newline, a flush or the
  // destructor.
  const std::size_t end = line_.rfind('\n');
  if (end == std::string::npos) return;
  console_.write(std::string_view(line_).substr(0, end + 1));
  line_.erase(0, end + 1);
}

}  // namespace platform
