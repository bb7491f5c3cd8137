// Whether the data records of a file can be read where its global header
// places their areas. avfmend and avfmerge copy records whole and never need
// to; a reader of the visibilities (the Python package) does, and refuses a
// file whose areas do not lie within its records, so such a file is never
// intact.
#ifndef AVF_LAYOUT_H
#define AVF_LAYOUT_H

#include <string>

#include "avf.h"

namespace avf {

// The format's layout rule: where a data record's areas lie for a correlator
// of these counts. After the 17-byte signature and the header words, the flag
// areas from byte 80 (the record's flag word, then one bit per antenna,
// sampler and baseline and four bits per baseline and channel, each area
// whole 32-bit words), the time (8 bytes), the weight (8 bytes), the sampler
// parameters (16 bytes per sampler, in every record version but 4) and the
// data (8 bytes per baseline and channel).
struct RecordLayout {
  long long flg_rec = 4, flg_ant = 0, flg_smp = 0, flg_bas = 0, flg_dat = 0, flg_size = 0;
  long long flg_off = 80, time_off = 0, wt_off = 0, par_off = 0, par_size = 0, data_off = 0, data_size = 0, recl = 0;
};
RecordLayout record_layout(long long antennas, long long samplers, long long baselines, long long channels,
                           bool params);
// The size in bytes of a flag area holding `bits` bits, as whole 32-bit words.
long long flag_bytes(long long bits);

// "" when the areas a reader of the visibilities takes lie within the record:
// the time (8 bytes at TIME_OFF), the weight (4 bytes at WT_OFF), the five
// flag areas (their whole 32-bit words) and the data (8 bytes for each
// baseline and channel the header describes at DATA_OFF), and DATASIZE holds
// that data. Otherwise why not, as one sentence without a capital or a
// newline ("the data area (294912 bytes at 404) does not lie within the
// record of 5012 bytes").
std::string record_layout_problem(const AvfInfo &info);

// "" unless an area a record's numbers are read from (time, weight, flags,
// data) reaches into its 17-byte signature; then which ("the time area (8
// bytes at 4) reaches into the signature"). Such records can be read, but
// their signature and that area share bytes: what the area holds is lost
// when the signature is stamped.
std::string signature_overlap(const AvfInfo &info);

// "" when the counts of the header text (SAMPLERS, BASELINE, CHANNELS) agree
// with the binary correlator record (its samplers, baselines and channels)
// and DATASIZE is 8 bytes for each baseline and channel. Otherwise the first
// disagreement, naming both values, as one sentence without a capital or a
// newline ("CHANNELS is 7 in the text but 8 in the correlator record"): a
// reader that took the text's counts would read the visibilities from the
// wrong offsets. `key`, when given, is set to the keyword whose line states
// the count.
std::string count_disagreement(const AvfInfo &info, std::string *key = nullptr);

// Likewise for the flag areas: "" when the antenna, sampler, baseline and
// data flag areas have the sizes that the format's layout rule gives the
// text's counts (ANTENNAS, SAMPLERS, BASELINE, CHANNELS). A reader takes
// the flags an area holds, so another size misplaces no visibility.
std::string flag_size_disagreement(const AvfInfo &info, std::string *key = nullptr);

// The largest reference epoch (MJD, days) taken for a real one: the year 4596.
inline constexpr double MAX_PLAUSIBLE_MJD = 1e6;

// Whether a reference epoch is a number of a plausible size: the times of a
// file count from it, and a merge shifts them by the difference of two.
bool plausible_epoch(double mjd);

} // namespace avf

#endif
