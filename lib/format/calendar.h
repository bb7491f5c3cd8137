// Dates of the format in the calendar: a modified Julian date, and a scan's
// DATE-OBS, as text for reports.
#ifndef AVF_CALENDAR_H
#define AVF_CALENDAR_H

#include <string>

#include "avf.h"

namespace avf {

// "YYYY-MM-DD hh:mm:ss.sss" of a modified Julian date, to the millisecond;
// "" when it falls outside the years 1 to 9999 (or is no number).
std::string mjd_calendar_text(double mjd);
// The same in ISO 8601 (UTC): "YYYY-MM-DDThh:mm:ss.sssZ", or "".
std::string mjd_iso_text(double mjd);
// A scan's DATE-OBS (its year, month, day and seconds of the day) in ISO 8601
// (UTC), in whole seconds; "" when they are no date of the years 1 to 9999.
std::string date_obs_iso_text(const ScanHdr &h);

} // namespace avf

#endif
