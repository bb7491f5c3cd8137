// How a header that avfmend renders differs from the bytes of the input it
// takes the place of. avfmend writes every header anew from what it read: a
// header whose values it all keeps may still come out rendered otherwise
// (another writer's spacing, host description or padding, a merge's scan
// numbers), and only a value it does not keep is damage.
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
// number avfmend gives the scan, which follows its own count of the scans
// (a merge numbers each input's scans from 0).
inline constexpr const char *SCAN_NUMBER_PART = "the scan number of the SCAN line";
// The part that differs where only the lines that describe the writing host
// do (D_TYPE, D_SIZE, D_ALIGN, INT_REP, FL_REP, BYTE_SEQ).
inline constexpr const char *HOST_PART = "the host description";

struct HeaderDifference {
  // The first byte of the input whose stated value avfmend does not keep;
  // where it keeps every value, the first byte it writes otherwise.
  long long at;
  // The stated values avfmend does not keep, in order: "keyword OBJECT",
  // "the binary scan record", "its length (the file ends ...)". A value is
  // what a reader takes from the header: a keyword's words (numbers by
  // their value), a binary record field by field.
  std::vector<std::string> parts;
  // What avfmend only writes otherwise, every value kept: the first line's
  // counts or scan number, the host description, the spacing of a keyword
  // line, comment lines, the fillings, the header's length.
  std::vector<std::string> rendering;
};

// Compares the header `rendered` (the global header when `scan` is negative,
// else a scan header) with the `replaced` bytes of the input open on `fd`
// from byte `at` on (`replaced` bytes, the header as avfmend read it): the
// input's own parts are found by its own first line. The text is compared by
// its keyword lines, the binary record by the values the reader takes from
// it (reversed first in a file of the other byte order), with the record's
// version text byte for byte. Nothing when the bytes are the same.
std::optional<HeaderDifference> compare_header(int fd, const HeaderContext &c, int scan, long long at,
                                               long long replaced, std::span<const unsigned char> rendered);

} // namespace avf

#endif
