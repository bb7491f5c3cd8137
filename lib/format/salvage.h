// What the repair walk recognises in a damaged file beyond the records the
// format places: a scan record that survived the loss of its scan header's
// text, and the dates a rebuilt header takes.
#ifndef AVF_SALVAGE_H
#define AVF_SALVAGE_H

#include <optional>
#include <string>

#include "avf.h"
#include "signature.h"

namespace avf {

// The calendar date of a day counted from MJD 0 (17 November 1858).
struct CivilDate {
  long long year, month, day; // month from 1
};
CivilDate civil_date(long long mjd_day);

// DATE-OBS of a modified Julian date, as the acquisition writes it
// ("Sat Feb 25 00:00:00 2023"): the time of day rounded to the nearest
// microsecond, then cut to whole seconds; "" where the date is not a number
// of a plausible size.
std::string date_obs_text(double mjd);

// Whether a scan record (local byte order, reference arrangement) reads as
// one the acquisition wrote: its text fields printable and NUL-terminated
// unless they fill their field, the project code and the source name not
// empty, and every number a header line shows of it finite.
bool sound_scan_record(const ScanInfoType &s);
// Its text fields alone, which read alike in either byte order and either
// arrangement of the record.
bool sound_scan_text(const ScanInfoType &s);

// Whether a scan record names the source and the project code that a scan
// header's text states (OBJECT and CODE, the first word of each).
bool record_names_text(const ScanInfoType &s, const ScanHdr &sh);

// The scan record (local byte order, reference arrangement) to write for a
// scan header whose text reads but whose own record `read` is not sound: it
// holds every value the text states (project, code, source, masks, SEQ,
// coordinates and their rates, frequencies, channel width, net signs). Where
// `read` holds at least half of those values, it is the header's own record
// damaged in places: only the values it does not hold are taken from the
// text, and the rest of it (observer, flux, apparent coordinates, scan time,
// status) is kept as read. Otherwise it is no record of this header, and
// nothing of it is kept: the scan time follows from DATE-OBS and the file's
// reference epoch, what the text does not state is zero, except that a record
// of the first version, which stores one pair of coordinates for both, gets
// the text's pair twice.
ScanInfoType scan_record_from_text(const ScanHdr &sh, const AvfInfo &info, const ScanInfoType &read);

// A scan header rebuilt from the scan record that survived its loss.
struct RebuiltScan {
  ScanHdrTab entry{};          // scan record (local order, reference arrangement), DATE-OBS and its parts
  bool date_from_text = false; // DATE-OBS read from what is left of the header text, else from the epoch
};

// The record of info.recl bytes at byte `pos` of the input open on fd, taken
// as a scan record when it is a sound one (sound_scan_record) with no "DATA"
// or "SCAN" signature, every byte after its 320 zero, and a date that is
// known. Garbage, an all-zero record or a data record is never taken.
//
// The date is DATE-OBS of what is left of the lost header's text: the run of
// whole header lines that ends, with END_OF_HEADER and the filling, right
// before the scan record, within the records a scan header's text holds and
// not before byte `text_from` (where the bytes the walk has not taken begin:
// anything before belongs to another header or to data). Else it is the
// file's reference epoch plus the scan record's time.
std::optional<RebuiltScan> rebuild_scan_header(int fd, long long pos, const AvfInfo &info, long long text_from);

} // namespace avf

#endif
