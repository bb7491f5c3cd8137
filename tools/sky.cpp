// The sky model of avfgen --sky (sky.h); man avfgen states its formulas.
#include "sky.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sky {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Normal deviates from a seed: splitmix64, whose state never sticks at zero
// whatever the seed, through Box-Muller, whose logarithm never sees zero.
class Normal {
public:
  explicit Normal(uint64_t seed) : s_(seed) {}
  // Uniform in (0, 1), never 0 or 1.
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }
  double operator()() {
    if (spare_) {
      spare_ = false;
      return second_;
    }
    const double r = std::sqrt(-2.0 * std::log(uniform())), a = TWO_PI * uniform();
    second_ = r * std::sin(a);
    spare_ = true;
    return r * std::cos(a);
  }

private:
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t s_;
  bool spare_ = false;
  double second_ = 0;
};

void put_float(unsigned char *p, double v) {
  const float f = static_cast<float>(v);
  std::memcpy(p, &f, sizeof f);
}

} // namespace

double gain(int antenna) { return 1.0 + 0.02 * (antenna % 5 - 2); }

double bandpass(int channel, int channels) {
  const double u = (2.0 * channel + 1.0) / channels - 1.0; // -1 to 1 across the band
  return 1.0 / std::sqrt(1.0 + std::pow(u / 0.8, 12));
}

Model::Model(const AvfInfo &info, double flux, int seed, long long records)
    : recl_(info.recl), flg_rec_off_(info.lhdr.flg_rec_off), flg_dat_off_(info.lhdr.flg_dat_off),
      flg_dat_size_(info.lhdr.flg_dat_size), data_off_(info.lhdr.data_off), flux_(flux), seed_(seed),
      first_out_(records / 3), end_out_(2 * records / 3) {
  const VisInfo &v = info.lhdr.vinfo;
  const CorrType &c = info.corr;
  const int samplers = std::clamp(v.samplers, 0, MAX_SAMPS);
  const int baselines = std::clamp(v.baselines, 0, MAX_BASE);
  const int channels = std::clamp(v.channels, 0, MAX_CHANS);
  // The antenna of the last sampler drops out, where another antenna has a
  // sampler to go on observing with.
  if (samplers > 0) {
    const int last = c.sampler[samplers - 1].ant_id;
    for (int s = 0; s < samplers; ++s)
      if (c.sampler[s].ant_id != last) drop_ = last;
  }
  for (int k = 0; k < baselines; ++k) {
    const int a0 = std::min<int>(c.baseline[k].samp[0].ant_id, MAX_ANTS - 1);
    const int a1 = std::min<int>(c.baseline[k].samp[1].ant_id, MAX_ANTS - 1);
    const AntennaParType &p = c.antenna[a0], &q = c.antenna[a1];
    bases_.push_back({a0, a1, q.bx - p.bx, q.by - p.by, q.bz - p.bz, gain(a0) * gain(a1)});
  }
  for (int ch = 0; ch < channels; ++ch) {
    chan_num_.push_back(c.daspar.chan_num[ch]);
    band_.push_back(bandpass(ch, channels));
  }
  omega_.assign(chan_num_.size(), 0.0);
  // A record whose areas would not fit is never written into (avfgen's
  // layouts always fit: this keeps a wrong one from writing past the record).
  const auto fits = [&](long long off, long long size) { return off >= 0 && size >= 0 && off + size <= recl_; };
  const long long data = 8LL * static_cast<long long>(bases_.size()) * static_cast<long long>(chan_num_.size());
  if (!fits(flg_rec_off_, 4) || !fits(flg_dat_off_, flg_dat_size_) || !fits(data_off_, data)) {
    bases_.clear();
    flg_rec_off_ = -1;
  }
}

void Model::begin_scan(const ScanInfoType &scan) {
  ra_ = scan.source.ra_app;
  dec_ = scan.source.dec_app;
  rf_ = scan.source.freq[0];
  f_step_ = scan.source.ch_width;
  for (std::size_t c = 0; c < chan_num_.size(); ++c) omega_[c] = TWO_PI * (rf_ + chan_num_[c] * f_step_) / LIGHT;
}

bool Model::flagged(long long k) const { return ((k + seed_) % FLAG_PERIOD + FLAG_PERIOD) % FLAG_PERIOD == FLAG_PHASE; }

bool Model::dropped(long long k) const { return drop_ >= 0 && k >= first_out_ && k < end_out_; }

void Model::fill(unsigned char *rec, long long k, double t, uint64_t noise) const {
  if (flg_rec_off_ < 0) return;
  const bool flag = flagged(k), out = dropped(k);
  // All ones: a word that reads the same in either byte order, as flags are
  // carried as stored when a file changes its order.
  if (flag) {
    std::memset(rec + flg_rec_off_, 0xFF, 4);
    std::memset(rec + flg_dat_off_, 0xFF, static_cast<std::size_t>(flg_dat_size_));
  }
  // The source's direction, x towards hour angle 0, z towards the pole.
  const double h = SIDEREAL_RATE * t - ra_;
  const double sx = std::cos(dec_) * std::cos(h), sy = -std::cos(dec_) * std::sin(h), sz = std::sin(dec_);
  const std::size_t nc = chan_num_.size();
  const std::size_t rfi0 = nc / 4, rfi1 = rfi0 + std::max<std::size_t>(1, nc / 8);
  const double sigma = NOISE * flux_;
  Normal g(noise);
  unsigned char *p = rec + data_off_;
  for (const Baseline &b : bases_) {
    const double delay = b.dx * sx + b.dy * sy + b.dz * sz; // m
    const bool silent = out && (b.ant0 == drop_ || b.ant1 == drop_);
    const double amp = silent ? 0.0 : flux_ * b.gain;
    for (std::size_t c = 0; c < nc; ++c, p += 8) {
      const double a = amp * band_[c], phase = omega_[c] * delay;
      double re = a * std::cos(phase) + sigma * g(), im = a * std::sin(phase) + sigma * g();
      if (flag && c >= rfi0 && c < rfi1) {
        const double rfi = TWO_PI * g.uniform();
        re += INTERFERENCE * flux_ * std::cos(rfi);
        im += INTERFERENCE * flux_ * std::sin(rfi);
      }
      put_float(p, re);
      put_float(p + 4, im);
    }
  }
}

} // namespace sky
