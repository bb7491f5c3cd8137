/*
 * Builds every line avfmend and avfmerge print, each one formatted through textf, so the programs
 * and any other caller produce exactly the same text. Object names go through terminal_safe before
 * they are formatted. The two stop-text functions turn an engine's stop reason into its message,
 * and give an empty string for stops that are reported elsewhere. merge_header_difference runs
 * compare_headers on two global headers and turns its outcome into the text a merge would print.
 */
#include "lines.h"

#include "textf.h"

namespace avf {

std::string mend_scan_line(int scan, const char *object, int records, bool recovered, bool ends_input) {
  // The prefix appears only for a recovered run that does not end the input. For example, scan 7,
  // object "3C286", 40 records, recovered and not ending the input gives " RECOVERED:SCAN 007:
  // 3C286        [  40 recs]": %03d pads the scan number and %-12s pads the object to 12 columns.
  return textf("%sSCAN %03d: %-12s [%4d recs]\n", recovered && !ends_input ? " RECOVERED:" : "", scan,
               terminal_safe(object).c_str(), records);
}

std::string mend_lost_scan_line(int input_scan, int scan) {
  return textf("Records of input scan %d were appended to scan %03d: their own scan header was lost\n", input_scan,
               scan);
}

std::string mend_unplaced_line(int n) {
  return textf("%d data records before the first readable scan header were not written\n", n);
}

std::string mend_stop_text(MendStop stop, int maxscans, const char *out_name) {
  switch (stop) {
  case MendStop::ReadError:
    return "File Read Error\n";
  case MendStop::MaxScans:
    // This stop gives two lines: the limit that was reached, then the advice to retry with a
    // larger one.
    return textf("MaxScan [%d] reached!\n", maxscans) + "Please try again with a larger MaxScan\n";
  case MendStop::NoBuffer:
    return "MallocError\n";
  case MendStop::NoTable:
    return "Malloc Failure\n";
  case MendStop::WriteError:
    return error_writing_line(out_name);
  case MendStop::NothingPlaced:
    return "No data record was placed in a scan: no scan header before them could be read\n";
  case MendStop::None:
  case MendStop::BadOptions:     // refused before the walk
  case MendStop::HeaderNoMemory: // the header writer said so itself
    break;
  }
  return "";
}

std::string merge_input_line(const char *name) { return textf("INPUT   : %-s\n", name); }

std::string merge_shift_line(double dt) { return textf("Change in REF_TIME = %12.4f (sec)\n", dt); }

std::string merge_scan_line(int scan, const char *object, unsigned records) {
  // %-12.11s cuts the object to 11 characters and pads it to 12, so even a long name keeps one
  // space before the count: "ABCDEFGHIJKLM" prints as "ABCDEFGHIJK ".
  return textf("SCAN %-3d: %-12.11s %4u recs\n", scan, terminal_safe(object).c_str(), records);
}

std::string merge_layout_line(const char *name, const char *first, const char *key, int here, int there) {
  return textf("Record layout of %s differs from %s: %s is %d, not %d\n", name, first, key, here, there);
}

std::string merge_unreadable_line(const char *name, int scan, unsigned record) {
  // The record number comes before the scan number in the text, although the arguments take the
  // scan first.
  return textf("Cannot read record %u of scan %d in %s\n", record, scan, name);
}

std::string merge_stop_text(const MergeResult &r, const std::vector<std::string> &names, const char *out_name) {
  switch (r.stop) {
  case MergeStop::CannotOpen:
    // r.input is used as an index into names, so for this stop it must name one of the inputs.
    return cannot_open_line(names[static_cast<std::size_t>(r.input)].c_str());
  case MergeStop::NoMemory:
    return "malloc failure\n";
  case MergeStop::HeadersDiffer:
    return "AVF file headers do not match\n";
  case MergeStop::WriteError:
    return error_writing_line(out_name);
  case MergeStop::None:
  case MergeStop::Unreadable:       // the library said why
  case MergeStop::LayoutDiffers:    // reported as it was found
  case MergeStop::RecordUnreadable: // likewise
  case MergeStop::HeaderNoMemory:   // the header writer said so itself
  case MergeStop::BadEpoch:         // the engine said why
    break;
  }
  return "";
}

std::string merge_header_difference(const char *first_name, const AvfInfo &first, const char *name, const AvfInfo &in) {
  const HeaderComparison c = compare_headers(first_name, first, in);
  switch (c.stop) {
  case MergeStop::None:
    return {};
  case MergeStop::LayoutDiffers:
    // The value of the file being taken is printed first, then the value of the first file.
    return merge_layout_line(name, first_name, c.key, c.here, c.first);
  default:
    // Any other stop gives compare_headers's own text, followed by merge_stop_text's line for that
    // stop, from a MergeResult built here out of c.stop.
    return c.said + merge_stop_text({1, c.stop}, {}, "");
  }
}

std::string same_file_refusal(const char *input, const char *out_name) {
  return textf("Input %s is the output file %s: not overwriting it\n", input, out_name);
}

std::string cannot_open_line(const char *name) { return textf("Cannot open %s\n", name); }

std::string error_reading_line(const char *name) { return textf("Error reading %s\n", name); }

std::string error_writing_line(const char *out_name) { return textf("Error writing %s\n", out_name); }

std::string mend_eat_refusal(int eat) { return textf("avfmend: -e (records to eat) must be 0 or more, not %d\n", eat); }

std::string mend_output_refusal(const char *out_name) { return textf("cannot open %s\n", out_name); }

std::string merge_output_refusal(const char *out_name) { return textf("Cannot open file %s\n", out_name); }

} // namespace avf
