// avfinfo end to end: intact files of every record version and byte order,
// every damage avfgen makes (each verdict checked against what avfmend then
// really does), unreadable files, and that nothing is ever written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <sstream>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tool_runner.h"

using e2e::Result;
using e2e::Scratch;

namespace {

// The args vector is taken by value, so prepending "-o name" leaves the caller's list untouched.
// avfgen then writes the named file into the scratch directory. A nonzero status fails with
// avfgen's stderr as the message.
void gen(const Scratch &s, const std::string &name, std::vector<std::string> args) {
  args.insert(args.begin(), {"-o", name});
  Result r = e2e::avfgen(s, args);
  ASSERT_EQ(0, r.status) << r.err;
}

// What follows the scan table: index, faults, notes and verdict.
std::string tail(const std::string &out) {
  // rfind finds the last blank line in the report, and the text after it is returned. For a report
  // ending in "...\n\nVerdict: intact (...)\n", that is just the Verdict line. If damage adds
  // Index, Fault or Note lines after the scan table, they come back too, up to the end. Output
  // with no blank line at all is returned whole.
  std::size_t at = out.rfind("\n\n");
  return at == std::string::npos ? out : out.substr(at + 2);
}

// Plain substring test, used where only part of a report is fixed, such as a column whose width
// depends on the layout.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// These header lines are shared by clean reports of avfgen's default file: record version 4,
// little-endian, four antennas. The counts go together: 8 samplers give 36 = 8·9/2 baselines, just
// as 6 samplers give 21 = 6·7/2 in the three-antenna case below.
constexpr const char *HEADER_LINES = "Header recs : global 10 (7 binary), scan 2 (1 binary)\n"
                                     "VERSION     : COR30x2 AVF1.10 DAS2.01 HST03\n"
                                     "Record      : version 4, COR30x2 AVF1.10 DAS2.01 HST03\n"
                                     "Byte order  : little-endian (BYTE_SEQ Little Endian), as this host\n"
                                     "Antennas    : 4 (A00 A01 A02 A03)\n"
                                     "Samplers    : 8\n"
                                     "Baselines   : 36\n"
                                     "Channels    : 16\n";

// Checks a clean default-version file's full report, letter for letter.
TEST(AvfInfo, CleanFileInFull) {
  Scratch s;
  // Two scans of 3 and 1 data records. The file has 10 global header records, 2 header records per
  // scan, and 4 data records: 10 + 4 + 4 = 18 records. At 5012 bytes each that is 90216 bytes.
  // Scan 0 starts at record 10 (offset 50120). Scan 1 starts at record 10 + 2 + 3 = 15 (offset
  // 75180 = 15·5012).
  gen(s, "c.avf", {"-n", "2", "-r", "3,1", "-j", "51544.75"});
  const std::string body = std::string("File        : c.avf\n"
                                       "Size        : 90216 bytes = 18 records of 5012 bytes\n") +
                           HEADER_LINES +
                           "Epoch       : MJD 51544.750000 = 2000-01-01 18:00:00.000\n"
                           "Integration : 0.131072 s per record (AVF 1 x STATIME 131072 usec)\n"
                           "\n"
                           "Scan  Object        DATE-OBS                  Records  First record  Byte offset\n"
                           "   0  SRC0000       Sat Jan 01 18:00:00 2000        3            10        50120\n"
                           "   1  SRC0001       Sat Jan 01 18:00:00 2000        1            15        75180\n"
                           "\n";
  Result r = e2e::avfinfo(s, {"c.avf"});
  EXPECT_EQ(0, r.status);
  // Status 0 and an empty stderr mean intact. Without -q the verdict says every record was read,
  // not just the index.
  EXPECT_EQ(body + "Verdict: intact (2 scans, 4 data records; every record checked)\n", r.out);
  EXPECT_EQ("", r.err);
  // The --in= spelling and --verify must give output identical to the bare name. So verification
  // is what avfinfo does by default.
  r = e2e::avfinfo(s, {"--in=c.avf", "--verify"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(body + "Verdict: intact (2 scans, 4 data records; every record checked)\n", r.out);
}

TEST(AvfInfo, DamagedFileInFull) {
  Scratch s;
  // Three scans of 4 records, big-endian, with one record inserted before record 2 of scan 1 and
  // garbage over record 1 of scan 2. That gives 10 + 3·2 + 12 + 1 = 29 records. Scan 1 sits at 10
  // + 2 + 4 = 16, and scan 2 at 16 + 2 + 4 + 1 = 23, since the inserted record pushes it on. The
  // faults are at records 16 + 2 + 2 = 20 and 23 + 2 + 1 = 26.
  gen(s, "d.avf", {"-n", "3", "-r", "4", "-B", "1", "-I", "1:2", "-g", "2:1"});
  Result r = e2e::avfinfo(s, {"-V", "-i", "d.avf"});
  // Status 2 is the damaged verdict. Status 0 is intact, and 1 is unreadable or a usage error, as
  // the tests below show.
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("File        : d.avf\n"
            "Size        : 145348 bytes = 29 records of 5012 bytes\n"
            "Header recs : global 10 (7 binary), scan 2 (1 binary)\n"
            "VERSION     : COR30x2 AVF1.10 DAS2.01 HST03\n"
            "Record      : version 4, COR30x2 AVF1.10 DAS2.01 HST03\n"
            "Byte order  : big-endian (BYTE_SEQ Big Endian), this host is little-endian\n"
            "Antennas    : 4 (A00 A01 A02 A03)\n"
            "Samplers    : 8\n"
            "Baselines   : 36\n"
            "Channels    : 16\n"
            "Epoch       : MJD 60000.000000 = 2023-02-25 00:00:00.000\n"
            "Integration : 0.131072 s per record (AVF 1 x STATIME 131072 usec)\n"
            "\n"
            "Scan  Object        DATE-OBS                  Records  First record  Byte offset\n"
            "   0  SRC0000       Sat Feb 25 00:00:00 2023        4            10        50120\n"
            "   1  SRC0001       Sat Feb 25 00:00:00 2023        4            16        80192\n"
            "   2  SRC0002       Sat Feb 25 00:00:01 2023        3            23       115276\n"
            "\n"
            "Repair      : as avfmend does it (its own walk, run dry)\n"
            "  SCAN 000: SRC0000      [   4 recs]\n"
            "  SCAN 001: SRC0001      [   2 recs]\n"
            "   RECOVERED:SCAN 001: SRC0001      [   4 recs]\n"
            "  SCAN 002: SRC0002      [   1 recs]\n"
            "  SCAN 002: SRC0002      [   3 recs]\n"
            "  (exit status 0)\n"
            "\n"
            "Index       : cannot be indexed from its end (a scan header it leads to does not read): avfmerge refuses "
            "it; avfmend repairs it\n"
            "Fault 1: byte offset 100240 (record 20): 5012 bytes without a signature (1 record) before "
            "DATA0001.00002\n"
            "  avfmend: recovers the scan: its records go on\n"
            "Fault 2: byte offset 130312 (record 26): 5012 bytes without a signature (1 record) in place of "
            "DATA0002.00001\n"
            "  avfmend: recovers the scan: its records go on\n"
            "Verdict: damaged (2 faults); avfmend is expected to recover it\n",
            r.out);
  // Damage goes to stdout as part of the report; stderr stays empty even for a damaged file.
  EXPECT_EQ("", r.err);
}

// Expected text for one record version. The byte order and the lines common to all versions are
// put together in the test itself.
struct Intact {
  const char *version; // avfgen -V
  bool big;
  const char *layout; // Size and Header recs lines
  const char *text;   // VERSION and Record lines
};

// The loop runs each record version in both byte orders and under both -q and -V. The header
// section must read the same either way; only the verdict's wording follows the mode.
TEST(AvfInfo, IntactFilesOfEveryRecordVersionAndByteOrder) {
  const std::string le = "Byte order  : little-endian (BYTE_SEQ Little Endian), as this host\n";
  const std::string be = "Byte order  : big-endian (BYTE_SEQ Big Endian), this host is little-endian\n";
  // The record length depends on the version and the global header length grows with it. In each
  // case the file has 10, 14, 15 or 15 global records + 2·2 scan header records + 6 data records.
  // That gives 20·3064, 24·3064, 25·2968 and 25·3064 bytes, the Size lines below.
  const Intact cases[] = {
      {"2", false,
       "Size        : 61280 bytes = 20 records of 3064 bytes\nHeader recs : global 10 (6 binary), scan 2 (1 binary)\n",
       "VERSION     : CORR30 AVF1.00 DAS1.00\nRecord      : version 2, CORR30  VF1.00 DAS1.00\n"},
      {"3", false,
       "Size        : 73536 bytes = 24 records of 3064 bytes\nHeader recs : global 14 (10 binary), scan 2 (1 binary)\n",
       "VERSION     : COR30x2 AVF1.10 DAS2.01 HST00\nRecord      : version 3, COR30x2 AVF1.10 DAS2.01 HST00\n"},
      {"4", false,
       "Size        : 74200 bytes = 25 records of 2968 bytes\nHeader recs : global 15 (11 binary), scan 2 (1 binary)\n",
       "VERSION     : COR30x2 AVF1.10 DAS2.01 HST03\nRecord      : version 4, COR30x2 AVF1.10 DAS2.01 HST03\n"},
      {"0", false,
       "Size        : 76600 bytes = 25 records of 3064 bytes\nHeader recs : global 15 (11 binary), scan 2 (1 binary)\n",
       "VERSION     : AVF1.10 DAS2.01 HST03\nRecord      : version 0, AVF1.10 DAS2.01 HST03\n"},
  };
  // The expected Byte order lines say "as this host" or "this host is little-endian", so they only
  // hold on a little-endian host.
  if (host_byte_order() != LittleEndian) GTEST_SKIP() << "expected texts name a little-endian host";
  for (const Intact &c : cases)
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string("record version ") + c.version + (big ? " big-endian" : " little-endian"));
      Scratch s;
      // Three antennas, two scans of three records each, and -B picks the byte order of the
      // generated file.
      gen(s, "v.avf", {"-V", c.version, "-a", "3", "-n", "2", "-r", "3", "-B", big ? "1" : "0"});
      // Both modes read the same header. Only the verdict differs: -q says "indexes cleanly" and
      // -V says "intact".
      for (const char *mode : {"-q", "-V"}) {
        Result r = e2e::avfinfo(s, {mode, "v.avf"});
        EXPECT_EQ(0, r.status) << mode << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(has(r.out, std::string(c.layout) + c.text + (big ? be : le) +
                                   "Antennas    : 3 (A00 A01 A02)\n"
                                   "Samplers    : 6\n"
                                   "Baselines   : 21\n"
                                   "Channels    : 16\n"
                                   "Epoch       : MJD 60000.000000 = 2023-02-25 00:00:00.000\n"
                                   "Integration : 0.131072 s per record (AVF 1 x STATIME 131072 usec)\n"))
            << r.out;
        // The match stops after the Records column because the First record and Byte offset
        // columns move with the record version's header length.
        EXPECT_TRUE(has(r.out, "   1  SRC0001       Sat Feb 25 00:00:00 2023        3  "));
        // mode[1] is the option letter: 'q' for -q and 'V' for -V.
        EXPECT_TRUE(has(r.out, std::string("Verdict: ") + (mode[1] == 'q' ? "indexes cleanly" : "intact") +
                                   " (2 scans, 6 data records; "))
            << r.out;
      }
    }
}

// A scan with zero data records in the middle or at the end is not damage; only its description in
// the report differs.
TEST(AvfInfo, ZeroLengthScansAreNoDamage) {
  Scratch s;
  // Scans of 2, 0 and 3 records. Scan 1 starts at record 10 + 2 + 2 = 14, byte offset 70168 =
  // 14·5012.
  gen(s, "mid.avf", {"-n", "3", "-r", "2,0,3"});
  gen(s, "last.avf", {"-n", "3", "-r", "2,3,0"});
  Result r = e2e::avfinfo(s, {"mid.avf"});
  EXPECT_EQ(0, r.status);
  // The empty scan still gets its row, with 0 records and its own header offset.
  EXPECT_TRUE(has(r.out, "   1  SRC0001       Sat Feb 25 00:00:00 2023        0            14        70168\n"));
  EXPECT_EQ("Verdict: intact (3 scans, 5 data records; every record checked)\n", tail(r.out));
  // A quick look indexes from the end only, and says that is all it checked.
  EXPECT_EQ("Verdict: indexes cleanly (3 scans, 5 data records; indexed from the end only, without -q every record "
            "is checked)\n",
            tail(e2e::avfinfo(s, {"-q", "mid.avf"}).out));
  // The index from the end does not see a last scan without data.
  r = e2e::avfinfo(s, {"last.avf"});
  // Scans of 2, 3 and 0 records. Scan 2's header starts at record 10 + 2 + 2 + 2 + 3 = 19 (offset
  // 95228). The file ends two records later at 21·5012 = 105252, so the index from the end stops
  // short of the file's end.
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(has(r.out, "   2  SRC0002       Sat Feb 25 00:00:00 2023        0            19        95228\n"));
  EXPECT_EQ("Index       : from the end: the scans end at byte offset 95228, the file at 105252\n"
            "Note: the last scan has no data records; the merge tool leaves it out\n"
            "Verdict: intact (3 scans, 5 data records; every record checked)\n",
            tail(r.out));
}

// More scans than avfmend handles unless told (-m) is no damage: the file is
// intact, and avfinfo says what avfmend needs. Damage in such a file is still
// found.
TEST(AvfInfo, MoreScansThanAvfmendsDefaultLimit) {
  // Seventy scans of one record each go past the 64-scan default named in the note. Yet the status
  // stays 0 and the note is the only sign.
  Scratch s;
  gen(s, "many.avf", {"-n", "70", "-r", "1"});
  Result r = e2e::avfinfo(s, {"many.avf"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ("Note: avfmend stops after 64 scans unless -m allows more: this file has 70\n"
            "Verdict: intact (70 scans, 70 data records; every record checked)\n",
            tail(r.out));
  // Same scan count with real damage in scan 66. The file is reported damaged with status 2, and
  // the 64-scan note is not printed then.
  gen(s, "bad.avf", {"-n", "70", "-r", "2", "-g", "66:1"});
  r = e2e::avfinfo(s, {"bad.avf"});
  EXPECT_EQ(2, r.status) << r.out;
  EXPECT_FALSE(has(r.out, "Note: avfmend stops"));
}

// A file whose only scan has no data records is sound record by record, but
// avfmerge cannot index it: avfinfo says so and does not call it intact.
TEST(AvfInfo, AgreesWithAvfmergeOnAFileItCannotIndex) {
  Scratch s;
  // With one scan of one record, cutting 5012 bytes removes exactly that record and leaves a scan
  // header with no data after it.
  gen(s, "empty.avf", {"-n", "1", "-r", "1", "-x", "5012"}); // its only record cut off
  Result merged = e2e::avfmerge(s, {"-i", "empty.avf"});
  // avfmerge fails with status 1 and "Can't make ScanTab". avfinfo must not call such a file
  // intact, so it answers status 2 with the reason spelled out.
  EXPECT_EQ(1, merged.status);
  EXPECT_TRUE(has(merged.err, "Can't make ScanTab")) << merged.err;
  Result r = e2e::avfinfo(s, {"empty.avf"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("avfmerge cannot index this file: its last scan has no data records\n"
            "Verdict: damaged (avfmerge cannot index it; 1 scan, 0 data records, every record checked)\n",
            r.out.substr(r.out.find("avfmerge cannot")));
}

// One damage of avfgen's in a file of 5 scans of 10 records (records of 5012
// bytes, a global header of 10 and scan headers of 2 records), what avfinfo
// says of it, and what avfmend then makes of it: its status and avfinfo's
// verdict on its output. The verdict names the place, and avfmend does what
// it says.
struct Damage {
  // Test name suffix, also printed by PrintTo.
  const char *name;
  // avfgen options added to the base "-n 5 -r 10".
  std::vector<std::string> args;
  // true runs avfinfo with -V, false with -q.
  bool verify;
  // Expected avfinfo status: 0 or 2.
  int status;
  // Expected text after the last blank line of avfinfo's report.
  const char *tail;
  // Expected avfmend exit status on the damaged file.
  int mend_status;
  const char *mended; // verdict on avfmend's output
};

// gtest calls this to print a parameter, so a failure names the case rather than dumping the
// struct's bytes.
void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class AvfInfoDamage : public testing::TestWithParam<Damage> {};

// Each case makes the damaged file and checks avfinfo's status and tail. It then runs avfmend on
// the same file and runs avfinfo -V on avfmend_out.avf. That output must be intact with status 0,
// and the record count in its verdict shows how much avfmend kept.
TEST_P(AvfInfoDamage, VerdictAndAvfmendAgree) {
  const Damage &d = GetParam();
  Scratch s;
  std::vector<std::string> args = {"-n", "5", "-r", "10"};
  args.insert(args.end(), d.args.begin(), d.args.end());
  gen(s, "d.avf", args);
  Result r =
      e2e::avfinfo(s, d.verify ? std::vector<std::string>{"d.avf", "-V"} : std::vector<std::string>{"-q", "d.avf"});
  EXPECT_EQ(d.status, r.status) << r.out << r.err;
  EXPECT_EQ(d.tail, tail(r.out));
  EXPECT_EQ("", r.err);

  Result m = e2e::avfmend(s, {"-i", "d.avf"});
  EXPECT_EQ(d.mend_status, m.status) << m.err;
  Result check = e2e::avfinfo(s, {"avfmend_out.avf", "-V"});
  EXPECT_EQ(0, check.status);
  EXPECT_EQ(d.mended, tail(check.out));
}

// Gives each instantiated test the case's name. gtest needs these names unique and made of
// letters, digits and underscores.
std::string name_of(const testing::TestParamInfo<Damage> &i) { return i.param.name; }

// FIFTY means avfmend kept all 5·10 data records. FORTY_NINE means one record, the damaged one,
// was dropped.
const char *const FIFTY = "Verdict: intact (5 scans, 50 data records; every record checked)\n";
const char *const FORTY_NINE = "Verdict: intact (5 scans, 49 data records; every record checked)\n";

// The layout behind every offset below: global header records 0 to 9, the scan k header at 10 +
// 12k and its data at 12 + 12k to 21 + 12k, each record 5012 bytes. So -g 3:5 is record 12 + 36 +
// 5 = 53, at 265636. Scan 2's header is record 34, at 170408. The file has 70 records, 350840
// bytes. Cutting 100 bytes leaves record 69 with 4912 bytes. Overwriting replaces records (49 or
// 47 kept), while inserting only adds one (all 50 kept). With -P 2:0:5008 the 15032 gap is 2
// header records + 5008, so the records stand 5012 − 5008 = 4 bytes early.
INSTANTIATE_TEST_SUITE_P(
    AvfInfo, AvfInfoDamage,
    testing::Values(
        // An overwritten data record inside a scan: the index from the end
        // reads no record there, only the walk sees it.
        Damage{"GarbageInsideAScanIndexed",
               {"-g", "3:5"},
               false,
               0,
               "Verdict: indexes cleanly (5 scans, 50 data records; indexed from the end only, without -q every record "
               "is checked)\n",
               0,
               FORTY_NINE},
        Damage{"GarbageInsideAScanVerified",
               {"-g", "3:5"},
               true,
               2,
               "Fault 1: byte offset 265636 (record 53): 5012 bytes without a signature (1 record) in place of "
               "DATA0003.00005\n"
               "  avfmend: recovers the scan: its records go on\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FORTY_NINE},
        Damage{"GarbageRecordsInARow",
               {"-g", "0:0,1:3,1:4"},
               true,
               2,
               "Fault 1: byte offset 60144 (record 12): 5012 bytes without a signature (1 record) in place of "
               "DATA0000.00000\n"
               "  avfmend: recovers the scan: its records go on\n"
               "Fault 2: byte offset 135324 (record 27): 10024 bytes without a signature (2 records) in place of "
               "DATA0001.00003 to DATA0001.00004\n"
               "  avfmend: recovers the scan: its records go on\n"
               "Verdict: damaged (2 faults); avfmend is expected to recover it\n",
               0,
               "Verdict: intact (5 scans, 47 data records; every record checked)\n"},
        Damage{"GarbageAsTheLastRecordOfAScan",
               {"-g", "3:9"},
               false,
               2,
               "Index       : cannot be indexed from its end (its records do not stand where their signatures place "
               "them): avfmerge refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 285684 (record 57): 5012 bytes without a signature (1 record) before the scan "
               "header at byte offset 290696\n"
               "  avfmend: skips it and goes on with the next scan header\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FORTY_NINE},
        Damage{"GarbageAsTheLastRecordOfTheFile",
               {"-g", "4:9"},
               false,
               2,
               "Index       : from the end: the scans end at byte offset 345828, the file at 350840\n"
               "Fault 1: byte offset 345828 (record 69): 5012 bytes without a signature (1 record) up to the end of "
               "the file\n"
               "  avfmend: copies everything before it, then stops with status 1\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
               1,
               FORTY_NINE},
        Damage{"GarbageOverAScanHeader",
               {"-g", "2:h"},
               false,
               2,
               "Index       : cannot be indexed from its end (a scan header it leads to does not read): avfmerge "
               "refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 170408 (record 34): 10024 bytes without a signature (2 records) in place of the "
               "scan header of scan 2\n"
               "  avfmend: rebuilds the scan header of scan 2 from its scan record: its data stay in their own scan\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"InsertedRecordInsideAScan",
               {"-I", "3:5"},
               false,
               2,
               "Index       : cannot be indexed from its end (a scan header it leads to does not read): avfmerge "
               "refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 265636 (record 53): 5012 bytes without a signature (1 record) before "
               "DATA0003.00005\n"
               "  avfmend: recovers the scan: its records go on\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"InsertedRecordBeforeAScanHeader",
               {"-I", "4:h"},
               false,
               2,
               "Index       : cannot be indexed from its end (its records do not stand where their signatures place "
               "them): avfmerge refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 290696 (record 58): 5012 bytes without a signature (1 record) before the scan "
               "header at byte offset 295708\n"
               "  avfmend: skips it and goes on with the next scan header\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"InsertedRecordInABigEndianFile",
               {"-B", "1", "-I", "1:2"},
               true,
               2,
               "Index       : cannot be indexed from its end (a scan header it leads to does not read): avfmerge "
               "refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 130312 (record 26): 5012 bytes without a signature (1 record) before "
               "DATA0001.00002\n"
               "  avfmend: recovers the scan: its records go on\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        // Bytes lost at the end of record 2 of scan 1: the next signature
        // stands before its boundary; avfmend finds it only within 3 bytes.
        Damage{"TwoBytesLost",
               {"-L", "1:2:2"},
               false,
               2,
               "Index       : cannot be indexed from its end (its records do not stand where their signatures place "
               "them): avfmerge refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 135324 (record 27): 2 bytes missing before DATA0001.00003; from there on the "
               "records stand 2 bytes before their boundaries\n"
               "  avfmend: recovers the scan: its records go on\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"FortyBytesLost",
               {"-L", "1:2:40"},
               false,
               2,
               "Index       : cannot be indexed from its end (its records do not stand where their signatures place "
               "them): avfmerge refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 135324 (record 27): 40 bytes missing before DATA0001.00003; from there on the "
               "records stand 40 bytes before their boundaries\n"
               "  avfmend: recovers the scan: its records go on\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"ExtraBytes",
               {"-P", "2:3:100"},
               false,
               2,
               "Index       : cannot be indexed from its end (its records do not stand where their signatures place "
               "them): avfmerge refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 195468 (record 39): 100 bytes without a signature before DATA0002.00003; from "
               "there on the records stand 100 bytes after their boundaries\n"
               "  avfmend: recovers the scan: its records go on\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"ExtraBytesAndABrokenScanSignature",
               {"-k", "2", "-P", "2:0:5008"},
               false,
               2,
               "Index       : cannot be indexed from its end (its records do not stand where their signatures place "
               "them): avfmerge refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 170408 (record 34): 15032 bytes without a signature before DATA0002.00000: the "
               "scan header of scan 2 is missing; from there on the records stand 4 bytes before their boundaries\n"
               "  avfmend: keeps the data of scan 2 but appends it to scan 1\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
               0,
               "Verdict: intact (4 scans, 50 data records; every record checked)\n"},
        Damage{"BrokenScanSignature",
               {"-k", "2"},
               false,
               2,
               "Index       : cannot be indexed from its end (a scan header it leads to does not read): avfmerge "
               "refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 170408 (record 34): 10024 bytes without a signature (2 records) in place of the "
               "scan header of scan 2\n"
               "  avfmend: rebuilds the scan header of scan 2 from its scan record: its data stay in their own scan\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"HeaderMissingAKeyword",
               {"-K", "3"},
               false,
               2,
               "Index       : cannot be indexed from its end (a scan header it leads to does not read): avfmerge "
               "refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 230552 (record 46): the scan header of scan 3 is unreadable (Too few keywords "
               "found)\n"
               "  avfmend: rebuilds the scan header of scan 3 from its scan record: its data stay in their own scan\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"FirstHeaderMissingAKeyword",
               {"-K", "0"},
               true,
               2,
               "Index       : cannot be indexed from its end (a scan header it leads to does not read): avfmerge "
               "refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 50120 (record 10): the scan header of scan 0 is unreadable (Too few keywords "
               "found)\n"
               "  avfmend: rebuilds the scan header of scan 0 from its scan record: its data stay in their own scan\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        // The scan header lost its last bytes: the data records stand before
        // their boundaries. avfmend's search finds the first of them and
        // rebuilds the header from the scan record before it, so nothing is
        // lost, and the check says so from what avfmend's walk did.
        // Bytes added between the global header and the first scan header:
        // avfmend finds that header by its signature, and so does the check.
        Damage{"FirstScanHeaderShifted",
               {"-P", "0:h:2"},
               true,
               2,
               "Index       : cannot be indexed from its end (its records do not stand where their signatures place "
               "them): avfmerge refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 50120 (record 10): the first scan header stands 2 bytes after the end of the "
               "global header\n"
               "  avfmend: finds it by its signature and repairs the file\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"ScanHeaderLosesItsLastBytes",
               {"-L", "3:h:5"},
               true,
               2,
               "Index       : cannot be indexed from its end (its records do not stand where their signatures place "
               "them): avfmerge refuses it; avfmend repairs it\n"
               "Fault 1: byte offset 240576 (record 48): 5 bytes missing before DATA0003.00000; from there on the "
               "records stand 5 bytes before their boundaries\n"
               "  avfmend: recovers the scan: its records go on\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FIFTY},
        Damage{"CutTail",
               {"-x", "100"},
               false,
               2,
               "Index       : from the end: the scans end at byte offset 345828, the file at 350740\n"
               "Fault 1: byte offset 345828 (record 69): the file ends 4912 bytes into a record (DATA0004.00009)\n"
               "  avfmend: drops the incomplete record and keeps everything before it\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FORTY_NINE},
        Damage{"CutToTwoBytesOfTheLastRecord",
               {"-x", "5010"},
               false,
               2,
               "Index       : cannot be indexed from its end (no data record ends it): avfmerge refuses it; avfmend "
               "repairs it\n"
               "Fault 1: byte offset 345828 (record 69): the file ends 2 bytes into a record\n"
               "  avfmend: drops the incomplete record and keeps everything before it\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
               0,
               FORTY_NINE},
        Damage{"CutInsideTheLastScanHeader",
               {"-r", "10,10,10,10,0", "-x", "5000"},
               false,
               2,
               "Index       : from the end: the scans end at byte offset 285684, the file at 295720\n"
               "Fault 1: byte offset 290696 (record 58): the file ends 5024 bytes into a scan header\n"
               "  avfmend: copies everything before it, then stops with status 1\n"
               "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
               1,
               "Verdict: intact (4 scans, 40 data records; every record checked)\n"}),
    name_of);

// Signatures on their boundaries that carry the wrong numbers, in a file of
// 2 scans of 4 records: global header records 0-9, scan 0 at 10 (data 12-15),
// scan 1 at 16 (data 18-21).
struct Numbering {
  // Shows in SCOPED_TRACE when a case fails.
  const char *name;
  // Changes the generated file's bytes in place. The captureless lambdas below convert to this
  // plain function pointer.
  void (*edit)(fixture::Bytes &);
  // Expected avfinfo -V tail for the edited file.
  const char *tail;
  // Expected avfinfo -V verdict on avfmend's output.
  const char *mended;
};

TEST(AvfInfo, SignatureNumbering) {
  // The record length of avfgen's default version, as in the tests above. Each edit works in whole
  // records with it.
  constexpr std::size_t RECL = 5012;
  // The first edit changes byte 12 of record 13 (scan 0, data record 1), which the report shows as
  // DATA0000.00071 at offset 13·5012 = 65156. The second erases record 20, scan 1's data record 2,
  // so the next signature read is one too high; 7 records remain after mending. The third erases
  // records 16 and 17, scan 1's header, so scan 1's data follow scan 0's and avfmend leaves one
  // scan of 8 records.
  const Numbering cases[] = {
      {"one damaged digit", [](fixture::Bytes &b) { b[13 * RECL + 12] = '7'; },
       "Fault 1: byte offset 65156 (record 13): DATA0000.00071 where DATA0000.00001 was expected: a damaged "
       "signature\n"
       "  avfmend: renumbers it\n"
       "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
       "Verdict: intact (2 scans, 8 data records; every record checked)\n"},
      {"a record taken out", [](fixture::Bytes &b) { b.erase(b.begin() + 20 * RECL, b.begin() + 21 * RECL); },
       "Index       : cannot be indexed from its end (a scan header it leads to does not read): avfmerge refuses it; "
       "avfmend repairs it\n"
       "Fault 1: byte offset 100240 (record 20): DATA0001.00003 where DATA0001.00002 was expected: 1 data record "
       "missing\n"
       "  avfmend: renumbers the records after it\n"
       "Verdict: damaged (1 fault); avfmend is expected to recover it\n",
       "Verdict: intact (2 scans, 7 data records; every record checked)\n"},
      {"a scan header taken out", [](fixture::Bytes &b) { b.erase(b.begin() + 16 * RECL, b.begin() + 18 * RECL); },
       "Index       : cannot be indexed from its end (a scan header it leads to does not read): avfmerge refuses it; "
       "avfmend repairs it\n"
       "Fault 1: byte offset 80192 (record 16): DATA0001.00000 where DATA0000.00004 was expected: the scan header "
       "of scan 1 is missing\n"
       "  avfmend: keeps the data of scan 1 but appends it to scan 0\n"
       "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
       "Verdict: intact (1 scan, 8 data records; every record checked)\n"},
  };
  for (const Numbering &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    gen(s, "d.avf", {"-n", "2", "-r", "4"});
    // The file is read whole, edited in memory and written back under the same name, so avfinfo
    // and avfmend see only the edit.
    fixture::Bytes b = s.read("d.avf");
    c.edit(b);
    s.write("d.avf", b);
    Result r = e2e::avfinfo(s, {"-V", "d.avf"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(c.tail, tail(r.out));
    // avfmend must finish with status 0 after each of these edits, whatever it had to renumber or
    // append.
    EXPECT_EQ(0, e2e::avfmend(s, {"-i", "d.avf"}).status);
    EXPECT_EQ(c.mended, tail(e2e::avfinfo(s, {"-V", "avfmend_out.avf"}).out));
  }
}

// Files that give no report at all: a missing path, a folder, an empty file and 100 bytes of junk.
// Each must give status 1, stdout of only "Verdict: unreadable" and one reason on stderr.
TEST(AvfInfo, UnreadableFiles) {
  Scratch s;
  s.write("junk.avf", fixture::Bytes(100, 'j'));
  s.write("empty.avf", fixture::Bytes());
  // -k 0 breaks scan 0's signature, so no scan header directly follows the global header.
  gen(s, "noscan.avf", {"-n", "2", "-r", "2", "-k", "0"});
  std::filesystem::create_directory(s.path("dir.avf"));
  const std::map<std::string, std::string> cases = {
      {"nosuch.avf", "avfinfo: cannot open nosuch.avf: No such file or directory\n"},
      {"dir.avf", "avfinfo: dir.avf is a folder: check its files with avfinfo dir.avf/*.avf, or survey it with "
                  "python3 -m avf.survey dir.avf\n"},
      {"empty.avf", "avfinfo: empty.avf: no readable global header (empty file); avfmend cannot read it either\n"},
      {"junk.avf", "avfinfo: junk.avf: no readable global header (No HDR keyword found!); avfmend cannot read it "
                   "either\n"},
  };
  for (const auto &[name, err] : cases)
    for (const char *verify : {"-V-", "-V"}) {
      Result r = e2e::avfinfo(s, {name, verify});
      EXPECT_EQ(1, r.status) << name;
      EXPECT_EQ("Verdict: unreadable\n", r.out) << name;
      EXPECT_EQ(err, r.err);
    }
  // A global header with no scan header after it is no longer unreadable:
  // avfmend takes the scan header lengths from a later one.
  Result noscan = e2e::avfinfo(s, {"noscan.avf"});
  // Status 2, not 1: the file is reported damaged with a repair, not unreadable.
  EXPECT_EQ(2, noscan.status) << noscan.err;
  EXPECT_NE(std::string::npos, noscan.out.find("no scan header follows the global header\n  avfmend: reads the scan "
                                               "headers with the lengths of a later one and repairs the file\n"))
      << noscan.out;
  // Without a file name, with or without -V, avfinfo prints the usage line on stderr, nothing on
  // stdout, and exits 1. The line starts with the program path as given in AVFINFO_PATH.
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"-V"}}) {
    Result r = e2e::avfinfo(s, args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Usage: " + std::string(AVFINFO_PATH) +
                  " [-i] InputAvfFile [more files...] [-q (quick)] [-s (short)] [--json]\n",
              r.err);
  }
}

// A file that cannot be opened: the system's reason, in each form of the
// report; the JSON keeps "reason" as it was and gives the reason beside it.
TEST(AvfInfo, CannotOpenNamesTheReason) {
  // Each failure to open must carry the system's reason in the plain, short (-s) and JSON forms.
  Scratch s;
  std::filesystem::create_directory(s.path("dir.avf"));
  gen(s, "locked.avf", {"-n", "1", "-r", "1"});
  // Mode 0 takes every permission away, so opening the file fails with Permission denied for any
  // user but root.
  chmod(s.path("locked.avf").c_str(), 0);
  struct Case {
    const char *name, *reason;
  };
  std::vector<Case> cases = {
      {"nosuch.avf", "No such file or directory"}, {"dir.avf", "Is a directory"}, {"/dev/null", "not a regular file"}};
  // Root bypasses file permissions, so the locked case only runs for other users.
  if (geteuid() != 0) cases.push_back({"locked.avf", "Permission denied"}); // root may read it
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Result text = e2e::avfinfo(s, {c.name});
    EXPECT_EQ(1, text.status);
    // A folder is named as one, with the commands that check what it holds.
    EXPECT_EQ(c.name == std::string("dir.avf") ? "avfinfo: dir.avf is a folder: check its files with avfinfo "
                                                 "dir.avf/*.avf, or survey it with python3 -m avf.survey dir.avf\n"
                                               : std::string("avfinfo: cannot open ") + c.name + ": " + c.reason + "\n",
              text.err);
    // The -s form is one line per file, naming the file, the verdict and the reason.
    EXPECT_EQ(std::string(c.name) + ": unreadable; cannot be opened: " + c.reason + "\n",
              e2e::avfinfo(s, {"-s", c.name}).out);
    Result json = e2e::avfinfo(s, {"--json", c.name});
    EXPECT_EQ(1, json.status);
    // "reason" keeps a fixed text and the system's message goes in "open_error" beside it, so
    // scripts matching on "reason" see no change.
    EXPECT_TRUE(has(json.out, std::string("\"reason\": \"cannot be opened\", \"open_error\": \"") + c.reason + "\""))
        << json.out;
  }
  // A file that opens has no such reason.
  gen(s, "ok.avf", {"-n", "1", "-r", "1"});
  // A file that opens has both fields present and null, so the keys are always there.
  EXPECT_TRUE(has(e2e::avfinfo(s, {"--json", "ok.avf"}).out, "\"reason\": null, \"open_error\": null,"));
}

// Every date of the JSON also in ISO 8601 (UTC), beside the field it has
// always had: the reference epoch to the millisecond, each DATE-OBS in its
// whole seconds; a leap day and a change of day read right, and a DATE-OBS
// that is no calendar date gives null.
TEST(AvfInfo, JsonDatesInIso8601) {
  Scratch s;
  // MJD 51603 is 2000-02-29, 59 days after MJD 51544 = 2000-01-01 in a leap year. The fraction
  // 0.999 day is 86313.6 s = 23:58:33.600, and the second scan's DATE-OBS falls after midnight on
  // 1 March.
  gen(s, "leap.avf", {"-n", "2", "-r", "1", "-j", "51603.999", "-t", "100"});
  Result r = e2e::avfinfo(s, {"--json", "leap.avf"});
  EXPECT_EQ(0, r.status);
  // 51603.999000000003 is the double nearest 51603.999 printed to 17 significant digits. The ISO
  // form keeps milliseconds.
  EXPECT_TRUE(has(r.out, "\"mjd_ref\": 51603.999000000003, \"mjd_ref_iso\": \"2000-02-29T23:58:33.600Z\"")) << r.out;
  EXPECT_TRUE(has(r.out, "\"date_obs\": \"Tue Feb 29 23:58:33 2000\", \"date_obs_iso\": \"2000-02-29T23:58:33Z\""))
      << r.out;
  EXPECT_TRUE(has(r.out, "\"date_obs\": \"Wed Mar 01 00:01:53 2000\", \"date_obs_iso\": \"2000-03-01T00:01:53Z\""))
      << r.out;

  // Each replacement is 24 characters like the date it overwrites, so the file's layout stays the
  // same. Each one breaks a single calendar rule: day of month, hour or leap year.
  const std::map<std::string, std::string> bad = {
      {"Tue Feb 30 23:58:33 2000", "a day past the month"},
      {"Tue Feb 29 24:58:33 2000", "an hour past the day"},
      {"Tue Feb 29 23:58:33 1999", "no leap year"},
  };
  for (const auto &[date, what] : bad) {
    SCOPED_TRACE(what);
    // The file is read afresh from leap.avf each time, so only one bad date is in bad.avf per
    // case.
    fixture::Bytes b = s.read("leap.avf");
    const std::string was = "DATE-OBS= Tue Feb 29 23:58:33 2000";
    const auto at = std::search(b.begin(), b.end(), was.begin(), was.end());
    ASSERT_NE(b.end(), at);
    // "DATE-OBS= " is 10 characters, so the copy lands on the date itself. Only the first scan's
    // DATE-OBS matches and is changed.
    std::copy(date.begin(), date.end(), at + 10);
    s.write("bad.avf", b);
    r = e2e::avfinfo(s, {"--json", "bad.avf"});
    // The text field keeps the bad date as written, and only its ISO twin becomes null.
    EXPECT_TRUE(has(r.out, "\"date_obs\": \"" + date + "\", \"date_obs_iso\": null")) << r.out;
  }
}

// -s and --json are two forms for scripts: asking for both is refused.
TEST(AvfInfo, ShortAndJsonTogetherAreRefused) {
  Scratch s;
  gen(s, "ok.avf", {"-n", "1", "-r", "1"});
  // Both orders of the two options are refused the same way, with status 1, nothing on stdout and
  // one line on stderr.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-s", "--json", "ok.avf"}, std::vector<std::string>{"--json", "-s", "ok.avf"}}) {
    Result r = e2e::avfinfo(s, args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("avfinfo: -s and --json cannot be given together\n", r.err);
  }
}

// A file cut two bytes into its first data record, after a scan header whose
// scan record names another source than its text: avfmend takes that header
// for one that lost records, searches to the end of the file and stops with
// status 1. The cut record's fault says so, as avfmend's walk ended, and the
// verdict does not promise what avfmend does not do.
TEST(AvfInfo, AFaultAtTheEndSaysHowAvfmendEnds) {
  Scratch s;
  // One scan of one record, cut 5010 bytes short, so 2 bytes of its only data record remain.
  gen(s, "cut.avf", {"-n", "1", "-r", "1", "-x", "5010"});
  fixture::Bytes b = s.read("cut.avf");
  // Record 11 is the second record of scan 0's header, after 10 global records and the header's
  // text record. The search for the source name starts there, not in the header text.
  const std::size_t recl = 5012, scan_record = 10 + 1; // global header, header text
  const std::string name = "SRC0000";
  auto at = std::search(b.begin() + static_cast<long>(scan_record * recl), b.end(), name.begin(), name.end());
  ASSERT_NE(b.end(), at);
  // Changing one character of the name makes the scan record name a different source from the
  // header text.
  at[3] = 'X';
  s.write("cut.avf", b);
  Result r = e2e::avfinfo(s, {"cut.avf"});
  EXPECT_EQ(2, r.status);
  // The fault is record 10 + 2 = 12, at 60144. The text after the Fault line must say avfmend
  // stops with status 1 and recovers only in part.
  EXPECT_EQ("Fault 1: byte offset 60144 (record 12): the file ends 2 bytes into a record\n"
            "  avfmend: copies everything before it, then stops with status 1\n"
            "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
            tail(r.out).substr(tail(r.out).find("Fault 1")));
  // The Repair section, from avfmend's own dry run, must show that exit status, and the real
  // avfmend run below must end the same way.
  EXPECT_NE(std::string::npos, r.out.find("  (exit status 1)\n")) << r.out;
  EXPECT_EQ(1, e2e::avfmend(s, {"-i", "cut.avf"}).status);
}

// A lost scan header: the repair avfmend makes, in avfmend's own words, says
// the records appended to the scan before were another scan's; a file only
// with garbage inside a scan says no such thing. The scan record is lost too
// (zeroed): with it the header would be rebuilt.
TEST(AvfInfo, RepairSaysRecordsOfALostScanWereAppended) {
  Scratch s;
  // Four scans of 3 records with scan 2's signature broken.
  gen(s, "lost.avf", {"-n", "4", "-r", "3", "-k", "2"});
  fixture::Bytes lost_bytes = s.read("lost.avf");
  // Record 10 + 2·(2 + 3) + 1 = 21 is the second record of scan 2's header. Zeroing it leaves
  // nothing to rebuild the header from, so scan 2's records join scan 1, which shows as 3 + 3 = 6
  // records.
  const std::size_t recl = 5012, scan_record = 10 + 2 * (2 + 3) + 1; // global header, two scans, header text
  std::fill(lost_bytes.begin() + static_cast<long>(scan_record * recl),
            lost_bytes.begin() + static_cast<long>((scan_record + 1) * recl), 0);
  s.write("lost.avf", lost_bytes);
  // A record inserted into scan 2 is damage that avfmend repairs without losing a scan header. So
  // the Repair section appears, but not the appended line.
  gen(s, "garbage.avf", {"-n", "4", "-r", "3", "-I", "2:1"});
  const std::string line = "  Records of input scan 2 were appended to scan 001: their own scan header was lost\n";
  Result lost = e2e::avfinfo(s, {"lost.avf"});
  EXPECT_EQ(2, lost.status);
  EXPECT_TRUE(has(lost.out, "   RECOVERED:SCAN 001: SRC0001      [   6 recs]\n" + line)) << lost.out;
  Result garbage = e2e::avfinfo(s, {"garbage.avf"});
  EXPECT_EQ(2, garbage.status);
  EXPECT_TRUE(has(garbage.out, "Repair      : ")) << garbage.out;
  EXPECT_FALSE(has(garbage.out, "Records of input scan")) << garbage.out;
}

// Many files: one line each in the order of the names, and the worst status.
TEST(AvfInfo, ManyFilesOneLineEachInOrder) {
  // Fifty copies of three sources: intact, damaged and junk. Each file appears in the reports in
  // the order of the arguments, whatever their status.
  Scratch s;
  gen(s, "intact.avf", {"-n", "2", "-r", "3"});
  gen(s, "damaged.avf", {"-n", "2", "-r", "3", "-I", "1:1"});
  s.write("junk.avf", fixture::Bytes(100, 'j'));
  const char *kinds[] = {"intact", "damaged", "junk"};
  std::vector<std::string> all, readable, intact;
  for (int i = 0; i < 50; ++i) {
    // Index i picks junk when i % 7 == 3, else damaged when i % 3 == 1, else intact. So f100 is
    // intact, f101 damaged, f103 junk and f104 damaged (4 % 3 == 1).
    const char *kind = kinds[i % 7 == 3 ? 2 : i % 3 == 1 ? 1 : 0];
    const std::string name = "f" + std::to_string(100 + i) + ".avf";
    s.write(name, s.read(std::string(kind) + ".avf"));
    all.push_back(name);
    // kind points into kinds, so comparing pointers is enough to tell which source a copy came
    // from.
    if (kind != kinds[2]) readable.push_back(name);
    if (kind == kinds[0]) intact.push_back(name);
  }
  auto with = [](std::vector<std::string> args, std::vector<std::string> names) {
    args.insert(args.end(), names.begin(), names.end());
    return args;
  };
  Result r = e2e::avfinfo(s, with({"-s"}, all));
  // With junk among them the status is 1. It outranks the 2 of the damaged copies, as the next two
  // runs on the readable and intact subsets show with 2 and 0.
  EXPECT_EQ(1, r.status);
  std::istringstream lines(r.out);
  std::string line;
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "line " << i;
    // Each line's expected start is found by comparing the file's contents with the three sources.
    // The damaged line goes on to a byte offset, the first fault's place.
    const std::string kind = s.read(all[i]) == s.read("junk.avf")      ? "unreadable"
                             : s.read(all[i]) == s.read("damaged.avf") ? "damaged, 2 scans, 6 data records; byte "
                                                                         "offset"
                                                                       : "intact, 2 scans, 6 data records";
    EXPECT_TRUE(line.starts_with(all[i] + ": " + kind)) << line;
  }
  // A file never gets more than one line with -s.
  EXPECT_FALSE(std::getline(lines, line)) << "one line per file";
  EXPECT_EQ(2, e2e::avfinfo(s, with({"-s"}, readable)).status);
  EXPECT_EQ(0, e2e::avfinfo(s, with({"-s"}, intact)).status);
  // Without -s each file's whole report, in order, the same as alone.
  Result two = e2e::avfinfo(s, {"intact.avf", "damaged.avf"});
  EXPECT_EQ(2, two.status);
  // Without -s, the reports are those of single runs joined by one blank line, in argument order.
  EXPECT_EQ(e2e::avfinfo(s, {"intact.avf"}).out + "\n" + e2e::avfinfo(s, {"damaged.avf"}).out, two.out);
}

// The JSON document is read by scripts: valid JSON, numbers as numbers, and
// a name with a quote, a backslash and a byte above 0x7f given back whole.
TEST(AvfInfo, JsonForScripts) {
  // The JSON is checked by a Python script, so the test is skipped where that interpreter is
  // missing.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  Scratch s;
  gen(s, "obs.avf", {"-n", "3", "-r", "4", "-I", "1:2", "-k", "2"});
  // A name with a double quote, a backslash and the byte 0xe9, which alone is not valid UTF-8. The
  // script compares os.fsencode of each "file" with the raw bytes, so the name must come back
  // whole.
  const std::string odd = "q\"b\\\xe9.avf";
  s.write(odd, s.read("obs.avf"));
  // The script checks the document's structure. Files come in argument order, and the damaged
  // file's numbers (record 20 at 100240, from -I 1:2 in scans of 4 records) are JSON numbers.
  // Repair rows match avfmend's walk, the copy under the odd name has the same scans, and the
  // missing file is unreadable with scans null.
  const std::string check =
      "import json, os, sys\n"
      "d = json.load(sys.stdin)\n"
      "assert [os.fsencode(f['file']) for f in d] == [b'obs.avf', b'q\"b\\\\\\xe9.avf', b'nosuch.avf'], d\n"
      "f = d[0]\n"
      "assert f['status'] == 2 and f['verdict'] == 'damaged'\n"
      "assert f['header']['recl'] == 5012 and f['header']['channels'] == 16\n"
      "assert [x['records'] for x in f['scans']] == [4, 4, 4]\n"
      "assert f['faults'][0]['byte_offset'] == 100240 and f['faults'][0]['record'] == 20\n"
      "r = f['repair']\n"
      "assert [(x['scan'], x['records'], x['recovered']) for x in r['scans']] == "
      "[(0, 4, False), (1, 2, False), (1, 4, True), (2, 4, False)], r\n"
      "assert r['appended_from_lost_scans'] == [], r\n"
      "assert d[1]['scans'] == f['scans']\n"
      "assert d[2]['verdict'] == 'unreadable' and d[2]['status'] == 1 and d[2]['scans'] is None\n"
      "assert d[2]['open_error'] == 'No such file or directory', d[2]\n"
      "assert f['header']['mjd_ref_iso'] == '2023-02-25T00:00:00.000Z'\n"
      "assert [x['date_obs_iso'] for x in f['scans']] == ['2023-02-25T00:00:00Z'] * 2 + [None], f['scans']\n"
      "print('ok')\n";
  std::ofstream(s.path("check.py")) << check;
  // The program path and the odd name go to sh as $0 and $1, so the shell never has to quote the
  // name inside the command string.
  Result r = s.run("/bin/sh",
                   {"-c", "\"$0\" --json obs.avf \"$1\" nosuch.avf | /usr/bin/python3 check.py", AVFINFO_PATH, odd});
  EXPECT_EQ("ok\n", r.out) << r.err;
  // A second check pipes the JSON through Python's json.tool, which prints "valid" only if it
  // parses.
  Result tool =
      s.run("/bin/sh",
            {"-c", "\"$0\" --json obs.avf | /usr/bin/python3 -m json.tool >/dev/null && echo valid", AVFINFO_PATH});
  EXPECT_EQ("valid\n", tool.out) << tool.err;
}

// The directory as the program left it: names, sizes, contents and times
// of everything but the runner's own standard streams.
std::map<std::string, std::string> snapshot(const Scratch &s) {
  // Each entry maps a name to its modification time (seconds and nanoseconds) and its contents.
  // Any write, even one restoring the same bytes, shows up as a difference.
  std::map<std::string, std::string> m;
  for (const auto &e : std::filesystem::directory_iterator(s.path(""))) {
    const std::string name = e.path().filename().string();
    // The runner's captured streams change on every run, so they are left out.
    if (name == ".stdin" || name == ".stdout" || name == ".stderr") continue;
    struct stat st {};
    stat(e.path().c_str(), &st);
    m[name] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" + e2e::slurp(e.path());
  }
  return m;
}

// avfinfo has no options files, menu or help commands, and takes no option
// it does not know: each such word stops it with one line naming the word
// and status 1, before any file is checked and without writing any.
TEST(AvfInfo, RefusesUnknownOptionsAndCommandWords) {
  // Each refused word must end the run before any file is read: status 1, no stdout, and exactly
  // one stderr line starting "avfinfo: " that quotes the word.
  Scratch s;
  gen(s, "clean.avf", {"-n", "1", "-r", "2"});
  const auto before = snapshot(s);
  // A misspelled long option is named without its "=value". In a bundle like -sZ only the unknown
  // letter is named. Words beginning %, @, $ or ? are refused wherever they stand among the names,
  // even after valid ones.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--jsn", "clean.avf"}, "'--jsn'"},
      {{"clean.avf", "--jsn=1"}, "'--jsn'"},
      {{"-Z", "clean.avf"}, "'-Z'"},
      {{"-sZ", "clean.avf"}, "'-Z'"},
      {{"--menu", "clean.avf"}, "'--menu'"},
      {{"-s", "clean.avf", "%notes.txt"}, "'%notes.txt'"},
      {{"%%", "clean.avf"}, "'%%'"},
      {{"clean.avf", "@x"}, "'@x'"},
      {{"clean.avf", "clean.avf", "$x"}, "'$x'"},
      {{"?x", "clean.avf"}, "'?x'"},
      {{"clean.avf", "?"}, "'?'"},
  };
  for (const auto &[args, named] : cases) {
    SCOPED_TRACE(args.front() + " " + args.back());
    Result r = e2e::avfinfo(s, args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(r.err.starts_with("avfinfo: ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(named)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    // The directory must be unchanged after every refused run, in times as well as contents.
    EXPECT_EQ(before, snapshot(s));
  }
  // A file whose name begins with such a character is named another way.
  s.write("%odd.avf", s.read("clean.avf"));
  // A leading "./" or the -i option lets a real file whose name starts with % through.
  EXPECT_EQ(0, e2e::avfinfo(s, {"-s", "./%odd.avf"}).status);
  EXPECT_EQ(0, e2e::avfinfo(s, {"-s", "-i", "%odd.avf"}).status);
  // --help is not a refused word: it prints the usage on stdout and exits 0.
  Result help = e2e::avfinfo(s, {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_TRUE(help.out.find("Usage: avfinfo") != std::string::npos) << help.out;
}

TEST(AvfInfo, WritesNoFile) {
  Scratch s;
  gen(s, "clean.avf", {"-n", "2", "-r", "3"});
  // The damaged file combines an inserted record, a broken scan 2 signature and a 7-byte cut tail.
  // The missing file adds the unreadable path.
  gen(s, "damaged.avf", {"-n", "3", "-r", "3", "-I", "1:1", "-k", "2", "-x", "7"});
  const auto before = snapshot(s);
  for (const char *name : {"clean.avf", "damaged.avf", "nosuch.avf"})
    for (const char *verify : {"-V-", "-V"}) {
      Result r = e2e::avfinfo(s, {name, verify});
      // Any real exit status is accepted; only the directory snapshot matters here.
      EXPECT_NE(-1, r.status);
      // avfinfo must leave the directory as it was with verification on or off, whatever the
      // file's state.
      EXPECT_EQ(before, snapshot(s)) << name << " " << verify;
    }
}

} // namespace
