#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

// The console lines of the whole program, written by a thread of their own. Standard output may
// be a pipe nobody reads or a paused terminal: whoever hands a line over never waits for the
// stream itself. The GUI thread never waits at all; a worker waits only while much is left
// unwritten, so that the memory stays bounded. Lines reach the stream in the order handed over,
// within a few milliseconds while it keeps up.
class Console {
 public:
  using Sink = std::function<void(std::string_view)>;

  // Writes to the file descriptor `fd` (standard output for the program). A stream that fails
  // (a closed pipe) loses what is written to it, as it would without this.
  explicit Console(int fd);
  // Writes through `sink`, which runs on the writer thread only (tests).
  explicit Console(Sink sink);
  // Writes what is left, then ends the writer.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Any thread, never waits.
  void write(std::string_view text);
  // A worker: waits first while more than `kBacklog` bytes are unwritten.
  void write_waiting(std::string_view text);
  // Waits until everything handed over has been written.
  void drain();

  static constexpr std::size_t kBacklog = std::size_t{1} << 20;

 private:
  void run();
  void hand_over(std::string_view text, bool wait_for_room);

  Sink sink_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the writer: something to write, or the end
  std::condition_variable room_;  // waiting workers and drain(): less (or nothing) is unwritten
  std::string pending_;
  std::size_t writing_ = 0;  // bytes of the batch the writer has not finished writing
  bool writer_idle_ = false;
  bool ending_ = false;
  std::thread writer_;
};

// A stream for one thread's own lines (the GUI thread's): each complete line goes to the console
// as soon as it is written, without waiting for an explicit flush.
class ConsoleStream : public std::ostream {
 public:
  explicit ConsoleStream(Console& console);
  ~ConsoleStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(Console& console) : console_(console) {}
    ~Buffer() override { sync(); }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    void hand_over_lines();
    Console& console_;
    std::string line_;
  };
  Buffer buffer_;
};

}  // namespace platform
