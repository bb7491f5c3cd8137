// avfgen's command line: every bad value and every word left over is refused
// with one line naming it and status 1, before the output is touched; the
// ways of writing good values that the option library has always taken still
// make the file they did.
#include <gtest/gtest.h>

#include <algorithm>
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
            "-x"}),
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
        Good{
            "LastDataRecordsAndHeaders", {"-g", "2:4,0:h", "-L", "1:4:5012", "-P", "2:h:0", "-k", "2", "-K", "0"}, {}}),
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

// The help names the program once, after "Usage:".
TEST(Avfgen, HelpSaysUsageOnce) {
  Scratch s;
  const e2e::Result r = e2e::avfgen(s, {"--help"});
  const std::string all = r.out + r.err;
  EXPECT_NE(std::string::npos, all.find("-o out.avf [options]\n")) << all;
  EXPECT_EQ(all.find("Usage:"), all.rfind("Usage:")) << all;
}

} // namespace
