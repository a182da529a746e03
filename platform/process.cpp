/*
 * Starts child processes with posix_spawn and collects them later without blocking. The starter
 * passes its path to detail::spawn, which yields a pid or throws SpawnError. That pid stays
 * uncollected until the caller hands it to ChildReaper::adopt and then calls reap_finished.
 */
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace platform {

SpawnError::SpawnError(int error_number)
    : std::runtime_error(std::generic_category().message(error_number)),
      error_number_(error_number) {}

namespace detail {

pid_t spawn(const std::vector<std::string>& argv, bool search_path) {
  for (const std::string& arg : argv) {
    // A NUL would silently cut the path and start some other program.
    if (arg.find('\0') != std::string::npos) throw SpawnError(EINVAL);
  }

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) throw SpawnError(rc);
  struct AttrGuard {
    posix_spawnattr_t* attr;
    ~AttrGuard() { posix_spawnattr_destroy(attr); }
  } guard{&attr};

  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  // The two signal sets below count only because these flags are set; these calls return the error
  // number itself.
  int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all_signals);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &no_signals);
  if (rc != 0) throw SpawnError(rc);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // Borrowed pointers: argv must outlive the call and hold at least the program.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  rc = search_path ? posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ)
                   : posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  if (rc != 0) throw SpawnError(rc);
  return pid;
}

}  // namespace detail

pid_t start_process(const std::string& path) { return detail::spawn({path}, false); }

void ChildReaper::adopt(pid_t pid) {
  // waitpid takes 0 and negative ids as process groups or any child, so they would collect
  // children of others.
  if (pid > 0) children_.push_back(pid);
}

std::size_t ChildReaper::reap_finished() {
  const std::size_t before = children_.size();
  // waitpid gives 0 while the child runs, which alone keeps a pid: three adopted, one running,
  // returns 3 - 1 = 2.
  std::erase_if(children_, [](pid_t pid) {
    int status = 0;
    pid_t rc;
    do {
      rc = waitpid(pid, &status, WNOHANG);
    } while (rc == -1 && errno == EINTR);
    // -1 (ECHILD): somebody else already collected it, so there is nothing left to wait for.
    return rc != 0;
  });
  return before - children_.size();
}

}  // namespace platform
