// Why a file cannot be read, in the words the library's APIs give a caller
// (avf::Error, the Python package): each reason once, what happened in plain
// words, and the step that reads the file after all. The programs keep their
// own lines (lines.h).
#ifndef AVF_REASONS_H
#define AVF_REASONS_H

#include <string>

#include "avf.h"

namespace avf {

// The library's messages as one line, each line once, in the order first
// said, joined by "; ".
std::string reasons_once(const std::string &said);

// Why the global header of a file of `size` bytes does not read: "empty
// file" for one of no bytes, else what the library said, each reason once.
std::string header_failure_reason(const std::string &said, long long size);

// A file whose global header reads but whose scans cannot be found from its
// end (a damaged file): names it, gives the library's reason, and the steps
// that read it: a repair first, or `walk`, how the caller's API reads it
// with a walk ("" when it has none).
std::string no_scan_table_text(const std::string &path, const std::string &said, const std::string &walk);

// The first item of the correlator configuration in which `in` (named
// `name`) differs from the first input of a merge, with both values:
// "c32.avf has 32 channels, the first input 16". Empty when a merge compares
// them as the same.
std::string configuration_difference(const std::string &name, const AvfInfo &first, const AvfInfo &in);

} // namespace avf

#endif
