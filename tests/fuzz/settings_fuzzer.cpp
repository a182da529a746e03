// Any bytes as `config.ini`: the reader, the text an add writes over them, and the line helpers
// both writers parse with. A strict UTF-8 check of our own stands beside ICU's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/config.h"
#include "settings/text.h"

namespace {

// Aborting makes the fuzzer report the input, and unlike assert it still works when NDEBUG is
// defined.
void require(bool condition) {
  if (!condition) std::abort();
}

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_strict_utf8(std::string_view bytes) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      // E0 80 80 would spell U+0000 in three bytes; the first character that needs three is
      // U+0800, E0 A0 80.
      if (b == 0xE0) low = 0xA0;
      // ED A0 80 would be U+D800, the first surrogate.
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      // F4 90 80 80 would be U+110000, one past the last code point.
      if (b == 0xF4) high = 0x8F;
    } else {
      // Reached by stray continuation bytes, by C0 and C1, which could only start overlong forms,
      // and by F5 and above.
      return false;
    }
    // Must come before the loop, which reads up to length - 1 bytes past i.
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (s[i + k] < lo || s[i + k] > hi) return false;
    }
    i += length;
  }
  return true;
}

bool has_any(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// Needs valid UTF-8, because the check on stripped lines would otherwise fail on the input's own
// bad bytes.
void check_line_helpers(std::string_view bytes) {
  namespace text = settings::text;
  const std::string lf = text::to_lf(bytes);
  require(lf.find('\r') == std::string::npos);
  require(text::to_lf(text::lf_to_crlf(lf)) == lf);
  std::string joined;
  const auto lines = text::lines_with_ends(lf);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    require(!line.empty());
    const std::size_t end = line.find('\n');
    // Only the last line may lack a newline, and a newline may stand only at a line's end.
    require(end == std::string_view::npos ? i + 1 == lines.size() : end + 1 == line.size());
    joined.append(line);
    const std::string_view stripped = text::strip_white_space(line);
    // The result must be a view into the line itself, not of other storage.
    require(stripped.data() >= line.data() &&
            stripped.data() + stripped.size() <= line.data() + line.size());
    require(text::strip_white_space(stripped) == stripped);
    // Stripping must not cut a multi-byte character in two.
    require(is_strict_utf8(stripped));
  }
  require(joined == lf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = is_strict_utf8(bytes);
  require(settings::text::find_invalid_utf8(bytes).has_value() == !valid);

  settings::BookList list;
  bool read = false;
  try {
    list = settings::parse_config_text(bytes);
    read = true;
  } catch (const settings::ConfigError&) {
  }
  if (!valid) {
    // The reader must refuse invalid UTF-8 with ConfigError.
    require(!read);
    return 0;
  }
  check_line_helpers(bytes);
  // Valid UTF-8 can still be refused for its content, and then there is no list to compare.
  if (!read) return 0;
  // Names and paths are paired by index, so the lists must be equally long.
  require(list.book_name_list.size() == list.book_executable_list.size());
  for (const std::string& name : list.book_name_list) require(!has_any(name, "{}\n"));
  for (const std::string& path : list.book_executable_list) require(!has_any(path, "{}\"\n"));
  if (list.main_label_background_path) require(!has_any(*list.main_label_background_path, "{}\""));

  // An add over a file that reads keeps every entry and appends its own, as a reload sees it.
  const std::string name = "新 \"書\" {x}";
  const std::string path = " \"/opt/書 庫/{run}\" ";
  // Written with CRLF line ends, so the reload below covers those too.
  const std::string written =
      settings::text::lf_to_crlf(settings::text_with_book(bytes, name, path));
  settings::BookList expected = list;
  // A name loses its braces but keeps its quotes, so {x} becomes x.
  expected.book_name_list.push_back("新 \"書\" x");
  // A path loses braces and quotes, but the spaces outside the quotes stay.
  expected.book_executable_list.push_back(" /opt/書 庫/run ");
  require(settings::parse_config_text(written) == expected);
  return 0;
}
