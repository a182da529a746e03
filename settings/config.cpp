/*
 * Reads, creates, resets and edits the line-based settings file. Raw bytes pass a strict UTF-8
 * check and get LF line ends before a rule looks at them; new text goes back with CR LF line ends
 * through an atomic replace. Adding and deleting compute the whole new text in memory with
 * text_with_book or text_without_book and write it only then, so a decoding error or a broken line
 * surfaces before the rewrite. No state is kept between calls, and failures found here are thrown
 * as ConfigError.
 */
#include "settings/config.h"

#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "settings/atomic_file.h"
#include "settings/text.h"

namespace settings {
namespace {

// Names lose braces only, paths lose quotes as well: {My "Best"}~{"/opt/a b"} gives the name My
// "Best" and the path /opt/a b.
constexpr std::string_view kBraces = "{}";
constexpr std::string_view kBracesAndQuotes = "{}\"";

bool begins_with(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

std::string without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return std::string(line);
}

void require_utf8(std::string_view bytes, const std::string& what) {
  if (const auto at = text::find_invalid_utf8(bytes)) {
    throw ConfigError(what + "不是有效的 UTF-8 文字 (第 " + std::to_string(*at) +
                      " 個位元組無法解碼)");
  }
}

// The file's text with LF line ends, after a strict UTF-8 check of its bytes.
std::string decode(std::string_view bytes) {
  require_utf8(bytes, "配置檔案");
  return text::to_lf(bytes);
}

std::string read_text(const std::filesystem::path& config) {
  return decode(read_whole_file(config));
}

// The text must have LF line ends already: lf_to_crlf keeps an existing CR, so a CR LF would be
// stored as CR CR LF.
void write_text(const std::filesystem::path& config, std::string_view text) {
  replace_file_atomically(config, text::lf_to_crlf(text));
}

ConfigError broken_line(std::size_t number, std::string_view line, const char* rule) {
  return ConfigError("配置檔案第 " + std::to_string(number) + " 行格式錯誤 (" + rule +
                     "): " + std::string(line));
}

constexpr const char* kOneArrow = "必須恰好包含一個 \">\"";
constexpr const char* kOneTilde = "\">\" 之後必須恰好包含一個 \"~\"";

}  // namespace

BookList parse_config_text(std::string_view bytes) {
  const std::string text = decode(bytes);
  struct EntryValue {
    std::size_t line_number;
    std::string line;
    std::string value;
  };
  // The "~" check waits until the whole file has been scanned, so a line with a wrong number of
  // ">" is reported first, even when an earlier entry has a bad "~" count.
  std::vector<EntryValue> undo_data;
  BookList result;

  std::size_t number = 0;
  for (std::string_view raw : text::lines_with_ends(text)) {
    ++number;
    // front() needs a non-empty line, which holds because a blank line still carries its LF and no
    // empty last line is returned.
    if (raw.front() == '#') continue;
    const std::string line = without_line_end(raw);
    if (begins_with(line, "Add")) {
      const auto parts = text::split(line, '>');
      if (parts.size() != 2) throw broken_line(number, line, kOneArrow);
      undo_data.push_back({number, line, std::string(parts[1])});
    } else if (begins_with(line, "SetBackground")) {
      const auto parts = text::split(line, '>');
      if (parts.size() != 2) throw broken_line(number, line, kOneArrow);
      // Overwrites, so the last background line wins.
      result.main_label_background_path = text::remove_chars(parts[1], kBracesAndQuotes);
    }
  }

  for (const EntryValue& entry : undo_data) {
    const auto parts = text::split(entry.value, '~');
    if (parts.size() != 2) throw broken_line(entry.line_number, entry.line, kOneTilde);
    // Both lists grow together: index i in one belongs to index i in the other.
    result.book_name_list.push_back(text::remove_chars(parts[0], kBraces));
    result.book_executable_list.push_back(text::remove_chars(parts[1], kBracesAndQuotes));
  }
  return result;
}

void create_config(const std::filesystem::path& config) {
  std::error_code error;
  if (std::filesystem::exists(config, error)) return;
  // exists returns false for an absent file and for a failed check alike; without this test a file
  // that merely can't be examined would be replaced by the template.
  if (error) {
    throw ConfigError("無法檢查配置檔案 '" + config.string() + "': " + error.message());
  }
  write_text(config, kConfigTemplate);
}

BookList read_config_file(const std::filesystem::path& config) {
  create_config(config);
  return parse_config_text(read_whole_file(config));
}

void clean_config_file(const std::filesystem::path& config) {
  // Replacing in one step, not removing and then writing, so a failure can't leave the user
  // without a file; the removal's checks are kept so an absent file is still an error. A
  // dangling link is no absent file: its target is created, as the start and the writers do.
  std::error_code error;
  const auto status = std::filesystem::status(config, error);
  std::error_code ignored;
  const bool dangling_link = status.type() == std::filesystem::file_type::not_found &&
                             std::filesystem::is_symlink(config, ignored);
  int reason = 0;
  if (!std::filesystem::exists(status) && !dangling_link) {
    // status reports absence through the error code too, so that case maps to ENOENT, while a
    // directory without search permission, say, keeps its own code.
    reason = error && error != std::errc::no_such_file_or_directory ? error.value() : ENOENT;
  } else if (std::filesystem::is_directory(status)) {
    reason = EISDIR;
  }
  if (reason != 0) {
    throw ConfigError("無法刪除配置檔案 '" + config.string() +
                      "': " + std::generic_category().message(reason));
  }
  write_text(config, kConfigTemplate);
}

EntryProblem check_book_entry(std::string_view name, std::string_view path) {
  // Emptiness is tested first, so an empty name with a "~" in the path counts as empty.
  if (name.empty() || path.empty()) return EntryProblem::empty;
  for (std::string_view part : {name, path}) {
    if (part.find_first_of(">~\r\n") != std::string_view::npos) {
      return EntryProblem::forbidden_character;
    }
  }
  return EntryProblem::none;
}

std::string text_with_book(std::string_view file_bytes, std::string_view name,
                           std::string_view path) {
  std::string updated_data = decode(file_bytes);
  // The leading LF ends a last line that lacks its own; after a file that already ends in one it
  // leaves a blank line. The entry itself gets no line end, so the next add supplies it.
  updated_data.append("\nAdd>{").append(name).append("}~{").append(path).append("}");
  return updated_data;
}

std::string add_book_to_config(const std::filesystem::path& config, std::string_view name,
                               std::string_view path, std::ostream& log) {
  switch (check_book_entry(name, path)) {
    case EntryProblem::empty:
      throw ConfigError(std::string(kEmptyEntryWarning));
    case EntryProblem::forbidden_character:
      throw ConfigError(std::string(kForbiddenCharacterWarning));
    case EntryProblem::none:
      break;
  }
  // Checked before create_config, so a refused entry does not create the file either.
  require_utf8(name, "電子書名稱");
  require_utf8(path, "電子書路徑");

  create_config(config);
  const std::string updated_data = text_with_book(read_whole_file(config), name, path);
  write_text(config, updated_data);
  log << "[info]新增 " << updated_data << " 到配置檔案" << std::endl;
  return updated_data;
}

BookDeletion text_without_book(std::string_view file_bytes, std::string_view name,
                               std::string_view path) {
  const std::string text = decode(file_bytes);
  const auto lines = text::lines_with_ends(text);

  // The views point into `text`, which must stay alive and unchanged until the second loop is
  // done. Keys are stripped lines, so one key drops every repeat of the line, whatever white space
  // surrounds it.
  std::unordered_set<std::string_view> delete_line_list;
  std::size_t number = 0;
  for (std::string_view line : lines) {
    ++number;
    if (line.front() == '#') continue;
    const std::string_view stripped = text::strip_white_space(line);
    if (!begins_with(stripped, "Add")) continue;
    const auto parts = text::split(stripped, '>');
    if (parts.size() != 2) throw broken_line(number, stripped, kOneArrow);
    // A hand-edited value without exactly one "~" names no e-book; the line stays.
    const auto halves = text::split(parts[1], '~');
    if (halves.size() != 2) continue;
    if (text::remove_chars(halves[0], kBraces) == name &&
        text::remove_chars(halves[1], kBracesAndQuotes) == path) {
      delete_line_list.insert(stripped);
    }
  }

  BookDeletion result;
  result.kept.reserve(text.size());
  for (std::string_view line : lines) {
    if (delete_line_list.contains(text::strip_white_space(line))) {
      result.removed.emplace_back(line);
    } else {
      result.kept.append(line);
    }
  }
  return result;
}

void delete_book(const std::filesystem::path& config, std::string_view name, std::string_view path,
                 std::ostream& log) {
  const BookDeletion deletion = text_without_book(read_whole_file(config), name, path);
  write_text(config, deletion.kept);
  // Logged once the file holds the result, so a failed rewrite reports no deletion.
  for (const std::string& line : deletion.removed) log << "[info]刪除: " << line << std::endl;
}

void write_new_line_to_config(const std::filesystem::path& config, std::string_view new_data) {
  require_utf8(new_data, "新增的設定行");
  // Reads without create_config, so a missing file throws instead of being created.
  std::string new_file_data = read_text(config);
  new_file_data.append("\n").append(new_data);
  write_text(config, new_file_data);
}

}  // namespace settings
