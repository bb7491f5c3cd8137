// Dates of modified Julian dates: DATE-OBS as the acquisition writes it
// (salvage.h) and the reports' calendar texts (calendar.h).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "calendar.h"
#include "salvage.h"

namespace {

// An epoch such as 60100.85 is held as a double a little below 20:24:00; the
// time of day is rounded to the microsecond before it is cut to seconds.
TEST(DateObsText, RoundsToTheMicrosecondBeforeCuttingToSeconds) {
  struct Case {
    double mjd;
    const char *text;
  } const cases[] = {
      {60000.0, "Sat Feb 25 00:00:00 2023"},
      {60100.85, "Mon Jun 05 20:24:00 2023"},
      {60100.95, "Mon Jun 05 22:48:00 2023"},
      {60100.1, "Mon Jun 05 02:24:00 2023"},
      {60100.0 + 59.9999 / 86400.0, "Mon Jun 05 00:00:59 2023"}, // cut to the second, not rounded
      {std::nextafter(1001.0, 0.0), "Wed Aug 14 00:00:00 1861"}, // 0.01 us before midnight: the next day
      {60100.0 + 86399.999 / 86400.0, "Mon Jun 05 23:59:59 2023"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.text, avf::date_obs_text(c.mjd)) << c.mjd;
  EXPECT_EQ("", avf::date_obs_text(-1.0));
  EXPECT_EQ("", avf::date_obs_text(2973484.0));
}

TEST(MjdCalendarText, RoundsToTheMillisecond) {
  EXPECT_EQ("2023-06-05 20:24:00.000", avf::mjd_calendar_text(60100.85));
  EXPECT_EQ("2023-06-05 22:48:00.000", avf::mjd_calendar_text(60100.95));
  EXPECT_EQ("2023-06-05T20:24:00.000Z", avf::mjd_iso_text(60100.85));
}

} // namespace
