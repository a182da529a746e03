// The delete rules over any file, name and path. The input is the name, a 0xFF byte, the path,
// a 0xFF byte and the file's bytes (0xFF never occurs in UTF-8).
//
// The check does not repeat the delete's own steps: it judges each line by what the settings
// reader makes of it, so a fault in the delete is not copied into its check.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "settings/text.h"

namespace {

using settings::BookList;
namespace text = settings::text;

void require(bool condition) {
  if (!condition) std::abort();
}

std::string_view take_field(std::string_view& input) {
  const std::size_t at = input.find('\xFF');
  const std::string_view field = input.substr(0, at);
  input.remove_prefix(at == std::string_view::npos ? input.size() : at + 1);
  return field;
}

// The lines as the file is read: CR LF, a lone CR and a lone LF each end a line (kept as LF).
std::vector<std::string> lines_of(std::string_view bytes) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.back() += '\n';
      lines.emplace_back();
    } else {
      lines.back() += bytes[i];
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

std::optional<BookList> read_back(std::string_view bytes) {
  try {
    return settings::parse_config_text(bytes);
  } catch (const settings::ConfigError&) {
    return std::nullopt;
  }
}

// The delete compares lines stripped of white space at both ends: a line is this e-book's when,
// so stripped and read alone, it is a file of exactly this one entry.
bool reads_as_the_book(std::string_view line, std::string_view name, std::string_view path) {
  const std::optional<BookList> alone = read_back(text::strip_white_space(line));
  return alone && alone->book_name_list.size() == 1 && alone->book_name_list[0] == name &&
         alone->book_executable_list[0] == path;
}

// The one line form that stops every delete: after stripping, it begins with "Add" and has
// other than one ">".
bool breaks_the_delete(std::string_view line) {
  if (line.front() == '#') return false;
  const std::string_view stripped = text::strip_white_space(line);
  return stripped.starts_with("Add") && std::count(stripped.begin(), stripped.end(), '>') != 1;
}

// Whether the reader takes `line` as an entry whose path ends in white space. The delete strips
// that white space and the reader keeps it: the two then see different entries.
bool entry_ends_in_white_space(std::string_view line) {
  if (!line.starts_with("Add")) return false;
  if (line.back() == '\n') line.remove_suffix(1);
  return text::strip_white_space(line).size() != line.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view name = take_field(input);
  const std::string_view path = take_field(input);
  const std::string_view file = input;

  const bool valid = !text::find_invalid_utf8(file).has_value();
  const std::vector<std::string> lines = valid ? lines_of(file) : std::vector<std::string>{};
  const bool breaks = std::any_of(lines.begin(), lines.end(), breaks_the_delete);

  settings::BookDeletion deletion;
  try {
    deletion = settings::text_without_book(file, name, path);
  } catch (const settings::ConfigError&) {
    require(!valid || breaks);
    return 0;
  }
  require(valid && !breaks);

  // Kept and removed lines interleave back into the file, and a line is removed exactly when it
  // reads as this e-book.
  std::size_t kept_at = 0;
  std::size_t next_removed = 0;
  for (const std::string& line : lines) {
    if (reads_as_the_book(line, name, path)) {
      require(next_removed < deletion.removed.size() && deletion.removed[next_removed] == line);
      ++next_removed;
    } else {
      require(deletion.kept.compare(kept_at, line.size(), line) == 0);
      kept_at += line.size();
    }
  }
  require(next_removed == deletion.removed.size() && kept_at == deletion.kept.size());

  // Read back, the kept text is the file less exactly this e-book's entries, and a file that the
  // reader refuses is not mended by a delete.
  const std::optional<BookList> before = read_back(file);
  const std::optional<BookList> after = read_back(deletion.kept);
  require(before.has_value() == after.has_value());
  if (before && std::none_of(lines.begin(), lines.end(), entry_ends_in_white_space)) {
    BookList expected{{}, {}, before->main_label_background_path};
    for (std::size_t i = 0; i < before->book_name_list.size(); ++i) {
      if (before->book_name_list[i] == name && before->book_executable_list[i] == path) continue;
      expected.book_name_list.push_back(before->book_name_list[i]);
      expected.book_executable_list.push_back(before->book_executable_list[i]);
    }
    require(*after == expected);
  }

  // A second delete finds nothing more.
  const settings::BookDeletion again = settings::text_without_book(deletion.kept, name, path);
  require(again.removed.empty() && again.kept == deletion.kept);
  return 0;
}
