#include "tools/schedule_time.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "settings/text.h"

namespace tools {

namespace chr = std::chrono;
using settings::text::find_invalid_utf8;
using settings::text::split;
using settings::text::strip_white_space;

std::optional<long long> WholeNumber::value() const {
  // Gathered as a negative number, which reaches one further than a positive one.
  long long value = 0;
  constexpr long long lowest = std::numeric_limits<long long>::min();
  for (char digit : digits) {
    const int d = digit - '0';
    // The quotient rounds toward zero, so this refuses exactly the digits that would pass the
    // lowest value. With value at -922337203685477580, an 8 still fits, but a 9 makes the limit
    // -922337203685477579 and ends the read.
    if (value < (lowest + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart: negating it would overflow, so
  // 9223372036854775808 without a minus is out of range.
  if (value == lowest) return std::nullopt;
  return -value;
}

int WholeNumber::floor_mod(int divisor) const {
  int remainder = 0;
  // Reducing after each digit keeps the running value small, so a number too long for value()
  // still has a remainder.
  for (char digit : digits) remainder = (remainder * 10 + (digit - '0')) % divisor;
  // -1 by 7 leaves 1 and becomes 6; -7 leaves 0 and must stay 0, because 7 - 0 would equal the
  // divisor.
  return negative && remainder != 0 ? divisor - remainder : remainder;
}

std::optional<WholeNumber> read_whole_number(std::string_view text) {
  if (find_invalid_utf8(text)) return std::nullopt;
  std::string_view rest = strip_white_space(text);
  WholeNumber number;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    number.negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const auto* s = reinterpret_cast<const uint8_t*>(rest.data());
  const int64_t length = static_cast<int64_t>(rest.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    // Stored as ASCII whatever the script, because value() and floor_mod() subtract '0' from each
    // character.
    number.digits.push_back(static_cast<char>('0' + u_charDigitValue(c)));
  }
  // Blank text or a sign alone arrives here without digits.
  if (number.digits.empty()) return std::nullopt;
  return number;
}

namespace {

// The parts of `data` as whole numbers; nothing when one is not.
std::optional<std::vector<WholeNumber>> read_parts(const std::vector<std::string_view>& parts) {
  std::vector<WholeNumber> numbers;
  for (std::string_view part : parts) {
    std::optional<WholeNumber> number = read_whole_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(std::move(*number));
  }
  return numbers;
}

bool within(const WholeNumber& number, long long low, long long high) {
  // A number beyond long long counts as outside the range, so after a true result value() can be
  // dereferenced.
  std::optional<long long> value = number.value();
  return value && *value >= low && *value <= high;
}

// "%Y-%m-%d %H:%M", the year in four digits; the caller has checked every field.
std::string date_and_time(const chr::year_month_day& date, const WholeNumber& hour,
                          const WholeNumber& minute) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                *hour.value(), *minute.value());
  return text;
}

bool is_time_of_day(const WholeNumber& hour, const WholeNumber& minute) {
  return within(hour, 0, 23) && within(minute, 0, 59);
}

const TimeConversion kWrongPartCount{TimeOutcome::wrong_part_count, {}};
const TimeConversion kNoSuchTime{TimeOutcome::no_such_time, {}};

}  // namespace

TimeConversion convert_time_a(std::string_view data, chr::local_seconds now) {
  const std::vector<std::string_view> parts = split(data, ':');
  if (parts.size() != 3) return kWrongPartCount;
  std::optional<std::vector<WholeNumber>> numbers = read_parts(parts);
  if (!numbers) return kNoSuchTime;
  const WholeNumber& weekday = (*numbers)[0];
  const WholeNumber& hour = (*numbers)[1];
  const WholeNumber& minute = (*numbers)[2];

  const chr::local_days today = chr::floor<chr::days>(now);
  const int w = static_cast<int>(chr::weekday(today).iso_encoding()) - 1;  // Monday 0
  // Adding 7 keeps the left operand of % from going negative. On Wednesday 2024-05-15 w is 2, so
  // weekday 0 gives (0 - 2 + 7) % 7 = 5 and the date 2024-05-20, a Monday.
  const int days_diff = (weekday.floor_mod(7) - w + 7) % 7;
  const chr::year_month_day target{today + chr::days(days_diff)};
  // Stepping up to six days ahead can leave year 9999, which the four-digit year could not hold.
  if (target.year() > chr::year(9999) || !is_time_of_day(hour, minute)) return kNoSuchTime;
  return {TimeOutcome::converted, "All-Week=" + date_and_time(target, hour, minute)};
}

TimeConversion convert_time_b(std::string_view data) {
  const std::vector<std::string_view> parts = split(data, ':');
  if (parts.size() != 5) return kWrongPartCount;
  std::optional<std::vector<WholeNumber>> numbers = read_parts(parts);
  if (!numbers) return kNoSuchTime;
  const WholeNumber& year = (*numbers)[0];
  const WholeNumber& month = (*numbers)[1];
  const WholeNumber& day = (*numbers)[2];
  // These ranges come before the casts below, which would otherwise narrow or dereference an
  // absent value.
  if (!within(year, 1, 9999) || !within(month, 1, 12) || !within(day, 1, 31)) return kNoSuchTime;
  const chr::year_month_day date{chr::year(static_cast<int>(*year.value())),
                                 chr::month(static_cast<unsigned>(*month.value())),
                                 chr::day(static_cast<unsigned>(*day.value()))};
  // Day 31 passed for every month above; ok() refuses dates such as 2023-02-29.
  if (!date.ok() || !is_time_of_day((*numbers)[3], (*numbers)[4])) return kNoSuchTime;
  return {TimeOutcome::converted, "Time=" + date_and_time(date, (*numbers)[3], (*numbers)[4])};
}

chr::local_seconds read_local_clock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  const chr::year_month_day date{chr::year(local.tm_year + 1900),
                                 chr::month(static_cast<unsigned>(local.tm_mon + 1)),
                                 chr::day(static_cast<unsigned>(local.tm_mday))};
  return chr::local_days(date) + chr::hours(local.tm_hour) + chr::minutes(local.tm_min) +
         chr::seconds(local.tm_sec);
}

std::function<chr::local_seconds()> local_now = read_local_clock;

}  // namespace tools
