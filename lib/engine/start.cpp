/*
 * Carries out, in a fixed order, every check that must pass before a repair or merge writes
 * anything. The first failure is reported as a StartResult naming the file and any errno. The
 * output is opened last, so a refused input leaves it untouched.
 */
#include "start.h"

#include <cerrno>

namespace avf {

namespace {

StartResult refused(StartRefusal why, const std::string &name, int error = 0) {
  StartResult r;
  r.refusal = why;
  r.name = name;
  r.error = error;
  return r;
}

// Opens the output; the refusal when it cannot be created.
StartResult open_output(Output &out, const std::string &path) {
  // Cleared so that a failed open that sets no errno reports 0, which run.cpp then fills in from
  // stat.
  errno = 0;
  if (out.open(path.c_str())) return {};
  return refused(StartRefusal::CannotCreate, path, errno);
}

} // namespace

RepairStart start_repair(const std::string &in, const std::string &out_path, int eat, Output &out) {
  RepairStart s;
  // A reference to the StartResult base, so assigning a refusal keeps `in` and `info`.
  StartResult &result = s;
  if (eat < 0) {
    result = refused(StartRefusal::BadEat, in);
  } else if (same_file(in.c_str(), out_path.c_str())) {
    result = refused(StartRefusal::SameFile, in);
  } else {
    int error = 0;
    s.in = open_regular(in.c_str(), true, error);
    if (!s.in) {
      result = refused(StartRefusal::CannotOpen, in, error);
    } else {
      s.info = std::make_unique<AvfInfo>();
      result = get_avf_hdr_to_mend(s.in.get(), s.info.get()) != 0 ? refused(StartRefusal::NoHeader, in)
                                                                  : open_output(out, out_path);
    }
  }
  return s;
}

StartResult start_merge(const std::vector<std::string> &inputs, const std::string &out_path, Output &out) {
  // Every input is compared with the output before any is opened, so SameFile takes precedence
  // over CannotOpen.
  for (const std::string &in : inputs)
    if (!in.empty() && same_file(in.c_str(), out_path.c_str())) return refused(StartRefusal::SameFile, in);
  for (const std::string &in : inputs) {
    // Preset so that an empty name is reported as ENOENT.
    int error = ENOENT;
    if (in.empty() || !open_regular(in.c_str(), false, error)) return refused(StartRefusal::CannotOpen, in, error);
  }
  return open_output(out, out_path);
}

} // namespace avf
