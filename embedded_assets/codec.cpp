#include "embedded_assets/codec.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sodium.h>

#include <memory>

namespace embedded_assets {

std::string form_key(std::string_view file_name) {
  // Leading dots belong to the name (".png" is a hidden file, not an extension).
  const size_t first = file_name.find_first_not_of('.');
  const size_t dot = file_name.rfind('.');
  if (first != std::string_view::npos && dot != std::string_view::npos && dot > first) {
    std::string key(file_name.substr(0, dot));
    key += '_';
    key += file_name.substr(dot + 1);
    return key;
  }
  return std::string(file_name) + "_";
}

constexpr std::string_view kAlphabetAndPadding =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr std::string_view kAlphabet = kAlphabetAndPadding.substr(0, 64);

// Encoding runs over every asset at each start; libsodium's constant-time encoder is several
// times slower than a table, and picture bytes are no secret. Decoding stays with libsodium.
std::string base64_encode(std::string_view bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* out = text.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, out += 4) {
    const unsigned triple = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[0] = kAlphabet[triple >> 18];
    out[1] = kAlphabet[(triple >> 12) & 63];
    out[2] = kAlphabet[(triple >> 6) & 63];
    out[3] = kAlphabet[triple & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned triple = (in[i] << 16) | (two ? in[i + 1] << 8 : 0);
    out[0] = kAlphabet[triple >> 18];
    out[1] = kAlphabet[(triple >> 12) & 63];
    if (two) out[2] = kAlphabet[(triple >> 6) & 63];
  }
  return text;
}

std::string base64_decode(std::string_view text) {
  // libsodium 1.0.18 takes every byte from 0x80 up for "/".
  if (text.find_first_not_of(kAlphabetAndPadding) != std::string_view::npos) {
    throw Base64Error("invalid Base64 payload");
  }
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // No end pointer: libsodium then insists on consuming the whole text, padding included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw Base64Error("invalid Base64 payload");
  }
  bytes.resize(length);
  return bytes;
}

std::string format_table_line(std::string_view key, std::string_view payload) {
  std::string line;
  line.reserve(key.size() + payload.size() + 5);
  line.append(key).append(" = \"").append(payload).append("\"");
  return line;
}

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// PCRE2's interpreter keeps its backtracking state on the heap, so a payload of a few hundred
// thousand characters is no danger to the stack (unlike std::regex).
const pcre2_code* table_line_pattern() {
  static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
    static constexpr char kPattern[] =
        R"re((?P<file_name>[a-zA-Z0-9_]+)_(?P<file_extension>[a-zA-Z0-9]+) = "(?P<encoded_image>.*?)")re";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, PCRE2_ANCHORED,
                      &error, &offset, nullptr);
    if (compiled == nullptr) throw std::logic_error("table line pattern does not compile");
    return std::unique_ptr<pcre2_code, CodeDeleter>(compiled);
  }();
  return code.get();
}

}  // namespace

std::optional<TableLine> match_table_line(std::string_view line) {
  const pcre2_code* code = table_line_pattern();
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
      pcre2_match_data_create_from_pattern(code, nullptr));
  if (!match) throw std::bad_alloc();
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0,
                             match.get(), nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    // A resource limit is not a verdict on the line: do not pass it off as "no match".
    PCRE2_UCHAR message[128];
    pcre2_get_error_message(rc, message, sizeof message);
    throw std::runtime_error(reinterpret_cast<const char*>(message));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
  auto group = [&](int i) {
    return std::string(line.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
  };
  return TableLine{group(1), group(2), group(3)};
}

}  // namespace embedded_assets
