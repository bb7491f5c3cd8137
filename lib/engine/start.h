// How a repair and a merge start: everything that can be refused is refused
// before the output is touched. avfmend, avfmerge, the calls on paths
// (run.h) and the Python package all start this way; each says a refusal in
// its own words.
#ifndef AVF_START_H
#define AVF_START_H

#include <memory>
#include <string>
#include <vector>

#include "avf.h"
#include "output.h"
#include "recio.h"

namespace avf {

// What stopped a start, in the order the steps are taken.
enum class StartRefusal {
  None,
  BadEat,       // records to eat below 0
  SameFile,     // the output is an input
  CannotOpen,   // an input cannot be opened
  NoHeader,     // the repair's input has no readable global header
  CannotCreate, // the output cannot be created
};

struct StartResult {
  StartRefusal refusal = StartRefusal::None;
  std::string name; // the file refused: an input, or the output
  int error = 0;    // CannotOpen: the system's errno, 0 for an input that is no regular file; CannotCreate: errno
  explicit operator bool() const { return refusal == StartRefusal::None; }
};

// A repair, started: the input open, its global header read (as the repair
// reads it), and the output open.
struct RepairStart : StartResult {
  File in;
  std::unique_ptr<AvfInfo> info;
};

// Starts the repair of `in` into `out` (opened on the name `out_path`):
// refuses a negative `eat`, an output that is the input, an input that
// cannot be opened or whose global header cannot be read, and an output that
// cannot be created. The header readers' messages go through the message
// channel as they arise.
RepairStart start_repair(const std::string &in, const std::string &out_path, int eat, Output &out);

// Starts the merge of `inputs` into `out`: refuses an output that is one of
// the inputs and an input that cannot be opened (each is opened once, so a
// misspelt later name costs nothing), then an output that cannot be created.
// An empty name is one that cannot be opened.
StartResult start_merge(const std::vector<std::string> &inputs, const std::string &out_path, Output &out);

} // namespace avf

#endif
