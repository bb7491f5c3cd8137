// The check as a call on a path (check.h): facts that say what avfinfo says,
// rendered by the report (report.h) into exactly what avfinfo prints.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

#include "check.h"
#include "report.h"
#include "tool_runner.h"

using e2e::Scratch;

namespace {

// Runs the library check on a file in the scratch directory with only the quick option set, so
// every other CheckOptions field keeps its default value.
avf::CheckResult checked(const Scratch &s, const std::string &name, bool quick = false) {
  avf::CheckOptions o;
  o.quick = quick;
  return avf::check(s.path(name).string(), o);
}

// The object of one file in avfinfo --json's array: "[\n  {...}\n]\n".
std::string json_object(const std::string &out) {
  // Keeps the text from the first '{' through the last '}', which drops the array brackets and the
  // trailing newline; output with no '{' yields "", and "" cannot equal a rendered object.
  const std::size_t from = out.find('{'), to = out.rfind('}');
  return from == std::string::npos ? "" : out.substr(from, to + 1 - from);
}

TEST(CheckCall, FactsAndTheirReportAreWhatAvfinfoSays) {
  // Each list follows "-o in.avf" to make one file, and each file is checked both in full and in
  // quick mode against avfinfo's own runs.
  const std::vector<std::vector<std::string>> files = {{"-n", "3", "-r", "4"},
                                                       {"-n", "2", "-r", "5", "-B", "1"},
                                                       {"-n", "3", "-r", "4", "-I", "1:2"},
                                                       {"-n", "4", "-r", "3", "-k", "2"},
                                                       {"-n", "3", "-r", "4", "-x", "100"},
                                                       {"-n", "3", "-r", "4", "-g", "1:h"},
                                                       {"-n", "3", "-r", "4,0"}};
  for (const auto &gen : files) {
    Scratch s;
    std::vector<std::string> args = {"-o", "in.avf"};
    args.insert(args.end(), gen.begin(), gen.end());
    ASSERT_EQ(0, e2e::avfgen(s, args).status);
    // The printed argument list is attached to every expectation so that a failure names the file
    // that caused it.
    const std::string what = testing::PrintToString(gen);
    for (const bool quick : {false, true}) {
      const avf::CheckResult r = checked(s, "in.avf", quick);
      const std::string path = s.path("in.avf").string();
      // Text, JSON and one-line (-s) output come from three separate avfinfo runs, each given -q
      // exactly when check was given quick.
      const e2e::Result text = e2e::avfinfo(s, quick ? std::vector<std::string>{"-q", path} : std::vector{path});
      const e2e::Result json = e2e::avfinfo(s, quick ? std::vector<std::string>{"-q", "--json", path}
                                                     : std::vector<std::string>{"--json", path});
      const e2e::Result line =
          e2e::avfinfo(s, quick ? std::vector<std::string>{"-q", "-s", path} : std::vector<std::string>{"-s", path});
      // Exit status, standard output and standard error must match status(), check_text and
      // check_messages byte for byte.
      EXPECT_EQ(text.status, r.status()) << what;
      EXPECT_EQ(text.out, avf::check_text(r)) << what;
      EXPECT_EQ(text.err, avf::check_messages(r)) << what;
      // Only the object is compared, because to_json renders one value while avfinfo wraps it in
      // an array.
      EXPECT_EQ(json_object(json.out), avf::to_json(avf::check_value(r))) << what;
      EXPECT_EQ(line.out, avf::check_line(r)) << what;
      // The facts hold together: faults in order of offset, within the file.
      ASSERT_TRUE(r.header.has_value()) << what;
      for (std::size_t i = 0; i < r.faults.size(); ++i) {
        EXPECT_LT(r.faults[i].byte_offset, r.header->size) << what;
        if (i) {
          // LE rather than LT, so two faults may share an offset.
          EXPECT_LE(r.faults[i - 1].byte_offset, r.faults[i].byte_offset) << what;
        }
      }
      if (!r.faults.empty()) {
        // A faultless file's verdict is left unchecked.
        EXPECT_EQ(avf::CheckVerdict::Damaged, r.verdict) << what;
      }
    }
  }
}

TEST(CheckCall, ACutRecordIsAFaultWhereTheRecordBegins) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "2", "-r", "3", "-x", "100"}).status);
  const avf::CheckResult r = checked(s, "in.avf");
  ASSERT_TRUE(r.header.has_value());
  const long long size = r.header->size, recl = r.header->recl;
  // The file ends in a partial record 100 bytes short; e.g. with recl 1000 and size 5900 the tail
  // is 900 bytes, the fault sits at 5000 and record_at gives 5.
  ASSERT_EQ(recl - 100, size % recl);
  ASSERT_FALSE(r.faults.empty());
  const avf::CheckFault &f = r.faults.back();
  EXPECT_EQ(avf::FaultKind::CutRecord, f.kind);
  EXPECT_EQ("cut record", avf::fault_kind_name(f.kind));
  EXPECT_EQ(size - size % recl, f.byte_offset);
  // The cut record's index equals the count of whole records before it, so indices start at zero.
  EXPECT_EQ(size / recl, r.record_at(f.byte_offset));
  EXPECT_EQ(avf::Recovery::Whole, f.recovery);
  EXPECT_EQ(avf::CheckVerdict::Damaged, r.verdict);
  // The check also reports a repair, and it must have succeeded with status 0.
  ASSERT_TRUE(r.repair.has_value());
  EXPECT_EQ(0, r.repair->status);
  EXPECT_EQ(2 * 3 - 1, r.data_records); // the cut record is no data record
}

TEST(CheckCall, UnreadableFilesSayWhy) {
  Scratch s;
  // The junk file is 20000 bytes of 'j', with no header in it; missing.avf is never created.
  s.write("junk.avf", fixture::Bytes(20000, 'j'));
  std::filesystem::create_directory(s.path("dir.avf"));
  struct Case {
    std::string name;
    avf::CheckFailure failure;
    std::string detail; // "" when the library's words are not fixed here
  };
  for (const Case &c : {Case{"missing.avf", avf::CheckFailure::CannotOpen, "No such file or directory"},
                        Case{"dir.avf", avf::CheckFailure::CannotOpen, "Is a directory"},
                        Case{"junk.avf", avf::CheckFailure::NoHeader, ""}}) {
    const avf::CheckResult r = checked(s, c.name);
    EXPECT_EQ(avf::CheckVerdict::Unreadable, r.verdict) << c.name;
    // Every kind of failure gives the same status and a text report of only the verdict line.
    EXPECT_EQ(avf::CHECK_UNREADABLE, r.status()) << c.name;
    EXPECT_EQ(c.failure, r.failure) << c.name;
    if (!c.detail.empty()) {
      EXPECT_EQ(c.detail, r.failure_detail) << c.name;
    }
    EXPECT_FALSE(r.header.has_value()) << c.name;
    EXPECT_EQ("Verdict: unreadable\n", avf::check_text(r)) << c.name;
  }
}

// A FIFO opens for reading only once something writes to it: the check must
// not wait for that, but say what the name is.
TEST(CheckCall, AFifoIsRefusedWithoutWaiting) {
  Scratch s;
  const std::string fifo = s.path("fifo.avf").string();
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // The check runs on another thread so that a blocking open can be timed out instead of hanging
  // the test.
  auto pending = std::async(std::launch::async, [&] { return avf::check(fifo); });
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY); // let the check go on, so that the test ends
    if (fd >= 0) ::close(fd);
    FAIL() << "the check waited for a writer on a FIFO";
  }
  // get() rethrows anything the check threw.
  const avf::CheckResult r = pending.get();
  EXPECT_EQ(avf::CheckFailure::CannotOpen, r.failure);
  EXPECT_EQ("not a regular file", r.failure_detail);
  EXPECT_EQ("avfinfo: cannot open " + fifo + ": not a regular file\n", avf::check_messages(r));
}

} // namespace
