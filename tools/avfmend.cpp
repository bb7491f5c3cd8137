// avfmend: copies a damaged AVF file into "avfmend_out.avf", or the file -o
// names.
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

#include "lines.h"
#include "opt.h"
#include "output_option.h"
#include "progress.h"
#include "recio.h"
#include "start.h"
#include "toolio.h"
#include <avf/avf.h>
#include <avf/diag.h>
#include <avf/mend.h>
#include <avf/output.h>

namespace {

char *AvfFile = nullptr;
int MaxScan = 64;
int EatRec = 0;
int Verbose = 0;
std::string Usage;

// The walk's events as the program's lines: summaries and echoes on the
// standard output, the rest on the standard error stream, with the progress
// line erased before anything is printed.
class Lines : public avf::MendEvents {
public:
  explicit Lines(long long in_size) : progress_("avfmend", in_size) {}
  void sync_lost() override { err(avf::SYNC_LOST_LINE); }
  void scan_done(int scan, const char *object, int records, bool recovered, bool ends_input) override {
    progress_.clear();
    std::fputs(avf::mend_scan_line(scan, object, records, recovered, ends_input).c_str(), stdout);
  }
  void records_from_lost_scan(int input_scan, int scan) override { err(avf::mend_lost_scan_line(input_scan, scan)); }
  void records_unplaced(int n) override { err(avf::mend_unplaced_line(n)); }
  void record(const unsigned char *rec, std::size_t len) override { toolio::echo_record(rec, len); }
  void progress(long long done) override { progress_.update(done); }
  toolio::Progress &bar() { return progress_; }

private:
  void err(const std::string &text) { progress_.message(text); }
  toolio::Progress progress_;
};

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

// What avfmend says when it refuses to start.
std::string refusal_line(const avf::StartResult &start) {
  switch (start.refusal) {
  case avf::StartRefusal::BadEat:
    return avf::mend_eat_refusal(EatRec);
  case avf::StartRefusal::SameFile:
    return avf::same_file_refusal(AvfFile, toolio::output_name());
  case avf::StartRefusal::CannotOpen:
    return avf::cannot_open_line(AvfFile);
  case avf::StartRefusal::NoHeader:
    return avf::error_reading_line(AvfFile);
  case avf::StartRefusal::CannotCreate:
    return toolio::output_refusal(avf::mend_output_refusal(toolio::output_name()), start.error);
  case avf::StartRefusal::None:
    break;
  }
  return "";
}

int avfmend(int argc, char **argv) {
  // Everything that can be refused is refused before the output is touched.
  if (refuse_leftovers(argc, argv)) return 1;
  const bool named = AvfFile && *AvfFile;
  if (!named && EatRec >= 0) {
    std::fputs(Usage.c_str(), stderr);
    return 1;
  }
  avf::Output out;
  const char *out_name = toolio::output_name();
  avf::RepairStart start = avf::start_repair(named ? AvfFile : "", out_name, EatRec, out);
  if (!start) {
    std::fputs(refusal_line(start).c_str(), stderr);
    return 1;
  }
  avf::File &in = start.in;
  AvfInfo *info = start.info.get();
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
    result = avf::mend_file(in.get(), info, &out, options, lines);
  }
  lines.bar().clear();
  std::fputs(avf::mend_stop_text(result.stop, MaxScan, out_name).c_str(), stderr);
  std::fflush(stdout);
  const avf::Output::RunEnd end = out.end_run(result.status, result.stop == avf::MendStop::WriteError);
  if (end.finish_failed && result.status == 0) std::fputs(avf::error_writing_line(out_name).c_str(), stderr);
  return end.status;
}

} // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress lines interleave with messages in logs
  optrega(&AvfFile, OPT_STRING, 'i', "in", "Input AVF File");
  toolio::register_output_option("avfmend_out.avf");
  optrega(&MaxScan, OPT_INT, 'm', "maxscans", "Max no of scans");
  optrega(&EatRec, OPT_INT, 'e', "eat", "Records to eat");
  optrega(&Verbose, OPT_INT, 'v', "verbose", "verbose");
  Usage = std::string("Usage: ") + (argc > 0 ? argv[0] : "avfmend") +
          " -i InputAvfFile [-o OutputAvfFile][-m (maxscans)][-e (eat)][-v (verbose)]\n";
  optUsage(Usage.c_str());
  optTitle("\"Cleans\" up format errors AVF Files\n");
  optMain(avfmend);
  avf::Output::finish_on_exit_and_signals();
  opt(&argc, &argv);
  return avfmend(argc, argv);
}
