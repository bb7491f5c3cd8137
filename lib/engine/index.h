// Where a file's data records lie: the one index every reader of the
// library takes (avf::Reader, the Python package). It is built from the scan
// table from the end of the file, as avfmerge builds it (a few reads a scan);
// where that table cannot be built, from the repair engine's walk, so that a
// damaged file still gives every scan whose header reads and every data
// record avfmend would copy, in the same scans and order.
//
//   std::FILE *in = std::fopen(path, "rb");
//   avf::IndexedFile f = avf::index_file(in);
//   if (!f.header_read() || !f.scans_found()) ... // the file cannot be read
//   for (const avf::IndexedScan &s : f.index.scans) ...
#ifndef AVF_INDEX_H
#define AVF_INDEX_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "avf.h"

namespace avf {

// A run of data records that lie one after the other: `count` records from
// byte `pos`, records `first` to `first + count - 1` of their scan, whose
// signatures are to carry these numbers. `base`: the record number the first
// one's signature carries (the others count on from it); NO_RUN_BASE when
// none of them carries one.
struct RecordRun {
  long long pos = 0;
  long long count = 0;
  long long first = 0;
  long long base = 0;
};
inline constexpr long long NO_RUN_BASE = -(1LL << 62);

// Bytes within a scan that hold no data record of it, after its record
// `after` (-1: before its first record).
struct ScanGap {
  long long after = -1;
  long long pos = 0;
  long long len = 0;
};

// A data record of a scan that lost bytes: the walk found the next signature
// at byte `next`, before the record's own end, so its last bytes are the
// head of what follows it.
struct CutRecord {
  long long record = 0;
  long long pos = 0;
  long long next = 0;
};

struct IndexedScan {
  int entry = 0;           // its entry in the AvfInfo's scan table
  long long header = -1;   // byte offset of its header
  long long records = 0;   // data records
  long long sig_scan = -1; // the scan number its records' signatures are to carry
  std::vector<RecordRun> runs;
  std::vector<ScanGap> gaps;
  std::vector<CutRecord> cuts;

  // Byte offset of record `rec`, and the run that holds it; -1 (and null)
  // for a number the scan's runs leave out.
  long long offset(long long rec, long long recl, const RecordRun **run = nullptr) const;
  // Whether record `rec` lost bytes (its tail is the head of what follows).
  bool is_cut(long long rec) const;
};

enum class IndexKind {
  Table, // the scan table from the end of the file
  Walk,  // the repair engine's walk
};

struct Index {
  IndexKind kind = IndexKind::Table;
  std::vector<IndexedScan> scans;
};

// A file's global header and index, as read from an open stream.
struct IndexedFile {
  std::unique_ptr<AvfInfo> info; // the global header, and a scan table entry for every indexed scan
  Index index;
  long long size = -1;   // of the file, in bytes (-1 when it cannot be told)
  std::string messages;  // what the library said while reading
  std::string notes;     // what the walk passed over outside every scan, line by line
  int header_status = 0; // get_avf_hdr's result, also when the walk read the header after all
  // What keeps the file from being read, in the callers' own words: a layout
  // that would have the areas read from outside the records, counts of the
  // text that the correlator record and the layout do not bear out (either
  // would place the visibilities wrongly); "" when there is none.
  std::string layout_problem, count_problem;

  bool header_read() const { return header_status == 0; }
  bool scans_found() const { return !index.scans.empty(); }
};

// Reads the global header of the file open on `in` and indexes its scans.
// Never throws for a damaged file: the result says what could be read. The
// library's messages are taken, not printed.
IndexedFile index_file(std::FILE *in);

} // namespace avf

#endif
