#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace embedded_assets {

// One parsed line of the asset table: `file_name`_`file_extension` = "`encoded_image`".
struct TableLine {
  std::string file_name;
  std::string file_extension;
  std::string encoded_image;

  bool operator==(const TableLine&) const = default;
};

// Thrown when a payload is not canonical standard Base64.
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table key of a file, from its own name: the last "." that follows some other character
// becomes "_"; a name without one gets a trailing "_" ("README" -> "README_", ".png" -> ".png_").
std::string form_key(std::string_view file_name);

// Standard alphabet, "=" padded, no line breaks.
std::string base64_encode(std::string_view bytes);

// Accepts only what base64_encode produces: any other character, missing or extra padding, or
// non-zero bits after the last byte throw Base64Error.
std::string base64_decode(std::string_view text);

// `key = "payload"`, without a line end.
std::string format_table_line(std::string_view key, std::string_view payload);

// Matches a table line from its first character; text after the closing quote is ignored.
// The key is split at its last "_", so "IMG_0228_JPG" gives "IMG_0228" and "JPG".
std::optional<TableLine> match_table_line(std::string_view line);

}  // namespace embedded_assets
