// An AVF file opened for reading: its global header, where its scans and
// data records lie, and its data records, each checked by its signature
// before it is handed out. The scans are found from the end of the file, as
// avfmerge finds them, or, in a damaged file where they cannot be, by the
// walk avfmend makes: the scans and records are then those the repair would
// write (index.h). Failures are avf::Error (error.h), with the path and, for
// a record, its byte offset; what the library said while reading the headers
// is kept (messages()). One Reader may be read from several threads at once.
//
//   avf::Reader f("night.avf");
//   std::vector<unsigned char> rec(f.record_length());
//   for (int s = 0; s < f.scans(); ++s)
//     for (long long r = 0; r < f.records(s); ++r)
//       if (f.holds(s, r)) f.read_record(s, static_cast<int>(r), rec);
//   // Baseline 3, channels 0 to 7, of every record of scan 0:
//   const avf::Reader::Selected v = f.read(0, 0, f.records(0), {{3}, {0, 1, 2, 3, 4, 5, 6, 7}});
#ifndef AVF_READER_H
#define AVF_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "avf.h"
#include "error.h"
#include "gather.h"
#include "index.h"

namespace avf {

class Reader {
public:
  // Opens `path` (a regular file only: nothing else is waited on) and reads
  // its global header and where its records lie. Throws Error: CannotOpen,
  // NoHeader ("empty file" for one of no bytes), BadLayout (records too
  // short for a signature, areas outside the records, or counts the
  // correlator record does not bear out) or NoScanTable (no scan header can
  // be read anywhere).
  explicit Reader(const std::string &path);
  // A Reader of a file its caller opened (`fd`, a regular file, which the
  // Reader takes and closes) and indexed (index_file) itself, to say in its
  // own words why a file cannot be read; throws as above when it cannot.
  Reader(const std::string &path, int fd, IndexedFile indexed);
  ~Reader();
  // A Reader moved from holds no file: every call on it throws BadArgument.
  Reader(Reader &&) noexcept;
  Reader &operator=(Reader &&) noexcept;

  const std::string &path() const;
  // The global header and the scan table (stab, scans: the scans' headers,
  // with recs their records), in this host's byte order.
  const AvfInfo &info() const;
  int record_length() const { return info().recl; }
  int scans() const { return info().scans; }
  // Where the records lie: from the scan table (a sound file) or the walk.
  const Index &index() const;
  // Entry `scan` of the scan table; throws NoSuchRecord outside it.
  const ScanHdrTab &scan(int scan) const;
  // The records of scan `scan`: its records are numbered 0 to records() - 1,
  // of which a damaged file may have lost some (holds()).
  long long records(int scan) const;
  // Whether the file holds record `rec` of scan `scan` whole: false for a
  // number lost with bytes of the file, or for a record that lost bytes (the
  // next signature begins before its end).
  bool holds(int scan, long long rec) const;
  // Byte offset of data record `rec` of scan `scan`; throws NoSuchRecord,
  // also for a record the file no longer holds.
  long long record_offset(int scan, int rec) const;
  // Reads data record `rec` of scan `scan` into `out` (record_length()
  // bytes), with its numbers in this host's byte order. Throws NoSuchRecord,
  // BadArgument (out too small), ReadFailed (the file ends inside it), or
  // BadSignature when it does not begin with its own "DATAssss.rrrrr" (the
  // scan number its scan's records carry; the blanks after it are not
  // looked at, as no reader of the library looks at them) or lost bytes.
  void read_record(int scan, int rec, std::span<unsigned char> out) const;
  std::vector<unsigned char> record(int scan, int rec) const;
  // Parts of records [first, first + n) of scan `scan`, read straight into
  // the caller's arrays: `pieces` place the bytes of each record (their
  // destinations are those of row 0, the record `first`; numbers of the other
  // byte order are reversed on the way), read many records a system call
  // (gather.h), or from whole records where `whole` (pieces that overlap).
  // Rows of numbers the scan does not hold are left as they are. Throws
  // NoSuchRecord for a range outside the scan, BadArgument for pieces outside
  // the record, ReadFailed when a read fails.
  struct ReadTuning {
    long long gap = 32 << 10;        // bytes between two pieces read rather than skipped
    long long small = 4096;          // pieces smaller than this go through a buffer
    long long whole_bytes = 8 << 20; // bytes of whole records read at a time
    bool whole = false;              // read whole records (pieces may overlap)
    bool checked = true;             // check each record's signature
  };
  struct Rows {
    long long done = 0;                    // rows read: fewer where the file ends
    std::vector<unsigned char> present;    // per row: the scan holds a record of its number
    std::vector<unsigned char> good;       // present, and (checked) it bears its own signature
    std::vector<long long> offsets;        // per row: its byte offset (0 where not present)
    std::vector<unsigned char> signatures; // per row: its first SIGNATURE_TEXT_LEN bytes (checked)
  };
  Rows read_rows(int scan, long long first, long long n, const std::vector<RecordPiece> &pieces,
                 const ReadTuning &tuning) const;
  // A selection of each record: its time and weight, and of its data the
  // baselines and channels listed (each increasing, without repeats; empty:
  // all). read() reads only those bytes of each record, many records a call.
  struct Selection {
    std::vector<int> baselines, channels;
    bool data = true;
  };
  // Records [first, first + n) of scan `scan` as a selection gives them, in
  // this host's byte order: `time` (seconds from the reference epoch) and
  // `weight` (the first word of the weight area) a row each, `data`
  // (baselines by channels, real and imaginary parts) a row of
  // baselines() * channels() values each; `rows` says which rows the scan
  // holds and which bear their own signature. Throws as read_rows does, and
  // BadArgument for a baseline or channel the header does not have.
  struct Selected {
    std::vector<double> time;
    std::vector<std::uint32_t> weight;
    std::vector<float> data; // pairs: real, imaginary
    int baselines = 0, channels = 0;
    Rows rows;
  };
  Selected read(int scan, long long first, long long n, const Selection &selection) const;

  // The size of the file now, in bytes: a file may have become shorter since it was opened.
  long long size_now() const;
  // `n` bytes from byte `pos` of the file (fewer where it ends).
  std::vector<unsigned char> bytes(long long pos, long long n) const;

  // What the library said while the headers and the scan table were read.
  const std::string &messages() const;

  struct State; // the open file and its index, opaque to callers

private:
  // The file's state; a Reader moved from has none, and every call on it
  // throws BadArgument.
  const State &state() const;
  std::unique_ptr<State> s_;
};

} // namespace avf

#endif
