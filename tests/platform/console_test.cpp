/*
 * Runs the console writer from several threads and over real pipes, with either a callback or a
 * file descriptor as its sink. The tests look at what comes out at the far end: whole lines in
 * each thread's order, delivery without a flush, and no loss when the reader stalls. Pipe stands
 * for the reader, and by not draining it a test creates the back pressure it wants to see.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A pipe whose read end the test drains only when it chooses to.
struct Pipe {
  // -1 means there is nothing to close. A test that closes an end itself must store -1 here, or
  // the destructor would close that number again, perhaps after it was reused for another file.
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  // What is readable within `wait`, without blocking past it.
  std::string read_for(std::chrono::milliseconds wait) {
    std::string text;
    // The deadline is fixed once, so output that trickles in cannot stretch the wait. While the
    // write end stays open the whole wait is spent, even if the text came at once.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return text;
      pollfd ready{read_end, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return text;
      char buffer[65536];
      const ssize_t got = ::read(read_end, buffer, sizeof buffer);
      if (got <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
};

TEST(Console, LinesFromSeveralThreadsArriveWholeAndInEachThreadsOrder) {
  std::string out;
  {
    platform::Console console([&](std::string_view text) { out.append(text); });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&console, w] {
        for (int i = 0; i < 20000; ++i)
          console.write_waiting("/樹/" + std::to_string(w) + "/" + std::to_string(i) + "\n");
      });
    }
    platform::ConsoleStream gui(console);
    for (int i = 0; i < 100; ++i) gui << "[info]" << i << std::endl;
    // The workers hold a reference to the console, so they are joined before the block destroys
    // it; `out` is read only after that.
    for (auto& worker : workers) worker.join();
  }
  std::istringstream lines(out);
  std::string line;
  // Slots 0 to 3 hold the next number due from each worker, slot 4 the one due from the GUI
  // stream. A lost, repeated or swapped line fails at the first wrong number.
  std::vector<int> next(5, 0);
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    if (line.rfind("[info]", 0) == 0) {
      ASSERT_EQ(line, "[info]" + std::to_string(next[4]++));
      continue;
    }
    ASSERT_EQ(line.rfind("/樹/", 0), 0u) << line;
    const int w = line[std::string("/樹/").size()] - '0';
    ASSERT_EQ(line, "/樹/" + std::to_string(w) + "/" + std::to_string(next[w]++));
  }
  // Lines missing at the very end upset no order check; only the total shows them.
  EXPECT_EQ(count, 4 * 20000 + 100);
}

TEST(Console, ALineReachesTheStreamSoonWithoutAFlush) {
  Pipe pipe;
  platform::Console console(pipe.write_end);
  platform::ConsoleStream gui(console);
  gui << "[info]加載配置檔案\n";  // no std::endl
  console.write("/a/b.exe\n");
  EXPECT_EQ(pipe.read_for(1s), "[info]加載配置檔案\n/a/b.exe\n");
}

TEST(Console, ABlockedStreamHoldsBackWorkersOnlyAndLosesNothing) {
  Pipe pipe;
  std::atomic<int> written = 0;
  const std::string line(999, 'x');
  {
    platform::Console console(pipe.write_end);
    std::thread worker([&] {
      for (int i = 0; i < 4000; ++i) {  // 4 MB: far more than the pipe and the backlog hold
        console.write_waiting(line + "\n");
        ++written;
      }
    });
    std::this_thread::sleep_for(300ms);
    // The worker waits once the backlog is full; the GUI thread's write still returns at once.
    const int held_at = written;
    EXPECT_LT(held_at, 4000);
    const auto before = std::chrono::steady_clock::now();
    console.write("[info]gui\n");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    std::string text;
    // 4000 lines of 999 + 1 bytes, plus the 10 bytes of "[info]gui\n".
    while (text.size() < 4000u * 1000 + 10) {
      std::string more = pipe.read_for(2s);
      if (more.empty()) break;
      text += more;
    }
    worker.join();
    EXPECT_EQ(text.size(), 4000u * 1000 + 10);
    EXPECT_NE(text.find("[info]gui\n"), std::string::npos);
  }
}

TEST(Console, AClosedPipeLosesTheLinesWithoutEndingTheProgram) {
  Pipe pipe;
  ::close(pipe.read_end);
  pipe.read_end = -1;
  // Writing to a pipe without a reader raises SIGPIPE, which ends the process by default. Ignored,
  // it becomes an ordinary EPIPE error from write.
  std::signal(SIGPIPE, SIG_IGN);
  platform::Console console(pipe.write_end);
  console.write_waiting("lost\n");
  console.drain();
  SUCCEED();
}

}  // namespace
