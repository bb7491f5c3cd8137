// The record counts every scan header is read with, checked against the file,
// and where the first scan header stands. For the library's own sources only.
#ifndef AVF_SCANCOUNTS_H
#define AVF_SCANCOUNTS_H

#include <cstdio>

#include "avf.h"

namespace avf {

// Counts are borne out by a scan header of the file where what follows a
// header of that length is that scan's first data record, the next scan's
// header, or the end of the file, and where the record the counts make its
// scan record reads as a sound one.
//
// The scan headers' record counts come from the first SCAN line (in
// linfo->srecs and sbrecs, the first scan header at record linfo->lrecs).
// When the first scan header does not bear them out, other counts (the HDR
// line's, or those of a later scan header's own SCAN line) are taken only
// when the first scan header bears them out with a record that follows it, a
// later scan header bears them out too, and no later scan header bears out
// the first SCAN line's; one line then says so. Otherwise the counts are
// left as they are.
void confirm_scan_counts(std::FILE *fp, AvfInfo *linfo);

// For a global header after which no scan header stands, the counts every
// scan header is read with, with one line that says where they come from:
//  - a scan header found by its signature near the end of the global header
//    (bytes lost or added there) that bears out its own counts;
//  - else the first later scan header, where the records stand or shifted,
//    that bears out its own counts (the first one overwritten or deleted);
//  - else, for a first scan header that lost its first records, the distance
//    from the global header to the first sound data record that lines up
//    (the record after it continues it, is a scan header or is the end),
//    where the record before it is a scan record the scan header can be
//    rebuilt from (rebuild_scan_header).
// False when there is none.
bool take_later_scan_counts(std::FILE *fp, AvfInfo *linfo);

// The byte where the repair's walk starts: the record after the global
// header, or the first scan header found by its signature near the end of
// the global header when none begins there (see take_later_scan_counts).
long long first_scan_header_at(std::FILE *fp, const AvfInfo &info);

} // namespace avf

#endif
