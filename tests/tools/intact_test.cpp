// What avfinfo says of a file whose headers avfmend would rewrite, or whose
// records' areas a reader of the data cannot take, and that it says "intact"
// exactly when the file is readable and avfmend's output is the file as it
// stands: byte for byte in this host's byte order, and in the other order
// the file's twin in this host's order with the same change (the changes
// here are to text and to characters, which both orders hold alike).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

struct Case {
  const char *name;
  bool other_order;
  std::function<void(Bytes &)> change;
  int status;           // avfinfo's
  std::string faults;   // its fault lines and verdict
  bool readable = true; // avf.open reads it (its records' areas lie within them)
};

// What avfinfo prints from its first fault on, without the Index line.
std::string faults_of(const std::string &out) {
  std::size_t from = out.find("Fault ");
  if (from == std::string::npos) from = out.find("Verdict");
  return out.substr(from);
}

const Case CASES[] = {
    {"RecordLengthKeyword", false, [](Bytes &b) { set_value(b, line_of(b, "RECL"), "99999999999999999999"); }, 2,
     "Fault 1: byte offset 170 (record 0): avfmend rewrites the global header: keyword RECL differs\n"
     "  avfmend: writes these parts as it writes them in every header\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it\n"},
    {"HeaderRecordsKeyword", false, [](Bytes &b) { set_value(b, line_of(b, "HDR_RECS"), "-1"); }, 2,
     "Fault 1: byte offset 250 (record 0): avfmend rewrites the global header: keyword HDR_RECS differs\n"
     "  avfmend: writes these parts as it writes them in every header\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it\n"},
    {"HostLine", false, [](Bytes &b) { set_value(b, line_of(b, "D_TYPE"), "abc"); }, 2,
     "Fault 1: byte offset 570 (record 0): avfmend rewrites the global header: keyword D_TYPE differs\n"
     "  avfmend: writes these parts as it writes them in every header\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it\n"},
    {"Channels", false, [](Bytes &b) { set_value(b, line_of(b, "CHANNELS"), "2147483647"); }, 2,
     "Fault 1: byte offset 1120 (record 0): the global header lays out records that cannot be read: the data area "
     "(294912 bytes at 404) does not lie within the record of 5012 bytes\n"
     "  avfmend: copies the header as it is; the layout stays unreadable\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
     false},
    {"Baselines", false, [](Bytes &b) { set_value(b, line_of(b, "BASELINE"), "2147483647"); }, 2,
     "Fault 1: byte offset 1120 (record 0): the global header lays out records that cannot be read: the data area "
     "(270336 bytes at 404) does not lie within the record of 5012 bytes\n"
     "  avfmend: copies the header as it is; the layout stays unreadable\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
     false},
    {"DataSize", false, [](Bytes &b) { set_value(b, line_of(b, "DATASIZE"), "-1"); }, 2,
     "Fault 1: byte offset 1120 (record 0): the global header lays out records that cannot be read: DATASIZE -1 is "
     "less than 8 bytes for each of 36 baselines and 16 channels\n"
     "  avfmend: copies the header as it is; the layout stays unreadable\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n",
     false},
    {"ScanKeyword", false, [](Bytes &b) { set_value(b, line_of(b, "OBJECT", SCAN1), "SRC9"); }, 2,
     "Fault 1: byte offset 70821 (record 14): avfmend rewrites the scan header of scan 1: keyword OBJECT differs\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
    {"ScanLineNumber", false, [](Bytes &b) { put(b, SCAN1 + 4, "0005"); }, 2,
     "Fault 1: byte offset 70175 (record 14): avfmend rewrites the scan header of scan 1: the scan number of the "
     "SCAN line differs\n"
     "  avfmend: writes these parts as it writes them in every header\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it\n"},
    {"ScanRecordCharacters", false, [](Bytes &b) { put(b, SCAN0 + SCAN - RECL + 88, "XXXX"); }, 2,
     "Fault 1: byte offset 50770 (record 10): avfmend rewrites the scan header of scan 0: keyword OBJECT differs\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
    {"BitInTheFilling", false, [](Bytes &b) { b[3 * RECL - 100] ^= 0x20; }, 2,
     "Fault 1: byte offset 14936 (record 2): avfmend rewrites the global header: the filling after END_OF_HEADER "
     "differs\n"
     "  avfmend: writes these parts as it writes them in every header\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it\n"},
    // The last text record and the first binary record of the global header
    // swapped: the reader takes text for the correlator record.
    {"SwappedHeaderRecords", false,
     [](Bytes &b) { std::swap_ranges(b.begin() + 2 * RECL, b.begin() + 3 * RECL, b.begin() + 3 * RECL); }, 2,
     "Fault 1: byte offset 4490 (record 0): avfmend rewrites the global header: keyword ANT00, keyword ANT01, "
     "keyword ANT02, 85 more lines, the filling after END_OF_HEADER and the binary correlator record differ\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
    {"SignatureBlanks", false, [](Bytes &b) { b[SCAN0 + SCAN + RECL + 15] = 'x'; }, 2,
     "Fault 1: byte offset 65156 (record 13): DATA0000.00001 is followed by \" x \" where its three blanks belong\n"
     "  avfmend: stamps the signature again\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it\n"},
    {"DataPayload", false, [](Bytes &b) { b[SCAN0 + SCAN + 2000] ^= 1; }, 0,
     "Verdict: intact (2 scans, 4 data records; every record checked)\n"},
    {"OtherOrder", true, [](Bytes &) {}, 0, "Verdict: intact (2 scans, 4 data records; every record checked)\n"},
    {"OtherOrderHostLine", true, [](Bytes &b) { set_value(b, line_of(b, "D_TYPE"), "abc"); }, 2,
     "Fault 1: byte offset 570 (record 0): avfmend rewrites the global header: keyword D_TYPE differs\n"
     "  avfmend: writes these parts as it writes them in every header\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it\n"},
    {"OtherOrderScanRecordCharacters", true, [](Bytes &b) { put(b, SCAN0 + SCAN - RECL + 88, "XXXX"); }, 2,
     "Fault 1: byte offset 50770 (record 10): avfmend rewrites the scan header of scan 0: keyword OBJECT differs\n"
     "  avfmend: writes the header anew from the values it read; these bytes are not kept\n"
     "Verdict: damaged (1 fault); avfmend is expected to recover it in part\n"},
};

class Intact : public testing::TestWithParam<Case> {};

TEST_P(Intact, ExactlyWhenAvfmendCopiesTheFileAsItStands) {
  const Case &c = GetParam();
  if (host_byte_order() != LittleEndian) GTEST_SKIP() << "the cases name a little-endian host";
  Scratch s;
  for (const char *order : {"0", "1"})
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", std::string("b") + order + ".avf", "-n", "2", "-r", "2", "-B", order}).status);
  Bytes file = s.read(c.other_order ? "b1.avf" : "b0.avf");
  c.change(file);
  s.write("in.avf", file);
  Result info = e2e::avfinfo(s, {"in.avf"});
  EXPECT_EQ(c.status, info.status) << info.out;
  EXPECT_EQ(c.faults, faults_of(info.out));

  // The file as it stands: in the other byte order, its twin in this host's
  // order with the same change.
  Bytes as_it_stands = file;
  if (c.other_order) {
    as_it_stands = s.read("b0.avf");
    c.change(as_it_stands);
  }
  ASSERT_EQ(0, e2e::avfmend(s, {"-i", "in.avf"}).status);
  EXPECT_EQ(c.status == 0, s.read("avfmend_out.avf") == as_it_stands && c.readable);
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
