// The sky that avfgen --sky observes: one point source, seen by every
// baseline through the bandpass and the two antennas' gains, its phase turned
// by the earth's rotation, with receiver noise; every twelfth record hit by
// interference and flagged, and one antenna dropping out for the middle third
// of the file. It is a model for trying the tools on data that look like an
// observation, not an observatory's physics: each number follows from the
// header, the record's time and the seed by the formulas of man avfgen, so
// that a test can compute from a file what its data must be.
#ifndef AVF_TOOLS_SKY_H
#define AVF_TOOLS_SKY_H

#include <cstdint>
#include <vector>

#include <avf/avf.h>

namespace sky {

constexpr double DEFAULT_FLUX = 10.0; // Jy
constexpr double NOISE = 0.05;        // standard deviation of each real and imaginary part, in fluxes
constexpr double INTERFERENCE = 10.0; // amplitude of the interference in a flagged record, in fluxes
constexpr int FLAG_PERIOD = 12;       // data record k of the file is flagged when (k + seed) mod 12 is 5
constexpr int FLAG_PHASE = 5;
constexpr double SIDEREAL_RATE = 7.2921158553e-5; // rad/s: the hour angle's rate
constexpr double LIGHT = 299792458.0;             // m/s

// The gain of antenna a: 0.96, 0.98, 1, 1.02, 1.04, and so on again.
double gain(int antenna);
// The bandpass at channel c of C (its place in the channel list): 1 in the
// middle of the band, rolling off smoothly to a quarter at its very edges.
double bandpass(int channel, int channels);

class Model {
public:
  // The antennas, baselines, channels and record layout are the header's;
  // `records` is the number of data records of the whole file.
  Model(const AvfInfo &info, double flux, int seed, long long records);

  // The source and the frequencies of the scan whose records follow.
  void begin_scan(const ScanInfoType &scan);

  // Data record k of the file (counting from 0 through every scan), at time
  // t: its record and data flags and its data, in this host's order, into
  // the record `rec` of the header's length. Other bytes are left alone.
  // `noise` seeds the record's noise.
  void fill(unsigned char *rec, long long k, double t, uint64_t noise) const;

  bool flagged(long long k) const;
  bool dropped(long long k) const; // whether the dropped antenna is out at record k
  int dropped_antenna() const { return drop_; }

private:
  struct Baseline {
    int ant0, ant1;
    double dx, dy, dz; // the second antenna's coordinates less the first's, m
    double gain;       // the product of the antennas' gains
  };
  long long recl_, flg_rec_off_, flg_dat_off_, flg_dat_size_, data_off_;
  double flux_;
  int seed_;
  long long first_out_, end_out_; // the records [first, end) in which the antenna is out
  int drop_ = -1;                 // the antenna that drops out; -1: none
  std::vector<Baseline> bases_;
  std::vector<int> chan_num_;
  std::vector<double> band_;  // bandpass of each channel
  std::vector<double> omega_; // 2 pi f / c of each channel, rad/m
  double ra_ = 0, dec_ = 0;
  double rf_ = 0, f_step_ = 0;
};

} // namespace sky

#endif
