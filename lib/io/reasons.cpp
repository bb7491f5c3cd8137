/*
 * Turns what the library said, and how two merge inputs differ, into the one-line texts its APIs
 * give a caller. reasons_once joins the captured lines with each said once. The other two text
 * builders add an empty-file case and a repair hint on top of it. configuration_difference
 * compares correlator settings in a fixed order and reports only the first difference, with both
 * values.
 */
#include "reasons.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "textf.h"

namespace avf {

std::string reasons_once(const std::string &said) { return joined_lines(said, true); }

std::string header_failure_reason(const std::string &said, long long size) {
  // A size of 0 gives "empty file" whatever was said.
  return size == 0 ? "empty file" : reasons_once(said);
}

std::string no_scan_table_text(const std::string &path, const std::string &said, const std::string &walk) {
  std::string text = path + ": its scans cannot be found from the end of the file";
  // The parenthesis is added only when the library gave a reason.
  if (const std::string why = reasons_once(said); !why.empty()) text += " (" + why + ")";
  text += ": it is damaged; repair it first with avfmend";
  // An empty walk adds no second way to read the file.
  if (!walk.empty()) text += ", or " + walk;
  return text;
}

namespace {

// A count from a file indexes a fixed array only within it.
int within(int n, int cap) { return std::clamp(n, 0, cap); }

std::string sampler_words(const SamplerType &s) { return textf("antenna %d band %d", s.ant_id, s.band); }

// "3 antennas (mask 0x7), the first input 2 (mask 0x3)": the items a mask selects.
std::string mask_words(const char *items, std::uint32_t here, std::uint32_t first) {
  // A mask of 0x7 has three bits set, so it reads "3 antennas (mask 0x7)".
  return textf("%d %s (mask 0x%x), the first input %d (mask 0x%x)", std::popcount(here), items, here,
               std::popcount(first), first);
}

bool same_sampler(const SamplerType &a, const SamplerType &b) { return a.ant_id == b.ant_id && a.band == b.band; }

} // namespace

// In the order a merge compares them: antennas, bands, channels, samplers,
// baselines.
std::string configuration_difference(const std::string &name, const AvfInfo &first, const AvfInfo &in) {
  const CorrType &a = first.corr, &b = in.corr;
  const DasParType &d = a.daspar, &e = b.daspar;
  const std::string has = name + " has ";
  if (d.antmask != e.antmask)
    return has + mask_words("antennas", static_cast<std::uint32_t>(e.antmask), static_cast<std::uint32_t>(d.antmask));
  if (d.bandmask != e.bandmask) return has + mask_words("bands", e.bandmask & 0xffff, d.bandmask & 0xffff);
  if (d.channels != e.channels) return has + textf("%d channels, the first input %d", e.channels, d.channels);
  // This is reached only when both channel counts are equal; clamping to MAX_CHANS keeps a bad
  // count from indexing past either array.
  for (int i = 0; i < within(d.channels, MAX_CHANS); ++i)
    if (d.chan_num[i] != e.chan_num[i])
      return has + textf("channel number %d at channel %d, the first input %d", e.chan_num[i], i, d.chan_num[i]);
  if (d.samplers != e.samplers) return has + textf("%d samplers, the first input %d", e.samplers, d.samplers);
  for (int i = 0; i < within(d.samplers, MAX_SAMPS); ++i)
    if (!same_sampler(a.sampler[i], b.sampler[i]))
      return has + textf("sampler %d on ", i) + sampler_words(b.sampler[i]) + ", the first input on " +
             sampler_words(a.sampler[i]);
  if (d.baselines != e.baselines) return has + textf("%d baselines, the first input %d", e.baselines, d.baselines);
  // Each baseline is compared on both of its samplers.
  for (int i = 0; i < within(d.baselines, MAX_BASE); ++i) {
    const SamplerType *x = a.baseline[i].samp, *y = b.baseline[i].samp;
    if (!same_sampler(x[0], y[0]) || !same_sampler(x[1], y[1]))
      return has + textf("baseline %d between ", i) + sampler_words(y[0]) + " and " + sampler_words(y[1]) +
             ", the first input between " + sampler_words(x[0]) + " and " + sampler_words(x[1]);
  }
  // No item differed.
  return {};
}

} // namespace avf
