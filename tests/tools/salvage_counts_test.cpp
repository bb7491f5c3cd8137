// Where the repair's walk starts and the record counts it reads every scan
// header with, when the file around the end of the global header and its
// first scan header is damaged: counts other than the first SCAN line's are
// taken only where the file bears them out at a later scan header too; a
// first scan header shifted by bytes added or lost there is found by its
// signature; a single scan that lost its first header records takes its
// header length from where its data begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using e2e::Result;
using e2e::Scratch;
using fixture::Bytes;

// The record length and global header records of a file, from its HDR line.
struct Layout {
  std::size_t recl = 0, lrecs = 0;
  std::size_t first() const { return recl * lrecs; } // where the first scan header belongs
};

Layout layout_of(const Bytes &b) {
  Layout l;
  std::istringstream(std::string(b.begin(), b.begin() + 80)).ignore(4) >> l.recl >> l.lrecs;
  return l;
}

// Bytes that never make a signature.
Bytes filler(std::size_t n) {
  Bytes f(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<unsigned char>('a' + (i * 7) % 23);
  return f;
}

Bytes erase(Bytes b, std::size_t at, std::size_t n) {
  b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
  return b;
}

Bytes insert(Bytes b, std::size_t at, const Bytes &what) {
  b.insert(b.begin() + static_cast<long>(at), what.begin(), what.end());
  return b;
}

// Puts `counts` on the SCAN line of the scan header at byte `at`.
void set_scan_line(Bytes &b, std::size_t at, const std::string &counts) {
  std::string line(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 8));
  line += " " + counts;
  line.resize(78, ' ');
  std::copy(line.begin(), line.end(), b.begin() + static_cast<long>(at));
}

// avfmend's output for the file written as `name`.
Result mend(const Scratch &s, const std::string &name, const Bytes &b) {
  s.write(name, b);
  return e2e::avfmend(s, {"-i", name});
}

// The payload (bytes after the signature) of every data record of a file
// whose scan table reads, with the source of its scan.
std::map<std::string, std::string> payload_sources(const Scratch &s, const std::string &name) {
  std::map<std::string, std::string> sources;
  e2e::Indexed x = e2e::index_file(s.path(name));
  EXPECT_EQ(0, x.hdr) << x.err;
  EXPECT_EQ(0, x.tab) << x.err;
  if (x.hdr != 0 || x.tab != 0) return sources;
  const Bytes b = s.read(name);
  const std::size_t recl = static_cast<std::size_t>(x.info->recl);
  for (int j = 0; j < x.info->scans; ++j) {
    const ScanHdrTab &e = x.info->stab[j];
    for (uint32_t k = 0; k < e.recs; ++k) {
      const std::size_t at =
          (static_cast<std::size_t>(e.start_rec) + static_cast<std::size_t>(x.info->srecs) + k) * recl;
      sources.emplace(
          std::string(b.begin() + static_cast<long>(at + SIGNATURE_LEN), b.begin() + static_cast<long>(at + recl)),
          e.shdr.object);
    }
  }
  return sources;
}

// Every data record of the clean file (written as "clean.avf", in this
// host's byte order) is in avfmend's output, in a scan whose source is its own.
void expect_every_record_home(const Scratch &s) {
  const std::map<std::string, std::string> clean = payload_sources(s, "clean.avf");
  const std::map<std::string, std::string> out = payload_sources(s, "avfmend_out.avf");
  ASSERT_FALSE(clean.empty());
  for (const auto &[payload, source] : clean) {
    const auto it = out.find(payload);
    if (it == out.end())
      ADD_FAILURE() << "a record of " << source << " is not in the output";
    else
      EXPECT_EQ(source, it->second);
  }
}

std::string json_text(const std::string &s) {
  std::string j;
  for (char c : s) j += c == '\n' ? std::string("\\u000a") : std::string(1, c);
  return j;
}

// avfinfo calls the file damaged, and foresees avfmend's status, summary
// lines and messages.
void expect_forecast(const Scratch &s, const std::string &name, const Result &mended) {
  const Result info = e2e::avfinfo(s, {"--json", name});
  EXPECT_EQ(2, info.status) << info.out;
  EXPECT_NE(std::string::npos, info.out.find("\"verdict\": \"damaged\"")) << info.out;
  EXPECT_NE(std::string::npos, info.out.find("\"repair\": {\"status\": " + std::to_string(mended.status))) << info.out;
  std::string says = mended.err; // but for the line the program adds
  for (std::size_t at; (at = says.find("Sync lost, resyncing...\n")) != std::string::npos;) says.erase(at, 24);
  EXPECT_NE(std::string::npos, info.out.find("\"messages\": \"" + json_text(says) + "\"")) << info.out;
}

// ---- A first scan header shifted by bytes added or lost ----

enum class Side { Padded, GlobalHeaderLost, ScanHeaderLost };

struct Shift {
  Side side;
  const char *name;
};

// Bytes added before the first scan header, or lost at the end of the global
// header or at the start of the first scan header: every record comes back
// under its own scan, in both byte orders, and the output is the clean
// file's repair byte for byte.
TEST(FirstScanHeader, ShiftedByBytesAddedOrLost) {
  Scratch s;
  const std::vector<Shift> sides = {{Side::Padded, "padded"},
                                    {Side::GlobalHeaderLost, "lost at the end of the global header"},
                                    {Side::ScanHeaderLost, "lost at the start of the first scan header"}};
  for (const char *order : {"0", "1"}) {
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", "clean.avf", "-n", "3", "-r", "4", "-B", order}).status);
    const Bytes clean = s.read("clean.avf");
    const Layout l = layout_of(clean);
    ASSERT_EQ(0, e2e::avfmend(s, {"-i", "clean.avf"}).status);
    const Bytes repaired = s.read("avfmend_out.avf");
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", "clean.avf", "-n", "3", "-r", "4"}).status); // the payloads as output
    for (const Shift &side : sides)
      for (const std::size_t n : {1ul, 2ul, 3ul, 17ul, 100ul, l.recl - 1}) {
        SCOPED_TRACE(std::to_string(n) + " bytes " + side.name + ", -B " + order);
        const Bytes b = side.side == Side::Padded             ? insert(clean, l.first(), filler(n))
                        : side.side == Side::GlobalHeaderLost ? erase(clean, l.first() - n, n)
                                                              : erase(clean, l.first(), n);
        const Result r = mend(s, "in.avf", b);
        EXPECT_EQ(0, r.status) << r.err;
        expect_every_record_home(s);
        const Bytes out = s.read("avfmend_out.avf");
        // A loss of nearly a record at the end of the global header reaches
        // into its correlator record, whose epoch every scan header repeats.
        if (side.side != Side::GlobalHeaderLost || n != l.recl - 1) {
          EXPECT_EQ(repaired, out);
        }
        if (side.side != Side::ScanHeaderLost) {
          const std::string at = std::to_string(n) + (side.side == Side::Padded ? " bytes after" : " bytes before");
          EXPECT_NE(std::string::npos,
                    r.err.find("No scan header after the global header: the first one found " + at + " its end"))
              << r.err;
          EXPECT_EQ(std::string::npos, r.err.find("Sync lost")) << r.err; // the walk starts at the header
        }
        if (n == 2) expect_forecast(s, "in.avf", r);
      }
  }
}

// The library's own reader, and so avfmerge, still refuse a file whose first
// scan header is not where the global header ends.
TEST(FirstScanHeader, ShiftedIsRefusedByTheReaders) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "3", "-r", "4", "-c", "4", "-P", "0:h:2"}).status);
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "other.avf", "-n", "1", "-r", "2", "-c", "4"}).status);
  EXPECT_NE(0, e2e::index_file(s.path("in.avf")).hdr);
  ASSERT_EQ(0, e2e::avfmerge(s, {"-i", "other.avf,other.avf"}).status);
  const Result merged = e2e::avfmerge(s, {"-i", "other.avf,in.avf"});
  EXPECT_EQ(1, merged.status) << merged.err;
  EXPECT_NE(std::string::npos, merged.err.find("No SCAN keyword found : GET_AVF_HDR!\n")) << merged.err;
}

// ---- The counts scan headers are read with ----

struct CountsCase {
  const char *name;
  std::vector<std::string> clean;                    // avfgen's options for the file before the damage
  std::vector<std::string> damage;                   // and those that add avfgen's damage
  std::function<void(Bytes &, const Layout &)> edit; // byte edits after that
  int status;
  std::string says;  // a line on the standard error stream
  std::string never; // a text that is not on it
};

void PrintTo(const CountsCase &c, std::ostream *os) { *os << c.name; }

class ScanCounts : public testing::TestWithParam<CountsCase> {};

TEST_P(ScanCounts, AreTakenOnlyWhereTheFileBearsThemOut) {
  const CountsCase &c = GetParam();
  Scratch s;
  std::vector<std::string> args = {"-o", "clean.avf"};
  args.insert(args.end(), c.clean.begin(), c.clean.end());
  ASSERT_EQ(0, e2e::avfgen(s, args).status);
  ASSERT_EQ(0, e2e::avfmend(s, {"-i", "clean.avf"}).status);
  const Bytes repaired = s.read("avfmend_out.avf");
  std::filesystem::remove(s.path("avfmend_out.avf"));
  args[1] = "in.avf";
  args.insert(args.end(), c.damage.begin(), c.damage.end());
  ASSERT_EQ(0, e2e::avfgen(s, args).status);
  Bytes b = s.read("in.avf");
  if (c.edit) c.edit(b, layout_of(b));
  const Result r = mend(s, "in.avf", b);
  EXPECT_EQ(c.status, r.status) << r.err;
  if (!c.says.empty()) {
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
  }
  if (!c.never.empty()) {
    EXPECT_EQ(std::string::npos, r.err.find(c.never)) << r.err;
  }
  // A repair writes what it writes for the clean file; a refusal, nothing.
  if (c.status == 0) {
    EXPECT_EQ(repaired, s.read("avfmend_out.avf"));
  } else {
    EXPECT_FALSE(s.exists("avfmend_out.avf"));
  }
}

// Every SCAN line of the file says `counts`.
std::function<void(Bytes &, const Layout &)> every_scan_line(std::string counts) {
  return [counts](Bytes &b, const Layout &l) {
    for (std::size_t at = l.first(); at < b.size(); at += l.recl)
      if (std::memcmp(b.data() + at, "SCAN", 4) == 0) set_scan_line(b, at, counts);
  };
}

std::function<void(Bytes &, const Layout &)> first_scan_line(std::string counts) {
  return [counts](Bytes &b, const Layout &l) { set_scan_line(b, l.first(), counts); };
}

// The first record of the first scan header deleted; with `garbage`, the
// scan record left in its place overwritten.
std::function<void(Bytes &, const Layout &)> first_header_record_lost(bool garbage) {
  return [garbage](Bytes &b, const Layout &l) {
    b = erase(b, l.first(), l.recl);
    if (garbage) std::copy_n(filler(l.recl).begin(), l.recl, b.begin() + static_cast<long>(l.first()));
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanCounts,
    testing::Values(
        // A record inserted after the first scan header makes a header of the
        // HDR line's length (3 2) fit there, but the later scan headers bear
        // out the SCAN line's (2 1): those are kept, and the walk finds the
        // records after the inserted one.
        CountsCase{"HdrLineFitsTheFirstHeaderOnly",
                   {"-n", "3", "-r", "3", "-c", "64"},
                   {"-I", "0:0"},
                   nullptr,
                   0,
                   "Sync lost, resyncing...\n",
                   "do not fit the file"},
        // Every SCAN line's counts (9 1) are wrong; the HDR line's (2 1) fit the
        // first scan header and the later ones.
        CountsCase{"HdrLineBorneOutEverywhere",
                   {"-n", "3", "-r", "2", "-c", "1024", "-a", "2"},
                   {},
                   every_scan_line("9 1"),
                   0,
                   "Scan header counts 9 1 do not fit the file; read with 2 1, those of the HDR line\n",
                   ""},
        // No later scan header to bear the HDR line's counts out: the walk
        // reads with the SCAN line's, and finds the data after the failed read.
        CountsCase{"HdrLineWithNoLaterHeader",
                   {"-n", "1", "-r", "2", "-c", "1024", "-a", "2"},
                   {},
                   first_scan_line("9 1"),
                   0,
                   "Sync lost, resyncing...\n",
                   "do not fit the file"},
        // The total fits (3), the binary count (2) does not: the record it
        // makes the scan record is header text.
        CountsCase{"BinaryCountNotBorneOut",
                   {"-n", "3", "-r", "4", "-c", "4"},
                   {},
                   first_scan_line("3 2"),
                   0,
                   "Scan header counts 3 2 do not fit the file; read with 3 1, those of the scan header at record 41\n",
                   ""},
        // A single scan whose header lost its first record: the header is as
        // long as what is left of it before the first data record, and is
        // rebuilt from its scan record.
        CountsCase{"SingleScanLostItsFirstHeaderRecord",
                   {"-n", "1", "-r", "4", "-c", "4"},
                   {},
                   first_header_record_lost(false),
                   0,
                   "No scan header after the global header: scan headers read with 2 1, from the distance to the first "
                   "data record, at byte 48240\n",
                   ""},
        CountsCase{"SingleScanKeptOnlyItsScanRecord",
                   {"-n", "1", "-r", "4"},
                   {},
                   first_header_record_lost(false),
                   0,
                   "No scan header after the global header: scan headers read with 2 1, from the distance to the first "
                   "data record, at byte 55132\n",
                   ""},
        // Nothing sound before the data: no header length is made up.
        CountsCase{"SingleScanLostItsWholeHeader",
                   {"-n", "1", "-r", "4"},
                   {},
                   first_header_record_lost(true),
                   1,
                   "No SCAN keyword found : GET_AVF_HDR!\n",
                   ""}),
    [](const testing::TestParamInfo<CountsCase> &i) { return std::string(i.param.name); });

} // namespace
