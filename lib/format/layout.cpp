/*
 * Checks the binary record layout a visibility file's header describes, and builds one from
 * counts. record_areas turns the header offsets and sizes into named byte ranges;
 * record_layout_problem and signature_overlap test those ranges against the record length and the
 * signature. record_layout packs flags, time, weight, parameters and data one after another from
 * the counts. count_disagreement and flag_size_disagreement compare the text counts with the
 * binary correlator record and with the flag sizes those counts need. Every check returns an empty
 * string when it finds no problem, or a message for the first problem found.
 */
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
  // Clamping keeps the product small enough for long long, and a negative count gives a zero-size
  // data area.
  const long long baselines = std::clamp(h.vinfo.baselines, 0, static_cast<int>(MAX_BASE));
  const long long channels = std::clamp(h.vinfo.channels, 0, static_cast<int>(MAX_CHANS));
  const long long data = 8 * baselines * channels;
  // A flag area is read as whole 32-bit words.
  auto words = [](int size) { return size < 0 ? static_cast<long long>(size) : size / 4 * 4LL; };
  // A negative flag size stays negative so that the range check reports it; any other size is
  // rounded down to whole words, so 13 becomes 12.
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
  // Offsets and sizes are summed as long long, so int header values cannot overflow.
  for (const Area &a : record_areas(info))
    if (a.off < 0 || a.size < 0 || a.off + a.size > info.recl)
      return textf("the %s area (%lld bytes at %lld) does not lie within the record of %d bytes", a.name, a.size, a.off,
                   info.recl);
  // With 3 baselines of 2 channels, the data needs 8 * 3 * 2 = 48 bytes, so a DATASIZE of 40 is
  // reported here.
  if (data > h.data_size)
    return textf("DATASIZE %d is less than 8 bytes for each of %lld baselines and %lld channels", h.data_size,
                 baselines, channels);
  return "";
}

std::string signature_overlap(const AvfInfo &info) {
  // Zero-size areas are ignored, as are areas that end at or before offset 0.
  for (const Area &a : record_areas(info))
    if (a.size > 0 && a.off < SIGNATURE_LEN && a.off + a.size > 0)
      return textf("the %s area (%lld bytes at %lld) reaches into the signature", a.name, a.size, a.off);
  return "";
}

// Rounds a bit count up to whole 32-bit words: 33 bits take 2 words, that is 8 bytes; 0 bits take
// 0 bytes.
long long flag_bytes(long long bits) { return 4 * ((bits + 31) / 32); }

RecordLayout record_layout(long long antennas, long long samplers, long long baselines, long long channels,
                           bool params) {
  // flg_rec and flg_off keep the values RecordLayout starts them with. For 30 antennas, 60
  // samplers, 10 baselines and 128 channels, the flags take 4 + 8 + 4 + 640 bytes, and the data
  // takes 10240 bytes.
  RecordLayout l;
  l.flg_ant = flag_bytes(antennas);
  l.flg_smp = flag_bytes(samplers);
  l.flg_bas = flag_bytes(baselines);
  l.flg_dat = flag_bytes(4 * baselines * channels);
  l.flg_size = l.flg_rec + l.flg_ant + l.flg_smp + l.flg_bas + l.flg_dat;
  l.time_off = l.flg_off + l.flg_size;
  l.wt_off = l.time_off + 8;
  l.par_off = l.wt_off + 8;
  // Parameters, when present, take 16 bytes for each sampler.
  l.par_size = params ? 16 * samplers : 0;
  l.data_off = l.par_off + l.par_size;
  l.data_size = 8 * baselines * channels;
  l.recl = l.data_off + l.data_size;
  return l;
}

namespace {

// `text`, with `key` (when given) set to the keyword it is about.
std::string named(std::string *key, const char *keyword, std::string text) {
  if (key) *key = keyword;
  return text;
}

} // namespace

std::string count_disagreement(const AvfInfo &info, std::string *key) {
  const VisInfo &v = info.lhdr.vinfo;
  const DasParType &d = info.corr.daspar;
  struct Count {
    const char *key;
    int text, binary;
  };
  // Antennas are not compared. The first differing count is reported, and key, when not null,
  // receives its keyword.
  for (const Count &c : {Count{"SAMPLERS", v.samplers, d.samplers}, Count{"BASELINE", v.baselines, d.baselines},
                         Count{"CHANNELS", v.channels, d.channels}})
    if (c.text != c.binary)
      return named(key, c.key, textf("%s is %d in the text but %d in the correlator record", c.key, c.text, c.binary));
  const AvfHdr &h = info.lhdr;
  // The text's own counts are used here, unclamped.
  const long long data = 8LL * v.baselines * v.channels;
  if (h.data_size != data)
    return named(key, "DATASIZE",
                 textf("DATASIZE is %d but %d baselines of %d channels take %lld bytes", h.data_size, v.baselines,
                       v.channels, data));
  return "";
}

std::string flag_size_disagreement(const AvfInfo &info, std::string *key) {
  const VisInfo &v = info.lhdr.vinfo;
  const AvfHdr &h = info.lhdr;
  struct Flags {
    const char *key;
    int size;
    const char *what;
    long long bits;
    int count;
  };
  for (const Flags &f : {Flags{"FLGANTSZ", h.flg_ant_size, "antennas", v.antennas, v.antennas},
                         Flags{"FLGSMPSZ", h.flg_smp_size, "samplers", v.samplers, v.samplers},
                         Flags{"FLGBASSZ", h.flg_bas_size, "baselines", v.baselines, v.baselines}})
    if (f.count < 0 || f.size != flag_bytes(f.bits))
      return named(key, f.key,
                   textf("%s is %d but the flags of %d %s take %lld bytes", f.key, f.size, f.count, f.what,
                         flag_bytes(std::max(f.bits, 0LL))));
  // Data flags use 4 bits per baseline and channel: 10 baselines of 128 channels give 5120 bits,
  // which take 640 bytes.
  if (const long long want = flag_bytes(4LL * v.baselines * v.channels); h.flg_dat_size != want)
    return named(key, "FLGDATSZ",
                 textf("FLGDATSZ is %d but the data flags of %d baselines of %d channels take %lld bytes",
                       h.flg_dat_size, v.baselines, v.channels, want));
  return "";
}

// NaN and infinities fail, as does any MJD beyond MAX_PLAUSIBLE_MJD in either direction.
bool plausible_epoch(double mjd) { return std::isfinite(mjd) && std::fabs(mjd) <= MAX_PLAUSIBLE_MJD; }

} // namespace avf
