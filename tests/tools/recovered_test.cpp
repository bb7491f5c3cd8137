// The recovered flag: a run of data records found after a loss of sync and
// appended to the scan before it says recovered in the repair engine's
// events, in the repair call's scans and in the check's JSON repair, also
// when it runs to the end of the input. avfmend's lines stay as they were:
// such a last run is printed without " RECOVERED:", and the count of a
// " RECOVERED:" line is the scan's running total.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "check.h"
#include "diag.h"
#include "mend.h"
#include "report.h"
#include "run.h"
#include "tool_runner.h"

using e2e::Scratch;

namespace {

// One scan line of the repair, as the events give it.
struct Line {
  int scan = 0;
  int records = 0;
  bool recovered = false;
  bool ends_input = false;
  bool operator==(const Line &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Line &l) {
  return os << "{scan " << l.scan << ", " << l.records << " records" << (l.recovered ? ", recovered" : "")
            << (l.ends_input ? ", ends the input" : "") << "}";
}

struct Events : avf::MendEvents {
  std::vector<Line> lines;
  void scan_done(int scan, const char *, int records, bool recovered, bool ends_input) override {
    lines.push_back({scan, records, recovered, ends_input});
  }
};

// The walk's scan lines for the file at `path`, from a dry run of the engine.
std::vector<Line> events_of(const std::string &path) {
  avf::MessageCapture quiet;
  fixture::File f(std::fopen(path.c_str(), "rb"));
  auto info = std::make_unique<AvfInfo>();
  EXPECT_EQ(0, avf::get_avf_hdr_to_mend(f.get(), info.get()));
  Events ev;
  EXPECT_EQ(0, avf::mend_file(f.get(), info.get(), nullptr, avf::MendOptions{}, ev).status);
  return ev.lines;
}

// The scans of the check's JSON "repair" object.
std::vector<Line> json_lines(const avf::ReportValue &repair) {
  std::vector<Line> lines;
  for (const avf::ReportValue &s : repair["scans"].items())
    lines.push_back({static_cast<int>(s["scan"].as_int()), static_cast<int>(s["records"].as_int()),
                     s["recovered"].as_bool(), s["ends_input"].as_bool()});
  return lines;
}

// Lines as avfinfo's Repair block shows them: indented by two spaces.
std::string indented(const std::string &lines) {
  std::string out;
  for (std::size_t at = 0, nl; at < lines.size(); at = nl + 1) {
    nl = lines.find('\n', at);
    out += "  " + lines.substr(at, nl - at + 1);
  }
  return out;
}

// A file of 3 scans of 4 records (SRC0000 to SRC0002) with one damage.
struct Case {
  const char *name;
  std::vector<std::string> damage; // avfgen's options
  std::vector<Line> lines;         // the repair's scan lines
  const char *printed;             // avfmend's standard output
};

const Case CASES[] = {
    {"GarbageLastScan",
     {"-g", "2:1"},
     {{0, 4, false, false}, {1, 4, false, false}, {2, 1, false, false}, {2, 3, true, true}},
     "SCAN 000: SRC0000      [   4 recs]\n"
     "SCAN 001: SRC0001      [   4 recs]\n"
     "SCAN 002: SRC0002      [   1 recs]\n"
     "SCAN 002: SRC0002      [   3 recs]\n"},
    {"GarbageMidScan",
     {"-g", "1:1"},
     {{0, 4, false, false}, {1, 1, false, false}, {1, 3, true, false}, {2, 4, false, true}},
     "SCAN 000: SRC0000      [   4 recs]\n"
     "SCAN 001: SRC0001      [   1 recs]\n"
     " RECOVERED:SCAN 001: SRC0001      [   3 recs]\n"
     "SCAN 002: SRC0002      [   4 recs]\n"},
    {"InsertedMidScan",
     {"-I", "1:1"},
     {{0, 4, false, false}, {1, 1, false, false}, {1, 4, true, false}, {2, 4, false, true}},
     "SCAN 000: SRC0000      [   4 recs]\n"
     "SCAN 001: SRC0001      [   1 recs]\n"
     " RECOVERED:SCAN 001: SRC0001      [   4 recs]\n"
     "SCAN 002: SRC0002      [   4 recs]\n"},
    {"BytesLostLastScan",
     {"-L", "2:1:100"},
     {{0, 4, false, false}, {1, 4, false, false}, {2, 2, false, false}, {2, 4, true, true}},
     "SCAN 000: SRC0000      [   4 recs]\n"
     "SCAN 001: SRC0001      [   4 recs]\n"
     "SCAN 002: SRC0002      [   2 recs]\n"
     "SCAN 002: SRC0002      [   4 recs]\n"},
};

using Param = std::tuple<Case, bool>; // the case, and whether the file is big-endian

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string name_of(const testing::TestParamInfo<Param> &i) {
  return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Big" : "Little");
}

class RecoveredFlag : public testing::TestWithParam<Param> {};

// The events, the repair call's scans and the check's JSON say the same, and
// avfmend prints its lines as it always has.
TEST_P(RecoveredFlag, AgreesEverywhere) {
  const auto &[c, big] = GetParam();
  Scratch s;
  std::vector<std::string> args = {"-o", "in.avf", "-n", "3", "-r", "4", "-B", big ? "1" : "0"};
  args.insert(args.end(), c.damage.begin(), c.damage.end());
  ASSERT_EQ(0, e2e::avfgen(s, args).status);
  const std::string in = s.path("in.avf").string();

  EXPECT_EQ(c.lines, events_of(in));

  const avf::RepairResult repaired = avf::repair(in, s.path("call.avf").string());
  std::vector<bool> recovered;
  for (const avf::RepairedScan &x : repaired.scans) recovered.push_back(x.recovered);
  std::vector<bool> expected;
  for (const Line &l : c.lines) expected.push_back(l.recovered);
  EXPECT_EQ(expected, recovered);

  const avf::CheckResult checked = avf::check(in);
  const avf::ReportValue json = avf::check_value(checked);
  EXPECT_EQ(c.lines, json_lines(json["repair"]));
  // That object is what avfinfo --json prints.
  const e2e::Result info = e2e::avfinfo(s, {"--json", "in.avf"});
  EXPECT_NE(std::string::npos, info.out.find(avf::to_json(json["repair"]["scans"]))) << info.out;
  // avfinfo's text and avfmend print the lines as they always have.
  EXPECT_NE(std::string::npos, avf::check_text(checked).find(indented(c.printed)));
  const e2e::Result mend = e2e::avfmend(s, {"-i", "in.avf"});
  EXPECT_EQ(0, mend.status) << mend.err;
  EXPECT_EQ(c.printed, mend.out);
}

INSTANTIATE_TEST_SUITE_P(Damages, RecoveredFlag, testing::Combine(testing::ValuesIn(CASES), testing::Bool()), name_of);

} // namespace
