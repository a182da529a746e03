// Any bytes through the asset table's codec: Base64 both ways, the key rule and the line match.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "embedded_assets/codec.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_word(std::string_view text, bool underscore) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !(underscore && c == '_')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace embedded_assets;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string encoded = base64_encode(input);
  require(base64_decode(encoded) == input);
  // Only the canonical form decodes, so decoding and encoding again gives the text back.
  try {
    require(base64_encode(base64_decode(input)) == input);
  } catch (const Base64Error&) {
  }

  // A match reads its three parts from the start of the line.
  if (const auto line = match_table_line(input)) {
    require(is_word(line->file_name, true) && is_word(line->file_extension, false));
    require(line->encoded_image.find('"') == std::string::npos);
    const std::string again =
        format_table_line(line->file_name + "_" + line->file_extension, line->encoded_image);
    require(input.substr(0, again.size()) == again);
  }

  // A line written for a key of table characters reads back split at its last "_".
  const std::string key = form_key(input);
  const std::size_t last = key.rfind('_');
  const std::string_view stem = std::string_view(key).substr(0, last);
  const std::string_view extension = std::string_view(key).substr(last + 1);
  if (is_word(stem, true) && is_word(extension, false)) {
    const auto line = match_table_line(format_table_line(key, encoded));
    require(line && line->file_name == stem && line->file_extension == extension &&
            line->encoded_image == encoded);
  }
  return 0;
}
