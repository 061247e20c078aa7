/*
 * Formats Unix seconds as UTC or Moscow text and checks day strings. The formatters share civil(),
 * which knows no time zone: Moscow time is made by shifting the seconds before the split.
 */
#include "service/clock_text.h"

#include <chrono>
#include <cstdio>

namespace nivo::service {
namespace {

// Fixed at three hours, with no daylight saving rule applied.
constexpr std::int64_t kMoscowOffset = 3 * 3600;

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

Civil civil(std::int64_t unix_seconds) {
  using namespace std::chrono;
  sys_seconds at{seconds{unix_seconds}};
  // Floor rather than truncation keeps the time of day non-negative before 1970: -1 gives 23:59:59
  // on 1969-12-31.
  auto day_point = floor<days>(at);
  year_month_day ymd{day_point};
  hh_mm_ss time{at - day_point};
  return {int(ymd.year()),
          unsigned(ymd.month()),
          unsigned(ymd.day()),
          unsigned(time.hours().count()),
          unsigned(time.minutes().count()),
          unsigned(time.seconds().count())};
}

}  // namespace

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_utc(std::int64_t unix_seconds) {
  Civil c = civil(unix_seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02uZ", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

std::string moscow_minute(std::int64_t unix_seconds) {
  Civil c = civil(unix_seconds + kMoscowOffset);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u", c.year, c.month, c.day, c.hour,
                c.minute);
  return text;
}

std::string moscow_day(std::int64_t unix_seconds, int offset_days) {
  // For 75600 (21:00 UTC on 1970-01-01) and offset 0, the sum is 86400, so the day is 1970-01-02.
  Civil c = civil(unix_seconds + kMoscowOffset + std::int64_t(offset_days) * 86400);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", c.year, c.month, c.day);
  return text;
}

bool is_calendar_day(const std::string& text) {
  // The length and digit checks come first so that std::stoi below cannot throw.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  using namespace std::chrono;
  year_month_day ymd{year{std::stoi(text.substr(0, 4))},
                     month{unsigned(std::stoi(text.substr(5, 2)))},
                     day{unsigned(std::stoi(text.substr(8, 2)))}};
  // Rejects well-formed but impossible dates, such as 2023-02-29.
  return ymd.ok();
}

}  // namespace nivo::service
