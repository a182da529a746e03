#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config_error.h"

// The settings file `config.ini`: its template, its reader and its writers. Plain file logic;
// the application object adds the message boxes and the focus changes.
namespace settings {

// The settings template, LF line ends (stored as CR LF on disk).
inline constexpr std::string_view kConfigTemplate =
    "###Vellora專用設定檔###\n"
    "# 此設定檔可用來新增電子書至App內的列表\n"
    "# '#' 是註釋(要應用設定檔的某一行請把'#' 刪除\n"
    "\n"
    "### 使用方法 ###\n"
    "# Add>{電子書名稱}~{可執行檔路徑}\n"
    "# 新增完記得把 '#' 刪掉\n"
    "# > 設定主介面背景 <\n"
    "# SetBackground>{背景路徑}\n"
    "# > 設定每個選項之間的間隔大小 <\n"
    "# SetSize>{數字}\n"
    "# ======================================\n";

struct BookList {
  std::vector<std::string> book_name_list;
  std::vector<std::string> book_executable_list;
  std::optional<std::string> main_label_background_path;

  bool operator==(const BookList&) const = default;
};

// The reader rules applied to the file's raw bytes. Throws ConfigError when the bytes are not
// valid UTF-8, when an entry or background line does not split into exactly two parts at ">",
// or when an entry value does not split into exactly two parts at "~".
BookList parse_config_text(std::string_view bytes);

// Writes the template when nothing exists at `config`; leaves anything there untouched.
void create_config(const std::filesystem::path& config);

// Creates the file first when absent, then reads it.
BookList read_config_file(const std::filesystem::path& config);

// Replaces the file with the template. Throws, creating nothing, when no file is there; a
// dangling link there gets its target created.
void clean_config_file(const std::filesystem::path& config);

// Why an entry can't be written, checked before anything touches the file.
enum class EntryProblem { none, empty, forbidden_character };

inline constexpr std::string_view kEmptyEntryWarning = "電子書名稱和路徑不能留空!";
// The entry line has no escape: ">" or "~" breaks every later load, a line end cuts the line.
inline constexpr std::string_view kForbiddenCharacterWarning =
    "電子書名稱和路徑不能包含 \">\"、\"~\" 或換行!";

EntryProblem check_book_entry(std::string_view name, std::string_view path);

// Appends the entry line of one e-book (creating the file from the template when missing),
// logs "[info]新增 {} 到配置檔案" with the whole new text and returns that text (LF line
// ends). Throws ConfigError, writing nothing, for an entry that check_book_entry refuses.
std::string add_book_to_config(const std::filesystem::path& config, std::string_view name,
                               std::string_view path, std::ostream& log);

// The text (LF line ends) that an add writes over a file holding `file_bytes`. Throws
// ConfigError when the bytes are not valid UTF-8.
std::string text_with_book(std::string_view file_bytes, std::string_view name,
                           std::string_view path);

struct BookDeletion {
  std::string kept;                  // the text to write, LF line ends
  std::vector<std::string> removed;  // the lines left out, each with its line end
};

// The delete rules applied to a file's bytes. Throws ConfigError when they are not valid UTF-8
// or when an entry line does not split into two parts at ">".
BookDeletion text_without_book(std::string_view file_bytes, std::string_view name,
                               std::string_view path);

// Rewrites the file without every entry line whose name and path equal these, logging
// "[info]刪除: " and the line for each one left out. Throws when the file is missing
// (creating nothing) or when an entry line does not split into two parts at ">".
void delete_book(const std::filesystem::path& config, std::string_view name, std::string_view path,
                 std::ostream& log);

// Rewrites the file with a line end and `new_data` appended. Throws when the file is missing.
void write_new_line_to_config(const std::filesystem::path& config, std::string_view new_data);

}  // namespace settings
