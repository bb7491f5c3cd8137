/*
 * Runs a repair or a merge on paths and hands back what happened as a result struct. Each call
 * first goes through the start functions, and `refuse` turns a refusal into a thrown Error. The
 * open output then goes to mend_file or merge_files with a small log object that appends each
 * event straight into the result. Output::end_run then settles the final status and whether `out`
 * was written. A MessageCapture gathers the library's messages into `messages`.
 */
#include "run.h"

#include <sys/stat.h>

#include <cerrno>

#include "diag.h"
#include "output.h"
#include "reasons.h"
#include "recio.h"
#include "start.h"
#include "textf.h"

namespace avf {

namespace {

class RepairLog : public MendEvents {
public:
  explicit RepairLog(RepairResult &r) : r_(r) {}
  void sync_lost() override { ++r_.sync_losses; }
  void scan_done(int scan, const char *object, int records, bool recovered, bool) override {
    r_.scans.push_back({scan, object, records, recovered});
  }
  void records_unplaced(int n) override { r_.records_unplaced += n; }

private:
  RepairResult &r_;
};

class MergeLog : public MergeEvents {
public:
  explicit MergeLog(MergeRunResult &r) : r_(r) {}
  void time_shift(double dt) override { r_.time_shifts.push_back(dt); }
  void scan_done(int scan, const char *object, unsigned records) override {
    r_.scans.push_back({scan, object, records});
  }

private:
  MergeRunResult &r_;
};

// Throws what stopped a start, in the words of the calls on paths: `said`
// holds the library's messages of the start (a header that cannot be read).
void refuse(const StartResult &s, const std::string &out, const std::string &said) {
  const std::string &name = s.name;
  switch (s.refusal) {
  case StartRefusal::None:
    return;
  case StartRefusal::BadEat:
    // Falls out of the switch and returns without throwing.
    break; // the caller says it with the number
  case StartRefusal::SameFile:
    throw Error(ErrorCode::OutputRefused, "the output " + out + " is the input " + name, out);
  case StartRefusal::CannotOpen:
    throw Error(ErrorCode::CannotOpen, "cannot open " + name + ": " + open_failure_text(s.error), name);
  case StartRefusal::NoHeader: {
    struct stat st;
    // A zero-byte input is reported as an empty file rather than as a header that cannot be read.
    if (stat(name.c_str(), &st) == 0 && st.st_size == 0)
      throw Error(ErrorCode::NoHeader, name + ": empty file", name, 0);
    throw Error(ErrorCode::NoHeader, name + ": no readable global header: " + reasons_once(said), name, 0);
  }
  case StartRefusal::CannotCreate: {
    struct stat st;
    int e = s.error;
    // When creation failed without an errno, the reason is worked out from what stands at `out`: a
    // directory gives EISDIR, anything else EACCES. If `out` cannot be stat'ed, e stays 0 and the
    // message carries no reason.
    if (e == 0 && stat(out.c_str(), &st) == 0) e = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    throw Error(ErrorCode::OutputRefused, "cannot create " + out + (e ? ": " + system_text(e) : std::string()), out);
  }
  }
}

} // namespace

RepairResult repair(const std::string &in, const std::string &out, const MendOptions &options) {
  // Checked before start_repair, so a BadEat refusal never reaches `refuse` from this call.
  if (options.eat < 0)
    throw Error(ErrorCode::BadArgument, "records to eat must be 0 or more, not " + std::to_string(options.eat));
  RepairResult result;
  // The capture starts before the start, so the header readers' messages can be passed to
  // `refuse`.
  MessageCapture said;
  Output output;
  RepairStart start = start_repair(in, out, options.eat, output);
  if (!start) refuse(start, out, said.take());
  File &stream = start.in;
  AvfInfo *info = start.info.get();
  RepairLog log(result);
  const MendResult r = mend_file(stream.get(), info, &output, options, log);
  const Output::RunEnd end = output.end_run(r.status, r.stop == MendStop::WriteError);
  result.status = end.status;
  // A failure to finish the output counts as a write error even when the repair itself ran to the
  // end.
  result.stop = end.finish_failed ? MendStop::WriteError : r.stop;
  result.written = end.written;
  result.messages = said.take();
  return result;
}

MergeRunResult merge(const std::vector<std::string> &inputs, const std::string &out) {
  if (inputs.empty()) throw Error(ErrorCode::BadArgument, "nothing to merge");
  Output output;
  // No capture is running yet, so `refuse` gets no library messages here.
  if (const StartResult start = start_merge(inputs, out, output); !start) refuse(start, out, "");
  MergeRunResult result;
  MergeLog log(result);
  MessageCapture said;
  const MergeResult r = merge_files(inputs, &output, log);
  const Output::RunEnd end = output.end_run(r.status, r.stop == MergeStop::WriteError);
  result.status = end.status;
  result.stop = end.finish_failed ? MergeStop::WriteError : r.stop;
  result.input = r.input;
  result.written = end.written;
  result.messages = said.take();
  return result;
}

} // namespace avf
