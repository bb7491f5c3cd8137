// avfgen's command line: every bad value and every word left over is refused
// with one line naming it and status 1, before the output is touched; the
// ways of writing good values that the option library has always taken still
// make the file they did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tool_runner.h"

using e2e::Result;
using e2e::Scratch;

namespace {

// avfgen's default file: 3 scans of 5 records of 5012 bytes, a global header
// of 10 records and scan headers of 2.
constexpr std::size_t RECL = 5012;

struct Bad {
  const char *name;
  std::vector<std::string> args; // after -o out.avf
  const char *named;             // what the message must name
};

void PrintTo(const Bad &b, std::ostream *os) { *os << b.name; }

class AvfgenRefuses : public testing::TestWithParam<Bad> {};

TEST_P(AvfgenRefuses, WithOneLineNamingItAndNoOutput) {
  const Bad &b = GetParam();
  Scratch s;
  std::vector<std::string> args = {"-o", "out.avf"};
  args.insert(args.end(), b.args.begin(), b.args.end());
  Result r = e2e::avfgen(s, args);
  EXPECT_EQ(1, r.status) << r.err; // -1: ended by a signal
  EXPECT_EQ(0u, r.err.rfind("avfgen: ", 0)) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(b.named)) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_FALSE(s.exists("out.avf"));

  // An output that is there already is left as it was.
  s.write("out.avf", {'o', 'l', 'd'});
  EXPECT_EQ(1, e2e::avfgen(s, args).status);
  EXPECT_EQ((fixture::Bytes{'o', 'l', 'd'}), s.read("out.avf"));
}

std::string bad_name(const testing::TestParamInfo<Bad> &i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Avfgen, AvfgenRefuses,
    testing::Values(
        // Words the options leave over, and options avfgen does not have.
        Bad{"LeftoverWord", {"extra"}, "'extra'"}, Bad{"WordsAfterDashes", {"--", "-a", "4"}, "'-a'"},
        Bad{"UnknownLongOption", {"--antenas=4"}, "'--antenas'"}, Bad{"UnknownLetter", {"-Z", "-n", "2"}, "'-Z'"},
        // Whole numbers: junk, nothing, fractions, overflow, out of range.
        Bad{"AntennasWithJunk", {"-a", "4x"}, "-a"}, Bad{"AntennasEmpty", {"-a", ""}, "-a"},
        Bad{"AntennasMissingAtTheEnd", {"-a"}, "-a"}, Bad{"AntennasFraction", {"-a", "1.5"}, "-a"},
        Bad{"AntennasOverflow", {"-a", "4294967300"}, "-a"}, Bad{"AntennasZero", {"-a", "0"}, "-a"},
        Bad{"AntennasBeyondTheVersion", {"-V", "2", "-a", "31"}, "-a"}, Bad{"SamplersNegative", {"-s", "-1"}, "-s"},
        Bad{"SamplersTooMany", {"-s", "65"}, "-s"}, Bad{"BaselinesNegative", {"-b", "-2"}, "-b"},
        Bad{"BaselinesBeyondThePairs", {"-a", "2", "-b", "40"}, "-b"},
        Bad{"EveryPairBeyondTheVersion", {"-V", "2", "-a", "30"}, "-b"}, Bad{"ChannelsZero", {"-c", "0"}, "-c"},
        Bad{"ChannelsBeyondTheVersion", {"-V", "2", "-c", "129"}, "-c"}, Bad{"ScansNegative", {"-n", "-1"}, "-n"},
        Bad{"ScansOverflow", {"-n", "1e10"}, "-n"}, Bad{"ScansZero", {"-n", "0"}, "-n"},
        Bad{"RecordsWithJunk", {"-r", "5,x"}, "-r"}, Bad{"RecordsEmptyElement", {"-r", "5,,3"}, "-r"},
        Bad{"RecordsNegative", {"-r", "-1"}, "-r"}, Bad{"RecordsTooMany", {"-r", "100001"}, "-r"},
        // No data record in the whole file: no scan table can be built from its end.
        Bad{"RecordsZeroInEveryScan", {"-r", "0"}, "-r"},
        Bad{"RecordsOnlyInAScanNotMade", {"-n", "2", "-r", "0,0,5"}, "-r"},
        Bad{"BigNeitherZeroNorOne", {"-B", "2"}, "-B"}, Bad{"Scan1Negative", {"-O", "-1"}, "-O"},
        Bad{"RecordVersionOne", {"-V", "1"}, "-V"}, Bad{"RecordVersionAWord", {"-V", "four"}, "-V"},
        Bad{"SeedWithJunk", {"-S", "1x"}, "-S"}, Bad{"SeedOverflow", {"-S", "3000000000"}, "-S"},
        Bad{"CutNegative", {"-x", "-1"}, "-x"}, Bad{"CutWithJunk", {"-x", "5y"}, "-x"},
        // Real numbers, and dates DATE-OBS cannot write.
        Bad{"EpochOverflowingALong", {"-j", "-1e300"}, "-j"}, Bad{"EpochWithJunk", {"-j", "60000x"}, "-j"},
        Bad{"EpochNotANumber", {"-j", "nan"}, "-j"}, Bad{"EpochInfinite", {"-j", "1e999"}, "-j"},
        Bad{"EpochNegative", {"-j", "-1"}, "-j"}, Bad{"EpochAfterTheYear9999", {"-j", "3000000"}, "-j"},
        Bad{"EpochBadEvenWhenScan1SetsIt", {"-O", "1", "-j", "x"}, "-j"}, Bad{"IntegNegative", {"-t", "-1"}, "-t"},
        Bad{"IntegHexadecimal", {"-t", "0x10"}, "-t"}, Bad{"ScansRunningPastTheYear9999", {"-t", "1e300"}, "-t"},
        Bad{"ScansRunningPastTheYear9999FromALateEpoch", {"-j", "2973482.9", "-t", "2000"}, "-t"},
        // An integration the header cannot state: a whole number of microseconds, AVF x STATIME in 32 bits.
        Bad{"IntegNotWholeMicroseconds", {"-t", "2.5000001"}, "-t"},
        Bad{"IntegBelowAMicrosecond", {"-t", "1e-9"}, "-t"},
        Bad{"IntegBeyondWhatTheHeaderHolds", {"-t", "2147.483648"}, "-t"},
        // Scans to damage that the file does not have.
        Bad{"BadScanMissing", {"-k", "3"}, "-k"}, Bad{"BadScanNegative", {"-k", "-1"}, "-k"},
        Bad{"BadKeysMissing", {"-K", "1,5"}, "-K"},
        // Places: their form, and scans and records the file does not have.
        Bad{"GarbageInAScanMissing", {"-g", "9:9"}, "-g"}, Bad{"GarbageAfterTheLastRecord", {"-g", "0:5"}, "-g"},
        Bad{"GarbageRecordNegative", {"-g", "0:-1"}, "-g"},
        Bad{"GarbageInTheGlobalHeaderByNumber", {"-g", "-1:0"}, "-g"},
        Bad{"GarbageBeforeTheGlobalHeader", {"-g", "-2:h"}, "-g"},
        Bad{"GarbageScanOverflow", {"-g", "4294967296:0"}, "-g"}, Bad{"GarbageWithoutRecord", {"-g", "0"}, "-g"},
        Bad{"GarbageWithJunk", {"-g", "0:1x"}, "-g"}, Bad{"GarbageWithAnEmptyThirdPart", {"-g", "0:h:"}, "-g"},
        Bad{"InsertInAScanNotMade", {"-n", "1", "-I", "1:h"}, "-I"},
        Bad{"InsertInAScanWithoutRecords", {"-r", "0,5", "-I", "0:0"}, "-I"},
        Bad{"LoseMoreThanTheRecord", {"-L", "0:0:5013"}, "-L"}, Bad{"LoseNoBytes", {"-L", "0:0"}, "-L"},
        Bad{"LoseBytesWithJunk", {"-L", "0:0:2b"}, "-L"}, Bad{"PadNegative", {"-P", "0:0:-5"}, "-P"},
        Bad{"PadOverflow", {"-P", "0:0:99999999999"}, "-P"}, Bad{"PadFourParts", {"-P", "0:0:1:2"}, "-P"},
        Bad{"PadRecordMissing", {"-P", "2:5:1"}, "-P"},
        // A cut past the start of the file: 3 scans of 7 records and 10 of global header; then one scan of 3
        // records, with a record inserted, 10 bytes padded and 4 lost.
        Bad{"CutMoreThanTheFile", {"-x", "155373"}, "-x"},
        Bad{"CutMoreThanADamagedFile",
            {"-n", "1", "-r", "1", "-I", "0:h", "-P", "0:0:10", "-L", "0:0:4", "-x", "70175"},
            "-x"},
        // The sky model's flux: a finite number of Jy, and only for a sky.
        Bad{"FluxZero", {"--sky", "--flux", "0"}, "--flux"}, Bad{"FluxNegative", {"--sky", "--flux=-10"}, "--flux"},
        Bad{"FluxBeyondItsRange", {"--sky", "--flux", "1e7"}, "--flux"},
        Bad{"FluxWithJunk", {"--sky", "--flux", "10Jy"}, "--flux"},
        Bad{"FluxNotANumber", {"--sky", "--flux", "nan"}, "--flux"},
        Bad{"FluxEmpty", {"--sky", "--flux", ""}, "--flux"}, Bad{"FluxWithoutSky", {"--flux", "5"}, "--flux"},
        Bad{"SkyWithAWord", {"--sky=yes"}, "'--sky=yes'"}),
    bad_name);

// Read from an options file, the numbers are the option library's own:
// those their types cannot hold are refused all the same, naming the option
// and the text as written.
TEST(Avfgen, RefusesNumbersBeyondTheirTypesInAnOptionsFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-a 4294967297", "-a (--antennas): '4294967297' is out of range"},
      {"-n 99999999999999999999", "-n (--scans): '99999999999999999999' is out of range"},
      {"-r 2,4294967298", "-r (--records): '4294967298' is out of range"},
      {"-j 1e999", "-j (--mjdref): '1e999' is out of range"},
      {"--nosuch 3", "unknown option '--nosuch'"},
  };
  for (const auto &[line, named] : cases) {
    SCOPED_TRACE(line);
    Scratch s;
    std::ofstream(s.path("gen.opt")) << line << "\n";
    s.write("out.avf", {'o', 'l', 'd'});
    Result r = e2e::avfgen(s, {"-o", "out.avf", "@gen.opt"});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("avfgen: " + named, r.err.substr(0, named.size() + 8)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ((fixture::Bytes{'o', 'l', 'd'}), s.read("out.avf"));
  }
}

// Good values as the option library has always taken them: blanks, signs,
// exponents, long names, values joined to their letter, a last comma; and
// damage at the edges of what the file has.
struct Good {
  const char *name;
  std::vector<std::string> args; // after -o out.avf
  std::vector<uint32_t> records; // of each scan, as read back; none: not read (damaged, or no scans)
};

void PrintTo(const Good &g, std::ostream *os) { *os << g.name; }

class AvfgenAccepts : public testing::TestWithParam<Good> {};

TEST_P(AvfgenAccepts, AndTheFileReadsBack) {
  const Good &g = GetParam();
  Scratch s;
  std::vector<std::string> args = {"-o", "out.avf"};
  args.insert(args.end(), g.args.begin(), g.args.end());
  Result r = e2e::avfgen(s, args);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ("", r.out);
  ASSERT_TRUE(s.exists("out.avf"));
  if (g.records.empty()) return;
  e2e::Indexed x = e2e::index_file(s.path("out.avf"));
  ASSERT_EQ(0, x.hdr) << x.err;
  ASSERT_EQ(0, x.tab) << x.err;
  std::vector<uint32_t> records;
  for (int k = 0; k < x.info->scans; ++k) records.push_back(x.info->stab[k].recs);
  EXPECT_EQ(g.records, records);
}

std::string good_name(const testing::TestParamInfo<Good> &i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Avfgen, AvfgenAccepts,
    testing::Values(
        Good{"Defaults", {}, {5, 5, 5}},
        Good{"SignsAndExponents", {"-n", "3", "-r", "1e1,+2", "-a", "+3", "-c", "1E1"}, {10, 2, 2}},
        Good{"Blanks", {"-n", " 2 ", "-r", " 3", "-j", " 60000.5 ", "-t", "2.5"}, {3, 3}},
        Good{"LongNamesAndALastComma", {"--antennas=3", "--records=2,3,", "--scans", "2"}, {2, 3}},
        Good{"ValuesJoinedToTheirLetters", {"-a4", "-n2", "-r2", "-S-7"}, {2, 2}},
        Good{"OneScanPaddedBeforeTheGlobalHeader", {"-n", "1", "-P", "-1:h:3"}, {}},
        Good{"CutTheWholeFile", {"-x", "155372"}, {}},
        Good{"CutTheWholeDamagedFile",
             {"-n", "1", "-r", "1", "-I", "0:h", "-P", "0:0:10", "-L", "0:0:4", "-x", "70174"},
             {}},
        Good{"EdgesOfTheLayout",
             {"-V", "2", "-a", "30", "-s", "60", "-b", "1056", "-c", "128", "-n", "1", "-r", "1", "-B", "1", "-O", "1"},
             {1}},
        Good{"LastDataRecordsAndHeaders", {"-g", "2:4,0:h", "-L", "1:4:5012", "-P", "2:h:0", "-k", "2", "-K", "0"}, {}},
        Good{"Sky", {"--sky"}, {5, 5, 5}}, Good{"SkyOff", {"--sky=0"}, {5, 5, 5}},
        Good{"SkyFluxAtItsEdges", {"--sky", "--flux", "0.001", "--flux=1e6"}, {5, 5, 5}},
        Good{"SkyFluxOfTheDefaultWithoutSky", {"--flux", "10"}, {5, 5, 5}},
        Good{"SkyDamaged", {"--sky", "-g", "2:4,0:h", "-I", "1:2", "-L", "1:4:5012", "-k", "2", "-x", "100"}, {}}),
    good_name);

// Padding of any length is one stream of garbage, written in pieces: a long
// pad begins with a shorter one, and every byte of it stands where it should.
TEST(Avfgen, LongPadding) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "clean.avf"}).status);
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "short.avf", "-P", "1:h:70000"}).status);
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "long.avf", "-P", "1:h:200000"}).status);
  const fixture::Bytes clean = s.read("clean.avf"), shorter = s.read("short.avf"), longer = s.read("long.avf");
  const std::size_t at = (10 + 2 + 5) * RECL; // scan 1's header
  ASSERT_EQ(clean.size() + 200000, longer.size());
  ASSERT_EQ(clean.size() + 70000, shorter.size());
  EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + at, longer.begin()));
  EXPECT_TRUE(std::equal(clean.begin() + at, clean.end(), longer.begin() + at + 200000));
  EXPECT_TRUE(std::equal(shorter.begin() + at, shorter.begin() + at + 70000, longer.begin() + at));
  EXPECT_EQ(longer.begin() + at + 200000, std::find_if(longer.begin() + at, longer.begin() + at + 200000,
                                                       [](unsigned char c) { return c == 'D' || c == 'S'; }));
}

// The header states the integration by which -t spaces the records: AVF
// short accumulations of STATIME microseconds, the correlator's 131072 where
// -t is a multiple of it.
TEST(Avfgen, TheHeaderStatesTheIntegrationOfItsRecords) {
  struct Case {
    const char *t; // null: not given
    const char *line;
    double seconds;
  } const cases[] = {
      {nullptr, "Integration : 0.131072 s per record (AVF 1 x STATIME 131072 usec)\n", 0.131072},
      {"2.5", "Integration : 2.500000 s per record (AVF 1 x STATIME 2500000 usec)\n", 2.5},
      {"0.393216", "Integration : 0.393216 s per record (AVF 3 x STATIME 131072 usec)\n", 0.393216},
      {"2147.483647", "Integration : 2147.483647 s per record (AVF 1 x STATIME 2147483647 usec)\n", 2147.483647},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.t ? c.t : "no -t");
    Scratch s;
    std::vector<std::string> args = {"-o", "t.avf", "-n", "2", "-r", "3"};
    if (c.t) args.insert(args.end(), {"-t", c.t});
    ASSERT_EQ(0, e2e::avfgen(s, args).status);
    const Result info = e2e::avfinfo(s, {"t.avf"});
    EXPECT_EQ(0, info.status) << info.out;
    EXPECT_NE(std::string::npos, info.out.find(c.line)) << info.out;
    // Each data record's time (in this host's order), in record times from the first: a scan header takes one.
    const e2e::Indexed x = e2e::index_file(s.path("t.avf"));
    ASSERT_EQ(0, x.tab) << x.err;
    const fixture::Bytes b = s.read("t.avf");
    const std::size_t recl = static_cast<std::size_t>(x.info->recl);
    for (int k = 0; k < x.info->scans; ++k)
      for (uint32_t r = 0; r < x.info->stab[k].recs; ++r) {
        const std::size_t at = (x.info->stab[k].start_rec + x.info->srecs + r) * recl + x.info->lhdr.time_off;
        double t;
        std::memcpy(&t, b.data() + at, 8);
        EXPECT_NEAR((4 * k + r) * c.seconds, t, 1e-9 * c.seconds) << "scan " << k << " record " << r;
      }
  }
}

// The first scan begins at the reference epoch: its DATE-OBS is the epoch to
// the second (not a second early where the epoch's double lies a little below
// it), and its first record's time is 0 s from the epoch.
TEST(Avfgen, FirstScanBeginsAtTheEpoch) {
  struct Case {
    const char *mjd;
    const char *epoch;    // avfinfo's Epoch line
    const char *date_obs; // scan 0
  } const cases[] = {
      {"60100.85", "Epoch       : MJD 60100.850000 = 2023-06-05 20:24:00.000\n", "Mon Jun 05 20:24:00 2023"},
      {"60100.95", "Epoch       : MJD 60100.950000 = 2023-06-05 22:48:00.000\n", "Mon Jun 05 22:48:00 2023"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mjd);
    Scratch s;
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", "n3.avf", "-n", "4", "-r", "50", "-a", "6", "-c", "64", "-j", c.mjd}).status);
    const Result info = e2e::avfinfo(s, {"n3.avf"});
    EXPECT_EQ(0, info.status) << info.out;
    EXPECT_NE(std::string::npos, info.out.find(c.epoch)) << info.out;
    const e2e::Indexed x = e2e::index_file(s.path("n3.avf"));
    ASSERT_EQ(0, x.tab) << x.err;
    EXPECT_STREQ(c.date_obs, x.info->stab[0].shdr.date_obs);
    const fixture::Bytes b = s.read("n3.avf");
    const std::size_t recl = static_cast<std::size_t>(x.info->recl);
    double t = -1;
    std::memcpy(&t, b.data() + (x.info->stab[0].start_rec + x.info->srecs) * recl + x.info->lhdr.time_off, 8);
    EXPECT_EQ(0.0, t);
  }
}

uint64_t fnv1a(const fixture::Bytes &b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Without --sky a file is the one avfgen has always written, byte for byte:
// the other programs' tests and golden outputs are made of these files.
TEST(Avfgen, WithoutSkyTheBytesAreThoseItAlwaysWrote) {
  if (host_byte_order() != LittleEndian) GTEST_SKIP() << "the sums are those of a little-endian host";
  struct Case {
    std::vector<std::string> args;
    std::size_t size;
    uint64_t fnv1a;
  } const cases[] = {
      {{}, 155372, 0x7fbbf5ad053f79a6ull},
      {{"--sky=0"}, 155372, 0x7fbbf5ad053f79a6ull},
      {{"--flux", "10"}, 155372, 0x7fbbf5ad053f79a6ull},
      {{"-B", "1"}, 155372, 0xa9901282e5af258dull},
      {{"-V", "2", "-O", "1", "-n", "2", "-r", "3,1"}, 77100, 0xe937e872dbd80853ull},
      {{"-V", "0", "-a", "3", "-c", "8", "-S", "-7", "-t", "2.5"}, 83436, 0x52335a00b8f78977ull},
      {{"-a", "6", "-s", "9", "-b", "20", "-c", "5", "-V", "3", "-B", "1", "-j", "60001.25"},
       72020,
       0xf70d3500363665d9ull},
  };
  for (const Case &c : cases) {
    std::string name;
    for (const std::string &a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Scratch s;
    std::vector<std::string> args = {"-o", "out.avf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(0, e2e::avfgen(s, args).status);
    const fixture::Bytes b = s.read("out.avf");
    EXPECT_EQ(c.size, b.size());
    EXPECT_EQ(c.fnv1a, fnv1a(b));
  }
}

// The numbers of a --sky file, read from the bytes at the header's offsets:
// every value of the data is a finite float, none more than the interference
// and the source together can make, in every layout and byte order; the
// parameter area holds zeros.
TEST(Avfgen, SkyValuesAreFiniteInEveryLayout) {
  struct Case {
    std::vector<std::string> args;
    double flux;
  } const cases[] = {
      {{}, 10},
      {{"-B", "1", "--flux", "1e6", "-S", "-2147483648"}, 1e6},
      {{"-V", "2", "-a", "30", "-s", "60", "-b", "1056", "-c", "128", "-n", "1", "-r", "2", "-O", "1", "--flux",
        "0.001"},
       0.001},
      {{"-V", "3", "-a", "5", "-s", "7", "-c", "1", "-B", "1", "-n", "4", "-r", "3"}, 10},
      {{"-V", "0", "-a", "1", "-c", "3", "-t", "2147.483647", "-n", "2", "-r", "7"}, 10},
      {{"-a", "32", "-b", "200", "-c", "1024", "-n", "1", "-r", "13", "-S", "2147483647", "--flux", "3.5"}, 3.5},
  };
  for (const Case &c : cases) {
    std::string name;
    for (const std::string &a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Scratch s;
    std::vector<std::string> args = {"-o", "sky.avf", "--sky"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(0, e2e::avfgen(s, args).status);
    const e2e::Indexed x = e2e::index_file(s.path("sky.avf"));
    ASSERT_EQ(0, x.tab) << x.err;
    const AvfHdr &h = x.info->lhdr;
    const bool swap = x.info->data_byte_order != x.info->local_byte_order;
    const fixture::Bytes b = s.read("sky.avf");
    const std::size_t recl = static_cast<std::size_t>(x.info->recl);
    ASSERT_EQ(static_cast<std::size_t>(h.data_size), 8u * h.vinfo.baselines * h.vinfo.channels);
    long long records = 0, bad = 0, params = 0;
    for (int k = 0; k < x.info->scans; ++k)
      for (uint32_t r = 0; r < x.info->stab[k].recs; ++r, ++records) {
        const std::size_t at = (x.info->stab[k].start_rec + x.info->srecs + r) * recl;
        ASSERT_LE(at + recl, b.size());
        for (int i = 0; i < h.data_size; i += 4) {
          unsigned char w[4];
          std::memcpy(w, b.data() + at + h.data_off + i, 4);
          if (swap) std::reverse(w, w + 4);
          float v;
          std::memcpy(&v, w, 4);
          bad += !std::isfinite(v) || std::fabs(v) > 20 * c.flux;
        }
        for (int i = 0; i < h.par_size; ++i) params += b[at + h.par_off + i] != 0;
      }
    EXPECT_EQ(records, x.info->scans > 0 ? static_cast<long long>(x.info->scans) * x.info->stab[0].recs : 0);
    EXPECT_EQ(0, bad) << "values not finite or beyond 20 fluxes";
    EXPECT_EQ(0, params);
  }
}

// A big-endian sky is repaired into its little-endian twin, byte for byte,
// as any of avfgen's files: the flags a sky sets read the same in either byte
// order, and a repair carries flags as they are stored. Both files are intact.
TEST(Avfgen, SkyInTheOtherByteOrderRepairsIntoItsTwin) {
  if (host_byte_order() != LittleEndian) GTEST_SKIP() << "-B 1 is this host's own order";
  Scratch s;
  const std::vector<std::string> sky = {"--sky", "-n", "2", "-r", "13", "-S", "5"};
  std::vector<std::string> le = {"-o", "le.avf"}, be = {"-o", "be.avf", "-B", "1"};
  le.insert(le.end(), sky.begin(), sky.end());
  be.insert(be.end(), sky.begin(), sky.end());
  ASSERT_EQ(0, e2e::avfgen(s, le).status);
  ASSERT_EQ(0, e2e::avfgen(s, be).status);
  EXPECT_EQ(0, e2e::avfinfo(s, {"-s", "le.avf", "be.avf"}).status);
  const Result r = e2e::avfmend(s, {"-i", "be.avf"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const fixture::Bytes twin = s.read("le.avf"), out = s.read("avfmend_out.avf");
  EXPECT_NE(s.read("be.avf"), twin);
  EXPECT_TRUE(out == twin) << "the repair differs from the twin";
}

// The help names the program once, after "Usage:".
TEST(Avfgen, HelpSaysUsageOnce) {
  Scratch s;
  const e2e::Result r = e2e::avfgen(s, {"--help"});
  const std::string all = r.out + r.err;
  EXPECT_NE(std::string::npos, all.find("-o out.avf [options]\n")) << all;
  EXPECT_EQ(all.find("Usage:"), all.rfind("Usage:")) << all;
}

} // namespace
