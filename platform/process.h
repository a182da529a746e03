#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// A failed start. what() is the system's own text for the error (strerror), ready to be shown
// to the user as it stands.
class SpawnError : public std::runtime_error {
 public:
  explicit SpawnError(int error_number);

  int error_number() const noexcept { return error_number_; }
  std::error_code code() const noexcept { return {error_number_, std::generic_category()}; }

 private:
  int error_number_;
};

// Starts the executable at `path` as a new process: no shell, argv is { path } alone, the
// environment and the current directory are inherited. Signal dispositions are reset to their
// defaults and the signal mask is cleared in the child (Tcl ignores SIGPIPE, which would
// otherwise be inherited). Does not wait; returns the child's pid, to be adopted by a
// ChildReaper. Throws SpawnError when the start fails (missing file, no permission, not an
// executable format, ...).
pid_t start_process(const std::string& path);

// Keeps the processes this program started from staying zombies, without touching any other
// child: it waits for its own pids only, so waits elsewhere in the process (Tcl's `exec`) keep
// getting their children. Not thread-safe: use it from the GUI thread only.
class ChildReaper {
 public:
  void adopt(pid_t pid);

  // Collects every adopted child that has ended, without blocking, and forgets it. Returns how
  // many were dropped.
  std::size_t reap_finished();

  bool has_children() const noexcept { return !children_.empty(); }

 private:
  std::vector<pid_t> children_;
};

namespace detail {
// Shared by start_process and the browser: argv[0] names the program; with `search_path` it is
// looked up on PATH when it has no slash. Same signal reset as start_process.
pid_t spawn(const std::vector<std::string>& argv, bool search_path);
}  // namespace detail

}  // namespace platform
