/*
 * Text is converted from UTF-8 through iconv, with the target taken from the environment's locale
 * unless the caller names one. encode_text() does the conversion in a growing buffer and turns
 * each failure into an EncodingError that gives the byte position. The helpers decode the
 * offending character for that message and recognise plain ASCII codesets, which
 * to_default_encoding() replaces by UTF-8.
 */
#include "platform/encodings.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

namespace platform {

std::string default_text_encoding() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) {
    locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }
  if (locale == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";
  // The string copies the name, because nl_langinfo_l's result may not be used once the locale is
  // freed.
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

namespace {

// The code point of the UTF-8 sequence at `at`, or -1 when the bytes there are not one.
long code_point_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int extra;
  long value;
  if (lead < 0x80) return lead;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    return -1;
  }
  // The last byte needed is at index at + extra, so a sequence cut off by the end of the text is
  // refused before it is read.
  if (at + extra >= text.size()) return -1;
  for (int i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC, the
    // euro sign.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return value;
}

// The names C libraries give the C locale's character set.
bool is_plain_ascii(std::string_view codeset) {
  for (std::string_view ascii : {"ANSI_X3.4-1968", "ASCII", "US-ASCII", "646"}) {
    if (codeset.size() == ascii.size() &&
        std::equal(codeset.begin(), codeset.end(), ascii.begin(), [](char a, char b) {
          // Only the codeset's letters are raised, since the listed names are already in capitals;
          // "us-ascii" therefore matches.
          return std::toupper(static_cast<unsigned char>(a)) == b;
        })) {
      return true;
    }
  }
  return false;
}

struct Converter {
  iconv_t cd;
  ~Converter() { iconv_close(cd); }
};

}  // namespace

std::string encode_text(std::string_view utf8, const std::string& encoding) {
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw EncodingError("unknown text encoding " + encoding);
  }
  Converter converter{cd};

  // The extra 16 bytes keep the size above zero for empty input, so the doubling below can make
  // progress.
  std::string out(utf8.size() + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  size_t used = 0;
  bool flushing = false;
  while (true) {
    // Computed afresh on each round, because resize() may have moved the buffer.
    char* dst = out.data() + used;
    size_t out_left = out.size() - used;
    const size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &out_left)
                               : iconv(cd, &in, &in_left, &dst, &out_left);
    // iconv advances its pointers even when it stops early, so the output so far is counted before
    // the result is looked at.
    used = out.size() - out_left;
    if (rc != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // let a stateful encoding return to its initial shift state
      continue;
    }
    // in and in_left already stand past what was converted, so the next round resumes there; a
    // flush that ran out of room is repeated as a flush.
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    const size_t at = utf8.size() - in_left;
    // EILSEQ can mean a character the target lacks or malformed input; whether the bytes decode
    // here picks the message. Input that ends inside a sequence gives EINVAL and counts as
    // invalid.
    const long code_point = errno == EILSEQ ? code_point_at(utf8, at) : -1;
    char message[160];
    if (code_point >= 0) {
      std::snprintf(message, sizeof message, "'%s' cannot encode character U+%04lX at position %zu",
                    encoding.c_str(), code_point, at);
    } else {
      std::snprintf(message, sizeof message, "invalid UTF-8 at position %zu", at);
    }
    throw EncodingError(message);
  }
  out.resize(used);
  return out;
}

std::string to_default_encoding(std::string_view utf8) {
  const std::string encoding = default_text_encoding();
  return encode_text(utf8, is_plain_ascii(encoding) ? "UTF-8" : encoding);
}

}  // namespace platform
