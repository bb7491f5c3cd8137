#include "run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "diag.h"
#include "output.h"
#include "recio.h"

namespace avf {

namespace {

std::string system_reason(int e) { return std::strerror(e); }

class RepairLog : public MendEvents {
public:
  explicit RepairLog(RepairResult &r) : r_(r) {}
  void sync_lost() override { ++r_.sync_losses; }
  void scan_done(int scan, const char *object, int records, bool recovered) override {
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

// Opens the output, or says why it cannot be.
void open_output(Output &out, const std::string &path) {
  errno = 0;
  if (out.open(path.c_str())) return;
  struct stat st;
  int e = errno;
  if (e == 0 && stat(path.c_str(), &st) == 0) e = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  throw Error(ErrorCode::OutputRefused, "cannot create " + path + (e ? ": " + system_reason(e) : std::string()), path);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

} // namespace

RepairResult repair(const std::string &in, const std::string &out, const MendOptions &options) {
  if (options.eat < 0)
    throw Error(ErrorCode::BadArgument, "records to eat must be 0 or more, not " + std::to_string(options.eat));
  if (same_file(in.c_str(), out.c_str()))
    throw Error(ErrorCode::OutputRefused, "the output " + out + " is the input " + in, out);
  File stream = open_stream(in.c_str(), "rb");
  if (!stream) throw Error(ErrorCode::CannotOpen, "cannot open " + in + ": " + system_reason(errno), in);
  auto info = std::make_unique<AvfInfo>();
  RepairResult result;
  MessageCapture said;
  if (get_avf_hdr_to_mend(stream.get(), info.get()) != 0) {
    std::string why = said.take();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    for (char &c : why)
      if (c == '\n') c = ' ';
    throw Error(ErrorCode::NoHeader, in + ": no readable global header: " + why, in, 0);
  }
  Output output;
  open_output(output, out);
  RepairLog log(result);
  const MendResult r = mend_file(stream.get(), info.get(), &output, options, log);
  result.status = r.status;
  result.stop = r.stop;
  if (r.stop == MendStop::WriteError) {
    output.discard(); // not written whole: the previous file stays
  } else if (!output.finish()) {
    if (result.status == 0) result.status = 1;
    result.stop = MendStop::WriteError;
  } else {
    result.written = exists(out);
  }
  result.messages = said.take();
  return result;
}

MergeRunResult merge(const std::vector<std::string> &inputs, const std::string &out) {
  if (inputs.empty()) throw Error(ErrorCode::BadArgument, "nothing to merge");
  for (const std::string &in : inputs)
    if (same_file(in.c_str(), out.c_str()))
      throw Error(ErrorCode::OutputRefused, "the output " + out + " is the input " + in, out);
  // A misspelt later name must not cost the previous output: every input is
  // opened once before anything is written.
  for (const std::string &in : inputs)
    if (!open_stream(in.c_str(), "rb", false))
      throw Error(ErrorCode::CannotOpen, "cannot open " + in + ": " + system_reason(errno), in);
  Output output;
  open_output(output, out);
  MergeRunResult result;
  MergeLog log(result);
  MessageCapture said;
  const MergeResult r = merge_files(inputs, &output, log);
  result.status = r.status;
  result.stop = r.stop;
  result.input = r.input;
  if (r.stop == MergeStop::WriteError) {
    output.discard();
  } else if (!output.finish()) {
    if (result.status == 0) result.status = 1;
    result.stop = MergeStop::WriteError;
  } else {
    result.written = exists(out);
  }
  result.messages = said.take();
  return result;
}

} // namespace avf
