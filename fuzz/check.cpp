// The check of a file holding the input, in full and quick, and its reports.
// Whatever the input holds, the check must never read or write out of bounds,
// and what it says must hang together:
//  - the status is the verdict's, an intact file has no fault and a damaged
//    one has a fault or a reason avfmerge refuses it;
//  - the faults lie within the file, in the order of their offsets;
//  - a quick check that had to walk the file names the faults the full
//    check names, but for those only the forecast shows (a header avfmend
//    rewrites, a walk that does not copy the file);
//  - the text, JSON and one-line reports render.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "diag.h"
#include "harness.h"
#include "report.h"
#include "value.h"

namespace {

[[noreturn]] void fail(const char *what, const avf::CheckResult &r) {
  std::fprintf(stderr, "%s\n%s", what, avf::check_text(r).c_str());
  std::abort();
}

void expect_sound(const avf::CheckResult &r, long long size) {
  const bool intact = r.verdict == avf::CheckVerdict::Intact || r.verdict == avf::CheckVerdict::IndexesCleanly;
  if (r.status() != (intact                                    ? avf::CHECK_INTACT
                     : r.verdict == avf::CheckVerdict::Damaged ? avf::CHECK_DAMAGED
                                                               : avf::CHECK_UNREADABLE))
    fail("the status is not the verdict's", r);
  if (intact && !r.faults.empty()) fail("an intact file with faults", r);
  if (r.verdict == avf::CheckVerdict::Damaged && r.faults.empty() && r.merge_problem.empty())
    fail("a damaged file with no fault and no reason", r);
  long long last = 0;
  for (const avf::CheckFault &f : r.faults) {
    if (f.byte_offset < last || f.byte_offset > size) fail("a fault out of order or outside the file", r);
    last = f.byte_offset;
    if (f.text.empty() || f.repair.empty()) fail("a fault without words", r);
  }
  const std::string text = avf::check_text(r), line = avf::check_line(r);
  const std::string json = avf::to_json(avf::check_value(r));
  if (text.empty() || line.empty() || line.back() != '\n' || json.empty()) fail("an empty report", r);
}

bool shown_by_the_forecast_only(const avf::CheckFault &f) {
  return f.kind == avf::FaultKind::RewrittenHeader || f.kind == avf::FaultKind::RepairDiffers;
}

bool same(const avf::CheckFault &a, const avf::CheckFault &b) {
  return a.byte_offset == b.byte_offset && a.kind == b.kind && a.text == b.text && a.repair == b.repair &&
         a.recovery == b.recovery;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const fuzz::ScratchDir &dir = fuzz::ScratchDir::get();
  const std::string name = dir.file("in.avf");
  if (!dir.put("in.avf", data, size)) std::abort();
  avf::MessageCapture quiet;
  const avf::CheckResult full = avf::check(name);
  avf::CheckOptions q;
  q.quick = true;
  const avf::CheckResult quick = avf::check(name, q);
  ::unlink(name.c_str());
  const long long n = static_cast<long long>(size);
  expect_sound(full, n);
  expect_sound(quick, n);
  if (quick.depth == avf::CheckDepth::EveryRecord) {
    std::vector<avf::CheckFault> walked;
    for (const avf::CheckFault &f : full.faults)
      if (!shown_by_the_forecast_only(f)) walked.push_back(f);
    bool agree = walked.size() == quick.faults.size();
    for (std::size_t i = 0; agree && i < walked.size(); ++i) agree = same(walked[i], quick.faults[i]);
    if (!agree) {
      std::fprintf(stderr, "full:\n%s\nquick:\n%s", avf::check_text(full).c_str(), avf::check_text(quick).c_str());
      std::abort();
    }
  }
  return 0;
}
