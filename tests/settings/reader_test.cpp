/*
 * Pins down how configuration text becomes a BookList and which input makes the whole read fail.
 * Two tables feed raw bytes to parse_config_text: one compares the resulting list, the other
 * expects a ConfigError and looks for a piece of its message. The ReadFile tests then use real
 * files in a scratch directory to check creation from the template, places that cannot be read,
 * and that a failed read leaves the bytes alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "settings/config.h"
#include "tests/settings/scratch_dir.h"

namespace {

using settings::BookList;
using settings::ConfigError;
using settings::parse_config_text;
using ::testing::HasSubstr;

struct ReadCase {
  // Becomes part of the test's name through the lambda that closes the table, so it must be unique
  // there and hold only letters, digits or underscores.
  const char* label;
  std::string bytes;
  BookList expected;
};

// Without a third argument the background is absent, which differs from an empty one:
// "SetBackground>" gives "", not nullopt.
BookList books(std::vector<std::string> names, std::vector<std::string> paths,
               std::optional<std::string> background = std::nullopt) {
  return BookList{std::move(names), std::move(paths), std::move(background)};
}

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case
// instead of the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class ReaderTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderTable, ReadsAsExpected) {
  EXPECT_EQ(parse_config_text(GetParam().bytes), GetParam().expected);
}

// A string of its own because a hex escape takes every hex digit that follows: in a single
// literal, \xBF before "Add" would swallow the A and both d's.
const std::string kBom = "\xEF\xBB\xBF";

// Unknown lines are skipped without error, and a lone CR ends a line, so \r\r\n is one line end
// plus an empty line. Every brace is dropped from a value, inner ones too: {a{x}}b} becomes axb
// and {p}q{} becomes pq. Blanks stay. Quotes stay in a name but go from a path.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTable,
    ::testing::Values(
        ReadCase{"EmptyFile", "", books({}, {})},
        ReadCase{"TemplateOnly", std::string(settings::kConfigTemplate), books({}, {})},
        ReadCase{"CommentsAndBlankLines", "#x\r\n\r\n   \r\n#Add>{a}~{b}\r\n", books({}, {})},
        ReadCase{"CrLf", "Add>{a}~{b}\r\nAdd>{c}~{d}\r\n", books({"a", "c"}, {"b", "d"})},
        ReadCase{"LfOnly", "Add>{a}~{b}\nAdd>{c}~{d}\n", books({"a", "c"}, {"b", "d"})},
        ReadCase{"CrOnlyAndNoFinalEnd", "Add>{a}~{b}\rAdd>{c}~{d}", books({"a", "c"}, {"b", "d"})},
        ReadCase{"CrBeforeCrLf", "Add>{a}~{b}\r\r\nAdd>{c}~{d}", books({"a", "c"}, {"b", "d"})},
        ReadCase{"BlankBeforeHashIsNoComment", " #Add>{a}~{b}", books({}, {})},
        ReadCase{"AddFollowedByLetters", "Addition>{a}~{b}", books({"a"}, {"b"})},
        ReadCase{"LowerCaseOrIndentedAddIgnored", "add>{a}~{b}\n Add>{c}~{d}\n\tAdd>x",
                 books({}, {})},
        ReadCase{"BlanksAroundBracesKept", "Add> {a b} ~ {c} ", books({" a b "}, {" c "})},
        ReadCase{"BracesRemovedEverywhere", "Add>{a{x}}b}~{p}q{}", books({"axb"}, {"pq"})},
        ReadCase{"QuotesLeaveOnlyThePath", "Add>{\"n\"}~{\"C:/a b/x.exe\"}",
                 books({"\"n\""}, {"C:/a b/x.exe"})},
        ReadCase{"NoBracesReadTheSame", "Add>名稱~/usr/bin/x", books({"名稱"}, {"/usr/bin/x"})},
        ReadCase{"EmptyHalves", "Add>~", books({""}, {""})},
        ReadCase{"DuplicatesKeptInOrder", "Add>{a}~{1}\nAdd>{b}~{1}\nAdd>{a}~{2}",
                 books({"a", "b", "a"}, {"1", "1", "2"})},
        ReadCase{"LaterBackgroundWins",
                 "SetBackground>{\"one.png\"}\nAdd>{a}~{b}\nSetBackground>{two.png}\nAdd>{c}~{d}",
                 books({"a", "c"}, {"b", "d"}, "two.png")},
        ReadCase{"EmptyBackgroundIsAValue", "SetBackground>", books({}, {}, "")},
        ReadCase{"CommentedBackgroundIgnored", "# SetBackground>{x.png}", books({}, {})},
        ReadCase{"SizeAndAutoOpenIgnored", "SetSize>{5}\nAutoOpen>[{a}]~[{09:00}]\nother",
                 books({}, {})},
        ReadCase{"BomMakesFirstLineUnknown", kBom + "Add>{a}~{b}\nAdd>{c}~{d}",
                 books({"c"}, {"d"})},
        ReadCase{"BomBeforeHashIsNoComment", kBom + "#>>>\n", books({}, {})},
        ReadCase{"FourByteCharacters", "Add>{\xF0\x9F\x93\x96}~{x}",
                 books({"\xF0\x9F\x93\x96"}, {"x"})}),
    [](const auto& info) { return std::string(info.param.label); });

struct BrokenCase {
  const char* label;
  std::string bytes;
  const char* message_part;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.label; }

class BrokenTable : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenTable, WholeReadFails) {
  try {
    parse_config_text(GetParam().bytes);
    // Reached only if parsing returned. An exception of another type passes the handler below and
    // fails the test as well.
    FAIL() << "no error";
  } catch (const ConfigError& error) {
    EXPECT_THAT(error.what(), HasSubstr(GetParam().message_part));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenTable,
    ::testing::Values(BrokenCase{"EntryWithoutArrow", "Add{a}~{b}", "第 1 行"},
                      BrokenCase{"EntryWithTwoArrows", "#\nAdd>{a}>~{b}", "第 2 行"},
                      BrokenCase{"EntryWithoutTilde", "Add>{a}{b}", "\"~\""},
                      BrokenCase{"EntryWithTwoTildes", "Add>{a}~{b}~{c}", "\"~\""},
                      // The ">" rule is checked while reading, the "~" rule only afterwards.
                      BrokenCase{"ArrowRuleBeforeTildeRule", "Add>{a}\nAdd>>", "第 2 行"},
                      BrokenCase{"BackgroundWithoutArrow", "SetBackground{x}", "第 1 行"},
                      BrokenCase{"BackgroundWithTwoArrows", "SetBackground>>", "\">\""},
                      BrokenCase{"InvalidStartByte", "Add>{a}~{b}\n\xFF", "UTF-8"},
                      BrokenCase{"InvalidInComment", "#\xC3(\n", "UTF-8"},
                      BrokenCase{"OverlongTwoBytes", "\xC0\xAF", "UTF-8"},
                      BrokenCase{"OverlongThreeBytes", "\xE0\x80\xAF", "UTF-8"},
                      BrokenCase{"Surrogate", "\xED\xA0\x80", "UTF-8"},
                      BrokenCase{"AboveLastCodePoint", "\xF4\x90\x80\x80", "UTF-8"},
                      BrokenCase{"LeadByteF5", "\xF5\x80\x80\x80", "UTF-8"},
                      BrokenCase{"TruncatedAtEnd", "abc\xE4\xB8", "第 3 個位元組"}),
    [](const auto& info) { return std::string(info.param.label); });

class ReadFile : public ScratchDir {};

TEST_F(ReadFile, MissingFileIsCreatedFromTemplate) {
  EXPECT_EQ(settings::read_config_file(config_), books({}, {}));
  EXPECT_EQ(read_bytes(config_), kTemplateOnDisk);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.ini"});
}

// The constant holds bare LF while the disk copy has CR LF, so writing it has to convert the line
// ends.
TEST_F(ReadFile, TemplateConstantHasTwelveLfLines) {
  const std::string_view text = settings::kConfigTemplate;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(ReadFile, CreateLeavesAnExistingFileAlone) {
  write_bytes(config_, "Add>{a}~{b}");
  // The existing text has no final line end, so even a mere normalising rewrite that appended one
  // would show.
  settings::create_config(config_);
  EXPECT_EQ(read_bytes(config_), "Add>{a}~{b}");
  EXPECT_EQ(settings::read_config_file(config_), books({"a"}, {"b"}));
}

TEST_F(ReadFile, FailsOnUnreadableOrMissingPlace) {
  // A directory in the file's place exists, so no template is created, yet it cannot be read as a
  // file. In the second call the parent is absent, and reading must not create it.
  std::filesystem::create_directory(config_);
  EXPECT_THROW(settings::read_config_file(config_), ConfigError);
  EXPECT_THROW(settings::read_config_file(dir_ / "missing" / "config.ini"), ConfigError);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(ReadFile, BrokenFileIsNotChangedByReading) {
  const std::string broken = "Add>{a}\r\n\xFF";
  write_bytes(config_, broken);
  EXPECT_THROW(settings::read_config_file(config_), ConfigError);
  EXPECT_EQ(read_bytes(config_), broken);
}

}  // namespace
