// Started by the launch tests: writes how it was started to the file that
// VELLORA_CHILD_REPORT names, then exits. While the file VELLORA_CHILD_HOLD names exists, it
// waits before exiting.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* report = std::getenv("VELLORA_CHILD_REPORT");
  if (report == nullptr) return 2;

  std::string text = "argc=" + std::to_string(argc) + "\n";
  text += "argv0=" + std::string(argc > 0 ? argv[0] : "") + "\n";
  char cwd[4096];
  text += "cwd=" + std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";

  std::string not_default;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL) {
      not_default += std::to_string(sig) + " ";
    }
  }
  text += "not_default=" + not_default + "\n";

  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string blocked;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) blocked += std::to_string(sig) + " ";
  }
  text += "blocked=" + blocked + "\n";

  // Written under another name first so the test never reads half a report.
  const std::string partial = std::string(report) + ".part";
  std::ofstream(partial) << text;
  std::rename(partial.c_str(), report);

  if (const char* hold = std::getenv("VELLORA_CHILD_HOLD")) {
    while (access(hold, F_OK) == 0) usleep(10'000);
  }
  return 0;
}
