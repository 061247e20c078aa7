#pragma once

#include <cstdint>
#include <string>

namespace nivo::service {

std::int64_t unix_now();
// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string iso_utc(std::int64_t unix_seconds);
// "YYYY-MM-DD HH:MM" on the Moscow wall clock (UTC+3, no daylight saving).
std::string moscow_minute(std::int64_t unix_seconds);
// "YYYY-MM-DD" of the Moscow calendar, `offset_days` after the day of `unix_seconds`.
std::string moscow_day(std::int64_t unix_seconds, int offset_days = 0);
// A real calendar date written YYYY-MM-DD.
bool is_calendar_day(const std::string& text);

}  // namespace nivo::service
