// The road of a data record from an input to an output, shared by the repair
// and the merge engines.
//
// An engine reads a record (only as much of it as it must look at), decides
// what changes in it (a new signature, a time shift; the byte order follows
// from the file) and puts it. The pipeline then sends it out with the fewest
// copies:
// - a record that goes out as the input holds it, or but for a few bytes, is
//   copied by the system from the input file, and only its changed bytes are
//   written over the copy;
// - a record in the other byte order is reversed and written in pieces that
//   stay in the processor's cache between the two.
// With no output (a dry run) records are read and renumbered but go nowhere,
// and long records are read only where they are looked at.
#ifndef AVF_PIPELINE_H
#define AVF_PIPELINE_H

#include <cstddef>
#include <cstdio>
#include <memory>

#include "avf.h"
#include "recio.h"

namespace avf {

// Bytes reversed and sent out at a time.
inline constexpr std::size_t FLIP_PIECE = 256u << 10;

// Whether a record of len bytes can go out in pieces: it is longer than one,
// its data area lies within it, after the signature, and apart from the
// weight and the time, so that no number is reversed twice and the order of
// the changes does not matter.
bool flips_in_pieces(const AvfHdr &lh, std::size_t len);
// Reverses the weight and the time of a record, not its data area.
void flip_fields(unsigned char *rec, std::size_t len, const AvfHdr &lh);
// Reverses the data area piece by piece, each piece written once done.
bool send_data_flipped(RunWriter &w, unsigned char *rec, std::size_t len, const AvfHdr &lh);

// Brings a record to the local byte order, lets `stamp` change its fields
// (signature, time) and sends it out.
template <class Stamp>
bool write_flipped(RunWriter &w, unsigned char *rec, std::size_t len, const AvfHdr &lh, Stamp stamp) {
  if (!flips_in_pieces(lh, len)) {
    flipData(rec, len, &lh);
    stamp();
    return w.add(rec, len);
  }
  flip_fields(rec, len, lh);
  stamp();
  return send_data_flipped(w, rec, len, lh);
}

// What changes in a record on its way out.
struct RecordChanges {
  bool stamp = false;  // the signature of scan and rec, where it differs
  bool always = false; // and where it is the same (written over whatever the other changes did)
  int scan = 0, rec = 0;
  double dt = 0.0; // seconds added to the time (the double at the layout's time_off)
};

class RecordPipeline {
public:
  // Records of `recl` bytes of the input open on in_fd, laid out as `lh`
  // says, in the other byte order when `flip`; out is the output, or null
  // for a dry run. `time_shifts`: records may get a time shift (their time
  // is then read even where the rest is left to the system).
  RecordPipeline(int in_fd, std::size_t recl, const AvfHdr &lh, bool flip, std::FILE *out, bool time_shifts);
  // False when its buffer could not be allocated.
  bool ok() const { return win_.ok(); }

  // Reads the record at byte position pos: its signature at least, all of
  // it when it is to be reversed or is short. Null at the end of the input
  // (no whole record there) or when it cannot be read. Records waiting to be
  // written go out first when the window has to move.
  unsigned char *read(long long pos);
  // The record last read, sent out with its changes when `write`, else only
  // changed (an eaten record). False when writing failed.
  bool put(const RecordChanges &c, bool write = true);
  // Sends out everything waiting: before anything else is written to the
  // output (a header), and at the end. False when writing failed.
  bool flush();
  // Whether any write has failed since the start.
  bool failed() const { return failed_; }

private:
  bool reread_changed();

  int fd_;
  std::size_t reclen_;
  AvfHdr lh_;
  bool flip_;
  bool dry_;
  // Records long enough that reading them whole costs more than a read of
  // their changed bytes each: in the input's byte order (or in a dry run)
  // only those are read, and the system copies the record.
  bool sparse_;
  bool time_shifts_;
  RecordWindow win_;
  RunWriter writer_;
  unsigned char *rec_ = nullptr; // the record last read, in the window
  long long pos_ = 0;            // its position in the input
  long long changed_end_ = 0;    // end of the last record changed in the window
  bool failed_ = false;
};

} // namespace avf

#endif
