// Starts the program again and again in a prepared start directory and waits, through the X
// server, for its main window to be mapped; then reads its resident memory.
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
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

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
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

pid_t start(const std::filesystem::path& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::filesystem::current_path(dir);
  char* argv[] = {const_cast<char*>(VELLORA_PROGRAM), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, VELLORA_PROGRAM, &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vellora-startup-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A first run writes the assets and the settings file, so the timed runs are ordinary starts.
  pid_t first = start(dir);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(first, SIGTERM);
  waitpid(first, nullptr, 0);

  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  std::vector<double> times;
  std::vector<long> memory;
  for (int round = 0; round < rounds; ++round) {
    XSync(display, True);
    auto begin = Clock::now();
    pid_t pid = start(dir);
    bool shown = false;
    while (!shown && Clock::now() - begin < std::chrono::seconds(10)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) shown = is_main_window(display, event.xmap.window);
    }
    times.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    memory.push_back(resident_kib(pid));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
  std::sort(times.begin(), times.end());
  std::sort(memory.begin(), memory.end());
  std::printf("start to main window shown: median %.3f s, best %.3f s (%d runs)\n",
              times[times.size() / 2], times.front(), rounds);
  std::printf("resident memory with the main window shown: median %.1f MB\n",
              memory[memory.size() / 2] / 1024.0);
  XCloseDisplay(display);
  return 0;
}
