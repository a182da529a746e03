#include "settings/atomic_file.h"

#include "settings/config_error.h"

namespace settings {
namespace {

std::string quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

}  // namespace

std::string read_whole_file(const std::filesystem::path& file) {
  try {
    return platform::read_regular_file(file, platform::kConfigFileLimit);
  } catch (const platform::FileReadError& error) {
    const char* what = error.step() == platform::FileReadError::Step::open ? "無法開啟配置檔案 "
                                                                           : "無法讀取配置檔案 ";
    throw ConfigError(what + quoted(file) + ": " + error.what());
  }
}

void replace_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  try {
    platform::replace_file(file, bytes, platform::AtLink::follow);
  } catch (const platform::FileWriteError& error) {
    throw ConfigError("無法寫入配置檔案 " + quoted(file) + " (" + error.step() +
                      "): " + error.code().message());
  }
}

}  // namespace settings
