// The repair and the merge as single calls on paths, returning what they did
// as data: what avfmend and avfmerge do, without their printing. The output
// is written under a temporary name and renamed onto `out` when the call
// ends (output.h). What the caller could not have meant (an output that is
// an input, an input that cannot be opened or has no global header, an
// output that cannot be created) is thrown as avf::Error before anything is
// written; everything after that is in the result.
//
//   const avf::RepairResult r = avf::repair("damaged.avf", "repaired.avf");
//   for (const avf::RepairedScan &s : r.scans) std::printf("%d %s %d\n", s.scan, s.object.c_str(), s.records);
//   const avf::MergeRunResult m = avf::merge({"a.avf", "b.avf"}, "night.avf");
#ifndef AVF_RUN_H
#define AVF_RUN_H

#include <string>
#include <vector>

#include "error.h"
#include "mend.h"
#include "merge.h"

namespace avf {

// One scan as the repair wrote it: avfmend's scan line, as data.
struct RepairedScan {
  int scan = 0;           // its number in the output
  std::string object;     // its source name, at most 11 characters
  int records = 0;        // data records (eaten ones included); after a run appended, the scan's running total
  bool recovered = false; // found after a loss of sync, appended to this scan (also a run that ends the input,
                          // whose line avfmend prints without " RECOVERED:")
};

struct RepairResult {
  int status = 0; // 0 copied to the end, 1 stopped, -1 MaxScans, NoTable or HeaderNoMemory (avfmend's 255)
  MendStop stop = MendStop::None;
  std::vector<RepairedScan> scans;
  int sync_losses = 0;
  int records_unplaced = 0;
  bool written = false; // `out` holds the repaired file
  std::string messages; // what the library said, in order
};

// Repairs `in` into `out`. Throws Error: OutputRefused (out is in, or
// cannot be created), CannotOpen, NoHeader, BadArgument (a negative eat).
RepairResult repair(const std::string &in, const std::string &out, const MendOptions &options = {});

struct MergedScan {
  int scan = 0;       // its number in the output
  std::string object; // its source name
  unsigned records = 0;
};

struct MergeRunResult {
  int status = 0; // avfmerge's exit status: 0 or 1
  MergeStop stop = MergeStop::None;
  int input = -1; // the input it stopped at
  std::vector<MergedScan> scans;
  std::vector<double> time_shifts; // seconds, one for each later input reached
  bool written = false;
  std::string messages;
};

// Merges `inputs`, in order, into `out`. Throws Error: OutputRefused (out
// is one of the inputs, or cannot be created), BadArgument (no input).
MergeRunResult merge(const std::vector<std::string> &inputs, const std::string &out);

} // namespace avf

#endif
