/*
 * Checks how colon-separated schedule texts are read as numbers and turned into `All-Week=` or
 * `Time=` strings. The number tests come first, because both converters accept the same spellings
 * of a part: signs, surrounding blanks and full-width digits. Format A depends on the current day,
 * so its conversions get a fixed moment as an argument, while format B takes the text alone. Each
 * table is run by one loop that prints the input text on failure, which identifies the row. Only
 * the last test reads the real clock.
 */
#include "tools/schedule_time.h"

#include <gtest/gtest.h>

namespace {

namespace chr = std::chrono;
using tools::TimeOutcome;

// Wednesday 2025-03-19, 21:45: the hour of every format A case below has passed.
const chr::local_seconds kWednesdayEvening =
    chr::local_days(chr::year(2025) / 3 / 19) + chr::hours(21) + chr::minutes(45);

// Two levels of optional are at work: the outer one is empty when the text is no whole number at
// all, the inner one when it is a number that long long cannot hold.
TEST(WholeNumber, ReadsAsTheTimeFormsTakeIt) {
  struct Case {
    const char* text;
    // Empty means that the text must be refused outright, not that the number is too large.
    std::optional<long long> value;
  };
  const Case cases[] = {
      {"7", 7},
      {"007", 7},
      {" \t 12  ", 12},
      {"\u3000"
       "5\u00a0",
       5},  // ideographic and no-break spaces
      {"+3", 3},
      {"-3", -3},
      {"-0", 0},
      {"１２", 12},          // full-width digits
      {"\u0663\u0665", 35},  // Arabic-Indic digits
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"--3", std::nullopt},
      {"+-3", std::nullopt},
      {"- 3", std::nullopt},
      {"3 4", std::nullopt},
      {"3.0", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"²", std::nullopt},  // a digit, but no decimal digit
      {"五", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<tools::WholeNumber> number = tools::read_whole_number(c.text);
    EXPECT_EQ(number.has_value(), c.value.has_value()) << c.text;
    // A mismatch was already reported above; the guard keeps the loop from dereferencing an empty
    // result and lets the remaining rows run.
    if (number && c.value) {
      EXPECT_EQ(number->value(), c.value) << c.text;
    }
  }
  // One step beyond either end of long long: still a number, so the outer optional is filled and
  // may be dereferenced, but there is no value to give.
  EXPECT_EQ(tools::read_whole_number("9223372036854775808")->value(), std::nullopt);
  EXPECT_EQ(tools::read_whole_number("-9223372036854775809")->value(), std::nullopt);
}

// The remainder must come from the digits themselves, since the 30-digit rows fit no built-in
// integer. It is never negative: -1 gives 6, and as 10^29 leaves 5 (3^5 = 243 = 34 * 7 + 5), its
// negative leaves 7 - 5 = 2.
TEST(WholeNumber, FloorModuloOfAnySize) {
  const std::pair<const char*, int> cases[] = {
      {"0", 0},
      {"6", 6},
      {"7", 0},
      {"9", 2},
      {"-1", 6},
      {"-7", 0},
      {"-8", 6},
      {"100000000000000000000000000000", 5},  // 10^29 = 3^29 = 3^5 modulo 7
      {"-100000000000000000000000000000", 2},
  };
  for (const auto& [text, remainder] : cases) {
    EXPECT_EQ(tools::read_whole_number(text)->floor_mod(7), remainder) << text;
  }
}

// Weekdays count from Monday as 0, so this Wednesday is 2. The days to add are the weekday minus
// today's, modulo 7: "1" gives (1 - 2) mod 7 = 6, hence 25 March, and "-5" is 2 modulo 7, hence
// today.
TEST(TimeFormatA, NextDayWithThatWeekdayFromTodayOn) {
  const std::pair<const char*, const char*> cases[] = {
      {"2:8:30", "All-Week=2025-03-19 08:30"},  // today, though 08:30 has passed
      {"3:8:30", "All-Week=2025-03-20 08:30"},  // tomorrow
      {"1:8:30", "All-Week=2025-03-25 08:30"},  // Tuesday, six days ahead
      {"9:8:30", "All-Week=2025-03-19 08:30"},  // 9 is 2 modulo 7
      {"0:0:0", "All-Week=2025-03-24 00:00"},   // Monday
      {"7:23:59", "All-Week=2025-03-24 23:59"},
      {"6:12:00", "All-Week=2025-03-23 12:00"},  // Sunday
      {"-5: 8 :+5", "All-Week=2025-03-19 08:05"},
      {"２:０８:３０", "All-Week=2025-03-19 08:30"},
  };
  for (const auto& [text, expected] : cases) {
    tools::TimeConversion converted = tools::convert_time_a(text, kWednesdayEvening);
    EXPECT_EQ(converted.outcome, TimeOutcome::converted) << text;
    EXPECT_EQ(converted.time_data, expected) << text;
  }
}

TEST(TimeFormatA, ChangesMonthAndYear) {
  // From Wednesday (2) to Tuesday (1) is six days, which carries the date over both the month and
  // the year.
  const chr::local_seconds new_years_eve = chr::local_days(chr::year(2025) / 12 / 31);  // Wednesday
  EXPECT_EQ(tools::convert_time_a("1:9:0", new_years_eve).time_data, "All-Week=2026-01-06 09:00");
  const chr::local_seconds leap = chr::local_days(chr::year(2024) / 2 / 27);  // Tuesday
  EXPECT_EQ(tools::convert_time_a("3:9:0", leap).time_data, "All-Week=2024-02-29 09:00");
}

// Years are padded to four digits and the other parts to two. The rows include both ends of the
// year range, 1 and 9999, and 2000, a leap year because 400 divides it.
TEST(TimeFormatB, DateAndTimeAsGiven) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025:3:17:8:5", "Time=2025-03-17 08:05"},
      {"1:1:1:0:0", "Time=0001-01-01 00:00"},
      {"9999:12:31:23:59", "Time=9999-12-31 23:59"},
      {"2024:2:29:0:0", "Time=2024-02-29 00:00"},
      {"2000:2:29:0:0", "Time=2000-02-29 00:00"},
      {" 2025 :０３: +17:8:5", "Time=2025-03-17 08:05"},
  };
  for (const auto& [text, expected] : cases) {
    tools::TimeConversion converted = tools::convert_time_b(text);
    EXPECT_EQ(converted.outcome, TimeOutcome::converted) << text;
    EXPECT_EQ(converted.time_data, expected) << text;
  }
}

// The part count is judged before the parts: "2:8:" has three parts, the last one empty, so it
// fails as a time and not for its count.
TEST(TimeForms, RefusedTexts) {
  struct Case {
    const char* text;
    bool format_a;
    TimeOutcome outcome;
  };
  // The last row is 2^32 + 1: cut down to 32 bits it would pass as the year 1, so the range has to
  // be checked on the full value.
  const Case cases[] = {
      {"8:30", true, TimeOutcome::wrong_part_count},
      {"2:8:30:0", true, TimeOutcome::wrong_part_count},
      {"2：8：30", true, TimeOutcome::wrong_part_count},  // full-width colons separate nothing
      {"", true, TimeOutcome::wrong_part_count},
      {"2025:3:17:8", false, TimeOutcome::wrong_part_count},
      {"2025：3：17：8：5", false, TimeOutcome::wrong_part_count},
      {"2:8:", true, TimeOutcome::no_such_time},
      {"a:8:30", true, TimeOutcome::no_such_time},
      {"2:24:0", true, TimeOutcome::no_such_time},
      {"2:-1:0", true, TimeOutcome::no_such_time},
      {"2:8:60", true, TimeOutcome::no_such_time},
      {"2:99999999999999999999:0", true, TimeOutcome::no_such_time},
      {"2025:2:30:10:0", false, TimeOutcome::no_such_time},
      {"2023:2:29:10:0", false, TimeOutcome::no_such_time},
      {"1900:2:29:10:0", false, TimeOutcome::no_such_time},
      {"2025:4:31:10:0", false, TimeOutcome::no_such_time},
      {"0:1:1:0:0", false, TimeOutcome::no_such_time},
      {"10000:1:1:0:0", false, TimeOutcome::no_such_time},
      {"2025:0:1:0:0", false, TimeOutcome::no_such_time},
      {"2025:13:1:0:0", false, TimeOutcome::no_such_time},
      {"2025:1:0:0:0", false, TimeOutcome::no_such_time},
      {"2025:1:1:24:0", false, TimeOutcome::no_such_time},
      {"2025:1:1:0:60", false, TimeOutcome::no_such_time},
      {"2025:1:1:0:x", false, TimeOutcome::no_such_time},
      {"4294967297:1:1:0:0", false, TimeOutcome::no_such_time},
  };
  for (const Case& c : cases) {
    tools::TimeConversion converted = c.format_a ? tools::convert_time_a(c.text, kWednesdayEvening)
                                                 : tools::convert_time_b(c.text);
    EXPECT_EQ(converted.outcome, c.outcome) << c.text;
    // A refusal leaves no half-built text behind for a caller to store.
    EXPECT_EQ(converted.time_data, "") << c.text;
  }
}

// Friday is 4, so "4" needs no extra day and still works on the last date. "5" would need one day
// more, in the year 10000, which is refused just as it is in format B.
TEST(TimeFormatA, NoDayAfterTheLastDate) {
  const chr::local_seconds last_day = chr::local_days(chr::year(9999) / 12 / 31);  // Friday
  EXPECT_EQ(tools::convert_time_a("4:0:0", last_day).time_data, "All-Week=9999-12-31 00:00");
  EXPECT_EQ(tools::convert_time_a("5:0:0", last_day).outcome, TimeOutcome::no_such_time);
}

TEST(LocalClock, ReadsTheLocalWallClock) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a struct of the caller's, giving a second reading of the local date that
  // does not pass through the function under test. Its years count from 1900 and its months from
  // 0, hence the additions below.
  localtime_r(&now, &local);
  const chr::local_seconds read = tools::read_local_clock();
  const chr::year_month_day date{chr::floor<chr::days>(read)};
  // Allow for the day turning between the two readings.
  const chr::local_days expected(chr::year(local.tm_year + 1900) /
                                 static_cast<unsigned>(local.tm_mon + 1) /
                                 static_cast<unsigned>(local.tm_mday));
  // Only dates are compared, so a wrong hour that stays within a day of the expected date goes
  // unnoticed here.
  EXPECT_LE(chr::abs(chr::local_days(date) - expected), chr::days(1));
}

}  // namespace
