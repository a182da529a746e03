// Starts the program again and again in a prepared start directory, without and with a
// 1920x1080 JPEG background, and waits through the X server for its main window to be mapped;
// reads its resident memory one second later. The same for a tkinter/Pillow program that builds
// the same window over the same pictures. Then resizes the window 200 times, each resize
// rescaling the background, and reads the resident memory again.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/picture.h"

// Measures two programs from the outside, through X events, /proc and signals. start_and_wait
// spawns a command by way of start and turns the map events of the root window into a window id
// and an elapsed time; measure and resize_200_times build on it and end their process with stop.
// main first has prepare fill one start directory per case, then alternates the programs over the
// cases, collecting samples in Figures, and runs the resize test last. Processes run one after
// another, so one program's work does not weigh on the other's figures.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Recognises the window by its exact UTF-8 title, so both measured programs must set this one in
// _NET_WM_NAME. The length of 256 counts 32-bit units, which allows titles of up to 1024 bytes.
// Xlib allocates the returned data, hence the XFree.
bool is_main_window(Display* display, Window window) {
  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 256, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    found = std::string(reinterpret_cast<char*>(data), count) == "Vellora>第二代";
    XFree(data);
  }
  return found;
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // In a line such as "VmRSS:   51200 kB", substr(6) drops the label, and stol skips the blanks
    // and stops before the unit, giving 51200. Without such a line the result is -1.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// User and system time the process has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself contain blanks or a ")", so
  // splitting starts after the last ")" and the blank behind it. The first word read is then field
  // 3, where the loop's count begins.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 250 ticks
    // become 2.5 s.
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / sysconf(_SC_CLK_TCK);
}

pid_t start(const fs::path& dir, const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The child inherits the current directory, so it has to be set before the spawn. This moves the
  // benchmark process itself too, and it stays there after the return.
  fs::current_path(dir);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first word must be a path to the program. It returns
  // an error number instead of setting errno.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  // Waiting reaps the child and keeps its shutdown from overlapping with the next start.
  waitpid(pid, nullptr, 0);
}

struct Run {
  pid_t pid = -1;
  // Zero means that no main window has been seen yet and keeps the loop in start_and_wait running.
  Window window = 0;
  double seconds = 0;
};

// Starts `command` and waits (up to 10 s) for its main window to be mapped.
Run start_and_wait(Display* display, const fs::path& dir, const std::vector<std::string>& command) {
  // True discards events still queued, so a MapNotify left from an earlier program cannot end this
  // wait.
  XSync(display, True);
  Run run;
  const auto begin = Clock::now();
  run.pid = start(dir, command);
  while (run.window == 0 && Clock::now() - begin < std::chrono::seconds(10)) {
    XEvent event;
    XNextEvent(display, &event);
    // Other top-level windows can be mapped as well, so the title decides which event counts.
    if (event.type == MapNotify && is_main_window(display, event.xmap.window)) {
      run.window = event.xmap.window;
    }
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return run;
}

struct Figures {
  std::vector<double> seconds;
  std::vector<long> memory_kib;
  // Sorts a copy, leaving the samples in the order they were taken. Of 7 samples it returns index
  // 3, the middle one; of 8 it returns index 4, the upper of the two middle ones. At least one
  // sample is required.
  double median_seconds() const {
    auto v = seconds;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double best_seconds() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double median_mb() const {
    auto v = memory_kib;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] / 1024.0;
  }
};

void measure(Display* display, const fs::path& dir, const std::vector<std::string>& command,
             Figures& figures) {
  Run run = start_and_wait(display, dir, command);
  figures.seconds.push_back(run.seconds);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Must come before stop, because the figure is read from /proc of the running process.
  figures.memory_kib.push_back(resident_kib(run.pid));
  stop(run.pid);
}

struct AfterResizes {
  double before_mb = 0, after_mb = 0, cpu_ms_per_resize = 0;
};

// 200 window resizes, each given time to be served (and so to rescale the background).
AfterResizes resize_200_times(Display* display, const fs::path& dir,
                              const std::vector<std::string>& command) {
  Run run = start_and_wait(display, dir, command);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  AfterResizes result;
  result.before_mb = resident_kib(run.pid) / 1024.0;
  // Processor time is compared rather than elapsed time, which the pauses in the loop would
  // dominate.
  const double cpu_before = cpu_seconds(run.pid);
  constexpr int kResizes = 200;
  for (int i = 0; i < kResizes; ++i) {
    // Width and height cycle with periods 9 and 7, so consecutive sizes always differ and a pair
    // recurs only after 63 steps. For i = 10 the window becomes 1300 by 836.
    XResizeWindow(display, run.window, 1280 + (i % 9) * 20, 800 + (i % 7) * 12);
    // Sends the buffered request and waits until the server has processed it, so that the pause
    // below starts after the resize.
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  result.after_mb = resident_kib(run.pid) / 1024.0;
  // An increase of 2.4 s gives 12 ms per resize. Whatever the program uses in the final second of
  // settling is included.
  result.cpu_ms_per_resize = (cpu_seconds(run.pid) - cpu_before) * 1e3 / kResizes;
  stop(run.pid);
  return result;
}

// A start directory after a first run: assets written, settings file created; with a background
// line when `background` is not empty.
fs::path prepare(Display* display, const fs::path& dir, const fs::path& background) {
  fs::create_directories(dir);
  Run first = start_and_wait(display, dir, {VELLORA_PROGRAM});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop(first.pid);
  if (!background.empty()) {
    // Appends to the settings file of the first run. The leading line break keeps the directive on
    // a line of its own even if the file does not end with one.
    std::ofstream(dir / "config.ini", std::ios::app)
        << "\r\nSetBackground>{" << background.string() << "}\r\n";
  }
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  // Must precede the first prepare: the server reports mapped top-level windows only to clients
  // that have selected this mask, and start_and_wait depends on those events.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  const fs::path top = fs::temp_directory_path() / ("vellora-startup-" + std::to_string(getpid()));
  fs::create_directories(top);
  const fs::path jpeg = bench::make_jpeg(top / "background.jpg");

  struct Case {
    const char* name;
    fs::path dir;
    fs::path background;
    Figures ours, python;
  };
  std::vector<Case> cases;
  cases.push_back({"no background", prepare(display, top / "plain", {}), {}, {}, {}});
  cases.push_back({"1920x1080 JPEG", prepare(display, top / "jpeg", jpeg), jpeg, {}, {}});

  const auto python_command = [](const Case& c) {
    // Reads the assets folder inside the case's start directory, so prepare must have run for it.
    // The background is passed as an argument here, whereas the other program finds it in
    // config.ini.
    std::vector<std::string> command = {"/usr/bin/python3", VELLORA_PYTHON_WINDOW,
                                        (c.dir / "assets").string()};
    if (!c.background.empty()) command.push_back(c.background.string());
    return command;
  };
  // Interleaved, so that a busy moment of the machine weighs on both programs alike.
  for (int round = 0; round < rounds; ++round) {
    for (Case& c : cases) {
      measure(display, c.dir, {VELLORA_PROGRAM}, c.ours);
      measure(display, c.dir, python_command(c), c.python);
    }
  }
  const AfterResizes ours = resize_200_times(display, cases[1].dir, {VELLORA_PROGRAM});
  const AfterResizes python = resize_200_times(display, cases[1].dir, python_command(cases[1]));
  // start left the current directory inside top, so the process steps out before the tree is
  // removed.
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(top);

  std::printf("start to main window shown, median of %d (best), ours / tkinter+Pillow:\n", rounds);
  for (const Case& c : cases) {
    // A ratio below 1 means a faster start than Python: medians of 0.150 s and 0.600 s print 0.25.
    std::printf("  %-15s ours %.3f s (%.3f)  Python %.3f s (%.3f)  ratio %.2f\n", c.name,
                c.ours.median_seconds(), c.ours.best_seconds(), c.python.median_seconds(),
                c.python.best_seconds(), c.ours.median_seconds() / c.python.median_seconds());
  }
  std::printf("resident memory 1 s after the window is shown, median:\n");
  for (const Case& c : cases) {
    std::printf("  %-15s ours %.1f MB  Python %.1f MB  ratio %.2f\n", c.name, c.ours.median_mb(),
                c.python.median_mb(), c.ours.median_mb() / c.python.median_mb());
  }
  std::printf(
      "200 resizes with the JPEG background, resident memory before -> after (CPU a "
      "resize):\n");
  std::printf("  ours   %.1f MB -> %.1f MB (%.1f ms)\n", ours.before_mb, ours.after_mb,
              ours.cpu_ms_per_resize);
  std::printf("  Python %.1f MB -> %.1f MB (%.1f ms)\n", python.before_mb, python.after_mb,
              python.cpu_ms_per_resize);
  XCloseDisplay(display);
  return 0;
}
