/*
 * Checks, converts and cuts settings text held as UTF-8 bytes, with ICU doing the decoding and
 * supplying the character properties. Line ends are ASCII bytes, which do not occur inside a
 * multi-byte character, so cutting at them can't split one. The functions that return views hand
 * out pieces of the caller's buffer, which must outlive them; those that change bytes build a new
 * string.
 */
#include "settings/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace settings::text {

std::optional<std::size_t> find_invalid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t length = static_cast<int64_t>(bytes.size());
  int64_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {  // ASCII needs no decoding
      ++i;
      continue;
    }
    // U8_NEXT moves i past what it read and gives a negative c for a bad sequence, so the offset
    // is saved first: "ab" and then byte FF gives 2.
    const int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return static_cast<std::size_t>(start);
  }
  return std::nullopt;
}

std::string to_lf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t cr = bytes.find('\r', start);
    if (cr == std::string_view::npos) break;
    out.append(bytes.substr(start, cr - start)).push_back('\n');
    start = cr + 1;
    // The LF of a CR LF pair is skipped, or one line end would become two; the bound covers a CR
    // as the last byte.
    if (start < bytes.size() && bytes[start] == '\n') ++start;
  }
  out.append(bytes.substr(start));
  return out;
}

std::string lf_to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;
    // Expects LF text: a CR already before the LF stays, so CR LF would become CR CR LF.
    out.append(text.substr(start, lf - start)).append("\r\n");
    start = lf + 1;
  }
  out.append(text.substr(start));
  return out;
}

std::vector<std::string_view> lines_with_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The end lies one past the LF, so "a\nb" gives "a\n" and "b", and the pieces joined give the
    // text again.
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  const auto cp = static_cast<UChar32>(c);
  // The no-break space U+00A0 is a space separator but has no white-space direction class, so the
  // switch below would miss it.
  if (u_charType(cp) == U_SPACE_SEPARATOR) return true;
  switch (u_charDirection(cp)) {
    case U_BLOCK_SEPARATOR:
    case U_SEGMENT_SEPARATOR:
    case U_WHITE_SPACE_NEUTRAL:
      return true;
    default:
      return false;
  }
}

std::string_view strip_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int64_t begin = 0;
  int64_t end = static_cast<int64_t>(text.size());
  while (begin < end) {
    int64_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  while (end > begin) {
    // The text is valid UTF-8, so the last character starts at the last non-continuation byte.
    int64_t start = end - 1;
    while (start > begin && (s[start] & 0xC0) == 0x80) --start;
    int64_t next = start;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (c < 0 || next != end || !is_white_space(static_cast<char32_t>(c))) break;
    end = start;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    // The rest is a part even when empty: "a>" gives "a" and "", and an empty text gives one empty
    // part.
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string remove_chars(std::string_view text, std::string_view chars) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

}  // namespace settings::text
