/*
 * Sets locale variables and checks which encoding name follows from them, then converts UTF-8 text
 * to named encodings and to the default one. Failures are expected as EncodingError, whether the
 * input is malformed, the character has no place in the target or the encoding is unknown.
 */
#include "platform/encodings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace platform {
namespace {

TEST(DefaultTextEncoding, FollowsTheLocaleTheEnvironmentNames) {
  const struct {
    const char* lc_all;
    const char* lang;
    const char* encoding;
  } cases[] = {
      {"C", nullptr, "ANSI_X3.4-1968"},
      {"C.UTF-8", nullptr, "UTF-8"},
      {nullptr, "C.UTF-8", "UTF-8"},
      {"C", "C.UTF-8", "ANSI_X3.4-1968"},
      {"xx_NOWHERE.bogus", nullptr, "ANSI_X3.4-1968"},  // no such locale: the C locale's
      {nullptr, nullptr, "ANSI_X3.4-1968"},
  };
  // LC_CTYPE outranks LANG, so a value inherited from the caller's shell would decide the rows
  // that set only LANG.
  unsetenv("LC_CTYPE");
  for (const auto& c : cases) {
    c.lc_all ? setenv("LC_ALL", c.lc_all, 1) : unsetenv("LC_ALL");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    EXPECT_EQ(default_text_encoding(), c.encoding)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(EncodeText, ConvertsWhatTheEncodingHolds) {
  EXPECT_EQ(encode_text("plain = \"QQ==\"\n", "ANSI_X3.4-1968"), "plain = \"QQ==\"\n");
  EXPECT_EQ(encode_text("", "ANSI_X3.4-1968"), "");
  EXPECT_EQ(encode_text("\xe6\x9b\xb8.png", "UTF-8"), "\xe6\x9b\xb8.png");
  EXPECT_EQ(encode_text("\xe6\x9b\xb8.png", "BIG5"), "\xae\xd1.png");
  const std::string long_text(100000, 'x');
  // The two bytes of the last character become one, after 100000 that keep their size; a
  // conversion done in pieces must not drop or repeat any.
  EXPECT_EQ(encode_text(long_text + "\xc3\xa9", "ISO-8859-1"), long_text + "\xe9");
}

TEST(EncodeText, RefusesWhatItCannotRepresent) {
  try {
    encode_text("ok \xe6\x9b\xb8.png", "ANSI_X3.4-1968");
    FAIL() << "no error";
  } catch (const EncodingError& error) {
    // Positions count from 0: 'o', 'k' and the blank take 0 to 2.
    EXPECT_STREQ(error.what(), "'ANSI_X3.4-1968' cannot encode character U+66F8 at position 3");
  }
  EXPECT_THROW(encode_text("bad \xff byte", "UTF-8"), EncodingError);
  // \xe6 announces a three-byte sequence and only two bytes follow in all, so UTF-8 to UTF-8 is
  // checked too, not just copied.
  EXPECT_THROW(encode_text("cut \xe6\x9b", "UTF-8"), EncodingError);
  EXPECT_THROW(encode_text("x", "NO-SUCH-ENCODING"), EncodingError);
}

// Where the locale's character set is plain ASCII, UTF-8 instead: still checked, never refused
// for a Chinese text.
TEST(ToDefaultEncoding, WritesUtf8WhereTheLocaleIsPlainAscii) {
  unsetenv("LC_CTYPE");
  unsetenv("LANG");
  // The cast gives the null the type of the other elements; a bare nullptr would leave the list
  // without a common type.
  for (const char* lc_all :
       {"C", "POSIX", "xx_NOWHERE.bogus", static_cast<const char*>(nullptr), "C.UTF-8"}) {
    lc_all ? setenv("LC_ALL", lc_all, 1) : unsetenv("LC_ALL");
    const char* name = lc_all ? lc_all : "no locale";
    EXPECT_EQ(to_default_encoding("\xe6\x9b\xb8 ok"), "\xe6\x9b\xb8 ok") << name;
    EXPECT_THROW(to_default_encoding("bad \xff byte"), EncodingError) << name;
  }
}

}  // namespace
}  // namespace platform
