/*
 * Starts a helper program under an awkward name and checks what it inherited, which errors a
 * failed start throws, and how ChildReaper collects children. The helper writes its state as
 * key=value lines to the file named in the environment. A test starts it, gives the pid to a
 * reaper, waits until the reaper is empty and then reads the report. Environment, signal settings
 * and current directory belong to the whole test process, and a started child inherits them.
 */
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "tests/platform/test_support.h"

namespace {

using platform::ChildReaper;
using platform::SpawnError;
using platform::start_process;
using namespace platform_test;

std::map<std::string, std::string> parse_report(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    // Splits at the first '=', so a value may contain more of them; a line without one is skipped.
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::set<int> parse_signals(const std::string& list) {
  std::set<int> signals;
  std::istringstream in(list);
  int sig;
  while (in >> sig) signals.insert(sig);
  return signals;
}

bool is_zombie(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain ')', so the search runs from the
  // end. In "12 (a) b) Z" the last ')' is at index 8 and the state letter at index 10.
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

class StartProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    child_ = folder_.path() / "讀 書$1 \"x\".bin";
    fs::copy_file(VELLORA_TEST_CHILD, child_);
    fs::permissions(child_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    report_ = folder_.path() / "report";
    setenv("VELLORA_CHILD_REPORT", report_.c_str(), 1);
    // A value left by an earlier test would make the helper wait before it exits.
    unsetenv("VELLORA_CHILD_HOLD");
  }

  std::map<std::string, std::string> report() const { return parse_report(read_file(report_)); }

  AwkwardFolder folder_;
  fs::path child_;
  fs::path report_;
};

TEST_F(StartProcessTest, StartsAloneWithPathUnchangedAndSignalsReset) {
  // What a Tcl program looks like: SIGPIPE ignored, plus a few more changes of our own.
  signal(SIGPIPE, SIG_IGN);
  // An ignored signal stays ignored across exec, and so does the blocked mask, so the launcher has
  // to reset both for the report to come out as expected below.
  signal(SIGTERM, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGCHLD);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, nullptr), 0);
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);

  ChildReaper reaper;
  reaper.adopt(start_process(child_.string()));
  ASSERT_TRUE(reap_all(reaper));

  auto fields = report();
  EXPECT_EQ(fields["argc"], "1");
  EXPECT_EQ(fields["argv0"], child_.string());
  EXPECT_EQ(fields["cwd"], folder_.path().string());
  auto not_default = parse_signals(fields["not_default"]);
  // Only the two signals changed above are checked here.
  EXPECT_FALSE(not_default.count(SIGPIPE));
  EXPECT_FALSE(not_default.count(SIGTERM));
  EXPECT_EQ(fields["blocked"], "");
}

TEST_F(StartProcessTest, RelativePathResolvesInCurrentDirectory) {
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  const std::string relative = "./" + child_.filename().string();
  ChildReaper reaper;
  reaper.adopt(start_process(relative));
  ASSERT_TRUE(reap_all(reaper));
  EXPECT_EQ(report()["argv0"], relative);
}

TEST_F(StartProcessTest, FailuresThrowTheSystemText) {
  const fs::path not_executable = folder_.path() / "無權限 book";
  fs::copy_file(child_, not_executable);
  // Without any execute bit even root gets EACCES.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path text_file = folder_.path() / "文字 $x.exe";
  // A shell running this text would create the file "started" in the current directory, which is
  // checked at the end.
  write_file(text_file, "echo started > started\n", fs::perms::owner_all);

  struct Case {
    std::string path;
    int error;
  };
  // The last path has a zero byte after the helper's real name: passed on as a C string it would
  // end there and start the helper, so EINVAL is expected instead.
  const Case cases[] = {
      {(folder_.path() / "不存在 book.exe").string(), ENOENT},
      {"", ENOENT},
      {not_executable.string(), EACCES},
      {folder_.path().string(), EACCES},  // a folder
      {text_file.string(), ENOEXEC},      // no "#!" line: must not fall back to a shell
      {child_.string() + std::string(1, '\0') + "tail", EINVAL},
  };
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      start_process(c.path);
      ADD_FAILURE() << "started";
    } catch (const SpawnError& e) {
      EXPECT_EQ(e.error_number(), c.error);
      EXPECT_EQ(e.code(), std::errc(c.error));
      EXPECT_STREQ(e.what(), std::strerror(c.error));
    }
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "started"));
  EXPECT_FALSE(fs::exists(report_));  // the truncated path did not start the helper
}

TEST_F(StartProcessTest, ReaperWaitsForRunningChildAndLeavesNoZombie) {
  const fs::path hold = folder_.path() / "hold";
  // The file has to exist before the start, or the helper could finish before the first poll.
  write_file(hold, "", fs::perms::owner_read | fs::perms::owner_write);
  setenv("VELLORA_CHILD_HOLD", hold.c_str(), 1);

  ChildReaper reaper;
  const pid_t pid = start_process(child_.string());
  reaper.adopt(pid);
  EXPECT_EQ(reaper.reap_finished(), 0u);  // still running: kept, and the poll did not block
  EXPECT_TRUE(reaper.has_children());

  fs::remove(hold);
  ASSERT_TRUE(reap_all(reaper));
  errno = 0;
  // ECHILD means the pid is no longer a child to wait for, so the reaper has already collected it.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(StartProcessTest, ReaperLeavesOtherChildrenToTheirOwnWait) {
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  if (other == 0) _exit(7);
  // Let the other child become a zombie before the reaper polls.
  for (int i = 0; i < 2000 && !is_zombie(other); ++i) usleep(1000);
  // A reaper that waited for any child would take this finished one, and the waitpid below would
  // then fail.
  ASSERT_TRUE(is_zombie(other));

  ChildReaper reaper;
  reaper.adopt(start_process(child_.string()));
  ASSERT_TRUE(reap_all(reaper));

  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ChildReaperTest, DropsChildrenCollectedElsewhere) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(0);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);

  ChildReaper reaper;
  reaper.adopt(pid);
  reaper.adopt(0);  // never a child: ignored
  // The child collected above still counts as one removed, while the 0 adds nothing. Passed to
  // waitpid, 0 would mean any child in the process group.
  EXPECT_EQ(reaper.reap_finished(), 1u);
  EXPECT_FALSE(reaper.has_children());
}

}  // namespace
