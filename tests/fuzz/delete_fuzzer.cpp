// The delete rules over any file, name and path. The input is the name, a 0xFF byte, the path,
// a 0xFF byte and the file's bytes (0xFF never occurs in UTF-8).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "settings/config.h"
#include "settings/text.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::string_view take_field(std::string_view& input) {
  const std::size_t at = input.find('\xFF');
  const std::string_view field = input.substr(0, at);
  input.remove_prefix(at == std::string_view::npos ? input.size() : at + 1);
  return field;
}

// Whether `line` is an entry line of this e-book by the delete rules.
bool names_the_book(std::string_view line, std::string_view name, std::string_view path) {
  namespace text = settings::text;
  if (line.empty() || line.front() == '#') return false;
  const std::string_view stripped = text::strip_white_space(line);
  if (stripped.substr(0, 3) != "Add") return false;
  const auto parts = text::split(stripped, '>');
  if (parts.size() != 2) return false;
  const auto halves = text::split(parts[1], '~');
  return halves.size() == 2 && text::remove_chars(halves[0], "{}") == name &&
         text::remove_chars(halves[1], "{}\"") == path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view name = take_field(input);
  const std::string_view path = take_field(input);
  const std::string_view file = input;

  settings::BookDeletion deletion;
  try {
    deletion = settings::text_without_book(file, name, path);
  } catch (const settings::ConfigError&) {
    return 0;
  }
  const std::string text = settings::text::to_lf(file);

  // The lines split into those kept, in order, and those left out, in order; a line is left out
  // exactly when its stripped text is that of a line that names the e-book.
  std::unordered_set<std::string_view> matching;
  for (std::string_view line : settings::text::lines_with_ends(text)) {
    if (names_the_book(line, name, path)) matching.insert(settings::text::strip_white_space(line));
  }
  std::string kept;
  std::size_t next_removed = 0;
  for (std::string_view line : settings::text::lines_with_ends(text)) {
    if (matching.contains(settings::text::strip_white_space(line))) {
      require(next_removed < deletion.removed.size() && deletion.removed[next_removed] == line);
      ++next_removed;
    } else {
      kept.append(line);
    }
  }
  require(next_removed == deletion.removed.size());
  require(kept == deletion.kept);

  // A second delete finds nothing more.
  const settings::BookDeletion again = settings::text_without_book(deletion.kept, name, path);
  require(again.removed.empty() && again.kept == deletion.kept);
  return 0;
}
