// The quick search over a generated tree of 100,000 files in 1,000 folders, with its progress
// window shown and the console going to a file, against `find TREE -type f` on the same tree:
// files per second of both, their ratio, and the program's peak resident memory. Needs a
// display: run it under xvfb-run -a.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/corvane.h"
#include "app/start.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr int kRounds = 5;

// Ten folders each hold one hit, "setup.exe"; every other name is a near miss or plain.
void make_tree(const fs::path& top) {
  for (int folder = 0; folder < kFolders; ++folder) {
    // Ten top folders of a hundred folders each: folder 237 goes to "書架2/folder 237".
    fs::path dir =
        top / ("書架" + std::to_string(folder / 100)) / ("folder " + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      std::string name = "file " + std::to_string(file) + (file % 3 == 0 ? ".exe" : ".dat");
      // Takes the place of "file 0.exe" in folders 0, 100, ... 900, so each folder still holds 100
      // files.
      if (file == 0 && folder % 100 == 0) name = "setup.exe";
      std::ofstream(dir / name).put('x');
    }
  }
}

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Wall time of a `find` child from its start to its exit, with its list going to `out` just as the
// search's console goes to a file. Gives -1 if the child cannot be started.
double time_find(const fs::path& top, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string top_text = top.string();
  char* argv[] = {const_cast<char*>("find"), top_text.data(), const_cast<char*>("-type"),
                  const_cast<char*>("f"), nullptr};
  auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) return -1;
  waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Works on a copy, so the caller's list keeps its order. The list must not be empty; with 5 rounds
// it picks index 2, the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The real dialogs, but the chooser answers with the tree.
class ChosenFolder : public tk::TkDialogs {
 public:
  ChosenFolder(tk::Interp& interp, std::string folder)
      : tk::TkDialogs(interp), folder_(std::move(folder)) {}
  std::optional<std::string> choose_directory() override { return folder_; }

 private:
  std::string folder_;
};

// Shared by the hooks set in main, the Tk callbacks and the worker, which reach it by reference or
// through ClientData, so it has to outlive start_program().
struct Bench {
  fs::path top;
  app::Corvane* app = nullptr;
  std::string lsw;
  std::atomic<bool> walking = false;
  Clock::time_point walk_started;  // written by the worker before `walking`
  std::vector<double> search_times;
  std::vector<std::size_t> hits;
  long peak_before_kib = 0;
};

void start_round(Bench& bench);

// Runs when the progress window is destroyed, which is taken as the end of the round. The time is
// stored before the 50 ms timer is set, so that wait is not counted.
void round_done(Bench& bench) {
  bench.search_times.push_back(
      std::chrono::duration<double>(Clock::now() - bench.walk_started).count());
  bench.walking = false;
  tk::Interp& tcl = bench.app->interp();
  // Let the worker hand over its hits, then start the next round or end the program.
  Tcl_CreateTimerHandler(
      50,
      [](ClientData data) {
        auto& bench = *static_cast<Bench*>(data);
        tk::Interp& tcl = bench.app->interp();
        bench.hits.push_back(tcl.split_list(tcl.get_var(bench.app->found_list)).size());
        // This round's time is already in the list: after the fifth the size is 5, no further
        // round starts, and destroying the main window lets start_program() return.
        if (bench.search_times.size() < static_cast<std::size_t>(kRounds)) {
          start_round(bench);
        } else {
          tcl.call({"destroy", "."});
        }
      },
      &bench);
  (void)tcl;
}

void start_round(Bench& bench) {
  tk::Interp& tcl = bench.app->interp();
  // Emptied first, so that the hits counted after this round are its own.
  tcl.set_var(bench.app->found_list, "");
  tcl.call({bench.lsw + ".filter_frame.search_btn", "invoke"});
  // The progress window is looked for only after the button's command has run, since that is what
  // opens it. Its destruction then leads to round_done(), which starts the next round.
  std::vector<std::string> windows = tcl.split_list(tcl.call({"winfo", "children", bench.lsw}));
  std::string search_window;
  for (const std::string& window : windows) {
    if (window.find(".search_window") != std::string::npos) search_window = window;
  }
  tcl.on_destroy(search_window, [&bench] { round_done(bench); });
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / ("vellora-search-bench-" + std::to_string(getpid()));
  fs::path top = dir / "tree";
  fs::path start_dir = dir / "start";
  fs::create_directories(start_dir);
  make_tree(top);

  std::vector<double> find_times;
  time_find(top, dir / "find.txt");  // warms the caches for both
  for (int round = 0; round < kRounds; ++round)
    find_times.push_back(time_find(top, dir / "find.txt"));

  Bench bench;
  bench.top = top;
  const int console_fd =
      ::open((dir / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  fs::current_path(start_dir);
  app::Environment environment;
  environment.argv0 = argc > 0 ? argv[0] : nullptr;
  environment.console = std::make_shared<platform::Console>(console_fd);
  environment.make_dialogs = [&](tk::Interp& interp) {
    return std::make_unique<ChosenFolder>(interp, top.string());
  };
  // Only the first call of a round sets the clock, as `walking` then stays true until round_done()
  // clears it. The time is stored before the flag, so that a thread seeing the flag set also sees
  // the time.
  environment.on_search_folder = [&](const std::string&) {
    if (bench.walking) return;
    bench.walk_started = Clock::now();
    bench.walking = true;
  };
  environment.on_main_window_built = [&](app::Corvane& app) {
    bench.app = &app;
    app.lightweight_search_window();
    tk::Interp& tcl = app.interp();
    for (const std::string& window : tcl.split_list(tcl.call({"winfo", "children", "."}))) {
      if (window.find(".lightweight_search") == 0) bench.lsw = window;
    }
    // The one search term; it is part of the "setup.exe" names that make_tree() placed.
    tcl.call({bench.lsw + ".filter_frame.listbox", "insert", "end", "setup"});
    // Taken with the windows up but no search run, so that the last line printed can set the
    // program's own memory against the peak after searching.
    bench.peak_before_kib = peak_resident_kib();
    start_round(bench);
  };
  app::start_program(environment);
  long peak_kib = peak_resident_kib();
  // Lets go of the Console before the descriptor it was given is closed.
  environment.console.reset();
  ::close(console_fd);
  fs::current_path(dir);

  // Counts console lines over all rounds that hold a path in the tree, known by its folder name;
  // other output is left out. The report divides by the rounds, so 50 lines become 10.
  std::uintmax_t console_lines = 0;
  {
    std::ifstream lines(dir / "console.txt");
    std::string line;
    while (std::getline(lines, line)) console_lines += line.find("/tree/") != std::string::npos;
  }
  fs::remove_all(dir);

  double search = median(bench.search_times);
  double find = median(find_times);
  std::printf("quick search over %d files in %d folders, %d rounds (median):\n", kFiles, kFolders,
              kRounds);
  std::printf("  search: %.3f s, %.0f files/s (%zu hits, %ju paths printed)\n", search,
              kFiles / search, bench.hits.empty() ? 0 : bench.hits.back(), console_lines / kRounds);
  std::printf("  find -type f: %.3f s, %.0f files/s\n", find, kFiles / find);
  // This is a ratio of speeds, so the times stand the other way round: find at 0.10 s and search
  // at 0.20 s give 0.50x, the search being half as fast.
  std::printf("  ratio search/find: %.2fx\n", find / search);
  std::printf("  peak resident memory: %.1f MB (%.1f MB before the first search)\n",
              peak_kib / 1024.0, bench.peak_before_kib / 1024.0);
  return 0;
}
