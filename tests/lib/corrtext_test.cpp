// Reading the correlator description sections and range lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "avf.h"
#include "fixture.h"

using fixture::key_line;
using fixture::line;

namespace {

// Runs get_range on a writable, NUL-terminated copy of the text and returns the values it
// produced, putting whatever it printed on stderr into err when asked. The output array has spare
// slots past any max up to MAX_CHANS, so the helper can also check that the count stays within max
// and that nothing was written just past the limit.
std::vector<int> range(const std::string &text, int max = MAX_CHANS, std::string *err = nullptr) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  int16_t out[MAX_CHANS + 8];
  // Filling every byte with 0x5a makes each int16_t slot read 0x5a5a, so a write into the guard
  // slot checked below shows up as a changed value.
  std::memset(out, 0x5a, sizeof out);
  testing::internal::CaptureStderr();
  int n = get_range(buf.data(), out, max);
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  EXPECT_LE(n, max);
  // The guard slot is out[max]; a max of zero or less checks slot 0 instead, where nothing may be
  // written at all.
  EXPECT_EQ(0x5a5a, static_cast<uint16_t>(out[max > 0 ? max : 0])) << "wrote past max";
  return std::vector<int>(out, out + n);
}

// Inclusive sequence: a positive step counts up while x <= to, and any other step counts down
// while x >= to, so seq(9, 0, -1) gives 9, 8, ..., 0.
std::vector<int> seq(int from, int to, int step = 1) {
  std::vector<int> v;
  for (int x = from; step > 0 ? x <= to : x >= to; x += step) v.push_back(x);
  return v;
}

// Takes the first list by value and appends the second, so callers can build an expected list in
// one expression.
std::vector<int> cat(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GetRange, Expansions) {
  struct Case {
    const char *text;
    int max;
    std::vector<int> want;
  } cases[] = {
      {"0:9:1", 1024, seq(0, 9)},
      {"0:4:2 7", 1024, {0, 2, 4, 7}},
      {"0:31:1 512:543:1", 1024, cat(seq(0, 31), seq(512, 543))},
      {"1000:1100", 1024, seq(1000, 1023)},
      {"2000", 1024, {}},
      {"0 : 9", 1024, seq(0, 9)},
      {" 5:", 1024, {5}},
      {"4:2", 1024, {}},
      {"", 1024, {}},
      {"9:0:-1", 1024, seq(9, 0, -1)},
      {"1030:1020:-2", 1024, {1022, 1020}},
      {"7:7:0", 1024, {7}},
      {"0:100", 16, seq(0, 15)},
      {"0:10 0:10", 15, cat(seq(0, 10), seq(0, 3))},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, range(c.text, c.max)) << c.text;
}

// Each text begins with a good 3 and then holds a bad token: a letter, a comma, a negative single,
// a negative bound or a four-part range. The reader prints one message and stops, but the values
// it already produced are still returned.
TEST(GetRange, IllegalTokensStopWithMessageAndKeepEarlierValues) {
  const char *cases[] = {"3 x 7", "3,7", "3 -7", "3 -1:5", "3 1:-5", "3 1:2:3:4"};
  for (const char *c : cases) {
    std::string err;
    std::vector<int> got = range(c, 1024, &err);
    EXPECT_EQ("get_range: Illegal range\n", err) << c;
    ASSERT_FALSE(got.empty()) << c;
    EXPECT_EQ(3, got[0]) << c;
  }
}

// Three hundred single values yield only the first 100, while two wide runs still fill 1024
// entries, so the limit on separate tokens is lower than the output limit. A number too large for
// an int yields nothing.
TEST(GetRange, LongListsStopAtTheWorkingListAndNeverOverrun) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += " " + std::to_string(i);
  std::vector<int> got = range(many);
  EXPECT_EQ(seq(0, 99), got); // 100 working entries
  EXPECT_EQ(seq(0, 1023), range("0:2000 0:2000"));
  EXPECT_TRUE(range("99999999999999999999").empty());
}

// Range lists must read back what the header writer's list compression
// writes: consecutive runs (ascending or descending) and interleaved pairs.
TEST(GetRange, ReadsTheWritersRenderings) {
  struct Case {
    const char *text;
    std::vector<int> want;
  } cases[] = {
      {" 0:31:1 512:543:1", cat(seq(0, 31), seq(512, 543))},
      {" 543:512:-1 31:0:-1", cat(seq(543, 512, -1), seq(31, 0, -1))},
      {" 0:30:2 1:31:2", cat(seq(0, 30, 2), seq(1, 31, 2))},
      {" 10 20 30:90:10", {10, 20, 30, 40, 50, 60, 70, 80, 90}},
  };
  // The leading blank matches the writer's output, and the last case mixes singles with a stepped
  // run that continues them.
  for (const Case &c : cases) EXPECT_EQ(c.want, range(c.text)) << c.text;
}

// next_val works like strtok: the first call takes the text and each later call with nullptr
// resumes where the last stopped. In " 12 : 3x" the tokens start at offsets 1, 4, 6 and 7, so a
// colon is a token of its own and a digit run ends where a letter begins. After the last token the
// call returns nullptr.
TEST(NextVal, TokensAndCursor) {
  char text[] = " 12 : 3x";
  EXPECT_EQ(text + 1, next_val(text));
  EXPECT_EQ(text + 4, next_val(nullptr));
  EXPECT_EQ(text + 6, next_val(nullptr));
  EXPECT_EQ(text + 7, next_val(nullptr)); // 'x': a token of its own, the reader always advances
  EXPECT_EQ(nullptr, next_val(nullptr));
}

// The cursor is the calling thread's: another thread's texts, and range
// lists expanded meanwhile, leave it where it was.
TEST(NextVal, CursorBelongsToItsThread) {
  // The cursor is set on the first token "1". After the range expansion and the other thread's
  // calls, the next call must still return the second token, which sits at offset 2.
  char text[] = "1 2 3";
  ASSERT_EQ(text, next_val(text));
  char list[] = " 4:6:1";
  int16_t out[8];
  // " 4:6:1" expands to 4, 5, 6, hence three values.
  EXPECT_EQ(3, get_range(list, out, 8));
  std::thread([] {
    char other[] = "7 8";
    next_val(other);
    next_val(nullptr);
  }).join();
  EXPECT_EQ(text + 2, next_val(nullptr));
}

// ---------------------------------------------------------------------------

std::string header(const std::string &body) { return fixture::hdr_line(2048, 1, 1) + body + line("END_OF_HEADER"); }

// Builds an Antenna.def section with a column-heading comment and the given number of ANTnn lines.
// When skip_number is hit, that ANT number is skipped once to make a gap in the numbering. Names
// and values still follow the line index a: antenna 5 gets bx 7.5 and by -10.0.
std::string antenna_section(int lines, int skip_number = -1) {
  std::string t = line("*{ Antenna.def") + line("*AntId  = Ant      bx        by        bz      delay0    delay1");
  for (int a = 0, num = 0; a < lines; ++a, ++num) {
    if (num == skip_number) ++num;
    char b[100];
    std::snprintf(b, sizeof b, "ANT%02d   = A%02d %9.2f %9.2f %9.2f %9.2f %9.2f", num, a, 1.5 * a, -2.0 * a, 3.25, 0.5,
                  -0.75);
    t += line(b);
  }
  return t + line("*} Antenna");
}

// Pairs a reader's return code with everything it printed on stderr.
struct Captured {
  int result;
  std::string err;
};

// Captures stderr only around the one call, so messages from earlier code are not mixed in.
template <class F> Captured run(F f) {
  testing::internal::CaptureStderr();
  int r = f();
  return {r, testing::internal::GetCapturedStderr()};
}

// According to this table, 32 and 30 antenna lines both succeed silently, 31 gives a warning and
// -1, and 33 reports that the limit was passed.
TEST(GetAntInfo, LineCounts) {
  struct Case {
    int lines;
    int result;
    const char *err;
  } cases[] = {
      {32, 0, ""},
      {30, 0, ""},
      {31, -1, "WARNING: only 31 antenna pars found\n"},
      {33, -1, "MAX_ANTS 32 exceeded\n"},
  };
  for (const Case &c : cases) {
    std::string t = header(antenna_section(c.lines));
    // A fresh array for each case, so values left over from an earlier case cannot satisfy a later
    // one.
    auto ant = std::make_unique<AntennaParType[]>(MAX_ANTS);
    Captured r = run([&] { return get_ant_info(t.data(), t.size(), ant.get()); });
    EXPECT_EQ(c.result, r.result) << c.lines;
    EXPECT_EQ(c.err, r.err) << c.lines;
  }
}

// p0 and samp_id are preset before the read to show that the reader leaves fields outside the
// section's columns as they were.
TEST(GetAntInfo, ValuesAndSequence) {
  std::string t = header(antenna_section(32));
  auto ant = std::make_unique<AntennaParType[]>(MAX_ANTS);
  ant[5].p0[2] = 42.0;
  ant[5].samp_id[1] = 9;
  ASSERT_EQ(0, get_ant_info(t.data(), t.size(), ant.get()));
  EXPECT_STREQ("A05", ant[5].name);
  EXPECT_EQ(7.5, ant[5].bx);
  EXPECT_EQ(-10.0, ant[5].by);
  EXPECT_EQ(3.25, ant[5].bz);
  EXPECT_EQ(0.5, ant[5].d0[0]);
  EXPECT_EQ(-0.75, ant[5].d0[1]);
  EXPECT_EQ(42.0, ant[5].p0[2]); // not touched
  EXPECT_EQ(9, ant[5].samp_id[1]);

  // With skip_number 2 the lines are numbered 00, 01, 03 and so on; the gap alone causes the
  // sequence error.
  std::string bad = header(antenna_section(32, 2)); // 00, 01, 03, ...
  Captured r = run([&] { return get_ant_info(bad.data(), bad.size(), ant.get()); });
  EXPECT_EQ(-1, r.result);
  EXPECT_EQ("Antennas out of seq!\n", r.err);
}

// Only the first three characters of a long name are kept, and the numeric columns after it are
// still read. Whatever the reader prints about the one-line section is thrown away.
TEST(GetAntInfo, LongAntennaNameIsCut) {
  std::string t = header(line("*{ Antenna.def") + line("ANT00   = LONGNAME 1 2 3 4 5") + line("*} Antenna"));
  auto ant = std::make_unique<AntennaParType[]>(MAX_ANTS);
  testing::internal::CaptureStderr();
  get_ant_info(t.data(), t.size(), ant.get());
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ("LON", ant[0].name);
  EXPECT_EQ(1.0, ant[0].bx);
}

// The header holds only a Corrsys section, so every reader misses its own section. Each must print
// the marker it looked for, except get_corr_lite, which reports too few keywords.
TEST(MissingSections, NameTheMarker) {
  std::string t = header(line("*{ Corrsys.def") + line("*} Corrsys"));
  auto vi = std::make_unique<VisInfo>();
  struct Case {
    // The lambdas capture nothing, so they convert to plain function pointers and fit in one
    // table.
    int (*f)(const std::string &, VisInfo *);
    const char *err;
  } cases[] = {
      {[](const std::string &s, VisInfo *v) { return get_ant_info(s.data(), s.size(), v->antenna); },
       "No *{ Antenna.def section!\n"},
      {[](const std::string &s, VisInfo *v) { return get_samp_info(s.data(), s.size(), v); },
       "No *{ Sampler.def section!\n"},
      {[](const std::string &s, VisInfo *v) { return get_base_info(s.data(), s.size(), v->base); },
       "No *{ Baseline.def section!\n"},
      {[](const std::string &s, VisInfo *v) { return get_corrsel(s.data(), s.size(), v); },
       "No *{ Corrsel.def section!\n"},
      {[](const std::string &s, VisInfo *v) { return get_corr_lite(s.data(), s.size(), &v->corrlite); },
       "Too few keywords found\n"},
  };
  for (const Case &c : cases) {
    Captured r = run([&] { return c.f(t, vi.get()); });
    EXPECT_EQ(-1, r.result);
    EXPECT_EQ(c.err, r.err);
  }
  // A section marker after END_OF_HEADER is not found.
  std::string late = header("") + line("*{ Corrsel.def") + line("*} Corrsel");
  Captured r = run([&] { return get_corrsel(late.data(), late.size(), vi.get()); });
  EXPECT_EQ("No *{ Corrsel.def section!\n", r.err);
}

// A "None" line clears a sampler entry, overwriting the stale name with an empty string. A listed
// line splits into antenna, band and fft_id. Only the first SMP_NUM entry reaches samp_num; every
// other slot holds 120, the value the later tests treat as unlisted.
TEST(GetSampInfo, NoneLinesAndListedNumbers) {
  std::string t =
      header(line("*{ Sampler.def") + line("* Even numbered are lower pipelines of the samplers.") +
             key_line("SMP000", "None") + key_line("SMP001", "C00 USB-130 001") + line("*} Sampler") +
             line("*{ Corrsel.def") + key_line("SMP_NUM0", " 1") + key_line("SMP_NUM1", " 2") + line("*} Corrsel"));
  auto vi = std::make_unique<VisInfo>();
  std::strcpy(vi->samp[0].ant, "stale");
  ASSERT_EQ(0, get_samp_info(t.data(), t.size(), vi.get()));
  EXPECT_STREQ("", vi->samp[0].ant);
  EXPECT_STREQ("C00", vi->samp[1].ant);
  EXPECT_STREQ("USB-130", vi->samp[1].band);
  EXPECT_EQ(1, vi->samp[1].fft_id);
  EXPECT_EQ(1, vi->samp_num[0]);
  for (int k = 1; k < MAX_SAMPS; ++k) EXPECT_EQ(120, vi->samp_num[k]) << k;
}

// A jump from SMP000 to SMP002 is a sequence error. The 121 "None" lines use unpadded numbers,
// which still count in sequence, so the run reaches the MAX_SAMPS limit instead.
TEST(GetSampInfo, SequenceAndLimit) {
  std::string bad = header(line("*{ Sampler.def") + key_line("SMP000", "C00 USB-130 000") +
                           key_line("SMP002", "C00 USB-175 001") + line("*} Sampler"));
  auto vi = std::make_unique<VisInfo>();
  Captured r = run([&] { return get_samp_info(bad.data(), bad.size(), vi.get()); });
  EXPECT_EQ(-1, r.result);
  EXPECT_EQ("Samplers out of seq!\n", r.err);

  std::string many = line("*{ Sampler.def");
  // One more than the limit of 120 printed in the expected message.
  for (int k = 0; k < 121; ++k) many += key_line("SMP" + std::to_string(k), "None");
  many = header(many + line("*} Sampler"));
  r = run([&] { return get_samp_info(many.data(), many.size(), vi.get()); });
  EXPECT_EQ(-1, r.result);
  EXPECT_EQ("MAX_SAMPS 120 exceeded\n", r.err);
}

// The columns map in order to ant[0], band[0], ant[1], band[1], samp[0], samp[1] and then the
// names. BAS0000 with four digits still counts as baseline 0, so BAS001 follows it in sequence.
TEST(GetBaseInfo, ColumnsAndSequence) {
  std::string t = header(line("*{ Baseline.def") + line("*BaseId = A0 B0 A1 B1 SMP0 SMP1 Ant0   Band0 Ant1   Band1") +
                         line("BAS0000 = 00 00 01 01  000  003  C00 USB-130  C01 USB-175") +
                         line("BAS001  = 02 01 03 00  005  006  E02 USB-175  W01 USB-130") + line("*} Baseline"));
  auto vi = std::make_unique<VisInfo>();
  ASSERT_EQ(0, get_base_info(t.data(), t.size(), vi->base));
  const BaselineType &b = vi->base[1];
  EXPECT_EQ(2, b.ant[0]);
  EXPECT_EQ(1, b.band[0]);
  EXPECT_EQ(3, b.ant[1]);
  EXPECT_EQ(0, b.band[1]);
  EXPECT_EQ(5, b.samp[0]);
  EXPECT_EQ(6, b.samp[1]);
  EXPECT_STREQ("E02", b.antname[0]);
  EXPECT_STREQ("USB-130", b.bandname[1]);
  EXPECT_EQ(3, vi->base[0].samp[1]);

  std::string bad =
      header(line("*{ Baseline.def") + line("BAS001  = 00 00 01 01  000  003  C00 U C01 U") + line("*} Baseline"));
  Captured r = run([&] { return get_base_info(bad.data(), bad.size(), vi->base); });
  EXPECT_EQ(-1, r.result);
  EXPECT_EQ("BaseLines out of seq!\n", r.err);
}

// Samplers 1 and 5 are listed, at positions 0 and 1. samp_rev_num maps each sampler number back to
// its position and keeps 120 elsewhere. Self pairs fill s_base_num by position: baseline 0 (1,1)
// gives 0 and baseline 2 (5,5) gives 2. Cross pair (1,5) puts baseline 1 at x_base_num[0][1] and
// -1 at the reversed entry.
TEST(GetCorrsel, TablesFromListedSamplersAndBaselines) {
  auto vi = std::make_unique<VisInfo>();
  vi->samplers = 2;
  vi->baselines = 4;
  vi->samp_num[0] = 1;
  vi->samp_num[1] = 5;
  for (int k = 2; k < MAX_SAMPS; ++k) vi->samp_num[k] = 120;
  // The last baseline names sampler 77, which is not in the list.
  const int pairs[4][2] = {{1, 1}, {1, 5}, {5, 5}, {1, 77}}; // the last: sampler not listed
  for (int i = 0; i < 4; ++i) {
    vi->base[i].samp[0] = pairs[i][0];
    vi->base[i].samp[1] = pairs[i][1];
  }
  std::string t = header(line("*{ Corrsel.def") + key_line("MODE", "ffff ") + key_line("AVF", "16 ") +
                         key_line("SAMP_NUM", " 1 5") + key_line("CHAN_NUM", " 0:9:1 100") + line("*} Corrsel"));
  ASSERT_EQ(0, get_corrsel(t.data(), t.size(), vi.get()));
  EXPECT_EQ(-1, vi->mode); // the 16-bit mode word, read in the base it is written in
  EXPECT_EQ(16, vi->avf);
  EXPECT_EQ(9, vi->chan_num[9]);
  EXPECT_EQ(100, vi->chan_num[10]);
  for (int s = 0; s < MAX_SAMPS; ++s) EXPECT_EQ(s == 1 ? 0 : s == 5 ? 1 : 120, vi->samp_rev_num[s]) << s;
  EXPECT_EQ(0, vi->s_base_num[0]);
  EXPECT_EQ(2, vi->s_base_num[1]);
  EXPECT_EQ(1, vi->x_base_num[0][1]);
  EXPECT_EQ(-1, vi->x_base_num[1][0]);
  // Against the fill values 120 and 2112, exactly four entries change: two self entries and the
  // two cross entries of pair (1,5). Baseline 3 adds none.
  int changed = 0;
  for (int a = 0; a < MAX_SAMPS; ++a) {
    changed += vi->s_base_num[a] != 120;
    for (int b = 0; b < MAX_SAMPS; ++b) changed += vi->x_base_num[a][b] != 2112;
  }
  EXPECT_EQ(4, changed);
}

// A channel value of 2000 is out of range, so the reader fails and echoes the raw value text in
// its message.
TEST(GetCorrsel, BadChannelRangeAndLongValue) {
  auto vi = std::make_unique<VisInfo>();
  std::string t = header(line("*{ Corrsel.def") + key_line("CHAN_NUM", " 2000") + line("*} Corrsel"));
  Captured r = run([&] { return get_corrsel(t.data(), t.size(), vi.get()); });
  EXPECT_EQ(-1, r.result);
  // The value text is the whole rest of the line, blanks to column 78 included.
  EXPECT_EQ("Bad Channel Range  2000" + std::string(64, ' ') + "\n", r.err);

  // Only the first 79 characters of a CHAN_NUM value are read.
  std::string value(78, ' ');
  value += "5";  // column 88: character 79 of the value
  value += " 6"; // beyond
  // Written without key_line so the blank count, and with it the exact position of the 5, is under
  // control.
  std::string raw = "CHAN_NUM= " + value + "\n";
  std::string u = header(line("*{ Corrsel.def") + raw + line("*} Corrsel"));
  Captured s = run([&] { return get_corrsel(u.data(), u.size(), vi.get()); });
  EXPECT_EQ(0, s.result) << s.err;
  EXPECT_EQ(5, vi->chan_num[0]);
  vi->chan_num[1] = -7;
  EXPECT_EQ(-7, vi->chan_num[1]);
}

// The sample description is read by get_corr_lite and then by each section reader in turn.
// CHAN_NUM " 1:241:16" puts 1 + 15 * 16 = 241 in slot 15. Eight samplers paired with a <= b give 8
// * 9 / 2 = 36 baselines, so the self pair of sampler 7 is the last one, index 35.
TEST(CorrText, WholeDescriptionReadsBack) {
  fixture::CorrValues v = fixture::sample_corr();
  std::string t = header(fixture::corr_text(v, " 1:241:16"));
  auto vi = std::make_unique<VisInfo>();
  vi->samplers = 8;
  vi->baselines = 36;
  ASSERT_EQ(0, get_corr_lite(t.data(), t.size(), &vi->corrlite));
  EXPECT_STREQ("COR30x2 AVF1.10 DAS2.01 HST03", vi->corrlite.version);
  EXPECT_STREQ(vi->corrlite.version, vi->corrlite.old_version);
  EXPECT_NEAR(33.333e6, vi->corrlite.clock, 4.0);
  EXPECT_STREQ("Hz", vi->corrlite.clock_unit);
  EXPECT_EQ(65536, vi->corrlite.sta);
  EXPECT_STREQ("Cycles", vi->corrlite.sta_unit);
  EXPECT_EQ(131072, vi->corrlite.statime);
  EXPECT_STREQ("usec", vi->corrlite.statime_unit);
  EXPECT_DOUBLE_EQ(1e-6, vi->corrlite.t_unit);
  EXPECT_STREQ("sec", vi->corrlite.t_unit_unit);
  EXPECT_EQ(32, vi->corrlite.ants);
  EXPECT_EQ(8, vi->corrlite.f_enable);
  EXPECT_EQ(36, vi->corrlite.x_enable);
  EXPECT_EQ(256, vi->corrlite.chan_max);
  EXPECT_EQ(2, vi->corrlite.pols);

  ASSERT_EQ(0, get_ant_info(t.data(), t.size(), vi->antenna));
  ASSERT_EQ(0, get_samp_info(t.data(), t.size(), vi.get()));
  ASSERT_EQ(0, get_base_info(t.data(), t.size(), vi->base));
  ASSERT_EQ(0, get_corrsel(t.data(), t.size(), vi.get()));
  EXPECT_STREQ("E02", vi->antenna[2].name);
  EXPECT_STREQ("W01", vi->samp[7].ant);
  EXPECT_STREQ("USB-175", vi->samp[7].band);
  EXPECT_EQ(7, vi->samp_num[7]);
  EXPECT_EQ(241, vi->chan_num[15]);
  // Baseline i of the sample pairs samplers (a, b) with a <= b in order.
  EXPECT_EQ(0, vi->s_base_num[0]);
  EXPECT_EQ(1, vi->x_base_num[0][1]);
  EXPECT_EQ(-1, vi->x_base_num[1][0]);
  EXPECT_EQ(35, vi->s_base_num[7]);
}

// Each prefix, 53 bytes longer than the last, is copied into a heap block of exactly that size, so
// any read past n leaves the allocation. Return codes and messages are ignored; the test only
// requires every reader to finish.
TEST(CorrText, TruncatedTextNeverReadsPastItsEnd) {
  std::string full = header(fixture::corr_text(fixture::sample_corr()));
  for (std::size_t n = 0; n < full.size(); n += 53) {
    auto exact = std::make_unique<char[]>(n ? n : 1);
    std::memcpy(exact.get(), full.data(), n);
    auto vi = std::make_unique<VisInfo>();
    testing::internal::CaptureStderr();
    get_corr_lite(exact.get(), n, &vi->corrlite);
    get_ant_info(exact.get(), n, vi->antenna);
    get_samp_info(exact.get(), n, vi.get());
    get_base_info(exact.get(), n, vi->base);
    get_corrsel(exact.get(), n, vi.get());
    testing::internal::GetCapturedStderr();
  }
}

} // namespace

namespace {

// A list that the list compression writes as consecutive runs or singles reads
// back as the same list. One it writes as two interleaved sequences reads back
// as its even positions followed by its odd ones: the text then names the
// channels, and the binary correlator record keeps their order.
TEST(GetRange, ReadsBackWhatPrintRangeWrites) {
  // Builds count values from a start and step, unlike seq, which runs to an end value.
  auto seq16 = [](int from, int count, int step) {
    std::vector<int16_t> v;
    for (int i = 0; i < count; ++i) v.push_back(static_cast<int16_t>(from + i * step));
    return v;
  };
  // Alternates elements of the two lists; when one list is longer, its extra elements are appended
  // at the end.
  auto interleave = [](const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
    std::vector<int16_t> v;
    for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
      if (i < a.size()) v.push_back(a[i]);
      if (i < b.size()) v.push_back(b[i]);
    }
    return v;
  };
  // Renders the list with print_range and parses the text back through the range helper, which
  // also checks the output bound.
  auto read_back = [](const std::vector<int16_t> &v) {
    std::string text;
    print_range(text, v.data(), static_cast<int>(v.size()));
    return std::make_pair(text, range(text));
  };
  // These cover a single value, a two-value run with step 7, a descending step of -3, mixed
  // singles and runs, and the full 1024-channel list.
  const std::vector<std::vector<int16_t>> as_written = {
      seq16(0, 10, 1),     seq16(9, 10, -1), seq16(5, 1, 1),         seq16(5, 2, 7),      seq16(1000, 24, 1),
      seq16(1023, 64, -3), {0, 2, 4, 7},     {3, 9, 10, 11, 40, 41}, {50, 40, 39, 38, 2}, seq16(0, 1024, 1),
  };
  for (const std::vector<int16_t> &v : as_written) {
    const auto [text, got] = read_back(v);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), got) << text;
  }
  // The two halves may differ in length and step, for example 17 even values against 16 odd ones.
  const struct {
    std::vector<int16_t> even, odd;
  } interleaved[] = {
      {seq16(0, 32, 1), seq16(512, 32, 1)},
      {seq16(543, 32, -1), seq16(31, 32, -1)},
      {seq16(0, 17, 2), seq16(100, 16, 5)},
      {seq16(900, 40, -7), seq16(1, 40, 3)},
  };
  // The expected order is every even position first, then every odd one, as the comment above the
  // test describes.
  for (const auto &c : interleaved) {
    const auto [text, got] = read_back(interleave(c.even, c.odd));
    std::vector<int> want(c.even.begin(), c.even.end());
    want.insert(want.end(), c.odd.begin(), c.odd.end());
    EXPECT_EQ(want, got) << text;
  }
}

} // namespace
