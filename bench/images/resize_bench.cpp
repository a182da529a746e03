// Per-rescale time of the background picture's path, ours against Pillow's, in one run:
// a 1920x1080 JPEG scaled to 1280x750 with each filter, then shown as a Tk photo.

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "platform/images/image_file.h"
#include "platform/images/resample.h"
#include "tk/interp.h"
#include "tk/photo.h"

// Puts one JPEG through the same job on both sides and prints the times next to each other. Our
// side runs in this process with a Tk interpreter; Pillow's runs in a Python child that gets the
// same size and round count and reports through a text file. Both results arrive as a median and a
// best time in seconds, matched by filter name. The sides run one after the other, so they do not
// compete for the processor.
extern char** environ;

namespace {

constexpr int kWidth = bench::kPictureWidth, kHeight = bench::kPictureHeight, kOutWidth = 1280,
              kOutHeight = 750, kRounds = 15;

struct Times {
  double median, best;
};

// Sorts its own copy: of 15 times, index 7 is the median and the first is the best. The list must
// not be empty.
Times summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front()};
}

Times time_ours(tk::Interp& interp, const std::filesystem::path& jpeg,
                platform::ResampleFilter filter) {
  std::vector<double> times;
  // Runs kRounds + 1 times; round 0 only warms up and is not recorded.
  for (int round = 0; round <= kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const platform::RgbaImage image =
        platform::resample(platform::load_rgba_image(jpeg), kOutWidth, kOutHeight, filter);
    const std::string photo = tk::create_photo(interp, image);
    const auto end = std::chrono::steady_clock::now();
    // Deleting the photo falls outside the timed span, and without it every round would leave
    // another 1280x750 picture in the interpreter.
    interp.call({"image", "delete", photo});
    if (round > 0) times.push_back(std::chrono::duration<double>(end - start).count());
  }
  return summary(times);
}

// The script must print one line per filter: name, median, best, separated by blanks and in
// seconds.
std::map<std::string, Times> time_pillow(const std::filesystem::path& jpeg) {
  const std::filesystem::path out = jpeg.parent_path() / "pillow_times.txt";
  const std::string script = VELLORA_PILLOW_SCRIPT, path = jpeg.string(),
                    width = std::to_string(kOutWidth), height = std::to_string(kOutHeight),
                    rounds = std::to_string(kRounds), out_path = out.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Redirects only the child's standard output; this process keeps its own.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"),
                          const_cast<char*>(script.c_str()),
                          const_cast<char*>(path.c_str()),
                          const_cast<char*>(width.c_str()),
                          const_cast<char*>(height.c_str()),
                          const_cast<char*>(rounds.c_str()),
                          nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start /usr/bin/python3\n";
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  std::map<std::string, Times> times;
  std::ifstream in(out);
  std::string name;
  double median = 0, best = 0;
  while (in >> name >> median >> best) times[name] = {median, best};
  // One entry per filter is expected, so a script that stops early shows up here as a short map.
  if (times.size() != 2) {
    std::cerr << "the Pillow script failed\n";
    std::exit(1);
  }
  return times;
}

}  // namespace

int main(int, char** argv) {
  mallopt(M_ARENA_MAX, 2);  // as the program runs
  const auto dir =
      std::filesystem::temp_directory_path() / ("resize_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto jpeg = bench::make_jpeg(dir / "picture.jpg");

  Times ours[2];
  {
    // The block destroys the interpreter before Pillow is timed.
    tk::Interp interp(argv[0]);
    ours[0] = time_ours(interp, jpeg, platform::ResampleFilter::bicubic);
    ours[1] = time_ours(interp, jpeg, platform::ResampleFilter::lanczos);
  }
  const auto pillow = time_pillow(jpeg);
  std::filesystem::remove_all(dir);

  std::printf("%dx%d JPEG -> %dx%d, open + decode + resample + Tk photo, %d rounds\n", kWidth,
              kHeight, kOutWidth, kOutHeight, kRounds);
  const char* names[2] = {"bicubic", "lanczos"};
  for (int i = 0; i < 2; ++i) {
    // The names must match the script's, since at() throws on an unknown one. The ratios divide
    // times, so below 1 means ours is faster: 10 ms against 20 ms gives 0.50.
    const Times theirs = pillow.at(names[i]);
    std::printf(
        "%-8s median: ours %7.2f ms  Pillow %7.2f ms  ratio %.2f | best: ours %7.2f ms  Pillow "
        "%7.2f ms  ratio %.2f\n",
        names[i], ours[i].median * 1e3, theirs.median * 1e3, ours[i].median / theirs.median,
        ours[i].best * 1e3, theirs.best * 1e3, ours[i].best / theirs.best);
  }
  return 0;
}
