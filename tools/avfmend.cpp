// avfmend: copies a damaged AVF file into "avfmend_out.avf".
//
// The walk itself is the library's repair engine (mend.h); the program reads
// its options, refuses what it must before the output is touched, and turns
// the engine's events into its lines and its exit status.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "avf.h"
#include "diag.h"
#include "mend.h"
#include "opt.h"
#include "output.h"
#include "progress.h"
#include "recio.h"
#include "toolio.h"

namespace {

char *AvfFile = nullptr;
int MaxScan = 64;
int EatRec = 0;
int Verbose = 0;
std::string Usage;

constexpr const char *OUT_NAME = "avfmend_out.avf";

// The walk's events as the program's lines: summaries and echoes on the
// standard output, the rest on the standard error stream, with the progress
// line erased before anything is printed.
class Lines : public avf::MendEvents {
public:
  explicit Lines(long long in_size) : progress_("avfmend", in_size) {}
  void sync_lost() override {
    progress_.clear();
    std::fprintf(stderr, "Sync lost, resyncing...\n");
  }
  void scan_done(int scan, const char *object, int records, bool recovered) override {
    progress_.clear();
    if (recovered) std::printf(" RECOVERED:");
    std::printf("SCAN %03d: %-12s [%4d recs]\n", scan, object, records);
  }
  void records_from_lost_scan(int input_scan, int scan) override {
    progress_.clear();
    std::fprintf(stderr, "Records of input scan %d were appended to scan %03d: their own scan header was lost\n",
                 input_scan, scan);
  }
  void records_unplaced(int n) override {
    progress_.clear();
    std::fprintf(stderr, "%d data records before the first readable scan header were not written\n", n);
  }
  void record(const unsigned char *rec, std::size_t len) override { toolio::echo_record(rec, len); }
  void progress(long long done) override { progress_.update(done); }
  toolio::Progress &bar() { return progress_; }

private:
  toolio::Progress progress_;
};

// The message of a walk that stopped early; its status is the walk's.
void report_stop(avf::MendStop stop) {
  switch (stop) {
  case avf::MendStop::ReadError:
    std::fprintf(stderr, "File Read Error\n");
    break;
  case avf::MendStop::MaxScans:
    std::fprintf(stderr, "MaxScan [%d] reached!\n", MaxScan);
    std::fprintf(stderr, "Please try again with a larger MaxScan\n");
    break;
  case avf::MendStop::NoBuffer:
    std::fprintf(stderr, "MallocError\n");
    break;
  case avf::MendStop::NoTable:
    std::fprintf(stderr, "Malloc Failure\n");
    break;
  case avf::MendStop::WriteError:
    std::fprintf(stderr, "Error writing %s\n", OUT_NAME);
    break;
  case avf::MendStop::None:
  case avf::MendStop::BadOptions:     // refused before the walk
  case avf::MendStop::HeaderNoMemory: // the header writer said so itself
    break;
  }
}

// Words the option processing left over: avfmend repairs the one input -i
// names, and a second name (a shell glob after -i) is a mistake to refuse,
// not a file to pass over.
bool refuse_leftovers(int argc, char **argv) {
  if (argc <= 1) return false;
  std::fprintf(stderr,
               "avfmend: unexpected argument '%s': avfmend repairs the one input named by -i; "
               "to join several files, give them to avfmerge as one comma-separated list (-i a.avf,b.avf)\n",
               argv[1]);
  return true;
}

int avfmend(int argc, char **argv) {
  // Everything that can be refused is refused before the output is touched.
  if (refuse_leftovers(argc, argv)) return 1;
  if (EatRec < 0) {
    std::fprintf(stderr, "avfmend: -e (records to eat) must be 0 or more, not %d\n", EatRec);
    return 1;
  }
  auto info = std::make_unique<AvfInfo>();
  info->local_byte_order = host_byte_order();
  const bool named = AvfFile && *AvfFile;
  if (!named) {
    std::fputs(Usage.c_str(), stderr);
    return 1;
  }
  if (avf::same_file(AvfFile, OUT_NAME)) {
    std::fprintf(stderr, "Input %s is the output file %s: not overwriting it\n", AvfFile, OUT_NAME);
    return 1;
  }
  avf::File in = avf::open_stream(AvfFile, "rb");
  if (!in) {
    std::fprintf(stderr, "Cannot open %s\n", AvfFile);
    return 1;
  }
  if (get_avf_hdr(in.get(), info.get()) != 0) {
    std::fprintf(stderr, "Error reading %s\n", AvfFile);
    return 1;
  }
  avf::Output out;
  if (!out.open(OUT_NAME)) {
    std::fprintf(stderr, "cannot open %s\n", OUT_NAME);
    return 1;
  }
  struct stat st;
  const long long in_size = fstat(fileno(in.get()), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  Lines lines(in_size);
  avf::MendOptions options;
  options.maxscans = MaxScan;
  options.eat = EatRec;
  options.echo = Verbose != 0;
  avf::MendResult result;
  {
    avf::MessageCapture messages([&](const std::string &text) { lines.bar().message(text); });
    result = avf::mend_file(in.get(), info.get(), out.get(), options, lines);
  }
  lines.bar().clear();
  report_stop(result.stop);
  std::fflush(stdout);
  if (!out.finish() && result.status == 0) {
    std::fprintf(stderr, "Error writing %s\n", OUT_NAME);
    return 1;
  }
  return result.status;
}

} // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress lines interleave with messages in logs
  optrega(&AvfFile, OPT_STRING, 'i', "in", "Input AVF File");
  optrega(&MaxScan, OPT_INT, 'm', "maxscans", "Max no of scans");
  optrega(&EatRec, OPT_INT, 'e', "eat", "Records to eat");
  optrega(&Verbose, OPT_INT, 'v', "verbose", "verbose");
  Usage = std::string("Usage: ") + (argc > 0 ? argv[0] : "avfmend") +
          " -i InputAvfFile [-m (maxscans)][-e (eat)][-v (verbose)]\n";
  optUsage(Usage.c_str());
  optTitle("\"Cleans\" up format errors AVF Files\n");
  optMain(avfmend);
  avf::Output::finish_on_exit_and_signals();
  opt(&argc, &argv);
  return avfmend(argc, argv);
}
