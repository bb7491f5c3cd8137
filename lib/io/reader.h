// An AVF file opened for reading: its global header, its scan table and its
// data records, each record checked by its signature before it is handed
// out. Failures are avf::Error (error.h), with the path and, for a record,
// its byte offset; what the library said while reading the headers is kept
// (messages()). One Reader may be read from several threads at once.
#ifndef AVF_READER_H
#define AVF_READER_H

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "avf.h"
#include "error.h"

namespace avf {

class Reader {
public:
  // Opens `path` and reads its global header and its scan table (built from
  // the end of the file, as avfmerge builds it). Throws Error: CannotOpen,
  // NoHeader ("empty file" for one of no bytes), BadLayout (records too
  // short for a signature, or areas outside the records) or NoScanTable (a
  // damaged file: the message names it and says to repair it first, or to
  // read it with a walk).
  explicit Reader(const std::string &path);
  ~Reader();
  // A Reader moved from holds no file: every call on it throws BadArgument.
  Reader(Reader &&) noexcept;
  Reader &operator=(Reader &&) noexcept;

  const std::string &path() const;
  // The global header and the scan table (stab, scans), in this host's byte order.
  const AvfInfo &info() const;
  int record_length() const { return info().recl; }
  int scans() const { return info().scans; }
  // Entry `scan` of the scan table; throws NoSuchRecord outside it.
  const ScanHdrTab &scan(int scan) const;
  // Byte offset of data record `rec` of scan `scan`; throws NoSuchRecord.
  long long record_offset(int scan, int rec) const;
  // Reads data record `rec` of scan `scan` into `out` (record_length()
  // bytes), with its numbers in this host's byte order. Throws NoSuchRecord,
  // BadArgument (out too small), ReadFailed (the file ends inside it), or
  // BadSignature when it does not begin with its own "DATAssss.rrrrr".
  void read_record(int scan, int rec, std::span<unsigned char> out) const;
  std::vector<unsigned char> record(int scan, int rec) const;
  // What the library said while the headers and the scan table were read.
  const std::string &messages() const;

private:
  struct State;
  // The file's state; a Reader moved from has none, and every call on it
  // throws BadArgument.
  const State &state() const;
  std::unique_ptr<State> s_;
};

} // namespace avf

#endif
