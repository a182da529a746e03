#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

// A fresh directory per test, removed afterwards, with byte-exact file helpers.
class ScratchDir : public ::testing::Test {
 protected:
  static void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
  }
  static std::optional<std::string> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Names in the directory, to catch stray temporary files.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir scratch_{"settings"};
  std::filesystem::path dir_ = scratch_.path();
  std::filesystem::path config_ = dir_ / "config.ini";
};

// The template as it must stand on disk: twelve lines, CR LF, no byte-order mark.
inline const std::string kTemplateOnDisk =
    "###Vellora專用設定檔###\r\n"
    "# 此設定檔可用來新增電子書至App內的列表\r\n"
    "# '#' 是註釋(要應用設定檔的某一行請把'#' 刪除\r\n"
    "\r\n"
    "### 使用方法 ###\r\n"
    "# Add>{電子書名稱}~{可執行檔路徑}\r\n"
    "# 新增完記得把 '#' 刪掉\r\n"
    "# > 設定主介面背景 <\r\n"
    "# SetBackground>{背景路徑}\r\n"
    "# > 設定每個選項之間的間隔大小 <\r\n"
    "# SetSize>{數字}\r\n"
    "# ======================================\r\n";
