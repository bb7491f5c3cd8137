// avfinfo's check of one file.
//
// The file is walked forwards record by record: every data record signature
// must carry the scan number and the next record number, every record must
// start on its boundary, every scan header must be readable and the file
// must end with a whole record. The scan table is also built from the end of
// the file, as the merge tool builds it. The file is intact only when
// avfmend would copy it byte for byte (in the other byte order: convert it
// exactly; hdrdiff.h says how the headers it renders are compared), avfmerge
// can index it and the records' areas lie within them (layout.h). With -q
// only the table from the end is built (a few reads per scan, fast on any
// size); when it accounts for every byte the verdict is "indexes cleanly",
// and otherwise the file is walked as above.
//
// Output (standard output), in this order:
//
//   File        : NAME
//   Size        : BYTES bytes = N records of RECL bytes[ + B bytes]
//   Header recs : global H (B binary), scan S (SB binary)
//   VERSION     : header VERSION text
//   Record      : version V (2, 3, 4, or 0 for the reference layout), TEXT
//   Byte order  : big-endian|little-endian (BYTE_SEQ TEXT), as this host|this host is ...
//   Antennas    : N (NAMES of the antenna mask)
//   Samplers    : N
//   Baselines   : N
//   Channels    : N
//   Epoch       : MJD M = YYYY-MM-DD hh:mm:ss.sss
//   Integration : S s per record (AVF A x STATIME T usec)
//   (blank line)
//   Scan  Object        DATE-OBS                  Records  First record  Byte offset
//   one line per scan: number, object, DATE-OBS, data records, record number
//   and byte offset of the first record of its scan header ("?" and
//   "(header unreadable)" for a scan whose header cannot be read)
//   (blank line)
//   Index       : from the end: TEXT        (only when the table from the end
//                                            fails or does not fit the file)
//   Fault N: byte offset O (record R): WHAT
//     avfmend: WHAT THE REPAIR TOOL IS EXPECTED TO DO WITH IT
//   Note: TEXT
//   Verdict: intact (S scans, D data records; every record checked)
//   Verdict: indexes cleanly (S scans, D data records; ...)   (with -q)
//   Verdict: damaged (N faults); avfmend is expected to recover it[ in part]
//   Verdict: unreadable
//
// "record R" is the record of the file in which byte offset O lies, counting
// records of RECL bytes from 0 at the start of the file. Exit status: 0
#include "check.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "avf.h"
#include "diag.h"
#include "hdrdiff.h"
#include "layout.h"
#include "lines.h"
#include "mend.h"
#include "recio.h"
#include "salvage.h"
#include "textf.h"

namespace avf {
namespace {

enum Status { INTACT = CHECK_INTACT, UNREADABLE = CHECK_UNREADABLE, DAMAGED = CHECK_DAMAGED };

// ---- Where a file's report goes ----

// The report of the check under way on this thread, which check_file hands
// back whole: its caller decides when it is printed (avfinfo prints the
// reports of files checked side by side in the order of their names).
struct Printed {
  std::string out, err;
};
thread_local Printed *printed = nullptr;

// A line of the report (standard output), or of its messages (standard error).
void outf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void outf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vappend(printed->out, fmt, ap);
  va_end(ap);
}
void errf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void errf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vappend(printed->err, fmt, ap);
  va_end(ap);
}

// ---- Small text helpers ----

// A text from the file, fit to print: at most `max` characters, control
// characters and bytes outside ASCII as "?".
std::string printable(const char *s, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < max && s[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string signature(long long scan, long long rec) { return textf("DATA%04lld.%05lld", scan, rec); }

// The library's messages of a scope, as one line of reason: lines joined by
// "; ", without the last newline, at most 400 printable characters.
class ReasonCapture {
public:
  std::string finish() {
    std::string text = cap_.take();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (std::size_t i = 0; (i = text.find('\n', i)) != std::string::npos;) text.replace(i, 1, "; ");
    return printable(text.c_str(), 400);
  }

private:
  MessageCapture cap_;
};

// ---- Header summary ----

// Calendar date and time of a modified Julian date, or "" when it has none.
std::string calendar(double mjd) {
  if (!std::isfinite(mjd) || mjd < -678575.0 || mjd > 2973483.0) return ""; // years 1 to 9999
  double whole = std::floor(mjd);
  long long ms = std::llround((mjd - whole) * 86400000.0);
  long long days = static_cast<long long>(whole);
  if (ms >= 86400000LL) ms -= 86400000LL, ++days;
  const CivilDate c = civil_date(days);
  return textf("%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", c.year, c.month, c.day, ms / 3600000,
               ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// The reference epoch in ISO 8601 (UTC), to the millisecond as the report
// gives it; "" when it has no calendar date.
std::string iso_epoch(double mjd) {
  std::string date = calendar(mjd);
  if (date.empty()) return date;
  date[10] = 'T';
  return date + "Z";
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A scan's DATE-OBS in ISO 8601 (UTC), in the whole seconds it holds; ""
// when the file's text is no date of the years 1 to 9999.
std::string iso_date_obs(const ScanHdr &h) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (h.year < 1 || h.year > 9999 || h.month < 0 || h.month > 11 || h.day < 1) return "";
  if (h.day > DAYS[h.month] + (h.month == 1 && leap_year(h.year))) return "";
  if (!(h.ist >= 0 && h.ist < 86400)) return "";
  const int s = static_cast<int>(h.ist);
  return textf("%04d-%02d-%02dT%02d:%02d:%02dZ", h.year, h.month + 1, h.day, s / 3600, s / 60 % 60, s % 60);
}

const char *order_name(int order) { return order == BigEndian ? "big-endian" : "little-endian"; }

void print_header(const char *name, const AvfInfo &info, long long size) {
  const AvfHdr &h = info.lhdr;
  const long long recl = info.recl;
  outf("File        : %s\n", name);
  outf("Size        : %lld bytes = %lld records of %lld bytes", size, size / recl, recl);
  if (size % recl) outf(" + %lld bytes", size % recl);
  outf("\n");
  outf("Header recs : global %d (%d binary), scan %d (%d binary)\n", info.lrecs, info.lbrecs, info.srecs, info.sbrecs);
  outf("VERSION     : %s\n", printable(h.old_version, VALLEN).c_str());
  outf("Record      : version %d, %s\n", corr_read_version(h.old_version), printable(h.version, VALLEN).c_str());
  outf("Byte order  : %s (BYTE_SEQ %s), ", order_name(info.data_byte_order), printable(h.byte_seq, VALLEN).c_str());
  if (info.data_byte_order == info.local_byte_order)
    outf("as this host\n");
  else
    outf("this host is %s\n", order_name(info.local_byte_order));
  std::string names;
  const uint32_t mask = static_cast<uint32_t>(info.corr.daspar.antmask);
  for (int a = 0; a < MAX_ANTS; ++a)
    if (mask & (1u << a)) names += (names.empty() ? "" : " ") + printable(info.corr.antenna[a].name, 4);
  outf("Antennas    : %d (%s)\n", h.vinfo.antennas, names.c_str());
  outf("Samplers    : %d\n", h.vinfo.samplers);
  outf("Baselines   : %d\n", h.vinfo.baselines);
  outf("Channels    : %d\n", h.vinfo.channels);
  const double mjd = info.corr.daspar.mjd_ref;
  const std::string date = calendar(mjd);
  outf("Epoch       : MJD %.6f = %s\n", mjd, date.empty() ? "(no calendar date)" : date.c_str());
  const int avf = info.corr.daspar.avf, statime = info.corr.corrpar.statime;
  outf("Integration : %.6f s per record (AVF %d x STATIME %d usec)\n", static_cast<double>(avf) * statime / 1.0e6, avf,
       statime);
}

// ---- The scan table ----

struct ScanRow {
  bool readable = false;
  std::string object, date;
  std::string iso; // the date in ISO 8601, UTC; "" when DATE-OBS is no calendar date
  long long recs = 0;
  long long offset = 0; // of the first record of the scan header
};

void print_table(const std::vector<ScanRow> &rows, long long recl) {
  outf("\nScan  Object        DATE-OBS                  Records  First record  Byte offset\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ScanRow &r = rows[i];
    outf("%4zu  %-12s  %-24s  %7lld  %12lld  %11lld\n", i, r.readable ? r.object.c_str() : "?",
         r.readable ? r.date.c_str() : "(header unreadable)", r.recs, r.offset / recl, r.offset);
  }
  outf("\n");
}

ScanRow row_from(const ScanHdrTab &e, long long offset) {
  ScanRow r;
  r.readable = true;
  r.object = printable(e.shdr.object, 12);
  r.date = printable(e.shdr.date_obs, 24);
  r.iso = iso_date_obs(e.shdr);
  r.recs = e.recs;
  r.offset = offset;
  return r;
}

// ---- Faults ----

// What the repair tool is expected to make of a fault.
enum class Mend { Recovers, InPart };

struct Fault {
  long long at;
  std::string what;
  std::string mend;
  Mend kind;
  const char *tag; // what kind of fault, for scripts
};

// ---- The forward walk ----

constexpr long long SCAN_MOD = 10000, REC_MOD = 100000; // what a signature's fields hold

// A whole data record signature at p: "DATA", four digits, ".", five digits.
bool data_signature(const unsigned char *p, long long &scan, long long &rec) {
  const std::optional<DataSignature> s = avf::data_signature(p);
  if (!s) return false;
  scan = s->scan;
  rec = s->rec;
  return true;
}
// The start of a scan header line: "SCAN" and four digits.
bool scan_signature(const unsigned char *p) { return std::memcmp(p, "SCAN", 4) == 0 && decimal(p + 4, 4).has_value(); }

class Walker {
public:
  Walker(std::FILE *fp, AvfInfo &info, long long size)
      : fp_(fp), info_(info), size_(size), recl_(info.recl), win_(fileno(fp), static_cast<std::size_t>(info.recl)),
        sparse_(static_cast<std::size_t>(info.recl) >= SPARSE_RECORD) {}

  // False when the read-ahead buffer could not be allocated.
  bool run();

  std::vector<ScanRow> rows;
  std::vector<Fault> faults;
  long long data_records = 0;

private:
  enum class Kind { Data, Scan, None };
  struct Found {
    Kind kind = Kind::None;
    long long at = 0, scan = 0, rec = 0;
  };

  bool read_header(long long at, std::string &reason);
  Found search(long long from);
  void data_record(const unsigned char *rec);
  bool numbering_fault(long long s, long long r);
  // Something other than the expected record stands at pos_: find the next
  // signature from `from` on, describe what lies between and go on there.
  // `header_reason` is set when pos_ begins with "SCAN" but is no readable
  // scan header. False at the end of the file.
  bool resync(long long from, const std::string *header_reason);
  void fault(long long at, std::string what, std::string mend, Mend kind, const char *tag) {
    faults.push_back({at, std::move(what), std::move(mend), kind, tag});
  }
  std::string gap_text(long long gap) const;
  std::string shift_text(long long at);
  std::string expected() const { return signature(scan_, next_rec_); }
  // Whether the repair's look back into the last data record taken finds
  // `f`: a data signature inside it that continues the run.
  bool looks_back_to(const Found &f) const {
    unsigned char tag[4];
    return f.kind == Kind::Data && f.at >= last_sig_ + 4 && f.at < last_sig_ + recl_ &&
           pread(fileno(fp_), tag, sizeof tag, static_cast<off_t>(last_sig_)) == 4 &&
           std::memcmp(tag, "DATA", 4) == 0 && ((f.scan == scan_ && f.rec + 1 >= next_rec_) || f.rec == 0);
  }
  bool header_written() const {
    for (const ScanRow &r : rows)
      if (r.readable) return true;
    return false;
  }

  std::FILE *fp_;
  AvfInfo &info_;
  long long size_, recl_;
  RecordWindow win_;
  // Long records are read only where the walk looks at them: the signature.
  bool sparse_;
  long long pos_ = 0;
  long long last_sig_ = 0; // start of the last record or header accepted
  // Scan and record number the next data record's signature should carry:
  // the low digits of the scan's place in the file and of the record's in
  // the scan, as far as the signature's fields hold them.
  long long scan_ = -1;
  long long next_rec_ = 0;
  long long shift_ = 0; // how far records stand from their boundaries now
};

bool Walker::read_header(long long at, std::string &reason) {
  ReasonCapture cap;
  bool ok = fseeko(fp_, static_cast<off_t>(at), SEEK_SET) == 0 && get_scan_hdr(fp_, &info_, 0) == 0;
  reason = cap.finish();
  if (!ok && reason.empty()) reason = "cannot be read";
  return ok;
}

Walker::Found Walker::search(long long from) {
  constexpr long long CHUNK = 1 << 19, OVERLAP = 13;
  Found f;
  for (long long x = from; x < size_;) {
    const long long len = std::min(CHUNK, size_ - x);
    const unsigned char *p = win_.at(x, static_cast<std::size_t>(len));
    if (!p) return f;
    const bool last = x + len >= size_;
    for (long long i = 0; i < len; ++i) {
      if (p[i] != 'D' && p[i] != 'S') continue;
      if (i + 14 > len && !last) break; // looked at again in the next chunk
      long long s = 0, r = 0;
      if (i + 14 <= len && data_signature(p + i, s, r)) return {Kind::Data, x + i, s, r};
      if (i + 8 <= len && scan_signature(p + i)) return {Kind::Scan, x + i, 0, 0};
    }
    if (last) break;
    x += len - OVERLAP;
  }
  return f;
}

std::string Walker::gap_text(long long gap) const {
  if (gap < 0) return textf("%lld bytes missing", -gap);
  std::string t = textf("%lld bytes without a signature", gap);
  if (gap % recl_ == 0) t += textf(" (%lld record%s)", gap / recl_, gap / recl_ == 1 ? "" : "s");
  return t;
}

// Reports a change of the records' distance from their boundaries.
std::string Walker::shift_text(long long at) {
  long long off = at % recl_;
  if (off > recl_ / 2) off -= recl_;
  if (off == shift_) return "";
  shift_ = off;
  if (off == 0) return "; from there on the records are back on their boundaries";
  return textf("; from there on the records stand %lld bytes %s their boundaries", off > 0 ? off : -off,
               off > 0 ? "after" : "before");
}

bool Walker::resync(long long from, const std::string *header_reason) {
  const long long at = pos_;
  const Found f = search(from);
  const long long gap = (f.kind == Kind::None ? size_ : f.at) - at;
  std::string what = header_reason ? "a record beginning with SCAN is no readable scan header (" + *header_reason + ")"
                                   : gap_text(gap);
  // The repair tool searches from where it expected a record, and takes a
  // signature that begins up to 3 bytes before that; after a data record it
  // looks back into it for a record that continues the run.
  const bool mend_finds = f.kind != Kind::None && (f.at >= at - 3 || looks_back_to(f));

  if (f.kind == Kind::None) {
    if (header_reason && at + info_.srecs * recl_ > size_)
      what = textf("the file ends %lld bytes into a scan header", size_ - at);
    else if (!header_reason)
      what += " up to the end of the file";
    fault(at, what, "copies everything before it, then stops with status 1", Mend::InPart, "no signature to the end");
    return false;
  }
  if (f.kind == Kind::Scan) {
    what += header_reason ? "" : " before the scan header at byte offset " + std::to_string(f.at);
    what += shift_text(f.at);
    if (mend_finds)
      fault(at, what, "skips it and goes on with the next scan header", Mend::Recovers,
            header_reason ? "unreadable scan header" : "bytes without a signature");
    else
      fault(at, what, "misses the scan header after it: that scan's data goes to the scan before", Mend::InPart,
            header_reason ? "unreadable scan header" : "bytes without a signature");
    pos_ = f.at;
    return true;
  }
  // A data record.
  const std::string found = signature(f.scan, f.rec);
  const long long next_index = static_cast<long long>(rows.size()), next_scan = next_index % SCAN_MOD;
  std::string mend;
  Mend kind = Mend::Recovers;
  const char *tag = header_reason ? "unreadable scan header" : "bytes without a signature";
  if (f.scan == scan_ && f.rec >= next_rec_) {
    const long long lost = f.rec - next_rec_;
    if (header_reason)
      what += lost ? " in place of " + expected() : " before " + found;
    else if (lost > 0 && gap == lost * recl_)
      what += " in place of " + expected() + (lost > 1 ? " to " + signature(scan_, f.rec - 1) : "");
    else {
      what += " before " + found;
      if (lost > 0) what += textf("; %lld data record%s missing", lost, lost == 1 ? "" : "s");
    }
    mend = "recovers the scan: its records go on";
  } else if (f.scan == next_scan && f.scan != scan_) {
    if (!header_reason)
      what += gap == info_.srecs * recl_
                  ? " in place of the scan header of scan " + std::to_string(next_index)
                  : " before " + found + ": the scan header of scan " + std::to_string(next_index) + " is missing";
    else
      what = "the scan header of scan " + std::to_string(next_index) + " is unreadable (" + *header_reason + ")";
    if (f.rec != 0) what += "; its first data record is " + found;
    ScanRow r;
    r.offset = at;
    rows.push_back(r);
    tag = header_reason ? "unreadable scan header" : "missing scan header";
    if (rebuild_scan_header(fileno(fp_), f.at - recl_, info_)) {
      mend = "rebuilds the scan header of scan " + std::to_string(next_index) +
             " from its scan record: its data stay in their own scan";
    } else {
      kind = Mend::InPart;
      mend = header_written() ? "keeps the data of scan " + std::to_string(next_index) + " but appends it to scan " +
                                    std::to_string(next_index - 1)
                              : "writes the data of scan " + std::to_string(next_index) +
                                    " at the start of the first scan whose header it can read";
    }
  } else {
    what += " before " + found + ", where " + expected() + " was expected";
    mend = "renumbers the records after it";
  }
  what += shift_text(f.at);
  if (!mend_finds) {
    mend += "; it misses " + found + ", whose signature begins before its boundary";
    kind = Mend::InPart;
  }
  if (rows.empty()) { // data before any scan header at all
    ScanRow r;
    r.offset = at;
    rows.push_back(r);
  }
  fault(at, what, mend, kind, tag);
  scan_ = f.scan;
  next_rec_ = f.rec;
  pos_ = f.at;
  return true;
}

// A data record at pos_ carries the signature (s, r) where another was
// expected. True when the numbering goes on from (s, r); false when only this
// signature is damaged, because the next record carries the number that
// follows the one expected here.
bool Walker::numbering_fault(long long s, long long r) {
  long long ns = 0, nr = 0;
  const unsigned char *next = pos_ + recl_ + 14 <= size_ ? win_.at(pos_ + recl_, 14) : nullptr;
  const std::string what = signature(s, r) + " where " + expected() + " was expected";
  if (next && data_signature(next, ns, nr) && ns == scan_ && nr == (next_rec_ + 1) % REC_MOD) {
    fault(pos_, what + ": a damaged signature", "renumbers it", Mend::Recovers, "damaged signature");
    return false;
  }
  const long long next_index = static_cast<long long>(rows.size()), next_scan = next_index % SCAN_MOD;
  if (s == scan_ && r > next_rec_) {
    fault(pos_, what + textf(": %lld data record%s missing", r - next_rec_, r - next_rec_ == 1 ? "" : "s"),
          "renumbers the records after it", Mend::Recovers, "missing data records");
  } else if (s == next_scan && r == 0) {
    fault(pos_, what + ": the scan header of scan " + std::to_string(next_index) + " is missing",
          "keeps the data of scan " + std::to_string(next_index) + " but appends it to scan " +
              std::to_string(next_index - 1),
          Mend::InPart, "missing scan header");
    ScanRow row;
    row.offset = pos_;
    rows.push_back(row);
  } else {
    fault(pos_, what, "renumbers the records after it", Mend::Recovers, "numbering");
  }
  return true;
}

void Walker::data_record(const unsigned char *rec) {
  long long s = 0, r = 0;
  if (!data_signature(rec, s, r)) {
    fault(pos_, "data record signature unreadable: \"" + printable(reinterpret_cast<const char *>(rec), 14) + "\"",
          "renumbers it", Mend::Recovers, "unreadable signature");
    s = scan_, r = next_rec_;
  } else if ((s != scan_ || r != next_rec_) && !numbering_fault(s, r)) {
    // Only this signature is wrong: count the record where it stands.
    s = scan_, r = next_rec_;
  } else if (s == scan_ && r == next_rec_ && std::memcmp(rec + 14, "   ", 3) != 0) {
    std::string after;
    for (int i = 14; i < SIGNATURE_LEN; ++i) after += rec[i] >= 0x20 && rec[i] < 0x7f ? static_cast<char>(rec[i]) : '?';
    fault(pos_, signature(s, r) + " is followed by \"" + after + "\" where its three blanks belong",
          "stamps the signature again", Mend::Recovers, "damaged signature");
  }
  if (rows.empty()) {
    ScanRow row;
    row.offset = pos_;
    rows.push_back(row);
  }
  ++rows.back().recs;
  ++data_records;
  scan_ = s;
  next_rec_ = (r + 1) % REC_MOD;
  last_sig_ = pos_;
  pos_ += recl_;
}

bool Walker::run() {
  if (!win_.ok()) return false;
  info_.stab = std::make_unique<ScanHdrTab[]>(1);
  info_.scans = 1;
  pos_ = static_cast<long long>(info_.lrecs) * recl_;
  last_sig_ = pos_ - 1;
  while (pos_ < size_) {
    if (size_ - pos_ < recl_) {
      const unsigned char *p = win_.at(pos_, static_cast<std::size_t>(size_ - pos_));
      long long s = 0, r = 0;
      std::string what = textf("the file ends %lld bytes into a record", size_ - pos_);
      if (p && size_ - pos_ >= 14 && data_signature(p, s, r)) what += " (" + signature(s, r) + ")";
      fault(pos_, what, "drops the incomplete record and keeps everything before it", Mend::Recovers, "cut record");
      break;
    }
    const std::size_t len = static_cast<std::size_t>(recl_);
    const unsigned char *rec = sparse_ ? win_.parts(pos_, len, {{0, SIGNATURE_LEN}}) : win_.at(pos_, len);
    if (!rec) {
      fault(pos_, "cannot be read", "cannot read it either", Mend::InPart, "read error");
      break;
    }
    if (std::memcmp(rec, "DATA", 4) == 0) {
      data_record(rec);
      continue;
    }
    if (std::memcmp(rec, "SCAN", 4) == 0) {
      std::string reason;
      if (read_header(pos_, reason)) {
        rows.push_back(row_from(info_.stab[0], pos_));
        rows.back().recs = 0;
        scan_ = static_cast<long long>(rows.size() - 1) % SCAN_MOD;
        next_rec_ = 0;
        last_sig_ = pos_;
        pos_ += static_cast<long long>(info_.srecs) * recl_;
        continue;
      }
      if (!resync(pos_ + 1, &reason)) break;
      continue;
    }
    if (!resync(last_sig_ + 1, nullptr)) break;
  }
  return true;
}

// ---- The table from the end ----

// The scan table as the merge tool builds it, when it accounts for every
// byte of the file; otherwise false with what does not fit in `why`.
// Whether the scan table built from the end (as avfmerge builds it) accounts
// for the whole file; `built` says whether it could be built at all.
bool index_from_end(std::FILE *fp, AvfInfo &info, long long size, std::vector<ScanRow> &rows, std::string &why,
                    bool &built) {
  ReasonCapture cap;
  const int r = make_scantab(fp, &info);
  why = cap.finish();
  built = r == 0;
  if (r != 0) {
    if (why.empty()) why = "the scan table cannot be built";
    return false;
  }
  const long long recl = info.recl;
  long long next = info.lrecs;
  for (int i = 0; i < info.scans; ++i) {
    const ScanHdrTab &e = info.stab[i];
    if (e.start_rec != next) {
      why = textf("scan %d begins at record %u, not at record %lld after the scan before", i, e.start_rec, next);
      return false;
    }
    rows.push_back(row_from(e, next * recl));
    next += info.srecs + static_cast<long long>(e.recs);
  }
  if (next * recl != size) {
    why = textf("the scans end at byte offset %lld, the file at %lld", next * recl, size);
    return false;
  }
  return true;
}

// ---- What scripts read ----

// A text as a JSON string. Names and texts from files may hold any byte:
// valid UTF-8 passes as it is, and every other byte b becomes \udcXX (the
// lone surrogate U+DC00 + b), which Python's os.fsencode turns back into
// the byte.
std::string json_string(std::string_view s) {
  std::string j = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      j += '\\';
      j += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      j += textf("\\u%04x", c);
      ++i;
    } else if (c < 0x80) {
      j += static_cast<char>(c);
      ++i;
    } else {
      // The length of a well-formed UTF-8 sequence starting here, or 0.
      std::size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
      if (n > s.size() - i) n = 0;
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) n = 0;
      if (n == 3) {
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0)) n = 0; // overlong, or a surrogate
      } else if (n == 4) {
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90)) n = 0; // overlong, or beyond U+10FFFF
      }
      if (n) {
        j.append(s.substr(i, n));
        i += n;
      } else {
        j += textf("\\udc%02x", c);
        ++i;
      }
    }
  }
  return j + "\"";
}

// A text as a JSON string, or null when there is none.
std::string json_or_null(const std::string &s) { return s.empty() ? "null" : json_string(s); }

std::string json_number(double v) { return std::isfinite(v) ? textf("%.17g", v) : "null"; }

std::string header_json(const AvfInfo &info, long long size) {
  const AvfHdr &h = info.lhdr;
  std::string antennas;
  const uint32_t mask = static_cast<uint32_t>(info.corr.daspar.antmask);
  for (int a = 0; a < MAX_ANTS; ++a)
    if (mask & (1u << a))
      antennas += (antennas.empty() ? "" : ", ") +
                  json_string(std::string(info.corr.antenna[a].name, strnlen(info.corr.antenna[a].name, 4)));
  const double integ = static_cast<double>(info.corr.daspar.avf) * info.corr.corrpar.statime / 1.0e6;
  return textf("{\"size\": %lld, \"recl\": %d, \"byte_order\": \"%s\", \"record_version\": %d, "
               "\"version\": %s, \"antennas\": [%s], \"samplers\": %d, \"baselines\": %d, \"channels\": %d, "
               "\"mjd_ref\": %s, \"mjd_ref_iso\": %s, \"integration\": %s}",
               size, info.recl, order_name(info.data_byte_order), corr_read_version(h.old_version),
               json_string(std::string(h.version, strnlen(h.version, sizeof h.version))).c_str(), antennas.c_str(),
               h.vinfo.samplers, h.vinfo.baselines, h.vinfo.channels, json_number(info.corr.daspar.mjd_ref).c_str(),
               json_or_null(iso_epoch(info.corr.daspar.mjd_ref)).c_str(), json_number(integ).c_str());
}

// What avfmend would do, from a dry run of the repair engine itself.
// It keeps the JSON for scripts and, for people, the lines of avfmend that
// describe the repair: its summary lines and what it says of records.
struct RepairLog : MendEvents {
  std::string scans, lost, lines;
  int left_out = 0;
  std::vector<std::pair<int, int>> counts; // (scan, records) of each summary line
  bool resynced = false;                   // the walk lost sync somewhere
  // Every header the walk renders is compared with the input's bytes it
  // replaces (on `input`); those it would not copy as they are.
  int input = -1;
  std::optional<HeaderContext> context;
  struct Rewritten {
    int scan; // -1: the global header
    long long at;
    HeaderDifference how;
  };
  std::vector<Rewritten> rewritten;
  void header_rendered(int scan, long long at, long long replaced, std::span<const unsigned char> bytes) override {
    if (auto d = compare_header(input, *context, scan, at, replaced, bytes))
      rewritten.push_back({scan, at, std::move(*d)});
  }
  void sync_lost() override { resynced = true; }
  void scan_done(int scan, const char *object, int records, bool recovered) override {
    counts.emplace_back(scan, records);
    scans += textf("%s{\"scan\": %d, \"object\": %s, \"records\": %d, \"recovered\": %s}", scans.empty() ? "" : ", ",
                   scan, json_string(object).c_str(), records, recovered ? "true" : "false");
    lines += "  " + mend_scan_line(scan, printable(object, 12).c_str(), records, recovered);
  }
  void records_unplaced(int n) override {
    left_out += n;
    lines += "  " + mend_unplaced_line(n);
  }
  void records_from_lost_scan(int input_scan, int scan) override {
    lost += textf("%s{\"input_scan\": %d, \"scan\": %d}", lost.empty() ? "" : ", ", input_scan, scan);
    lines += "  " + mend_lost_scan_line(input_scan, scan);
  }
};

struct Repair {
  static constexpr int LIMIT = MendOptions{}.maxscans; // avfmend's -m unless given
  RepairLog log;
  std::string messages;
  int status = -1; // -1: the dry run could not be made
  MendStop stop = MendStop::None;
  // Whether avfmend, run as it is by default, stops at its limit of scans
  // (-m) in a file of more scans: a limit, not damage.
  bool stopped_by_limit(const std::vector<ScanRow> &rows) const {
    return status == 255 && stop == MendStop::MaxScans && rows.size() > static_cast<std::size_t>(LIMIT);
  }
  // Whether avfmend says more than the header writers' warnings. Those change
  // no byte by themselves: the headers rendered are compared with the file's.
  bool says_more_than_warnings() const {
    for (std::size_t at = 0, nl; at < messages.size(); at = nl + 1) {
      nl = std::min(messages.find('\n', at), messages.size() - 1);
      const std::string_view line(messages.data() + at, nl + 1 - at);
      if (std::find(std::begin(CHAN_LIST_CUT_WARNINGS), std::end(CHAN_LIST_CUT_WARNINGS), line) ==
          std::end(CHAN_LIST_CUT_WARNINGS))
        return true;
    }
    return false;
  }
  // Whether avfmend copies the file as it is: it ends well (or at its limit
  // of scans), never loses sync, says nothing but the header writers'
  // warnings, and reads the scans with the record counts of `rows`.
  bool copies_as_is(const std::vector<ScanRow> &rows) const {
    const bool limited = stopped_by_limit(rows);
    if ((status != 0 && !limited) || log.resynced || log.left_out || says_more_than_warnings() || !log.lost.empty())
      return false;
    // A last scan header with no data after it gets no summary line.
    const bool bare_last = !rows.empty() && rows.back().recs == 0 && log.counts.size() + 1 == rows.size();
    if (limited ? log.counts.size() != static_cast<std::size_t>(LIMIT) : log.counts.size() != rows.size() && !bare_last)
      return false;
    for (std::size_t i = 0; i < log.counts.size(); ++i)
      if (log.counts[i].first != static_cast<int>(i) || log.counts[i].second != rows[i].recs) return false;
    return true;
  }
  std::string json() const {
    if (status < 0) return "null";
    return textf("{\"status\": %d, \"scans\": [%s], \"records_left_out\": %d, \"appended_from_lost_scans\": [%s], "
                 "\"messages\": %s}",
                 status, log.scans.c_str(), log.left_out, log.lost.c_str(), json_string(messages).c_str());
  }
};

void predict_repair(const char *name, Repair &repair) {
  File in = open_stream(name, "rb");
  auto info = std::make_unique<AvfInfo>();
  MessageCapture quiet;
  if (!in || get_avf_hdr_to_mend(in.get(), info.get()) != 0) return;
  repair.log.input = fileno(in.get());
  repair.log.context.emplace(*info);
  const MendResult r = mend_file(in.get(), info.get(), nullptr, MendOptions{}, repair.log);
  repair.status = r.status == -1 ? 255 : r.status;
  repair.stop = r.stop;
  repair.messages = quiet.take();
}

// What a script needs of one file, besides the report people read.
struct Summary {
  std::string reason;                           // unreadable: why; not indexable: why
  std::string open_error;                       // why the file cannot be opened, in the system's words
  std::string header = "null", repair = "null"; // JSON objects
  std::vector<ScanRow> rows;
  long long records = 0;
  int recl = 0;
  std::string check; // what was checked
  std::vector<Fault> faults;
  bool merge_ok = false;
  std::string merge_why;

  void set_scans(const std::vector<ScanRow> &r, long long recs, int record_length) {
    rows = r;
    records = recs;
    recl = record_length;
  }
};

const char *verdict_word(int status, const Summary &s) {
  if (status == INTACT && s.check == "indexed from the end") return "indexes cleanly";
  return status == INTACT ? "intact" : status == DAMAGED ? "damaged" : "unreadable";
}

std::string summary_json(const char *name, int status, const Summary &s) {
  std::string scans, faults;
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    const ScanRow &r = s.rows[i];
    scans += textf("%s{\"number\": %zu, \"object\": %s, \"date_obs\": %s, \"date_obs_iso\": %s, \"records\": %lld, "
                   "\"first_record\": %lld, \"byte_offset\": %lld}",
                   i ? ", " : "", i, r.readable ? json_string(r.object).c_str() : "null",
                   r.readable ? json_string(r.date).c_str() : "null", json_or_null(r.iso).c_str(), r.recs,
                   s.recl ? r.offset / s.recl : 0, r.offset);
  }
  for (std::size_t i = 0; i < s.faults.size(); ++i) {
    const Fault &f = s.faults[i];
    faults += textf("%s{\"byte_offset\": %lld, \"record\": %lld, \"kind\": \"%s\", \"text\": %s, "
                    "\"avfmend\": %s, \"recovered\": \"%s\"}",
                    i ? ", " : "", f.at, s.recl ? f.at / s.recl : 0, f.tag, json_string(f.what).c_str(),
                    json_string(f.mend).c_str(), f.kind == Mend::Recovers ? "whole" : "in part");
  }
  const bool read = status != UNREADABLE;
  return textf("{\"file\": %s, \"status\": %d, \"verdict\": \"%s\", \"reason\": %s, \"open_error\": %s, "
               "\"checked\": %s, "
               "\"header\": %s, \"scans\": %s, \"data_records\": %lld, \"faults\": %s, \"repair\": %s, "
               "\"merge\": %s}",
               json_string(name).c_str(), status, verdict_word(status, s), json_or_null(s.reason).c_str(),
               json_or_null(s.open_error).c_str(), s.check.empty() ? "null" : json_string(s.check).c_str(),
               s.header.c_str(), read ? ("[" + scans + "]").c_str() : "null", s.records,
               read ? ("[" + faults + "]").c_str() : "null", s.repair.c_str(),
               read ? textf("{\"indexes\": %s, \"why_not\": %s}", s.merge_ok ? "true" : "false",
                            s.merge_ok ? "null" : json_string(s.merge_why).c_str())
                          .c_str()
                    : "null");
}

// One line: the name, the verdict, scans and records, and the first fault.
std::string summary_line(const char *name, int status, const Summary &s) {
  std::string line = printable(name, 4096) + ": " + verdict_word(status, s);
  if (status != UNREADABLE)
    line += textf(", %zu scan%s, %lld data record%s", s.rows.size(), s.rows.size() == 1 ? "" : "s", s.records,
                  s.records == 1 ? "" : "s");
  if (!s.faults.empty())
    line += textf("; byte offset %lld (record %lld): %s", s.faults[0].at, s.recl ? s.faults[0].at / s.recl : 0,
                  s.faults[0].what.c_str());
  else if (!s.reason.empty())
    line += "; " + s.reason + (s.open_error.empty() ? "" : ": " + s.open_error);
  return line + "\n";
}

// ---- What avfmend would not copy as it is, and what no reader can read ----

// The parts that differ, as one clause: the first few lines by name, the
// others counted, then whatever else differs (fillings, binary record, length).
std::string differing(const std::vector<std::string> &parts) {
  constexpr std::size_t NAMED_LINES = 3;
  std::vector<std::string> named, rest;
  std::size_t lines = 0;
  for (const std::string &p : parts) {
    const bool line = p.starts_with("keyword ") || p.starts_with("line ");
    if (!line)
      rest.push_back(p);
    else if (lines++ < NAMED_LINES)
      named.push_back(p);
  }
  if (lines > NAMED_LINES) named.push_back(textf("%zu more lines", lines - NAMED_LINES));
  named.insert(named.end(), rest.begin(), rest.end());
  std::string t;
  for (std::size_t i = 0; i < named.size(); ++i) t += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
  return t + (parts.size() == 1 ? " differs" : " differ");
}

Fault rewrite_fault(int scan, const HeaderDifference &d) {
  const std::string header = scan < 0 ? "the global header" : "the scan header of scan " + std::to_string(scan);
  return {d.at, "avfmend rewrites " + header + ": " + differing(d.parts),
          d.restored ? "writes these parts as it writes them in every header"
                     : "writes the header anew from the values it read; these bytes are not kept",
          d.restored ? Mend::Recovers : Mend::InPart, "rewritten header"};
}

// A scan header whose only difference is the number avfmend gives its scan,
// where a fault before it (a scan header lost) has made avfmend count the
// scans otherwise than the file: that fault says so already, as it does for
// the signatures of the records after it.
bool renumbered(const RepairLog::Rewritten &r, const std::vector<ScanRow> &rows) {
  if (r.scan < 0 || r.how.parts.size() != 1 || r.how.parts[0] != SCAN_NUMBER_PART) return false;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].readable && rows[i].offset == r.at) return static_cast<long long>(i) % SCAN_MOD != r.scan % SCAN_MOD;
  return false;
}

// Where the global header states the record layout: the first line of its
// AddCorr section (0 when it is not among the first lines).
long long layout_line(std::FILE *fp, const AvfInfo &info) {
  const long long text = static_cast<long long>(info.lrecs - info.lbrecs) * info.recl;
  std::string head(static_cast<std::size_t>(std::clamp(text, 0LL, 64LL << 10)), '\0');
  const ssize_t got = pread(fileno(fp), head.data(), head.size(), 0);
  const std::size_t at = got > 0 ? head.substr(0, static_cast<std::size_t>(got)).find("\n*{ AddCorr.def") : head.npos;
  return at == head.npos ? 0 : static_cast<long long>(at) + 1;
}

// ---- The check ----

std::string counts(std::size_t scans, long long records) {
  return textf("%zu scan%s, %lld data record%s", scans, scans == 1 ? "" : "s", records, records == 1 ? "" : "s");
}

// Opens the file `name` to check, with its status in `st`; "" when it is a
// regular file open for reading, else why not, in the system's words.
std::string open_regular(const char *name, File &in, struct stat &st) {
  auto system_text = [](int e) { return std::error_code(e, std::generic_category()).message(); }; // safe on threads
  in = open_stream(name, "rb", false);
  if (!in) return system_text(errno);
  if (fstat(fileno(in.get()), &st) != 0) return system_text(errno);
  if (S_ISDIR(st.st_mode)) return system_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}

// Checks one file: its report goes to the thread's Printed, and what a
// script needs to `sum`.
int check_one(const char *name, bool quick, Summary &sum) {
  File in;
  struct stat st;
  const std::string failure = open_regular(name, in, st);
  if (!failure.empty()) {
    errf("avfinfo: cannot open %s: %s\n", name, failure.c_str());
    outf("Verdict: unreadable\n");
    sum.reason = "cannot be opened";
    sum.open_error = failure;
    return UNREADABLE;
  }
  const long long size = static_cast<long long>(st.st_size);
  auto info = std::make_unique<AvfInfo>();
  std::string why;
  // A global header after which the first scan header is missing: avfmend
  // takes the scan header lengths from a later one and repairs the file.
  std::optional<Fault> no_first_scan;
  {
    ReasonCapture cap;
    int r = get_avf_hdr(in.get(), info.get());
    why = cap.finish();
    if (r != 0) {
      ReasonCapture again;
      if (get_avf_hdr_to_mend(in.get(), info.get()) == 0) {
        no_first_scan =
            Fault{static_cast<long long>(info->lrecs) * info->recl, "no scan header follows the global header",
                  "reads the scan headers with the lengths of a later one and repairs the file", Mend::Recovers,
                  "missing first scan header"};
        r = 0;
      }
      again.finish();
    }
    if (r == 0 && info->recl < SIGNATURE_LEN) why = textf("record length %d cannot hold a signature", info->recl);
    if (r != 0 || info->recl < SIGNATURE_LEN) {
      errf("avfinfo: %s: no readable global header (%s); avfmend cannot read it either\n", name, why.c_str());
      outf("Verdict: unreadable\n");
      sum.reason = "no readable global header (" + why + ")";
      return UNREADABLE;
    }
  }
  print_header(name, *info, size);
  sum.recl = info->recl;
  sum.header = header_json(*info, size);
  std::vector<Fault> header_faults;
  if (no_first_scan) header_faults.push_back(*no_first_scan);
  if (const std::string layout = record_layout_problem(*info); !layout.empty())
    header_faults.push_back(
        {layout_line(in.get(), *info), "the global header lays out records that cannot be read: " + layout,
         "copies the header as it is; the layout stays unreadable", Mend::InPart, "unreadable layout"});
  if (const std::string overlap = signature_overlap(*info); !overlap.empty())
    header_faults.push_back({layout_line(in.get(), *info), "the global header lays out records in which " + overlap,
                             "stamps every data record's signature over what that area holds", Mend::InPart,
                             "area over the signature"});
  if (const double mjd = info->corr.daspar.mjd_ref; !plausible_epoch(mjd))
    header_faults.push_back({static_cast<long long>(info->lrecs - info->lbrecs) * info->recl,
                             textf("the reference epoch (MJD %g) is not a plausible date", mjd),
                             "copies it as it is; avfmerge refuses the file after another", Mend::InPart,
                             "implausible epoch"});
  // A quick look reads only the index: no walk, and no dry run either.
  Repair repair;
  // The dry run reads the file on a thread of its own while the walk below
  // reads it here: the two passes take the time of one.
  std::optional<std::jthread> dry;
  if (!quick) {
    try {
      dry.emplace([&repair, name] { predict_repair(name, repair); });
    } catch (const std::system_error &) {
      predict_repair(name, repair);
    }
  }

  std::vector<ScanRow> rows;
  bool built = false;
  const bool indexed = index_from_end(in.get(), *info, size, rows, why, built);
  if (indexed && quick) {
    long long recs = 0;
    for (const ScanRow &r : rows) recs += r.recs;
    print_table(rows, info->recl);
    outf("Verdict: indexes cleanly (%s; indexed from the end only, without -q every record is checked)\n",
         counts(rows.size(), recs).c_str());
    sum.set_scans(rows, recs, info->recl);
    sum.check = "indexed from the end";
    sum.merge_ok = true;
    return INTACT;
  }

  Walker w(in.get(), *info, size);
  const bool walked = w.run();
  if (dry) dry->join();
  sum.repair = repair.json();
  if (!walked) {
    errf("avfinfo: out of memory\n");
    sum.reason = "out of memory";
    return UNREADABLE;
  }
  print_table(w.rows, info->recl);
  if (w.faults.empty() && repair.status >= 0 && !repair.copies_as_is(w.rows)) {
    // The check found nothing, but avfmend's own walk would change the file:
    // its word counts, and the file is not intact.
    const long long at = static_cast<long long>(info->lrecs) * info->recl;
    w.faults.push_back({at, "avfmend's own walk does not copy this file as it is", "makes the repair shown above",
                        Mend::InPart, "repair differs"});
  }
  for (const RepairLog::Rewritten &r : repair.log.rewritten)
    if (!renumbered(r, w.rows)) header_faults.push_back(rewrite_fault(r.scan, r.how));
  w.faults.insert(w.faults.end(), header_faults.begin(), header_faults.end());
  std::stable_sort(w.faults.begin(), w.faults.end(), [](const Fault &a, const Fault &b) { return a.at < b.at; });
  sum.set_scans(w.rows, w.data_records, info->recl);
  // A damaged file: what avfmend will print, from a dry run of its own walk.
  if (!w.faults.empty() && repair.status >= 0)
    outf("Repair      : as avfmend does it (its own walk, run dry)\n%s  (exit status %d)\n\n", repair.log.lines.c_str(),
         repair.status);
  sum.check = "every record";
  sum.faults = w.faults;
  sum.merge_ok = built;
  if (!built) sum.merge_why = why;
  if (!indexed) outf("Index       : from the end: %s\n", why.c_str());
  bool in_part = false;
  for (std::size_t i = 0; i < w.faults.size(); ++i) {
    const Fault &f = w.faults[i];
    outf("Fault %zu: byte offset %lld (record %lld): %s\n  avfmend: %s\n", i + 1, f.at, f.at / info->recl,
         f.what.c_str(), f.mend.c_str());
    in_part |= f.kind == Mend::InPart;
  }
  if (w.faults.empty()) {
    const bool empty_last = !w.rows.empty() && w.rows.back().recs == 0;
    if (!built) {
      // Sound record by record, but avfmerge would refuse it: not intact.
      sum.merge_why = empty_last ? "its last scan has no data records" : "its scan table cannot be built from the end";
      sum.reason = "avfmerge cannot index this file: " + sum.merge_why;
      outf("avfmerge cannot index this file: %s\n", sum.merge_why.c_str());
      outf("Verdict: damaged (avfmerge cannot index it; %s, every record checked)\n",
           counts(w.rows.size(), w.data_records).c_str());
      return DAMAGED;
    }
    if (!indexed) {
      if (empty_last)
        outf("Note: the last scan has no data records; the merge tool leaves it out\n");
      else
        outf("Note: the merge tool cannot index this file from its end\n");
    }
    if (repair.stopped_by_limit(w.rows))
      outf("Note: avfmend stops after %d scans unless -m allows more: this file has %zu\n", Repair::LIMIT,
           w.rows.size());
    outf("Verdict: intact (%s; every record checked)\n", counts(w.rows.size(), w.data_records).c_str());
    return INTACT;
  }
  outf("Verdict: damaged (%zu fault%s); avfmend is expected to recover it%s\n", w.faults.size(),
       w.faults.size() == 1 ? "" : "s", in_part ? " in part" : "");
  return DAMAGED;
}

} // namespace

CheckReport check_file(const char *name, bool quick) {
  CheckReport report;
  Printed where;
  Printed *const before = printed;
  printed = &where;
  Summary sum;
  report.status = check_one(name, quick, sum);
  printed = before;
  report.out = std::move(where.out);
  report.err = std::move(where.err);
  report.json = summary_json(name, report.status, sum);
  report.line = summary_line(name, report.status, sum);
  return report;
}

} // namespace avf
