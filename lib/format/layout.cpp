#include "layout.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "textf.h"

namespace avf {

namespace {

struct Area {
  const char *name;
  long long off, size;
};

// The areas a reader of the visibilities takes from every record.
std::array<Area, 8> record_areas(const AvfInfo &info) {
  const AvfHdr &h = info.lhdr;
  const long long baselines = std::clamp(h.vinfo.baselines, 0, static_cast<int>(MAX_BASE));
  const long long channels = std::clamp(h.vinfo.channels, 0, static_cast<int>(MAX_CHANS));
  const long long data = 8 * baselines * channels;
  // A flag area is read as whole 32-bit words.
  auto words = [](int size) { return size < 0 ? static_cast<long long>(size) : size / 4 * 4LL; };
  return {{{"time", h.time_off, 8},
           {"weight", h.wt_off, 4},
           {"data", h.data_off, data},
           {"flag_rec", h.flg_rec_off, words(h.flg_rec_size)},
           {"flag_ant", h.flg_ant_off, words(h.flg_ant_size)},
           {"flag_smp", h.flg_smp_off, words(h.flg_smp_size)},
           {"flag_bas", h.flg_bas_off, words(h.flg_bas_size)},
           {"flag_dat", h.flg_dat_off, words(h.flg_dat_size)}}};
}

} // namespace

std::string record_layout_problem(const AvfInfo &info) {
  const AvfHdr &h = info.lhdr;
  const long long baselines = std::clamp(h.vinfo.baselines, 0, static_cast<int>(MAX_BASE));
  const long long channels = std::clamp(h.vinfo.channels, 0, static_cast<int>(MAX_CHANS));
  const long long data = 8 * baselines * channels;
  for (const Area &a : record_areas(info))
    if (a.off < 0 || a.size < 0 || a.off + a.size > info.recl)
      return textf("the %s area (%lld bytes at %lld) does not lie within the record of %d bytes", a.name, a.size, a.off,
                   info.recl);
  if (data > h.data_size)
    return textf("DATASIZE %d is less than 8 bytes for each of %lld baselines and %lld channels", h.data_size,
                 baselines, channels);
  return "";
}

std::string signature_overlap(const AvfInfo &info) {
  for (const Area &a : record_areas(info))
    if (a.size > 0 && a.off < SIGNATURE_LEN && a.off + a.size > 0)
      return textf("the %s area (%lld bytes at %lld) reaches into the signature", a.name, a.size, a.off);
  return "";
}

bool plausible_epoch(double mjd) { return std::isfinite(mjd) && std::fabs(mjd) <= MAX_PLAUSIBLE_MJD; }

} // namespace avf
