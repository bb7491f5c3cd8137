// The repair engine: the walk that copies a damaged AVF file into a clean one.
//
// The input is walked forwards record by record. Scan headers are rewritten,
// data records are brought to the local byte order and given fresh
// signatures. Where the structure is broken the walk loses sync and searches
// forward, byte by byte through whole records, for the next "DATA" or "SCAN"
// signature, realigns on it and carries on; data found this way continues the
// scan before it, unless its own scan record survived and its header is
// rebuilt from it. Data found before any readable scan header opens the first
// scan that has one; only when none can be had is it counted, not written.
//
// What the walk does is reported as it happens through MendEvents; the
// library's own messages (a scan header that cannot be read) go through the
// message channel (diag.h) at the moment they arise, between the events.
//
//   struct Lines : avf::MendEvents { /* override what to show */ };
//   Lines lines;
//   const avf::MendResult r = avf::mend_file(in, info, &output, avf::MendOptions{}, lines);
#ifndef AVF_MEND_H
#define AVF_MEND_H

#include <cstddef>
#include <cstdio>
#include <span>

#include "avf.h"
#include "output.h"

namespace avf {

struct MendOptions {
  int maxscans = 64; // the most scans handled; below 1 none is
  int eat = 0;       // records dropped at the start of every scan (0 or more)
  bool echo = false; // report every record's first characters (MendEvents::record)
  // The salvage rules that go beyond the plain walk: the search from inside
  // the last record taken, records before the first scan header, headers
  // rebuilt from their scan records, a record found in a header read that
  // swallowed it, signatures that must line up. Off, the walk is the plain
  // one, which the rules are measured against: they must never do worse.
  bool salvage = true;
};

// What the walk reports, in the order it happens. Every method does nothing
// unless overridden.
// Why a walk stopped before the end of its input.
enum class MendStop {
  None,           // the input was copied to its end
  BadOptions,     // a negative MendOptions::eat: nothing was done
  ReadError,      // the input ended during a search
  MaxScans,       // more scans than MendOptions::maxscans
  NoBuffer,       // the record buffer could not be allocated
  NoTable,        // the scan table could not be allocated
  WriteError,     // the output could not be written
  HeaderNoMemory, // a header writer could not allocate its buffer ("Malloc Failure\n" sent)
  NothingPlaced   // the input held data records and none could be placed in a scan
};

class MendEvents {
public:
  virtual ~MendEvents() = default;
  // A scan header could not be read: the walk searches for the next signature.
  virtual void sync_lost() {}
  // Why the walk lost sync, with sync_lost_at.
  enum class SyncLoss {
    UnreadableHeader, // no scan header reads where the walk expected one
    HeaderNotWhole,   // a header reads, but its scan record disagrees with its text and no record follows it
  };
  // The same loss of sync, with where: the walk expected a scan header at
  // byte `pos` of the input. Reported right after sync_lost.
  virtual void sync_lost_at(long long /*pos*/, SyncLoss /*why*/) {}
  // The search after a loss of sync found the signature of a data record
  // (`data`) or of a scan header at byte `pos` of the input: the walk goes
  // on from there. Every sync_lost is followed by one of these, unless the
  // input ends first (MendStop::ReadError).
  virtual void sync_found(long long /*pos*/, bool /*data*/) {}
  // A scan's data ended. `scan` is its number in the output, `object` its
  // source name (at most 11 characters, empty before any scan header),
  // `records` the data records read in it (eaten ones included): after a
  // run appended to it, the scan's running total, not the run's own count.
  // `recovered`: these records were found after a loss of sync and continue
  // this scan, whether or not the run reaches the end of the input.
  // `ends_input`: the input ended with these records (the walk's last scan
  // line); avfmend's line for such a run carries no " RECOVERED:"
  // (mend_scan_line), though it was recovered.
  virtual void scan_done(int /*scan*/, const char * /*object*/, int /*records*/, bool /*recovered*/,
                         bool /*ends_input*/) {}
  // The records just appended to `scan` after a loss of sync carry another
  // scan number in the input (`input_scan`) than that scan's first data
  // record: they were recorded on another source, and their own scan header
  // was lost. Reported right after that scan's scan_done.
  virtual void records_from_lost_scan(int /*input_scan*/, int /*scan*/) {}
  // `n` data records found before the first readable scan header were not
  // written: no scan header could be read or rebuilt after them.
  virtual void records_unplaced(int /*n*/) {}
  // A scan header was read at byte `pos` of the input; it begins scan `scan`.
  virtual void scan_header(long long /*pos*/, int /*scan*/) {}
  // The scan header of `scan` is rebuilt from the scan record at byte `pos`
  // of the input, whose header text was lost. Reported just before that
  // scan's scan_header, whose `pos` is where the lost header was looked for.
  virtual void header_rebuilt(long long /*pos*/, int /*scan*/) {}
  // The data record at byte `pos` of the input goes out (in a dry run, would
  // go out) as record `rec` of scan `scan`. Records eaten go nowhere and are
  // not reported here; records found before any scan header are reported when
  // they are placed, at the start of the first scan that has one. With these
  // two a caller can read the repaired file's records straight from the input.
  virtual void data_record(long long /*pos*/, int /*scan*/, int /*rec*/) {}
  // The same record as data_record, with the numbers its signature carries
  // in the input (`input_scan`, `input_rec`; -1 for a signature that does not
  // read as "DATAssss.rrrrr").
  virtual void record_taken(long long /*pos*/, int /*input_scan*/, int /*input_rec*/, int /*scan*/, int /*rec*/) {}
  // The walk ended at byte `pos` of the input, `trailing` bytes before its
  // end left over (fewer than a record, or what no search found a signature
  // in), with `stop` (None when it copied to the end).
  virtual void walk_end(long long /*pos*/, long long /*trailing*/, MendStop /*stop*/) {}
  // A record read (MendOptions::echo): its first bytes, `len` of them.
  virtual void record(const unsigned char * /*rec*/, std::size_t /*len*/) {}
  // Input bytes walked so far.
  virtual void progress(long long /*done*/) {}
  // A header as a dry run renders it for the output, in place of the
  // `replaced` bytes of the input from byte `at` on: the global header
  // (`scan` -1) or the scan header of `scan`. Only dry runs report it.
  virtual void header_rendered(int /*scan*/, long long /*at*/, long long /*replaced*/,
                               std::span<const unsigned char> /*bytes*/) {}
};

struct MendResult {
  int status; // 0 at the end of the input; 1 when an error stopped it; -1 for
              // MaxScans, NoTable and HeaderNoMemory
  MendStop stop;
};

// Walks the input `in`, whose global header has been read into `info` with
// get_avf_hdr_to_mend, and writes the repaired file to `out`, an output
// opened and not yet written: the global header, then scan by scan. The
// caller ends the output (Output::finish, or Output::discard after a
// WriteError). The output is the library's own, never a caller's stream: the
// walk writes around stdio (records copied by the system) and can do so only
// on a stream it made. With `out` null it is a dry run: everything is read,
// decided, rendered and reported as in a real run, and nothing is written.
// An output that is not open stops the walk before anything (WriteError).
// `in` may be any stream open for reading. `info` is changed: its scan table
// holds the scans read, and its header counts those written.
MendResult mend_file(std::FILE *in, AvfInfo *info, Output *out, const MendOptions &options, MendEvents &events);

} // namespace avf

#endif
