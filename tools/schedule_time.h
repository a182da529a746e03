#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The schedule window's two time forms, read and turned into the time text it records:
// format A "weekday:hour:minute" and format B "year:month:day:hour:minute".
namespace tools {

// A whole number as the time forms take it, of any size.
struct WholeNumber {
  bool negative = false;
  std::string digits;  // ASCII digits, at least one

  // The value, or nothing when it lies outside long long.
  std::optional<long long> value() const;
  // The remainder of the floored division by `divisor` (positive): always 0 to divisor - 1.
  int floor_mod(int divisor) const;
};

// White space around it, at most one leading "+" or "-", then decimal digits of any script
// (full-width "１２" reads as 12). Nothing when `text` is anything else.
std::optional<WholeNumber> read_whole_number(std::string_view text);

enum class TimeOutcome {
  converted,
  wrong_part_count,  // not the form's number of ":"-separated parts
  no_such_time,      // a part that is no whole number, or a date or time that does not exist
};

struct TimeConversion {
  TimeOutcome outcome = TimeOutcome::no_such_time;
  std::string time_data;  // "All-Week=YYYY-MM-DD HH:MM" or "Time=...", when converted
};

// Format A: the first date from `now`'s date on, today included even when the hour has passed,
// whose weekday counted from 0 for Monday equals the weekday number modulo 7.
TimeConversion convert_time_a(std::string_view data, std::chrono::local_seconds now);
// Format B: the date and time as given; years 1 to 9999.
TimeConversion convert_time_b(std::string_view data);

// The local wall clock.
std::chrono::local_seconds read_local_clock();
// Where the schedule window reads the clock; tests put a fixed clock here.
extern std::function<std::chrono::local_seconds()> local_now;

}  // namespace tools
