// avfinfo's predicted repair (its JSON) against what avfmend then does, for
// every kind of damage avfgen makes, seeded random damage in both byte
// orders, and the repair walk's fuzz seeds: the summary lines, the status,
// the data records written and the standard error lines that describe the
// recovery must agree, since both come from the same engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using e2e::Result;
using e2e::Scratch;
using fixture::Bytes;

struct Predicted {
  int status = -1;
  std::string summary;                  // the summary lines avfmend would print
  std::vector<std::string> stderr_says; // the lines that describe the recovery
  long long written = 0;                // data records it would write
};

std::string summary_line(int scan, const std::string &object, int records, bool marked) {
  char b[128];
  std::snprintf(b, sizeof b, "%sSCAN %03d: %-12s [%4d recs]\n", marked ? " RECOVERED:" : "", scan, object.c_str(),
                records);
  return b;
}

// The "repair" object of avfinfo's JSON for one file, read with patterns:
// avfinfo writes it on one line, in a fixed order of keys.
Predicted predicted(const std::string &json) {
  Predicted p;
  const std::size_t at = json.find("\"repair\": {");
  if (at == std::string::npos) return p;
  const std::string repair = json.substr(at);
  std::smatch m;
  if (std::regex_search(repair, m, std::regex(R"("status": (\d+))"))) p.status = std::stoi(m[1]);
  const std::regex scan(
      R"re(\{"scan": (-?\d+), "object": "([^"]*)", "records": (\d+), "recovered": (true|false), "ends_input": (true|false)\})re");
  std::vector<std::pair<int, int>> last; // the last count of each scan
  for (auto it = std::sregex_iterator(repair.begin(), repair.end(), scan); it != std::sregex_iterator(); ++it) {
    const int number = std::stoi((*it)[1]), records = std::stoi((*it)[3]);
    // A recovered run that ends the input is printed unmarked.
    p.summary += summary_line(number, (*it)[2], records, (*it)[4] == "true" && (*it)[5] == "false");
    if (!last.empty() && last.back().first == number)
      last.back().second = records;
    else
      last.emplace_back(number, records);
  }
  for (auto [number, records] : last)
    if (number >= 0) p.written += records;
  if (std::regex_search(repair, m, std::regex(R"("records_left_out": (\d+))")) && m[1] != "0")
    p.stderr_says.push_back(m[1].str() + " data records before the first readable scan header were not written");
  const std::regex lost(R"(\{"input_scan": (\d+), "scan": (\d+)\})");
  for (auto it = std::sregex_iterator(repair.begin(), repair.end(), lost); it != std::sregex_iterator(); ++it) {
    char b[160];
    std::snprintf(b, sizeof b, "Records of input scan %s were appended to scan %03d: their own scan header was lost",
                  (*it)[1].str().c_str(), std::stoi((*it)[2]));
    p.stderr_says.push_back(b);
  }
  return p;
}

std::vector<std::string> recovery_lines(const std::string &err) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = err.find('\n', from)) != std::string::npos; from = nl + 1) {
    const std::string line = err.substr(from, nl - from);
    if (line.starts_with("Records of input scan") ||
        line.find("before the first readable scan header") != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

// Data records in a file of records of recl bytes after its global header.
long long data_records(const Bytes &b, long long recl, long long from) {
  long long n = 0;
  for (long long at = from; at + recl <= static_cast<long long>(b.size()); at += recl)
    if (std::memcmp(b.data() + at, "DATA", 4) == 0) ++n;
  return n;
}

// The payloads (the bytes after the signature) of the data records of a file
// of records of recl bytes, from byte `from` on.
std::set<Bytes> payloads(const Bytes &b, long long recl, long long from) {
  std::set<Bytes> all;
  for (long long at = from; at + recl <= static_cast<long long>(b.size()); at += recl)
    if (std::memcmp(b.data() + at, "DATA", 4) == 0) all.emplace(b.begin() + at + SIGNATURE_LEN, b.begin() + at + recl);
  return all;
}

// Every fault after which the check went on from a data record it found
// ("N bytes missing before DATA...", "N bytes without a signature ...
// DATA..."): when it says avfmend misses that record, its payload (the bytes
// after its signature) is not in the output; otherwise it is. Files of this
// host's byte order only, whose payloads go out as they are.
void expect_faults_say_what_avfmend_finds(const std::string &json, const Bytes &in, const std::set<Bytes> &out,
                                          long long recl) {
  const std::regex fault(
      R"re(\{"byte_offset": (\d+), "record": \d+, "kind": "[^"]*", "text": "(\d+) bytes (missing|without a signature)[^"]*(DATA\d{4}\.\d{5})[^"]*", "avfmend": "([^"]*)")re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), fault); it != std::sregex_iterator(); ++it) {
    const std::string repair = (*it)[5];
    if (repair.find("scan header") != std::string::npos) continue; // the data went on under a header it found
    const long long gap = std::stoll((*it)[2]);
    const long long found = std::stoll((*it)[1]) + ((*it)[3] == "missing" ? -gap : gap);
    if (found + recl > static_cast<long long>(in.size())) continue;
    const Bytes payload(in.begin() + found + SIGNATURE_LEN, in.begin() + found + recl);
    const bool misses = repair.find("; it misses") != std::string::npos;
    EXPECT_EQ(!misses, out.count(payload) == 1) << (*it)[0];
  }
}

void expect_agreement(const Scratch &s, const std::string &name) {
  SCOPED_TRACE(name);
  Result info = e2e::avfinfo(s, {"--json", name});
  if (info.out.find("\"verdict\": \"unreadable\"") != std::string::npos) return; // avfmend cannot read it either
  const Predicted p = predicted(info.out);
  ASSERT_GE(p.status, 0) << info.out;
  Result mend = e2e::avfmend(s, {"-i", name});
  EXPECT_EQ(p.status, mend.status);
  // A damaged file that avfmend is expected to recover whole: it ends well.
  if (info.out.find("\"verdict\": \"damaged\"") != std::string::npos &&
      info.out.find("\"recovered\": \"in part\"") == std::string::npos) {
    EXPECT_EQ(0, mend.status) << info.out;
  }
  EXPECT_EQ(p.summary, mend.out);
  EXPECT_EQ(p.stderr_says, recovery_lines(mend.err)) << mend.err;
  if (mend.status == 255 || !s.exists("avfmend_out.avf")) return;
  e2e::Indexed out = e2e::index_file(s.path("avfmend_out.avf"));
  if (out.hdr != 0) return;
  const long long recl = out.info->recl;
  const Bytes written = s.read("avfmend_out.avf");
  EXPECT_EQ(p.written, data_records(written, recl, out.info->lrecs * recl));
  const bool host_order =
      info.out.find(host_byte_order() == LittleEndian ? "\"byte_order\": \"little-endian\""
                                                      : "\"byte_order\": \"big-endian\"") != std::string::npos;
  if (host_order)
    expect_faults_say_what_avfmend_finds(info.out, s.read(name), payloads(written, recl, out.info->lrecs * recl), recl);
}

struct Kind {
  const char *name;
  std::vector<std::string> args;
};

const std::vector<Kind> &damage_kinds() {
  static const std::vector<Kind> kinds = {
      {"clean", {"-n", "3", "-r", "3,0,2"}},
      {"garbage", {"-n", "4", "-r", "4", "-g", "1:1,2:h"}},
      {"inserted", {"-n", "4", "-r", "4", "-I", "1:2,3:h"}},
      {"lost", {"-n", "4", "-r", "4", "-L", "1:1:2,2:2:100"}},
      {"padded", {"-n", "4", "-r", "4", "-P", "1:1:9,2:0:5012"}},
      {"badscan", {"-n", "4", "-r", "3", "-k", "0,2"}},
      {"badkeys", {"-n", "4", "-r", "3", "-K", "1,3"}},
      {"cut", {"-n", "3", "-r", "4", "-x", "3000"}},
      {"last-garbage", {"-n", "2", "-r", "3", "-g", "1:2"}},
  };
  return kinds;
}

TEST(Prediction, AvfinfoForeseesWhatAvfmendDoes) {
  Scratch s;
  for (const char *order : {"0", "1"})
    for (const Kind &k : damage_kinds()) {
      std::vector<std::string> args = {"-o", "in.avf", "-B", order};
      args.insert(args.end(), k.args.begin(), k.args.end());
      ASSERT_EQ(0, e2e::avfgen(s, args).status) << k.name;
      expect_agreement(s, "in.avf");
    }
}

// The verdict and the kinds of fault avfinfo names, in order.
std::string verdict_and_faults(const std::string &json) {
  std::string v;
  std::smatch m;
  if (std::regex_search(json, m, std::regex(R"re("verdict": "([^"]*)")re"))) v = m[1];
  const std::regex kind(R"re("kind": "([^"]*)")re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), kind); it != std::sregex_iterator(); ++it)
    v += ", " + (*it)[1].str();
  return v;
}

// Records of 296064 bytes: long enough that avfinfo's walk and the dry run
// read only their signatures. Both must find what they find in the same
// damage done to short records.
TEST(Prediction, HoldsForLongRecords) {
  Scratch s;
  for (const char *order : {"0", "1"})
    for (const Kind &k : damage_kinds()) {
      std::vector<std::string> args = {"-o", "short.avf", "-B", order};
      args.insert(args.end(), k.args.begin(), k.args.end());
      ASSERT_EQ(0, e2e::avfgen(s, args).status) << k.name;
      args[1] = "long.avf";
      args.insert(args.end(), {"-a", "8", "-s", "16", "-b", "136", "-c", "256"});
      ASSERT_EQ(0, e2e::avfgen(s, args).status) << k.name;
      expect_agreement(s, "long.avf");
      EXPECT_EQ(verdict_and_faults(e2e::avfinfo(s, {"--json", "short.avf"}).out),
                verdict_and_faults(e2e::avfinfo(s, {"--json", "long.avf"}).out))
          << k.name << " -B " << order;
    }
}

TEST(Prediction, HoldsForSeededDamage) {
  Scratch s;
  for (const char *order : {"0", "1"}) {
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", "clean.avf", "-n", "4", "-r", "4", "-B", order}).status);
    const Bytes clean = s.read("clean.avf");
    for (uint64_t seed = 1; seed <= 12; ++seed) {
      uint64_t x = seed * 0x9E3779B97F4A7C15ull + (order[0] == '1' ? 7 : 0);
      auto next = [&] {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return x * 0x2545F4914F6CDD1Dull;
      };
      Bytes b = clean;
      const std::size_t header = 10 * 5012;
      for (int i = 0; i < 4; ++i)
        b[header + next() % (b.size() - header)] ^= static_cast<unsigned char>(1 + next() % 255);
      const std::size_t at = header + next() % (b.size() - header);
      b.erase(b.begin() + static_cast<long>(at),
              b.begin() + static_cast<long>(std::min<std::size_t>(b.size(), at + 1 + next() % 6000)));
      s.write("seeded.avf", b);
      expect_agreement(s, "seeded.avf");
    }
  }
}

TEST(Prediction, HoldsForTheRepairFuzzSeeds) {
  Scratch s;
  const std::filesystem::path seeds = std::filesystem::path(SOURCE_DIR) / "fuzz" / "corpus" / "mend";
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator(seeds)) {
    const std::string bytes = e2e::slurp(e.path());
    s.write("seed.avf", Bytes(bytes.begin(), bytes.end()));
    expect_agreement(s, "seed.avf");
    ++n;
  }
  EXPECT_GT(n, 0) << "no seeds in " << seeds;
}

// A keyword line of the global header given a new value in place: the line
// keeps its 80 bytes, the value from column 10 and blanks after it.
void set_global_keyword(Bytes &b, const std::string &key, const std::string &value) {
  std::string head = key;
  head.resize(8, ' ');
  head += "=";
  const std::string text(b.begin(), b.begin() + static_cast<long>(std::min<std::size_t>(b.size(), 10 * 5012)));
  const std::size_t at = text.find("\n" + head);
  ASSERT_NE(std::string::npos, at) << key;
  for (std::size_t i = 0; i < 68; ++i)
    b[at + 1 + 10 + i] = i < value.size() ? static_cast<unsigned char>(value[i]) : ' ';
}

// Every data record of a repaired file begins with its own signature.
void expect_sound_signatures(const Scratch &s, const std::string &name) {
  e2e::Indexed out = e2e::index_file(s.path(name));
  ASSERT_EQ(0, out.hdr) << out.err;
  ASSERT_EQ(0, out.tab) << out.err;
  const Bytes b = s.read(name);
  const long long recl = out.info->recl;
  long long records = 0;
  for (int j = 0; j < out.info->scans; ++j) {
    const ScanHdrTab &e = out.info->stab[j];
    for (uint32_t k = 0; k < e.recs; ++k, ++records) {
      const long long at = (static_cast<long long>(e.start_rec) + out.info->srecs + k) * recl;
      ASSERT_LE(at + recl, static_cast<long long>(b.size()));
      EXPECT_TRUE(signature_is(b.data() + at, j, static_cast<int>(k)))
          << "scan " << j << " record " << k << ": " << std::string(b.begin() + at, b.begin() + at + 14);
    }
  }
  EXPECT_GT(records, 0);
}

// A layout whose time, weight or data area lies inside the 17-byte
// signature: reversing a big-endian record reverses some of the signature's
// bytes, and the stamp that follows must make it sound again.
TEST(SoundRepair, LayoutsReachingIntoTheSignature) {
  const std::vector<std::pair<std::string, std::string>> layouts = {
      {"TIME_OFF", "0"}, {"TIME_OFF", "4"}, {"WT_OFF", "8"}, {"DATA_OFF", "0"}};
  Scratch s;
  for (const char *order : {"0", "1"})
    for (const auto &[key, value] : layouts) {
      SCOPED_TRACE(key + " " + value + ", -B " + order);
      ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "2", "-r", "3", "-B", order}).status);
      Bytes b = s.read("in.avf");
      set_global_keyword(b, key, value);
      s.write("in.avf", b);
      expect_agreement(s, "in.avf");
      expect_sound_signatures(s, "avfmend_out.avf");
      Result info = e2e::avfinfo(s, {"in.avf"});
      EXPECT_EQ(2, info.status);
      EXPECT_NE(std::string::npos, info.out.find("reaches into the signature")) << info.out;
    }
}

// A reference epoch that is no plausible number: avfinfo names it, and the
// file is damaged (avfmerge refuses it after another file).
TEST(SoundRepair, ImplausibleEpochIsAFault) {
  Scratch s;
  for (const double mjd : {std::nan(""), HUGE_VAL, 1e300}) {
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "1", "-r", "2", "-j", "60001"}).status);
    Bytes b = s.read("in.avf");
    const double was = 60001.0;
    for (std::size_t at = 0; at + sizeof was <= 10 * 5012; ++at)
      if (std::memcmp(b.data() + at, &was, sizeof was) == 0) std::memcpy(b.data() + at, &mjd, sizeof mjd);
    s.write("in.avf", b);
    Result info = e2e::avfinfo(s, {"in.avf"});
    EXPECT_EQ(2, info.status) << mjd;
    EXPECT_NE(std::string::npos, info.out.find("is not a plausible date")) << info.out;
  }
}

// The first scan header's SCAN line gives the record counts every scan
// header is read with. Counts that the file does not bear out are replaced
// by those of a later scan header that it does, with one line that says so:
// the repair then writes what it writes for the sound file.
TEST(SoundRepair, FirstScanLineCountsTheFileDoesNotBearOut) {
  Scratch s;
  for (const char *order : {"0", "1"}) {
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", "clean.avf", "-n", "3", "-r", "4", "-B", order}).status);
    ASSERT_EQ(0, e2e::avfmend(s, {"-i", "clean.avf"}).status);
    const Bytes repaired_clean = s.read("avfmend_out.avf");
    const Bytes clean = s.read("clean.avf");
    const std::size_t first_scan = 10 * 5012;
    ASSERT_EQ("SCAN0000", std::string(clean.begin() + first_scan, clean.begin() + first_scan + 8));
    for (const char *counts : {"0 1", "1 1", "-1 1", "2147483647 1", "3 1", "2 0", "2 2", "99 abc"}) {
      SCOPED_TRACE(std::string(counts) + ", -B " + order);
      Bytes b = clean;
      std::string line = "SCAN0000 " + std::string(counts);
      line.resize(78, ' ');
      std::copy(line.begin(), line.end(), b.begin() + static_cast<long>(first_scan));
      s.write("in.avf", b);
      expect_agreement(s, "in.avf");
      Result r = e2e::avfmend(s, {"-i", "in.avf"});
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ(repaired_clean, s.read("avfmend_out.avf"));
      EXPECT_NE(std::string::npos, r.err.find("read with 2 1, those of the scan header at record 16\n")) << r.err;
      std::size_t saying = 0;
      for (std::size_t at = 0; (at = r.err.find("do not fit the file", at)) != std::string::npos; ++at) ++saying;
      EXPECT_EQ(1u, saying) << r.err;
    }
  }
}

// A file whose every scan header fails to read, their scan records zeroed
// too: the data records it holds have no scan to go in, and an output
// without any is no repair.
TEST(SoundRepair, NoRecordPlacedIsNoSuccess) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "2", "-r", "3", "-K", "0,1"}).status);
  Bytes b = s.read("in.avf");
  for (std::size_t scan_record : {11, 16}) // after the global header's 10 records, scans of 2 + 3
    std::fill(b.begin() + static_cast<long>(scan_record * 5012),
              b.begin() + static_cast<long>((scan_record + 1) * 5012), 0);
  s.write("in.avf", b);
  EXPECT_EQ(1, predicted(e2e::avfinfo(s, {"--json", "in.avf"}).out).status);
  Result r = e2e::avfmend(s, {"-i", "in.avf"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("No data record was placed in a scan")) << r.err;
}

} // namespace
