/*
 * Renders a modified Julian date, or a scan header's date fields, as calendar text, returning ""
 * for anything that is no date of the years 1 to 9999.
 */
#include "calendar.h"

#include <cmath>

#include "salvage.h"
#include "textf.h"

namespace avf {

std::string mjd_calendar_text(double mjd) {
  if (!std::isfinite(mjd) || mjd < -678575.0 || mjd > 2973483.0) return ""; // years 1 to 9999
  double whole = std::floor(mjd);
  // Rounding to milliseconds can reach a whole day (a fraction of 0.9999999999 gives 86400000), so
  // the next step carries it into the day count.
  long long ms = std::llround((mjd - whole) * 86400000.0);
  long long days = static_cast<long long>(whole);
  if (ms >= 86400000LL) ms -= 86400000LL, ++days;
  const CivilDate c = civil_date(days);
  return textf("%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", c.year, c.month, c.day, ms / 3600000,
               ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

std::string mjd_iso_text(double mjd) {
  std::string date = mjd_calendar_text(mjd);
  if (date.empty()) return date;
  // Index 10 is the blank between date and time.
  date[10] = 'T';
  return date + "Z";
}

namespace {
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
} // namespace

std::string date_obs_iso_text(const ScanHdr &h) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The header's month is zero-based (0 to 11) and is printed plus one.
  if (h.year < 1 || h.year > 9999 || h.month < 0 || h.month > 11 || h.day < 1) return "";
  if (h.day > DAYS[h.month] + (h.month == 1 && leap_year(h.year))) return "";
  // Written negated so that NaN is rejected too.
  if (!(h.ist >= 0 && h.ist < 86400)) return "";
  const int s = static_cast<int>(h.ist);
  return textf("%04d-%02d-%02dT%02d:%02d:%02dZ", h.year, h.month + 1, h.day, s / 3600, s / 60 % 60, s % 60);
}

} // namespace avf
