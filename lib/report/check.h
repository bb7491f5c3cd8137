// Whether an AVF file is intact, damaged or unreadable, and what its repair
// would do: avfinfo's check of one file, for avfinfo and every other caller
// (the Python package's avf.check) to give the same verdict.
#ifndef AVF_CHECK_H
#define AVF_CHECK_H

#include <string>

namespace avf {

// Exit statuses of avfinfo, and the status of a check.
enum CheckStatus { CHECK_INTACT = 0, CHECK_UNREADABLE = 1, CHECK_DAMAGED = 2 };

struct CheckReport {
  int status = CHECK_UNREADABLE;
  std::string out;  // the report people read (avfinfo's standard output)
  std::string err;  // what avfinfo says on its standard error stream
  std::string json; // one JSON object: the keys avfinfo --json prints for the file
  std::string line; // the one line of avfinfo -s, with its newline
};

// Checks the file `name`. With `quick`, only the scan table from the end is
// built when it accounts for every byte; otherwise every record is walked and
// the repair engine is run dry. Writes nothing, prints nothing: the library's
// messages are taken into the report. Safe to call from several threads.
CheckReport check_file(const char *name, bool quick);

} // namespace avf

#endif
