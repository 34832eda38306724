/*
 * Checks SessionCalendar, which decides from weekday rows in named time zones whether a market is
 * open at a given instant. Rows are converted through their zone, so the same New York close falls
 * at different UTC hours in winter and summer. Rows that cannot be used are dropped, and with none
 * left the calendar is always open. The clock-text and weekday-name parsers that feed the rows are
 * tested here too.
 */
#include <gtest/gtest.h>

#include "case_name.hpp"
#include "session_calendar.hpp"

namespace kv::engine {
namespace {

// Forex week in New York time: Sunday 17:00 to Friday 17:00.
SessionCalendar forex_week() {
  std::vector<SessionRow> rows;
  const std::string ny = "America/New_York";
  rows.push_back({0, 17 * 60, 1440, ny});
  for (int d = 1; d <= 4; ++d) rows.push_back({d, 0, 1440, ny});
  rows.push_back({5, 0, 17 * 60, ny});
  return SessionCalendar(rows);
}

// 2026-12-18 is a Friday (winter, UTC-5); 2026-07-03 a Friday (summer, UTC-4).
constexpr int64_t kFri18Dec = 1797552000;  // 2026-12-18T00:00:00Z
constexpr int64_t kFri3Jul = 1783036800;   // 2026-07-03T00:00:00Z

struct OpenCase { int64_t at; bool open; const char* what; };
std::string describe(const OpenCase& c) { return c.what; }
class ForexWeek : public ::testing::TestWithParam<OpenCase> {};
TEST_P(ForexWeek, FollowsNewYorkClockAcrossDst) {
  // Built once and shared by every case, since the calendar is only read.
  static const SessionCalendar cal = forex_week();
  const auto c = GetParam();
  EXPECT_EQ(cal.is_open_at(c.at), c.open) << c.what;
}
// In winter 17:00 New York time is 22:00Z, and in summer it is 21:00Z. Friday's close and Sunday's
// reopening both follow that shift.
INSTANTIATE_TEST_SUITE_P(Instants, ForexWeek, ::testing::Values(
    OpenCase{kFri18Dec + 21 * 3600 + 59 * 60, true, "winter Friday 21:59Z"},
    OpenCase{kFri18Dec + 22 * 3600, false, "winter Friday 22:00Z = 17:00 EST"},
    OpenCase{kFri18Dec + 86400 + 12 * 3600, false, "Saturday"},
    OpenCase{kFri18Dec + 2 * 86400 + 21 * 3600 + 59 * 60, false, "Sunday 21:59Z"},
    OpenCase{kFri18Dec + 2 * 86400 + 22 * 3600, true, "Sunday 22:00Z reopens"},
    OpenCase{kFri18Dec + 3 * 86400 + 4 * 3600, true, "Monday night"},
    OpenCase{kFri3Jul + 20 * 3600 + 59 * 60, true, "summer Friday 20:59Z"},
    OpenCase{kFri3Jul + 21 * 3600, false, "summer Friday 21:00Z = 17:00 EDT"}), testing::CaseName());

TEST(SessionCalendar, NoUsableRowsMeansAlwaysOpen) {
  SessionCalendar always({});
  EXPECT_TRUE(always.is_open_at(kFri18Dec + 86400 + 100));
  // An end before its start and an unknown weekday are skipped, like the chart skips them.
  SessionCalendar bad({{1, 600, 500, "UTC"}, {9, 0, 100, "UTC"}});
  // Both rows are dropped, one because its end is before its start and one because weekday 9 does
  // not exist. No usable rows remain, so the calendar is always open.
  EXPECT_TRUE(bad.always_open());
  SessionCalendar mixed({{1, 600, 500, "UTC"}, {5, 0, 60, "UTC"}});
  // The argument is a day count since the epoch: kFri18Dec / 86400 is that Friday, with its 60
  // open minutes. +3 lands on Monday, whose only row was dropped, so it has 0.
  EXPECT_EQ(mixed.open_minutes(kFri18Dec / 86400), 60);
  EXPECT_EQ(mixed.open_minutes(kFri18Dec / 86400 + 3), 0);
}

TEST(SessionCalendar, UnknownZoneCountsAsUtc) {
  // An unknown zone is treated as UTC, so 9:00 to 10:00 opens at 09:00Z and closes at 10:00Z.
  SessionCalendar cal({{5, 9 * 60, 10 * 60, "Not/AZone"}});
  EXPECT_TRUE(cal.is_open_at(kFri18Dec + 9 * 3600));
  EXPECT_FALSE(cal.is_open_at(kFri18Dec + 10 * 3600));
}

struct ClockCase { const char* text; int minutes; };
std::string describe(const ClockCase& c) { return *c.text ? c.text : "empty"; }
class Clock : public ::testing::TestWithParam<ClockCase> {};
TEST_P(Clock, Parses) { EXPECT_EQ(minutes_from_clock(GetParam().text), GetParam().minutes) << GetParam().text; }
// Seconds are ignored. 24:00 is allowed as 1440 but 24:01 is not. A missing colon, minutes of 60
// or an empty string give -1.
INSTANTIATE_TEST_SUITE_P(Texts, Clock, ::testing::Values(
    ClockCase{"9:30", 570}, ClockCase{"09:30:15", 570}, ClockCase{"24:00", 1440}, ClockCase{"24:01", -1},
    ClockCase{"7", -1}, ClockCase{"12:60", -1}, ClockCase{"", -1}, ClockCase{"00:00", 0}), testing::CaseName());

TEST(Weekday, NamesInAnyCase) {
  // Sunday is 0 and names match regardless of case. An unknown name gives -1.
  EXPECT_EQ(weekday_from_name("Sunday"), 0);
  EXPECT_EQ(weekday_from_name("FRIDAY"), 5);
  EXPECT_EQ(weekday_from_name("funday"), -1);
}

}  // namespace
}  // namespace kv::engine
