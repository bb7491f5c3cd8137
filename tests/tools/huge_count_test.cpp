// Header record counts that no file can hold, end to end: a scan header whose
// SCAN line claims 2147483647 records. The programs that index the file from
// its end refuse it as too short, with no arithmetic on the count beforehand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "tool_runner.h"

namespace {

using e2e::Result;
using e2e::Scratch;

constexpr int HUGE_SRECS = 2147483647;

// Two scans of three data records, whose scan headers' SCAN lines claim
// HUGE_SRECS records (the binary count stays as written): no scan header
// offers counts that the file bears out.
fixture::Bytes huge_count_file() {
  fixture::GlobalDescription g;
  const fixture::Layout l = g.keys.layout;
  const int recl = l.recl();
  fixture::Bytes f = fixture::global_header(g);
  for (int scan = 0; scan < 2; ++scan) {
    fixture::ScanDescription sc;
    sc.number = scan;
    const std::size_t header_at = f.size();
    fixture::append(f, fixture::scan_header(sc, fixture::Order::Little, recl));
    const std::string line = fixture::scan_line(scan, HUGE_SRECS, 1);
    std::memcpy(f.data() + header_at, line.data(), line.size());
    for (int rec = 0; rec < 3; ++rec)
      fixture::append(f, fixture::data_record(l, scan, rec, rec, fixture::Order::Little));
  }
  return f;
}

// Reports of the address and undefined-behaviour sanitizers, when the programs
// are built with them.
bool sanitizer_report(const std::string &err) {
  return err.find("runtime error") != std::string::npos || err.find("Sanitizer") != std::string::npos;
}

TEST(HugeCount, TheLibraryReadsTheCountAndRefusesTheTable) {
  Scratch s;
  ASSERT_TRUE(s.ok());
  s.write("huge.avf", huge_count_file());
  e2e::Indexed x = e2e::index_file(s.path("huge.avf"));
  ASSERT_EQ(0, x.hdr) << x.err;
  EXPECT_EQ(HUGE_SRECS, x.info->srecs);
  EXPECT_EQ(-1, x.tab);
  EXPECT_EQ("File too short\n", x.err);
}

TEST(HugeCount, AvfmergeRefusesTheInput) {
  Scratch s;
  ASSERT_TRUE(s.ok());
  s.write("huge.avf", huge_count_file());
  Result r = e2e::avfmerge(s, {"-i", "huge.avf"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("INPUT   : huge.avf\n", r.out);
  EXPECT_EQ("File too short\n", r.err);
  EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
}

TEST(HugeCount, AvfinfoReportsTheFileWithoutCrashing) {
  Scratch s;
  ASSERT_TRUE(s.ok());
  s.write("huge.avf", huge_count_file());
  for (const char *verify : {"-V-", "-V"}) {
    Result r = e2e::avfinfo(s, {"huge.avf", verify});
    EXPECT_GT(r.status, 0) << verify << ": " << r.err; // -1: the program did not exit
    EXPECT_NE(std::string::npos, r.out.find("scan 2147483647 (1 binary)")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Index       : cannot be indexed from its end (it is shorter than one scan "
                                            "header): avfmerge refuses it; avfmend repairs it\n"))
        << r.out;
    EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
  }
}

} // namespace
