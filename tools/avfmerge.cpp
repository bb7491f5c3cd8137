// avfmerge: concatenates AVF files of one correlator configuration into
// "avfmerge_out.avf", or the file -o names.
//
// The merge itself is the library's merge engine (merge.h); the program reads
// its options, refuses what it must before the output is touched, and turns
// the engine's events into its lines and its exit status.
#include <sys/stat.h>
#include <sys/types.h>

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
#include <avf/avf.h>
#include <avf/diag.h>
#include <avf/merge.h>
#include <avf/output.h>

namespace {

char **AvfFile = nullptr;
int NFiles = 0;
std::string Usage;

int write_error(const char *out_name) {
  std::fputs(avf::error_writing_line(out_name).c_str(), stderr);
  return 1;
}

// The merge's events as the program's lines: per input and per scan on the
// standard output, the rest on the standard error stream, with the progress
// line erased before anything is printed.
class Lines : public avf::MergeEvents {
public:
  explicit Lines(long long total) : progress_("avfmerge", total) {}
  void input(const char *name) override { out(avf::merge_input_line(name)); }
  void time_shift(double dt) override { out(avf::merge_shift_line(dt)); }
  void scan_done(int scan, const char *object, unsigned records) override {
    out(avf::merge_scan_line(scan, object, records));
  }
  void layout_differs(const char *name, const char *first, const char *key, int here, int there) override {
    progress_.message(avf::merge_layout_line(name, first, key, here, there));
  }
  void record_unreadable(const char *name, int scan, unsigned record) override {
    progress_.message(avf::merge_unreadable_line(name, scan, record));
  }
  void progress(long long done) override { progress_.update(done); }
  toolio::Progress &bar() { return progress_; }

private:
  void out(const std::string &text) {
    progress_.clear();
    std::fputs(text.c_str(), stdout);
  }
  toolio::Progress progress_;
};

// Words the option processing left over: `-i part*.avf` gives the shell's
// second and later names as such words, and merging the first alone would
// quietly replace the output with part of the observation.
bool refuse_leftovers(int argc, char **argv) {
  if (argc <= 1) return false;
  std::fprintf(stderr,
               "avfmerge: unexpected argument '%s': give all inputs as one comma-separated list "
               "after -i (-i a.avf,b.avf,c.avf)\n",
               argv[1]);
  return true;
}

int avfmerge(int argc, char **argv) {
  // Everything that can be refused is refused before the output is touched.
  if (refuse_leftovers(argc, argv)) return 1;
  if (NFiles <= 0) {
    std::fputs(Usage.c_str(), stderr);
    return 1;
  }
  long long total = 0;
  std::vector<std::string> names;
  for (int i = 0; i < NFiles; ++i) {
    struct stat st;
    if (AvfFile[i] && stat(AvfFile[i], &st) == 0) total += static_cast<long long>(st.st_size);
    names.emplace_back(AvfFile[i] ? AvfFile[i] : "");
  }
  const char *out_name = toolio::output_name();
  avf::Output out;
  if (const avf::StartResult start = avf::start_merge(names, out_name, out); !start) {
    const char *name = start.name.c_str();
    std::fputs((start.refusal == avf::StartRefusal::SameFile ? avf::same_file_refusal(name, out_name)
                : start.refusal == avf::StartRefusal::CannotOpen
                    ? avf::cannot_open_line(name)
                    : toolio::output_refusal(avf::merge_output_refusal(out_name), start.error))
                   .c_str(),
               stderr);
    return 1;
  }
  Lines lines(total);
  avf::MergeResult r;
  {
    avf::MessageCapture messages([&](const std::string &text) { lines.bar().message(text); });
    r = avf::merge_files(names, &out, lines);
  }
  lines.bar().clear();
  std::fputs(avf::merge_stop_text(r, names, out_name).c_str(), stderr);
  std::fflush(stdout);
  const avf::Output::RunEnd end = out.end_run(r.status, r.stop == avf::MergeStop::WriteError);
  if (end.finish_failed && r.status == 0) return write_error(out_name);
  return end.status;
}

} // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress lines interleave with messages in logs
  optrega_array(&NFiles, &AvfFile, OPT_STRING, 'i', "in", "Input AVF Files");
  toolio::register_output_option("avfmerge_out.avf");
  Usage = std::string("Usage: ") + (argc > 0 ? argv[0] : "avfmerge") +
          " -i InputAvfFile1[,File2[,File3...] [-o OutputAvfFile]\n";
  optUsage(Usage.c_str());
  optTitle("Combines AVF files\n");
  optMain(avfmerge);
  avf::Output::finish_on_exit_and_signals();
  opt(&argc, &argv);
  return avfmerge(argc, argv);
}
