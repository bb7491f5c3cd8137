// Comparing the correlator configurations of two files before their data
// records may share one file.
#include <cstdio>

#include "avf.h"
#include "diag.h"

namespace {

// Element counts come from a file: they index fixed arrays only within them.
int within(int n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }

// Samplers match by antenna and band alone; other members are not compared.
bool same_source(const SamplerType &a, const SamplerType &b) { return a.ant_id == b.ant_id && a.band == b.band; }

// Reports msg through the message channel and returns -1, so a check can return its result
// directly.
int fail(const char *msg) {
  avf_message("%s", msg);
  return -1;
}

// Checks one aspect named by letter: a antmask, b bandmask, c channel count then each channel
// number, s and S sampler count (s also each sampler's source), B and p baseline count (B also
// both samplers of each baseline). Any other letter is reported and fails.
int check(char letter, const CorrType &c, const CorrType &c1) {
  const DasParType &d = c.daspar, &d1 = c1.daspar;
  switch (letter) {
  case 'a':
    return d.antmask == d1.antmask ? 0 : fail("antmask mismatch\n");
  case 'b':
    return d.bandmask == d1.bandmask ? 0 : fail("bandmask mismatch\n");
  case 'c':
    if (d.channels != d1.channels) return fail("channel number mismatch\n");
    for (int i = 0; i < within(d.channels, MAX_CHANS); ++i)
      if (d.chan_num[i] != d1.chan_num[i]) {
        avf_message("channel %d mismatch\n", i);
        return -1;
      }
    return 0;
  case 's':
  case 'S':
    if (d.samplers != d1.samplers) return fail("sampler number mismatch\n");
    if (letter == 'S') return 0;
    for (int i = 0; i < within(d.samplers, MAX_SAMPS); ++i)
      if (!same_source(c.sampler[i], c1.sampler[i])) {
        avf_message("sampler %d mismatch\n", i);
        return -1;
      }
    return 0;
  case 'B':
  case 'p':
    if (d.baselines != d1.baselines) return fail("baseline number mismatch\n");
    if (letter == 'p') return 0;
    for (int i = 0; i < within(d.baselines, MAX_BASE); ++i)
      if (!same_source(c.baseline[i].samp[0], c1.baseline[i].samp[0]) ||
          !same_source(c.baseline[i].samp[1], c1.baseline[i].samp[1])) {
        avf_message("baseline %d mismatch\n", i);
        return -1;
      }
    return 0;
  default:
    avf_message("Illegal Check Type %c\n", letter);
    return -1;
  }
}

} // namespace

// Applies each letter of chkstr in order and stops at the first mismatch, so only that one is
// reported; a null or empty chkstr checks nothing and returns 0.
int cmp_global_hdr(const AvfInfo *linfo, const AvfInfo *linfo1, const char *chkstr) {
  for (const char *p = chkstr; p && *p; ++p)
    if (check(*p, linfo->corr, linfo1->corr) != 0) return -1;
  return 0;
}
