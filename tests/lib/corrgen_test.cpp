// Correlator description text writer: list compression, each section's text,
// and records with counts, indexes and numbers that a damaged file can carry.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "avf.h"
#include "fixture.h"
#include "newcorr.h"

namespace {

using Writer = int (*)(const CorrType *, char *);

// The fixture can lay a record out in either byte order; choosing the host's makes the copied
// bytes read as native numbers without a flip.
constexpr fixture::Order host_order =
    std::endian::native == std::endian::little ? fixture::Order::Little : fixture::Order::Big;

// Builds a live record by copying the fixture's host-order byte image; the size check reports a
// fixture whose image no longer matches the struct layout.
std::unique_ptr<CorrType> make_corr(const fixture::CorrValues &v) {
  const fixture::Bytes b = fixture::corr_block(v, host_order);
  auto c = std::make_unique<CorrType>();
  EXPECT_EQ(b.size(), sizeof(CorrType));
  std::memcpy(c.get(), b.data(), sizeof(CorrType));
  return c;
}

// Runs a writer into a buffer of exactly the documented size (so the address
// sanitizer sees any overrun) and checks the result against the NUL.
std::string render(Writer w, const CorrType &c) {
  // The buffer is filled with '#' rather than zeros, so no byte the writer leaves unset is a NUL.
  // The strlen check then passes only if the writer put its terminator exactly at the returned
  // length.
  std::vector<char> buf(CORRGEN_MAX, '#');
  const int n = w(&c, buf.data());
  EXPECT_GE(n, 0);
  // The returned count must leave room for the terminator inside CORRGEN_MAX.
  EXPECT_LT(n, CORRGEN_MAX);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf.data()));
  return std::string(buf.data(), static_cast<size_t>(n));
}

// Does the same for the subarray section, in a buffer of SCANPAR_MAX; only the length is compared
// with where the terminator sits.
std::string scanpar(int subarray, const ScanInfoType &s) {
  std::vector<char> buf(SCANPAR_MAX, '#');
  const int n = put_scanpar(subarray, &s, buf.data());
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf.data()));
  return std::string(buf.data(), static_cast<size_t>(n));
}

// Counterpart of make_corr for the scan record, copied from its host-order image.
std::unique_ptr<ScanInfoType> make_scan(const fixture::ScanValues &v) {
  const fixture::Bytes b = fixture::scan_block(v, host_order);
  auto s = std::make_unique<ScanInfoType>();
  EXPECT_EQ(b.size(), sizeof(ScanInfoType));
  std::memcpy(s.get(), b.data(), sizeof(ScanInfoType));
  return s;
}

// Splits at newlines and gives each line its newline back, so line sizes include it. An empty text
// gives no lines, and a trailing newline adds no empty line.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l + "\n");
  return out;
}

// rfind from position 0 can only match at the start, so this counts the lines that begin with
// prefix. For example, "SMP0" matches SMP000 but not SMP_NUM0.
int count_lines_starting(const std::string &text, const std::string &prefix) {
  int n = 0;
  for (const auto &l : lines_of(text)) n += l.rfind(prefix, 0) == 0;
  return n;
}

// The string starts non-empty, so the length check shows that print_range replaces the contents
// rather than appending. For an empty list the result is "" with a count of 0.
std::string range_of(const std::vector<int16_t> &v) {
  std::string s = "previous content";
  const int n = print_range(s, v.data(), static_cast<int>(v.size()));
  EXPECT_EQ(static_cast<size_t>(n), s.size());
  return s;
}

// ---------------------------------------------------------------------------

TEST(PrintRange, RendersRunsAndSingles) {
  // Each item follows a blank; a run is first:last:step and other values stay single. For example,
  // 1 2 3 10 20 30 31 gives 1:3:1, then 10:30:10, then 31 alone, because its step of 1 differs
  // from 10. Two values such as 3 8 are not made a run. 32767 then -32768 stay singles, a step of
  // -65535 lying outside int16.
  const struct {
    std::vector<int16_t> values;
    const char *text;
  } cases[] = {
      {{}, ""},
      {{7}, " 7"},
      {{3, 8}, " 3 8"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, " 0:9:1"},
      {{0, 2, 4, 7}, " 0:4:2 7"},
      {{5, 5, 5}, " 5:5:0"},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, " 9:0:-1"},
      {{1, 2, 3, 10, 20, 30, 31}, " 1:3:1 10:30:10 31"},
      {{1, 2, 4, 8}, " 1 2 4 8"},
      {{-32767, 0, 32767}, " -32767:32767:32767"},
      {{-3, -2, -1, 32767, -32768}, " -3:-1:1 32767 -32768"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.text, range_of(c.values)) << c.text;
}

// Alternates the two lists, then appends the longer one's tail: {1, 2, 3} and {9} give 1 9 2 3.
std::vector<int16_t> interleave(const std::vector<int16_t> &even, const std::vector<int16_t> &odd) {
  std::vector<int16_t> v;
  for (std::size_t i = 0; i < even.size() || i < odd.size(); ++i) {
    if (i < even.size()) v.push_back(even[i]);
    if (i < odd.size()) v.push_back(odd[i]);
  }
  return v;
}

// Gives count values from 'from' in steps of step; every caller here keeps them inside int16.
std::vector<int16_t> seq16(int from, int count, int step) {
  std::vector<int16_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<int16_t>(from + i * step));
  return v;
}

// This is the plain rendering expected when no compressed form is accepted: every value after a
// blank, in order, with duplicates kept.
std::string plain_of(const std::vector<int16_t> &v) {
  std::string s;
  for (int16_t x : v) s += " " + std::to_string(x);
  return s;
}

// A list that no consecutive run shortens enough is written as two interleaved
// sequences (even positions, then odd ones), but only when that rendering fits
// 69 characters and names every value exactly once; otherwise plainly.
TEST(PrintRange, InterleavedRunsWhenEachValueIsCoveredOnce) {
  // Even positions in runs of three that break between them; the odd ones one run.
  const std::vector<int16_t> broken_runs = interleave(
      {10000, 10001, 10002, 11000, 11001, 11002, 12000, 12001, 12002, 13000, 13001, 13002, 14000, 14001, 14002},
      seq16(0, 15, 1));
  // The even positions are 10000 to 10004 then 30000; the odd ones are 20000 to 20004 then 32000.
  const std::vector<int16_t> tail_twice = {10000, 20000, 10001, 20001, 10002, 20002,
                                           10003, 20003, 10004, 20004, 30000, 32000};
  // The first case is two ascending runs of 32. The second pairs an ascending run with a
  // descending one, whose step is written as -1.
  const struct {
    std::vector<int16_t> values;
    std::string text;
  } cases[] = {
      {interleave(seq16(0, 32, 1), seq16(512, 32, 1)), " 0:31:1 512:543:1"},
      {interleave(seq16(100, 32, 1), seq16(0, 32, -1)), " 100:131:1 0:-31:-1"},
      // An odd count: the even sequence is one value longer.
      {interleave(seq16(0, 33, 1), seq16(512, 32, 1)), " 0:32:1 512:543:1"},
      // Singles before a run in the even pass, each written once.
      {interleave({9000, 7000, 9001, 7001, 9002, 7002, 100, 101, 102}, seq16(5000, 9, 3)),
       " 9000 7000 9001 7001 9002 7002 100:102:1 5000:5024:3"},
      // Both passes leave a tail of two values, so 32000 is counted twice:
      // the short " 10000:10004:1 30000 32000 20000:20004:1 32000" is refused.
      {tail_twice, plain_of(tail_twice)},
      // Every value covered once, but five runs and a sixth are over 69 characters.
      {broken_runs, plain_of(broken_runs)},
  };
  for (const auto &c : cases) EXPECT_EQ(c.text, range_of(c.values)) << c.text;
  // Both expected plain texts are over 69 characters, so that limit bounds only the interleaved
  // form, not the plain fallback.
  EXPECT_GT(plain_of(tail_twice).size(), 69U);
  EXPECT_GT(plain_of(broken_runs).size(), 69U);
}

TEST(PrintRange, LongPlainListIsWrittenWhole) {
  std::vector<int16_t> v;
  // The values cover the whole int16 range, i*i*7919 taken modulo 65536 and shifted by -32768. The
  // LL keeps the product, up to about 8.3e9, from overflowing int.
  for (int i = 0; i < 1024; ++i) v.push_back(static_cast<int16_t>(-32768 + (i * i * 7919LL) % 65536));
  const std::string s = range_of(v);
  std::istringstream in(s);
  std::vector<int16_t> back;
  for (int x; in >> x;) back.push_back(static_cast<int16_t>(x));
  EXPECT_EQ(v, back);
  // Parsing must consume the whole text. A run such as 0:9:1 would stop the stream at ':' before
  // end of file, and any dropped value would break the equality above.
  EXPECT_TRUE(in.eof());
}

TEST(CorrgenKeywords, TableMatchesTheEnumeration) {
  // All 42 keywords must be present and at most 8 characters long, the width a keyword fills
  // before '=' as in "F_ENABLE=". The named cases pin enumerators to their keywords.
  EXPECT_EQ(42, CORR_VARS);
  using enum CorrVarType;
  const struct {
    CorrVarType index;
    const char *name;
  } cases[] = {{Version, "VERSION"}, {Samplers, "F_ENABLE"}, {Macs, "X_ENABLE"},
               {StaTime, "STATIME"}, {Dra, "DRA/DT"},        {Ddec, "DDEC/DT"},
               {MJD, "MJD_SRC"},     {Date_obs, "DATE-OBS"}, {Net_sign, "NET_SIGN"}};
  for (const auto &c : cases) EXPECT_STREQ(c.name, corr_var_name(c.index));
  for (int i = 0; i < CORR_VARS; ++i) {
    ASSERT_NE(nullptr, CorrVarName[i]);
    EXPECT_LE(std::strlen(CorrVarName[i]), 8u) << i;
  }
}

// ---------------------------------------------------------------------------

TEST(PutSections, CorrsysBandnamesAndCorrsel) {
  const auto c = make_corr(fixture::sample_corr());
  // This is the fixture's sample record; F_ENABLE shows its 8 samplers in use, and each section
  // ends with its closing-brace line and a '*' line.
  EXPECT_EQ("{ Corrsys.def\n"
            "VERSION = COR30x2 AVF1.10 DAS2.01 HST03     \n"
            "CLOCK   = 33333000.000000 Hz  \n"
            "STA     = 65536 Cycles\n"
            "STATIME = 131072 usec\n"
            "T_UNIT  = 0.000001  sec\n"
            "ANTS    = 32     \n"
            "F_ENABLE= 8     \n"
            "X_ENABLE= 36     \n"
            "CHAN_MAX= 256     \n"
            "POLS    = 2     \n"
            "} Corrsys\n*  \n",
            render(put_syspar, *c));
  EXPECT_EQ("{ Bandnames.def \n"
            "BAND00  = USB-130\n"
            "BAND01  = USB-175\n"
            "BAND02  = LSB-130\n"
            "BAND03  = LSB-175\n"
            "} Bandnames\n*   \n",
            render(put_bandnames, *c));
  // The fixture's mode of -1 shows as ffff. Its sixteen channels 1, 17 ... 241 compress to
  // 1:241:16, and its samplers' DPC numbers 0 to 7 compress to 0:7:1.
  EXPECT_EQ("{ Corrsel.def \n"
            "MODE    = ffff \n"
            "AVF     = 16 \n"
            "SAMP_NUM=  0:7:1\n"
            "CHAN_NUM=  1:241:16\n"
            "} Corrsel\n*  \n",
            render(put_selection, *c));
}

TEST(PutSections, AntennaListsAll32SlotsWhateverIsInUse) {
  auto v = fixture::sample_corr();
  // Only three antennas are given, yet all 32 slots get a line. 2 heading lines, 32 ANT lines and
  // 2 closing lines make 36, so lines[5] is ANT03 and lines[33] is ANT31.
  v.antennas.resize(3);
  const auto c = make_corr(v);
  const auto lines = lines_of(render(put_antpar, *c));
  ASSERT_EQ(36u, lines.size());
  EXPECT_EQ("{ Antenna.def \n", lines[0]);
  EXPECT_EQ("*AntId  = Ant      bx        by        bz      delay0    delay1\n", lines[1]);
  EXPECT_EQ("ANT00   = C00    100.25   -200.50   3125.00      0.00      0.00\n", lines[2]);
  EXPECT_EQ("ANT01   = C01    200.50   -401.00   3126.00      1.00      1.00\n", lines[3]);
  EXPECT_EQ("ANT03   =          0.00      0.00      0.00      0.00      0.00\n", lines[5]);
  EXPECT_EQ("ANT31   =          0.00      0.00      0.00      0.00      0.00\n", lines[33]);
  EXPECT_EQ("} Antenna\n", lines[34]);
  EXPECT_EQ("*   \n", lines[35]);
}

TEST(PutSections, SamplerLinesFollowDpcNumbersWithNoneForGaps) {
  auto c = make_corr(fixture::sample_corr());
  c->daspar.samplers = 3;
  // The fields are ant_id, band, a third field printed as FftId, and DPC; the DPC picks the line.
  // Entry 1 (DPC 0) gives SMP000 C00 USB-130 003, and no entry has DPC 1, so SMP001 is None. Entry
  // 0 (DPC 2) gives SMP002, and lines stop at the highest DPC in use.
  c->sampler[0] = {1, 1, 7, 2};
  c->sampler[1] = {0, 0, 3, 0};
  c->sampler[2] = {2, 3, 9, 2}; // same DPC as entry 0: the first entry wins
  c->sampler[3] = {0, 0, 0, 5}; // beyond the count
  EXPECT_EQ("{ Sampler.def \n"
            "* Even numbered are lower pipelines of the samplers.\n"
            "* Odd  numbered are upper pipelines of the samplers.\n"
            "*SampId = Ant BandId FftId\n"
            "SMP000  = C00 USB-130 003\n"
            "SMP001  = None\n"
            "SMP002  = C01 USB-175 007\n"
            "} Sampler\n*   \n",
            render(put_samppar, *c));
}

TEST(PutSections, BaselineKeywordWidthFollowsVersion) {
  // The two version strings give a four-digit and a three-digit keyword. With 3 heading lines, 36
  // baselines and 2 closing lines, baseline 5 is lines[8] and the close is lines[39].
  const struct {
    const char *version;
    const char *line5;
  } cases[] = {
      {"COR30x2 AVF1.10 DAS2.01 HST03", "BAS0005 = 00 00 02 01  000  005  C00 USB-130  E02 USB-175\n"},
      {"AVF1.00 DAS2.00 HST00", "BAS005  = 00 00 02 01  000  005  C00 USB-130  E02 USB-175\n"},
  };
  for (const auto &k : cases) {
    auto v = fixture::sample_corr();
    v.version = k.version;
    const auto lines = lines_of(render(put_baselinepar, *make_corr(v)));
    ASSERT_EQ(3u + 36u + 2u, lines.size());
    EXPECT_EQ("{ Baseline.def \n", lines[0]);
    EXPECT_EQ("* Baseline conf. that correspond to a pair of (ant,band)\n", lines[1]);
    EXPECT_EQ("*BaseId = A0 B0 A1 B1 SMP0 SMP1 Ant0   Band0 Ant1   Band1\n", lines[2]);
    EXPECT_EQ(k.line5, lines[3 + 5]);
    EXPECT_EQ("} Baseline\n", lines[39]);
    EXPECT_EQ("*   \n", lines[40]);
  }
}

TEST(PutSections, LongSamplerListSplitsAtBlanksOverSmpNumLines) {
  auto c = make_corr(fixture::sample_corr());
  // Steps of +5, -2, -1 repeat, so no three values form a run and the list is written plainly,
  // broken at blanks. The expected lines are 78 and 80 characters with their newlines; one more
  // value would push either past 80.
  const int dpc[60] = {100, 15, 20, 18, 17, 22, 20, 19, 24, 22, 21, 26, 24, 23, 28, 26, 25, 30, 28, 27,
                       32,  30, 29, 34, 32, 31, 36, 34, 33, 38, 36, 35, 40, 38, 37, 42, 40, 39, 44, 42,
                       41,  46, 44, 43, 48, 46, 45, 50, 48, 47, 52, 50, 49, 54, 52, 51, 56, 54, 53, 58};
  c->daspar.samplers = 60;
  for (int i = 0; i < 60; ++i) c->sampler[i].dpc = static_cast<unsigned char>(dpc[i]);
  EXPECT_EQ("{ Corrsel.def \n"
            "MODE    = ffff \n"
            "AVF     = 16 \n"
            "SAMP_NUM=  100 15 20 18 17 22 20 19 24 22 21 26 24 23 28 26 25 30 28 27 32 30\n"
            "SMP_NUM0=  29 34 32 31 36 34 33 38 36 35 40 38 37 42 40 39 44 42 41 46 44 43 48\n"
            "SMP_NUM1=  46 45 50 48 47 52 50 49 54 52 51 56 54 53 58\n"
            "CHAN_NUM=  1:241:16\n"
            "} Corrsel\n*  \n",
            render(put_selection, *c));
}

TEST(PutSections, LongChannelListIsCutWithTwoWarnings) {
  auto v = fixture::sample_corr();
  // These are twenty four-digit values with the same +5, -2, -1 steps, so the plain text is 100
  // characters. The line keeps 69 of them, thirteen five-character items and " 101", which with
  // "CHAN_NUM= " and the newline makes 80.
  v.chan_num = {1000, 1005, 1003, 1002, 1007, 1005, 1004, 1009, 1007, 1006,
                1011, 1009, 1008, 1013, 1011, 1010, 1015, 1013, 1012, 1017};
  const auto c = make_corr(v);
  // Both warnings go to stderr, captured so their exact text can be compared.
  testing::internal::CaptureStderr();
  const std::string text = render(put_selection, *c);
  EXPECT_EQ("WARNING:print_range 80 chars exceeded!\n"
            "WARNING:dumpvis may be unable to read this file\n",
            testing::internal::GetCapturedStderr());
  EXPECT_NE(std::string::npos, text.find("\nCHAN_NUM=  1000 1005 1003 1002 1007 1005 1004 1009 1007 1006 1011 1009 "
                                         "1008 101\n} Corrsel\n"));
}

// Channels taken from two halves of the band in turn fit CHAN_NUM as two runs,
// so the header is written without the warnings of a cut list.
TEST(Corrgen, InterleavedChannelListIsWrittenAsTwoRunsWithoutWarning) {
  auto v = fixture::sample_corr();
  // Sixty-four channels, 0 to 31 alternating with 512 to 543; the assertion confirms the record's
  // channel count follows the list.
  v.chan_num = interleave(seq16(0, 32, 1), seq16(512, 32, 1));
  const auto c = make_corr(v);
  ASSERT_EQ(64, c->daspar.channels);
  testing::internal::CaptureStderr();
  const std::string text = render(corrgen, *c);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_NE(std::string::npos, text.find("\nCHAN_NUM=  0:31:1 512:543:1\n} Corrsel\n")) << text;
}

TEST(PutSections, ScanparWritesTheSubArraySection) {
  const auto s = make_scan(fixture::sample_scan());
  // The subarray number 2 appears in the section's name, the antenna mask is written as eight hex
  // digits and RF as whole numbers.
  EXPECT_EQ("{ SubArray2.def \n"
            "ANTMASK = 0000ffff\n"
            "BANDMASK= 0003\n"
            "SEQ     = 42\n"
            "PROJECT = pulsar timing \n"
            "CODE    = 31_042 \n"
            "OBJECT  = 3C286 \n"
            "RA-DATE = 202.786952\n"
            "DEC-DATE= 30.510003\n"
            "MJD_SRC = 51544.500000\n"
            "DRA/DT  = 0.000006 \n"
            "DDEC/DT = -0.000011 \n"
            "F_STEP  = 62500.000000 \n"
            "RF      = 325900000  327100000 \n"
            "FIRST_LO= 305000000 306000000\n"
            "BB_LO   = 70000000 71000000\n"
            "NET_SIGN= 1 -1 1 -1\n"
            "} SubArray2  \n",
            scanpar(2, *s));
}

// A newline inside a text field of a damaged record must not end the line:
// the rest would stand as a line of its own (here one that ends the header).
TEST(PutSections, NewlinesInTextFieldsStayInTheirLine) {
  auto s = make_scan(fixture::sample_scan());
  // A clean rendering comes first, so the damaged one can be compared by line count.
  const std::string clean_scan = scanpar(0, *s);
  std::strcpy(s->proj.title, "pulsar\nEND_OF_HEADER");
  // Copying six bytes takes the terminator too.
  std::memcpy(s->source.object, "3C\n86", 6);
  const std::string scan = scanpar(0, *s);
  EXPECT_EQ(lines_of(clean_scan).size(), lines_of(scan).size());
  EXPECT_NE(std::string::npos, scan.find("\nPROJECT = pulsar END_OF_HEADER \n"));
  EXPECT_NE(std::string::npos, scan.find("\nOBJECT  = 3C 86 \n"));

  auto c = make_corr(fixture::sample_corr());
  const std::string clean_corr = render(corrgen, *c);
  // This copies four bytes, terminator included. At a line start, "}30" in the band name and "{ X"
  // in the version would read as a section's close or opening.
  std::memcpy(c->antenna[0].name, "C\n0", 4);
  std::memcpy(c->bandname[0], "USB\n}30", 8);
  std::strcpy(c->version, "COR30x2\n{ X");
  const std::string corr = render(corrgen, *c);
  EXPECT_EQ(lines_of(clean_corr).size(), lines_of(corr).size());
  // Equal ANT counts show that no name text started a line of its own.
  EXPECT_EQ(count_lines_starting(clean_corr, "ANT"), count_lines_starting(corr, "ANT"));
  EXPECT_NE(std::string::npos, corr.find("\nANT00   = C 0 "));
  EXPECT_NE(std::string::npos, corr.find("\nBAND00  = USB }30\n"));
  EXPECT_NE(std::string::npos, corr.find("\nVERSION = COR30x2 { X     \n"));
}

TEST(PutSections, ScanparFrequenciesTruncateTowardZero) {
  // Truncation, not rounding or flooring: -0.99 gives 0 and -325.9 gives -325.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double f0, f1;
    const char *line;
  } cases[] = {
      {325.9, -325.9, "RF      = 325  -325 \n"},
      {0.99, -0.99, "RF      = 0  0 \n"},
      // Beyond what the format carries: held at the int range, NaN as 0.
      {1e12, -1e12, "RF      = 2147483647  -2147483648 \n"},
      {nan, HUGE_VAL, "RF      = 0  2147483647 \n"},
  };
  for (const auto &k : cases) {
    auto s = make_scan(fixture::sample_scan());
    s->source.freq[0] = k.f0;
    s->source.freq[1] = k.f1;
    EXPECT_NE(std::string::npos, scanpar(0, *s).find(k.line)) << k.line;
  }
}

// ---------------------------------------------------------------------------

TEST(Corrgen, SectionsInOrderThenEndLine) {
  const auto c = make_corr(fixture::sample_corr());
  const std::string text = render(corrgen, *c);
  const std::string expected = render(put_syspar, *c) + render(put_antpar, *c) + render(put_bandnames, *c) +
                               render(put_samppar, *c) + render(put_baselinepar, *c) + render(put_selection, *c) +
                               "END_OF_HEADER   \n";
  EXPECT_EQ(expected, text);
  const auto lines = lines_of(text);
  // That is 13 Corrsys, 36 Antenna and 7 Bandnames lines, then 14 Sampler (4 heading, 8 samplers,
  // 2 closing). 41 Baseline, 7 Corrsel and the end line bring the total to 119.
  EXPECT_EQ(13u + 36u + 7u + 14u + 41u + 7u + 1u, lines.size());
  // Every line, newline included, stays within 80 characters.
  for (const auto &l : lines) EXPECT_LE(l.size(), 80u) << l;
  const char *opens[] = {"{ Corrsys.def\n",  "{ Antenna.def \n",  "{ Bandnames.def \n",
                         "{ Sampler.def \n", "{ Baseline.def \n", "{ Corrsel.def \n"};
  // Each opening must come at or after the previous one, which fixes the section order.
  size_t at = 0;
  for (const char *o : opens) {
    const size_t p = text.find(o);
    ASSERT_NE(std::string::npos, p) << o;
    EXPECT_LE(at, p) << o;
    at = p;
  }
}

TEST(Corrgen, CountsBeyondCapacityAreCutAndBadIndexesGiveEmptyNames) {
  auto c = make_corr(fixture::sample_corr());
  c->daspar.samplers = 1000;
  c->daspar.baselines = 100000;
  c->daspar.channels = 5000;
  // Antenna 200 and band 9 index past the name tables and give empty names. So SMP000 holds only
  // its FFT field, and baseline 0's first pair has no names while its second shows C00 USB-130.
  c->sampler[0].ant_id = 200;
  c->sampler[0].band = 9;
  c->baseline[0].samp[0].ant_id = 200;
  c->baseline[0].samp[0].band = 9;
  testing::internal::CaptureStderr();
  const std::string text = render(corrgen, *c);
  // This ends the capture; warnings from the cut lists are expected and not checked.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(MAX_BASE, count_lines_starting(text, "BAS"));
  // Entries 8 to 119 carry the unused mark 120, which numbers no line: the
  // DPC numbers run to 7, as for the 8 samplers in use.
  EXPECT_EQ(8, count_lines_starting(text, "SMP"));
  EXPECT_NE(std::string::npos, text.find("\nSMP000  =   000\n"));
  EXPECT_NE(std::string::npos, text.find("\nBAS0000 = 200 09 00 00  000  000     C00 USB-130\n"));
  // Channels 16 to 1023 are 0; nothing past the 1024 entries is read.
  EXPECT_NE(std::string::npos, text.find("\nCHAN_NUM=  1:241:16 0:0:0\n"));
  // The sampler count is printed as stored, though only the first entries are read.
  EXPECT_NE(std::string::npos, text.find("\nF_ENABLE= 1000     \n"));
}

// Unused slots (DPC mark 120) and damaged DPC bytes above it within the
// sampler count add no lines: the section never has more lines than the
// reader holds, and it reads back.
TEST(Corrgen, UnusedAndOutOfRangeDpcNumbersAddNoSamplerLines) {
  auto c = make_corr(fixture::sample_corr());
  const std::string clean = render(corrgen, *c);
  // Lines run SMP000 to SMP009, making 10 in all. DPC 0 to 7 come from the fixture, 8 is None and
  // 9 comes from entry 11.
  c->daspar.samplers = 12;
  c->sampler[8].dpc = UNUSED_SLOT;
  c->sampler[9].dpc = 200;
  c->sampler[10].dpc = 255;
  c->sampler[11].dpc = 9; // in use: DPC 8 has no sampler
  const std::string text = render(corrgen, *c);
  EXPECT_EQ(10, count_lines_starting(text, "SMP"));
  EXPECT_NE(std::string::npos, text.find("\nSMP008  = None\n"));
  EXPECT_EQ(count_lines_starting(clean, "SMP"), 8);
  // As the header writer embeds it: section lines behind a "*".
  std::string section = "\n*" + text.substr(text.find("{ Sampler.def"));
  // The replace swaps the two characters "\n}" for "\n*", so the closing line becomes a starred
  // line too.
  section.replace(section.find("\n} Sampler"), 2, "\n*");
  auto vi = std::make_unique<VisInfo>();
  // The reader is expected to return 0 on this text.
  EXPECT_EQ(0, get_samp_info(section.c_str(), section.size(), vi.get()));
}

TEST(Corrgen, NegativeCountsWriteNoEntries) {
  auto c = make_corr(fixture::sample_corr());
  c->daspar.samplers = -1;
  c->daspar.baselines = -5;
  c->daspar.channels = -1;
  const std::string text = render(corrgen, *c);
  // The "SMP0" prefix counts sampler lines only, leaving out SAMP_NUM and any SMP_NUM lines.
  EXPECT_EQ(0, count_lines_starting(text, "SMP0"));
  EXPECT_EQ(0, count_lines_starting(text, "BAS"));
  // With no entries, both lists are empty after "NAME= ".
  EXPECT_NE(std::string::npos, text.find("\nSAMP_NUM= \nCHAN_NUM= \n"));
}

TEST(Corrgen, LongestPossibleTextFitsTheDocumentedBuffer) {
  // Every field at its widest: unterminated names, extreme numbers, all slots
  // in use with the longest names, DPC numbers up to 119 (the largest that
  // numbers a line).
  auto c = std::make_unique<CorrType>();
  // This zeroes padding and every field not set below.
  std::memset(c.get(), 0, sizeof(CorrType));
  // The version is filled with no terminator, so the writer must stop at the field's end.
  std::memset(c->version, 'V', sizeof c->version);
  for (auto &b : c->bandname) std::memcpy(b, "ABCDEFGH", 8);
  for (auto &a : c->antenna) {
    std::memcpy(a.name, "WXYZ", 4);
    a.bx = a.by = a.bz = -DBL_MAX;
    a.d0[0] = a.d0[1] = -DBL_MAX;
  }
  // Entry i numbers line MAX_SAMPS-1-i, so each line is filled once, in reverse, and entry 0 gives
  // SMP119.
  for (int i = 0; i < MAX_SAMPS; ++i) c->sampler[i] = {31, 3, 255, static_cast<unsigned char>(MAX_SAMPS - 1 - i)};
  for (auto &bl : c->baseline) bl.samp[0] = bl.samp[1] = {31, 3, 255, 255};
  c->corrpar.macs = c->corrpar.channels = c->corrpar.pols = INT32_MIN;
  c->corrpar.sta = c->corrpar.statime = INT32_MIN;
  c->corrpar.clock = -FLT_MAX;
  c->daspar.samplers = MAX_SAMPS;
  c->daspar.baselines = MAX_BASE;
  c->daspar.channels = MAX_CHANS;
  c->daspar.avf = INT32_MIN;
  c->daspar.t_unit = -DBL_MAX;
  // Even entries are i*31, at most 31682 for i up to 1022 and so inside int16; odd entries are
  // -32768.
  for (int i = 0; i < MAX_CHANS; ++i) c->daspar.chan_num[i] = static_cast<int16_t>(i % 2 ? -32768 : i * 31);

  testing::internal::CaptureStderr();
  const std::string text = render(corrgen, *c);
  testing::internal::GetCapturedStderr();
  // 31 is the length of the expected tail: 10 for "} Corrsel\n", 4 for "*  \n" and 17 for the end
  // line.
  ASSERT_GE(text.size(), 31u);
  EXPECT_EQ("} Corrsel\n*  \nEND_OF_HEADER   \n", text.substr(text.size() - 31));
  // No section was cut short.
  EXPECT_NE(std::string::npos, text.find("} Antenna\n*   \n{ Bandnames.def \n"));
  EXPECT_NE(std::string::npos, text.find("} Sampler\n*   \n{ Baseline.def \n"));
  EXPECT_NE(std::string::npos, text.find("} Baseline\n*   \n{ Corrsel.def \n"));
  EXPECT_EQ(MAX_SAMPS, count_lines_starting(text, "SMP"));
  EXPECT_EQ(MAX_BASE, count_lines_starting(text, "BAS"));
  // Names stop at the end of their fields.
  EXPECT_NE(std::string::npos, text.find("\nVERSION = " + std::string(32, 'V') + "     \n"));
  EXPECT_NE(std::string::npos, text.find("\nBAND00  = ABCDEFGH\n"));
  EXPECT_NE(std::string::npos, text.find("\nSMP119  = WXYZ ABCDEFGH 255\n"));
  EXPECT_NE(std::string::npos, text.find("\nBAS000  = 31 03 31 03  255  255  WXYZ ABCDEFGH  WXYZ ABCDEFGH\n"));
}

TEST(Corrgen, NullArgumentsWriteNothing) {
  // buf starts as "abc", so the check shows that a null record still leaves an empty string.
  char buf[4] = "abc";
  EXPECT_EQ(0, corrgen(nullptr, buf));
  EXPECT_EQ('\0', buf[0]);
  const auto c = make_corr(fixture::sample_corr());
  // A null buffer also gives 0, as does a null scan record for put_scanpar.
  EXPECT_EQ(0, corrgen(c.get(), nullptr));
  EXPECT_EQ(0, put_scanpar(0, nullptr, buf));
}

} // namespace
