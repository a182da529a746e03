#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Small trees written and read back in one notation, one entry per line:
//   "dir/"            a folder
//   "file=content"    a file (its folders are made)
//   "name->target"    a symbolic link
//   "name|"           a FIFO
// tree_listing() adds " [mode]" to a file whose permission bits are not 644.
namespace cache_trees {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry.ends_with('/')) {
      fs::create_directories(root / entry);
    } else if (std::size_t arrow = entry.find("->"); arrow != std::string::npos) {
      fs::path link = root / entry.substr(0, arrow);
      fs::create_directories(link.parent_path());
      fs::create_symlink(entry.substr(arrow + 2), link);
    } else if (entry.ends_with('|')) {
      fs::path fifo = root / entry.substr(0, entry.size() - 1);
      fs::create_directories(fifo.parent_path());
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    } else {
      std::size_t equals = entry.find('=');
      fs::path file = root / entry.substr(0, equals);
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary | std::ios::trunc) << entry.substr(equals + 1);
    }
  }
}

inline std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> listing;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().lexically_relative(root).string();
    struct stat info;
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      listing.push_back(name + "->" + fs::read_symlink(it->path()).string());
    } else if (S_ISDIR(info.st_mode)) {
      listing.push_back(name + "/");
    } else if (S_ISFIFO(info.st_mode)) {
      listing.push_back(name + "|");
    } else {
      std::string line = name + "=" + read_bytes(it->path());
      if ((info.st_mode & 07777) != 0644) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", info.st_mode & 07777);
        line += std::string(" [") + mode + "]";
      }
      listing.push_back(line);
    }
  }
  std::sort(listing.begin(), listing.end());
  return listing;
}

// Tests of refused permissions need an ordinary user: as root they would pass everything. Each
// test runs in a process of its own, so it can give root up for good; `dir` is handed over.
inline void give_up_root(const fs::path& dir) {
  ::umask(022);
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::setgroups(0, nullptr), 0);
  ASSERT_EQ(::setresgid(kNobody, kNobody, kNobody), 0);
  ASSERT_EQ(::setresuid(kNobody, kNobody, kNobody), 0);
}

// Lets the owner into every folder again, so the tree can be removed.
inline void unlock_tree(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

}  // namespace cache_trees
