// The cache window's whole copy (window, worker, status label, console lines to a file) against
// `cp -r` of the same tree into the same file system, on many small files and on a few large ones.
// Needs a display: run it under xvfb-run -a.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/start.h"

// Builds two trees of random files in a scratch folder, then has `cp -r` and the application copy
// each tree in alternating rounds and prints the median times and speeds. The application runs
// without a user: replacement dialogs answer its boxes, and a Tcl command queued on its event loop
// presses the buttons. The elapsed time and the box texts come back through locals of
// time_cache_window that the callbacks capture by reference, which works because start_program
// returns only after the main window has closed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Tree {
  const char* name;
  fs::path path;
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};

void write_random_file(const fs::path& file, std::size_t size, std::mt19937_64& random) {
  // Rounds up to whole 8-byte words: 1025 bytes take 129 words (1032 bytes), of which the write
  // below uses the first 1025.
  std::vector<std::uint64_t> words((size + 7) / 8);
  for (auto& word : words) word = random();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

Tree make_small_tree(const fs::path& root) {
  Tree tree{"20,000 files of 1-16 KiB in 200 folders", root / "small_books"};
  // The fixed seed repeats the same tree on each run with the same standard library. Sizes and
  // contents draw from this one generator, so reordering the draws changes the tree.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::size_t> size(1024, 16 * 1024);
  for (int folder = 0; folder < 200; ++folder) {
    fs::path dir = tree.path / ("folder" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < 100; ++file) {
      std::size_t bytes = size(random);
      write_random_file(dir / ("book" + std::to_string(file) + ".txt"), bytes, random);
      tree.files++;
      tree.bytes += bytes;
    }
  }
  return tree;
}

Tree make_large_tree(const fs::path& root) {
  Tree tree{"8 files of 64 MiB", root / "large_books"};
  std::mt19937_64 random(11);
  fs::create_directories(tree.path);
  for (int file = 0; file < 8; ++file) {
    // 64 << 20 is 67,108,864 bytes; eight files make 536,870,912, printed as 537 MB because main
    // divides by 1e6.
    write_random_file(tree.path / ("volume" + std::to_string(file) + ".bin"), 64 << 20, random);
    tree.files++;
    tree.bytes += 64 << 20;
  }
  return tree;
}

// Boxes are answered at once, into `messages`; the chooser picks the tree.
class BenchDialogs : public tk::TkDialogs {
 public:
  // `messages` is held by reference and must outlive the dialogs.
  BenchDialogs(tk::Interp& interp, std::string source, std::vector<std::string>& messages)
      : tk::TkDialogs(interp), source_(std::move(source)), messages_(messages) {}
  void show_box(tk::BoxKind, std::string_view, std::string_view message) override {
    messages_.emplace_back(message);
  }
  std::optional<std::string> choose_directory() override { return source_; }

 private:
  std::string source_;
  std::vector<std::string>& messages_;
};

// Seconds from the press of "開始緩存" until the worker has closed the window.
double time_cache_window(const fs::path& start_dir, const Tree& tree, const fs::path& console) {
  // start_program takes its root folder and settings file from the current directory, so this has
  // to come first.
  fs::current_path(start_dir);
  const int console_fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  double seconds = -1;
  std::vector<std::string> messages;
  app::Environment environment;
  environment.console = std::make_shared<platform::Console>(console_fd);
  environment.make_dialogs = [&](tk::Interp& interp) {
    return std::make_unique<BenchDialogs>(interp, tree.path.string(), messages);
  };
  environment.on_main_window_built = [&](app::Corvane& app) {
    tk::Interp& tcl = app.interp();
    std::string command = tcl.create_command("bench", [&](const tk::Args&) {
      tcl.call({".main_label.cache", "invoke"});
      std::string view;
      // Invoking the button does not hand back the new window's path, so it is looked up by prefix
      // among the main window's children.
      for (const std::string& child : tcl.split_list(tcl.call({"winfo", "children", "."}))) {
        if (child.starts_with(".cache")) view = child;
      }
      // Shared because the destroy handler runs after this command has returned. The value is
      // provisional: it is set again right before the press, keeping the handler's registration
      // out of the measurement.
      const auto started = std::make_shared<Clock::time_point>(Clock::now());
      tcl.on_destroy(view, [&tcl, &seconds, started] {
        seconds = std::chrono::duration<double>(Clock::now() - *started).count();
        // Waits for idle so that the main window is not destroyed from inside the child's destroy
        // handler. Its end lets start_program return.
        tcl.call({"after", "idle", "destroy ."});
      });
      *started = Clock::now();
      tcl.call({view + ".start_btn", "invoke"});
      return std::string();
    });
    // Queued on the event loop, so the hook returns before the buttons are pressed.
    tcl.call({"after", "200", command});
  };
  app::start_program(environment);
  // Gives up this function's share of the console before its descriptor is closed.
  environment.console.reset();
  ::close(console_fd);
  // Exactly one box with this text counts; a missing or additional one ends the benchmark.
  if (messages != std::vector<std::string>{"緩存成功!"}) {
    std::fprintf(stderr, "the cache window did not report success\n");
    std::exit(1);
  }
  return seconds;
}

double time_cp(const Tree& tree, const fs::path& target) {
  const std::string source = tree.path.string();
  const std::string destination = target.string();
  char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-r"),
                  const_cast<char*>(source.c_str()), const_cast<char*>(destination.c_str()),
                  nullptr};
  auto started = Clock::now();
  pid_t pid = -1;
  // The time includes starting the process, and PATH decides which `cp` runs.
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Takes a copy to sort and needs at least one value; of three, index 1 is the middle.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const char* base = getenv("VELLORA_BENCH_DIR");
  fs::path scratch = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
                     ("vellora-copy-bench-" + std::to_string(getpid()));
  fs::path start_dir = scratch / "start";
  fs::path cp_target = scratch / "cp_out";
  fs::create_directories(start_dir);
  fs::create_directories(cp_target);
  setenv("LC_ALL", "C.UTF-8", 1);

  std::vector<Tree> trees = {make_small_tree(scratch), make_large_tree(scratch)};
  constexpr int kRounds = 3;
  std::printf("copy (cache window vs cp -r, same file system, median of %d):\n", kRounds);
  for (const Tree& tree : trees) {
    std::vector<double> ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
      // Flushes pending writes first, so that earlier output is not written back during the timed
      // copy.
      sync();
      theirs.push_back(time_cp(tree, cp_target));
      // Removed so that the next round creates the files again instead of overwriting them.
      fs::remove_all(cp_target / tree.path.filename());
      sync();
      ours.push_back(time_cache_window(start_dir, tree, scratch / "console.txt"));
      fs::remove_all(start_dir / "cache" / tree.path.filename());
    }
    const double mb = static_cast<double>(tree.bytes) / 1e6;
    const double our_s = median(ours), cp_s = median(theirs);
    std::printf("  %s (%.0f MB):\n", tree.name, mb);
    std::printf("    cache window %7.3f s  %8.1f MB/s  %8.0f files/s\n", our_s, mb / our_s,
                static_cast<double>(tree.files) / our_s);
    std::printf("    cp -r        %7.3f s  %8.1f MB/s  %8.0f files/s\n", cp_s, mb / cp_s,
                static_cast<double>(tree.files) / cp_s);
    // Speed is the inverse of time, hence the swapped operands: 2 s for cp against 4 s for the
    // window gives 0.50x.
    std::printf("    ratio (cache window / cp -r speed): %.2fx\n", cp_s / our_s);
  }
  // time_cache_window left the process inside the scratch folder; step out before deleting it.
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(scratch);
  return 0;
}
