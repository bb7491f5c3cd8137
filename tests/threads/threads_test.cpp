// The library on several threads at once. Files of different layouts are
// read, checked, repaired dry and merged dry from several threads together,
// and every thread must get exactly what one thread alone gets; outputs
// written side by side each land whole under their own names, and an end of
// the process removes every one still being written. The ThreadSanitizer
// build (make test-tsan) runs these tests and fails on any race it sees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avf.h"
#include "diag.h"
#include "fixture.h"
#include "mend.h"
#include "merge.h"
#include "output.h"
#include "reader.h"
#include "report.h"
#include "tempfile.h"

namespace {

using fixture::Bytes;
using fixture::Order;

// ---- Files of different layouts ----

struct Layout {
  Order order;
  int channels;
  std::vector<int16_t> chans; // CHAN_NUM, as the correlator record holds it
  const char *chan_list;      // and as the header text writes it
};

std::vector<int16_t> run(int first, int last, int step) {
  std::vector<int16_t> v;
  for (int c = first; c <= last; c += step) v.push_back(static_cast<int16_t>(c));
  return v;
}

// A file with `records[s]` data records in scan s; a garbage record follows
// record `garbage_after` of the first scan when that is not negative.
Bytes make_file(const Layout &l, const std::vector<int> &records, int garbage_after = -1) {
  fixture::GlobalDescription g;
  g.order = l.order;
  g.keys.byte_seq = l.order == Order::Big ? "Big Endian" : "Little Endian";
  g.keys.layout.channels = l.channels;
  g.corr.chan_num = l.chans;
  g.chan_list = l.chan_list;
  const int recl = g.keys.layout.recl();
  Bytes f = fixture::global_header(g);
  for (std::size_t s = 0; s < records.size(); ++s) {
    fixture::ScanDescription sc;
    sc.number = static_cast<int>(s);
    fixture::append(f, fixture::scan_header(sc, l.order, recl));
    for (int r = 0; r < records[s]; ++r) {
      fixture::append(f, fixture::data_record(g.keys.layout, static_cast<int>(s), r, 10.0 * r, l.order));
      if (s == 0 && r == garbage_after) fixture::append(f, Bytes(static_cast<std::size_t>(recl), 'g'));
    }
  }
  return f;
}

// ---- What one call gives, as text ----

// get_avf_hdr's result, its messages and the channel list it expanded, then
// the global header write_hdr makes of what was read.
std::string header_of(const std::string &path) {
  avf::MessageCapture cap;
  fixture::File f(std::fopen(path.c_str(), "rb"));
  auto info = std::make_unique<AvfInfo>();
  const int r = get_avf_hdr(f.get(), info.get());
  std::string t = "read " + std::to_string(r) + ": " + cap.take() + "channels";
  const VisInfo &v = info->lhdr.vinfo;
  for (int i = 0; i < v.channels && i < MAX_CHANS; ++i) t += " " + std::to_string(v.chan_num[i]);
  if (r != 0) return t;
  char *buf = nullptr;
  std::size_t len = 0;
  std::FILE *mem = open_memstream(&buf, &len);
  const int w = write_hdr(info.get(), mem);
  std::fclose(mem);
  t += "\nwrite " + std::to_string(w) + ": " + cap.take() + std::string(buf, len);
  std::free(buf);
  return t;
}

std::string check_of(const std::string &path, bool quick) {
  const avf::CheckReport r = avf::check_file(path.c_str(), quick);
  return std::to_string(r.status) + "\n" + r.out + r.err + r.json + r.line;
}

struct MendLog : avf::MendEvents {
  std::string log;
  void sync_lost() override { log += "sync lost\n"; }
  void scan_done(int scan, const char *object, int records, bool recovered, bool) override {
    log += (recovered ? "recovered " : "") + std::to_string(scan) + " " + object + " " + std::to_string(records) + "\n";
  }
  void records_from_lost_scan(int input_scan, int scan) override {
    log += "from " + std::to_string(input_scan) + " into " + std::to_string(scan) + "\n";
  }
  void records_unplaced(int n) override { log += "unplaced " + std::to_string(n) + "\n"; }
};

std::string mend_dry_of(const std::string &path) {
  avf::MessageCapture cap;
  fixture::File f(std::fopen(path.c_str(), "rb"));
  auto info = std::make_unique<AvfInfo>();
  const int r = avf::get_avf_hdr_to_mend(f.get(), info.get());
  MendLog ev;
  avf::MendResult m{-2, avf::MendStop::None};
  if (r == 0) m = avf::mend_file(f.get(), info.get(), nullptr, avf::MendOptions{}, ev);
  return std::to_string(r) + " " + std::to_string(m.status) + " " + std::to_string(static_cast<int>(m.stop)) + "\n" +
         ev.log + cap.take();
}

struct MergeLog : avf::MergeEvents {
  std::string log;
  void input(const char *name) override { log += std::string("input ") + name + "\n"; }
  void time_shift(double dt) override { log += "dt " + std::to_string(dt) + "\n"; }
  void scan_done(int scan, const char *object, unsigned records) override {
    log += std::to_string(scan) + " " + object + " " + std::to_string(records) + "\n";
  }
  void layout_differs(const char *, const char *, const char *key, int here, int there) override {
    log += std::string("layout ") + key + " " + std::to_string(here) + " " + std::to_string(there) + "\n";
  }
};

std::string merge_dry_of(const std::vector<std::string> &names) {
  avf::MessageCapture cap;
  MergeLog ev;
  const avf::MergeResult r = avf::merge_files(names, nullptr, ev);
  return std::to_string(r.status) + " " + std::to_string(static_cast<int>(r.stop)) + " " + std::to_string(r.input) +
         "\n" + ev.log + cap.take();
}

struct Job {
  std::string name;
  std::function<std::string()> run;
};

// Several threads go through every job, each from its own starting point so
// that different calls meet, and compare every result with `expected`.
std::vector<std::string> run_together(const std::vector<Job> &jobs, const std::vector<std::string> &expected,
                                      int threads, int rounds) {
  std::vector<std::vector<std::string>> wrong(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        // Start together, so the first calls already overlap.
        ++ready;
        while (ready < threads) std::this_thread::yield();
        for (int r = 0; r < rounds; ++r)
          for (std::size_t k = 0; k < jobs.size(); ++k) {
            const std::size_t j = (k + static_cast<std::size_t>(t) * 3) % jobs.size();
            if (jobs[j].run() != expected[j]) wrong[static_cast<std::size_t>(t)].push_back(jobs[j].name);
          }
      });
  }
  std::vector<std::string> all;
  for (const auto &w : wrong) all.insert(all.end(), w.begin(), w.end());
  return all;
}

TEST(Threads, CheckEnginesAndHeadersGiveWhatOneThreadGets) {
  // Different byte orders, record lengths and channel lists, so that a
  // thread handed another's layout or channels gives another result.
  const Layout le16{Order::Little, 16, run(0, 15, 1), " 0:15:1"};
  const Layout be32{Order::Big, 32, run(100, 131, 1), " 100:131:1"};
  std::vector<int16_t> stepped = run(0, 30, 2);
  for (int16_t c : run(64, 79, 1)) stepped.push_back(c);
  const Layout le32{Order::Little, 32, stepped, " 0:30:2 64:79:1"};
  const fixture::TempFile a(make_file(le16, {3, 2, 2})), b(make_file(be32, {2, 3})), c(make_file(le32, {4})),
      a_more(make_file(le16, {1, 4})), a_damaged(make_file(le16, {4, 3}, 1));

  std::vector<Job> jobs;
  for (const fixture::TempFile *f : {&a, &b, &c, &a_more, &a_damaged}) {
    const std::string p = f->path();
    jobs.push_back({"header " + p, [p] { return header_of(p); }});
    jobs.push_back({"check " + p, [p] { return check_of(p, false); }});
    jobs.push_back({"quick check " + p, [p] { return check_of(p, true); }});
    jobs.push_back({"mend " + p, [p] { return mend_dry_of(p); }});
  }
  const std::vector<std::vector<std::string>> merges = {
      {a.path(), a_more.path()}, {b.path(), b.path()}, {a.path(), b.path()}, {c.path(), a.path()}};
  for (const auto &names : merges)
    jobs.push_back({"merge " + names[0] + " " + names[1], [names] { return merge_dry_of(names); }});

  std::vector<std::string> expected;
  for (const Job &j : jobs) expected.push_back(j.run());
  // The files are what they are meant to be: read, and checked as intact or damaged.
  EXPECT_NE(std::string::npos, expected[0].find("channels 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\nwrite 0"))
      << expected[0];
  EXPECT_NE(std::string::npos, expected[4].find("channels 100 101 102")) << expected[4];
  // Built byte by byte, not by the header writer: avfmend would render its
  // headers anew, so to avfinfo it is damaged, but it reads.
  EXPECT_EQ('2', expected[1][0]) << expected[1];
  EXPECT_EQ('2', expected[17][0]) << expected[17];
  EXPECT_EQ('0', expected[20][0]) << expected[20]; // a and a_more merge
  EXPECT_EQ('1', expected[22][0]) << expected[22]; // a and b do not

  EXPECT_EQ(std::vector<std::string>{}, run_together(jobs, expected, 4, 3));
}

// One handle read from several threads at once, and handles of their own:
// every record as one thread alone reads it.
TEST(Threads, OneReaderReadFromSeveralThreadsGivesWhatOneThreadGets) {
  const Layout be32{Order::Big, 32, run(100, 131, 1), " 100:131:1"};
  const fixture::TempFile f(make_file(be32, {5, 7, 3}));
  const avf::Reader shared(f.path());
  const auto records_of = [](const avf::Reader &r) {
    std::string all;
    for (int s = 0; s < r.scans(); ++s)
      for (int k = 0; k < static_cast<int>(r.scan(s).recs); ++k) {
        const std::vector<unsigned char> rec = r.record(s, k);
        all.append(rec.begin(), rec.end());
      }
    return all;
  };
  const std::string expected = records_of(shared);
  ASSERT_EQ(15u * static_cast<unsigned>(shared.record_length()), expected.size());
  // Parts of records read straight into arrays, many records a call: the time and the data.
  const auto rows_of = [](const avf::Reader &r) {
    std::string all;
    const AvfHdr &h = r.info().lhdr;
    for (int s = 0; s < r.scans(); ++s) {
      const long long n = r.records(s);
      std::vector<unsigned char> time(static_cast<std::size_t>(8 * n)), data(static_cast<std::size_t>(h.data_size * n));
      const std::vector<avf::RecordPiece> pieces = {{h.time_off, 8, time.data(), 8, 8},
                                                    {h.data_off, h.data_size, data.data(), h.data_size, 4}};
      const avf::Reader::Rows got = r.read_rows(s, 0, n, pieces, {});
      all += std::to_string(got.done) + ":" + std::string(got.good.begin(), got.good.end());
      all.append(time.begin(), time.end());
      all.append(data.begin(), data.end());
    }
    return all;
  };
  const std::string expected_rows = rows_of(shared);
  const std::vector<Job> jobs = {{"shared", [&] { return records_of(shared); }},
                                 {"own", [&] { return records_of(avf::Reader(f.path())); }},
                                 {"rows", [&] { return rows_of(shared); }}};
  EXPECT_EQ(std::vector<std::string>{}, run_together(jobs, {expected, expected, expected_rows}, 4, 5));
}

// ---- Outputs written side by side ----

// A directory of the test's own in the working directory (the build's), the
// same in a death test's child, which runs the test again from its start.
struct Scratch {
  std::filesystem::path dir;
  explicit Scratch(const char *name) : dir(std::filesystem::current_path() / name) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string path(const std::string &name) const { return (dir / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto &e : std::filesystem::directory_iterator(dir)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
  Bytes read(const std::string &name) const {
    fixture::File f(std::fopen(path(name).c_str(), "rb"));
    Bytes b;
    int c;
    while (f && (c = std::fgetc(f.get())) != EOF) b.push_back(static_cast<unsigned char>(c));
    return b;
  }
};

Bytes content(int i) { return Bytes(static_cast<std::size_t>(1000 + i), static_cast<unsigned char>('a' + i)); }

bool write_output(avf::Output &o, const std::string &path, int i) {
  const Bytes b = content(i);
  return o.open(path.c_str()) && std::fwrite(b.data(), 1, b.size(), o.get()) == b.size();
}

TEST(Threads, OutputsWrittenAtOnceLandWholeUnderTheirNames) {
  Scratch s("threads-outputs.tmp");
  const mode_t mask = umask(027);
  constexpr int N = 6;
  std::atomic<int> failed{0};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::jthread> pool;
    for (int i = 0; i < N; ++i)
      pool.emplace_back([&, i] {
        avf::Output o;
        if (!write_output(o, s.path("out" + std::to_string(i)), i) || !o.finish()) ++failed;
      });
  }
  EXPECT_EQ(027u, umask(mask)); // opening outputs leaves the process's mask alone
  EXPECT_EQ(0, failed.load());
  std::vector<std::string> want;
  for (int i = 0; i < N; ++i) want.push_back("out" + std::to_string(i));
  EXPECT_EQ(want, s.names()); // and no temporary file
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(content(i), s.read(want[static_cast<std::size_t>(i)])) << i;
    struct stat st {};
    ASSERT_EQ(0, stat(s.path(want[static_cast<std::size_t>(i)]).c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u) << i; // a new file, made as the mask says
  }
}

// Outputs in progress on several threads, the last still open when `end` runs.
void outputs_in_progress(const Scratch &s, const std::function<void()> &end) {
  avf::Output::finish_on_exit_and_signals();
  std::mutex m;
  std::condition_variable cv;
  int open = 0;
  for (int i = 0; i < 3; ++i)
    std::thread([&, i] {
      avf::Output o;
      write_output(o, s.path("side" + std::to_string(i)), i);
      {
        std::lock_guard<std::mutex> l(m);
        ++open;
      }
      cv.notify_one();
      for (;;) pause(); // never finishes: the process ends under it
    }).detach();
  avf::Output mine;
  write_output(mine, s.path("mine"), 9);
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return open == 3; });
  end();
}

// A terminating signal removes the temporary files of every output being
// written, whichever thread writes it; no output name appears.
TEST(Threads, TerminatingSignalRemovesEveryOutputInProgress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Scratch s("threads-signal.tmp");
  EXPECT_EXIT(outputs_in_progress(s, [] { std::raise(SIGTERM); }), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(std::vector<std::string>{}, s.names());
}

// exit() on a thread writing an output leaves what that thread wrote under
// its name; the outputs other threads are still writing are removed, not
// finished under their feet.
TEST(Threads, ExitFinishesItsOwnOutputAndRemovesTheOthers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Scratch s("threads-exit.tmp");
  EXPECT_EXIT(outputs_in_progress(s, [] { std::exit(0); }), testing::ExitedWithCode(0), "");
  EXPECT_EQ(std::vector<std::string>{"mine"}, s.names());
  EXPECT_EQ(content(9), s.read("mine"));
}

} // namespace
