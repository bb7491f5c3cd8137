// Whether an AVF file is intact, damaged or unreadable, and what its repair
// would do: the check of one file, as facts. avfinfo and every other caller
// (the Python package's avf.check) take the same facts; report.h renders
// them as avfinfo's text, its JSON object and its one-line summary.
//
// The file is walked forwards record by record: every data record signature
// must carry the scan number and the next record number, every record must
// start on its boundary, every scan header must be readable and the file
// must end with a whole record. The scan table is also built from the end of
// the file, as the merge tool builds it, and the repair engine is run dry on
// a thread of its own beside the walk: what avfmend does with each fault the
// walk finds (whether it finds the record or scan header the walk went on
// from, whether it rebuilds a lost scan header) is what that run did, never a
// guess at its rules. The file is intact only when avfmend
// keeps every data record as it stands (in the other byte order: converts
// it exactly) and every value its headers state (how it renders a header is
// a note, not a fault: the values are compared, not the text), avfmerge can
// index it and the records' areas lie within them. A quick check
// builds only the table from the end (a few reads per scan, fast on any
// size); when it accounts for every byte the verdict is "indexes cleanly",
// and otherwise the file is walked as above (the dry run included; its
// forecast is not shown).
#ifndef AVF_CHECK_H
#define AVF_CHECK_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mend.h"

namespace avf {

// The status of a check: avfinfo's exit status for the file.
inline constexpr int CHECK_INTACT = 0;
inline constexpr int CHECK_UNREADABLE = 1;
inline constexpr int CHECK_DAMAGED = 2;

enum class CheckVerdict {
  Intact,         // every record checked, nothing wrong
  IndexesCleanly, // quick: the table from the end accounts for every byte
  Damaged,
  Unreadable
};

// Why a file is unreadable.
enum class CheckFailure {
  None,
  CannotOpen,  // detail: the system's words
  NoHeader,    // detail: what the header readers said
  OutOfMemory, // the walk's read-ahead buffer could not be had
};

// How much of the file was checked.
enum class CheckDepth {
  None,         // unreadable before anything was checked
  IndexFromEnd, // the table from the end only (quick)
  EveryRecord,  // the walk, the table from the end and the dry repair
};

// What kind of fault: the names scripts read (fault_kind_name).
enum class FaultKind {
  NoSignatureToEnd,
  UnreadableScanHeader,
  BytesWithoutSignature,
  MissingScanHeader,
  DamagedSignature,
  MissingDataRecords,
  Numbering,
  UnreadableSignature,
  CutRecord,
  ReadError,
  MissingFirstScanHeader,
  UnreadableLayout,
  AreaOverSignature,
  ImplausibleEpoch,
  CountMismatch,
  RepairDiffers,
  RewrittenHeader,
};
std::string_view fault_kind_name(FaultKind kind);

// Whether the repair is expected to bring back what a fault touches.
enum class Recovery { Whole, InPart };

struct CheckFault {
  long long byte_offset = 0; // where it lies in the file
  FaultKind kind = FaultKind::Numbering;
  std::string text;   // what is wrong, in words
  std::string repair; // what avfmend is expected to do with it
  Recovery recovery = Recovery::Whole;
};

// What avfmend writes otherwise although it keeps every value: how a header
// is rendered (the host description, spacing, comment lines, fillings, a
// merge's scan numbers). Never damage: it changes no verdict.
struct CheckNote {
  long long byte_offset = 0; // the first byte written otherwise
  std::string text;
};

// The global header, as the check read it. Texts are the file's bytes up to
// their first NUL (at most their field's length).
struct CheckedHeader {
  long long size = 0; // of the file, in bytes
  int recl = 0;
  int lrecs = 0, lbrecs = 0, srecs = 0, sbrecs = 0; // header records, and the binary ones among them
  std::string old_version;                          // VERSION
  std::string version;                              // the correlator's version text
  int record_version = 0;                           // 2, 3, 4, or 0 for the reference layout
  bool data_big_endian = false;                     // the byte order of the file's data
  bool host_big_endian = false;
  std::string byte_seq;              // BYTE_SEQ
  std::vector<std::string> antennas; // the names of the antenna mask, at most 4 characters each
  int antenna_count = 0, samplers = 0, baselines = 0, channels = 0;
  double mjd_ref = 0; // the reference epoch
  int avf = 0;        // records integrated (AVF)
  int statime = 0;    // STATIME, microseconds
  double integration() const { return static_cast<double>(avf) * statime / 1.0e6; }
};

// A scan as the walk (or the table from the end) found it.
struct CheckedScan {
  bool readable = false;     // its header could be read
  std::string object;        // OBJECT, printable, at most 12 characters
  std::string date_obs;      // DATE-OBS, printable, at most 24 characters
  std::string date_obs_iso;  // in ISO 8601 (UTC); "" when DATE-OBS is no calendar date
  long long records = 0;     // data records
  long long byte_offset = 0; // of the first record of its scan header
};

// What the repair engine, run dry, said as it went: its scan lines and what
// it says of records, in order.
struct RepairEvent {
  enum class Type { Scan, Unplaced, LostScan } type = Type::Scan;
  int scan = 0;            // Scan, LostScan: the scan of the output
  std::string object;      // Scan: its source name
  int records = 0;         // Scan: its data records; Unplaced: the records left out
  bool recovered = false;  // Scan: records found after a loss of sync, appended to the scan before
  bool ends_input = false; // Scan: the input ended with its records (avfmend's line: no " RECOVERED:")
  int input_scan = 0;      // LostScan: the input's scan number of the records appended
};

struct RepairForecast {
  int status = 0; // avfmend's exit status (255 for -1)
  MendStop stop = MendStop::None;
  std::vector<RepairEvent> events;
  std::string messages; // what the library said, in order
  int records_left_out() const;
};

struct CheckResult {
  std::string file;
  CheckVerdict verdict = CheckVerdict::Unreadable;
  CheckFailure failure = CheckFailure::None;
  bool is_folder = false; // what could not be opened is a folder
  std::string failure_detail;
  CheckDepth depth = CheckDepth::None;
  std::optional<CheckedHeader> header; // absent when unreadable before it
  std::vector<CheckedScan> scans;
  long long data_records = 0;
  std::vector<CheckFault> faults;       // in the order of their byte offsets
  std::vector<CheckNote> notes;         // likewise
  std::optional<RepairForecast> repair; // absent for a quick check, or when the dry run could not be made
  // The scan table from the end: whether it could be built (avfmerge can
  // index the file), whether it accounts for every byte, and if not why.
  bool index_built = false;
  bool index_whole = false;
  std::string index_problem;
  // Why avfmerge cannot index the file, when it cannot (the table could not
  // be built, or the walk found the file sound but its last scan empty).
  std::string merge_problem;
  bool last_scan_empty = false;
  // avfmend stops at its limit of scans (its -m unless given) in this file
  // of more scans: a limit, not damage.
  bool repair_stops_at_limit = false;
  int repair_scan_limit = MendOptions{}.maxscans;

  int status() const;
  // The record of the file in which byte `offset` lies (records of the
  // header's length from 0 at the start), 0 when it has none.
  long long record_at(long long offset) const;
  // Whether every fault is expected to be recovered whole.
  bool recovered_whole() const;
};

struct CheckOptions {
  bool quick = false; // the table from the end only, when it accounts for every byte
};

// Checks the file at `path`. Writes nothing, prints nothing: the library's
// messages are taken into the result. Never throws for a damaged or
// unreadable file (the verdict says so). Safe to call from several threads.
CheckResult check(const std::string &path, const CheckOptions &options = {});

} // namespace avf

#endif
