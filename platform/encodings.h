#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A text that the target encoding cannot hold, or input that is not valid UTF-8.
class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The encoding that text files are written in by default: the codeset of the locale that the
// environment names (LC_ALL, LC_CTYPE, LANG), or the C locale's ASCII when it names none that
// exists. Read afresh on every call; the process's own locale is not consulted or changed.
std::string default_text_encoding();

// Converts UTF-8 text to `encoding` (an iconv name). Characters it lacks are an error, never
// replaced.
std::string encode_text(std::string_view utf8, const std::string& encoding);

// encode_text() with default_text_encoding(), or with UTF-8 where that is plain ASCII (the C
// and POSIX locales, or no locale at all): there nearly every text of ours would be refused.
std::string to_default_encoding(std::string_view utf8);

}  // namespace platform
