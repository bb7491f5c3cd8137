// The record counts every scan header is read with, checked against the file.
// For the library's own sources only.
#ifndef AVF_SCANCOUNTS_H
#define AVF_SCANCOUNTS_H

#include <cstdio>

#include "avf.h"

namespace avf {

// The scan headers' record counts come from the first SCAN line (in
// linfo->srecs and sbrecs, the first scan header at record linfo->lrecs).
// When the file does not bear them out (the record after the first scan
// header is neither that scan's first data record nor the next scan header,
// nor the end of the file) and other counts are borne out (the HDR line's,
// or those of a later scan header's own SCAN line), those are taken instead
// and one line says so. Counts the file bears out, and counts nothing better
// replaces, are left as they are.
void confirm_scan_counts(std::FILE *fp, AvfInfo *linfo);

// For a global header after which no scan header stands (the first one
// overwritten, deleted, or a record inserted before it): the counts of the
// first later scan header whose counts the file bears out where it stands,
// with one line that says so. False when there is none.
bool take_later_scan_counts(std::FILE *fp, AvfInfo *linfo);

} // namespace avf

#endif
