// How a rendered header differs from the file's bytes it replaces, on
// headers built byte by byte: the rendered header stands for avfmend's, the
// file holds a changed copy of it, in this host's byte order or the other.
// A changed value is damage; a header rendered otherwise with every value
// kept is not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avf.h"
#include "fixture.h"
#include "hdrdiff.h"
#include "layout.h"
#include "tempfile.h"

using fixture::Bytes;
using fixture::Order;

namespace {

Order host_order() { return host_byte_order() == LittleEndian ? Order::Little : Order::Big; }
Order other_order() { return host_order() == Order::Little ? Order::Big : Order::Little; }
const char *byte_seq(Order o) { return o == Order::Big ? "Big Endian" : "Little Endian"; }

fixture::GlobalDescription global_spec(Order o, int corr_version = 4) {
  fixture::GlobalDescription g;
  g.order = o;
  g.corr_version = corr_version;
  g.keys.byte_seq = byte_seq(o);
  // The VERSION text names the stored arrangement of the record.
  const char *const texts[] = {"AVF1.10 DAS2.01 HST03", "", "CORR30 AVF1.00 DAS1.00", "COR30x2 AVF1.10 DAS2.01 HST00",
                               "COR30x2 AVF1.10 DAS2.01 HST03"};
  g.keys.version = texts[corr_version];
  g.corr.version = g.keys.version;
  g.keys.hdr_recs = g.text_recs() + g.bin_recs();
  return g;
}

// `file` as the input, `rendered` as what avfmend writes in its place, for a
// file of byte order `o` whose VERSION texts are `version`.
std::optional<avf::HeaderDifference> compare(const Bytes &file, const Bytes &rendered, int scan, Order o,
                                             const char *version = "COR30x2 AVF1.10 DAS2.01 HST03") {
  auto info = std::make_unique<AvfInfo>();
  info->recl = fixture::Layout{}.recl();
  info->data_byte_order = o == Order::Big ? BigEndian : LittleEndian;
  std::strcpy(info->lhdr.old_version, version);
  std::strcpy(info->lhdr.version, version);
  fixture::TempFile t(file);
  const int fd = open(t.path().c_str(), O_RDONLY);
  auto d = avf::compare_header(fd, avf::HeaderContext(*info), scan, 0, static_cast<long long>(file.size()),
                               std::span<const unsigned char>(rendered.data(), rendered.size()));
  close(fd);
  return d;
}

// Where a line beginning with `text` starts in a header.
std::size_t line_of(const Bytes &b, const std::string &text) {
  const std::string s(b.begin(), b.end());
  const std::size_t at = s.find("\n" + text);
  return at == std::string::npos ? 0 : at + 1;
}

void put(Bytes &b, std::size_t at, const std::string &text) { std::memcpy(b.data() + at, text.data(), text.size()); }

// One more blank after a keyword's "=", the value moved right.
void shift_value(Bytes &b, const std::string &key) {
  const std::size_t line = line_of(b, key);
  std::memmove(b.data() + line + 10, b.data() + line + 9, LineLen - 11);
  b[line + 9] = ' ';
}

struct Change {
  const char *name;
  bool scan; // a scan header, else the global header
  void (*apply)(Bytes &);
  std::vector<std::string> parts;     // values avfmend does not keep
  std::vector<std::string> rendering; // what it only writes otherwise
};

const int RECL = fixture::Layout{}.recl();
const std::string HOST = avf::HOST_PART;

// A scan header of one more record than it needs: another writer's padding.
void longer_scan_header(Bytes &b) {
  fixture::ScanDescription s;
  s.srecs = fixture::scan_header_recs(s, RECL) + 1;
  b = fixture::scan_header(s, host_order(), RECL);
}

const Change CHANGES[] = {
    {"Nothing", false, [](Bytes &) {}, {}, {}},
    {"HostLine", false, [](Bytes &b) { put(b, line_of(b, "D_TYPE") + 11, "abc"); }, {}, {HOST}},
    {"HostSizes", false, [](Bytes &b) { put(b, line_of(b, "D_SIZE") + 11, "1 2 4 8 4 8"); }, {}, {HOST}},
    {"Count", false, [](Bytes &b) { put(b, line_of(b, "HDR_RECS") + 10, "-1  "); }, {"keyword HDR_RECS"}, {}},
    {"CountSpacing", false, [](Bytes &b) { shift_value(b, "HDR_RECS"); }, {}, {"the record counts"}},
    {"Value", false, [](Bytes &b) { put(b, line_of(b, "ANTENNAS") + 10, "9"); }, {"keyword ANTENNAS"}, {}},
    {"SpaceAfterEquals", false, [](Bytes &b) { shift_value(b, "ANTENNAS"); }, {}, {"the spacing of keyword ANTENNAS"}},
    {"LeadingZero",
     false,
     [](Bytes &b) { put(b, line_of(b, "ANTENNAS") + 9, "0"); },
     {},
     {"the spacing of keyword ANTENNAS"}},
    {"SectionLine", false, [](Bytes &b) { put(b, line_of(b, "*} Init"), "*> "); }, {}, {"comment lines"}},
    {"TwoLines",
     false,
     [](Bytes &b) {
       put(b, line_of(b, "CHANNELS") + 10, "2");
       put(b, line_of(b, "DATASIZE") + 10, "-");
     },
     {"keyword CHANNELS", "keyword DATASIZE"},
     {}},
    // A keyword the input does not state: avfmend states the value it read.
    {"LineLost",
     false,
     [](Bytes &b) { put(b, line_of(b, "CHANNELS"), "* "); },
     {},
     {"comment lines", "keyword CHANNELS, which the input does not hold"}},
    {"TextFilling", false, [](Bytes &b) { b[b.size() - 7 * RECL - 2] ^= 1; }, {}, {"the filling after END_OF_HEADER"}},
    {"BinaryRecord", false, [](Bytes &b) { b[b.size() - 7 * RECL + 1000] ^= 4; }, {"the binary correlator record"}, {}},
    {"BinaryFilling", false, [](Bytes &b) { b[b.size() - 1] = 1; }, {}, {"the filling after the binary record"}},
    {"ScanNumber", true, [](Bytes &b) { put(b, 4, "0007"); }, {}, {avf::SCAN_NUMBER_PART}},
    {"ScanCounts", true, [](Bytes &b) { put(b, 17, "9"); }, {}, {"the SCAN line"}},
    {"LongerScanHeader",
     true,
     longer_scan_header,
     {},
     {"the SCAN line", "the record counts", "the filling after END_OF_HEADER",
      "the length (" + std::to_string(fixture::scan_header_recs({}, RECL) + 1) + " records where avfmend writes " +
          std::to_string(fixture::scan_header_recs({}, RECL)) + ")"}},
    {"ScanKeyword", true, [](Bytes &b) { put(b, line_of(b, "OBJECT") + 10, "X"); }, {"keyword OBJECT"}, {}},
    {"ScanRecord", true, [](Bytes &b) { b[b.size() - RECL + 100] ^= 1; }, {"the binary scan record"}, {}},
};

class HeaderChange : public testing::TestWithParam<Change> {};

// A change of a value is a part that differs, placed at its line or binary
// record; a change of the rendering alone keeps every value and is placed at
// the first byte written otherwise.
TEST_P(HeaderChange, SeparatesValuesFromRendering) {
  const Change &c = GetParam();
  const Bytes rendered =
      c.scan ? fixture::scan_header({}, host_order(), RECL) : fixture::global_header(global_spec(host_order()));
  Bytes file = rendered;
  c.apply(file);
  const auto d = compare(file, rendered, c.scan ? 0 : -1, host_order());
  if (c.parts.empty() && c.rendering.empty()) {
    EXPECT_FALSE(d.has_value());
    return;
  }
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(c.parts, d->parts);
  EXPECT_EQ(c.rendering, d->rendering);
  std::size_t first = 0;
  while (first < rendered.size() && first < file.size() && rendered[first] == file[first]) ++first;
  const std::size_t block = file.size() - (c.scan ? 1 : 7) * static_cast<std::size_t>(RECL);
  std::size_t at = first;
  if (!c.parts.empty()) at = first >= block ? block : first - first % LineLen;
  EXPECT_EQ(static_cast<long long>(at), d->at);
}

std::string name_of(const testing::TestParamInfo<Change> &i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Changes, HeaderChange, testing::ValuesIn(CHANGES), name_of);

// A file of the other byte order is converted: its header is the same when
// it is the rendered one in that order, the BYTE_SEQ line as a writer of
// that order writes it and every number reversed.
TEST(HeaderInTheOtherByteOrder, IsTheSameWhenOnlyTheByteOrderDiffers) {
  for (int version : {0, 2, 3, 4}) {
    SCOPED_TRACE(version);
    const fixture::GlobalDescription here = global_spec(host_order(), version),
                                     there = global_spec(other_order(), version);
    const char *text = here.keys.version.c_str();
    const Bytes rendered = fixture::global_header(here);
    Bytes file = fixture::global_header(there);
    EXPECT_FALSE(compare(file, rendered, -1, other_order(), text).has_value());
    const std::size_t block = file.size() - static_cast<std::size_t>(there.bin_recs()) * RECL;

    // A number of the binary record: the first antenna's bx.
    Bytes changed = file;
    changed[block + 80] ^= 1;
    auto d = compare(changed, rendered, -1, other_order(), text);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(std::vector<std::string>{"the binary correlator record"}, d->parts);
    // The end of a version-4 block, which the reader does not take.
    if (version == 4) {
      changed = file;
      changed[block + fixture::CORR_SIZE - 1] ^= 1;
      d = compare(changed, rendered, -1, other_order(), text);
      ASSERT_TRUE(d.has_value());
      EXPECT_TRUE(d->parts.empty());
      EXPECT_EQ(std::vector<std::string>{"the bytes of the binary correlator record that no reader takes"},
                d->rendering);
    }
    // The record's version text, which the reader partly replaces.
    changed = file;
    changed[block + 8] ^= 1;
    d = compare(changed, rendered, -1, other_order(), text);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(std::vector<std::string>{"the binary correlator record"}, d->parts);
    // A BYTE_SEQ line of its own: the host description, which a conversion restates.
    changed = file;
    put(changed, line_of(changed, "BYTE_SEQ") + 10, "Big");
    d = compare(changed, rendered, -1, other_order(), text);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->parts.empty());
    EXPECT_EQ(std::vector<std::string>{avf::HOST_PART}, d->rendering);
  }
}

TEST(HeaderInTheOtherByteOrder, ScanRecordsOfBothVersionsCountByValue) {
  for (bool version1 : {false, true}) {
    SCOPED_TRACE(version1 ? "first scan record version" : "second");
    fixture::ScanDescription s;
    s.version1 = version1;
    s.date_obs = version1 ? "Fri Sep 14 00:02:30.5 2001" : "Mon Sep 17 00:02:30.5 2001";
    const char *version = version1 ? "CORR30 DAS1.00" : "COR30x2 AVF1.10 DAS2.01 HST03";
    const Bytes rendered = fixture::scan_header(s, host_order(), RECL);
    Bytes file = fixture::scan_header(s, other_order(), RECL);
    EXPECT_FALSE(compare(file, rendered, 0, other_order(), version).has_value());
    file[file.size() - RECL + 200] ^= 1; // source: a double
    const auto d = compare(file, rendered, 0, other_order(), version);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(std::vector<std::string>{"the binary scan record"}, d->parts);
  }
}

// The areas a reader of the visibilities takes must lie within the record.
TEST(RecordLayout, AreasOutsideTheRecordAreNamed) {
  const fixture::Layout l;
  struct Case {
    void (*change)(AvfHdr &);
    std::string problem;
  };
  const std::string record = " does not lie within the record of " + std::to_string(l.recl()) + " bytes";
  const Case cases[] = {
      {[](AvfHdr &) {}, ""},
      {[](AvfHdr &h) { h.time_off = fixture::Layout{}.recl() - 4; },
       "the time area (8 bytes at " + std::to_string(l.recl() - 4) + ")" + record},
      {[](AvfHdr &h) { h.wt_off = -4; }, "the weight area (4 bytes at -4)" + record},
      {[](AvfHdr &h) { h.flg_dat_size = -1; },
       "the flag_dat area (-1 bytes at " + std::to_string(l.flg_off() + 20) + ")" + record},
      {[](AvfHdr &h) { h.vinfo.channels = 2147483647; },
       "the data area (" + std::to_string(8 * 36 * 1024) + " bytes at " + std::to_string(l.data_off()) + ")" + record},
      {[](AvfHdr &h) { h.data_size = -1; },
       "DATASIZE -1 is less than 8 bytes for each of 36 baselines and 16 channels"},
  };
  for (const Case &c : cases) {
    auto info = std::make_unique<AvfInfo>();
    AvfHdr &h = info->lhdr;
    info->recl = l.recl();
    h.vinfo.baselines = l.baselines;
    h.vinfo.channels = l.channels;
    h.time_off = l.time_off();
    h.wt_off = l.wt_off();
    h.data_off = l.data_off();
    h.data_size = l.data_size();
    h.flg_rec_off = l.flg_off();
    h.flg_rec_size = l.flg_rec_size();
    h.flg_ant_off = h.flg_rec_off + h.flg_rec_size;
    h.flg_ant_size = l.flg_ant_size();
    h.flg_smp_off = h.flg_ant_off + h.flg_ant_size;
    h.flg_smp_size = l.flg_smp_size();
    h.flg_bas_off = h.flg_smp_off + h.flg_smp_size;
    h.flg_bas_size = l.flg_bas_size();
    h.flg_dat_off = h.flg_bas_off + h.flg_bas_size;
    h.flg_dat_size = l.flg_dat_size();
    c.change(h);
    EXPECT_EQ(c.problem, avf::record_layout_problem(*info));
  }
}

} // namespace
