// The check of one file: the forward walk, the table from the end and the
// dry run of the repair engine, taken together into facts (check.h).
#include "check.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "calendar.h"
#include "diag.h"
#include "hdrdiff.h"
#include "layout.h"
#include "recio.h"
#include "salvage.h"
#include "scancounts.h"
#include "signature.h"
#include "textf.h"

namespace avf {

std::string_view fault_kind_name(FaultKind kind) {
  switch (kind) {
  case FaultKind::NoSignatureToEnd:
    return "no signature to the end";
  case FaultKind::UnreadableScanHeader:
    return "unreadable scan header";
  case FaultKind::BytesWithoutSignature:
    return "bytes without a signature";
  case FaultKind::MissingScanHeader:
    return "missing scan header";
  case FaultKind::DamagedSignature:
    return "damaged signature";
  case FaultKind::MissingDataRecords:
    return "missing data records";
  case FaultKind::Numbering:
    return "numbering";
  case FaultKind::UnreadableSignature:
    return "unreadable signature";
  case FaultKind::CutRecord:
    return "cut record";
  case FaultKind::ReadError:
    return "read error";
  case FaultKind::MissingFirstScanHeader:
    return "missing first scan header";
  case FaultKind::UnreadableLayout:
    return "unreadable layout";
  case FaultKind::AreaOverSignature:
    return "area over the signature";
  case FaultKind::ImplausibleEpoch:
    return "implausible epoch";
  case FaultKind::CountMismatch:
    return "count mismatch";
  case FaultKind::RepairDiffers:
    return "repair differs";
  case FaultKind::RewrittenHeader:
    return "rewritten header";
  }
  return "";
}

int RepairForecast::records_left_out() const {
  int n = 0;
  for (const RepairEvent &e : events)
    if (e.type == RepairEvent::Type::Unplaced) n += e.records;
  return n;
}

int CheckResult::status() const {
  switch (verdict) {
  case CheckVerdict::Intact:
  case CheckVerdict::IndexesCleanly:
    return CHECK_INTACT;
  case CheckVerdict::Damaged:
    return CHECK_DAMAGED;
  case CheckVerdict::Unreadable:
    break;
  }
  return CHECK_UNREADABLE;
}

long long CheckResult::record_at(long long offset) const {
  return header && header->recl > 0 ? offset / header->recl : 0;
}

bool CheckResult::recovered_whole() const {
  return std::none_of(faults.begin(), faults.end(), [](const CheckFault &f) { return f.recovery == Recovery::InPart; });
}

namespace {

// The library's messages of a scope, as one line of reason: lines joined by
// "; ", without the last newline, at most 400 printable characters.
class ReasonCapture {
public:
  std::string finish() {
    const std::string text = joined_lines(cap_.take());
    return ascii_printable(text.c_str(), 400);
  }

private:
  MessageCapture cap_;
};

// A text field of the file: its bytes up to the first NUL, at most `max`.
std::string field(const char *s, std::size_t max) { return std::string(s, strnlen(s, max)); }

CheckedHeader header_facts(const AvfInfo &info, long long size) {
  const AvfHdr &h = info.lhdr;
  CheckedHeader c;
  c.size = size;
  c.recl = info.recl;
  c.lrecs = info.lrecs;
  c.lbrecs = info.lbrecs;
  c.srecs = info.srecs;
  c.sbrecs = info.sbrecs;
  c.old_version = field(h.old_version, VALLEN);
  c.version = field(h.version, sizeof h.version);
  c.record_version = corr_read_version(h.old_version);
  c.data_big_endian = info.data_byte_order == BigEndian;
  c.host_big_endian = info.local_byte_order == BigEndian;
  c.byte_seq = field(h.byte_seq, VALLEN);
  const uint32_t mask = static_cast<uint32_t>(info.corr.daspar.antmask);
  for (int a = 0; a < MAX_ANTS; ++a)
    if (mask & (1u << a)) c.antennas.push_back(field(info.corr.antenna[a].name, 4));
  c.antenna_count = h.vinfo.antennas;
  c.samplers = h.vinfo.samplers;
  c.baselines = h.vinfo.baselines;
  c.channels = h.vinfo.channels;
  c.mjd_ref = info.corr.daspar.mjd_ref;
  c.avf = info.corr.daspar.avf;
  c.statime = info.corr.corrpar.statime;
  return c;
}

CheckedScan row_from(const ScanHdrTab &e, long long offset) {
  CheckedScan r;
  r.readable = true;
  r.object = ascii_printable(e.shdr.object, 12);
  r.date_obs = ascii_printable(e.shdr.date_obs, 24);
  r.date_obs_iso = date_obs_iso_text(e.shdr);
  r.records = e.recs;
  r.byte_offset = offset;
  return r;
}

// ---- The forward walk ----

constexpr long long SCAN_MOD = SIGNATURE_SCAN_MOD, REC_MOD = SIGNATURE_REC_MOD;

constexpr const char *STOPS_AT_THE_END = "copies everything before it, then stops with status 1";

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
  // The walk starts at byte `start`: where avfmend's starts, the record
  // after the global header or the first scan header found near it.
  Walker(std::FILE *fp, AvfInfo &info, long long size, long long start)
      : fp_(fp), info_(info), size_(size), recl_(info.recl), start_(start),
        win_(fileno(fp), static_cast<std::size_t>(info.recl)),
        sparse_(static_cast<std::size_t>(info.recl) >= SPARSE_RECORD) {}

  // False when the read-ahead buffer could not be allocated.
  bool run();

  std::vector<CheckedScan> rows;
  std::vector<CheckFault> faults;
  long long data_records = 0;

  // What avfmend's walk did: the places where it read a scan header or
  // found its way again, the runs of data records it took (records of one
  // length, one after the other, from `first` to `last`), and the scan
  // records it rebuilt scan headers from. A run is kept, not each record: a
  // file of many gigabytes holds millions of records but few runs.
  struct RepairFacts {
    struct Run {
      long long first, last;
    };
    long long recl = 0;
    std::vector<long long> found, rebuilt;
    std::vector<Run> runs;
    void record_taken(long long pos) {
      if (!runs.empty() && runs.back().last + recl == pos)
        runs.back().last = pos;
      else
        runs.push_back({pos, pos});
    }
    // Sorts what was gathered, for took().
    void sort();
    // Whether the walk took what stands at `pos`: a record, a scan header or
    // the signature it found its way again on.
    bool took(long long pos) const;
    bool rebuilt_from(long long pos) const { return std::binary_search(rebuilt.begin(), rebuilt.end(), pos); }

  private:
    std::vector<long long> reach_; // the furthest `last` of the runs up to each
  };
  // Says, for every fault after which the walk went on from a signature
  // it searched for, what avfmend's own walk does with it, and for a fault
  // at the end of the file how that walk ended (`stop`). Until then they say
  // what it does when it finds that signature (and rebuilds the header).
  void settle(const RepairFacts &facts, MendStop stop);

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
  void fault(long long at, std::string what, std::string mend, Recovery recovery, FaultKind kind) {
    faults.push_back({at, kind, std::move(what), std::move(mend), recovery});
  }
  std::string gap_text(long long gap) const;
  struct Unsettled {
    std::size_t fault;          // index in faults
    long long found_at;         // the signature the walk went on from
    std::string found;          // it, as text
    std::string missed;         // the repair when avfmend misses it; "" for the repair and a clause
    long long scan_record = -1; // a scan record that may stand for a header lost before it, or -1
    std::string not_rebuilt;    // the repair when avfmend does not rebuild that header
  };
  std::vector<Unsettled> unsettled_;
  std::string shift_text(long long at);
  std::string expected() const { return signature_text(scan_, next_rec_); }
  bool header_written() const {
    for (const CheckedScan &r : rows)
      if (r.readable) return true;
    return false;
  }

  std::FILE *fp_;
  AvfInfo &info_;
  long long size_, recl_, start_;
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
  // Every header is read into a fresh entry: the reader leaves a field whose
  // keyword has no value as it was, and a blank OBJECT is the scan's own.
  info_.stab[0] = ScanHdrTab{};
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
      if (i + SIGNATURE_TEXT_LEN > len && !last) break; // looked at again in the next chunk
      long long s = 0, r = 0;
      if (i + SIGNATURE_TEXT_LEN <= len && data_signature(p + i, s, r)) return {Kind::Data, x + i, s, r};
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
  if (f.kind == Kind::None) {
    if (header_reason && at + info_.srecs * recl_ > size_)
      what = textf("the file ends %lld bytes into a scan header", size_ - at);
    else if (!header_reason)
      what += " up to the end of the file";
    fault(at, what, STOPS_AT_THE_END, Recovery::InPart, FaultKind::NoSignatureToEnd);
    return false;
  }
  if (f.kind == Kind::Scan) {
    what += header_reason ? "" : " before the scan header at byte offset " + std::to_string(f.at);
    what += shift_text(f.at);
    unsettled_.push_back({.fault = faults.size(),
                          .found_at = f.at,
                          .found = "",
                          .missed = "misses the scan header after it: that scan's data goes to the scan before",
                          .scan_record = -1,
                          .not_rebuilt = ""});
    fault(at, what, "skips it and goes on with the next scan header", Recovery::Whole,
          header_reason ? FaultKind::UnreadableScanHeader : FaultKind::BytesWithoutSignature);
    pos_ = f.at;
    return true;
  }
  // A data record.
  const std::string found = signature_text(f.scan, f.rec);
  const long long next_index = static_cast<long long>(rows.size()), next_scan = next_index % SCAN_MOD;
  std::string mend;
  Unsettled unsettled{
      .fault = faults.size(), .found_at = f.at, .found = found, .missed = "", .scan_record = -1, .not_rebuilt = ""};
  FaultKind tag = header_reason ? FaultKind::UnreadableScanHeader : FaultKind::BytesWithoutSignature;
  if (f.scan == scan_ && f.rec >= next_rec_) {
    const long long lost = f.rec - next_rec_;
    if (header_reason)
      what += lost ? " in place of " + expected() : " before " + found;
    else if (lost > 0 && gap == lost * recl_)
      what += " in place of " + expected() + (lost > 1 ? " to " + signature_text(scan_, f.rec - 1) : "");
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
    CheckedScan r;
    r.byte_offset = at;
    rows.push_back(r);
    tag = header_reason ? FaultKind::UnreadableScanHeader : FaultKind::MissingScanHeader;
    mend = "rebuilds the scan header of scan " + std::to_string(next_index) +
           " from its scan record: its data stay in their own scan";
    unsettled.scan_record = f.at - recl_;
    unsettled.not_rebuilt = header_written() ? "keeps the data of scan " + std::to_string(next_index) +
                                                   " but appends it to scan " + std::to_string(next_index - 1)
                                             : "writes the data of scan " + std::to_string(next_index) +
                                                   " at the start of the first scan whose header it can read";
  } else {
    what += " before " + found + ", where " + expected() + " was expected";
    mend = "renumbers the records after it";
  }
  what += shift_text(f.at);
  unsettled_.push_back(std::move(unsettled));
  if (rows.empty()) { // data before any scan header at all
    CheckedScan r;
    r.byte_offset = at;
    rows.push_back(r);
  }
  fault(at, what, mend, Recovery::Whole, tag);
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
  const unsigned char *next =
      pos_ + recl_ + SIGNATURE_TEXT_LEN <= size_ ? win_.at(pos_ + recl_, SIGNATURE_TEXT_LEN) : nullptr;
  const std::string what = signature_text(s, r) + " where " + expected() + " was expected";
  if (next && data_signature(next, ns, nr) && ns == scan_ && nr == (next_rec_ + 1) % REC_MOD) {
    fault(pos_, what + ": a damaged signature", "renumbers it", Recovery::Whole, FaultKind::DamagedSignature);
    return false;
  }
  const long long next_index = static_cast<long long>(rows.size()), next_scan = next_index % SCAN_MOD;
  if (s == scan_ && r > next_rec_) {
    fault(pos_, what + textf(": %lld data record%s missing", r - next_rec_, r - next_rec_ == 1 ? "" : "s"),
          "renumbers the records after it", Recovery::Whole, FaultKind::MissingDataRecords);
  } else if (s == next_scan && r == 0) {
    fault(pos_, what + ": the scan header of scan " + std::to_string(next_index) + " is missing",
          "keeps the data of scan " + std::to_string(next_index) + " but appends it to scan " +
              std::to_string(next_index - 1),
          Recovery::InPart, FaultKind::MissingScanHeader);
    CheckedScan row;
    row.byte_offset = pos_;
    rows.push_back(row);
  } else {
    fault(pos_, what, "renumbers the records after it", Recovery::Whole, FaultKind::Numbering);
  }
  return true;
}

void Walker::data_record(const unsigned char *rec) {
  long long s = 0, r = 0;
  if (!data_signature(rec, s, r)) {
    fault(pos_,
          "data record signature unreadable: \"" +
              ascii_printable(reinterpret_cast<const char *>(rec), SIGNATURE_TEXT_LEN) + "\"",
          "renumbers it", Recovery::Whole, FaultKind::UnreadableSignature);
    s = scan_, r = next_rec_;
  } else if ((s != scan_ || r != next_rec_) && !numbering_fault(s, r)) {
    // Only this signature is wrong: count the record where it stands.
    s = scan_, r = next_rec_;
  } else if (s == scan_ && r == next_rec_ && std::memcmp(rec + SIGNATURE_TEXT_LEN, "   ", 3) != 0) {
    std::string after;
    for (int i = SIGNATURE_TEXT_LEN; i < SIGNATURE_LEN; ++i)
      after += rec[i] >= 0x20 && rec[i] < 0x7f ? static_cast<char>(rec[i]) : '?';
    fault(pos_, signature_text(s, r) + " is followed by \"" + after + "\" where its three blanks belong",
          "stamps the signature again", Recovery::Whole, FaultKind::DamagedSignature);
  }
  if (rows.empty()) {
    CheckedScan row;
    row.byte_offset = pos_;
    rows.push_back(row);
  }
  ++rows.back().records;
  ++data_records;
  scan_ = s;
  next_rec_ = (r + 1) % REC_MOD;
  last_sig_ = pos_;
  pos_ += recl_;
}

void Walker::RepairFacts::sort() {
  std::sort(found.begin(), found.end());
  std::sort(rebuilt.begin(), rebuilt.end());
  std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.first < b.first; });
  reach_.clear();
  for (const Run &r : runs) reach_.push_back(std::max(r.last, reach_.empty() ? r.last : reach_.back()));
}

bool Walker::RepairFacts::took(long long pos) const {
  if (std::binary_search(found.begin(), found.end(), pos)) return true;
  // Runs that begin at or before pos, back to the first that reaches no
  // further than before it (runs overlap only where the walk looked back).
  auto it = std::upper_bound(runs.begin(), runs.end(), pos, [](long long p, const Run &r) { return p < r.first; });
  for (auto i = static_cast<std::size_t>(it - runs.begin()); i-- > 0 && reach_[i] >= pos;)
    if (pos <= runs[i].last && (pos == runs[i].first || (recl > 0 && (pos - runs[i].first) % recl == 0))) return true;
  return false;
}

void Walker::settle(const RepairFacts &facts, MendStop stop) {
  for (const Unsettled &u : unsettled_) {
    CheckFault &f = faults[u.fault];
    if (u.scan_record >= 0 && !facts.rebuilt_from(u.scan_record)) {
      f.repair = u.not_rebuilt;
      f.recovery = Recovery::InPart;
    }
    if (facts.took(u.found_at)) continue;
    f.repair = u.missed.empty() ? f.repair + "; it misses " + u.found + ", whose signature begins before its boundary"
                                : u.missed;
    f.recovery = Recovery::InPart;
  }
  // How avfmend ends at the end of the file is how its walk ended: a search
  // that ran out of input stops it with status 1 even where the walk found
  // only a cut record, and it ends well where it found a signature in what
  // the walk found none in.
  if (faults.empty()) return;
  CheckFault &last = faults.back();
  if (last.kind == FaultKind::CutRecord && stop == MendStop::ReadError) {
    last.repair = STOPS_AT_THE_END;
    last.recovery = Recovery::InPart;
  } else if (last.kind == FaultKind::NoSignatureToEnd && stop == MendStop::None) {
    last.repair = "keeps everything before it and ends with status 0";
  }
}

bool Walker::run() {
  if (!win_.ok()) return false;
  info_.stab = std::make_unique<ScanHdrTab[]>(1);
  info_.scans = 1;
  pos_ = start_;
  last_sig_ = pos_ - 1;
  while (pos_ < size_) {
    if (size_ - pos_ < recl_) {
      const unsigned char *p = win_.at(pos_, static_cast<std::size_t>(size_ - pos_));
      long long s = 0, r = 0;
      std::string what = textf("the file ends %lld bytes into a record", size_ - pos_);
      if (p && size_ - pos_ >= SIGNATURE_TEXT_LEN && data_signature(p, s, r)) what += " (" + signature_text(s, r) + ")";
      fault(pos_, what, "drops the incomplete record and keeps everything before it", Recovery::Whole,
            FaultKind::CutRecord);
      break;
    }
    const std::size_t len = static_cast<std::size_t>(recl_);
    const unsigned char *rec = sparse_ ? win_.parts(pos_, len, {{0, SIGNATURE_LEN}}) : win_.at(pos_, len);
    if (!rec) {
      fault(pos_, "cannot be read", "cannot read it either", Recovery::InPart, FaultKind::ReadError);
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
        rows.back().records = 0;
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

// Why the scan table cannot be built from the end, in plain words, from the
// reasons its reader gave (`said`, joined by "; ").
std::string unindexable_reason(const std::string &said) {
  struct Plain {
    std::string_view said, words;
  };
  static constexpr Plain plain[] = {
      {"alloc", "out of memory"},
      {"Scans Out of Seq", "its scans are not numbered in order from its end"},
      {"Missing Signature", "no data record ends it"},
      {"Sync Lost", "its records do not stand where their signatures place them"},
      {"File too short", "it is shorter than one scan header"},
  };
  for (const Plain &p : plain)
    if (said.find(p.said) != std::string::npos) return std::string(p.words);
  // Whatever else stops the table is the scan header reader's refusal.
  return "a scan header it leads to does not read";
}

// The scan table as the merge tool builds it, when it accounts for every
// byte of the file; otherwise false with what does not fit in `why`.
// Whether the scan table built from the end (as avfmerge builds it) accounts
// for the whole file; `built` says whether it could be built at all.
bool index_from_end(std::FILE *fp, AvfInfo &info, long long size, std::vector<CheckedScan> &rows, std::string &why,
                    bool &built) {
  ReasonCapture cap;
  const int r = make_scantab(fp, &info);
  why = cap.finish();
  built = r == 0;
  if (r != 0) {
    why = unindexable_reason(why);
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

// ---- What avfmend would do, from a dry run of the repair engine itself ----

struct RepairLog : MendEvents {
  std::vector<RepairEvent> events;
  std::vector<std::pair<int, int>> counts; // (scan, records) of each summary line
  int left_out = 0;
  bool lost_scans = false;
  bool resynced = false; // the walk lost sync somewhere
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
  Walker::RepairFacts facts;
  void sync_found(long long pos, bool) override { facts.found.push_back(pos); }
  void data_record(long long pos, int, int) override { facts.record_taken(pos); }
  void scan_header(long long pos, int) override { facts.found.push_back(pos); }
  void header_rebuilt(long long pos, int) override { facts.rebuilt.push_back(pos); }
  void scan_done(int scan, const char *object, int records, bool recovered, bool ends_input) override {
    counts.emplace_back(scan, records);
    RepairEvent e;
    e.scan = scan;
    e.object = object;
    e.records = records;
    e.recovered = recovered;
    e.ends_input = ends_input;
    events.push_back(std::move(e));
  }
  void records_unplaced(int n) override {
    left_out += n;
    RepairEvent e;
    e.type = RepairEvent::Type::Unplaced;
    e.records = n;
    events.push_back(std::move(e));
  }
  void records_from_lost_scan(int input_scan, int scan) override {
    lost_scans = true;
    RepairEvent e;
    e.type = RepairEvent::Type::LostScan;
    e.input_scan = input_scan;
    e.scan = scan;
    events.push_back(std::move(e));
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
  bool stopped_by_limit(const std::vector<CheckedScan> &rows) const {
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
  bool copies_as_is(const std::vector<CheckedScan> &rows) const {
    const bool limited = stopped_by_limit(rows);
    if ((status != 0 && !limited) || log.resynced || log.left_out || says_more_than_warnings() || log.lost_scans)
      return false;
    // A last scan header with no data after it gets no summary line.
    const bool bare_last = !rows.empty() && rows.back().records == 0 && log.counts.size() + 1 == rows.size();
    if (limited ? log.counts.size() != static_cast<std::size_t>(LIMIT) : log.counts.size() != rows.size() && !bare_last)
      return false;
    for (std::size_t i = 0; i < log.counts.size(); ++i)
      if (log.counts[i].first != static_cast<int>(i) || log.counts[i].second != rows[i].records) return false;
    return true;
  }
  std::optional<RepairForecast> forecast() const {
    if (status < 0) return std::nullopt;
    return RepairForecast{status, stop, log.events, messages};
  }
};

void predict_repair(const char *name, Repair &repair) {
  int error = 0;
  File in = open_regular(name, true, error);
  auto info = std::make_unique<AvfInfo>();
  MessageCapture quiet;
  if (!in || get_avf_hdr_to_mend(in.get(), info.get()) != 0) return;
  repair.log.input = fileno(in.get());
  repair.log.context.emplace(*info);
  repair.log.facts.recl = info->recl;
  const MendResult r = mend_file(in.get(), info.get(), nullptr, MendOptions{}, repair.log);
  repair.status = r.status == -1 ? 255 : r.status;
  repair.stop = r.stop;
  repair.messages = quiet.take();
}

// ---- What avfmend would not copy as it is, and what no reader can read ----

// Parts as one clause: the first few lines by name, the others counted, then
// whatever else (fillings, binary record, length).
std::string listing(const std::vector<std::string> &parts) {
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
  return t;
}

std::string differing(const std::vector<std::string> &parts) {
  return listing(parts) + (parts.size() == 1 ? " differs" : " differ");
}

std::string header_name(int scan) {
  return scan < 0 ? "the global header" : "the scan header of scan " + std::to_string(scan);
}

CheckFault rewrite_fault(int scan, const HeaderDifference &d) {
  return {d.at, FaultKind::RewrittenHeader, "avfmend rewrites " + header_name(scan) + ": " + differing(d.parts),
          "writes the header anew from the values it read; these bytes are not kept", Recovery::InPart};
}

// What avfmend writes otherwise in a header whose values it keeps, in words:
// "avfmend restates the global header's host description".
CheckNote rewrite_note(int scan, long long at, const std::vector<std::string> &parts) {
  std::vector<std::string> named = parts;
  if (scan < 0)
    for (std::string &p : named)
      if (p.starts_with("the ")) p.erase(0, 4);
  return {at, "avfmend restates " + (scan < 0 ? "the global header's " : header_name(scan) + ": ") + listing(named)};
}

// Where the global header's text holds a line beginning with `line`
// (0 when it is not among the first lines).
long long text_line(std::FILE *fp, const AvfInfo &info, const std::string &line) {
  const long long text = static_cast<long long>(info.lrecs - info.lbrecs) * info.recl;
  std::string head(static_cast<std::size_t>(std::clamp(text, 0LL, 64LL << 10)), '\0');
  const ssize_t got = pread(fileno(fp), head.data(), head.size(), 0);
  const std::size_t at = got > 0 ? head.substr(0, static_cast<std::size_t>(got)).find("\n" + line) : head.npos;
  return at == head.npos ? 0 : static_cast<long long>(at) + 1;
}

// Where the global header states the record layout: its AddCorr section.
long long layout_line(std::FILE *fp, const AvfInfo &info) { return text_line(fp, info, "*{ AddCorr.def"); }

// ---- The check ----

// Opens the file `name` to check, with its status in `st`; "" when it is a
// regular file open for reading, else why not, in the system's words. The
// open does not wait: a FIFO or a device that would hold the check until
// something writes to it is refused as what it is.
std::string open_checked(const char *name, File &in, struct stat &st) {
  int error = 0;
  in = avf::open_regular(name, false, error, &st);
  return in ? "" : open_failure_text(error);
}

// What the global header itself gets wrong.
std::vector<CheckFault> header_faults(std::FILE *fp, const AvfInfo &info) {
  std::vector<CheckFault> faults;
  if (const std::string layout = record_layout_problem(info); !layout.empty())
    faults.push_back({layout_line(fp, info), FaultKind::UnreadableLayout,
                      "the global header lays out records that cannot be read: " + layout,
                      "copies the header as it is; the layout stays unreadable", Recovery::InPart});
  std::string key;
  const std::string counts = count_disagreement(info, &key);
  if (!counts.empty())
    faults.push_back({text_line(fp, info, key), FaultKind::CountMismatch,
                      "the global header's counts disagree: " + counts +
                          "; a reader that takes the text's counts reads the visibilities from the wrong places",
                      "copies the header as it is; the counts still disagree", Recovery::InPart});
  else if (const std::string flags = flag_size_disagreement(info, &key); !flags.empty())
    faults.push_back(
        {text_line(fp, info, key), FaultKind::CountMismatch,
         "the global header's counts disagree: " + flags + "; the flags it holds are not those of the text",
         "copies the header as it is; the counts still disagree", Recovery::InPart});
  if (const std::string overlap = signature_overlap(info); !overlap.empty())
    faults.push_back({layout_line(fp, info), FaultKind::AreaOverSignature,
                      "the global header lays out records in which " + overlap,
                      "stamps every data record's signature over what that area holds", Recovery::InPart});
  if (const double mjd = info.corr.daspar.mjd_ref; !plausible_epoch(mjd))
    faults.push_back({static_cast<long long>(info.lrecs - info.lbrecs) * info.recl, FaultKind::ImplausibleEpoch,
                      textf("the reference epoch (MJD %g) is not a plausible date", mjd),
                      "copies it as it is; avfmerge refuses the file after another", Recovery::InPart});
  return faults;
}

// Reads the global header of the file open on `in` into `info`: nothing when
// it can be read (a missing first scan header goes to `faults`), else why not.
std::optional<std::string> read_global_header(std::FILE *in, AvfInfo &info, std::vector<CheckFault> &faults) {
  ReasonCapture cap;
  int r = get_avf_hdr(in, &info);
  std::string why = cap.finish();
  if (r != 0) {
    // A global header after which the first scan header is missing: avfmend
    // takes the scan header lengths from a later one and repairs the file.
    ReasonCapture again;
    if (get_avf_hdr_to_mend(in, &info) == 0) {
      const long long end = static_cast<long long>(info.lrecs) * info.recl, found = first_scan_header_at(in, info);
      if (found != end)
        faults.push_back({std::min(found, end), FaultKind::MissingFirstScanHeader,
                          textf("the first scan header stands %lld bytes %s the end of the global header",
                                found > end ? found - end : end - found, found > end ? "after" : "before"),
                          "finds it by its signature and repairs the file", Recovery::Whole});
      else
        faults.push_back({end, FaultKind::MissingFirstScanHeader, "no scan header follows the global header",
                          "reads the scan headers with the lengths of a later one and repairs the file",
                          Recovery::Whole});
      r = 0;
    }
    again.finish();
  }
  if (r == 0 && info.recl < SIGNATURE_LEN) why = textf("record length %d cannot hold a signature", info.recl);
  if (r != 0 || info.recl < SIGNATURE_LEN) return why;
  return std::nullopt;
}

void check_into(CheckResult &res, bool quick) {
  const char *name = res.file.c_str();
  File in;
  struct stat st;
  if (std::string failure = open_checked(name, in, st); !failure.empty()) {
    res.failure = CheckFailure::CannotOpen;
    res.failure_detail = std::move(failure);
    struct stat what;
    res.is_folder = stat(name, &what) == 0 && S_ISDIR(what.st_mode);
    return;
  }
  const long long size = static_cast<long long>(st.st_size);
  if (size == 0) {
    res.failure = CheckFailure::NoHeader;
    res.failure_detail = "empty file";
    return;
  }
  auto info = std::make_unique<AvfInfo>();
  std::vector<CheckFault> from_headers;
  if (std::optional<std::string> why = read_global_header(in.get(), *info, from_headers)) {
    res.failure = CheckFailure::NoHeader;
    res.failure_detail = std::move(*why);
    return;
  }
  res.header = header_facts(*info, size);
  for (CheckFault &f : header_faults(in.get(), *info)) from_headers.push_back(std::move(f));

  // The dry run reads the file on a thread of its own while the walk below
  // reads it here: the two passes take the time of one.
  Repair repair;
  std::optional<std::jthread> dry;
  auto start_dry_run = [&repair, &dry, name] {
    try {
      dry.emplace([&repair, name] { predict_repair(name, repair); });
    } catch (const std::system_error &) {
      predict_repair(name, repair);
    }
  };
  if (!quick) start_dry_run();

  std::vector<CheckedScan> rows;
  res.index_whole = index_from_end(in.get(), *info, size, rows, res.index_problem, res.index_built);
  if (res.index_whole && quick) {
    for (const CheckedScan &r : rows) res.data_records += r.records;
    res.scans = std::move(rows);
    res.depth = CheckDepth::IndexFromEnd;
    res.verdict = CheckVerdict::IndexesCleanly;
    return;
  }
  // A quick look that has to walk the file still learns from avfmend's own
  // walk what it does with each fault; it shows no more of the repair.
  if (quick) start_dry_run();

  Walker w(in.get(), *info, size, first_scan_header_at(in.get(), *info));
  const bool walked = w.run();
  if (dry) dry->join();
  // What avfmend does after each loss of sync is what its own walk did.
  // (Without a dry run the faults say what it does when it finds its way.)
  if (repair.status >= 0) {
    repair.log.facts.sort();
    w.settle(repair.log.facts, repair.stop);
  }
  if (quick) repair = Repair{};
  res.repair = repair.forecast();
  if (!walked) {
    res.failure = CheckFailure::OutOfMemory;
    return;
  }
  // A first scan header avfmend finds elsewhere is the fault that explains its walk.
  const bool header_moved = std::any_of(from_headers.begin(), from_headers.end(), [](const CheckFault &f) {
    return f.kind == FaultKind::MissingFirstScanHeader;
  });
  if (w.faults.empty() && !header_moved && repair.status >= 0 && !repair.copies_as_is(w.rows)) {
    // The check found nothing, but avfmend's own walk would change the file:
    // its word counts, and the file is not intact.
    const long long at = static_cast<long long>(info->lrecs) * info->recl;
    w.faults.push_back({at, FaultKind::RepairDiffers, "avfmend's own walk does not copy this file as it is",
                        "makes the repair shown above", Recovery::InPart});
  }
  std::vector<CheckNote> notes;
  for (const RepairLog::Rewritten &r : repair.log.rewritten) {
    // A header written anew for its values is a fault: how it is rendered
    // besides is no news.
    if (!r.how.parts.empty())
      from_headers.push_back(rewrite_fault(r.scan, r.how));
    else if (!r.how.rendering.empty())
      notes.push_back(rewrite_note(r.scan, r.how.at, r.how.rendering));
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const CheckNote &a, const CheckNote &b) { return a.byte_offset < b.byte_offset; });
  res.notes = std::move(notes);
  w.faults.insert(w.faults.end(), from_headers.begin(), from_headers.end());
  std::stable_sort(w.faults.begin(), w.faults.end(),
                   [](const CheckFault &a, const CheckFault &b) { return a.byte_offset < b.byte_offset; });
  res.depth = CheckDepth::EveryRecord;
  res.scans = std::move(w.rows);
  res.data_records = w.data_records;
  res.faults = std::move(w.faults);
  res.last_scan_empty = !res.scans.empty() && res.scans.back().records == 0;
  if (!res.index_built) res.merge_problem = res.index_problem;
  if (!res.faults.empty()) {
    res.verdict = CheckVerdict::Damaged;
    return;
  }
  if (!res.index_built) {
    // Sound record by record, but avfmerge would refuse it: not intact.
    res.merge_problem =
        res.last_scan_empty ? "its last scan has no data records" : "its scan table cannot be built from the end";
    res.verdict = CheckVerdict::Damaged;
    return;
  }
  res.repair_stops_at_limit = repair.stopped_by_limit(res.scans);
  res.verdict = CheckVerdict::Intact;
}

} // namespace

CheckResult check(const std::string &path, const CheckOptions &options) {
  CheckResult res;
  res.file = path;
  check_into(res, options.quick);
  return res;
}

} // namespace avf
