// Reading global and scan headers from files built byte by byte.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "avf.h"
#include "fixture.h"
#include "tempfile.h"

using fixture::Bytes;
using fixture::Order;

namespace {

// Each read captures everything the library prints to stderr into err, so a test can compare the
// exact message text even when the read fails; info is replaced only by constructing a new Reader.
struct Reader {
  std::unique_ptr<AvfInfo> info = std::make_unique<AvfInfo>();
  std::string err;

  // get_scan_hdr fills the entry stab[nscan], which the tests read back as stab[0]; this table
  // gives it room for indexes 0 to 3. A value-initialised AvfInfo has a null stab (see
  // IntoAValueInitialisedAvfInfo), so it is set here rather than relied on.
  Reader() {
    info->stab = std::make_unique<ScanHdrTab[]>(4);
    info->scans = 4;
  }
  // The temporary file and its stream live only for this call, so the stream is closed before err
  // is inspected.
  int read_global(const Bytes &file) {
    fixture::TempFile t(file);
    fixture::File f = t.open();
    testing::internal::CaptureStderr();
    int r = get_avf_hdr(f.get(), info.get());
    err = testing::internal::GetCapturedStderr();
    return r;
  }
  // Reads the global header, then the scan header that follows it.
  int read_scan(const Bytes &file, int nscan = 0) {
    fixture::TempFile t(file);
    fixture::File f = t.open();
    testing::internal::CaptureStderr();
    int r = get_avf_hdr(f.get(), info.get());
    // The scan header is read only after a successful global read, so r holds the first failing
    // call's result.
    if (r == 0) {
      // A successful get_avf_hdr leaves the stream one record past the global header, at (lrecs +
      // 1) * recl, as ReadInPartsAsWhole checks. The scan header starts at lrecs * recl, so the
      // stream must be moved back. For example, with lrecs 3 and recl 2048 the stream stands at
      // 8192, but the scan header begins at 6144.
      fseeko(f.get(), static_cast<off_t>(info->lrecs) * info->recl, SEEK_SET);
      r = get_scan_hdr(f.get(), info.get(), nscan);
    }
    err = testing::internal::GetCapturedStderr();
    return r;
  }
};

// get_avf_hdr looks for a SCAN header after the global one: without it the read fails with "File
// too short" or "No SCAN keyword found". So each valid file carries one scan header in the same
// byte order and record length.
Bytes file_of(const fixture::GlobalDescription &g, const fixture::ScanDescription &s = {}) {
  Bytes f = fixture::global_header(g);
  fixture::append(f, fixture::scan_header(s, g.order, g.keys.layout.recl()));
  return f;
}

TEST(GetAvfHdr, LittleAndBigEndianFiles) {
  for (Order o : {Order::Little, Order::Big}) {
    fixture::GlobalDescription g;
    g.order = o;
    g.keys.byte_seq = o == Order::Big ? "Big Endian" : "Little Endian";
    Reader r;
    // lrecs counts text and binary records together. srecs and sbrecs come from the scan header
    // that follows.
    ASSERT_EQ(0, r.read_global(file_of(g))) << r.err;
    const AvfInfo &i = *r.info;
    EXPECT_EQ(o == Order::Big ? BigEndian : LittleEndian, i.data_byte_order);
    EXPECT_EQ(g.keys.layout.recl(), i.recl);
    EXPECT_EQ(g.text_recs() + g.bin_recs(), i.lrecs);
    EXPECT_EQ(g.bin_recs(), i.lbrecs);
    EXPECT_EQ(fixture::scan_header_recs({}, i.recl), i.srecs);
    EXPECT_EQ(1, i.sbrecs);
    EXPECT_EQ(1, i.keep_version);
    EXPECT_EQ(LittleEndian, i.corr.endian);
    EXPECT_EQ(60000.5, i.corr.daspar.mjd_ref);
    EXPECT_EQ(36, i.corr.daspar.baselines);
    EXPECT_EQ(131072, i.corr.corrpar.statime);
    EXPECT_EQ(-601.5, i.corr.antenna[2].by);
    EXPECT_EQ(36, i.lhdr.vinfo.baselines);
    EXPECT_STREQ("C01", i.lhdr.vinfo.antenna[1].name);
    EXPECT_EQ(35, i.lhdr.vinfo.s_base_num[7]);
  }
}

// The AvfInfo a caller creates as the header asks, with nothing set by hand, reads files of
// either byte order: its local byte order is this host's from the start.
TEST(GetAvfHdr, IntoAValueInitialisedAvfInfo) {
  // This is derived from std::endian rather than from the library, so the check on
  // local_byte_order does not depend on the code it tests.
  const int host = std::endian::native == std::endian::little ? LittleEndian : BigEndian;
  for (Order o : {Order::Little, Order::Big}) {
    fixture::GlobalDescription g;
    g.order = o;
    g.keys.byte_seq = o == Order::Big ? "Big Endian" : "Little Endian";
    fixture::TempFile t(file_of(g));
    fixture::File f = t.open();
    auto info = std::make_unique<AvfInfo>();
    // These hold before any read: no data byte order is known and no scan table exists, and
    // get_avf_hdr must still succeed.
    EXPECT_EQ(host, info->local_byte_order);
    EXPECT_EQ(0, info->data_byte_order);
    EXPECT_EQ(nullptr, info->stab);
    ASSERT_EQ(0, get_avf_hdr(f.get(), info.get()));
    EXPECT_EQ(60000.5, info->corr.daspar.mjd_ref);
    EXPECT_EQ(131072, info->corr.corrpar.statime);
    EXPECT_EQ(-601.5, info->corr.antenna[2].by);
    EXPECT_EQ(241, info->corr.daspar.chan_num[15]);
  }
}

// version_after is what lhdr.version holds after the read. old_version, in both places, must keep
// the text exactly as read. Versions 2 and 3 carry 30 antenna lines in the text, the others 32.
TEST(GetAvfHdr, RecordVersionsAndAntennaCounts) {
  struct Case {
    int corr_version;
    const char *init_version;
    int text_antennas;
    const char *version_after;
  } cases[] = {
      {2, "CORR30 AVF1.00 DAS1.00", 30, "CORR30  VF1.00 DAS1.00"}, // first 8 characters replaced
      {3, "COR30x2 AVF1.10 DAS2.01 HST00", 30, "COR30x2 AVF1.10 DAS2.01 HST00"},
      {4, "COR30x2 AVF1.10 DAS2.01 HST03", 32, "COR30x2 AVF1.10 DAS2.01 HST03"},
      {0, "AVF1.10 DAS2.01 HST03", 32, "AVF1.10 DAS2.01 HST03"},
  };
  for (const Case &c : cases) {
    fixture::GlobalDescription g;
    g.corr_version = c.corr_version;
    g.keys.version = c.init_version;
    g.corr.version = c.init_version;
    g.corr.text_antennas = c.text_antennas;
    Reader r;
    ASSERT_EQ(0, r.read_global(file_of(g))) << c.init_version << r.err;
    EXPECT_STREQ(c.version_after, r.info->lhdr.version);
    EXPECT_STREQ(c.init_version, r.info->lhdr.old_version);
    EXPECT_STREQ(c.init_version, r.info->lhdr.vinfo.corrlite.old_version);
    EXPECT_EQ(60000.5, r.info->corr.daspar.mjd_ref) << c.init_version;
    EXPECT_EQ(8, r.info->corr.daspar.samplers);
    EXPECT_EQ(241, r.info->corr.daspar.chan_num[15]);
    // The version-2 record is expected to give a dut1 of 0.0, the others the stored -0.2.
    EXPECT_EQ(c.corr_version == 2 ? 0.0 : -0.2, r.info->corr.daspar.dut1) << c.init_version;
  }
}

// Each case must return 1 and print exactly the listed messages. with_hdr_line overwrites the
// start of an otherwise valid file with a new HDR line giving the record length, total header
// records and binary records.
TEST(GetAvfHdr, StructuralFailures) {
  fixture::GlobalDescription g;
  const int recl = g.keys.layout.recl();
  Bytes good = file_of(g);
  Bytes header_only = fixture::global_header(g);
  Bytes no_scan = fixture::global_header(g);
  fixture::append(no_scan, fixture::data_record(g.keys.layout, 0, 0, 1.0, Order::Little));

  // The new line is copied over the first bytes only. The rest of the valid file, including its
  // scan header, stays as it was.
  auto with_hdr_line = [&](const std::string &hdr) {
    Bytes b = good;
    std::string l = fixture::line(hdr);
    std::memcpy(b.data(), l.data(), l.size());
    return b;
  };
  // The counts 2147483647 and the negative record length must end in "File too short" rather than
  // in a huge or negative read. A short HDR line prints its format error and the read still goes
  // on to the length check.
  struct Case {
    const char *name;
    Bytes file;
    int result;
    std::string err;
  } cases[] = {
      {"empty", {}, 1, "GlobalHdrFmtErr\n"},
      {"no HDR", with_hdr_line("HDX 2048 3 1"), 1, "No HDR keyword found!\n"},
      {"header only", header_only, 1, "File too short\n"},
      {"b >= h", with_hdr_line("HDR " + std::to_string(recl) + " 16 16"), 1,
       "Total HdrRecs (16) <= BinHdrRecs (16)!\n"},
      {"huge count", with_hdr_line("HDR " + std::to_string(recl) + " 2147483647 1"), 1, "File too short\n"},
      {"huge recl", with_hdr_line("HDR 2147483647 2147483647 1"), 1, "File too short\n"},
      {"negative recl", with_hdr_line("HDR -2048 3 1"), 1, "File too short\n"},
      {"no binary block", with_hdr_line("HDR 2048 3 0"), 1, "File too short\n"},
      {"short HDR line", with_hdr_line("HDR 2048 3"), 1, "FmtErr in HDR line\nFile too short\n"},
      {"no SCAN", no_scan, 1, "No SCAN keyword found : GET_AVF_HDR!\n"},
  };
  for (const Case &c : cases) {
    Reader r;
    EXPECT_EQ(c.result, r.read_global(c.file)) << c.name;
    EXPECT_EQ(c.err, r.err) << c.name;
  }
}

// Keyword problems return -1, unlike the structural failures above, which return 1. A missing
// DATAFMT keyword and a text with only 31 antenna parameter lines each fail with their own
// message.
TEST(GetAvfHdr, KeywordAndSectionFailures) {
  fixture::GlobalDescription g;
  g.keys.with_datafmt = false;
  Reader r;
  EXPECT_EQ(-1, r.read_global(file_of(g)));
  EXPECT_EQ("Too few keywords found\n", r.err);

  fixture::GlobalDescription h;
  h.corr.text_antennas = 31;
  Reader s;
  EXPECT_EQ(-1, s.read_global(file_of(h)));
  EXPECT_EQ("WARNING: only 31 antenna pars found\n", s.err);
}

// A correlator record whose channel list holds no channel (a damaged count
// or channel numbers) could only be written into a header that cannot be
// read: it is refused, whatever the header text says.
TEST(GetAvfHdr, CorrelatorRecordWithoutChannels) {
  // The text's channel list stays fixed and only the binary record's list changes. A list passes
  // once it holds a value the reader takes as a channel: 5 alone rescues {2000, 5}. Empty,
  // negative and {2000, 3000, 1024} lists are refused.
  const struct {
    std::vector<int16_t> chans;
    int result;
  } cases[] = {{{}, -1}, {{2000, 3000, 1024}, -1}, {{-5, -6}, -1}, {{2000, 5}, 0}, {{1, 17, 33}, 0}};
  for (const auto &c : cases) {
    fixture::GlobalDescription g;
    g.chan_list = " 1:241:16";
    g.corr.chan_num = c.chans;
    Reader r;
    EXPECT_EQ(c.result, r.read_global(file_of(g))) << c.chans.size();
    // A refused record prints exactly one message, and an accepted one prints nothing.
    EXPECT_EQ(c.result ? "No channels in the correlator record\n" : "", r.err);
  }
}

// A global header is read from a regular file in parts (its text up to
// END_OF_HEADER, the correlator record, the head of the record after it) and
// from a stream of no known size whole: the two give the same AvfInfo and
// messages, and the regular file's stream stands where a whole read leaves it.
TEST(GetAvfHdr, ReadInPartsAsWhole) {
  // The edit gets the record length and the global header's record count. With these it can reach
  // the scan header that begins at h * recl.
  const auto edited = [](fixture::GlobalDescription g, auto edit) {
    Bytes f = file_of(g);
    edit(f, g.keys.layout.recl(), g.text_recs() + g.bin_recs());
    return f;
  };
  // This turns the first byte of the first match at or after from into a blank. If there is no
  // match it does nothing, and the case then reads an unedited file.
  const auto blank_first = [](Bytes &f, std::string_view what, std::size_t from = 0) {
    const std::string_view v(reinterpret_cast<const char *>(f.data()), f.size());
    const std::size_t at = v.find(what, from);
    if (at != std::string_view::npos) f[at] = ' ';
  };
  // longer makes the records long enough that reading in parts differs from reading whole. keyless
  // checks that a failing read also matches on both paths.
  fixture::GlobalDescription plain, longer, keyless;
  longer.keys.layout.channels = 1024; // records of about 300 KB
  keyless.keys.with_datafmt = false;
  struct Case {
    const char *name;
    Bytes file;
    int result;
  } cases[] = {
      {"short records", file_of(plain), 0},
      {"long records", file_of(longer), 0},
      {"too few keywords", file_of(keyless), -1},
      {"no END_OF_HEADER in the text", edited(longer, [&](Bytes &f, int, int) { blank_first(f, "\nEND_OF_HEADER"); }),
       0},
      {"a SCAN line of more than 80 characters",
       edited(plain, [&](Bytes &f, int recl, int h) { blank_first(f, "\n", static_cast<std::size_t>(h) * recl); }), 0},
      {"a data record after the header",
       edited(plain, [](Bytes &f, int recl,
                        int h) { std::memcpy(f.data() + static_cast<std::size_t>(h) * recl, "DATA0000.00000", 14); }),
       1},
  };
  // Each file is read twice, once through a regular temporary file and once through fmemopen. Any
  // difference in result, messages, structs or counts is a failure.
  for (const Case &c : cases) {
    Reader parts, whole;
    int r_parts = 0, r_whole = 0;
    long long after = -1;
    {
      fixture::TempFile t(c.file);
      fixture::File f = t.open();
      testing::internal::CaptureStderr();
      r_parts = get_avf_hdr(f.get(), parts.info.get());
      parts.err = testing::internal::GetCapturedStderr();
      // The regular file's position is taken while its stream is still open, to be checked against
      // a whole read at 553.
      after = ftello(f.get());
    }
    {
      // fmemopen gets a mutable copy, which lives as long as the stream inside this block.
      Bytes copy = c.file;
      fixture::File f(fmemopen(copy.data(), copy.size(), "rb"));
      ASSERT_TRUE(f) << c.name;
      testing::internal::CaptureStderr();
      r_whole = get_avf_hdr(f.get(), whole.info.get());
      whole.err = testing::internal::GetCapturedStderr();
    }
    const AvfInfo &a = *parts.info, &b = *whole.info;
    EXPECT_EQ(c.result, r_parts) << c.name;
    EXPECT_EQ(r_whole, r_parts) << c.name;
    EXPECT_EQ(whole.err, parts.err) << c.name;
    // These byte comparisons include padding, so both paths must write, or leave, every byte of
    // lhdr and corr the same.
    EXPECT_EQ(0, std::memcmp(&a.lhdr, &b.lhdr, sizeof a.lhdr)) << c.name;
    EXPECT_EQ(0, std::memcmp(&a.corr, &b.corr, sizeof a.corr)) << c.name;
    EXPECT_EQ(std::tuple(a.recl, a.lrecs, a.lbrecs, a.srecs, a.sbrecs, a.data_byte_order, a.keep_version),
              std::tuple(b.recl, b.lrecs, b.lbrecs, b.srecs, b.sbrecs, b.data_byte_order, b.keep_version))
        << c.name;
    if (r_parts == 0) {
      // After a successful read the stream stands past the head of the record after the header.
      // With lrecs 3 and recl 2048 that is 8192.
      EXPECT_EQ((a.lrecs + 1LL) * a.recl, after) << c.name;
    }
  }
}

// Both byte orders must give the same host values. month counts from 0, and ist is seconds since
// midnight.
TEST(GetScanHdr, KeywordsDateAndRecord) {
  for (Order o : {Order::Little, Order::Big}) {
    fixture::GlobalDescription g;
    g.order = o;
    g.keys.byte_seq = o == Order::Big ? "Big Endian" : "Little Endian";
    Reader r;
    ASSERT_EQ(0, r.read_scan(file_of(g))) << r.err;
    const ScanHdrTab &e = r.info->stab[0];
    EXPECT_EQ(0xffffu, e.shdr.antmask);
    EXPECT_EQ(42, e.shdr.seq);
    EXPECT_STREQ("3C286", e.shdr.object);
    EXPECT_EQ(325900000.0, e.shdr.rf[0]);
    EXPECT_EQ(327100000.0, e.shdr.rf[1]);
    EXPECT_EQ(71000000.0, e.shdr.bb_lo[1]);
    EXPECT_EQ(-1, e.shdr.net_sign[3]);
    EXPECT_EQ(2001, e.shdr.year);
    EXPECT_EQ(8, e.shdr.month);
    EXPECT_DOUBLE_EQ(150.5, e.shdr.ist);
    EXPECT_EQ(1.0f, e.scan.t);
    EXPECT_EQ(0xdeadbeefu, e.scan.source.antmask);
    EXPECT_EQ(3.5393, e.scan.source.ra_mean);
    EXPECT_EQ(62.5e3, e.scan.source.ch_width);
  }
}

// Without NET_SIGN lines, all four signs default to 1. The scan reader returns 1 for too few
// keywords, unlike the global reader's -1, and -1 for a bad date.
TEST(GetScanHdr, NetSignDefaultAndMissingKeywords) {
  fixture::GlobalDescription g;
  fixture::ScanDescription s;
  s.with_net_sign = false;
  Reader r;
  ASSERT_EQ(0, r.read_scan(file_of(g, s))) << r.err;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(1, r.info->stab[0].shdr.net_sign[k]);

  s.omit_object = true;
  Reader t;
  EXPECT_EQ(1, t.read_scan(file_of(g, s)));
  EXPECT_EQ("Too few keywords found\n", t.err);

  fixture::ScanDescription bad;
  bad.date_obs = "Mon 09 17 00:02:30 2001";
  Reader u;
  EXPECT_EQ(-1, u.read_scan(file_of(g, bad)));
  EXPECT_EQ("Bad Date Mon 09 17 00:02:30 2001\n", u.err);
}

TEST(GetScanHdr, ShortAndMisplacedHeaders) {
  fixture::GlobalDescription g;
  Bytes f = file_of(g);
  // Cutting 10 bytes leaves the scan record incomplete.
  Bytes cut(f.begin(), f.end() - 10);
  Reader r;
  EXPECT_EQ(1, r.read_scan(cut));
  EXPECT_EQ("File too short\n", r.err);

  // A scan header that claims far more records than the file holds.
  fixture::ScanDescription s;
  s.srecs = 100000000;
  Reader t;
  Bytes big = fixture::global_header(g);
  fixture::append(big, fixture::scan_header(fixture::ScanDescription{}, Order::Little, g.keys.layout.recl()));
  // The SCAN line at the start of the scan header is overwritten to claim 100000000 records. The
  // reader must compare that claim with the file's length and report "File too short".
  std::string l = fixture::scan_line(0, 100000000, 1);
  std::memcpy(big.data() + static_cast<std::size_t>(g.text_recs() + g.bin_recs()) * g.keys.layout.recl(), l.data(),
              l.size());
  EXPECT_EQ(1, t.read_scan(big));
  EXPECT_EQ("File too short\n", t.err);
}

// A scan header one record short (its scan record lost) reads the record
// after it as its scan record: a data record or the next header is refused.
TEST(GetScanHdr, HeaderThatLostItsScanRecord) {
  // The scan header loses its last record, so whatever follows takes its place: a data record or
  // the next scan header. Both must be refused with the scan-record message.
  fixture::GlobalDescription g;
  const int recl = g.keys.layout.recl();
  Bytes header = fixture::scan_header(fixture::ScanDescription{}, g.order, recl);
  header.resize(header.size() - static_cast<std::size_t>(recl));
  const Bytes data = fixture::data_record(g.keys.layout, 0, 0, 0.0, g.order);
  fixture::ScanDescription next;
  next.number = 1;
  for (const Bytes &after : {data, fixture::scan_header(next, g.order, recl)}) {
    Bytes f = fixture::global_header(g);
    fixture::append(f, header);
    fixture::append(f, after);
    fixture::append(f, data);
    Reader r;
    EXPECT_EQ(1, r.read_scan(f));
    EXPECT_EQ("No scan record found :GET_SCAN_HDR\n", r.err);
  }
}

// A scan header of long records is read in parts (its text up to
// END_OF_HEADER, its scan record): the same entry and the same position
// after it as a header whose END_OF_HEADER lies too far in to be read so.
TEST(GetScanHdr, LongRecordsReadInPartsAsWhole) {
  fixture::GlobalDescription g;
  g.keys.layout.channels = 1024; // records of about 300 KB
  const int recl = g.keys.layout.recl();
  const Bytes header = fixture::scan_header(fixture::ScanDescription{}, g.order, recl);
  const std::string_view text(reinterpret_cast<const char *>(header.data()), static_cast<std::size_t>(recl));
  const std::size_t end = text.find("\nEND_OF_HEADER");
  ASSERT_NE(std::string_view::npos, end);
  // Blanking the 'E' breaks the marker at its own place, so only the copy 100000 bytes in can end
  // the text.
  Bytes far = header; // the marker moved 100000 bytes in, past filling the parse passes over
  far[end + 1] = ' ';
  const std::string marker = "\nEND_OF_HEADER\n";
  std::memcpy(far.data() + 100000, marker.data(), marker.size());
  const Bytes data = fixture::data_record(g.keys.layout, 0, 0, 0.0, g.order);
  // ScanHdrTab is copied out whole, so the memcmp at 677 also compares padding that both reads
  // leave alike.
  ScanHdrTab entries[2];
  long long after[2];
  int i = 0;
  for (const Bytes &h : {header, far}) {
    Bytes f = fixture::global_header(g);
    fixture::append(f, h);
    fixture::append(f, data);
    Reader r;
    fixture::TempFile t(f);
    fixture::File in = t.open();
    ASSERT_EQ(0, get_avf_hdr(in.get(), r.info.get()));
    fseeko(in.get(), static_cast<off_t>(r.info->lrecs) * recl, SEEK_SET);
    ASSERT_EQ(0, get_scan_hdr(in.get(), r.info.get(), 0));
    entries[i] = r.info->stab[0];
    after[i++] = ftello(in.get());
  }
  EXPECT_EQ(0, std::memcmp(&entries[0], &entries[1], sizeof entries[0]));
  EXPECT_EQ(after[0], after[1]);
  // Unlike get_avf_hdr, get_scan_hdr leaves the stream exactly at the end of the scan header, with
  // no record read ahead.
  EXPECT_EQ(static_cast<long long>(header.size()), after[0] - static_cast<long long>(fixture::global_header(g).size()));
  EXPECT_STREQ("3C286", entries[0].shdr.object);
  EXPECT_EQ(3.5393, entries[0].scan.source.ra_mean);
  EXPECT_EQ(62.5e3, entries[0].scan.source.ch_width);
}

// Failing dates must leave year, month, day and ist at their preset 7 and print "Bad Date" with
// the text. ist is hours*3600 + minutes*60 + seconds: 00:02:30.5 gives 150.5 and 23:59:59 gives
// 86399. Both "Sep" and "Sept" are taken as month 8.
TEST(DecomposeDate, Cases) {
  struct Case {
    const char *date;
    int result, year, month, day;
    double ist;
  } cases[] = {
      {"Mon Sep 17 00:02:30.5 2001", 0, 2001, 8, 17, 150.5},
      {"Mon Sept 17 00:02:30.5 2001", 0, 2001, 8, 17, 150.5},
      {"Sat Jan 01 23:59:59 2000", 0, 2000, 0, 1, 86399.0},
      {"Tue Dec 31 12:00:00 2030", 0, 2030, 11, 31, 43200.0},
      {"Mon 09 17 00:02:30.5 2001", -1, 7, 7, 7, 7.0},
      {"Mon Se 17 00:02:30.5 2001", -1, 7, 7, 7, 7.0},
      {"", -1, 7, 7, 7, 7.0},
  };
  for (const Case &c : cases) {
    ScanHdr h{};
    h.year = h.month = h.day = 7;
    h.ist = 7.0;
    std::strcpy(h.date_obs, c.date);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.result, decompose_date(&h)) << c.date;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.result ? std::string("Bad Date ") + c.date + "\n" : "", err);
    EXPECT_EQ(c.year, h.year) << c.date;
    EXPECT_EQ(c.month, h.month) << c.date;
    EXPECT_EQ(c.day, h.day) << c.date;
    EXPECT_DOUBLE_EQ(c.ist, h.ist) << c.date;
  }
}

// Files whose version text lacks "AVF" store the first scan record version
// before 15 September 2001.
TEST(ScanVersions, FirstVersionBeforeTheThresholdDate) {
  // The version text lacks "AVF", so the scan's date alone picks the record version. One case is
  // the last second before the cut-off and the other is its first second.
  fixture::GlobalDescription g;
  g.corr_version = 2;
  g.keys.version = g.corr.version = "CORR30 DAS1.00";
  g.corr.text_antennas = 30;
  struct Case {
    const char *date;
    bool version1;
  } cases[] = {{"Fri Sep 14 23:59:59 2001", true}, {"Sat Sep 15 00:00:00 2001", false}};
  for (const Case &c : cases) {
    fixture::ScanDescription s;
    s.date_obs = c.date;
    s.version1 = c.version1;
    Reader r;
    ASSERT_EQ(0, r.read_scan(file_of(g, s))) << r.err;
    const SourceParType &src = r.info->stab[0].scan.source;
    // The first version keeps no separate mean position, so its expected mean values differ from
    // the second version's, as the round trip below shows.
    EXPECT_EQ(c.version1 ? 3.5392 : 3.5393, src.ra_mean) << c.date;
    EXPECT_EQ(c.version1 ? 0.5324 : 0.5325, src.dec_mean) << c.date;
    EXPECT_EQ(1.0e-7, src.dra) << c.date;
    EXPECT_EQ(62.5e3, src.ch_width);
    EXPECT_EQ(-1, src.net_sign[1]);
    EXPECT_EQ(9, src.qual);
    EXPECT_STREQ("3C286", src.object);
  }
}

// A second-version record goes through scan2_to_scan1 and back through scan1_to_scan2. Everything
// must survive except the mean position, which comes back as the apparent one.
TEST(ScanVersions, SecondToFirstAndBackLosesOnlyTheMeanPosition) {
  fixture::ScanValues v = fixture::sample_scan();
  Bytes b = fixture::scan_block(v, Order::Little);
  ScanInfoType scan;
  std::memcpy(&scan, b.data(), sizeof scan);
  ScanInfoType scan1{};
  scan2_to_scan1(&scan, &scan1);
  // The stored first version: 88 bytes of the record, then 216 of the source.
  ScanHdrTab e{};
  // The stored first version is 304 bytes: the record's first 88 bytes, then 216 bytes of
  // first-version source.
  std::memcpy(&e.scan, &scan, 88);
  std::memcpy(&e.scan.source, &scan1.source, 216);
  std::strcpy(e.shdr.date_obs, "Fri Sep 14 23:59:59 2001");
  // This fills year, month and day from date_obs, so scan1_to_scan2 has a date to decide by.
  decompose_date(&e.shdr);
  scan1_to_scan2(&e, "CORR30");
  ScanInfoType want = scan;
  want.source.ra_mean = scan.source.ra_app;
  want.source.dec_mean = scan.source.dec_app;
  EXPECT_EQ(0, std::memcmp(&want, &e.scan, sizeof want));

  ScanHdrTab late = e;
  std::strcpy(late.shdr.date_obs, "Fri Sep 14 23:59:59 2001");
  // With "AVF" in the version text no conversion happens, so the record must stay byte for byte as
  // converted above.
  scan1_to_scan2(&late, "CORR30 AVF1.00"); // "AVF": left unchanged
  EXPECT_EQ(0, std::memcmp(&e.scan, &late.scan, sizeof late.scan));
}

// The one rule that says which scan record version a scan stores: the first
// (304 bytes) in a file whose version text lacks "AVF", for a scan dated
// before 15 September 2001.
TEST(ScanRecordVersion, FirstVersionBeforeTheCutOffWithoutAvf) {
  struct Case {
    const char *version;
    int year, month, day; // month from 0
    bool version1;
  };
  // Each case varies one thing: the day before the cut-off or the cut-off day itself, a year
  // before or after, "AVF" in the text, or an empty version text, which also lacks "AVF".
  for (const Case &c : {Case{"CORR30 DAS1.00", 2001, 8, 14, true}, Case{"CORR30 DAS1.00", 2001, 8, 15, false},
                        Case{"CORR30 DAS1.00", 2000, 11, 31, true}, Case{"CORR30 DAS1.00", 2023, 0, 1, false},
                        Case{"CORR30 AVF1.00 DAS1.00", 2001, 8, 14, false}, Case{"", 1999, 0, 1, true}}) {
    ScanHdr h{};
    h.year = c.year;
    h.month = c.month;
    h.day = c.day;
    EXPECT_EQ(c.version1, avf::scan_record_version1(c.version, h)) << c.version << " " << c.year << "-" << c.day;
  }
}

} // namespace
