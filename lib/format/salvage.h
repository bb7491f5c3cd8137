// What the repair walk recognises in a damaged file beyond the records the
// format places: a data record's signature taken apart, and a scan record
// that survived the loss of its scan header's text.
#ifndef AVF_SALVAGE_H
#define AVF_SALVAGE_H

#include <optional>
#include <string>

#include "avf.h"

namespace avf {

// The number that n decimal digits at s spell, when all n are digits.
std::optional<int> decimal(const unsigned char *s, int n);

// The calendar date of a day counted from MJD 0 (17 November 1858).
struct CivilDate {
  long long year, month, day; // month from 1
};
CivilDate civil_date(long long mjd_day);

// A data record's signature taken apart: "DATA", four digits, one byte that
// separates them (the "." of a sound signature), five digits. The three
// blanks after them are not looked at.
struct SignatureFields {
  int scan = 0, rec = 0;
  bool dot = false; // the separator is the "."
};
// The fields of the 14 bytes at rec, when they begin with "DATA" and their
// nine number characters are digits, whatever byte separates the numbers.
std::optional<SignatureFields> signature_fields(const unsigned char *rec);

// The numbers of a sound data signature: "DATA", four digits, ".", five
// digits.
struct DataSignature {
  int scan = 0, rec = 0;
};
std::optional<DataSignature> data_signature(const unsigned char *rec);

// DATE-OBS of a modified Julian date, as the acquisition writes it
// ("Sat Feb 25 00:00:00 2023"): the time of day rounded to the nearest
// microsecond, then cut to whole seconds; "" where the date is not a number
// of a plausible size.
std::string date_obs_text(double mjd);

// A scan header rebuilt from the scan record that survived its loss.
struct RebuiltScan {
  ScanHdrTab entry{};          // scan record (local order, reference arrangement), DATE-OBS and its parts
  bool date_from_text = false; // DATE-OBS read from what is left of the header text, else from the epoch
};

// Whether a scan record's text fields read as those of a real one:
// printable and NUL-terminated, source name and project code not empty.
bool sound_scan_record(const ScanInfoType &s);

// The record of info.recl bytes at byte `pos` of the input open on fd, taken
// as a scan record when it is a sound one: no "DATA" or "SCAN" signature,
// its text fields printable and NUL-terminated (source name and code not
// empty), every byte after its 320 zero, and a date that is known: DATE-OBS
// in the records of header text before it, or else the file's reference
// epoch plus the scan record's time. Garbage, an all-zero record or a data
// record is never taken.
std::optional<RebuiltScan> rebuild_scan_header(int fd, long long pos, const AvfInfo &info);

} // namespace avf

#endif
