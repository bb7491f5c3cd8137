// avfls: lists the scans of an AVF file, damaged or not, and reads a selection of their data. An
// example of a program built against the installed format library alone, with avf:: names only
// (see CMakeLists.txt beside it):
//
//   avfls file.avf
//
// prints the record length, the byte order of the data, how the scans were found (from the end of
// the file, or by the walk avfmend makes through a damaged file) and one line per scan: its number,
// object, DATE-OBS, data records and the record at which its header starts. Then it reads, of
// every record of every scan, the time and the first channel of the first baseline alone (a
// selection: only those bytes are read) and prints each scan's first and last time and the mean
// amplitude of that channel over the records that bear their own signature. Exit status 0, or 1
// when the file cannot be read, with the library's reason on the standard error stream.
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include <avf/error.h>
#include <avf/reader.h>

namespace {

// The time and the first channel of the first baseline of every record of a scan, a selection of
// them: only those bytes are read. Returns how many records bear their own signature, their
// first and last time and the mean amplitude of that channel.
long long read_selection(const avf::Reader &f, int scan, double &t0, double &t1, double &mean) {
  const avf::Reader::Selected v = f.read(scan, 0, f.records(scan), {{0}, {0}});
  long long good = 0;
  double sum = 0;
  for (long long i = 0; i < v.rows.done; ++i) {
    if (!v.rows.good[static_cast<std::size_t>(i)]) continue;
    const auto k = static_cast<std::size_t>(2 * i);
    const double t = v.time[static_cast<std::size_t>(i)];
    if (good == 0) t0 = t;
    t1 = t;
    ++good;
    sum += std::abs(std::complex<double>(v.data[k], v.data[k + 1]));
  }
  mean = good ? sum / static_cast<double>(good) : 0.0;
  return good;
}

} // namespace

int main(int argc, char **argv) {
  const char *prog = "avfls";
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s file.avf\n", prog);
    return 1;
  }
  try {
    const avf::Reader f(argv[1]);
    const avf::AvfInfo &info = f.info();
    std::printf("Record length: %d bytes\n", info.recl);
    std::printf("Byte order   : %s\n", info.data_byte_order == 0 ? "big-endian" : "little-endian");
    std::printf("Scans found  : %s\n", f.index().kind == avf::IndexKind::Walk ? "by a walk (damaged)" : "from the end");
    std::printf("Scan  Object        DATE-OBS                  Records  First record\n");
    for (int i = 0; i < f.scans(); ++i) {
      const avf::ScanHdrTab &scan = f.scan(i);
      const long long header = f.index().scans[static_cast<std::size_t>(i)].header;
      std::printf("%4d  %-12s  %-24s  %7lld  %12lld\n", i, scan.shdr.object, scan.shdr.date_obs, f.records(i),
                  header >= 0 ? header / info.recl : -1);
    }
    for (int i = 0; i < f.scans(); ++i) {
      double t0 = 0, t1 = 0, mean = 0;
      const long long good = read_selection(f, i, t0, t1, mean);
      if (good == 0) {
        std::printf("scan %d: no record bears its own signature\n", i);
        continue;
      }
      std::printf("scan %d: %lld records read, times %g to %g s, baseline 0 channel 0 mean amplitude %g\n", i, good, t0,
                  t1, mean);
    }
  } catch (const avf::Error &e) {
    std::fprintf(stderr, "%s: %s\n", prog, e.what());
    return 1;
  }
  return 0;
}
