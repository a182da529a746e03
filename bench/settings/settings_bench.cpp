// Rewrite cycle of the settings writers on a file of 10,000 entry lines: ms per call and the
// share of it spent flushing to disk.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

#include "settings/atomic_file.h"
#include "settings/config.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures settings::add_book_to_config and settings::delete_book in turn on one generated
// config.ini in a fresh temporary directory. TimedOps passes fsync, write and rename on to
// settings::FileOps and adds the duration of each to one of two running sums. main hands it to
// ScopedFileOps, zeroes both sums before a timed call and reads them right after it, so that they
// describe that call alone. Work outside the three overridden operations shows up only in the
// call's total.
class TimedOps : public settings::FileOps {
 public:
  int fsync(int fd) override {
    const auto start = Clock::now();
    const int result = FileOps::fsync(fd);
    fsync_time += Clock::now() - start;
    return result;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    const auto start = Clock::now();
    const ssize_t result = FileOps::write(fd, data, size);
    other_io_time += Clock::now() - start;
    return result;
  }
  int rename(const char* from, const char* to) override {
    const auto start = Clock::now();
    const int result = FileOps::rename(from, to);
    other_io_time += Clock::now() - start;
    return result;
  }
  Clock::duration fsync_time{};
  Clock::duration other_io_time{};
};

// Reports success for whatever it is given: returning n from xsputn and c from overflow keeps the
// stream in a good state. Messages are therefore still formatted, and that cost stays in the
// total, but no console or file slows the calls down.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 50;
  // The flush cost depends on the file system: a second argument names where to measure.
  const std::filesystem::path base =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  std::string pattern = (base / "settings-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;
  const std::filesystem::path config = dir / "config.ini";

  std::string content = settings::kConfigTemplate.data();
  for (int i = 0; i < 10000; ++i) {
    content += "Add>{電子書 " + std::to_string(i) + "}~{/home/user/books/書庫/book-" +
               std::to_string(i) + "/run.exe}\n";
  }
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the first timed call opens it.
  std::ofstream(config, std::ios::binary) << content;

  NullBuffer null_buffer;
  std::ostream log(&null_buffer);
  TimedOps ops;
  settings::ScopedFileOps scoped(ops);

  Clock::duration add_total{}, add_fsync{}, delete_total{}, delete_fsync{};
  Clock::duration add_io{}, delete_io{};
  for (int i = 0; i < calls; ++i) {
    ops.fsync_time = ops.other_io_time = {};
    auto start = Clock::now();
    settings::add_book_to_config(config, "新書", "/opt/new/run.exe", log);
    add_total += Clock::now() - start;
    add_fsync += ops.fsync_time;
    add_io += ops.other_io_time;

    ops.fsync_time = ops.other_io_time = {};
    start = Clock::now();
    // Takes the same title and path as the add above, so it has to run second in each pass.
    settings::delete_book(config, "新書", "/opt/new/run.exe", log);
    delete_total += Clock::now() - start;
    delete_fsync += ops.fsync_time;
    delete_io += ops.other_io_time;
  }
  // Has to be read before remove_all deletes the directory.
  const auto size = std::filesystem::file_size(config);
  std::filesystem::remove_all(dir);

  std::printf("settings file in %s: 10000 entry lines, %ju bytes, %d calls each\n", base.c_str(),
              static_cast<uintmax_t>(size), calls);
  const auto report = [&](const char* name, Clock::duration total, Clock::duration fsync,
                          Clock::duration io) {
    // With 50 calls, a total of 200 ms and 150 ms of fsync, this prints 4.000 ms per call and
    // 75.0% in fsync.
    std::printf("%-19s %.3f ms per call, %.1f%% in fsync, %.1f%% in write+rename\n", name,
                ms(total) / calls, 100.0 * ms(fsync) / ms(total), 100.0 * ms(io) / ms(total));
  };
  report("add_book_to_config:", add_total, add_fsync, add_io);
  report("delete_book:", delete_total, delete_fsync, delete_io);
  return 0;
}
