/*
 * Reads and replaces the configuration file through the platform layer and turns its exceptions
 * into ConfigError, whose text can be shown to the user. Each function catches one platform
 * exception type, and in_words turns the error number into a reason. The system's own text follows
 * in parentheses.
 */
#include "settings/atomic_file.h"

#include <cerrno>

#include "settings/config_error.h"

namespace settings {
namespace {

std::string quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

// The system's reason in the program's own words, its own text after it; `writing_file` tells
// a refusal of the file itself from one of its folder.
std::string in_words(std::error_code code, const std::string& system_text, bool writing_file) {
  // Stays null for a number not listed below; the system's text is then used alone.
  const char* words = nullptr;
  switch (code.value()) {
    case ENOSPC:
      words = "磁碟空間不足";
      break;
    case EDQUOT:
      words = "超出磁碟配額";
      break;
    case EROFS:
      words = "檔案系統為唯讀";
      break;
    case EACCES:
    case EPERM:
      words = writing_file ? "沒有寫入此檔案的權限" : "沒有存取此檔案或其資料夾的權限";
      break;
    case EIO:
      words = "輸入/輸出錯誤";
      break;
    case ENOENT:
      words = "找不到此檔案或其所在的資料夾";
      break;
    case EISDIR:
      words = "這是一個資料夾";
      break;
    case ELOOP:
      words = "符號連結層數過多";
      break;
    case ENODEV:
      words = "不是一般檔案";
      break;
    case EFBIG:
      words = "檔案過大";
      break;
  }
  return words ? std::string(words) + " (" + system_text + ")" : system_text;
}

}  // namespace

std::string read_whole_file(const std::filesystem::path& file) {
  try {
    return platform::read_regular_file(file, platform::kConfigFileLimit);
  } catch (const platform::FileReadError& error) {
    // A file that opens but exceeds the size limit fails in the read step, so it gets the second
    // wording.
    const char* what = error.step() == platform::FileReadError::Step::open ? "無法開啟配置檔案 "
                                                                           : "無法讀取配置檔案 ";
    throw ConfigError(what + quoted(file) + ": " + in_words(error.code(), error.what(), false));
  }
}

void replace_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  try {
    platform::replace_file(file, bytes, platform::AtLink::follow);
  } catch (const platform::FileWriteError& error) {
    // replace_file reports "access" only when an existing regular file fails its own write check;
    // EACCES from another step, such as open, gets the wording that also mentions the folder.
    const bool file_refused = std::string_view(error.step()) == "access";
    throw ConfigError("無法寫入配置檔案 " + quoted(file) + ": " +
                      in_words(error.code(), error.code().message(), file_refused));
  }
}

}  // namespace settings
