// The lines avfmend and avfmerge print for what the repair and merge engines
// report: one place for the system's own texts, used by the programs and by
// every other caller that must print exactly what they print.
#ifndef AVF_LINES_H
#define AVF_LINES_H

#include <string>
#include <vector>

#include "mend.h"
#include "merge.h"

namespace avf {

// avfmend: the summary line of a scan (standard output), and the lines of the
// standard error stream that describe the repair. The summary line of records
// recovered after a loss of sync begins " RECOVERED:", and its count is the
// scan's running total; a recovered run that ends the input (`ends_input`)
// has never been marked so, and its line stays as it is.
std::string mend_scan_line(int scan, const char *object, int records, bool recovered, bool ends_input);
inline constexpr const char *SYNC_LOST_LINE = "Sync lost, resyncing...\n";
std::string mend_lost_scan_line(int input_scan, int scan);
std::string mend_unplaced_line(int n);
// What avfmend says when the walk stopped for `stop` ("" when it says nothing
// itself: the walk ended, or the library already said why).
std::string mend_stop_text(MendStop stop, int maxscans, const char *out_name);

// avfmerge: its standard output lines, and its standard error lines.
std::string merge_input_line(const char *name);
std::string merge_shift_line(double dt);
std::string merge_scan_line(int scan, const char *object, unsigned records);
std::string merge_layout_line(const char *name, const char *first, const char *key, int here, int there);
std::string merge_unreadable_line(const char *name, int scan, unsigned record);
// What avfmerge says when the merge stopped as `r` says ("" likewise).
std::string merge_stop_text(const MergeResult &r, const std::vector<std::string> &names, const char *out_name);
// What a merge would say of taking `in` (the file `name`) after `first` (the
// file `first_name`), from their global headers alone (compare_headers):
// empty when it would take it.
std::string merge_header_difference(const char *first_name, const AvfInfo &first, const char *name, const AvfInfo &in);

// What both programs say when they refuse to start, before the output is
// touched, and when the output could not be written whole.
std::string same_file_refusal(const char *input, const char *out_name);
std::string cannot_open_line(const char *name);
std::string error_reading_line(const char *name);
std::string error_writing_line(const char *out_name);
std::string mend_eat_refusal(int eat);
std::string mend_output_refusal(const char *out_name);
std::string merge_output_refusal(const char *out_name);

} // namespace avf

#endif
