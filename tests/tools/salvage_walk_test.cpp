// What the repair walk takes after a loss of sync: a signature counts only
// where the record it begins lines up with what follows it, so a signature
// planted in a record's payload is never written as a record, and no byte of
// the input is written twice; a header read that swallowed the head of its
// scan's first record gives that record back; a copy of a scan's own scan
// record among its data does not split the scan. Each case is an avfgen file
// with its damage; what avfmend writes is told by payload against the clean
// file made without the damage: "s:r" is the clean file's record r of scan s,
// "?" a record that is none of them, a scan a bracket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using e2e::Result;
using e2e::Scratch;
using fixture::Bytes;

const std::vector<std::string> BASE = {"-n", "3", "-r", "5", "-c", "4"};

struct Layout {
  std::size_t recl = 0, lrecs = 0;
};

Layout layout_of(const Bytes &b) {
  const std::string first(b.begin(), b.begin() + 80);
  Layout l;
  std::sscanf(first.c_str(), "HDR %zu %zu", &l.recl, &l.lrecs);
  return l;
}

// The records of the scan header at byte `at`: the first count of its SCAN line.
std::size_t header_records(const Bytes &b, std::size_t at) {
  const std::string line(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 40);
  std::size_t n = 1;
  std::sscanf(line.c_str(), "%*s %zu", &n);
  return std::max<std::size_t>(n, 1);
}

std::string payload_at(const Bytes &b, std::size_t at, std::size_t recl) {
  return std::string(b.begin() + static_cast<long>(at + SIGNATURE_LEN), b.begin() + static_cast<long>(at + recl));
}

// Every data record of a file, by payload: "scan:record" of its signature.
std::map<std::string, std::string> records_by_payload(const Bytes &b) {
  const Layout l = layout_of(b);
  std::map<std::string, std::string> names;
  for (std::size_t at = l.lrecs * l.recl; at + l.recl <= b.size(); at += l.recl)
    if (std::memcmp(b.data() + at, "DATA", 4) == 0)
      names[payload_at(b, at, l.recl)] =
          std::to_string(
              std::stoi(std::string(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at) + 8))) +
          ":" +
          std::to_string(
              std::stoi(std::string(b.begin() + static_cast<long>(at) + 9, b.begin() + static_cast<long>(at) + 14)));
  return names;
}

// The output, scan by scan: "[0:0 0:1][1:0 ?]".
std::string written(const Bytes &out, const std::map<std::string, std::string> &clean) {
  const Layout l = layout_of(out);
  std::string text;
  bool open = false;
  for (std::size_t at = l.lrecs * l.recl; at + l.recl <= out.size();) {
    if (std::memcmp(out.data() + at, "SCAN", 4) == 0) {
      text += open ? "][" : "[";
      open = true;
      at += header_records(out, at) * l.recl;
      continue;
    }
    const auto name = clean.find(payload_at(out, at, l.recl));
    if (text.back() != '[') text += " ";
    text += name == clean.end() ? "?" : name->second;
    at += l.recl;
  }
  return text + (open ? "]" : "");
}

// Writes `text` into record `record` of a file, `offset` bytes in.
void plant(Bytes &b, std::size_t record, std::size_t offset, const std::string &text) {
  const Layout l = layout_of(b);
  std::memcpy(b.data() + record * l.recl + offset, text.data(), text.size());
}

// `text` with the record `name` shown as one that is none of the clean file's.
std::string unnamed(std::string text, const std::string &name) {
  for (std::size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += name.size())
    if ((text[at - 1] == ' ' || text[at - 1] == '[') &&
        (text[at + name.size()] == ' ' || text[at + name.size()] == ']'))
      return text.replace(at, name.size(), "?");
  return text;
}

struct Case {
  const char *name;
  std::vector<std::string> damage;
  int scan, rec; // the record the text is planted in (its place in the damaged file)
  std::string text;
  std::string expected; // what avfmend writes
};

// Scan s, record r of the clean file is record GLOBAL + s * (SCAN + 5) + SCAN + r.
std::size_t index_of(const Bytes &clean, int scan, int rec) {
  const Layout l = layout_of(clean);
  const std::size_t srecs = header_records(clean, l.lrecs * l.recl);
  return l.lrecs + static_cast<std::size_t>(scan) * (srecs + 5) + srecs + static_cast<std::size_t>(rec);
}

const std::string ALL0 = "[0:0 0:1 0:2 0:3 0:4]", ALL2 = "[2:0 2:1 2:2 2:3 2:4]";

const Case CASES[] = {
    // A record overwritten after the planted one: the search from inside the
    // last record taken finds the planted text first.
    {"GarbageAfterNextNumber", {"-g", "1:3"}, 1, 2, "DATA0001.00003", ALL0 + "[1:0 1:1 1:2 1:4]" + ALL2},
    {"GarbageAfterSameNumber", {"-g", "1:3"}, 1, 2, "DATA0001.00002", ALL0 + "[1:0 1:1 1:2 1:4]" + ALL2},
    {"GarbageAfterOtherScansFirst", {"-g", "1:3"}, 1, 2, "DATA0005.00000", ALL0 + "[1:0 1:1 1:2 1:4]" + ALL2},
    {"GarbageAfterNextScansFirst", {"-g", "1:3"}, 1, 2, "DATA0002.00000", ALL0 + "[1:0 1:1 1:2 1:4]" + ALL2},
    // A record inserted, or bytes padded in, after the planted one: nothing is lost.
    {"InsertedAfter", {"-I", "1:3"}, 1, 2, "DATA0001.00003", ALL0 + "[1:0 1:1 1:2 1:3 1:4]" + ALL2},
    {"InsertedAfterRecordZero", {"-I", "1:3"}, 1, 2, "DATA0003.00000", ALL0 + "[1:0 1:1 1:2 1:3 1:4]" + ALL2},
    {"PaddedAfter", {"-P", "1:3:100"}, 1, 2, "DATA0001.00003", ALL0 + "[1:0 1:1 1:2 1:3 1:4]" + ALL2},
    {"PaddedAfterSameNumber", {"-P", "1:3:100"}, 1, 2, "DATA0001.00002", ALL0 + "[1:0 1:1 1:2 1:3 1:4]" + ALL2},
    // Bytes lost at the end of the next record: it is kept, cut, as the
    // walk keeps every record it reads; the planted text before it is not.
    {"LostBytesAfter", {"-L", "1:3:300"}, 1, 2, "DATA0001.00004", ALL0 + "[1:0 1:1 1:2 ? 1:4]" + ALL2},
    {"LostBytesAfterRecordZero", {"-L", "1:3:300"}, 1, 2, "DATA0002.00000", ALL0 + "[1:0 1:1 1:2 ? 1:4]" + ALL2},
    // The file cut inside its last record, the text planted in the one before.
    {"CutEnd", {"-x", "100"}, 2, 3, "DATA0002.00004", ALL0 + "[1:0 1:1 1:2 1:3 1:4][2:0 2:1 2:2 2:3]"},
    {"CutEndSameNumber", {"-x", "100"}, 2, 3, "DATA0002.00003", ALL0 + "[1:0 1:1 1:2 1:3 1:4][2:0 2:1 2:2 2:3]"},
    // The next scan header's signature or keywords broken: its records go
    // on under a header of their own or continue the scan, never from the
    // planted text.
    {"BrokenHeaderSignature", {"-k", "2"}, 1, 4, "DATA0001.00005", ALL0 + "[1:0 1:1 1:2 1:3 1:4]" + ALL2},
    {"BrokenHeaderSignatureRecordZero", {"-k", "2"}, 1, 4, "DATA0002.00000", ALL0 + "[1:0 1:1 1:2 1:3 1:4]" + ALL2},
    {"BrokenHeaderKeywords", {"-K", "2"}, 1, 4, "DATA0001.00005", ALL0 + "[1:0 1:1 1:2 1:3 1:4]" + ALL2},
    {"BrokenHeaderKeywordsRecordZero", {"-K", "2"}, 1, 4, "DATA0002.00000", ALL0 + "[1:0 1:1 1:2 1:3 1:4]" + ALL2},
    // The text planted in a record whose own signature is overwritten.
    {"InTheGarbageRecord", {"-g", "1:3"}, 1, 3, "DATA0001.00003", ALL0 + "[1:0 1:1 1:2 1:4]" + ALL2},
    {"InTheGarbageRecordRecordZero", {"-g", "1:3"}, 1, 3, "DATA0002.00000", ALL0 + "[1:0 1:1 1:2 1:4]" + ALL2},
};

class PlantedSignature : public testing::TestWithParam<Case> {};

TEST_P(PlantedSignature, IsNeverTakenAsARecord) {
  const Case &c = GetParam();
  for (const char *order : {"0", "1"}) {
    SCOPED_TRACE(std::string("byte order ") + order);
    Scratch s;
    std::vector<std::string> clean_args = {"-o", "clean.avf", "-B", "0"};
    clean_args.insert(clean_args.end(), BASE.begin(), BASE.end());
    ASSERT_EQ(0, e2e::avfgen(s, clean_args).status);
    std::vector<std::string> args = {"-o", "in.avf", "-B", order};
    args.insert(args.end(), BASE.begin(), BASE.end());
    args.insert(args.end(), c.damage.begin(), c.damage.end());
    ASSERT_EQ(0, e2e::avfgen(s, args).status);
    Bytes clean = s.read("clean.avf");
    Bytes in = s.read("in.avf");
    // The record planted in is the clean file's with the same text.
    plant(clean, index_of(clean, c.scan, c.rec), 600, c.text);
    // Every case plants before its damage, or in a record whose place the
    // damage keeps: the record stands where it stands in the clean file.
    plant(in, index_of(clean, c.scan, c.rec), 600, c.text);
    s.write("in.avf", in);
    Result r = e2e::avfmend(s, {"-i", "in.avf"});
    EXPECT_EQ(0, r.status) << r.err;
    // The output is in this host's byte order, as the clean file is; in the
    // other order the planted text is reversed with the numbers around it,
    // and the record planted in is told by none of the clean file's.
    std::string expected = c.expected;
    if (std::string(order) == "1") expected = unnamed(expected, std::to_string(c.scan) + ":" + std::to_string(c.rec));
    EXPECT_EQ(expected, written(s.read("avfmend_out.avf"), records_by_payload(clean))) << r.out << r.err;
  }
}

std::string name_of(const testing::TestParamInfo<Case> &i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Salvage, PlantedSignature, testing::ValuesIn(CASES), name_of);

} // namespace

namespace {

// The bytes of a file of the clean layout, changed.
struct Edit {
  const char *name;
  std::vector<std::string> gen;
  void (*apply)(Bytes &);
  std::string expected;
};

// Where scan `scan`'s header begins in a clean file of `records` data records a scan.
std::size_t header_index(const Bytes &b, int scan, const std::vector<int> &records) {
  const Layout l = layout_of(b);
  const std::size_t srecs = header_records(b, l.lrecs * l.recl);
  std::size_t at = l.lrecs;
  for (int s = 0; s < scan; ++s) at += srecs + static_cast<std::size_t>(records[static_cast<std::size_t>(s)]);
  return at;
}

// The last `n` bytes of scan 1's header lost: its scan record's zero filling.
void lose_header_tail(Bytes &b, std::size_t n) {
  const Layout l = layout_of(b);
  const std::size_t end = (header_index(b, 1, {2, 3, 1}) + header_records(b, l.lrecs * l.recl)) * l.recl;
  b.erase(b.begin() + static_cast<long>(end - n), b.begin() + static_cast<long>(end));
}

const Edit EDITS[] = {
    // The header read takes the head of the scan's first record with it; the
    // record is found in the header's last record and kept.
    {"HeaderLosesTheFillingOfItsScanRecord",
     {"-n", "3", "-r", "2,3,1", "-c", "4"},
     [](Bytes &b) { lose_header_tail(b, 1000); },
     "[0:0 0:1][1:0 1:1 1:2][2:0]"},
    {"HeaderLosesSeventeenBytes",
     {"-n", "3", "-r", "2,3,1", "-c", "4"},
     [](Bytes &b) { lose_header_tail(b, 17); },
     "[0:0 0:1][1:0 1:1 1:2][2:0]"},
    // A copy of scan 1's own scan record among its data: the scan goes on.
    {"ScanRecordAmongItsData",
     {"-n", "3", "-r", "2,3,1", "-c", "4"},
     [](Bytes &b) {
       const Layout l = layout_of(b);
       const std::size_t header = header_index(b, 1, {2, 3, 1}), srecs = header_records(b, l.lrecs * l.recl);
       const Bytes scan_record(b.begin() + static_cast<long>((header + srecs - 1) * l.recl),
                               b.begin() + static_cast<long>((header + srecs) * l.recl));
       b.insert(b.begin() + static_cast<long>((header + srecs + 2) * l.recl), scan_record.begin(), scan_record.end());
     },
     "[0:0 0:1][1:0 1:1 1:2][2:0]"},
};

class RepairEdit : public testing::TestWithParam<Edit> {};

TEST_P(RepairEdit, KeepsEveryWholeRecordUnderItsScan) {
  const Edit &c = GetParam();
  Scratch s;
  std::vector<std::string> args = {"-o", "clean.avf"};
  args.insert(args.end(), c.gen.begin(), c.gen.end());
  ASSERT_EQ(0, e2e::avfgen(s, args).status);
  const Bytes clean = s.read("clean.avf");
  Bytes in = clean;
  c.apply(in);
  s.write("in.avf", in);
  Result r = e2e::avfmend(s, {"-i", "in.avf"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(c.expected, written(s.read("avfmend_out.avf"), records_by_payload(clean))) << r.out << r.err;
}

std::string edit_name(const testing::TestParamInfo<Edit> &i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Salvage, RepairEdit, testing::ValuesIn(EDITS), edit_name);

} // namespace
