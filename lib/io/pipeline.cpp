#include "pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "newcorr.h"

namespace avf {

namespace {

struct Area {
  long long lo, hi;
};

// The data words flipData reverses: the whole words of the data area.
Area data_area(const AvfHdr &lh) {
  const long long lo = lh.data_off;
  return {lh.data_off, lo + static_cast<long long>(lh.data_size / 4) * 4};
}

bool inside(long long off, long long size, std::size_t len) {
  return off >= 0 && size >= 0 && off + size <= static_cast<long long>(len);
}

bool apart(const Area &a, long long off, long long size) { return off + size <= a.lo || off >= a.hi; }

} // namespace

bool flips_in_pieces(const AvfHdr &lh, std::size_t len) {
  const Area d = data_area(lh);
  if (len <= FLIP_PIECE || lh.data_size < 0 || !inside(d.lo, d.hi - d.lo, len) || d.lo < SIGNATURE_LEN) return false;
  return (!inside(lh.wt_off, 4, len) || apart(d, lh.wt_off, 4)) &&
         (!inside(lh.time_off, 8, len) || apart(d, lh.time_off, 8));
}

void flip_fields(unsigned char *rec, std::size_t len, const AvfHdr &lh) {
  AvfHdr fields = lh;
  fields.data_size = 0;
  flipData(rec, len, &fields);
}

bool send_data_flipped(RunWriter &w, unsigned char *rec, std::size_t len, const AvfHdr &lh) {
  const Area d = data_area(lh);
  const long long n = static_cast<long long>(len);
  for (long long pos = 0; pos < n;) {
    long long end = pos + static_cast<long long>(FLIP_PIECE) < n ? pos + static_cast<long long>(FLIP_PIECE) : n;
    if (end > d.lo && end < d.hi) end = d.lo + (end - d.lo) / 4 * 4; // pieces end between words
    const long long a = pos > d.lo ? pos : d.lo, b = end < d.hi ? end : d.hi;
    if (a < b) swap_long(rec + a, static_cast<int>((b - a) / 4));
    if (!w.add(rec + pos, static_cast<std::size_t>(end - pos)) || !w.flush()) return false;
    pos = end;
  }
  return true;
}

namespace {

// Adds dt seconds to the record time, a double at time_off.
void shift_time(unsigned char *rec, std::size_t len, int time_off, double dt) {
  if (dt == 0.0 || time_off < 0 || static_cast<std::size_t>(time_off) + sizeof(double) > len) return;
  double t;
  std::memcpy(&t, rec + time_off, sizeof t);
  t += dt;
  std::memcpy(rec + time_off, &t, sizeof t);
}

} // namespace

RecordPipeline::RecordPipeline(int in_fd, std::size_t recl, const AvfHdr &lh, bool flip, std::FILE *out,
                               bool time_shifts)
    : fd_(in_fd), reclen_(recl), lh_(lh), flip_(flip), dry_(out == nullptr),
      sparse_((!flip || out == nullptr) && recl >= SPARSE_RECORD), time_shifts_(time_shifts), win_(in_fd, recl),
      writer_(out) {}

unsigned char *RecordPipeline::read(long long pos) {
  pos_ = pos;
  if (!win_.holds(pos, reclen_) && !writer_.flush_memory()) failed_ = true;
  if (sparse_) {
    const bool time = time_shifts_ && lh_.time_off >= 0;
    const std::size_t time_off = time ? static_cast<std::size_t>(lh_.time_off) : 0;
    rec_ = win_.parts(pos, reclen_, {{0, SIGNATURE_LEN}, {time_off, time ? sizeof(double) : 0}});
    return rec_;
  }
  rec_ = win_.at(pos, reclen_);
  if (rec_ && pos < changed_end_ && !reread_changed()) rec_ = nullptr;
  return rec_;
}

// A record realigned onto the last bytes of a record before it (a signature
// found across a record boundary): those bytes were changed in the window
// with that record (signature, byte order, time). That record goes out
// first, then the bytes are read again from the file.
bool RecordPipeline::reread_changed() {
  if (!writer_.flush()) failed_ = true;
  const std::size_t n = std::min(reclen_, static_cast<std::size_t>(changed_end_ - pos_));
  changed_end_ = pos_;
  return pread(fd_, rec_, n, static_cast<off_t>(pos_)) == static_cast<ssize_t>(n);
}

bool RecordPipeline::put(const RecordChanges &c, bool write) {
  if (!rec_) return false;
  // Decided on the record as read, before anything in it changes.
  const bool renumbered = c.stamp && !signature_is(rec_, c.scan, c.rec);
  const bool time = c.dt != 0.0 && lh_.time_off >= 0;
  if (flip_ || renumbered || time) changed_end_ = pos_ + static_cast<long long>(reclen_);
  // A dry run sends nothing out: the byte order of what it read is left as it is.
  const bool reversed = flip_ && !dry_;
  // The time first and the signature last, whatever the byte order: a time
  // field over the signature (a damaged header) ends the same either way. A
  // reversed record is always stamped: a layout whose areas reach into the
  // signature has reversed some of its bytes, and every record written must
  // begin with its own sound signature.
  auto stamp = [&] {
    shift_time(rec_, reclen_, lh_.time_off, c.dt);
    if (renumbered || (c.stamp && (c.always || reversed))) update_signature(rec_, c.scan, c.rec);
  };
  if (!write || dry_) {
    if (reversed) flipData(rec_, reclen_, &lh_);
    stamp();
    return true;
  }
  bool ok;
  if (flip_) {
    ok = write_flipped(writer_, rec_, reclen_, lh_, stamp);
  } else {
    stamp();
    const std::size_t sig = renumbered ? static_cast<std::size_t>(SIGNATURE_LEN) : 0;
    const std::size_t time_off = time ? static_cast<std::size_t>(lh_.time_off) : 0;
    ok = writer_.add_copy(fd_, pos_, reclen_, rec_, {{0, sig}, {time_off, time ? sizeof(double) : 0}}, !sparse_);
  }
  if (!ok) failed_ = true;
  return ok;
}

bool RecordPipeline::flush() {
  if (writer_.flush()) return true;
  failed_ = true;
  return false;
}

} // namespace avf
