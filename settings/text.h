#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers for the settings file. All texts are UTF-8 bytes.
namespace settings::text {

// Offset of the first byte that strict UTF-8 decoding rejects (overlong forms, surrogates,
// code points above U+10FFFF, stray or missing continuation bytes), or nothing when valid.
std::optional<std::size_t> find_invalid_utf8(std::string_view bytes);

// Universal line ends: CR LF, lone CR and lone LF all become LF.
std::string to_lf(std::string_view bytes);

// Every LF stored as CR LF; any other byte, a lone CR included, is kept.
std::string lf_to_crlf(std::string_view text);

// The lines of an LF text, each with its LF (the last one may have none); no empty last line.
std::vector<std::string_view> lines_with_ends(std::string_view text);

// True for general category Zs and bidirectional classes B, S and WS.
bool is_white_space(char32_t c);

// `text` without white space at both ends; `text` must be valid UTF-8.
std::string_view strip_white_space(std::string_view text);

std::vector<std::string_view> split(std::string_view text, char separator);

// `text` without any of the bytes in `chars` (ASCII only).
std::string remove_chars(std::string_view text, std::string_view chars);

}  // namespace settings::text
