// The repair walk reports what it finds with the input positions: where it
// lost sync and why, what it found, every record it takes with the numbers
// its signature carries in the input and its place in the output, and where
// it ended with what was left over. A listener can describe the input from
// these alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "avf.h"
#include "diag.h"
#include "mend.h"
#include "signature.h"
#include "tool_runner.h"

using e2e::Scratch;

namespace {

struct Events : avf::MendEvents {
  std::vector<std::string> seen;
  void sync_lost_at(long long pos, SyncLoss why) override {
    seen.push_back("lost " + std::to_string(pos) + (why == SyncLoss::UnreadableHeader ? " unreadable" : " not whole"));
  }
  void sync_found(long long pos, bool data) override {
    seen.push_back("found " + std::to_string(pos) + (data ? " data" : " scan"));
  }
  void scan_header(long long pos, int scan) override {
    seen.push_back("header " + std::to_string(pos) + " scan " + std::to_string(scan));
  }
  void header_rebuilt(long long pos, int scan) override {
    seen.push_back("rebuilt " + std::to_string(pos) + " scan " + std::to_string(scan));
  }
  void record_taken(long long pos, int in_scan, int in_rec, int scan, int rec) override {
    taken.push_back({pos, in_scan, in_rec, scan, rec});
    seen.push_back("record " + std::to_string(pos) + " " + std::to_string(in_scan) + "." + std::to_string(in_rec) +
                   " -> " + std::to_string(scan) + "." + std::to_string(rec));
  }
  void walk_end(long long pos, long long trailing, avf::MendStop stop) override {
    seen.push_back("end " + std::to_string(pos) + " +" + std::to_string(trailing) +
                   (stop == avf::MendStop::None ? "" : " stopped"));
  }
  struct Taken {
    long long pos;
    int in_scan, in_rec, scan, rec;
  };
  std::vector<Taken> taken;
};

struct EventsCase {
  const char *name;
  std::vector<std::string> gen;
  int lost_scan_header; // the scan whose header's place the walk loses sync at, -1 none
  long long trailing;   // bytes left over at the end; -1: a record less 100 bytes
};

class WalkEvents : public testing::TestWithParam<EventsCase> {};

TEST_P(WalkEvents, GiveTheInputPositions) {
  const EventsCase &c = GetParam();
  Scratch s;
  std::vector<std::string> args = {"-o", "in.avf"};
  args.insert(args.end(), c.gen.begin(), c.gen.end());
  ASSERT_EQ(0, e2e::avfgen(s, args).status);
  const fixture::Bytes bytes = s.read("in.avf");
  auto info = std::make_unique<AvfInfo>();
  fixture::File f(std::fopen(s.path("in.avf").c_str(), "rb"));
  Events ev;
  {
    avf::MessageCapture quiet;
    ASSERT_EQ(0, avf::get_avf_hdr_to_mend(f.get(), info.get()));
    const avf::MendResult r = avf::mend_file(f.get(), info.get(), nullptr, avf::MendOptions{}, ev);
    EXPECT_EQ(avf::MendStop::None, r.stop);
  }
  std::string all;
  for (const std::string &e : ev.seen) all += e + "\n";
  // Every record taken carries in the input the numbers reported.
  ASSERT_FALSE(ev.taken.empty());
  for (const Events::Taken &t : ev.taken) {
    ASSERT_LE(t.pos + 17, static_cast<long long>(bytes.size()));
    const std::optional<avf::DataSignature> d = avf::data_signature(bytes.data() + t.pos);
    ASSERT_TRUE(d.has_value()) << t.pos << "\n" << all;
    EXPECT_EQ(d->scan, t.in_scan) << all;
    EXPECT_EQ(d->rec, t.in_rec) << all;
  }
  // Where sync was lost: at the damaged scan header's first record.
  const long long recl = info->recl;
  if (c.lost_scan_header >= 0) {
    // Scans of 4 records after a global header of lrecs records, headers of srecs.
    const long long at = (info->lrecs + static_cast<long long>(c.lost_scan_header) * (info->srecs + 4)) * recl;
    EXPECT_NE(std::string::npos, all.find("lost " + std::to_string(at) + " unreadable\n")) << all;
  } else {
    EXPECT_EQ(std::string::npos, all.find("lost ")) << all;
  }
  // The end, with what was left over.
  const long long size = static_cast<long long>(bytes.size());
  const long long trailing = c.trailing < 0 ? recl - 100 : c.trailing;
  EXPECT_EQ("end " + std::to_string(size - trailing) + " +" + std::to_string(trailing), ev.seen.back()) << all;
}

const EventsCase CASES[] = {
    {"Sound", {"-n", "3", "-r", "4", "-c", "4"}, -1, 0},
    {"DamagedScanHeader", {"-n", "3", "-r", "4", "-c", "4", "-k", "1"}, 1, 0},
    {"CutInTheLastRecord", {"-n", "2", "-r", "4", "-c", "4", "-x", "100"}, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(Mend, WalkEvents, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<EventsCase> &i) { return std::string(i.param.name); });

} // namespace
