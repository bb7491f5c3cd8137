// The merge engine: concatenates AVF files of one correlator configuration.
//
// The first input's global header becomes the output's; every scan of every
// input follows, in input order and scan order. Every input is indexed from
// its end (make_scantab), each later input is checked against the first
// (configuration and record layout), its times are shifted to the first
// input's reference epoch, and all data records are renumbered with one
// running scan number.
//
// What the merge does is reported through MergeEvents; the library's own
// messages (an unreadable header, a scan table that cannot be built, a
// configuration that differs) go through the message channel (diag.h).
//
//   struct Lines : avf::MergeEvents { /* override what to show */ };
//   Lines lines;
//   const avf::MergeResult r = avf::merge_files({"a.avf", "b.avf"}, &output, lines);
#ifndef AVF_MERGE_H
#define AVF_MERGE_H

#include <cstdio>
#include <string>
#include <vector>

#include "avf.h"
#include "output.h"

namespace avf {

// What the merge reports, in the order it happens. Every method does nothing
// unless overridden.
class MergeEvents {
public:
  virtual ~MergeEvents() = default;
  // An input was opened; its header and scan table are read next.
  virtual void input(const char * /*name*/) {}
  // A later input's times move by dt seconds onto the first input's epoch.
  virtual void time_shift(double /*dt*/) {}
  // A scan was copied: its number in the output, its source name (the
  // scan header's, not cut), its data records.
  virtual void scan_done(int /*scan*/, const char * /*object*/, unsigned /*records*/) {}
  // A later input's records are laid out differently from the first's:
  // the first keyword that differs, its value here and in the first input.
  virtual void layout_differs(const char * /*name*/, const char * /*first*/, const char * /*key*/, int /*here*/,
                              int /*there*/) {}
  // A data record the scan table lists could not be read whole.
  virtual void record_unreadable(const char * /*name*/, int /*scan*/, unsigned /*record*/) {}
  // Input bytes handled so far, over all inputs.
  virtual void progress(long long /*done*/) {}
};

// Why a merge stopped before its last input.
enum class MergeStop {
  None,             // every input was merged
  CannotOpen,       // an input could not be opened (MergeResult::input)
  Unreadable,       // an input's global header or scan table could not be read
  NoMemory,         // a buffer could not be allocated
  HeadersDiffer,    // a later input's configuration differs from the first's
  LayoutDiffers,    // a later input's record layout differs (MergeEvents::layout_differs)
  RecordUnreadable, // a listed data record could not be read (MergeEvents::record_unreadable)
  WriteError,       // the output could not be written
  HeaderNoMemory,   // a header writer could not allocate its buffer ("Malloc Failure\n" sent)
  BadEpoch          // a later input's reference epoch, or its time shift, is no plausible number (said why)
};

struct MergeResult {
  int status; // 0 all merged, 1 stopped, -1 HeaderNoMemory
  MergeStop stop;
  int input = -1; // the input it stopped at
  // An input refused before anything was written (a merge into an output):
  // what the library said up to its refusal (of the inputs before it, then of
  // it), and for Unreadable whether its global header read (then its scans
  // could not be found from its end).
  std::string said = {};
  bool header_read = false;
  // HeadersDiffer: the first item of the configuration in which the input
  // differs from the first input, with both values, in words.
  std::string difference = {};
};

// Merges the named files, in order, into `out`, an output opened and not yet
// written (the library's own, never a caller's stream: records are copied
// by the system around stdio); the caller ends it (Output::finish, or
// Output::discard after a WriteError). With `out` null it is a dry run
// (everything read, checked and reported, nothing written). An output that
// is not open stops the merge before anything (WriteError). A failure stops
// the merge at once: what was written before it stays.
MergeResult merge_files(const std::vector<std::string> &names, Output *out, MergeEvents &events);

// The comparison a merge makes of a later input with the first, on their
// global headers alone: configuration (antennas, bands, channels, samplers,
// baselines), then record layout. `stop` is None when a merge would take `in`
// after `first`; HeadersDiffer with the library's messages in `said`;
// LayoutDiffers with the first keyword that differs and its values; or NoMemory.
struct HeaderComparison {
  MergeStop stop = MergeStop::None;
  std::string said;
  const char *key = nullptr;
  int here = 0, first = 0;
};
HeaderComparison compare_headers(const char *first_name, const AvfInfo &first, const AvfInfo &in);

} // namespace avf

#endif
