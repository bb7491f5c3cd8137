// The scan headers the repair writes where a header's scan record or its text
// did not survive: a header whose text reads keeps the values its text
// states, whatever its scan record holds; a header rebuilt from its scan
// record takes DATE-OBS only from its own text, else from the reference
// epoch and the scan time. Each case is a damaged file in both byte orders:
// what avfmend writes (the records, under which scan, every header value)
// against the clean file, its status, the line that says what was done, and
// avfinfo's forecast of the same repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using e2e::Result;
using e2e::Scratch;
using fixture::Bytes;

std::size_t number_at(const Bytes &b, std::size_t at, std::size_t len) {
  return std::stoul(std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len)));
}

std::size_t recl_of(const Bytes &b) { return number_at(b, 4, 12); }

// Where scan k's header stands in a file as avfgen made it (its signature
// damaged or not), and its records of text.
struct HeaderPlace {
  std::size_t at = 0, text = 0, record = 0; // first byte, text bytes, first byte of the scan record
};

HeaderPlace scan_header(const Bytes &b, int k) {
  const std::size_t recl = recl_of(b);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d ", k);
  for (std::size_t at = 0; at + recl <= b.size(); at += recl)
    if ((std::memcmp(&b[at], "SCAN", 4) == 0 || std::memcmp(&b[at], "SCXN", 4) == 0) &&
        std::memcmp(&b[at + 4], digits, 5) == 0) {
      const std::size_t text = (number_at(b, at + 17, 7) - number_at(b, at + 25, 7)) * recl;
      return {at, text, at + text};
    }
  ADD_FAILURE() << "no header of scan " << k;
  return {};
}

// The data record `rec` of scan `scan` in a file as avfgen made it.
std::size_t data_record(const Bytes &b, int scan, int rec) {
  const std::size_t recl = recl_of(b);
  const HeaderPlace h = scan_header(b, scan);
  return h.record + recl * static_cast<std::size_t>(rec + 1);
}

// The text line of a header that begins with `key`, from `from` on.
std::size_t line_at(const Bytes &b, std::size_t from, const std::string &key) {
  for (std::size_t at = std::max<std::size_t>(from, 1); at + 80 <= b.size(); ++at)
    if (b[at - 1] == '\n' && std::memcmp(&b[at], key.data(), key.size()) == 0) return at;
  ADD_FAILURE() << "no line " << key;
  return from;
}

void put(Bytes &b, std::size_t at, const std::string &s) { std::memcpy(&b[at], s.data(), s.size()); }

// ---- The damage done on top of avfgen's ----

using Edit = std::function<void(Bytes &)>;

Edit garbage_scan_record(int scan) {
  return [scan](Bytes &b) {
    const std::size_t at = scan_header(b, scan).record;
    uint32_t x = 12345;
    for (std::size_t i = 0; i < recl_of(b); ++i)
      b[at + i] = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
  };
}

// Every text record of the header, as if the header had lost them.
Edit delete_text(int scan) {
  return [scan](Bytes &b) {
    const HeaderPlace h = scan_header(b, scan);
    b.erase(b.begin() + static_cast<long>(h.at), b.begin() + static_cast<long>(h.record));
  };
}

// A whole DATE-OBS line of header text in the payload of a data record whose
// signature is broken: no record the walk takes, and no header's text.
Edit date_line_in_payload(int scan, int rec) {
  return [scan, rec](Bytes &b) {
    const std::size_t at = data_record(b, scan, rec);
    b[at + 2] = 'X';
    char line[82];
    std::snprintf(line, sizeof line, "\n%-79s\n", "DATE-OBS= Mon Jan 01 00:00:00 2024");
    put(b, at + 400, line);
  };
}

// T_UNIT of one second, in the text and in the correlator record (stored in
// the reference layout: avfgen -V 0).
Edit time_unit_of_one_second() {
  return [](Bytes &b) {
    const std::size_t recl = recl_of(b);
    put(b, line_at(b, 0, "T_UNIT  = "), "T_UNIT  = 1.000000");
    const std::size_t block = (number_at(b, 17, 7) - number_at(b, 25, 7)) * recl;
    const double micro = 1.0e-6, one = 1.0;
    unsigned char m[8], o[8];
    std::memcpy(m, &micro, 8);
    std::memcpy(o, &one, 8);
    const bool big =
        std::string(b.begin(), b.begin() + static_cast<long>(block)).find("BYTE_SEQ=  Big") != std::string::npos;
    if (big != (host_byte_order() == BigEndian)) { // the record is in the file's order
      std::reverse(m, m + 8);
      std::reverse(o, o + 8);
    }
    const std::size_t at = block + offsetof(CorrType, daspar) + offsetof(DasParType, t_unit);
    ASSERT_EQ(0, std::memcmp(&b[at], m, 8)) << "T_UNIT in the correlator record";
    std::memcpy(&b[at], o, 8);
  };
}

// A scan record and a text that both state an empty project code.
Edit blank_code(int scan) {
  return [scan](Bytes &b) {
    const HeaderPlace h = scan_header(b, scan);
    std::memset(&b[h.record + 8], 0, 8);
    put(b, line_at(b, h.at, "CODE    = "), std::string("CODE    = ") + std::string(69, ' '));
  };
}

// A sound scan record naming another source than its text.
Edit other_object(int scan) {
  return [scan](Bytes &b) { put(b, scan_header(b, scan).record + 88, "OTHER00"); };
}

// A byte of the source name that is no text.
Edit unprintable_object(int scan) {
  return [scan](Bytes &b) { b[scan_header(b, scan).record + 88 + 2] = 0x01; };
}

// Coordinates that are no numbers (all bits set: NaN in either byte order).
Edit no_coordinates(int scan) {
  return [scan](Bytes &b) { std::memset(&b[scan_header(b, scan).record + 88 + 72], 0xff, 16); };
}

// ---- The cases ----

struct Case {
  const char *name;
  std::vector<std::string> gen;            // avfgen arguments of the clean file
  std::vector<std::string> damage;         // avfgen's damage on top
  std::vector<Edit> edits;                 // then these, in order
  std::string says;                        // a line of avfmend's messages
  std::string never;                       // text no message holds
  std::vector<int> home;                   // the output scan of each input scan's records
  std::vector<int> headers;                // the input scan whose header values each output scan carries
  std::set<std::pair<int, int>> lost = {}; // input records no walk can keep
  std::function<void(std::vector<ScanHdr> &)> stated = nullptr; // the damage changed what the text states
  int record_as_read = -1;                                      // the input scan whose scan record goes out as read
  int record_as_clean = -1; // the input scan whose scan record goes out as in the clean file
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::string FROM_TEXT = "Scan record of scan 00%d rebuilt from its header text\n";
const std::string FROM_EPOCH =
    "Scan header of scan 00%d rebuilt from its scan record, with DATE-OBS from the reference epoch and the scan time\n";
const std::string FROM_ITS_TEXT =
    "Scan header of scan 00%d rebuilt from its scan record, with DATE-OBS from what is left of its text\n";

std::string with_scan(std::string line, int scan) {
  if (const std::size_t at = line.find("%d"); at != std::string::npos) line.replace(at, 2, std::to_string(scan));
  return line;
}

const std::vector<Case> &cases() {
  static const std::vector<Case> all = {
      // The header lost 17 bytes and garbage stands before its data: its
      // text reads, its scan record is bytes shifted into place.
      {"ShiftedScanRecord",
       {"-n", "3", "-r", "3"},
       {"-L", "1:h:17", "-I", "1:0"},
       {},
       with_scan(FROM_TEXT, 1),
       "",
       {0, 1, 2},
       {0, 1, 2}},
      {"GarbageScanRecord",
       {"-n", "3", "-r", "3"},
       {},
       {garbage_scan_record(0)},
       with_scan(FROM_TEXT, 0),
       "",
       {0, 1, 2},
       {0, 1, 2}},
      // Both the record and the text state no code: the record is no
      // garbage, and goes out as it was.
      {"CodeEmptyInRecordAndText",
       {"-n", "3", "-r", "3"},
       {},
       {blank_code(1)},
       "",
       "Scan record",
       {0, 1, 2},
       {0, 1, 2},
       {},
       [](std::vector<ScanHdr> &h) { h[1].code[0] = '\0'; },
       1},
      // One byte of the record is damaged: the record is the header's own,
      // and only what the text states of it is taken from the text.
      {"ScanRecordDamagedInPlace",
       {"-n", "3", "-r", "3"},
       {},
       {unprintable_object(1)},
       with_scan(FROM_TEXT, 1),
       "",
       {0, 1, 2},
       {0, 1, 2},
       {},
       nullptr,
       -1,
       1},
      // A sound record that names another source than its text: the signs
      // disagree, and the header is written from the record as read.
      {"SoundRecordOfAnotherSource",
       {"-n", "3", "-r", "3"},
       {},
       {other_object(0)},
       "",
       "Scan record",
       {0, 1, 2},
       {0, 1, 2},
       {},
       [](std::vector<ScanHdr> &h) { std::strcpy(h[0].object, "OTHER00"); },
       0},
      // A lost header's scan record whose coordinates are no numbers is no
      // rebuild: its records go on the scan before, as without the rule.
      {"UnsoundRecordNoRebuild",
       {"-n", "3", "-r", "3"},
       {"-k", "1"},
       {no_coordinates(1)},
       "",
       "rebuilt",
       {0, 0, 1},
       {0, 2}},
      // Scan 1 is empty and scan 2 lost its text: the records before scan
      // 2's scan record are scan 1's header, whose date is not scan 2's.
      {"LostTextAfterEmptyScan",
       {"-n", "4", "-r", "5,0,5", "-c", "4", "-t", "100"},
       {},
       {delete_text(2)},
       with_scan(FROM_EPOCH, 2),
       "",
       {0, 1, 2, 3},
       {0, 1, 2, 3}},
      // The record before the lost text holds a DATE-OBS line in its payload.
      {"DateLineInAPayload",
       {"-n", "3", "-r", "4", "-c", "4", "-t", "100"},
       {},
       {date_line_in_payload(1, 3), delete_text(2)},
       with_scan(FROM_EPOCH, 2),
       "",
       {0, 1, 2},
       {0, 1, 2},
       {{1, 3}}},
      // The header's first text record is garbage; its second holds DATE-OBS.
      {"TextLeftAfterItsFirstRecord",
       {"-n", "3", "-r", "4", "-c", "4", "-t", "100"},
       {"-g", "1:h"},
       {},
       with_scan(FROM_ITS_TEXT, 1),
       "",
       {0, 1, 2},
       {0, 1, 2}},
      // The scan time is seconds from the epoch, as the records' times are,
      // whatever T_UNIT states.
      {"TimeUnitOfOneSecond",
       {"-n", "3", "-r", "4", "-t", "100", "-V", "0"},
       {"-K", "1"},
       {time_unit_of_one_second()},
       with_scan(FROM_EPOCH, 1),
       "",
       {0, 1, 2},
       {0, 1, 2}},
  };
  return all;
}

// ---- What was written ----

std::string payload(const Bytes &b, std::size_t at, std::size_t recl) {
  return std::string(b.begin() + static_cast<long>(at + SIGNATURE_LEN), b.begin() + static_cast<long>(at + recl));
}

// The output scan of every data record of the output, by payload.
std::map<std::string, int> output_scans(const Scratch &s, const e2e::Indexed &o) {
  std::map<std::string, int> scans;
  const Bytes out = s.read("avfmend_out.avf");
  const std::size_t recl = static_cast<std::size_t>(o.info->recl);
  for (int j = 0; j < o.info->scans; ++j) {
    const ScanHdrTab &e = o.info->stab[j];
    for (uint32_t k = 0; k < e.recs; ++k) {
      const std::size_t at =
          (static_cast<std::size_t>(e.start_rec) + static_cast<std::size_t>(o.info->srecs) + k) * recl;
      EXPECT_TRUE(signature_is(&out[at], j, static_cast<int>(k))) << "scan " << j << " record " << k;
      EXPECT_TRUE(scans.emplace(payload(out, at, recl), j).second) << "a record written twice";
    }
  }
  return scans;
}

void expect_same_header(const ScanHdr &want, const ScanHdr &got) {
  EXPECT_STREQ(want.object, got.object);
  EXPECT_STREQ(want.code, got.code);
  EXPECT_STREQ(want.project, got.project);
  EXPECT_EQ(want.seq, got.seq);
  EXPECT_EQ(want.antmask, got.antmask);
  EXPECT_EQ(want.bandmask, got.bandmask);
  EXPECT_EQ(want.ra_date, got.ra_date);
  EXPECT_EQ(want.dec_date, got.dec_date);
  EXPECT_EQ(want.mjd_src, got.mjd_src);
  EXPECT_EQ(want.dra, got.dra);
  EXPECT_EQ(want.ddec, got.ddec);
  EXPECT_EQ(want.f_step, got.f_step);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(want.rf[i], got.rf[i]);
    EXPECT_EQ(want.first_lo[i], got.first_lo[i]);
    EXPECT_EQ(want.bb_lo[i], got.bb_lo[i]);
  }
  for (int b = 0; b < MAX_BANDS; ++b) EXPECT_EQ(want.net_sign[b], got.net_sign[b]);
  EXPECT_STREQ(want.date_obs, got.date_obs);
  EXPECT_EQ(want.mjd_ref, got.mjd_ref);
  EXPECT_EQ(want.integ, got.integ);
}

// ---- avfinfo's forecast ----

std::string unescaped(const std::string &json) {
  std::string s;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 == json.size()) {
      s += json[i];
      continue;
    }
    const char c = json[++i];
    if (c == 'u' && i + 4 < json.size()) {
      s += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      s += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
  }
  return s;
}

// avfinfo's dry run of the repair: its status and summary lines are
// avfmend's, and its messages are avfmend's in the same order.
void expect_forecast(const Scratch &s, const Result &mend, const std::string &says) {
  const Result info = e2e::avfinfo(s, {"--json", "in.avf"});
  const std::size_t at = info.out.find("\"repair\": {");
  ASSERT_NE(std::string::npos, at) << info.out;
  const std::string repair = info.out.substr(at);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(repair, m, std::regex(R"("status": (\d+))")));
  EXPECT_EQ(mend.status, std::stoi(m[1]));
  std::string summary;
  const std::regex scan(
      R"re(\{"scan": (-?\d+), "object": "([^"]*)", "records": (\d+), "recovered": (true|false), "ends_input": (true|false)\})re");
  for (auto it = std::sregex_iterator(repair.begin(), repair.end(), scan); it != std::sregex_iterator(); ++it) {
    char line[128];
    std::snprintf(line, sizeof line, "%sSCAN %03d: %-12s [%4d recs]\n",
                  (*it)[4] == "true" && (*it)[5] == "false" ? " RECOVERED:" : "", std::stoi((*it)[1]),
                  (*it)[2].str().c_str(), std::stoi((*it)[3]));
    summary += line;
  }
  EXPECT_EQ(mend.out, summary);
  ASSERT_TRUE(std::regex_search(repair, m, std::regex(R"re("messages": "((?:[^"\\]|\\.)*)")re"))) << repair;
  const std::string messages = unescaped(m[1]);
  std::size_t from = 0;
  for (std::size_t nl, i = 0; (nl = messages.find('\n', i)) != std::string::npos; i = nl + 1) {
    const std::string line = messages.substr(i, nl + 1 - i);
    const std::size_t found = mend.err.find(line, from);
    EXPECT_NE(std::string::npos, found) << "avfmend does not say, in this order: " << line << mend.err;
    if (found != std::string::npos) from = found + line.size();
  }
  if (!says.empty()) {
    EXPECT_NE(std::string::npos, messages.find(says)) << messages;
  }
}

// ---- The test ----

class SalvageRebuild : public testing::TestWithParam<Case> {};

TEST_P(SalvageRebuild, HeaderKeepsWhatItStates) {
  const Case &c = GetParam();
  Scratch s;
  std::vector<std::string> clean_args = {"-o", "clean.avf"};
  clean_args.insert(clean_args.end(), c.gen.begin(), c.gen.end());
  ASSERT_EQ(0, e2e::avfgen(s, clean_args).status);
  const Bytes clean = s.read("clean.avf");
  const std::size_t recl = recl_of(clean);
  e2e::Indexed reference = e2e::index_file(s.path("clean.avf"));
  ASSERT_EQ(0, reference.tab) << reference.err;
  std::vector<ScanHdr> stated;
  for (int k = 0; k < reference.info->scans; ++k) stated.push_back(reference.info->stab[k].shdr);
  if (c.stated) c.stated(stated);

  for (const char *order : {"0", "1"}) {
    SCOPED_TRACE(std::string("-B ") + order);
    std::vector<std::string> args = {"-o", "in.avf", "-B", order};
    args.insert(args.end(), c.gen.begin(), c.gen.end());
    args.insert(args.end(), c.damage.begin(), c.damage.end());
    ASSERT_EQ(0, e2e::avfgen(s, args).status);
    Bytes in = s.read("in.avf");
    for (const Edit &edit : c.edits) edit(in);
    s.write("in.avf", in);
    std::optional<ScanInfoType> as_read;
    if (c.record_as_read >= 0) {
      e2e::Indexed i = e2e::index_file(s.path("in.avf"));
      ASSERT_EQ(0, i.tab) << i.err;
      as_read = i.info->stab[c.record_as_read].scan;
    }

    const Result mend = e2e::avfmend(s, {"-i", "in.avf"});
    EXPECT_EQ(0, mend.status) << mend.err;
    if (!c.says.empty()) {
      EXPECT_NE(std::string::npos, mend.err.find(c.says)) << mend.err;
    }
    if (!c.never.empty()) {
      EXPECT_EQ(std::string::npos, mend.err.find(c.never)) << mend.err;
    }

    e2e::Indexed o = e2e::index_file(s.path("avfmend_out.avf"));
    ASSERT_EQ(0, o.tab) << o.err;
    ASSERT_EQ(c.headers.size(), static_cast<std::size_t>(o.info->scans));
    for (std::size_t j = 0; j < c.headers.size(); ++j) {
      SCOPED_TRACE("output scan " + std::to_string(j));
      expect_same_header(stated[static_cast<std::size_t>(c.headers[j])], o.info->stab[j].shdr);
    }
    if (c.record_as_clean >= 0) {
      const ScanInfoType &want = reference.info->stab[c.record_as_clean].scan,
                         &got = o.info->stab[c.record_as_clean].scan;
      EXPECT_EQ(0, std::memcmp(&want, &got, sizeof got)) << "the scan record is not the clean file's";
    }
    if (as_read) {
      const ScanInfoType &got = o.info->stab[c.record_as_read].scan;
      EXPECT_EQ(0, std::memcmp(&*as_read, &got, sizeof got)) << "the scan record is not written as read";
    }

    const std::map<std::string, int> written = output_scans(s, o);
    std::size_t intact = 0;
    for (int scan = 0; scan < static_cast<int>(c.home.size()); ++scan)
      for (int rec = 0; rec < static_cast<int>(reference.info->stab[scan].recs); ++rec) {
        if (c.lost.count({scan, rec})) continue;
        ++intact;
        const auto it = written.find(payload(clean, data_record(clean, scan, rec), recl));
        if (it == written.end())
          ADD_FAILURE() << "record " << scan << ":" << rec << " is not written";
        else
          EXPECT_EQ(c.home[static_cast<std::size_t>(scan)], it->second) << "record " << scan << ":" << rec;
      }
    EXPECT_EQ(intact, written.size()) << "records written that are no input record";

    expect_forecast(s, mend, c.says);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SalvageRebuild, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
