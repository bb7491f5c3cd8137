/*
 * Turns one CheckResult into avfinfo's outputs: the text people read, the standard-error messages,
 * a JSON value tree, and the one line of -s. check_file runs check once and builds all of them
 * into a CheckReport. Helpers in the unnamed namespace render the header, the scan table, the
 * repair forecast, the faults and the notes, and the text and JSON forms read the same fields of
 * the result. The repair lines reuse lines.cpp's mend_* functions, so they match what avfmend
 * prints. Every byte offset is paired with r.record_at to give its record number.
 */
#include "report.h"

#include <string>

#include "calendar.h"
#include "lines.h"
#include "textf.h"

namespace avf {
namespace {

const char *order_name(bool big_endian) { return big_endian ? "big-endian" : "little-endian"; }

// A word is plural whenever its count is not 1, so zero also takes the plural: (1, 2) gives "1
// scan, 2 data records", and (0, 0) gives "0 scans, 0 data records".
std::string counts(std::size_t scans, long long records) {
  return textf("%zu scan%s, %lld data record%s", scans, scans == 1 ? "" : "s", records, records == 1 ? "" : "s");
}

std::string printable(const std::string &s) { return ascii_printable(s.c_str(), s.size()); }

void header_text(std::string &out, const std::string &name, const CheckedHeader &h) {
  const long long recl = h.recl;
  out += textf("File        : %s\n", name.c_str());
  // recl is both a divisor and a modulus here, so it must not be zero. For example, a size of
  // 10000 with recl 2048 prints "4 records of 2048 bytes + 1808 bytes".
  out += textf("Size        : %lld bytes = %lld records of %lld bytes", h.size, h.size / recl, recl);
  if (h.size % recl) out += textf(" + %lld bytes", h.size % recl);
  out += "\n";
  out += textf("Header recs : global %d (%d binary), scan %d (%d binary)\n", h.lrecs, h.lbrecs, h.srecs, h.sbrecs);
  out += "VERSION     : " + printable(h.old_version) + "\n";
  out += textf("Record      : version %d, %s\n", h.record_version, printable(h.version).c_str());
  out += textf("Byte order  : %s (BYTE_SEQ %s), ", order_name(h.data_big_endian), printable(h.byte_seq).c_str());
  // The data byte order is compared with the host's, and the host's order is named only when the
  // two differ.
  if (h.data_big_endian == h.host_big_endian)
    out += "as this host\n";
  else
    out += textf("this host is %s\n", order_name(h.host_big_endian));
  std::string names;
  // The names are joined with single spaces, so an empty antenna list prints "()".
  for (const std::string &a : h.antennas) names += (names.empty() ? "" : " ") + printable(a);
  out += textf("Antennas    : %d (%s)\n", h.antenna_count, names.c_str());
  out += textf("Samplers    : %d\n", h.samplers);
  out += textf("Baselines   : %d\n", h.baselines);
  out += textf("Channels    : %d\n", h.channels);
  const std::string date = mjd_calendar_text(h.mjd_ref);
  // When mjd_calendar_text gives no text, a fixed placeholder is printed instead of an empty
  // field.
  out += textf("Epoch       : MJD %.6f = %s\n", h.mjd_ref, date.empty() ? "(no calendar date)" : date.c_str());
  out += textf("Integration : %.6f s per record (AVF %d x STATIME %d usec)\n", h.integration(), h.avf, h.statime);
}

void table_text(std::string &out, const CheckResult &r) {
  out += "\nScan  Object        DATE-OBS                  Records  First record  Byte offset\n";
  for (std::size_t i = 0; i < r.scans.size(); ++i) {
    const CheckedScan &s = r.scans[i];
    // A scan whose header cannot be read still gets its record count and offsets; only its object
    // and DATE-OBS are replaced.
    out += textf("%4zu  %-12s  %-24s  %7lld  %12lld  %11lld\n", i, s.readable ? s.object.c_str() : "?",
                 s.readable ? s.date_obs.c_str() : "(header unreadable)", s.records, r.record_at(s.byte_offset),
                 s.byte_offset);
  }
  out += "\n";
}

// avfmend's lines for the repair, as it prints them, indented.
std::string repair_lines(const RepairForecast &f) {
  std::string lines;
  for (const RepairEvent &e : f.events) {
    switch (e.type) {
    case RepairEvent::Type::Scan:
      // Each event becomes one of avfmend's own lines, indented by two spaces, and the object is
      // passed through ascii_printable with 12 as its length argument.
      lines += "  " + mend_scan_line(e.scan, ascii_printable(e.object.c_str(), 12).c_str(), e.records, e.recovered,
                                     e.ends_input);
      break;
    case RepairEvent::Type::Unplaced:
      lines += "  " + mend_unplaced_line(e.records);
      break;
    case RepairEvent::Type::LostScan:
      lines += "  " + mend_lost_scan_line(e.input_scan, e.scan);
      break;
    }
  }
  return lines;
}

// Unreadable leaves the switch and reaches the final return, as does any value the switch does not
// list.
const char *verdict_word(CheckVerdict v) {
  switch (v) {
  case CheckVerdict::Intact:
    return "intact";
  case CheckVerdict::IndexesCleanly:
    return "indexes cleanly";
  case CheckVerdict::Damaged:
    return "damaged";
  case CheckVerdict::Unreadable:
    break;
  }
  return "unreadable";
}

// Why the file is unreadable, or why a sound file is not intact: "" else.
std::string reason(const CheckResult &r) {
  switch (r.failure) {
  case CheckFailure::CannotOpen:
    return "cannot be opened";
  case CheckFailure::NoHeader:
    return "no readable global header (" + r.failure_detail + ")";
  case CheckFailure::OutOfMemory:
    return "out of memory";
  case CheckFailure::None:
    break;
  }
  // A damaged file with no faults and no index is damaged only because the merge tool refuses it,
  // so the merge problem becomes the reason.
  if (r.verdict == CheckVerdict::Damaged && r.faults.empty() && !r.index_built)
    return "avfmerge cannot index this file: " + r.merge_problem;
  return "";
}

ReportValue header_value(const CheckedHeader &h) {
  ReportValue antennas = ReportValue::list();
  for (const std::string &a : h.antennas) antennas.push(ReportValue::text(a));
  // mjd_ref_iso becomes null when mjd_iso_text gives an empty string, the same way text_or_null
  // treats the other optional fields.
  return ReportValue::object()
      .add("size", ReportValue::integer(h.size))
      .add("recl", ReportValue::integer(h.recl))
      .add("byte_order", ReportValue::text(order_name(h.data_big_endian)))
      .add("record_version", ReportValue::integer(h.record_version))
      .add("version", ReportValue::text(h.version))
      .add("antennas", std::move(antennas))
      .add("samplers", ReportValue::integer(h.samplers))
      .add("baselines", ReportValue::integer(h.baselines))
      .add("channels", ReportValue::integer(h.channels))
      .add("mjd_ref", ReportValue::real(h.mjd_ref))
      .add("mjd_ref_iso", ReportValue::text_or_null(mjd_iso_text(h.mjd_ref)))
      .add("integration", ReportValue::real(h.integration()));
}

ReportValue repair_value(const RepairForecast &f) {
  ReportValue scans = ReportValue::list(), lost = ReportValue::list();
  for (const RepairEvent &e : f.events) {
    // Only Scan and LostScan events get entries of their own. Unplaced events are listed nowhere;
    // the object carries records_left_out instead.
    if (e.type == RepairEvent::Type::Scan)
      scans.push(ReportValue::object()
                     .add("scan", ReportValue::integer(e.scan))
                     .add("object", ReportValue::text(e.object))
                     .add("records", ReportValue::integer(e.records))
                     .add("recovered", ReportValue::boolean(e.recovered))
                     .add("ends_input", ReportValue::boolean(e.ends_input)));
    else if (e.type == RepairEvent::Type::LostScan)
      lost.push(ReportValue::object()
                    .add("input_scan", ReportValue::integer(e.input_scan))
                    .add("scan", ReportValue::integer(e.scan)));
  }
  return ReportValue::object()
      .add("status", ReportValue::integer(f.status))
      .add("scans", std::move(scans))
      .add("records_left_out", ReportValue::integer(f.records_left_out()))
      .add("appended_from_lost_scans", std::move(lost))
      .add("messages", ReportValue::text(f.messages));
}

ReportValue scans_value(const CheckResult &r) {
  ReportValue scans = ReportValue::list();
  for (std::size_t i = 0; i < r.scans.size(); ++i) {
    const CheckedScan &s = r.scans[i];
    // A scan whose header cannot be read gets a default ReportValue, a null, for object and
    // date_obs, while its counts and offsets stay numbers.
    scans.push(ReportValue::object()
                   .add("number", ReportValue::integer(static_cast<long long>(i)))
                   .add("object", s.readable ? ReportValue::text(s.object) : ReportValue())
                   .add("date_obs", s.readable ? ReportValue::text(s.date_obs) : ReportValue())
                   .add("date_obs_iso", ReportValue::text_or_null(s.date_obs_iso))
                   .add("records", ReportValue::integer(s.records))
                   .add("first_record", ReportValue::integer(r.record_at(s.byte_offset)))
                   .add("byte_offset", ReportValue::integer(s.byte_offset)));
  }
  return scans;
}

ReportValue faults_value(const CheckResult &r) {
  ReportValue faults = ReportValue::list();
  for (const CheckFault &f : r.faults)
    faults.push(ReportValue::object()
                    .add("byte_offset", ReportValue::integer(f.byte_offset))
                    .add("record", ReportValue::integer(r.record_at(f.byte_offset)))
                    .add("kind", ReportValue::text(std::string(fault_kind_name(f.kind))))
                    .add("text", ReportValue::text(f.text))
                    .add("avfmend", ReportValue::text(f.repair))
                    .add("recovered", ReportValue::text(f.recovery == Recovery::Whole ? "whole" : "in part")));
  return faults;
}

ReportValue notes_value(const CheckResult &r) {
  ReportValue notes = ReportValue::list();
  for (const CheckNote &n : r.notes)
    notes.push(ReportValue::object()
                   .add("byte_offset", ReportValue::integer(n.byte_offset))
                   .add("record", ReportValue::integer(r.record_at(n.byte_offset)))
                   .add("text", ReportValue::text(n.text)));
  return notes;
}

// The notes on how avfmend renders the headers, a line each.
std::string notes_text(const CheckResult &r) {
  std::string out;
  for (const CheckNote &n : r.notes)
    out +=
        textf("Note: byte offset %lld (record %lld): %s\n", n.byte_offset, r.record_at(n.byte_offset), n.text.c_str());
  return out;
}

// CheckDepth::None gives "", which text_or_null turns into a null "checked" field.
const char *depth_text(CheckDepth d) {
  switch (d) {
  case CheckDepth::IndexFromEnd:
    return "indexed from the end";
  case CheckDepth::EveryRecord:
    return "every record";
  case CheckDepth::None:
    break;
  }
  return "";
}

} // namespace

std::string check_text(const CheckResult &r) {
  // Without a global header nothing else can be described, so the verdict line is the whole
  // output.
  if (!r.header) return "Verdict: unreadable\n";
  std::string out;
  header_text(out, r.file, *r.header);
  // When the check failed after the header was read, the header block is printed with no table and
  // no verdict; check_messages gives the reason.
  if (r.failure != CheckFailure::None) return out;
  table_text(out, r);
  const std::string seen = counts(r.scans.size(), r.data_records);
  // A quick check that indexes cleanly stops here, before any repair, fault or note lines.
  if (r.verdict == CheckVerdict::IndexesCleanly)
    return out + "Verdict: indexes cleanly (" + seen +
           "; indexed from the end only, without -q every record is checked)\n";
  // A damaged file: what avfmend will print, from a dry run of its own walk.
  if (!r.faults.empty() && r.repair)
    out += "Repair      : as avfmend does it (its own walk, run dry)\n" + repair_lines(*r.repair) +
           textf("  (exit status %d)\n\n", r.repair->status);
  // When no index could be built, the line adds that avfmend repairs the file only if faults were
  // found.
  if (!r.index_built)
    out += "Index       : cannot be indexed from its end (" + r.index_problem + "): avfmerge refuses it" +
           (r.faults.empty() ? "" : "; avfmend repairs it") + "\n";
  else if (!r.index_whole)
    out += "Index       : from the end: " + r.index_problem + "\n";
  for (std::size_t i = 0; i < r.faults.size(); ++i) {
    const CheckFault &f = r.faults[i];
    out += textf("Fault %zu: byte offset %lld (record %lld): %s\n  avfmend: %s\n", i + 1, f.byte_offset,
                 r.record_at(f.byte_offset), f.text.c_str(), f.repair.c_str());
  }
  out += notes_text(r);
  // The verdict is chosen in order: faults first, then a failed index, then intact. So a file with
  // faults is called damaged even when avfmerge also refuses it.
  if (!r.faults.empty())
    return out + textf("Verdict: damaged (%zu fault%s); avfmend is expected to recover it%s\n", r.faults.size(),
                       r.faults.size() == 1 ? "" : "s", r.recovered_whole() ? "" : " in part");
  if (!r.index_built)
    return out + "avfmerge cannot index this file: " + r.merge_problem + "\n" +
           "Verdict: damaged (avfmerge cannot index it; " + seen + ", every record checked)\n";
  // When the index does not cover the whole file, last_scan_empty decides which note explains why.
  if (!r.index_whole)
    out += r.last_scan_empty ? "Note: the last scan has no data records; the merge tool leaves it out\n"
                             : "Note: the merge tool cannot index this file from its end\n";
  if (r.repair_stops_at_limit)
    out += textf("Note: avfmend stops after %d scans unless -m allows more: this file has %zu\n", r.repair_scan_limit,
                 r.scans.size());
  return out + "Verdict: intact (" + seen + "; every record checked)\n";
}

std::string check_messages(const CheckResult &r) {
  switch (r.failure) {
  case CheckFailure::CannotOpen:
    if (r.is_folder) {
      // The folder's name is made printable once and used three times in the hint.
      const std::string folder = ascii_printable(r.file.c_str(), 4096);
      return textf("avfinfo: %s is a folder: check its files with avfinfo %s/*.avf, or survey it with python3 -m "
                   "avf.survey %s\n",
                   folder.c_str(), folder.c_str(), folder.c_str());
    }
    return textf("avfinfo: cannot open %s: %s\n", r.file.c_str(), r.failure_detail.c_str());
  case CheckFailure::NoHeader:
    return textf("avfinfo: %s: no readable global header (%s); avfmend cannot read it either\n", r.file.c_str(),
                 r.failure_detail.c_str());
  case CheckFailure::OutOfMemory:
    return "avfinfo: out of memory\n";
  case CheckFailure::None:
    break;
  }
  return "";
}

ReportValue check_value(const CheckResult &r) {
  // A file whose status is unreadable may still have a header, but its scans, faults, notes and
  // merge fields are null.
  const bool read = r.status() != CHECK_UNREADABLE;
  ReportValue merge;
  if (read)
    merge = ReportValue::object()
                .add("indexes", ReportValue::boolean(r.index_built))
                .add("why_not", r.index_built ? ReportValue() : ReportValue::text(r.merge_problem));
  return ReportValue::object()
      .add("file", ReportValue::text(r.file))
      .add("status", ReportValue::integer(r.status()))
      .add("verdict", ReportValue::text(verdict_word(r.verdict)))
      .add("reason", ReportValue::text_or_null(reason(r)))
      .add("open_error", ReportValue::text_or_null(r.failure == CheckFailure::CannotOpen ? r.failure_detail : ""))
      .add("checked", ReportValue::text_or_null(depth_text(r.depth)))
      .add("header", r.header ? header_value(*r.header) : ReportValue())
      .add("scans", read ? scans_value(r) : ReportValue())
      .add("data_records", ReportValue::integer(r.data_records))
      .add("faults", read ? faults_value(r) : ReportValue())
      .add("notes", read ? notes_value(r) : ReportValue())
      .add("repair", r.repair ? repair_value(*r.repair) : ReportValue())
      .add("merge", std::move(merge));
}

std::string check_line(const CheckResult &r) {
  // For example, "a.avf: damaged, 3 scans, 120 data records; byte offset 4096 (record 2): TEXT",
  // with record 2 when recl is 2048.
  std::string line = ascii_printable(r.file.c_str(), 4096) + ": " + verdict_word(r.verdict);
  if (r.status() != CHECK_UNREADABLE) line += ", " + counts(r.scans.size(), r.data_records);
  if (!r.faults.empty()) {
    const CheckFault &f = r.faults[0];
    line += textf("; byte offset %lld (record %lld): %s", f.byte_offset, r.record_at(f.byte_offset), f.text.c_str());
  } else if (const std::string why = reason(r); !why.empty()) {
    line += "; " + why + (r.failure == CheckFailure::CannotOpen ? ": " + r.failure_detail : "");
  }
  return line + "\n";
}

CheckReport check_file(const char *name, bool quick) {
  CheckOptions options;
  options.quick = quick;
  const CheckResult r = check(name, options);
  // check runs once, and all four forms come from that same result, so they cannot disagree. The
  // braces fill CheckReport's fields in the order they are declared.
  return {r.status(), check_text(r), check_messages(r), to_json(check_value(r)), check_line(r)};
}

} // namespace avf
