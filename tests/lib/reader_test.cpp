// The handle: an AVF file opened by path, its scans and its data records,
// each checked by its signature and given in this host's byte order; every
// failure one avf::Error with its code, path and offset.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "error.h"
#include "fixture.h"
#include "reader.h"
#include "tempfile.h"

namespace {

using fixture::Bytes;
using fixture::Order;

fixture::GlobalDescription described(Order o) {
  fixture::GlobalDescription g;
  g.order = o;
  g.keys.byte_seq = o == Order::Big ? "Big Endian" : "Little Endian";
  return g;
}

// Scans of `records[s]` data records each; record r of scan s has the time 100 s + r.
Bytes make_file(const std::vector<int> &records, Order o) {
  const fixture::GlobalDescription g = described(o);
  Bytes f = fixture::global_header(g);
  for (std::size_t s = 0; s < records.size(); ++s) {
    fixture::ScanDescription sc;
    sc.number = static_cast<int>(s);
    fixture::append(f, fixture::scan_header(sc, o, g.keys.layout.recl()));
    for (int r = 0; r < records[s]; ++r)
      fixture::append(f, fixture::data_record(g.keys.layout, static_cast<int>(s), r, 100.0 * s + r, o));
  }
  return f;
}

// The code of the Error that f throws, with its offset; ErrorCode(-1) when none.
template <typename F> std::pair<avf::ErrorCode, long long> error_of(F f) {
  try {
    f();
  } catch (const avf::Error &e) {
    return {e.code(), e.offset()};
  }
  return {static_cast<avf::ErrorCode>(-1), -2};
}

TEST(Reader, ReadsEveryRecordOfEveryScanInThisHostsOrder) {
  for (Order o : {Order::Little, Order::Big}) {
    fixture::TempFile t(make_file({3, 1, 4}, o));
    const avf::Reader f(t.path());
    const fixture::Layout l = described(o).keys.layout;
    ASSERT_EQ(3, f.scans());
    EXPECT_EQ(l.recl(), f.record_length());
    EXPECT_EQ(60000.5, f.info().corr.daspar.mjd_ref);
    for (int s = 0; s < 3; ++s) {
      ASSERT_EQ(std::vector<unsigned>({3, 1, 4})[s], f.scan(s).recs);
      for (int r = 0; r < static_cast<int>(f.scan(s).recs); ++r) {
        const std::vector<unsigned char> rec = f.record(s, r);
        EXPECT_EQ(fixture::signature(s, r), std::string(rec.begin(), rec.begin() + 17));
        double t0;
        std::memcpy(&t0, rec.data() + l.time_off(), sizeof t0);
        EXPECT_EQ(100.0 * s + r, t0) << s << " " << r;
      }
    }
  }
}

// A selection reads, of every record, its time, its weight and the values of
// the baselines and channels asked for, in this host's order: the same
// numbers as the record read whole.
TEST(Reader, ASelectionReadsTheValuesOfTheRecordReadWhole) {
  for (Order o : {Order::Little, Order::Big}) {
    fixture::TempFile t(make_file({3, 1, 4}, o));
    const avf::Reader f(t.path());
    const fixture::Layout l = described(o).keys.layout;
    const std::vector<int> bases = {1, 3, 4}, chans = {2, 3, 5, 15};
    const avf::Reader::Selected v = f.read(2, 1, 3, {bases, chans});
    ASSERT_EQ(3, v.rows.done);
    EXPECT_EQ(std::vector<unsigned char>({1, 1, 1}), v.rows.good);
    ASSERT_EQ(3, v.baselines);
    ASSERT_EQ(4, v.channels);
    for (int i = 0; i < 3; ++i) {
      const std::vector<unsigned char> rec = f.record(2, 1 + i);
      double t0;
      std::uint32_t w;
      std::memcpy(&t0, rec.data() + l.time_off(), 8);
      std::memcpy(&w, rec.data() + l.wt_off(), 4);
      EXPECT_EQ(0, std::memcmp(&t0, &v.time[static_cast<std::size_t>(i)], 8));
      EXPECT_EQ(w, v.weight[static_cast<std::size_t>(i)]);
      for (std::size_t b = 0; b < bases.size(); ++b)
        for (std::size_t c = 0; c < chans.size(); ++c) {
          // Compared as bytes: the payload's values need not be numbers.
          const std::size_t at =
              static_cast<std::size_t>(l.data_off()) +
              (static_cast<std::size_t>(bases[b] * l.channels) + static_cast<std::size_t>(chans[c])) * 8;
          const std::size_t k = ((static_cast<std::size_t>(i) * bases.size() + b) * chans.size() + c) * 2;
          EXPECT_EQ(0, std::memcmp(rec.data() + at, &v.data[k], 8)) << i << " " << b << " " << c;
        }
    }
    // Everything, the same as the whole records' data area.
    const avf::Reader::Selected all = f.read(0, 0, 3, {});
    EXPECT_EQ(l.baselines, all.baselines);
    EXPECT_EQ(l.channels, all.channels);
    const std::vector<unsigned char> rec = f.record(0, 2);
    EXPECT_EQ(0, std::memcmp(rec.data() + l.data_off(), all.data.data() + 2 * 2 * l.baselines * l.channels,
                             static_cast<std::size_t>(8 * l.baselines * l.channels)));
    // A baseline the header does not have, or a list out of order.
    using C = avf::ErrorCode;
    EXPECT_EQ(C::BadArgument, error_of([&] { f.read(0, 0, 1, {{l.baselines}, {}}); }).first);
    EXPECT_EQ(C::BadArgument, error_of([&] { f.read(0, 0, 1, {{}, {3, 2}}); }).first);
  }
}

TEST(Reader, EveryFailureIsOneErrorWithItsCodeAndOffset) {
  const Bytes good = make_file({2, 2}, Order::Little);
  const int recl = described(Order::Little).keys.layout.recl();
  fixture::TempFile t(good);
  const avf::Reader f(t.path());
  const long long rec1 = f.record_offset(1, 1);
  EXPECT_EQ(static_cast<long long>(good.size()) - recl, rec1);
  using C = avf::ErrorCode;
  EXPECT_EQ(C::NoSuchRecord, error_of([&] { f.record(2, 0); }).first);
  EXPECT_EQ(C::NoSuchRecord, error_of([&] { f.record(1, 2); }).first);
  EXPECT_EQ(C::NoSuchRecord, error_of([&] { f.record(-1, 0); }).first);
  std::vector<unsigned char> small(16);
  EXPECT_EQ(C::BadArgument, error_of([&] { f.read_record(0, 0, small); }).first);

  // Another scan's record where record 0 of scan 1 belongs: found by its signature.
  const long long rec0 = f.record_offset(1, 0);
  Bytes swapped = good;
  std::memcpy(swapped.data() + rec0 + 4, "0000", 4);
  fixture::TempFile w(swapped);
  const avf::Reader g(w.path());
  EXPECT_EQ(std::make_pair(C::BadSignature, rec0), error_of([&] { g.record(1, 0); }));
  EXPECT_NO_THROW(g.record(1, 1));

  // A file cut after it was opened: the record is no longer all there.
  fixture::TempFile c(good);
  const avf::Reader h(c.path());
  ASSERT_EQ(0, truncate(c.path().c_str(), static_cast<off_t>(rec1 + 100)));
  EXPECT_EQ(std::make_pair(C::ReadFailed, rec1), error_of([&] { h.record(1, 1); }));

  // A Reader moved from holds no file: a call on it is an error, not a read through nothing.
  avf::Reader moved(t.path());
  const avf::Reader taker = std::move(moved);
  EXPECT_EQ(2, taker.scans());
  EXPECT_EQ(C::BadArgument, error_of([&] { (void)moved.scans(); }).first);
  EXPECT_EQ(C::BadArgument, error_of([&] { moved.record(0, 0); }).first);

  EXPECT_EQ(C::CannotOpen, error_of([] { avf::Reader("/nonexistent/x.avf"); }).first);
  // An index that no index_file made holds no header: refused, not read through.
  EXPECT_EQ(C::BadArgument, error_of([&] { avf::Reader r(t.path(), ::open(t.path().c_str(), O_RDONLY), {}); }).first);
  try {
    avf::Reader r("/");
    ADD_FAILURE() << "opened a directory";
  } catch (const avf::Error &e) {
    EXPECT_EQ(C::CannotOpen, e.code());
    EXPECT_STREQ("cannot open /: Is a directory", e.what());
  }
  fixture::TempFile junk(Bytes(20000, 'x'));
  EXPECT_EQ(C::NoHeader, error_of([&] { avf::Reader r(junk.path()); }).first);
  // Each reason once, and a file of no bytes said to be empty in those words.
  const auto message_of = [](const std::string &path) {
    try {
      avf::Reader r(path);
    } catch (const avf::Error &e) {
      return std::string(avf::error_code_name(e.code())) + ": " + e.what();
    }
    return std::string("opened");
  };
  EXPECT_EQ("NoHeader: " + junk.path() + ": no readable global header: No HDR keyword found!", message_of(junk.path()));
  fixture::TempFile empty(Bytes{});
  EXPECT_EQ("NoHeader: " + empty.path() + ": empty file", message_of(empty.path()));
  // A file whose last scan header is garbage: no scan table from the end,
  // so the walk avfmend makes finds the scans. Every record it keeps is
  // checked by its own signature: scan 1's, which the walk appends to scan 0
  // as avfmend does, carry another scan's number and are refused.
  Bytes tail = good;
  const std::size_t header1 = static_cast<std::size_t>(rec0) - static_cast<std::size_t>(f.info().srecs) * recl;
  std::memset(tail.data() + header1, 'x', static_cast<std::size_t>(f.info().srecs) * recl);
  fixture::TempFile d(tail);
  const avf::Reader walked(d.path());
  EXPECT_EQ(avf::IndexKind::Walk, walked.index().kind);
  std::vector<std::string> read;
  for (int s = 0; s < walked.scans(); ++s)
    for (long long r = 0; r < walked.records(s); ++r) {
      ASSERT_TRUE(walked.holds(s, r)) << s << " " << r;
      const auto [code, at] = error_of([&] {
        const std::vector<unsigned char> rec = walked.record(s, static_cast<int>(r));
        double t0;
        std::memcpy(&t0, rec.data() + described(Order::Little).keys.layout.time_off(), sizeof t0);
        read.push_back(std::to_string(s) + ":" + std::to_string(r) + "=" + std::to_string(static_cast<int>(t0)));
      });
      if (code == C::BadSignature)
        read.push_back(std::to_string(s) + ":" + std::to_string(r) + " at " + std::to_string(at));
    }
  EXPECT_EQ(
      std::vector<std::string>({"0:0=0", "0:1=1", "0:2 at " + std::to_string(rec0), "0:3 at " + std::to_string(rec1)}),
      read);
  // No scan header that reads, and no record, after the first header's SCAN line: nothing to read.
  Bytes headless = good;
  const std::size_t header0 =
      static_cast<std::size_t>(f.record_offset(0, 0)) - static_cast<std::size_t>(f.info().srecs) * recl;
  std::memset(headless.data() + header0 + 80, 'x', headless.size() - header0 - 80);
  fixture::TempFile none(headless);
  EXPECT_EQ(C::NoScanTable, error_of([&] { avf::Reader r(none.path()); }).first);
}

// A FIFO holds an open for reading until something writes to it: the handle
// must not wait, but say what the name is.
TEST(Reader, RefusesAFifoWithoutWaiting) {
  char dir[] = "/tmp/avfreader-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string fifo = std::string(dir) + "/fifo.avf";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  auto pending = std::async(std::launch::async, [&] {
    try {
      avf::Reader r(fifo);
      return std::string("opened");
    } catch (const avf::Error &e) {
      return std::string(avf::error_code_name(e.code())) + ": " + e.what();
    }
  });
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY); // let the open go on, so that the test ends
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "the handle waited for a writer on a FIFO";
  }
  EXPECT_EQ("CannotOpen: cannot open " + fifo + ": not a regular file", pending.get());
  unlink(fifo.c_str());
  rmdir(dir);
}

} // namespace
