// The repair and merge engines called as a library: a dry run reports what a
// real run does and writes nothing; events come in the order of the walk;
// messages go through the channel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "avf.h"
#include "diag.h"
#include "fixture.h"
#include "mend.h"
#include "merge.h"
#include "tempfile.h"

namespace {

using fixture::Bytes;
using fixture::Order;

// A file of scans with `records` data records each, in byte order `o`;
// `garbage_after` (scan, record) pairs get a garbage record inserted after them.
Bytes make_file(const std::vector<int> &records, Order o, std::vector<std::pair<int, int>> garbage_after = {},
                int lose_header_of = -1) {
  fixture::GlobalDescription g;
  g.order = o;
  // The BYTE_SEQ text names the same order the records are written in, so the reader takes the
  // byte order the bytes really have.
  g.keys.byte_seq = o == Order::Big ? "Big Endian" : "Little Endian";
  // Garbage records and scan headers are sized from this record length, so a garbage record shifts
  // later records by exactly one record and leaves them on record boundaries.
  const int recl = g.keys.layout.recl();
  Bytes f = fixture::global_header(g);
  for (std::size_t s = 0; s < records.size(); ++s) {
    fixture::ScanDescription sc;
    sc.number = static_cast<int>(s);
    Bytes h = fixture::scan_header(sc, o, recl);
    // The scan header is overwritten with 'x' at its own size, so every later offset stays where
    // an intact header would put it.
    if (static_cast<int>(s) == lose_header_of) h.assign(h.size(), 'x');
    fixture::append(f, h);
    for (int r = 0; r < records[s]; ++r) {
      fixture::append(f, fixture::data_record(g.keys.layout, static_cast<int>(s), r, 10.0 * r, o));
      // A garbage record follows record r of scan s; a pair naming no existing scan or record adds
      // nothing.
      for (auto [gs, gr] : garbage_after)
        if (gs == static_cast<int>(s) && gr == r) fixture::append(f, Bytes(static_cast<std::size_t>(recl), 'g'));
    }
  }
  return f;
}

// Keeps the walk's events as one text in the order they come; scan_done's last flag is not
// recorded, and events not overridden here go to MendEvents' own handlers.
struct MendLog : avf::MendEvents {
  std::string log;
  void sync_lost() override { log += "sync lost\n"; }
  void scan_done(int scan, const char *object, int records, bool recovered, bool) override {
    log += (recovered ? "recovered " : "") + std::to_string(scan) + " " + object + " " + std::to_string(records) + "\n";
  }
  void records_unplaced(int n) override { log += "unplaced " + std::to_string(n) + "\n"; }
};

// `written` is the output file's size after the run, or -1 when stat fails.
struct MendRun {
  avf::MendResult result{};
  std::string events, messages;
  long long written = 0;
};

long long size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Reads the global header and walks the file, into a scratch output or (dry) none.
MendRun mend(const Bytes &file, bool dry) {
  fixture::TempFile in(file), out;
  auto f = in.open();
  avf::Output o;
  if (!dry) {
    EXPECT_TRUE(o.open(out.path().c_str()));
  }
  auto info = std::make_unique<AvfInfo>();
  MendRun run;
  MendLog ev;
  {
    // The capture spans both the header read and the walk, so messages from either end up in
    // `messages` and none reach the standard error stream.
    avf::MessageCapture cap;
    EXPECT_EQ(0, get_avf_hdr(f.get(), info.get()));
    run.result = avf::mend_file(f.get(), info.get(), dry ? nullptr : &o, avf::MendOptions{}, ev);
    run.messages = cap.take();
  }
  EXPECT_TRUE(o.finish());
  run.written = size_of(out.path());
  run.events = ev.log;
  return run;
}

// One parametrized case: a named input file and the event text the walk must produce for it.
struct Damage {
  const char *name;
  Bytes file;
  std::string events; // what the walk reports
};

// Gives gtest the case name to print, in place of a dump of the file bytes.
void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class DryRun : public testing::TestWithParam<Damage> {};

// The same bytes are mended twice; besides matching events, messages, status and stop reason, the
// real run must write output and the dry run none.
TEST_P(DryRun, ReportsWhatTheRealRunDoesAndWritesNothing) {
  const Damage &d = GetParam();
  const MendRun real = mend(d.file, false), dry = mend(d.file, true);
  EXPECT_EQ(d.events, real.events);
  EXPECT_EQ(real.events, dry.events);
  EXPECT_EQ(real.messages, dry.messages);
  EXPECT_EQ(real.result.status, dry.result.status);
  EXPECT_EQ(real.result.stop, dry.result.stop);
  EXPECT_GT(real.written, 0);
  EXPECT_EQ(0, dry.written);
}

// With garbage after record 1 of scan 0, scan 0 is first reported with 2 records, then recovered
// with all 4. When scan 1's header is lost, its 3 records are counted into the recovered scan 0 (2
// + 3 = 5), and the third file scan is reported as scan 1.
INSTANTIATE_TEST_SUITE_P(Mend, DryRun,
                         testing::Values(Damage{"Clean", make_file({3, 2}, Order::Little), "0 3C286 3\n1 3C286 2\n"},
                                         Damage{"GarbageInsideAScanBigEndian", make_file({4, 3}, Order::Big, {{0, 1}}),
                                                "0 3C286 2\nsync lost\nrecovered 0 3C286 4\n1 3C286 3\n"},
                                         Damage{"LostScanHeader", make_file({2, 3, 2}, Order::Little, {}, 1),
                                                "0 3C286 2\nsync lost\nrecovered 0 3C286 5\n1 3C286 2\n"}),
                         [](const testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

TEST(MendEngine, RefusesANegativeEatBeforeAnything) {
  fixture::TempFile in(make_file({2}, Order::Little)), out;
  auto f = in.open();
  avf::Output o;
  ASSERT_TRUE(o.open(out.path().c_str()));
  auto info = std::make_unique<AvfInfo>();
  ASSERT_EQ(0, get_avf_hdr(f.get(), info.get()));
  avf::MendOptions opt;
  opt.eat = -1;
  avf::MendEvents quiet;
  const avf::MendResult r = avf::mend_file(f.get(), info.get(), &o, opt, quiet);
  EXPECT_EQ(1, r.status);
  // BadOptions with the output still at position 0 shows the option check comes before any byte is
  // written.
  EXPECT_EQ(avf::MendStop::BadOptions, r.stop);
  EXPECT_EQ(0, std::ftell(o.get()));
}

// Where the walk found its way again, and which scan record it rebuilt a
// lost header from, name places of the input: a caller can look there.
TEST(MendEngine, SaysWhereItFoundItsWayAgainAndWhatItRebuiltFrom) {
  fixture::GlobalDescription g;
  const int recl = g.keys.layout.recl();
  Bytes f = fixture::global_header(g);
  // Offsets taken before each append are where that piece starts in the input; the events must
  // report exactly these positions.
  const long long scan0 = static_cast<long long>(f.size());
  fixture::append(f, fixture::scan_header({}, Order::Little, recl));
  fixture::append(f, fixture::data_record(g.keys.layout, 0, 0, 0.0, Order::Little));
  fixture::append(f, Bytes(static_cast<std::size_t>(recl), 'g'));
  const long long data01 = static_cast<long long>(f.size());
  fixture::append(f, fixture::data_record(g.keys.layout, 0, 1, 1.0, Order::Little));
  // Scan 1 loses its header's text; its scan record, the last record, survives.
  fixture::ScanDescription sc1;
  sc1.number = 1;
  Bytes h = fixture::scan_header(sc1, Order::Little, recl);
  // Every byte of scan 1's header except its last record becomes 'x'; that surviving scan record
  // starts at record1.
  std::fill(h.begin(), h.end() - recl, 'x');
  const long long scan1 = static_cast<long long>(f.size());
  const long long record1 = scan1 + static_cast<long long>(h.size()) - recl;
  fixture::append(f, h);
  const long long data10 = static_cast<long long>(f.size());
  fixture::append(f, fixture::data_record(g.keys.layout, 1, 0, 2.0, Order::Little));

  // Logs only the position-bearing events; `data` tells whether the search stopped at a data
  // record or at a scan header.
  struct Places : avf::MendEvents {
    std::vector<std::string> log;
    void sync_lost() override { log.push_back("lost"); }
    void sync_found(long long pos, bool data) override {
      log.push_back((data ? "data at " : "scan at ") + std::to_string(pos));
    }
    void header_rebuilt(long long pos, int scan) override {
      log.push_back("scan " + std::to_string(scan) + " rebuilt from " + std::to_string(pos));
    }
    void scan_header(long long pos, int scan) override {
      log.push_back("scan " + std::to_string(scan) + " header at " + std::to_string(pos));
    }
  } ev;
  fixture::TempFile in(f);
  auto fp = in.open();
  auto info = std::make_unique<AvfInfo>();
  ASSERT_EQ(0, get_avf_hdr(fp.get(), info.get()));
  std::string messages;
  // A dry walk with a null output; captured messages are printed only when an expectation fails.
  const avf::MendResult r = avf::capture_messages(
      messages, [&] { return avf::mend_file(fp.get(), info.get(), nullptr, avf::MendOptions{}, ev); });
  EXPECT_EQ(0, r.status) << messages;
  // The garbage record fails as a header; the search finds the next data
  // record. The lost header fails too; the search passes its own records and
  // finds scan 1's first data record, after the scan record it rebuilds from.
  const std::vector<std::string> want = {
      "scan 0 header at " + std::to_string(scan0), "lost",
      "data at " + std::to_string(data01),         "lost",
      "data at " + std::to_string(data10),         "scan 1 rebuilt from " + std::to_string(record1),
      "scan 1 header at " + std::to_string(scan1)};
  EXPECT_EQ(want, ev.log) << messages;
}

struct MergeLog : avf::MergeEvents {
  std::string log;
  void input(const char *) override { log += "input\n"; }
  // std::to_string prints six decimals, so a zero shift shows as "dt 0.000000".
  void time_shift(double dt) override { log += "dt " + std::to_string(dt) + "\n"; }
  void scan_done(int scan, const char *object, unsigned records) override {
    log += std::to_string(scan) + " " + object + " " + std::to_string(records) + "\n";
  }
};

TEST(MergeEngine, DryRunReportsTheMergeAndWritesNothing) {
  // Inputs in both byte orders; scans are numbered on across inputs, so b's only scan is reported
  // as scan 2.
  fixture::TempFile a(make_file({2, 3}, Order::Little)), b(make_file({4}, Order::Big)), out;
  auto run = [&](bool dry) {
    // The output is emptied before each run, so its size afterwards is what that run alone wrote.
    out.write({});
    avf::Output o;
    if (!dry) {
      EXPECT_TRUE(o.open(out.path().c_str()));
    }
    MergeLog ev;
    std::string messages;
    const avf::MergeResult r = avf::capture_messages(messages, [&] {
      return avf::merge_files({a.path(), b.path()}, dry ? nullptr : &o, ev);
    });
    EXPECT_TRUE(o.finish());
    EXPECT_EQ(0, r.status) << messages;
    EXPECT_EQ("", messages);
    return std::make_pair(ev.log, size_of(out.path()));
  };
  const auto real = run(false), dry = run(true);
  EXPECT_EQ("input\n0 3C286 2\n1 3C286 3\ninput\ndt 0.000000\n2 3C286 4\n", real.first);
  EXPECT_EQ(real.first, dry.first);
  EXPECT_GT(real.second, 0);
  EXPECT_EQ(0, dry.second);
}

TEST(MergeEngine, StopsAtAnInputThatCannotBeOpenedAndSaysWhich) {
  fixture::TempFile a(make_file({2}, Order::Little));
  MergeLog ev;
  const avf::MergeResult r = avf::merge_files({a.path(), "/nonexistent/x.avf"}, nullptr, ev);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(avf::MergeStop::CannotOpen, r.stop);
  // `input` is the zero-based position of the failing name in the list, here the second.
  EXPECT_EQ(1, r.input);
}

// An output that could not be opened is no dry run: both engines stop before reading anything.
TEST(Engines, StopAtAnOutputThatIsNotOpen) {
  fixture::TempFile in(make_file({2}, Order::Little));
  auto f = in.open();
  auto info = std::make_unique<AvfInfo>();
  ASSERT_EQ(0, get_avf_hdr(f.get(), info.get()));
  // Default-constructed and never opened: both engines stop with WriteError and report no events.
  avf::Output closed;
  MendLog mev;
  const avf::MendResult m = avf::mend_file(f.get(), info.get(), &closed, avf::MendOptions{}, mev);
  EXPECT_EQ(1, m.status);
  EXPECT_EQ(avf::MendStop::WriteError, m.stop);
  EXPECT_EQ("", mev.log);
  MergeLog gev;
  const avf::MergeResult g = avf::merge_files({in.path()}, &closed, gev);
  EXPECT_EQ(1, g.status);
  EXPECT_EQ(avf::MergeStop::WriteError, g.stop);
  EXPECT_EQ("", gev.log);
}

} // namespace
