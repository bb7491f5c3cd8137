#include "mend.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "diag.h"
#include "pipeline.h"
#include "recio.h"
#include "salvage.h"
#include "scancounts.h"

namespace avf {

namespace {

constexpr int CARRY = 3; // bytes kept from the previous record: a signature may straddle two

enum class Found { Data, Scan, End };

// The sound data signature at byte `at` of the input, if there is one.
std::optional<DataSignature> signature_at(int fd, off_t at) {
  unsigned char sig[SIGNATURE_LEN];
  if (pread(fd, sig, sizeof sig, at) != static_cast<ssize_t>(sizeof sig)) return std::nullopt;
  return data_signature(sig);
}

// Whether `next` is a record that may follow `sig`: a later record of its
// scan, or the first record of the next one.
bool follows(const DataSignature &sig, const DataSignature &next) {
  return (next.scan == sig.scan && next.rec > sig.rec) || (next.scan == (sig.scan + 1) % 10000 && next.rec == 0);
}

// Whether the record that the signature `sig` at byte `at` begins lines up
// with what comes after it: at its end stands a sound signature of a record
// that may follow it, a scan header, or the end of the input. A signature in
// a record's payload, or one inside a record taken, is not followed so.
bool lines_up(int fd, off_t at, const DataSignature &sig, int recl) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const off_t end = at + recl;
  if (end >= st.st_size) return end == st.st_size;
  // The bytes at its end: a signature, or the start of one where the input
  // was cut inside it.
  unsigned char next[SIGNATURE_LEN];
  const std::size_t n = static_cast<std::size_t>(std::min<off_t>(st.st_size - end, SIGNATURE_LEN));
  if (pread(fd, next, n, end) != static_cast<ssize_t>(n)) return false;
  if (std::memcmp(next, "SCAN", std::min<std::size_t>(n, 4)) == 0) return true;
  if (n < SIGNATURE_LEN) return std::memcmp(next, "DATA", std::min<std::size_t>(n, 4)) == 0;
  const std::optional<DataSignature> s = data_signature(next);
  return s && follows(sig, *s);
}

// A search that starts inside the last data record taken (byte 4 of it): a
// record that lost bytes holds the next record's signature, which a search
// from the failed header read would pass. Up to `limit` a "DATA" is taken
// only with a sound signature of a record that may follow the last one
// taken and that lines up: anything else there is payload, and taking it
// would write the bytes of a record taken twice.
struct Lookback {
  off_t limit = 0;
  DataSignature last;
  int recl = 0;
  bool continues(int fd, off_t at) const {
    const std::optional<DataSignature> s = signature_at(fd, at);
    return s && follows(last, *s) && lines_up(fd, at, *s, recl);
  }
};

// The scan number a data record's signature carries in the input, when its
// four characters are digits.
std::optional<int> stored_scan(const unsigned char *rec) { return decimal(rec + 4, 4); }

class Mender {
public:
  Mender(std::FILE *in, std::FILE *out, AvfInfo *info, const MendOptions &opt, MendEvents &ev)
      : in_(in), out_(out), headers_(out), info_(info), opt_(opt), ev_(ev) {}

  // The walk; records still waiting are written whatever way it ends.
  MendResult run() {
    MendResult r = walk();
    // Records that could not be written leave the output short, however the
    // walk ended: that is the failure to report.
    if (pipe_ && !pipe_->flush()) return {1, MendStop::WriteError};
    return r;
  }
  // Where the walk stands in the input.
  long long position() const { return static_cast<long long>(pos_); }

private:
  MendResult walk();
  // The input's own header record counts: the input is positioned and its
  // scan headers are read with these, whatever the headers we write need.
  void use_input_counts() {
    info_->lrecs = in_lrecs_;
    info_->srecs = in_srecs_;
    info_->sbrecs = in_sbrecs_;
  }
  bool read_scan_header(int nscan);
  Found search(off_t from, off_t failed, const Lookback *back = nullptr);
  // The next record of the input; false at the end of the input.
  bool read_record() {
    rec_ = pipe_->read(pos_);
    if (!rec_) return false;
    pos_ += recl_;
    ev_.progress(pos_);
    return true;
  }
  bool record_is(const char *tag) const { return std::memcmp(rec_, tag, 4) == 0; }
  void echo(const unsigned char *rec) const {
    if (opt_.echo) ev_.record(rec, reclen_);
  }
  bool written_ok() const { return !pipe_->failed(); }
  MendResult end_of_input();
  // Records found after a loss of sync and appended to the current scan that
  // the input numbered as another scan: their own scan header was lost.
  void report_foreign(const std::optional<int> &found) const {
    if (header_written_ && first_stored_ && found && *found != *first_stored_)
      ev_.records_from_lost_scan(*found, scannum_);
  }
  bool record_across_end() const;
  bool record_in_last_bytes() const;
  bool rebuild_header(ScanHdrTab &e, off_t text_from);
  bool record_from_text(ScanHdrTab &e) const;
  bool record_follows() const;
  off_t lined_up_from(off_t found) const;
  std::optional<off_t> swallowed_record(off_t header_at) const;
  static bool scan_record_agrees(const ScanHdrTab &e);
  bool place_pending();
  // A dry run shows every header it renders with the input's bytes it stands for.
  void show_rendered(int scan, off_t at, int input_recs) {
    if (!out_) ev_.header_rendered(scan, at, static_cast<long long>(input_recs) * recl_, headers_.last());
  }
  MendResult write_header_failed(int r) const {
    return r < 0 ? MendResult{-1, MendStop::HeaderNoMemory} : MendResult{1, MendStop::WriteError};
  }

  std::FILE *in_, *out_;
  HeaderSink headers_;
  AvfInfo *info_;
  const MendOptions &opt_;
  MendEvents &ev_;
  int recl_ = 0;
  int in_lrecs_ = 0, in_srecs_ = 0, in_sbrecs_ = 0;
  std::size_t reclen_ = 0;
  std::unique_ptr<RecordPipeline> pipe_;
  unsigned char *rec_ = nullptr; // the current record
  off_t pos_ = 0;                // where the next record is read
  int scannum_ = 0, recnum_ = 0;
  bool found_scan_ = false, found_data_ = false, sync_lost_ = false;
  bool header_written_ = false;           // a scan header has gone to the output
  long long placed_ = 0;                  // data records placed in a scan (eaten ones included)
  std::vector<off_t> pending_;            // data records found before any scan header, not yet placed
  std::optional<DataSignature> last_sig_; // the input's numbers of the last data record taken
  off_t last_data_pos_ = -1;              // and where it stands
  bool rebuilt_from_text_ = false;
  bool last_scan_empty_ = false; // the scan before held no data record
  char object_[12] = "";
  uint16_t seq_ = 0;                // the SEQ of the scan at hand, with its OBJECT the sign of its scan record
  off_t last_header_end_ = -1;      // where the scan header read last ends (-1: its header was rebuilt)
  std::optional<int> first_stored_; // the input's scan number of the current scan's first data record
};

bool Mender::read_scan_header(int nscan) {
  use_input_counts();
  const bool ok = fseeko(in_, pos_, SEEK_SET) == 0 && get_scan_hdr(in_, info_, nscan) == 0;
  pos_ = ftello(in_);
  return ok;
}

// Reads whole records from `from` on and looks for a signature in each, taken
// together with the last bytes before it, so that a signature straddling two
// records is found; a "DATA" signature is preferred to a "SCAN" signature in
// the same record. A "SCAN" signature at `failed` (a header that could not be
// read) is passed over. The input is left at the start of the signature found.
Found Mender::search(off_t from, off_t failed, const Lookback *back) {
  std::vector<unsigned char> win(CARRY + reclen_);
  int carry = 0;
  if (from >= CARRY && fseeko(in_, from - CARRY, SEEK_SET) == 0 && read_whole(in_, win.data(), CARRY)) carry = CARRY;
  if (fseeko(in_, from, SEEK_SET) != 0) return Found::End;
  for (off_t at = from;; at += recl_) {
    const std::size_t got = std::fread(win.data() + CARRY, 1, reclen_, in_);
    long len = static_cast<long>(got) + carry;
    if (got < reclen_) {
      // The input ends inside this record: all that is left to find is a
      // whole record whose signature begins in the carried bytes.
      len -= static_cast<long>(reclen_) - 4;
      if (len < 4) return Found::End;
    } else {
      echo(win.data() + CARRY);
    }
    const unsigned char *hay = win.data() + CARRY - carry;
    const off_t base = at - carry; // file position of hay[0]
    Found kind = Found::Data;
    long q = locate("DATA", 4, hay, len);
    // Inside the records already taken, only a signature that continues them.
    while (q >= 0 && back && base + q < back->limit && !back->continues(fileno(in_), base + q)) {
      const long next = locate("DATA", 4, hay + q + 1, len - q - 1);
      q = next < 0 ? -1 : q + 1 + next;
    }
    if (q < 0) {
      kind = Found::Scan;
      q = locate("SCAN", 4, hay, len);
      if (q >= 0 && base + q == failed) {
        long next = locate("SCAN", 4, hay + q + 1, len - q - 1);
        q = next < 0 ? -1 : q + 1 + next;
      }
    }
    if (q >= 0) {
      pos_ = base + q;
      return fseeko(in_, pos_, SEEK_SET) == 0 ? kind : Found::End;
    }
    if (got < reclen_) return Found::End;
    std::memmove(win.data(), win.data() + reclen_, CARRY);
    carry = CARRY;
  }
}

// Where no whole record could be read at pos_: whether a whole record of
// the input begins in the CARRY bytes before it, a signature across the
// boundary of the input's last record (after a loss of one to three bytes).
bool Mender::record_across_end() const {
  struct stat st;
  if (pos_ < CARRY || fstat(fileno(in_), &st) != 0) return false;
  unsigned char b[2 * CARRY + 1];
  if (pread(fileno(in_), b, sizeof b, pos_ - CARRY) != static_cast<ssize_t>(sizeof b)) return false;
  for (off_t i = 0; i < CARRY; ++i)
    if ((std::memcmp(b + i, "DATA", 4) == 0 || std::memcmp(b + i, "SCAN", 4) == 0) &&
        pos_ - CARRY + i + recl_ <= st.st_size)
      return true;
  return false;
}

MendResult Mender::end_of_input() {
  pipe_->flush();
  if (!written_ok()) return {1, MendStop::WriteError};
  if (!pending_.empty()) ev_.records_unplaced(static_cast<int>(pending_.size()));
  // An output without a single data record from an input that held some is
  // no repair, whatever else went well.
  if (placed_ == 0 && !pending_.empty()) return {1, MendStop::NothingPlaced};
  return {0, MendStop::None};
}

// Whether a whole data record that continues the records taken begins in the
// bytes after the start of the last one, where the input ends too soon for a
// record at the next boundary: the last record lost bytes at its end.
bool Mender::record_in_last_bytes() const {
  struct stat st;
  if (!last_sig_ || fstat(fileno(in_), &st) != 0) return false;
  const off_t from = last_data_pos_ + 4;
  if (from + recl_ > st.st_size) return false;
  // Less than two records: the last record taken and the stretch after it.
  std::vector<unsigned char> tail(static_cast<std::size_t>(st.st_size - from));
  if (pread(fileno(in_), tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) return false;
  const Lookback back{pos_, *last_sig_, recl_};
  const long starts = static_cast<long>(st.st_size - recl_ - from) + 1; // where a whole record still fits
  for (long at = 0; at < starts;) {
    const long q =
        locate("DATA", 4, tail.data() + at, std::min<long>(static_cast<long>(tail.size()) - at, starts - at + 3));
    if (q < 0) return false;
    if (back.continues(fileno(in_), from + at + q)) return true;
    at += q + 1;
  }
  return false;
}

// Whether the record after a scan header just read is one that may follow
// it: a data record, the next scan header, or the end of the input.
bool Mender::record_follows() const {
  unsigned char tag[4];
  const ssize_t n = pread(fileno(in_), tag, sizeof tag, pos_);
  return n == 0 || (n == 4 && (std::memcmp(tag, "DATA", 4) == 0 || std::memcmp(tag, "SCAN", 4) == 0));
}

// A header read that lost bytes at its end swallows the head of its scan's
// first record: that record's signature, where it stands in the header's
// last record with the scan's number and record 0 and lines up, is where the
// data go on.
std::optional<off_t> Mender::swallowed_record(off_t header_at) const {
  unsigned char line[8];
  if (pread(fileno(in_), line, sizeof line, header_at) != static_cast<ssize_t>(sizeof line)) return std::nullopt;
  const std::optional<int> scan = decimal(line + 4, 4);
  if (std::memcmp(line, "SCAN", 4) != 0 || !scan) return std::nullopt;
  const off_t from = std::max<off_t>(header_at + 4, pos_ - recl_);
  std::vector<unsigned char> tail(static_cast<std::size_t>(pos_ - from));
  if (tail.empty() || pread(fileno(in_), tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size()))
    return std::nullopt;
  for (long at = 0;;) {
    const long q = locate("DATA", 4, tail.data() + at, static_cast<long>(tail.size()) - at);
    if (q < 0) return std::nullopt;
    const off_t p = from + at + q;
    const std::optional<DataSignature> s = signature_at(fileno(in_), p);
    if (s && s->scan == *scan && s->rec == 0 && lines_up(fileno(in_), p, *s, recl_)) return p;
    at += q + 1;
  }
}

// Where the data go on after a search found a "DATA" at `found`: there, when
// its record lines up; else at a sound signature inside its span whose
// record lines up (the one found is payload, or a record cut short by the
// loss of its end). Where neither lines up, at `found`, as the plain walk.
off_t Mender::lined_up_from(off_t found) const {
  if (const std::optional<DataSignature> s = signature_at(fileno(in_), found);
      s && lines_up(fileno(in_), found, *s, recl_))
    return found;
  std::vector<unsigned char> span(reclen_ + 3);
  const ssize_t got = pread(fileno(in_), span.data(), span.size(), found);
  for (long at = 1; got > 4;) {
    const long q = locate("DATA", 4, span.data() + at, static_cast<long>(got) - at);
    if (q < 0 || at + q >= recl_) break;
    const off_t p = found + at + q;
    const std::optional<DataSignature> s = signature_at(fileno(in_), p);
    if (s && lines_up(fileno(in_), p, *s, recl_)) return p;
    at += q + 1;
  }
  return found;
}

// Whether a scan header's scan record names the source its text names (the
// text's OBJECT, a single word, begins the record's name).
bool Mender::scan_record_agrees(const ScanHdrTab &e) {
  const char *text = e.shdr.object;
  if (!*text) return true;
  const char *name = e.scan.source.object;
  const std::size_t n = std::strlen(text);
  return n <= sizeof e.scan.source.object && std::strncmp(name, text, n) == 0;
}

// The scan record just before the data record at pos_, when it survived the
// loss of its scan header's text: the header is rebuilt from it. What is
// left of the text is looked for from `text_from` on, where the walk's
// failed header read began: the bytes before it belong to what the walk took.
bool Mender::rebuild_header(ScanHdrTab &e, off_t text_from) {
  if (pos_ < recl_) return false;
  std::optional<RebuiltScan> r = rebuild_scan_header(fileno(in_), pos_ - recl_, *info_, text_from);
  if (!r) return false;
  e = r->entry;
  rebuilt_from_text_ = r->date_from_text;
  return true;
}

// A header whose text reads but whose scan record is no sound one and does
// not name the source and code the text states (garbage, or bytes shifted
// into its place): the record written is made from the text's values, which
// the header keeps. A record that is sound, or that agrees with the text, is
// written as read.
bool Mender::record_from_text(ScanHdrTab &e) const {
  if (sound_scan_record(e.scan) || record_names_text(e.scan, e.shdr)) return false;
  e.scan = scan_record_from_text(e.shdr, *info_, e.scan);
  return true;
}

// Data records found before the first scan header that could be read or
// rebuilt open the first scan that has one, numbered from 0.
bool Mender::place_pending() {
  for (off_t at : pending_) {
    if (!pipe_->read(at)) return written_ok();
    RecordChanges c;
    c.stamp = true;
    c.scan = scannum_;
    c.rec = recnum_ - opt_.eat;
    const bool write = recnum_ >= opt_.eat;
    ++placed_;
    if (write) {
      ev_.data_record(at, scannum_, recnum_ - opt_.eat);
      const std::optional<DataSignature> sig = signature_at(fileno(in_), at);
      ev_.record_taken(at, sig ? sig->scan : -1, sig ? sig->rec : -1, scannum_, recnum_ - opt_.eat);
    }
    if (!pipe_->put(c, write)) return false;
    ++recnum_;
  }
  avf_message("%zu data records found before the first readable scan header were written at the start of scan %03d\n",
              pending_.size(), scannum_);
  pending_.clear();
  return written_ok();
}

MendResult Mender::walk() {
  if (opt_.eat < 0) return {1, MendStop::BadOptions};
  recl_ = info_->recl;
  in_lrecs_ = info_->lrecs;
  in_srecs_ = info_->srecs;
  in_sbrecs_ = info_->sbrecs;
  reclen_ = static_cast<std::size_t>(recl_);
  const bool flip = info_->data_byte_order != info_->local_byte_order;
  pipe_ = std::make_unique<RecordPipeline>(fileno(in_), reclen_, info_->lhdr, flip, out_, false);
  if (!pipe_->ok()) return {1, MendStop::NoBuffer};

  if (std::FILE *h = headers_.get()) {
    if (int r = write_hdr(info_, h); r != 0) return write_header_failed(r);
    show_rendered(-1, 0, in_lrecs_);
  }
  use_input_counts();
  // Where bytes were added or lost around the end of the global header, the
  // walk starts at the first scan header, found by its signature.
  pos_ = static_cast<off_t>(first_scan_header_at(in_, *info_));

  if (opt_.maxscans < 1) return {-1, MendStop::MaxScans};
  // Left uninitialised: only the entry of the scan at hand is used, and it is
  // cleared before its header is read, so a large maxscans costs no memory.
  info_->stab.reset(new (std::nothrow) ScanHdrTab[static_cast<std::size_t>(opt_.maxscans)]);
  if (!info_->stab) return {-1, MendStop::NoTable};
  info_->scans = opt_.maxscans;

  scannum_ = recnum_ = 0;
  sync_lost_ = false;
  for (;;) {
    ScanHdrTab &e = info_->stab[scannum_];
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    found_scan_ = true;
    bool rebuilt = false;
    off_t header_at = pos_;
    // Where a run of data records ended and the record after it fails as a
    // header, the first search starts inside the last record taken.
    bool look_back = opt_.salvage && last_sig_ && last_data_pos_ + recl_ == pos_;
    // A header that reads but is no whole one: its scan record disagrees
    // with its text and no record follows it where one should (a record
    // inserted or lost inside it). Its scan record, where it survived, is
    // found with the data; else the header is taken as read.
    std::optional<ScanHdrTab> as_read;
    auto header_reads = [&] {
      if (!read_scan_header(scannum_)) return false;
      // Only a header whose scan record reads whole and names its text's
      // source lost its bytes after that record.
      if (!record_follows() && opt_.salvage && sound_scan_record(e.scan) && scan_record_agrees(e))
        if (const std::optional<off_t> p = swallowed_record(header_at)) {
          pos_ = *p;
          return true;
        }
      if (record_follows() || scan_record_agrees(e)) return true;
      if (!opt_.salvage) return true;
      as_read = e;
      return false;
    };
    bool own_header = false; // the records found get a header of their own
    while (!header_reads()) {
      sync_lost_ = true;
      found_scan_ = found_data_ = false;
      ev_.sync_lost();
      ev_.sync_lost_at(static_cast<long long>(header_at),
                       as_read ? MendEvents::SyncLoss::HeaderNotWhole : MendEvents::SyncLoss::UnreadableHeader);
      // The failed read may have swallowed data records, and a record that
      // lost bytes leaves the next signature just before it: search from the
      // failed read's first record on (or from inside the last record
      // taken), passing over its own "SCAN".
      const Lookback back{header_at, last_sig_.value_or(DataSignature{}), recl_};
      Found f = look_back ? search(last_data_pos_ + 4, header_at, &back) : search(header_at, header_at);
      look_back = false;
      if (f == Found::End) {
        if (!pending_.empty()) ev_.records_unplaced(static_cast<int>(pending_.size()));
        return {1, MendStop::ReadError};
      }
      if (f == Found::Data && opt_.salvage) pos_ = lined_up_from(pos_);
      ev_.sync_found(static_cast<long long>(pos_), f == Found::Data);
      if (f == Found::Data) {
        found_data_ = true;
        // The scan record of the scan just opened with no data (a header
        // read where it had shifted) is no new scan: its data continue it.
        // A copy of the scan's own scan record among its data, or the scan
        // record of the scan just opened with no data (a header read where
        // it had shifted), is no new scan: the data continue that scan. Its
        // OBJECT and SEQ say so, with the records it precedes.
        const std::optional<DataSignature> found = signature_at(fileno(in_), pos_);
        const bool continues_run = last_sig_ && found && found->scan == last_sig_->scan && found->rec > last_sig_->rec;
        rebuilt = opt_.salvage && rebuild_header(e, header_at);
        if (rebuilt && std::strncmp(e.shdr.object, object_, 11) == 0 && e.scan.proj.seq == seq_ &&
            (last_scan_empty_ || continues_run))
          rebuilt = false;
        // A scan record within the span of the header just read, after which
        // no data came, is that header's own, shifted: its data continue
        // the scan, whatever the shift made of its text.
        if (rebuilt && last_scan_empty_ && pos_ - recl_ < last_header_end_) rebuilt = false;
        if (!rebuilt && as_read) e = *as_read;
        own_header = rebuilt || as_read;
        break;
      }
      found_scan_ = true;
      header_at = pos_;
    }

    if (found_scan_ || own_header) {
      if (!pipe_->flush() || !written_ok()) return {1, MendStop::WriteError};
      const bool from_text = opt_.salvage && !rebuilt && record_from_text(e);
      if (std::FILE *h = headers_.get()) {
        if (int r = write_scan(&e.scan, info_, scannum_, e.shdr.date_obs, h); r != 0) return write_header_failed(r);
        if (found_scan_) show_rendered(scannum_, header_at, in_srecs_); // a header read, not rebuilt
      }
      header_written_ = true;
      last_header_end_ = found_scan_ ? header_at + static_cast<off_t>(in_srecs_) * recl_ : -1;
      std::snprintf(object_, sizeof object_, "%.11s", e.shdr.object);
      seq_ = e.scan.proj.seq;
      if (rebuilt) ev_.header_rebuilt(static_cast<long long>(pos_) - recl_, scannum_);
      ev_.scan_header(header_at, scannum_);
      if (rebuilt)
        avf_message("Scan header of scan %03d rebuilt from its scan record, with DATE-OBS from %s\n", scannum_,
                    rebuilt_from_text_ ? "what is left of its text" : "the reference epoch and the scan time");
      if (from_text) avf_message("Scan record of scan %03d rebuilt from its header text\n", scannum_);
    }
    // Records with no scan header before them are held until one is found.
    const bool held = found_data_ && !header_written_;
    const bool appending = sync_lost_ && found_data_ && !own_header && !held;
    if (appending) {
      --scannum_; // the records found continue the previous scan
    } else if (!held) {
      recnum_ = 0;
      first_stored_.reset();
      if (!pending_.empty() && opt_.salvage && !place_pending()) return {1, MendStop::WriteError};
    }
    std::optional<int> found_stored; // the input's scan number of the first record found
    bool first_of_run = true;

    // No whole record left is the end of the input, unless a whole record
    // begins just before it: then the walk goes on as after a record that is
    // no data record, and the search finds it.
    bool more = read_record();
    if (!more && !record_across_end()) return end_of_input();
    if (more) echo(rec_);
    while (more && record_is("DATA")) {
      if (first_of_run) {
        (appending ? found_stored : first_stored_) = stored_scan(rec_);
        first_of_run = false;
      }
      // Taken before the signature changes.
      last_data_pos_ = pos_ - recl_;
      last_sig_ = data_signature(rec_);
      if (held) {
        pending_.push_back(last_data_pos_);
      } else {
        const bool write = recnum_ >= opt_.eat;
        ++placed_;
        if (write) {
          ev_.data_record(pos_ - recl_, scannum_, recnum_ - opt_.eat);
          ev_.record_taken(pos_ - recl_, last_sig_ ? last_sig_->scan : -1, last_sig_ ? last_sig_->rec : -1, scannum_,
                           recnum_ - opt_.eat);
        }
        RecordChanges c;
        c.stamp = true;
        c.scan = scannum_;
        c.rec = recnum_ - opt_.eat;
        if (!pipe_->put(c, write)) return {1, MendStop::WriteError};
        ++recnum_;
      }
      echo(rec_);
      if (!read_record()) {
        if (!record_across_end() && !(opt_.salvage && record_in_last_bytes())) {
          if (!held) ev_.scan_done(scannum_, object_, recnum_, appending, true);
          if (appending) report_foreign(found_stored);
          return end_of_input();
        }
        more = false;
      }
    }
    if (more) pos_ -= recl_; // read it again as the next scan header
    sync_lost_ = false;
    if (held) continue; // no scan yet: the next header opens the first one
    last_scan_empty_ = recnum_ == 0;
    ev_.scan_done(scannum_, object_, recnum_, appending, false);
    if (appending) report_foreign(found_stored);
    ++scannum_;
    if (scannum_ >= opt_.maxscans) return {-1, MendStop::MaxScans};
  }
}

} // namespace

MendResult mend_file(std::FILE *in, AvfInfo *info, Output *out, const MendOptions &options, MendEvents &events) {
  if (out && !out->get()) return {1, MendStop::WriteError};
  Mender m(in, out ? out->get() : nullptr, info, options, events);
  const MendResult r = m.run();
  struct stat st;
  const long long size = fstat(fileno(in), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  const long long at = std::min(m.position(), size);
  events.walk_end(at, size - at, r.stop);
  return r;
}

} // namespace avf
