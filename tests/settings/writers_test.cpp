/*
 * Runs the functions that change the settings file against a real file in a fresh directory and
 * compares raw bytes, console text and the directory's file names. A table covers plain rewrites
 * as before-and-after pairs; separate tests cover refusals, flushing, reading back and restoring
 * the template. Failing calls are checked for what they leave behind as well as for the exception:
 * same bytes, no console text, no extra file. The last part tests white space stripping on strings
 * alone, with its own small UTF-8 encoder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <string>

#include "settings/config.h"
#include "settings/text.h"
#include "tests/settings/scratch_dir.h"

namespace {

using settings::ConfigError;
using settings::EntryProblem;
using ::testing::HasSubstr;

const std::string kBom = "\xEF\xBB\xBF";
// Expected console echo of a freshly created file; the bytes on disk are compared with
// kTemplateOnDisk instead, which has CR LF.
const std::string kTemplateLf(settings::kConfigTemplate);

enum class Op { add, remove, new_line };

struct WriteCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // ASCII letters, digits and underscores.
  const char* label;
  std::optional<std::string> before;  // no value: no file
  Op op;
  std::string name;  // for new_line: the line
  std::string path;
  // The whole file afterwards, byte for byte, line ends included.
  std::string after;
  // Exact console text; stays empty for new_line, whose function takes no stream.
  std::string log;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriteCase; without it a failing case is printed as a dump of the object's bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class WriterTable : public ScratchDir, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriterTable, RewritesAsExpected) {
  const WriteCase& c = GetParam();
  // An empty string and no value are different starts: "" makes an empty file, to which add only
  // appends its line, while no value leaves the file absent, so that add writes the template
  // first.
  if (c.before) write_bytes(config_, *c.before);
  std::ostringstream log;
  switch (c.op) {
    case Op::add:
      settings::add_book_to_config(config_, c.name, c.path, log);
      break;
    case Op::remove:
      settings::delete_book(config_, c.name, c.path, log);
      break;
    case Op::new_line:
      settings::write_new_line_to_config(config_, c.name);
      break;
  }
  // read_bytes() gives no value for a missing file, so a case expecting "" still fails if the file
  // has disappeared.
  EXPECT_EQ(read_bytes(config_), c.after);
  EXPECT_EQ(log.str(), c.log);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.ini"});
}

// Add puts a line break before its entry even when the text already ends in one: "x\r\n" becomes
// "x\r\n\r\nAdd>{c}~{d}", with an empty line between. Delete takes the line's own end along, so an
// entry in the last line leaves the previous CR LF at the end of the file. The console shows lines
// with LF, and a deleted line is printed with its own end plus one more: two line feeds for a line
// in the middle, one for a last line without an end.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriterTable,
    ::testing::Values(
        WriteCase{"AddWithoutFileWritesTemplateFirst", std::nullopt, Op::add, "a", "b",
                  kTemplateOnDisk + "\r\nAdd>{a}~{b}",
                  "[info]新增 " + kTemplateLf + "\nAdd>{a}~{b} 到配置檔案\n"},
        WriteCase{"AddBlankNameUnchanged", "", Op::add, "  ", "/x y/z", "\r\nAdd>{  }~{/x y/z}",
                  "[info]新增 \nAdd>{  }~{/x y/z} 到配置檔案\n"},
        WriteCase{"AddTurnsEveryLineEndIntoCrLf", "x\ny\rz\r\n", Op::add, "a", "b",
                  "x\r\ny\r\nz\r\n\r\nAdd>{a}~{b}",
                  "[info]新增 x\ny\nz\n\nAdd>{a}~{b} 到配置檔案\n"},
        WriteCase{"AddAfterAddStacksLines", "\r\nAdd>{a}~{b}", Op::add, "a", "b",
                  "\r\nAdd>{a}~{b}\r\nAdd>{a}~{b}",
                  "[info]新增 \nAdd>{a}~{b}\nAdd>{a}~{b} 到配置檔案\n"},
        WriteCase{"AddWritesBracesAndQuotesAsTheyStand", "#", Op::add, "{x}", "\"C:/a b\"",
                  "#\r\nAdd>{{x}}~{\"C:/a b\"}",
                  "[info]新增 #\nAdd>{{x}}~{\"C:/a b\"} 到配置檔案\n"},
        WriteCase{"AddKeepsBom", kBom + "#", Op::add, "a", "b", kBom + "#\r\nAdd>{a}~{b}",
                  "[info]新增 " + kBom + "#\nAdd>{a}~{b} 到配置檔案\n"},
        WriteCase{"DeleteRemovesEveryCopy", "Add>{a}~{b}\r\nAdd>{c}~{d}\r\nAdd>{a}~{b}", Op::remove,
                  "a", "b", "Add>{c}~{d}\r\n",
                  "[info]刪除: Add>{a}~{b}\n\n[info]刪除: Add>{a}~{b}\n"},
        WriteCase{"DeleteIndentedByAnyWhiteSpace",
                  "  Add>{a}~{b}\n\xE3\x80\x80"
                  "Add>{a}~{b}\xC2\x85\nx",
                  Op::remove, "a", "b", "x",
                  "[info]刪除:   Add>{a}~{b}\n\n[info]刪除: \xE3\x80\x80"
                  "Add>{a}~{b}\xC2\x85\n\n"},
        WriteCase{"DeleteSkipsCommentedEntry", "#Add>{a}~{b}\nAdd>{a}~{b}\n", Op::remove, "a", "b",
                  "#Add>{a}~{b}\r\n", "[info]刪除: Add>{a}~{b}\n\n"},
        WriteCase{"DeleteMissesEntryWithTrailingBlank", "Add>{a}~{b} \n", Op::remove, "a", "b ",
                  "Add>{a}~{b} \r\n", ""},
        WriteCase{"DeleteLeavesValuesWithoutOneTilde", "Add>{a}{b}\nAdd>{a}~{b}~{c}\n", Op::remove,
                  "a", "b", "Add>{a}{b}\r\nAdd>{a}~{b}~{c}\r\n", ""},
        WriteCase{"DeleteOfUnknownEntryOnlyNormalises", "Add>{a}~{b}\n", Op::remove, "x", "y",
                  "Add>{a}~{b}\r\n", ""},
        WriteCase{"DeleteKeepsEveryOtherLine",
                  "#c\n\nSetBackground>{p}\rSetSize>{3}\r\nAutoOpen>[{a}]~[{t}]\nAdd>{a}~{b}",
                  Op::remove, "a", "b",
                  "#c\r\n\r\nSetBackground>{p}\r\nSetSize>{3}\r\nAutoOpen>[{a}]~[{t}]\r\n",
                  "[info]刪除: Add>{a}~{b}\n"},
        WriteCase{"DeleteComparesPathWithoutQuotes", "Add>{a}~{\"C:/x y\"}\n", Op::remove, "a",
                  "C:/x y", "", "[info]刪除: Add>{a}~{\"C:/x y\"}\n\n"},
        WriteCase{"DeleteKeepsBom", kBom + "#\nAdd>{a}~{b}", Op::remove, "a", "b", kBom + "#\r\n",
                  "[info]刪除: Add>{a}~{b}\n"},
        WriteCase{"AddAfterDeletingLastLineLeavesEmptyLine", "x\r\n", Op::add, "c", "d",
                  "x\r\n\r\nAdd>{c}~{d}", "[info]新增 x\n\nAdd>{c}~{d} 到配置檔案\n"},
        WriteCase{"NewLineAppended", "a\nb", Op::new_line, "AutoOpen>[{n}]~[{t}]", "",
                  "a\r\nb\r\nAutoOpen>[{n}]~[{t}]", ""}),
    [](const auto& info) { return std::string(info.param.label); });

class Writers : public ScratchDir {};

// In the first text the entry to delete stands before the bad line "Address", so nothing may be
// written or logged until the whole file has been checked.
TEST_F(Writers, ArrowRuleMakesDeleteFailWithFileUnchanged) {
  for (const std::string broken : {"Add>{a}~{b}\nAddress\n", "Add>{x}~{y}\n  Add>>{a}~{b}"}) {
    write_bytes(config_, broken);
    std::ostringstream log;
    EXPECT_THROW(settings::delete_book(config_, "a", "b", log), ConfigError) << broken;
    EXPECT_EQ(read_bytes(config_), broken);
    EXPECT_EQ(log.str(), "");
  }
}

// Only add creates a missing file; these two must throw and leave the directory empty.
TEST_F(Writers, MissingFileFailsDeleteAndNewLineAndCreatesNothing) {
  std::ostringstream log;
  EXPECT_THROW(settings::delete_book(config_, "a", "b", log), ConfigError);
  EXPECT_THROW(settings::write_new_line_to_config(config_, "x"), ConfigError);
  EXPECT_TRUE(entries().empty());
}

TEST_F(Writers, InvalidUtf8FailsEveryWriterWithFileUnchanged) {
  // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids. It follows a matching entry,
  // so a delete that worked line by line would be noticed.
  const std::string broken = "Add>{a}~{b}\r\n\xED\xA0\x80\n";
  write_bytes(config_, broken);
  std::ostringstream log;
  EXPECT_THROW(settings::add_book_to_config(config_, "a", "b", log), ConfigError);
  EXPECT_THROW(settings::delete_book(config_, "a", "b", log), ConfigError);
  EXPECT_THROW(settings::write_new_line_to_config(config_, "x"), ConfigError);
  EXPECT_EQ(read_bytes(config_), broken);
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"config.ini"});
}

// A console stream that remembers what had reached it at each flush.
class FlushRecorder : public std::stringbuf {
 public:
  // Everything written up to the latest flush; text still waiting is missing here but present in
  // str().
  std::string flushed;

 protected:
  // std::ostream::flush() ends up here. Returning 0 reports success; -1 would set badbit on the
  // stream and stop later output.
  int sync() override {
    flushed = str();
    return 0;
  }
};

TEST_F(Writers, ConsoleLinesAreFlushedAtOnce) {
  write_bytes(config_, "Add>{a}~{b}\r\n");
  FlushRecorder buffer;
  std::ostream log(&buffer);
  settings::add_book_to_config(config_, "a", "b", log);
  EXPECT_EQ(buffer.flushed, buffer.str());
  settings::delete_book(config_, "a", "b", log);
  EXPECT_EQ(buffer.flushed, buffer.str());
  // The comparisons above would also hold if nothing had been printed, so the text itself is
  // checked too.
  EXPECT_THAT(buffer.flushed, HasSubstr("[info]刪除: Add>{a}~{b}"));
}

// The first add creates the file from the template, whose sample Add line is commented out, so the
// lists hold just the two added books. The blanks around the first name must survive the round
// trip.
TEST_F(Writers, AddedEntryReadsBack) {
  std::ostringstream log;
  settings::add_book_to_config(config_, " 書 ", "/opt/書/run", log);
  settings::add_book_to_config(config_, "b", "c", log);
  const auto list = settings::read_config_file(config_);
  EXPECT_EQ(list.book_name_list, (std::vector<std::string>{" 書 ", "b"}));
  EXPECT_EQ(list.book_executable_list, (std::vector<std::string>{"/opt/書/run", "c"}));
}

struct EntryCase {
  std::string name;
  std::string path;
  EntryProblem problem;
};

// '>' and '~' separate the parts of a line and CR or LF would end it, so they are refused in both
// name and path. Braces and quotes pass, and a lone blank or tab does not count as empty.
TEST_F(Writers, RefusesEntriesTheLineCannotCarry) {
  const EntryCase cases[] = {
      {"", "p", EntryProblem::empty},
      {"n", "", EntryProblem::empty},
      {"a>b", "p", EntryProblem::forbidden_character},
      {"n", "C:/a>b", EntryProblem::forbidden_character},
      {"a~b", "p", EntryProblem::forbidden_character},
      {"n", "/home/u/~x", EntryProblem::forbidden_character},
      {"n\n", "p", EntryProblem::forbidden_character},
      {"n", "p\r", EntryProblem::forbidden_character},
      {" ", "\t", EntryProblem::none},
      {"{\"n\"}", "\"p\"", EntryProblem::none},
  };
  write_bytes(config_, "#");
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name + "|" + c.path);
    EXPECT_EQ(settings::check_book_entry(c.name, c.path), c.problem);
    // Accepted pairs are only checked, not added, so the file keeps its "#" for the comparison in
    // each round.
    if (c.problem == EntryProblem::none) continue;
    std::ostringstream log;
    try {
      settings::add_book_to_config(config_, c.name, c.path, log);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
      // The std::string makes this compare the characters of the message, not pointers.
      EXPECT_EQ(error.what(), std::string(c.problem == EntryProblem::empty
                                              ? settings::kEmptyEntryWarning
                                              : settings::kForbiddenCharacterWarning));
    }
    EXPECT_EQ(read_bytes(config_), "#");
    EXPECT_EQ(log.str(), "");
  }
}

// Add would create a missing file from the template, so the entry must be checked before that
// happens. The byte FF occurs in no valid UTF-8 text.
TEST_F(Writers, RefusedEntryCreatesNoFile) {
  std::ostringstream log;
  EXPECT_THROW(settings::add_book_to_config(config_, "", "p", log), ConfigError);
  EXPECT_THROW(settings::add_book_to_config(config_, "n", "\xFF", log), ConfigError);
  EXPECT_TRUE(entries().empty());
}

TEST_F(Writers, CleanReplacesPresentFileKeepingPermissions) {
  write_bytes(config_, kBom + "Add>{a}~{b}\r\nSetBackground>x");
  // 0640 differs from the usual 0644 of a new file, so a replacement that does not carry the mode
  // over shows up.
  ASSERT_EQ(chmod(config_.c_str(), 0640), 0);
  settings::clean_config_file(config_);
  EXPECT_EQ(read_bytes(config_), kTemplateOnDisk);
  struct stat st {};
  ASSERT_EQ(stat(config_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.ini"});
}

// A dangling link is not an absent file: its target gets the template, as the start and the
// writers create it; a link whose target's folder is missing stays the writers' error.
TEST_F(Writers, CleanOfADanglingLinkCreatesItsTarget) {
  // The relative target is resolved from the link's own folder, so it means real.ini inside the
  // scratch directory.
  std::filesystem::create_symlink("real.ini", config_);
  settings::clean_config_file(config_);
  // Renaming a new file over config_ would replace the link itself; it has to be followed instead.
  EXPECT_TRUE(std::filesystem::is_symlink(config_));
  EXPECT_EQ(read_bytes(dir_ / "real.ini"), kTemplateOnDisk);
  EXPECT_EQ(entries(), (std::vector<std::string>{"config.ini", "real.ini"}));

  // Removes the link, not its target, which is why real.ini is still in the final listing.
  std::filesystem::remove(config_);
  std::filesystem::create_symlink("gone/real.ini", config_);
  try {
    settings::clean_config_file(config_);
    FAIL() << "no error";
  } catch (const ConfigError& error) {
    EXPECT_THAT(error.what(), HasSubstr("無法寫入配置檔案"));
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"config.ini", "real.ini"}));
}

TEST_F(Writers, CleanOfAbsentFileFailsAndCreatesNothing) {
  try {
    settings::clean_config_file(config_);
    FAIL() << "no error";
  } catch (const ConfigError& error) {
    // This is the system's text for ENOENT, and the message must name the path as well.
    EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
    EXPECT_THAT(error.what(), HasSubstr(config_.string()));
  }
  EXPECT_TRUE(entries().empty());
  // A directory in the file's place must also give ConfigError and stay where it is.
  std::filesystem::create_directory(config_);
  EXPECT_THROW(settings::clean_config_file(config_), ConfigError);
  EXPECT_TRUE(std::filesystem::is_directory(config_));
}

}  // namespace

namespace {

// Encodes code points up to U+FFFF in one to three bytes. U+0085 gives C2 85 (0x85 >> 6 is 2, the
// low six bits are 5) and U+3000 gives E3 80 80. Larger values would need a fourth byte, which no
// caller asks for.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(WhiteSpace, StripsExactlyTheUnicodeSet) {
  std::vector<char32_t> white;
  for (char32_t c = 0x09; c <= 0x0D; ++c) white.push_back(c);
  for (char32_t c = 0x1C; c <= 0x20; ++c) white.push_back(c);
  for (char32_t c = 0x2000; c <= 0x200A; ++c) white.push_back(c);
  for (char32_t c : {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    white.push_back(c);
  }
  for (char32_t c : white) {
    // Two in front show that stripping repeats, and the one between the letters must stay.
    const std::string padded = utf8(c) + utf8(c) + "A" + utf8(c) + "b" + utf8(c);
    EXPECT_EQ(settings::text::strip_white_space(padded), "A" + utf8(c) + "b")
        << std::hex << static_cast<uint32_t>(c);
  }
  // Look-alikes and neighbours of the set, such as U+200B right after U+200A. U+0000 becomes a
  // real one-byte string, not an empty one.
  for (char32_t c : {0x00, 0x08, 0x7F, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001}) {
    const std::string padded = utf8(c) + "A" + utf8(c);
    EXPECT_EQ(settings::text::strip_white_space(padded), padded)
        << std::hex << static_cast<uint32_t>(c);
  }
  // Text made only of white space shrinks to nothing, with one-byte and three-byte characters
  // mixed.
  EXPECT_EQ(settings::text::strip_white_space(" \t\xE3\x80\x80 "), "");
}

}  // namespace
