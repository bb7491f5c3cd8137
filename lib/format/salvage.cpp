#include "salvage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "diag.h"

namespace avf {

namespace {

// A text field of the scan record: printable up to its NUL, which it has
// unless it fills the field.
bool printable_field(const char *f, std::size_t n, bool may_be_empty) {
  std::size_t i = 0;
  for (; i < n && f[i]; ++i)
    if (static_cast<unsigned char>(f[i]) < 0x20 || static_cast<unsigned char>(f[i]) > 0x7e) return false;
  return i > 0 || may_be_empty;
}

} // namespace

bool sound_scan_record(const ScanInfoType &s) {
  return printable_field(s.proj.code, sizeof s.proj.code, false) &&
         printable_field(s.proj.observer, sizeof s.proj.observer, true) &&
         printable_field(s.proj.title, sizeof s.proj.title, true) &&
         printable_field(s.source.object, sizeof s.source.object, false);
}

namespace {

// DATE-OBS in header text before the scan record: the last such line in
// `text`, when it names a month.
bool date_from_text(const std::vector<char> &text, ScanHdr &sh) {
  static const char KEY[] = "DATE-OBS= ";
  std::size_t found = std::string::npos;
  for (std::size_t at = 0; at + sizeof KEY - 1 <= text.size(); ++at)
    if ((at == 0 || text[at - 1] == '\n') && std::memcmp(text.data() + at, KEY, sizeof KEY - 1) == 0) found = at;
  if (found == std::string::npos) return false;
  std::size_t from = found + sizeof KEY - 1, to = from;
  while (to < text.size() && text[to] != '\n' && to - from < VALLEN) ++to;
  while (to > from && text[to - 1] == ' ') --to;
  std::string value(text.data() + from, to - from);
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  std::snprintf(sh.date_obs, sizeof sh.date_obs, "%s", value.c_str());
  MessageCapture quiet; // a text that is no date is simply not taken
  return !value.empty() && decompose_date(&sh) == 0;
}

bool date_from_epoch(double mjd, ScanHdr &sh) {
  const std::string text = date_obs_text(mjd);
  if (text.empty()) return false;
  std::snprintf(sh.date_obs, sizeof sh.date_obs, "%s", text.c_str());
  MessageCapture quiet;
  return decompose_date(&sh) == 0;
}

} // namespace

std::optional<int> decimal(const unsigned char *s, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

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

std::optional<SignatureFields> signature_fields(const unsigned char *rec) {
  if (std::memcmp(rec, "DATA", 4) != 0) return std::nullopt;
  const std::optional<int> scan = decimal(rec + 4, 4), r = decimal(rec + 9, 5);
  if (!scan || !r) return std::nullopt;
  return SignatureFields{*scan, *r, rec[8] == '.'};
}

std::optional<DataSignature> data_signature(const unsigned char *rec) {
  const std::optional<SignatureFields> f = signature_fields(rec);
  if (!f || !f->dot) return std::nullopt;
  return DataSignature{f->scan, f->rec};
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

std::optional<RebuiltScan> rebuild_scan_header(int fd, long long pos, const AvfInfo &info) {
  const long long recl = info.recl;
  struct stat st;
  if (recl < static_cast<long long>(sizeof(ScanInfoType)) || fstat(fd, &st) != 0) return std::nullopt;
  if (pos < static_cast<long long>(info.lrecs) * recl || pos + recl > static_cast<long long>(st.st_size))
    return std::nullopt;
  std::vector<unsigned char> rec(static_cast<std::size_t>(recl));
  if (pread(fd, rec.data(), rec.size(), static_cast<off_t>(pos)) != static_cast<ssize_t>(rec.size()))
    return std::nullopt;
  if (std::memcmp(rec.data(), "DATA", 4) == 0 || std::memcmp(rec.data(), "SCAN", 4) == 0) return std::nullopt;
  for (std::size_t i = sizeof(ScanInfoType); i < rec.size(); ++i)
    if (rec[i] != 0) return std::nullopt;

  RebuiltScan r;
  std::memcpy(&r.entry.scan, rec.data(), sizeof(ScanInfoType));
  if (!sound_scan_record(r.entry.scan)) return std::nullopt;

  // The header's text records, as many as the input's scan headers hold,
  // where the file has them after its global header.
  // DATE-OBS stands among the header's text lines, at their start: at most
  // the first 1 MiB of them is read, whatever the counts claim.
  const long long text_recs = info.srecs > info.sbrecs ? info.srecs - info.sbrecs : 0;
  const long long first = std::max(static_cast<long long>(info.lrecs) * recl, pos - std::min(text_recs, 64LL) * recl);
  std::vector<char> text(static_cast<std::size_t>(std::min(pos - first, 1LL << 20)));
  ScanHdr &sh = r.entry.shdr;
  r.date_from_text =
      !text.empty() &&
      pread(fd, text.data(), text.size(), static_cast<off_t>(first)) == static_cast<ssize_t>(text.size()) &&
      date_from_text(text, sh);
  // The scan record is in the file's byte order and, in files of the first
  // format version, in its first arrangement, which follows from the date.
  // It is converted as the scan header reader converts one: arrangement
  // first, byte order after.
  const bool flip = info.data_byte_order != info.local_byte_order;
  ScanInfoType local = r.entry.scan;
  if (flip) flipScanInfo(&local);
  if (!r.date_from_text && !date_from_epoch(info.corr.daspar.mjd_ref + static_cast<double>(local.t) / 86400.0, sh))
    return std::nullopt;
  scan1_to_scan2(&r.entry, info.lhdr.version);
  if (flip) flipScanInfo(&r.entry.scan);
  std::snprintf(sh.object, sizeof sh.object, "%.*s", static_cast<int>(sizeof r.entry.scan.source.object),
                r.entry.scan.source.object);
  return r;
}

} // namespace avf
