// Writing global and scan headers: lines, record counts, binary blocks, the
// host description, and headers that read back as they were read.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "avf.h"
#include "diag.h"
#include "fixture.h"
#include "tempfile.h"

using fixture::Bytes;
using fixture::Order;

namespace {

// Builds a whole test file image: the fixture's global header, then a first scan header in the
// same byte order and with the record length the key layout gives, so a reader that seeks past the
// global records lands on the scan header.
Bytes file_of(const fixture::GlobalDescription &g, const fixture::ScanDescription &s = {}) {
  Bytes f = fixture::global_header(g);
  fixture::append(f, fixture::scan_header(s, g.order, g.keys.layout.recl()));
  return f;
}

// The scan table gets one entry and scans is set to 1 because read_file and the writers all work
// on scan index 0; without the entry stab[0] would not exist.
std::unique_ptr<AvfInfo> new_info() {
  auto info = std::make_unique<AvfInfo>();
  info->stab = std::make_unique<ScanHdrTab[]>(1);
  info->scans = 1;
  return info;
}

// Reads the global header and the first scan header of a file into info.
int read_file(const Bytes &file, AvfInfo *info, std::string *err = nullptr) {
  fixture::TempFile t(file);
  fixture::File f = t.open();
  // Standard error is captured across both reads, so a message from either reader reaches the
  // caller's err string, or is dropped when err is null.
  testing::internal::CaptureStderr();
  int r = get_avf_hdr(f.get(), info);
  if (r == 0) {
    // The scan header begins after lrecs global records of recl bytes each, e.g. 28 records of
    // 2048 bytes put it at byte 57344; the cast to off_t makes the product in file-offset width
    // rather than int, and this runs only once get_avf_hdr has filled lrecs and recl.
    fseeko(f.get(), static_cast<off_t>(info->lrecs) * info->recl, SEEK_SET);
    r = get_scan_hdr(f.get(), info, 0);
  }
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return r;
}

// An AvfInfo as read from the fixture's sample file.
std::unique_ptr<AvfInfo> sample_info(const fixture::GlobalDescription &g = {}, const fixture::ScanDescription &s = {}) {
  auto info = new_info();
  std::string err;
  // EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
  // returning void; a failed read still returns the partly filled info, and the captured message
  // is printed with the failure.
  EXPECT_EQ(0, read_file(file_of(g, s), info.get(), &err)) << err;
  return info;
}

// What one writer call produced: its return value, the bytes of the file it wrote, and whatever it
// printed to standard error.
struct Written {
  int result = -7;
  Bytes bytes;
  std::string err;
};

Written write_global(AvfInfo *info) {
  fixture::TempFile t;
  Written w;
  {
    // The handle lives in an inner scope that ends before t.read(), so the bytes are read back
    // only after the handle is gone.
    fixture::File f = t.open("wb");
    testing::internal::CaptureStderr();
    w.result = write_hdr(info, f.get());
    w.err = testing::internal::GetCapturedStderr();
  }
  w.bytes = t.read();
  return w;
}

// Writes one scan header to an empty temporary file; r defaults to the scan record of the first
// table entry, and a test passes its own copy when it must compare against the record as it was
// before the call.
Written write_one_scan(AvfInfo *info, int scanno, const char *date, const ScanInfoType *r = nullptr) {
  fixture::TempFile t;
  Written w;
  {
    fixture::File f = t.open("wb");
    testing::internal::CaptureStderr();
    w.result = write_scan(r ? r : &info->stab[0].scan, info, scanno, date, f.get());
    w.err = testing::internal::GetCapturedStderr();
  }
  w.bytes = t.read();
  return w;
}

// Returns line i of a text made of 80-byte lines, or the marker "<past end>" when the line is not
// wholly inside b; with 160 bytes, i = 1 covers bytes 80..159 and i = 2 gives the marker, so a
// comparison fails readably instead of reading past the buffer.
std::string line_at(const Bytes &b, std::size_t i) {
  if ((i + 1) * 80 > b.size()) return "<past end>";
  return std::string(b.begin() + static_cast<long>(i * 80), b.begin() + static_cast<long>((i + 1) * 80));
}

// Index of the first 80-byte line that begins with `start`, or -1.
long find_line(const Bytes &b, const std::string &start, std::size_t limit) {
  // Only whole lines that end at or before limit are examined.
  for (std::size_t i = 0; (i + 1) * 80 <= limit; ++i)
    if (line_at(b, i).compare(0, start.size(), start) == 0) return static_cast<long>(i);
  return -1;
}

// ---------------------------------------------------------------------------

TEST(MachineSpec, DescribesThisHost) {
#if defined(__x86_64__) && defined(__linux__)
  MachineSpecType m{};
  GetMachineSpec(&m);
  // Entries follow the order char, short, int, long, float, double; long is 8 bytes under the LP64
  // model of 64-bit Linux, which is why the fourth size and alignment are 8.
  const int32_t size[] = {1, 2, 4, 8, 4, 8};
  const int32_t align[] = {1, 2, 4, 8, 4, 8};
  for (int i = 0; i < BaseTypes; ++i) {
    EXPECT_EQ(size[i], m.type_size[i]) << i;
    EXPECT_EQ(align[i], m.type_align[i]) << i;
  }
  // Two's complement integers, IEEE floats and little-endian byte order are those of x86-64.
  EXPECT_EQ(1, m.twos_comp);
  EXPECT_EQ(1, m.float_ieee);
  EXPECT_EQ(0, m.big_endian);
  EXPECT_EQ(0, std::memcmp(&m, &MachineSpec, sizeof m)); // the description every thread reads
#else
  GTEST_SKIP() << "expected values are those of 64-bit x86 Linux";
#endif
}

// Each case gives a text and the 80-byte line expected after fill_line: short text is padded with
// blanks, embedded newlines become blanks ("a\nb\n" gives "a b "), 79 characters fill the line
// exactly, and longer text is cut to 79, the newline always in the last byte.
TEST(FillLine, EightyBytesEndingInNewline) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", std::string(79, ' ') + "\n"},
      {"RECL    = 2048", "RECL    = 2048" + std::string(65, ' ') + "\n"},
      {"a\nb\n", "a b " + std::string(75, ' ') + "\n"},
      {std::string(78, 'x'), std::string(78, 'x') + " \n"},
      {std::string(79, 'x'), std::string(79, 'x') + "\n"},
      {std::string(120, 'y'), std::string(79, 'y') + "\n"},
  };
  for (const Case &c : cases) {
    // The buffer is prefilled with '#' so any byte fill_line writes after the line shows up in the
    // check on buf[80].
    std::vector<char> buf(200, '#');
    // size() + 1 copies the terminating NUL too, since fill_line is handed a NUL-terminated string
    // in the buffer it pads.
    std::memcpy(buf.data(), c.text.c_str(), c.text.size() + 1);
    char *next = fill_line(buf.data());
    // fill_line returns the position just past the 80-byte line, where a following line would
    // start.
    EXPECT_EQ(buf.data() + 80, next);
    EXPECT_EQ(c.want, std::string(buf.data(), 80)) << c.text;
    // Texts of 80 or more characters already occupy buf[80] themselves, so the untouched-byte
    // check applies only to shorter ones.
    if (c.text.size() < 80) {
      EXPECT_EQ('#', buf[80]) << "nothing written past the line";
    }
  }
}

TEST(FillLine, GetlnStopsAtNewlineAndEnd) {
  const std::string text = "first\nsecond line\nlast";
  const char *end = text.data() + text.size();
  // With 8 bytes the buffer holds at most 7 characters and a terminator, which is why "second
  // line" comes back as "second ".
  char line[8];
  const char *p = getln(line, sizeof line, text.data(), end);
  EXPECT_STREQ("first", line);
  // "first\n" is 6 bytes, so the next line starts at offset 6; "second line\n" adds 12, giving 18
  // after the second call.
  ASSERT_EQ(text.data() + 6, p);
  p = getln(line, sizeof line, p, end);
  EXPECT_STREQ("second ", line); // cut to the buffer, the rest of the line skipped
  ASSERT_EQ(text.data() + 18, p);
  // The last line has no newline: getln still copies "last" but returns null to mark the end of
  // the text.
  EXPECT_EQ(nullptr, getln(line, sizeof line, p, end));
  EXPECT_STREQ("last", line);
}

TEST(FillLine, CopyTextPrefixesSectionLinesAndDropsIndentedOnes) {
  // The source mixes brace section lines, a keyword line with trailing blanks, lines indented by
  // blanks or a tab, a comment line, a line of '*' and two blanks, a 91-byte line, and a last line
  // without a newline.
  const std::string src = "{ Corrsys.def\nVERSION = X     \n  indented\n\tTab\n* comment\n} Corrsys\n*  \n"
                          "{" +
                          std::string(90, 'z') + "\nno newline at end";
  std::vector<char> out(20 * 80, '#');
  char *pos = out.data();
  copy_text_ln(src.data(), src.data() + src.size(), &pos, out.data() + out.size());
  // Traced through the source: brace lines gain a '*' prefix, trailing blanks go, both indented
  // lines are dropped, "*  " shrinks to "*", the 91-byte line is cut to 79 characters ("*{" plus
  // 77 z), and the unterminated last line yields no line.
  const std::vector<std::string> want = {"*{ Corrsys.def", "VERSION = X", "* comment",
                                         "*} Corrsys",     "*",           "*{" + std::string(77, 'z')};
  // pos must end exactly after the six written lines, 480 bytes in.
  ASSERT_EQ(out.data() + 80 * want.size(), pos);
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(fixture::line(want[i]), std::string(out.data() + 80 * i, 80)) << i;

  // No room for a further line: nothing is written past the limit.
  std::vector<char> small(80 + 40, '#');
  pos = small.data();
  copy_text_ln(src.data(), src.data() + src.size(), &pos, small.data() + small.size());
  // In 120 bytes one 80-byte line fits and a second would cross the limit, so pos stops at 80.
  EXPECT_EQ(small.data() + 80, pos);
  EXPECT_EQ(std::string(40, '#'), std::string(small.data() + 80, 40));
}

// Correlator records compared member by member, except what a stored
// version has no place for: the bytes of unused sampler and baseline slots
// beyond the counts, and antennas 30 and 31 of versions 2 and 3.
void expect_same_corr(const CorrType &a, const CorrType &b, int antennas) {
  // Makes a heap copy of a record in which every slot beyond the record's own counts is first
  // checked to be marked UNUSED_SLOT and then overwritten with one fixed value, so the memcmp
  // below sees only data the counts cover; std::max keeps a negative count from starting the loops
  // below zero.
  auto normal = [antennas](const CorrType &c) {
    auto n = std::make_unique<CorrType>(c);
    for (int i = std::max(0, c.daspar.samplers); i < MAX_SAMPS; ++i) {
      EXPECT_EQ(UNUSED_SLOT, c.sampler[i].dpc) << "sampler " << i;
      n->sampler[i] = {0, 0, 0, UNUSED_SLOT};
    }
    for (int i = std::max(0, c.daspar.baselines); i < MAX_BASE; ++i) {
      EXPECT_EQ(UNUSED_SLOT, c.baseline[i].samp[0].dpc) << "baseline " << i;
      n->baseline[i] = {};
    }
    // Antenna entries at or beyond the given count are cleared in both copies and so never
    // compared.
    for (int i = antennas; i < MAX_ANTS; ++i) n->antenna[i] = {};
    return n;
  };
  auto x = normal(a), y = normal(b);
  // Whole-record memcmp of the two normalized copies, padding bytes included.
  EXPECT_EQ(0, std::memcmp(x.get(), y.get(), sizeof(CorrType)));
}

// ---------------------------------------------------------------------------
// Global header.

TEST(WriteHdr, LinesOfInitAndAddCorrSections) {
  auto info = sample_info();
  info->recl = 2048;
  Written w = write_global(info.get());
  ASSERT_EQ(0, w.result) << w.err;
  const std::vector<std::string> want = {
      "*{ Init.def",
      "RECL    = 2048",
      "HDR_RECS= " + std::to_string(info->lrecs),
      "REC_FORM= FIXED",
      "OBS_MODE= CORR",
      "VERSION = COR30x2 AVF1.10 DAS2.01 HST03",
      "D_TYPE  =  char short int long float double",
      "D_SIZE  =  1 2 4 4 4 8",
      "D_ALIGN =  1 2 4 4 4 4",
      "INT_REP =  Twos Comp",
      "FL_REP  =  IEEE",
      "BYTE_SEQ=  Little Endian",
      "*} Init",
      "*{ AddCorr.def",
      "ANTENNAS= 4",
      "SAMPLERS= 8",
      "BASELINE= 36",
      "CHANNELS= 16",
      "FLG_OFF = 80",
      "FLG_SIZE= 308",
      "FLGRECOF= 80",
      "FLGRECSZ= 4",
      "FLGANTOF= 84",
      "FLGANTSZ= 4",
      "FLGSMPOF= 88",
      "FLGSMPSZ= 4",
      "FLGBASOF= 92",
      "FLGBASSZ= 8",
      "FLGDATOF= 100",
      "FLGDATSZ= 288",
      "TIME_OFF= 388",
      "TIMESIZE= 8",
      "WT_OFF  = 396",
      "WT_SIZE = 8",
      "PAR_OFF = 404",
      "PAR_SIZE= 128",
      "DATA_OFF= 532",
      "DATASIZE= 4608",
      "DATAFMT = IEEE_FLOAT",
      "*} AddCorr",
      "*{ Corrsys.def",
      "VERSION = COR30x2 AVF1.10 DAS2.01 HST03",
  };
  // The skip comes after the write, so the write itself is still checked on big-endian hosts; only
  // the line comparison depends on host order.
  if (host_byte_order() != LittleEndian) GTEST_SKIP() << "BYTE_SEQ is that of a little-endian host";
  // Each AddCorr offset is the one before plus its size: flags start at 80, their five parts 4 + 4
  // + 4 + 8 + 288 make FLG_SIZE 308 and put TIME_OFF at 388, then 388 + 8 = 396, 396 + 8 = 404 and
  // 404 + 128 = 532 for DATA_OFF.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(fixture::line(want[i]), line_at(w.bytes, i + 1)) << i + 1;
}

TEST(WriteHdr, CorrelatorSectionsPrefixedAndEveryLine80Bytes) {
  auto info = sample_info();
  info->recl = 2048;
  Written w = write_global(info.get());
  ASSERT_EQ(0, w.result) << w.err;
  // END_OF_HEADER marks the last text line; every line up to it must be well formed.
  const long end = find_line(w.bytes, "END_OF_HEADER", w.bytes.size());
  ASSERT_GT(end, 100);
  // Each line has its only newline in column 79, and none starts with a brace or a blank: brace
  // lines from the correlator text carry a '*' prefix and indented lines are left out.
  for (long i = 0; i <= end; ++i) {
    const std::string l = line_at(w.bytes, static_cast<std::size_t>(i));
    EXPECT_EQ('\n', l[79]) << i;
    EXPECT_EQ(79u, l.find('\n')) << "line " << i << " has a newline before column 79: " << l;
    EXPECT_NE('{', l[0]) << i;
    EXPECT_NE('}', l[0]) << i;
    EXPECT_NE(' ', l[0]) << i;
  }
  // The sections in order, with the correlator text's own comment lines.
  const char *sections[] = {
      "*{ Corrsys.def",   "*} Corrsys",        "*{ Antenna.def", "*AntId  = Ant",  "ANT31   =",    "*} Antenna",
      "*{ Bandnames.def", "BAND03  = LSB-175", "*} Bandnames",   "*{ Sampler.def", "*} Sampler",   "*{ Baseline.def",
      "BAS0035 =",        "*} Baseline",       "*{ Corrsel.def", "*} Corrsel",     "END_OF_HEADER"};
  long prev = 0;
  for (const char *s : sections) {
    long at = find_line(w.bytes, s, w.bytes.size());
    EXPECT_GT(at, prev) << s;
    prev = at;
  }
  EXPECT_EQ(fixture::line("END_OF_HEADER"), line_at(w.bytes, static_cast<std::size_t>(end)));
}

// A configuration whose header text takes 12 records of 2048 bytes: the
// sample's 36 baselines and 130 more (baseline lines of the unused slots).
TEST(WriteHdr, HdrLineCountsAndBlockPlacement) {
  auto info = sample_info();
  info->recl = 2048;
  info->keep_version = 0; // the reference record, 31152 bytes: 16 records
  info->corr.daspar.baselines = 166;
  info->lrecs = 1000; // shrinks to 28
  Written w = write_global(info.get());
  ASSERT_EQ(0, w.result) << w.err;
  EXPECT_EQ("", w.err);
  // The HDR line gives the record length, the total of 28 records and the 16 block records; 28 is
  // 12 text records plus 16 = ceil(31152 / 2048) block records, replacing the 1000 set on entry.
  EXPECT_EQ(fixture::line("HDR 2048         28      16"), line_at(w.bytes, 0));
  EXPECT_EQ(fixture::line("HDR_RECS= 28"), line_at(w.bytes, 3));
  EXPECT_EQ(28, info->lrecs);
  EXPECT_EQ(16, info->lbrecs);
  ASSERT_EQ(28u * 2048, w.bytes.size());

  // 12 text records: NUL filling after END_OF_HEADER, a newline last.
  const long end = find_line(w.bytes, "END_OF_HEADER", w.bytes.size());
  // text_end is the byte after END_OF_HEADER's line; lying between 11 and 12 records of 2048
  // bytes, it makes the text round up to 12 records.
  const std::size_t text_end = static_cast<std::size_t>(end + 1) * 80;
  ASSERT_GT(text_end, 11u * 2048);
  ASSERT_LT(text_end, 12u * 2048);
  // From there to the last byte of record 12 is NUL filling, and that last byte, 24575, holds a
  // newline.
  for (std::size_t i = text_end; i < 12 * 2048 - 1; ++i) ASSERT_EQ(0, w.bytes[i]) << i;
  EXPECT_EQ('\n', w.bytes[12 * 2048 - 1]);
  // The correlator record at record 12, zero bytes after it.
  EXPECT_EQ(0, std::memcmp(w.bytes.data() + 12 * 2048, &info->corr, sizeof(CorrType)));
  for (std::size_t i = 12 * 2048 + sizeof(CorrType); i < w.bytes.size(); ++i) ASSERT_EQ(0, w.bytes[i]) << i;

  // Written again with the final count on entry: the same bytes.
  Written again = write_global(info.get());
  EXPECT_EQ(w.bytes, again.bytes);
}

TEST(WriteHdr, TextEndingOnRecordBoundaryGetsNoFilling) {
  auto info = sample_info();
  info->recl = 80; // every text ends on a record boundary
  Written w = write_global(info.get());
  ASSERT_EQ(0, w.result) << w.err;
  const long end = find_line(w.bytes, "END_OF_HEADER", w.bytes.size());
  ASSERT_GT(end, 0);
  // t is the number of text lines, each exactly one 80-byte record; b is 390 because 31152 / 80 =
  // 389.4 rounds up.
  const int t = static_cast<int>(end) + 1;
  const int b = 390; // 31152 / 80 rounded up
  // The total is text records plus block records with no filling record between them.
  EXPECT_EQ(t + b, info->lrecs);
  EXPECT_EQ(b, info->lbrecs);
  ASSERT_EQ(static_cast<std::size_t>(t + b) * 80, w.bytes.size());
  // The last text byte is END_OF_HEADER's own newline; the block follows.
  EXPECT_EQ(fixture::line("END_OF_HEADER"), line_at(w.bytes, static_cast<std::size_t>(t - 1)));
  // The block starts right after END_OF_HEADER's record; its bytes 8..37 hold the 29-character
  // version text and its NUL.
  EXPECT_EQ(0, std::memcmp(w.bytes.data() + t * 80 + 8, "COR30x2 AVF1.10 DAS2.01 HST03", 30));

  // And the file reads back.
  Bytes f = w.bytes;
  // A little-endian scan header of 80-byte records is appended where lrecs * recl points, since
  // read_file also reads a first scan header.
  fixture::append(f, fixture::scan_header({}, Order::Little, 80));
  auto again = new_info();
  std::string err;
  ASSERT_EQ(0, read_file(f, again.get(), &err)) << err;
  EXPECT_EQ(t + b, again->lrecs);
  // All MAX_ANTS antenna entries are compared, so the re-read record must hold every antenna the
  // written one had.
  expect_same_corr(again->corr, info->corr, MAX_ANTS);
}

TEST(WriteHdr, RecordLengthMustBePositive) {
  // Each bad length must give result 1 and the "Bad RECL" message, write nothing, and leave lrecs
  // at the 5 set before.
  for (int recl : {0, -2048}) {
    auto info = sample_info();
    info->recl = recl;
    info->lrecs = 5;
    Written w = write_global(info.get());
    EXPECT_EQ(1, w.result);
    EXPECT_EQ("Bad RECL " + std::to_string(recl) + "\n", w.err);
    EXPECT_TRUE(w.bytes.empty());
    EXPECT_EQ(5, info->lrecs);
  }
}

// ---------------------------------------------------------------------------
// Scan header.

TEST(WriteScan, WholeHeaderText) {
  auto info = sample_info();
  info->recl = 4096;
  info->srecs = 1000; // shrinks to 2
  Written w = write_one_scan(info.get(), 7, "Mon Sep 17 00:02:30.5 2001");
  ASSERT_EQ(0, w.result) << w.err;
  // The 31 text lines take 2480 bytes, which fit one 4096-byte record; with one block record srecs
  // becomes 2, replacing the 1000 set on entry.
  EXPECT_EQ(2, info->srecs);
  EXPECT_EQ(1, info->sbrecs);
  ASSERT_EQ(2u * 4096, w.bytes.size());
  // The SCAN line carries the four-digit scan number, srecs and sbrecs; DATE-OBS carries the date
  // argument of write_scan.
  const std::vector<std::string> want = {
      "SCAN0007         2       1",
      "HDR_RECS= 2",
      "*{ SubArray0.def",
      "ANTMASK = 0000ffff",
      "BANDMASK= 0003",
      "SEQ     = 42",
      "PROJECT = pulsar timing",
      "CODE    = 31_042",
      "OBJECT  = 3C286",
      "RA-DATE = 202.786952",
      "DEC-DATE= 30.510003",
      "MJD_SRC = 51544.500000",
      "DRA/DT  = 0.000006",
      "DDEC/DT = -0.000011",
      "F_STEP  = 62500.000000",
      "RF      = 325900000  327100000",
      "FIRST_LO= 305000000 306000000",
      "BB_LO   = 70000000 71000000",
      "NET_SIGN= 1 -1 1 -1",
      "*} SubArray0",
      "*{ ExtraScan.def",
      "INTEG   = 2.097152",
      "DATE-OBS= Mon Sep 17 00:02:30.5 2001",
      "MJD_REF = 60000.500000",
      "BAD_RECS=",
      "BAD_ANTS=",
      "BAD_SAMP=",
      "BAD_BASE=",
      "BAD_CHAN=",
      "*} ExtraScan",
      "END_OF_HEADER",
  };
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(fixture::line(want[i]), line_at(w.bytes, i)) << i;
  EXPECT_EQ("BAD_RECS= ", line_at(w.bytes, 24).substr(0, 10));
  // From the end of the 31 lines up to byte 4094 is NUL filling, and byte 4095, the last of the
  // text record, is a newline.
  for (std::size_t i = want.size() * 80; i < 4095; ++i) ASSERT_EQ(0, w.bytes[i]) << i;
  EXPECT_EQ('\n', w.bytes[4095]);
  // The second record starts with the scan record exactly as held in memory.
  EXPECT_EQ(0, std::memcmp(w.bytes.data() + 4096, &info->stab[0].scan, sizeof(ScanInfoType)));
}

TEST(WriteScan, ScanNumbersKeepTheLineAt80Bytes) {
  // 12345 keeps its last four digits, INT_MAX = 2147483647 gives 3647, and -3 gives 0000, so the
  // SCAN line keeps its width.
  struct Case {
    int scan;
    const char *start;
  } cases[] = {{0, "SCAN0000"},     {7, "SCAN0007"},       {9999, "SCAN9999"},
               {12345, "SCAN2345"}, {INT_MAX, "SCAN3647"}, {-3, "SCAN0000"}};
  for (const Case &c : cases) {
    auto info = sample_info();
    info->recl = 4096;
    info->srecs = 2;
    Written w = write_one_scan(info.get(), c.scan, "Mon Sep 17 00:02:30.5 2001");
    ASSERT_EQ(0, w.result) << w.err;
    EXPECT_EQ(fixture::line(std::string(c.start) + "         2       1"), line_at(w.bytes, 0)) << c.scan;
    EXPECT_EQ(fixture::line("HDR_RECS= 2"), line_at(w.bytes, 1)) << c.scan;
  }
}

// A file whose version text lacks "AVF" stores the first scan record
// version (304 bytes) when its first scan is dated before 15 September 2001.
TEST(WriteScan, ScanBlockSizeByDateOfFirstScan) {
  // Only the first case meets all three conditions: keep_version set, no "AVF" in the old version
  // text, and a first-scan date before 15 September 2001; changing any one gives the 320-byte
  // form, and the year 2147483647 checks that the date key does not overflow.
  struct Case {
    const char *date;
    int keep_version;
    const char *old_version;
    int block;
  } cases[] = {
      {"Fri Sep 14 23:59:59 2001", 1, "CORR30 DAS1.00", 304},
      {"Sat Sep 15 00:00:00 2001", 1, "CORR30 DAS1.00", 320},
      {"Fri Sep 14 23:59:59 2001", 1, "CORR30 AVF1.00", 320},
      {"Fri Sep 14 23:59:59 2001", 0, "CORR30 DAS1.00", 320},
      {"Mon Jan 01 00:00:00 2147483647", 1, "CORR30 DAS1.00", 320}, // no overflow of the date key
  };
  for (const Case &c : cases) {
    auto info = sample_info();
    info->recl = 304; // 304 bytes: one record, 320: two
    info->keep_version = c.keep_version;
    std::strcpy(info->lhdr.old_version, c.old_version);
    // The cutoff looks at the first scan's own date as put through decompose_date, not at the date
    // argument of write_scan, which is the cutoff date itself in every case.
    std::strcpy(info->stab[0].shdr.date_obs, c.date);
    ASSERT_EQ(0, decompose_date(&info->stab[0].shdr));
    // r is copied after decompose_date, so the expected bytes include whatever it set.
    const ScanInfoType r = info->stab[0].scan;
    Written w = write_one_scan(info.get(), 1, "Sat Sep 15 00:00:00 2001", &r);
    ASSERT_EQ(0, w.result) << w.err;
    // At recl 304 the 304-byte block takes one record and the 320-byte block two.
    const int b = c.block == 304 ? 1 : 2;
    EXPECT_EQ(b, info->sbrecs) << c.date;
    // The block sits in the last b of the srecs records.
    const std::size_t at = static_cast<std::size_t>(info->srecs - b) * 304;
    ASSERT_EQ(static_cast<std::size_t>(info->srecs) * 304, w.bytes.size());
    const unsigned char *blk = w.bytes.data() + at;
    const auto *rb = reinterpret_cast<const unsigned char *>(&r);
    if (c.block == 304) {
      // status, t, proj; object to dec_app; dra to qual.
      EXPECT_EQ(0, std::memcmp(blk, rb, 160)) << c.date;
      // The short form is the record without bytes 160..175: bytes 0..159 as they are, then bytes
      // 176..319 moved down to 160, 160 + 144 = 304 bytes in all.
      EXPECT_EQ(0, std::memcmp(blk + 160, rb + 176, 144)) << c.date;
    } else {
      EXPECT_EQ(0, std::memcmp(blk, rb, 320)) << c.date;
      // The full 320-byte record is followed by zeros up to the end of its two 304-byte records,
      // byte 608.
      for (std::size_t i = 320; i < 608; ++i) ASSERT_EQ(0, blk[i]) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Failures.

TEST(HdrWrite, WriteFailuresAreReported) {
  auto info = sample_info();
  const int lrecs = info->lrecs, srecs = info->srecs;
  // Every write to /dev/full fails, so write_hdr must report "Write Failure" and return 1.
  fixture::File full(std::fopen("/dev/full", "wb"));
  ASSERT_TRUE(full);
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, write_hdr(info.get(), full.get()));
  EXPECT_EQ("Write Failure\n", testing::internal::GetCapturedStderr());
  // A failed write leaves lrecs as it was.
  EXPECT_EQ(lrecs, info->lrecs);

  // A stream opened with "rb" cannot be written, so write_scan meets a write failure on it.
  fixture::TempFile t(Bytes(10, 0));
  fixture::File ro = t.open("rb");
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, write_scan(&info->stab[0].scan, info.get(), 0, "Mon Sep 17 00:02:30.5 2001", ro.get()));
  EXPECT_EQ("Write Failure\n", testing::internal::GetCapturedStderr());
  // srecs is left untouched as well.
  EXPECT_EQ(srecs, info->srecs);

  // With recl 0 the message is "Bad RECL 0", not a write failure, so the length check comes before
  // anything reaches the stream.
  info->recl = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, write_scan(&info->stab[0].scan, info.get(), 0, "x", ro.get()));
  EXPECT_EQ("Bad RECL 0\n", testing::internal::GetCapturedStderr());
}

// A header buffer that cannot be allocated is an error result: the message
// goes through the channel, nothing is written, and the caller carries on
// (run in a child whose address space is limited).
TEST(HdrWriteDeathTest, UnallocatableBufferIsAnErrorResult) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves address space of its own";
#else
  auto info = sample_info();
  info->recl = INT_MAX; // a buffer of several GiB
  auto run = [&](bool scan) {
    // The limit is set inside run, which EXPECT_EXIT executes in a child process, so only the
    // child's address space is capped at 512 MiB and the buffer of several GiB cannot be allocated
    // there.
    rlimit lim{512L << 20, 512L << 20};
    setrlimit(RLIMIT_AS, &lim);
    std::FILE *out = std::tmpfile();
    std::string messages;
    // Messages are taken through avf::capture_messages rather than standard error, and the child
    // prints the result, the messages and whether the file stayed empty as one line for the
    // parent's regex.
    const int r = avf::capture_messages(messages, [&] {
      return scan ? write_scan(&info->stab[0].scan, info.get(), 0, "x", out) : write_hdr(info.get(), out);
    });
    // ftell of 0 on a fresh tmpfile means no byte was written; a null out counts as written.
    const bool nothing_written = out && std::ftell(out) == 0;
    std::fprintf(stderr, "result %d, messages [%s], %s\n", r, messages.c_str(),
                 nothing_written ? "nothing written" : "written");
    // exit(0) lets the parent tell a normal finish from a crash; the regex carries the real
    // findings.
    std::exit(0);
  };
  EXPECT_EXIT(run(false), testing::ExitedWithCode(0),
              "^result -1, messages \\[Malloc Failure\n\\], nothing written\n$");
  EXPECT_EXIT(run(true), testing::ExitedWithCode(0), "^result -1, messages \\[Malloc Failure\n\\], nothing written\n$");
#endif
}

// ---------------------------------------------------------------------------
// Round trip: a header read, written and read again describes the same file.

void expect_same(const AvfInfo &a, const AvfInfo &b, int antennas, const std::string &what) {
  // Compares what read_file puts in two AvfInfo objects, with antenna entries limited to the given
  // count and baselines to the recorded baseline count; SCOPED_TRACE labels every failure with the
  // case.
  SCOPED_TRACE(what);
  const AvfHdr &x = a.lhdr, &y = b.lhdr;
  EXPECT_EQ(a.recl, b.recl);
  EXPECT_EQ(a.keep_version, b.keep_version);
  EXPECT_STREQ(x.rec_form, y.rec_form);
  EXPECT_STREQ(x.obs_mode, y.obs_mode);
  EXPECT_STREQ(x.version, y.version);
  EXPECT_STREQ(x.old_version, y.old_version);
  EXPECT_STREQ(x.data_fmt, y.data_fmt);
  // The layout offsets and sizes go into two arrays in the same order, so one loop compares them
  // and the index in a failure message says which one differs.
  const int xi[] = {x.flg_off,      x.flg_rec_off,  x.flg_ant_off,  x.flg_smp_off,  x.flg_bas_off,
                    x.flg_dat_off,  x.flg_size,     x.flg_rec_size, x.flg_ant_size, x.flg_smp_size,
                    x.flg_bas_size, x.flg_dat_size, x.time_off,     x.wt_off,       x.par_off,
                    x.data_off,     x.time_size,    x.wt_size,      x.par_size,     x.data_size};
  const int yi[] = {y.flg_off,      y.flg_rec_off,  y.flg_ant_off,  y.flg_smp_off,  y.flg_bas_off,
                    y.flg_dat_off,  y.flg_size,     y.flg_rec_size, y.flg_ant_size, y.flg_smp_size,
                    y.flg_bas_size, y.flg_dat_size, y.time_off,     y.wt_off,       y.par_off,
                    y.data_off,     y.time_size,    y.wt_size,      y.par_size,     y.data_size};
  for (std::size_t i = 0; i < std::size(xi); ++i) EXPECT_EQ(xi[i], yi[i]) << "layout value " << i;
  const VisInfo &u = x.vinfo, &v = y.vinfo;
  EXPECT_EQ(u.antennas, v.antennas);
  EXPECT_EQ(u.samplers, v.samplers);
  EXPECT_EQ(u.baselines, v.baselines);
  EXPECT_EQ(u.channels, v.channels);
  EXPECT_STREQ(u.corrlite.version, v.corrlite.version);
  EXPECT_STREQ(u.corrlite.old_version, v.corrlite.old_version);
  EXPECT_EQ(u.corrlite.clock, v.corrlite.clock);
  EXPECT_EQ(u.corrlite.statime, v.corrlite.statime);
  EXPECT_EQ(u.corrlite.t_unit, v.corrlite.t_unit);
  EXPECT_EQ(u.corrlite.f_enable, v.corrlite.f_enable);
  EXPECT_EQ(u.corrlite.x_enable, v.corrlite.x_enable);
  EXPECT_EQ(u.corrlite.chan_max, v.corrlite.chan_max);
  // Only the first antennas entries take part, as in expect_same_corr.
  EXPECT_EQ(0, std::memcmp(u.antenna, v.antenna, sizeof u.antenna[0] * static_cast<std::size_t>(antennas)));
  for (int i = 0; i < MAX_SAMPS; ++i) {
    EXPECT_STREQ(u.samp[i].ant, v.samp[i].ant) << i;
    EXPECT_STREQ(u.samp[i].band, v.samp[i].band) << i;
    EXPECT_EQ(u.samp[i].fft_id, v.samp[i].fft_id) << i;
  }
  // Baselines beyond the count or MAX_BASE are not compared.
  for (int i = 0; i < u.baselines && i < MAX_BASE; ++i) {
    EXPECT_EQ(0, std::memcmp(u.base[i].ant, v.base[i].ant, sizeof u.base[i].ant)) << i;
    EXPECT_EQ(0, std::memcmp(u.base[i].samp, v.base[i].samp, sizeof u.base[i].samp)) << i;
  }
  EXPECT_EQ(u.mode, v.mode);
  EXPECT_EQ(u.avf, v.avf);
  EXPECT_EQ(0, std::memcmp(u.chan_num, v.chan_num, sizeof u.chan_num));
  EXPECT_EQ(0, std::memcmp(u.samp_num, v.samp_num, sizeof u.samp_num));
  EXPECT_EQ(0, std::memcmp(u.x_base_num, v.x_base_num, sizeof u.x_base_num));
  expect_same_corr(a.corr, b.corr, antennas);

  const ScanHdr &s = a.stab[0].shdr, &t = b.stab[0].shdr;
  EXPECT_EQ(s.antmask, t.antmask);
  EXPECT_EQ(s.bandmask, t.bandmask);
  EXPECT_EQ(s.seq, t.seq);
  EXPECT_STREQ(s.project, t.project);
  EXPECT_STREQ(s.code, t.code);
  EXPECT_STREQ(s.object, t.object);
  EXPECT_EQ(0, std::memcmp(s.rf, t.rf, sizeof s.rf));
  EXPECT_EQ(0, std::memcmp(s.first_lo, t.first_lo, sizeof s.first_lo));
  EXPECT_EQ(0, std::memcmp(s.bb_lo, t.bb_lo, sizeof s.bb_lo));
  EXPECT_EQ(0, std::memcmp(s.net_sign, t.net_sign, sizeof s.net_sign));
  EXPECT_STREQ(s.date_obs, t.date_obs);
  EXPECT_EQ(s.ist, t.ist);
  // The binary scan record must match byte for byte.
  EXPECT_EQ(0, std::memcmp(&a.stab[0].scan, &b.stab[0].scan, sizeof(ScanInfoType)));
}

TEST(HdrWrite, ReadWriteReadRoundTrip) {
  struct Case {
    int corr_version;
    const char *version;
    int text_antennas;
    const char *date;
    bool scan_v1;
  } cases[] = {
      {2, "CORR30 AVF1.00 DAS1.00", 30, "Mon Sep 17 00:02:30.5 2001", false},
      {2, "CORR30 DAS1.00", 30, "Fri Sep 14 23:59:59 2001", true},
      {3, "COR30x2 AVF1.10 DAS2.01 HST00", 30, "Mon Sep 17 00:02:30.5 2001", false},
      {4, "COR30x2 AVF1.10 DAS2.01 HST03", 32, "Mon Sep 17 00:02:30.5 2001", false},
      {0, "AVF1.10 DAS2.01 HST03", 32, "Mon Sep 17 00:02:30.5 2001", false},
  };
  // Each case is read from a fixture file in both byte orders, written by write_hdr and
  // write_scan, read again and compared; correlator versions 2, 3, 4 and 0 and first-scan dates on
  // both sides of 15 September 2001 are covered.
  for (const Case &c : cases) {
    for (Order o : {Order::Little, Order::Big}) {
      const std::string what = std::string(c.version) + (o == Order::Big ? " big" : " little") + " " + c.date;
      fixture::GlobalDescription g;
      g.order = o;
      // BYTE_SEQ must name the order the fixture writes in.
      g.keys.byte_seq = o == Order::Big ? "Big Endian" : "Little Endian";
      g.corr_version = c.corr_version;
      g.keys.version = g.corr.version = c.version;
      g.corr.text_antennas = c.text_antennas;
      fixture::ScanDescription s;
      s.date_obs = c.date;
      s.version1 = c.scan_v1;
      // The scan header's MJD_REF is taken from the correlator text's mjd_ref.
      s.mjd_ref = g.corr.mjd_ref;
      auto first = new_info();
      std::string err0;
      ASSERT_EQ(0, read_file(file_of(g, s), first.get(), &err0)) << what << err0;

      fixture::TempFile out;
      {
        fixture::File f = out.open("wb");
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, write_hdr(first.get(), f.get())) << what;
        // The scan is written with the date read from the first file, so DATE-OBS carries over.
        ASSERT_EQ(0, write_scan(&first->stab[0].scan, first.get(), 0, first->stab[0].shdr.date_obs, f.get()));
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << what;
        // fclose's result is checked, so a failure while the last buffered bytes go out fails the
        // case.
        ASSERT_EQ(0, std::fclose(f.release()));
      }
      Bytes written = out.read();
      auto second = new_info();
      std::string err;
      ASSERT_EQ(0, read_file(written, second.get(), &err)) << what << err;
      expect_same(*first, *second, c.text_antennas, what);
      // Whatever order the source was in, the written file reads back as data in this host's
      // order.
      EXPECT_EQ(host_byte_order(), second->data_byte_order) << what;
      EXPECT_EQ(first->lrecs, second->lrecs) << what;
      EXPECT_EQ(first->lbrecs, second->lbrecs) << what;
      EXPECT_EQ(first->srecs, second->srecs) << what;
      EXPECT_EQ(first->sbrecs, second->sbrecs) << what;
      const std::size_t recl = static_cast<std::size_t>(first->recl);
      // The file is exactly lrecs global records and srecs scan records, nothing more.
      ASSERT_EQ((first->lrecs + first->srecs) * recl, written.size()) << what;

      // The correlator block takes the size of the arrangement it was read
      // in (its record count and the zero bytes after it); the scan block is
      // stored in this host's byte order.
      const std::size_t sizes[] = {31152, 0, 16192, 29368, 31152};
      const std::size_t corr_size = sizes[c.corr_version];
      // The correlator block occupies the last lbrecs of the lrecs global records.
      const std::size_t corr_at = static_cast<std::size_t>(first->lrecs - first->lbrecs) * recl;
      // lbrecs is the block size rounded up to whole records; 16192 bytes at a recl of 2048, for
      // instance, would need 8.
      EXPECT_EQ((corr_size + recl - 1) / recl, static_cast<std::size_t>(first->lbrecs)) << what;
      for (std::size_t i = corr_at + corr_size; i < static_cast<std::size_t>(first->lrecs) * recl; ++i)
        ASSERT_EQ(0, written[i]) << what << " " << i;
      // The expected scan block is built in little-endian order, so the byte comparison runs only
      // on little-endian hosts.
      if (host_byte_order() != LittleEndian) continue;
      Bytes scan = fixture::scan_block(s.scan, Order::Little);
      if (c.scan_v1) scan.erase(scan.begin() + 160, scan.begin() + 176); // no ra_mean, dec_mean
      // The scan block fills the last sbrecs of the file's records.
      const std::size_t scan_at = (static_cast<std::size_t>(first->lrecs + first->srecs - first->sbrecs)) * recl;
      EXPECT_EQ(scan, Bytes(written.begin() + static_cast<long>(scan_at),
                            written.begin() + static_cast<long>(scan_at + scan.size())))
          << what;
    }
  }
}

} // namespace
