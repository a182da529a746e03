/*
 * Checks the text format of the asset table at its three levels: forming a key from a file name,
 * encoding the bytes as Base64, and splitting a finished line back into name, extension and
 * payload. Decoding is strict, accepting only what the encoder could have written, while line
 * matching ignores text after the closing quote.
 */
#include "embedded_assets/codec.h"

#include <gtest/gtest.h>

#include <string>

namespace embedded_assets {
namespace {

// Dots at the very start do not count as the beginning of an extension. In "..a.png" the last dot
// follows an "a" and is replaced, giving "..a_png"; in "..png" only dots come before it, so "_" is
// appended instead.
TEST(FormKey, LastDotAfterSomeOtherCharacterBecomesUnderscore) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"open_book.png", "open_book_png"},
      {"IMG_0228.JPG", "IMG_0228_JPG"},
      {"Corvane.ico", "Corvane_ico"},
      {"a.b.png", "a.b_png"},
      {"README", "README_"},
      {".png", ".png_"},
      {"..png", "..png_"},
      {"..a.png", "..a_png"},
      {"a.", "a_"},
      {"a..b", "a._b"},
      {"書.png", "書_png"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_key(c.name), c.key) << c.name;
}

// The last case reaches both special characters: the bits of FB FF split into 62, 63 and a padded
// 60, which are "+", "/" and "8".
TEST(Base64, EncodesRfc4648Vectors) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string bytes;
  // As 7 and 256 share no factor, each run of 256 steps yields every byte value. Three runs put
  // each value at all three positions of a group, and the extra byte forces "==" padding.
  for (int i = 0; i < 256 * 3 + 1; ++i) bytes += static_cast<char>(i * 7);
  EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  EXPECT_EQ(base64_encode(std::string("\0\0", 2)), "AAA=");
}

// "Zh==" has the right shape but sets bits that the padding throws away; the encoder writes "Zg=="
// for that byte.
TEST(Base64, RejectsWhatTheEncoderNeverWrites) {
  for (const char* text : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v",
                           "Zm9v=", "=Zm9", "Zm9vYg==Zg=="}) {
    EXPECT_THROW(base64_decode(text), Base64Error) << text;
  }
  EXPECT_THROW(base64_decode(std::string("Zm\0v", 4)), Base64Error);
  // libsodium 1.0.18 reads every byte from 0x80 up as "/" (found by fuzzing: "Q\xFDSQ").
  for (int high = 0x80; high <= 0xFF; ++high) {
    EXPECT_THROW(base64_decode(std::string("Zm9") + static_cast<char>(high)), Base64Error) << high;
  }
}

// "a__b" splits at its second underscore into "a_" and "b", and the payload ends at the first
// closing quote.
TEST(MatchTableLine, SplitsTheKeyAtItsLastUnderscore) {
  const struct {
    const char* line;
    TableLine parsed;
  } cases[] = {
      {"IMG_0228_JPG = \"QQ==\"", {"IMG_0228", "JPG", "QQ=="}},
      {"search_icon_png = \"\"", {"search_icon", "png", ""}},
      {"Corvane_ico = \"QQ==\" trailing text", {"Corvane", "ico", "QQ=="}},
      {"a__b = \"x\"\"y\"", {"a_", "b", "x"}},
      {"__b = \"\"", {"_", "b", ""}},
  };
  for (const auto& c : cases) {
    const auto parsed = match_table_line(c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(*parsed, c.parsed) << c.line;
  }
}

// form_key itself can produce some of these keys, such as "a.b_png" and "書_png", so not every
// written line can be read back.
TEST(MatchTableLine, RefusesLinesOutsideThePattern) {
  for (const char* line : {
           "png = \"QQ==\"",      // no "_"
           "a_ = \"QQ==\"",       // empty extension
           "_png = \"QQ==\"",     // empty name part
           "a.b_png = \"QQ==\"",  // "." in the name part
           "書_png = \"QQ==\"",   // non-ASCII letter
           "a_png = \"QQ==",      // no closing quote
           "a_png=\"QQ==\"",      // no spaces around "="
           " a_png = \"QQ==\"",   // must match from the first character
           "a_p-g = \"QQ==\"",
           "",
       }) {
    EXPECT_FALSE(match_table_line(line)) << line;
  }
}

// A matcher that recursed for each character could exhaust the stack here. The unclosed line must
// also be refused after its whole length has been read.
TEST(MatchTableLine, HandlesPayloadsOfATableLineLength) {
  const std::string payload(300000, 'A');
  const auto parsed = match_table_line("clock_ico = \"" + payload + "\"");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->encoded_image.size(), payload.size());
  EXPECT_FALSE(match_table_line("clock_ico = \"" + payload));
}

}  // namespace
}  // namespace embedded_assets
