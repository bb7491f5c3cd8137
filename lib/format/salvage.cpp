#include "salvage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "diag.h"

namespace avf {

namespace {

constexpr double RAD = 0.017453292519943295; // pi/180: the header states angles in degrees
constexpr std::size_t LINE = 80;             // a header text line, its newline included
constexpr std::string_view END_LINE = "END_OF_HEADER";

bool printable(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7e; }

// A text field of the scan record: printable up to its NUL, which it has
// unless it fills the field.
bool printable_field(const char *f, std::size_t n, bool may_be_empty) {
  std::size_t i = 0;
  for (; i < n && f[i]; ++i)
    if (!printable(f[i])) return false;
  return i > 0 || may_be_empty;
}

bool sound_text_fields(const ScanInfoType &s) {
  return printable_field(s.proj.code, sizeof s.proj.code, false) &&
         printable_field(s.proj.observer, sizeof s.proj.observer, true) &&
         printable_field(s.proj.title, sizeof s.proj.title, true) &&
         printable_field(s.source.object, sizeof s.source.object, false);
}

// The first blank-delimited word of a text field, as a header line's value
// shows it to the reader.
std::string first_word(const char *f, std::size_t n) {
  std::string_view v(f, std::find(f, f + n, '\0') - f);
  const std::size_t from = v.find_first_not_of(" \t\n\r\f\v");
  if (from == v.npos) return "";
  v.remove_prefix(from);
  return std::string(v.substr(0, v.find_first_of(" \t\n\r\f\v")));
}

// A text value into a record's field: cut to the field, NUL-terminated
// where it leaves room.
template <std::size_t N> void put_field(char (&field)[N], const char *text) {
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// The day a proleptic Gregorian date falls on, counted from MJD 0.
long long mjd_day(long long year, long long month, long long day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yoe = year - era * 400;
  const long long doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 40587;
}

// The scan time that DATE-OBS states, in seconds from the reference epoch;
// 0 where the date is no day of the years 1 to 9999 or the time does not
// fit the record.
float scan_time(const ScanHdr &sh, double mjd_ref) {
  if (sh.year < 1 || sh.year > 9999 || sh.month < 0 || sh.month > 11 || sh.day < 1 || sh.day > 31) return 0.0f;
  const double t = (static_cast<double>(mjd_day(sh.year, sh.month + 1, sh.day)) - mjd_ref) * 86400.0 + sh.ist;
  return std::isfinite(t) && std::fabs(t) <= std::numeric_limits<float>::max() ? static_cast<float>(t) : 0.0f;
}

// A number as a header line shows it ("%f") and the reader takes it back.
double shown(double v) {
  char b[512];
  std::snprintf(b, sizeof b, "%f", v);
  return std::strtod(b, nullptr);
}

// A frequency as the header line shows it: cut to an int; no number where
// it does not fit one.
double shown_int(double v) {
  return std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0 ? static_cast<double>(static_cast<int>(v))
                                                                   : std::nan("");
}

// One value a scan header's text states of its scan record: whether the
// record holds it, and how the record takes it from the text.
struct StatedValue {
  bool (*holds)(const ScanInfoType &, const ScanHdr &);
  void (*take)(ScanInfoType &, const ScanHdr &);
};

template <std::size_t N> bool same_word(const char (&field)[N], const char *text) {
  return first_word(field, N) == text;
}

bool same_pair(const double (&r)[2], const double (&t)[2], double (*as_shown)(double)) {
  return as_shown(r[0]) == t[0] && as_shown(r[1]) == t[1];
}

// The values of the sub-array section, in its order.
constexpr StatedValue STATED[] = {
    {[](const ScanInfoType &r, const ScanHdr &h) { return r.proj.antmask == h.antmask; },
     [](ScanInfoType &r, const ScanHdr &h) { r.proj.antmask = h.antmask; }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return r.proj.bandmask == h.bandmask; },
     [](ScanInfoType &r, const ScanHdr &h) { r.proj.bandmask = static_cast<uint16_t>(h.bandmask); }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return r.proj.seq == h.seq; },
     [](ScanInfoType &r, const ScanHdr &h) { r.proj.seq = static_cast<uint16_t>(h.seq); }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return same_word(r.proj.title, h.project); },
     [](ScanInfoType &r, const ScanHdr &h) { put_field(r.proj.title, h.project); }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return same_word(r.proj.code, h.code); },
     [](ScanInfoType &r, const ScanHdr &h) { put_field(r.proj.code, h.code); }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return same_word(r.source.object, h.object); },
     [](ScanInfoType &r, const ScanHdr &h) { put_field(r.source.object, h.object); }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return shown(r.source.ra_mean / RAD) == h.ra_date; },
     [](ScanInfoType &r, const ScanHdr &h) { r.source.ra_mean = h.ra_date * RAD; }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return shown(r.source.dec_mean / RAD) == h.dec_date; },
     [](ScanInfoType &r, const ScanHdr &h) { r.source.dec_mean = h.dec_date * RAD; }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return shown(r.source.mjd0) == h.mjd_src; },
     [](ScanInfoType &r, const ScanHdr &h) { r.source.mjd0 = h.mjd_src; }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return shown(r.source.dra / RAD) == h.dra; },
     [](ScanInfoType &r, const ScanHdr &h) { r.source.dra = h.dra * RAD; }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return shown(r.source.ddec / RAD) == h.ddec; },
     [](ScanInfoType &r, const ScanHdr &h) { r.source.ddec = h.ddec * RAD; }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return shown(r.source.ch_width) == h.f_step; },
     [](ScanInfoType &r, const ScanHdr &h) { r.source.ch_width = h.f_step; }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return same_pair(r.source.freq, h.rf, shown_int); },
     [](ScanInfoType &r, const ScanHdr &h) { std::copy(h.rf, h.rf + 2, r.source.freq); }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return same_pair(r.source.first_lo, h.first_lo, shown_int); },
     [](ScanInfoType &r, const ScanHdr &h) { std::copy(h.first_lo, h.first_lo + 2, r.source.first_lo); }},
    {[](const ScanInfoType &r, const ScanHdr &h) { return same_pair(r.source.bb_lo, h.bb_lo, shown_int); },
     [](ScanInfoType &r, const ScanHdr &h) { std::copy(h.bb_lo, h.bb_lo + 2, r.source.bb_lo); }},
    {[](const ScanInfoType &r, const ScanHdr &h) {
       return std::equal(h.net_sign, h.net_sign + MAX_BANDS, r.source.net_sign);
     },
     [](ScanInfoType &r, const ScanHdr &h) { std::copy(h.net_sign, h.net_sign + MAX_BANDS, r.source.net_sign); }},
};

// A whole header line at `at`: 79 printable characters and the newline.
bool whole_line(std::string_view text, std::size_t at) {
  if (at + LINE > text.size() || text[at + LINE - 1] != '\n') return false;
  return std::all_of(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + LINE - 1), printable);
}

// Where the END_OF_HEADER line of a header's text begins, when `text` ends
// with it and the filling after it: NUL bytes, the last of which is the
// text's closing newline (lost with the bytes at its end, perhaps).
std::optional<std::size_t> end_line(std::string_view text) {
  for (const bool closing_newline : {false, true}) {
    std::size_t e = text.size();
    if (closing_newline) {
      if (e == 0 || text[e - 1] != '\n') continue;
      --e;
    }
    while (e > 0 && text[e - 1] == '\0') --e;
    if (e >= LINE && whole_line(text, e - LINE) && text.substr(e - LINE).starts_with(END_LINE)) return e - LINE;
  }
  return std::nullopt;
}

// DATE-OBS of what is left of a lost header's text: `text` ends where its
// scan record begins. Only the unbroken run of whole lines before the
// END_OF_HEADER line counts: a line out of step is where bytes were lost or
// where other bytes (data, garbage) stand, and nothing before it is this
// header's text. The first DATE-OBS line of the run counts, as for the reader.
bool date_from_text(std::string_view text, ScanHdr &sh) {
  const std::optional<std::size_t> end = end_line(text);
  if (!end) return false;
  std::optional<std::size_t> found;
  for (std::size_t at = *end; at >= LINE && whole_line(text, at - LINE); at -= LINE)
    if (text.substr(at - LINE).starts_with("DATE-OBS=")) found = at - LINE;
  if (!found) return false;
  std::string_view value =
      text.substr(*found + static_cast<std::size_t>(VALOFF), LINE - 1 - static_cast<std::size_t>(VALOFF));
  value.remove_prefix(std::min(value.size(), value.find_first_not_of(' ')));
  value = value.substr(0, value.find_last_not_of(' ') + 1);
  if (value.empty()) return false;
  std::snprintf(sh.date_obs, sizeof sh.date_obs, "%.*s", static_cast<int>(value.size()), value.data());
  MessageCapture quiet; // a text that is no date is simply not taken
  return decompose_date(&sh) == 0;
}

// DATE-OBS of the reference epoch plus the scan time. The scan time is on the
// time scale of the data records' time stamps, seconds from the epoch, which
// is also how the merge shifts it; T_UNIT, the correlator's time unit
// (microseconds in files whose record times are seconds), does not scale it.
bool date_from_epoch(double mjd_ref, float t, ScanHdr &sh) {
  const std::string text = date_obs_text(mjd_ref + static_cast<double>(t) / 86400.0);
  if (text.empty()) return false;
  std::snprintf(sh.date_obs, sizeof sh.date_obs, "%s", text.c_str());
  MessageCapture quiet;
  return decompose_date(&sh) == 0;
}

} // namespace

CivilDate civil_date(long long mjd_day) {
  // Days since 1970-01-01 (MJD 40587), shifted to 0000-03-01.
  const long long z = mjd_day - 40587 + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, doy - (153 * mp + 2) / 5 + 1};
}

std::string date_obs_text(double mjd) {
  // From MJD 0 (17 November 1858) to the end of the year 9999.
  if (!std::isfinite(mjd) || mjd < 0 || mjd >= 2973484) return "";
  static const char *const WD[] = {"Wed", "Thu", "Fri", "Sat", "Sun", "Mon", "Tue"}; // MJD 0 was a Wednesday
  static const char *const MON[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long days = static_cast<long>(mjd);
  // To the nearest microsecond first, then cut to whole seconds: an epoch
  // such as 60100.85 (20:24:00) is held as a double a little below it, and
  // cutting that straight to seconds would give 20:23:59.
  constexpr long long DAY_US = 86400LL * 1000000;
  long long us = std::llround((mjd - static_cast<double>(days)) * static_cast<double>(DAY_US));
  if (us >= DAY_US) us -= DAY_US, ++days;
  if (days >= 2973484) return "";
  const CivilDate c = civil_date(days);
  const long long secs = us / 1000000;
  const int hh = static_cast<int>(secs / 3600), mm = static_cast<int>(secs / 60 % 60), ss = static_cast<int>(secs % 60);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02lld %02d:%02d:%02d %lld", WD[((days % 7) + 7) % 7], MON[c.month - 1], c.day,
                hh, mm, ss, c.year);
  return buf;
}

bool sound_scan_text(const ScanInfoType &s) { return sound_text_fields(s); }

bool sound_scan_record(const ScanInfoType &s) {
  const SourceParType &p = s.source;
  const double shown[] = {p.mjd0,        p.ra_mean,     p.dec_mean, p.dra,      p.ddec,     p.freq[0], p.freq[1],
                          p.first_lo[0], p.first_lo[1], p.bb_lo[0], p.bb_lo[1], p.ch_width, p.ra_app,  p.dec_app};
  return sound_text_fields(s) && std::isfinite(s.t) &&
         std::all_of(std::begin(shown), std::end(shown), [](double v) { return std::isfinite(v); });
}

bool record_names_text(const ScanInfoType &s, const ScanHdr &sh) {
  return first_word(s.source.object, sizeof s.source.object) == sh.object &&
         first_word(s.proj.code, sizeof s.proj.code) == sh.code;
}

ScanInfoType scan_record_from_text(const ScanHdr &sh, const AvfInfo &info, const ScanInfoType &read) {
  const std::size_t holds = static_cast<std::size_t>(
      std::count_if(std::begin(STATED), std::end(STATED), [&](const StatedValue &v) { return v.holds(read, sh); }));
  if (2 * holds >= std::size(STATED)) {
    // The header's own record, damaged in places: what the text does not
    // state is kept as read.
    ScanInfoType s = read;
    for (const StatedValue &v : STATED)
      if (!v.holds(s, sh)) v.take(s, sh);
    return s;
  }
  ScanInfoType s{};
  for (const StatedValue &v : STATED) v.take(s, sh);
  s.t = scan_time(sh, info.corr.daspar.mjd_ref);
  if (scan_record_version1(info.lhdr.version, sh)) {
    s.source.ra_app = s.source.ra_mean;
    s.source.dec_app = s.source.dec_mean;
  }
  return s;
}

std::optional<RebuiltScan> rebuild_scan_header(int fd, long long pos, const AvfInfo &info, long long text_from) {
  const long long recl = info.recl;
  struct stat st;
  if (recl < static_cast<long long>(sizeof(ScanInfoType)) || fstat(fd, &st) != 0) return std::nullopt;
  const long long data_from = static_cast<long long>(info.lrecs) * recl;
  if (pos < data_from || pos + recl > static_cast<long long>(st.st_size)) return std::nullopt;
  std::vector<unsigned char> rec(static_cast<std::size_t>(recl));
  if (pread(fd, rec.data(), rec.size(), static_cast<off_t>(pos)) != static_cast<ssize_t>(rec.size()))
    return std::nullopt;
  if (std::memcmp(rec.data(), "DATA", 4) == 0 || std::memcmp(rec.data(), "SCAN", 4) == 0) return std::nullopt;
  for (std::size_t i = sizeof(ScanInfoType); i < rec.size(); ++i)
    if (rec[i] != 0) return std::nullopt;

  RebuiltScan r;
  std::memcpy(&r.entry.scan, rec.data(), sizeof(ScanInfoType));
  // The text fields are where they are in either arrangement and byte order.
  if (!sound_text_fields(r.entry.scan)) return std::nullopt;

  // The lost header's own text records, as many as the input's scan headers
  // hold; DATE-OBS stands near their end: at most 1 MiB of them is read,
  // whatever the counts claim.
  const long long text_recs = info.srecs > info.sbrecs ? info.srecs - info.sbrecs : 0;
  const long long first = std::max({data_from, text_from, pos - std::min(text_recs, 64LL) * recl, pos - (1LL << 20)});
  std::vector<char> text(static_cast<std::size_t>(std::max(pos - first, 0LL)));
  ScanHdr &sh = r.entry.shdr;
  r.date_from_text =
      !text.empty() &&
      pread(fd, text.data(), text.size(), static_cast<off_t>(first)) == static_cast<ssize_t>(text.size()) &&
      date_from_text(std::string_view(text.data(), text.size()), sh);
  // The scan record is in the file's byte order and, in files of the first
  // format version, in its first arrangement, which follows from the date.
  // It is converted as the scan header reader converts one: arrangement
  // first, byte order after.
  const bool flip = info.data_byte_order != info.local_byte_order;
  ScanInfoType local = r.entry.scan;
  if (flip) flipScanInfo(&local);
  if (!r.date_from_text && !date_from_epoch(info.corr.daspar.mjd_ref, local.t, sh)) return std::nullopt;
  scan1_to_scan2(&r.entry, info.lhdr.version);
  if (flip) flipScanInfo(&r.entry.scan);
  if (!sound_scan_record(r.entry.scan)) return std::nullopt;
  std::snprintf(sh.object, sizeof sh.object, "%.*s", static_cast<int>(sizeof r.entry.scan.source.object),
                r.entry.scan.source.object);
  return r;
}

} // namespace avf
