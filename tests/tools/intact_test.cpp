// What avfinfo says of a file whose headers avfmend would write otherwise,
// or whose records' areas or counts a reader of the data cannot take, and
// that it says "intact" exactly when nothing is lost and no stated value
// changes: avfmend then keeps every record and every value (it writes the
// clean file, or the file as it stands when only data changed), avfmerge
// takes the file and its merge is intact too. How a header is rendered (the
// host lines, spacing, comment lines, fillings, a merge's SCAN-line number)
// is a note, never damage. In the other byte order the file's twin in this
// host's order stands for it (the changes here are to text and to
// characters, which both orders hold alike).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reader.h"
#include "tool_runner.h"

using e2e::Result;
using e2e::Scratch;
using fixture::Bytes;

namespace {

constexpr std::size_t RECL = 5012; // avfgen's default layout
constexpr std::size_t GLOBAL = 10 * RECL, SCAN = 2 * RECL, SCAN0 = GLOBAL, SCAN1 = GLOBAL + SCAN + 2 * RECL;

// Where a line beginning with `text` starts, from byte `from` on.
std::size_t line_of(const Bytes &b, const std::string &text, std::size_t from = 0) {
  const std::string s(b.begin(), b.end());
  return s.find("\n" + text, from) + 1;
}
void put(Bytes &b, std::size_t at, const std::string &text) { std::memcpy(b.data() + at, text.data(), text.size()); }
// A keyword's value replaced, blanks after it.
void set_value(Bytes &b, std::size_t line, const std::string &value) {
  put(b, line + 10, value + std::string(69 - value.size(), ' '));
}

// One more blank after a keyword's "=", the value moved right.
void shift_value(Bytes &b, std::size_t line) {
  std::memmove(b.data() + line + 10, b.data() + line + 9, 68);
  b[line + 9] = ' ';
}

struct Case {
  const char *name;
  bool other_order;
  std::function<void(Bytes &)> change;
  int status;             // avfinfo's
  std::string faults;     // its fault and note lines and verdict
  bool readable = true;   // avf.open reads it (its records' areas and counts agree)
  bool data_only = false; // what changed is data: avfmend keeps it as it stands
};

// Whether the library's reader, which the Python package's shares its checks
// with, opens the file.
bool opens(const std::string &path) {
  try {
    avf::Reader r(path);
    return true;
  } catch (const avf::Error &) {
    return false;
  }
}

// What avfinfo prints from its first fault or note on, without the Index line.
std::string faults_of(const std::string &out) {
  std::size_t from = std::min(out.find("Fault "), out.find("Note: "));
  if (from == std::string::npos) from = out.find("Verdict");
  return out.substr(from);
}

const std::string INTACT = "Verdict: intact (2 scans, 4 data records; every record checked)\n";
const std::string HOST_NOTE = "avfmend restates the global header's host description\n" + INTACT;

const Case CASES[] = {
    // How a header is rendered: notes.
    {"HostLine", false, [](Bytes &b) { set_value(b, line_of(b, "D_TYPE"), "abc"); }, 0,
     "Note: byte offset 570 (record 0): " + HOST_NOTE},
    {"HostSizes", false, [](Bytes &b) { set_value(b, line_of(b, "D_SIZE"), " 1 2 4 8 4 8"); }, 0,
     "Note: byte offset 657 (record 0): " + HOST_NOTE},
    {"SpaceAfterEquals", false, [](Bytes &b) { shift_value(b, line_of(b, "OBJECT", SCAN1)); }, 0,
     "Note: byte offset 70818 (record 14): avfmend restates the scan header of scan 1: the spacing of keyword "
     "OBJECT\n" +
         INTACT},
    {"CommentLine", false, [](Bytes &b) { set_value(b, line_of(b, "*AntId"), "antenna positions"); }, 0,
     "Note: byte offset 4410 (record 0): avfmend restates the global header's comment lines\n" + INTACT},
    {"PaddingAfterTheText", false, [](Bytes &b) { b[3 * RECL - 100] ^= 0x20; }, 0,
     "Note: byte offset 14936 (record 2): avfmend restates the global header's filling after END_OF_HEADER\n" + INTACT},
    {"MergedScanNumber", false, [](Bytes &b) { put(b, SCAN1 + 4, "0000"); }, 0,
     "Note: byte offset 70175 (record 14): avfmend restates the scan header of scan 1: the scan number of the SCAN "
     "line\n" +
         INTACT},
    {"DataPayload", false, [](Bytes &b) { b[SCAN0 + SCAN + 2000] ^= 1; }, 0, INTACT, true, true},
    {"OtherOrder", true, [](Bytes &) {}, 0, INTACT},
    {"OtherOrderHostLine", true, [](Bytes &b) { set_value(b, line_of(b, "D_TYPE"), "abc"); }, 0,
     "Note: byte offset 570 (record 0): " + HOST_NOTE},
    // A value that changes, or that the file does not bear out: faults.
    {"RecordLengthKeyword", false, [](Bytes &b) { set_value(b, line_of(b, "RECL"), "99999999999999999999"); }, 2,
     "Fault 1: byte offset 160 (record 0): avfmend rewrites the global header: keyword RECL differs\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
    {"HeaderRecordsKeyword", false, [](Bytes &b) { set_value(b, line_of(b, "HDR_RECS"), "-1"); }, 2,
     "Fault 1: byte offset 240 (record 0): avfmend rewrites the global header: keyword HDR_RECS differs\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
    {"ChannelsSeven", false, [](Bytes &b) { set_value(b, line_of(b, "CHANNELS"), "7"); }, 2,
     "Fault 1: byte offset 1440 (record 0): the global header's counts disagree: CHANNELS is 7 in the text but 16 in "
     "the correlator record; a reader that takes the text's counts reads the visibilities from the wrong places\n"
     "  avfmend: copies the header as it is; the counts still disagree\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
     false},
    {"BaselinesSix", false, [](Bytes &b) { set_value(b, line_of(b, "BASELINE"), "6"); }, 2,
     "Fault 1: byte offset 1360 (record 0): the global header's counts disagree: BASELINE is 6 in the text but 36 in "
     "the correlator record; a reader that takes the text's counts reads the visibilities from the wrong places\n"
     "  avfmend: copies the header as it is; the counts still disagree\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
     false},
    {"Channels", false, [](Bytes &b) { set_value(b, line_of(b, "CHANNELS"), "2147483647"); }, 2,
     "Fault 1: byte offset 1120 (record 0): the global header lays out records that cannot be read: the data area "
     "(294912 bytes at 404) does not lie within the record of 5012 bytes\n"
     "  avfmend: copies the header as it is; the layout stays unreadable\n"
     "Fault 2: byte offset 1440 (record 0): the global header's counts disagree: CHANNELS is 2147483647 in the text "
     "but 16 in the correlator record; a reader that takes the text's counts reads the visibilities from the wrong "
     "places\n"
     "  avfmend: copies the header as it is; the counts still disagree\n"
     "Verdict: damaged (2 faults); avfmend is expected to recover it in part\n",
     false},
    {"DataSize", false, [](Bytes &b) { set_value(b, line_of(b, "DATASIZE"), "-1"); }, 2,
     "Fault 1: byte offset 1120 (record 0): the global header lays out records that cannot be read: DATASIZE -1 is "
     "less than 8 bytes for each of 36 baselines and 16 channels\n"
     "  avfmend: copies the header as it is; the layout stays unreadable\n"
     "Fault 2: byte offset 3040 (record 0): the global header's counts disagree: DATASIZE is -1 but 36 baselines of "
     "16 channels take 4608 bytes; a reader that takes the text's counts reads the visibilities from the wrong "
     "places\n"
     "  avfmend: copies the header as it is; the counts still disagree\n"
     "Verdict: damaged (2 faults); avfmend is expected to recover it in part\n",
     false},
    {"LayoutOffset", false, [](Bytes &b) { set_value(b, line_of(b, "DATA_OFF"), "412"); }, 2,
     "Fault 1: byte offset 1120 (record 0): the global header lays out records that cannot be read: the data area "
     "(4608 bytes at 412) does not lie within the record of 5012 bytes\n"
     "  avfmend: copies the header as it is; the layout stays unreadable\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
     false},
    {"ScanKeyword", false, [](Bytes &b) { set_value(b, line_of(b, "OBJECT", SCAN1), "SRC9"); }, 2,
     "Fault 1: byte offset 70808 (record 14): avfmend rewrites the scan header of scan 1: keyword OBJECT differs\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
    {"ScanRecordCharacters", false, [](Bytes &b) { put(b, SCAN0 + SCAN - RECL + 88, "XXXX"); }, 2,
     "Fault 1: byte offset 50760 (record 10): avfmend rewrites the scan header of scan 0: keyword OBJECT differs\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
    // The last text record and the first binary record of the global header
    // swapped: the reader takes text for the correlator record.
    {"SwappedHeaderRecords", false,
     [](Bytes &b) { std::swap_ranges(b.begin() + 2 * RECL, b.begin() + 3 * RECL, b.begin() + 3 * RECL); }, 2,
     "Fault 1: byte offset 4480 (record 0): avfmend rewrites the global header: keyword ANT00, keyword ANT01, "
     "keyword ANT02, 53 more lines, the END_OF_HEADER line and the binary correlator record differ\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
    {"SignatureBlanks", false, [](Bytes &b) { b[SCAN0 + SCAN + RECL + 15] = 'x'; }, 2,
     "Fault 1: byte offset 65156 (record 13): DATA0000.00001 is followed by \" x \" where its three blanks belong\n"
     "  avfmend: stamps the signature again\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it\n"},
    {"OtherOrderScanRecordCharacters", true, [](Bytes &b) { put(b, SCAN0 + SCAN - RECL + 88, "XXXX"); }, 2,
     "Fault 1: byte offset 50760 (record 10): avfmend rewrites the scan header of scan 0: keyword OBJECT differs\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
};

class Intact : public testing::TestWithParam<Case> {};

TEST_P(Intact, ExactlyWhenNothingIsLostAndNoValueChanges) {
  const Case &c = GetParam();
  if (host_byte_order() != LittleEndian) GTEST_SKIP() << "the cases name a little-endian host";
  Scratch s;
  for (const char *order : {"0", "1"})
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", std::string("b") + order + ".avf", "-n", "2", "-r", "2", "-B", order}).status);
  const Bytes clean = s.read("b0.avf");
  Bytes file = s.read(c.other_order ? "b1.avf" : "b0.avf");
  c.change(file);
  s.write("in.avf", file);
  Result info = e2e::avfinfo(s, {"in.avf"});
  EXPECT_EQ(c.status, info.status) << info.out;
  EXPECT_EQ(c.faults, faults_of(info.out));
  if (c.status == 0 || !c.readable) {
    EXPECT_EQ(c.readable, opens(s.path("in.avf").string()));
  }

  // The file as it stands: in the other byte order, its twin in this host's
  // order with the same change.
  Bytes as_it_stands = clean;
  c.change(as_it_stands);
  ASSERT_EQ(0, e2e::avfmend(s, {"-i", "in.avf"}).status);
  const Bytes mended = s.read("avfmend_out.avf");
  if (c.status == 0) {
    // Every record and every value kept: a rendering is written as avfmend
    // writes every header, a change of data is kept as it stands.
    EXPECT_EQ(c.data_only ? as_it_stands : clean, mended);
    // avfmerge takes the file, and the merge of intact files is intact.
    ASSERT_EQ(0, e2e::avfmerge(s, {"-i", "in.avf,b0.avf"}).status);
    Result merged = e2e::avfinfo(s, {"avfmerge_out.avf"});
    EXPECT_EQ(0, merged.status) << merged.out;
  } else {
    // A value that avfmend changes, or one that a reader cannot use.
    EXPECT_TRUE(mended != as_it_stands || !c.readable);
  }
}

std::string name_of(const testing::TestParamInfo<Case> &i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Changes, Intact, testing::ValuesIn(CASES), name_of);

} // namespace

namespace {

// A channel list too long for its header line: the header writer cuts it and
// warns, and writes the same header again from the file it wrote. Its
// warnings alone make no fault.
TEST(Intact, WhateverTheHeaderWriterWarns) {
  if (host_byte_order() != LittleEndian) GTEST_SKIP() << "the channel numbers are written little-endian";
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-V", "0", "-c", "32", "-n", "2", "-r", "2"}).status);
  Bytes b = s.read("in.avf");
  // The channel numbers of the correlator record (reference layout: the
  // acquisition parameters at byte 29028 of it, their channel list 34 bytes
  // in), after the text records.
  const std::string first(b.begin(), b.begin() + 80);
  const std::size_t recl = std::stoul(first.substr(4, 12)),
                    text = std::stoul(first.substr(17, 7)) - std::stoul(first.substr(25, 7));
  for (int i = 0; i < 32; ++i) {
    const unsigned v = 100 + (i * 389) % 900; // no runs: every number by itself
    b[text * recl + 29028 + 34 + 2 * i] = static_cast<unsigned char>(v & 0xff);
    b[text * recl + 29028 + 34 + 2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  s.write("in.avf", b);
  Result m = e2e::avfmend(s, {"-i", "in.avf"});
  ASSERT_EQ(0, m.status);
  EXPECT_NE(std::string::npos, m.err.find("WARNING:print_range 80 chars exceeded!\n")) << m.err;
  std::filesystem::rename(s.path("avfmend_out.avf"), s.path("mended.avf"));

  Result info = e2e::avfinfo(s, {"mended.avf"});
  EXPECT_EQ(0, info.status) << info.out;
  ASSERT_EQ(0, e2e::avfmend(s, {"-i", "mended.avf"}).status);
  EXPECT_EQ(s.read("mended.avf"), s.read("avfmend_out.avf"));
}

} // namespace

namespace {

// A scan whose source is blank, in its text and in its scan record: its row
// and its JSON say so, and do not carry the scan before's source on.
TEST(Intact, BlankSourceShowsBlank) {
  if (host_byte_order() != LittleEndian) GTEST_SKIP() << "the offsets name a little-endian host";
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "b.avf", "-n", "2", "-r", "2"}).status);
  Bytes b = s.read("b.avf");
  set_value(b, line_of(b, "OBJECT", SCAN1), "");
  std::fill_n(b.begin() + SCAN1 + SCAN - RECL + 88, 16, 0); // the scan record's source name
  s.write("b.avf", b);
  Result info = e2e::avfinfo(s, {"b.avf"});
  EXPECT_EQ(0, info.status) << info.out;
  EXPECT_NE(std::string::npos, info.out.find("\n   1                Sat Feb 25 00:00:00 2023        2  ")) << info.out;
  Result json = e2e::avfinfo(s, {"--json", "b.avf"});
  EXPECT_NE(std::string::npos, json.out.find("\"object\": \"\"")) << json.out;
  EXPECT_EQ(std::string::npos, json.out.find("\"object\": \"SRC0001\"")) << json.out;
}

} // namespace
