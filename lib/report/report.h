// avfinfo's report of a check (check.h), in its three forms: the report
// people read, the JSON object scripts read (also as a tree of values, which
// the Python package hands over as its dict), and the one line of -s.
//
// The report people read (standard output), in this order:
//
//   File        : NAME
//   Size        : BYTES bytes = N records of RECL bytes[ + B bytes]
//   Header recs : global H (B binary), scan S (SB binary)
//   VERSION     : header VERSION text
//   Record      : version V (2, 3, 4, or 0 for the reference layout), TEXT
//   Byte order  : big-endian|little-endian (BYTE_SEQ TEXT), as this host|this host is ...
//   Antennas    : N (NAMES of the antenna mask)
//   Samplers    : N
//   Baselines   : N
//   Channels    : N
//   Epoch       : MJD M = YYYY-MM-DD hh:mm:ss.sss
//   Integration : S s per record (AVF A x STATIME T usec)
//   (blank line)
//   Scan  Object        DATE-OBS                  Records  First record  Byte offset
//   one line per scan: number, object, DATE-OBS, data records, record number
//   and byte offset of the first record of its scan header ("?" and
//   "(header unreadable)" for a scan whose header cannot be read)
//   (blank line)
//   Repair      : as avfmend does it (its own walk, run dry)   (damaged files)
//     avfmend's lines for the repair, and its exit status
//   Index       : cannot be indexed from its end (WHY): avfmerge refuses it[; avfmend repairs it]
//                                           (only when the table from the end fails)
//   Index       : from the end: TEXT        (only when it does not fit the file)
//   Fault N: byte offset O (record R): WHAT
//     avfmend: WHAT THE REPAIR TOOL IS EXPECTED TO DO WITH IT
//   Note: byte offset O (record R): HOW AVFMEND RENDERS A HEADER OTHERWISE
//   Note: TEXT
//   Verdict: intact (S scans, D data records; every record checked)
//   Verdict: indexes cleanly (S scans, D data records; ...)   (quick)
//   Verdict: damaged (N faults); avfmend is expected to recover it[ in part]
//   Verdict: unreadable
//
// "record R" is the record of the file in which byte offset O lies, counting
// records of RECL bytes from 0 at the start of the file. Why a file is
// unreadable goes to the messages (standard error).
#ifndef AVF_REPORT_H
#define AVF_REPORT_H

#include <string>

#include "check.h"
#include "value.h"

namespace avf {

std::string check_text(const CheckResult &r);     // avfinfo's standard output for the file
std::string check_messages(const CheckResult &r); // what avfinfo says of it on standard error
ReportValue check_value(const CheckResult &r);    // the object avfinfo --json prints for the file
std::string check_line(const CheckResult &r);     // the line of avfinfo -s, with its newline

// A check and its report in every form, for a program that prints them.
struct CheckReport {
  int status = CHECK_UNREADABLE;
  std::string out;  // check_text
  std::string err;  // check_messages
  std::string json; // check_value as JSON text
  std::string line; // check_line
};
CheckReport check_file(const char *name, bool quick);

} // namespace avf

#endif
