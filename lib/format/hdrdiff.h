// How a header that avfmend renders differs from the bytes of the input it
// takes the place of. avfmend writes every header anew from what it read, so
// it copies a file byte for byte only where every header already reads
// exactly as its writer renders it.
#ifndef AVF_HDRDIFF_H
#define AVF_HDRDIFF_H

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "avf.h"

namespace avf {

// What a comparison needs of a file, taken from its global header as read.
struct HeaderContext {
  explicit HeaderContext(const AvfInfo &info);
  int recl;
  int order;        // the file's byte order
  bool other_order; // not this host's: avfmend converts the file
  // VERSION as read (the correlator record's arrangement) and as converted
  // (with a scan's date, its scan record's version).
  std::string old_version, version;
};

// The part that differs where only the number of a SCAN line does: the
// number avfmend gives the scan, which follows its own count of the scans.
inline constexpr const char *SCAN_NUMBER_PART = "the scan number of the SCAN line";

struct HeaderDifference {
  long long at;                   // the first byte of the input that avfmend writes otherwise
  std::vector<std::string> parts; // what differs, in order: "keyword D_TYPE", "the SCAN line", ...
  // Only what avfmend writes the same in every header differs (the first
  // line, the record counts, the lines that describe the writing host, the
  // fillings): it puts back what belongs there. Otherwise it writes values
  // that these bytes do not hold.
  bool restored;
};

// Compares the header `rendered` (the global header when `scan` is negative,
// else a scan header) with the `replaced` bytes of the input open on `fd`
// from byte `at` on. In a file of this host's byte order every byte counts.
// A file of the other order is converted as a whole: its header text counts
// byte for byte but for the BYTE_SEQ line, which must read as a writer of
// the file's byte order writes it, and its binary record by the values the
// reader takes from it, with the record's version text byte for byte.
// Nothing when they agree by that measure.
std::optional<HeaderDifference> compare_header(int fd, const HeaderContext &c, int scan, long long at,
                                               long long replaced, std::span<const unsigned char> rendered);

} // namespace avf

#endif
