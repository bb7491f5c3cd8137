// The library's Reader on a file holding the input: opened, indexed (from the
// end of the file, or by the repair's walk where the end gives no table) and
// read, every record whole and in parts, many records a call and from whole
// records. Whatever the input holds, nothing may be read or written out of
// bounds, a failure is an avf::Error, and what is read must hang together:
//  - no scan holds more records than the file has room for;
//  - a row read lies within the file, a row that bears its signature is one
//    the scan holds, and no more rows are read than asked for;
//  - a record read whole bears its own signature at the offset the index gives.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag.h"
#include "error.h"
#include "harness.h"
#include "reader.h"
#include "signature.h"

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void read_parts(const avf::Reader &f, int s, long long n, long long size, bool whole) {
  const AvfHdr &h = f.info().lhdr;
  const long long recl = f.record_length();
  std::vector<unsigned char> time(static_cast<std::size_t>(8 * n)), data(static_cast<std::size_t>(8 * n));
  std::vector<avf::RecordPiece> pieces;
  const bool other = f.info().data_byte_order != f.info().local_byte_order;
  if (h.time_off >= 0 && h.time_off <= recl - 8) pieces.push_back({h.time_off, 8, time.data(), 8, other ? 8 : 0});
  if (h.data_off >= 0 && h.data_off <= recl - 8) pieces.push_back({h.data_off, 8, data.data(), 8, other ? 4 : 0});
  avf::Reader::ReadTuning tuning;
  tuning.whole = whole;
  tuning.whole_bytes = 3 * recl; // a few records a read, so that reads end inside the range
  tuning.small = 16;
  const avf::Reader::Rows rows = f.read_rows(s, 0, n, pieces, tuning);
  if (rows.done < 0 || rows.done > n) fail("more rows read than asked for");
  const auto done = static_cast<std::size_t>(rows.done);
  if (rows.present.size() != done || rows.good.size() != done || rows.offsets.size() != done)
    fail("rows of other lengths than those read");
  for (std::size_t i = 0; i < done; ++i) {
    if (rows.good[i] && !rows.present[i]) fail("a row that bears a signature but is not held");
    if (rows.present[i] && (rows.offsets[i] < 0 || rows.offsets[i] + recl > size)) fail("a row outside the file");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const fuzz::ScratchDir &dir = fuzz::ScratchDir::get();
  const std::string name = dir.file("in.avf");
  if (!dir.put("in.avf", data, size)) std::abort();
  avf::MessageCapture quiet;
  try {
    const avf::Reader f(name);
    const long long recl = f.record_length(), n_size = static_cast<long long>(size);
    std::vector<unsigned char> rec(static_cast<std::size_t>(recl));
    for (int s = 0; s < f.scans(); ++s) {
      const long long n = f.records(s);
      if (n < 0 || n > n_size / recl) fail("a scan of more records than the file has room for");
      for (long long r = 0; r < n; ++r) {
        if (!f.holds(s, r)) continue;
        try {
          const long long at = f.record_offset(s, static_cast<int>(r));
          f.read_record(s, static_cast<int>(r), rec);
          if (at < 0 || at + recl > n_size) fail("a record read from outside the file");
          if (!avf::bears_signature(data + at, f.index().scans[static_cast<std::size_t>(s)].sig_scan, r))
            fail("a record read whole that does not bear its signature");
        } catch (const avf::Error &) {
        }
      }
      read_parts(f, s, n, n_size, false);
      read_parts(f, s, n, n_size, true);
    }
  } catch (const avf::Error &) {
  }
  ::unlink(name.c_str());
  return 0;
}
