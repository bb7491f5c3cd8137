// What the repair brings back of a damaged file: every data record the damage
// left whole is written, under its own scan wherever that scan's scan record
// survived, and the standard error stream says what was done. Made with
// avfgen in both byte orders, the damage at the first, a middle and the last
// scan.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using e2e::Result;
using e2e::Scratch;
using fixture::Bytes;

constexpr std::size_t RECL = 5012; // avfgen's records with its default configuration
constexpr int SCANS = 3, RECORDS = 4;
constexpr std::size_t GLOBAL_RECS = 10, SCAN_RECS = 2;

std::size_t record_at(int scan, int rec) {
  return GLOBAL_RECS + static_cast<std::size_t>(scan) * (SCAN_RECS + RECORDS) + SCAN_RECS +
         static_cast<std::size_t>(rec);
}

std::string payload(const Bytes &file, std::size_t index) {
  const auto from = file.begin() + static_cast<long>(index * RECL);
  return std::string(from + SIGNATURE_LEN, from + static_cast<long>(RECL));
}

// The payload of every data record of the output, with the source of its scan.
std::map<std::string, std::string> output_sources(const Scratch &s) {
  std::map<std::string, std::string> sources;
  e2e::Indexed o = e2e::index_file(s.path("avfmend_out.avf"));
  EXPECT_EQ(0, o.hdr) << o.err;
  EXPECT_EQ(0, o.tab) << o.err;
  if (o.hdr != 0 || o.tab != 0) return sources;
  const Bytes out = s.read("avfmend_out.avf");
  for (int j = 0; j < o.info->scans; ++j) {
    const ScanHdrTab &e = o.info->stab[j];
    for (uint32_t k = 0; k < e.recs; ++k) {
      const std::size_t index = static_cast<std::size_t>(e.start_rec) + static_cast<std::size_t>(o.info->srecs) + k;
      EXPECT_TRUE(signature_is(out.data() + index * RECL, j, static_cast<int>(k))) << "scan " << j << " record " << k;
      sources.emplace(payload(out, index), e.shdr.object);
    }
  }
  return sources;
}

// Every record of the clean little-endian twin but those in `broken` is in
// the output, in a scan whose source is its own.
void expect_every_record_home(const Scratch &s, const Bytes &clean_le, const std::set<std::pair<int, int>> &broken) {
  const std::map<std::string, std::string> sources = output_sources(s);
  for (int scan = 0; scan < SCANS; ++scan)
    for (int rec = 0; rec < RECORDS; ++rec) {
      if (broken.count({scan, rec})) continue;
      const auto it = sources.find(payload(clean_le, record_at(scan, rec)));
      if (it == sources.end()) {
        ADD_FAILURE() << "record " << scan << ":" << rec << " is not in the output";
        continue;
      }
      EXPECT_EQ("SRC000" + std::to_string(scan), it->second) << "record " << scan << ":" << rec;
    }
}

struct Damage {
  const char *name;
  std::vector<std::string> args; // "%" stands for the scan damaged
  std::string says;              // a line the repair prints on the standard error stream
  std::string first_scan_says;   // instead, where the first scan is damaged
  bool breaks_record_1 = false;  // the damage leaves record 1 of the scan damaged
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class Salvage : public testing::TestWithParam<Damage> {};

TEST_P(Salvage, EveryWholeRecordIsWrittenInItsOwnScan) {
  const Damage &d = GetParam();
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "le.avf", "-n", "3", "-r", "4"}).status);
  const Bytes clean_le = s.read("le.avf");
  for (const char *order : {"0", "1"})
    for (int scan = 0; scan < SCANS; ++scan) {
      SCOPED_TRACE(std::string("scan ") + std::to_string(scan) + ", -B " + order);
      std::vector<std::string> args = {"-o", "in.avf", "-n", "3", "-r", "4", "-B", order};
      for (std::string a : d.args) {
        const std::size_t at = a.find('%');
        if (at != std::string::npos) a.replace(at, 1, std::to_string(scan));
        args.push_back(a);
      }
      ASSERT_EQ(0, e2e::avfgen(s, args).status);
      Result r = e2e::avfmend(s, {"-i", "in.avf"});
      EXPECT_EQ(0, r.status) << r.err;
      const std::string &says = scan == 0 && !d.first_scan_says.empty() ? d.first_scan_says : d.says;
      std::string line = says;
      if (const std::size_t at = line.find('%'); at != std::string::npos) line.replace(at, 1, std::to_string(scan));
      EXPECT_NE(std::string::npos, r.err.find(line)) << r.err;
      std::set<std::pair<int, int>> broken;
      if (d.breaks_record_1) broken.insert({scan, 1});
      expect_every_record_home(s, clean_le, broken);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, Salvage,
    testing::Values(
        Damage{"ScanSignatureBroken",
               {"-k", "%"},
               "Scan header of scan 00% rebuilt from its scan record, with DATE-OBS from what is left of its text\n",
               "No scan header after the global header: scan headers read with 2 1, those of the scan header at "
               "record 16\n"},
        Damage{"KeywordsDamaged",
               {"-K", "%"},
               "Scan header of scan 00% rebuilt from its scan record, with DATE-OBS from the reference epoch and the "
               "scan time\n",
               ""},
        Damage{"HeaderTextOverwritten",
               {"-g", "%:h"},
               "Scan header of scan 00% rebuilt from its scan record, with DATE-OBS from the reference epoch and the "
               "scan time\n",
               "No scan header after the global header: scan headers read with 2 1, those of the scan header at "
               "record 16\n"},
        Damage{"GarbageBeforeTheHeader",
               {"-I", "%:h"},
               "Sync lost, resyncing...\n",
               "No scan header after the global header: scan headers read with 2 1, those of the scan header at "
               "record 11\n"},
        // The record lost 100 bytes at its end: the next one's signature
        // stands inside it, found by looking back into it.
        Damage{"RecordLostBytes", {"-L", "%:1:100"}, "Sync lost, resyncing...\n", "", true}),
    [](const testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

// The file's last record lost 40 bytes: it still fits whole after the
// start of the record before it, and is found there.
TEST(SalvageOf, LastRecordThatLostBytes) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "le.avf", "-n", "3", "-r", "4"}).status);
  for (const char *order : {"0", "1"}) {
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "3", "-r", "4", "-L", "2:2:40", "-B", order}).status);
    Result r = e2e::avfmend(s, {"-i", "in.avf"});
    EXPECT_EQ(0, r.status) << r.err;
    expect_every_record_home(s, s.read("le.avf"), {{2, 2}});
  }
}

// Garbage or zeros where the lost header's scan record would be: no header
// is rebuilt from them. A lost scan's records then go on the scan before;
// records before any header open the first scan that has one.
TEST(SalvageOf, NoHeaderFromGarbageOrZeros) {
  Scratch s;
  for (const bool zeros : {false, true})
    for (const int scan : {0, 1}) {
      SCOPED_TRACE(std::string(zeros ? "zeros" : "garbage") + " in scan " + std::to_string(scan));
      ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "3", "-r", "4", "-K", std::to_string(scan)}).status);
      Bytes b = s.read("in.avf");
      const std::size_t scan_record = record_at(scan, 0) - 1;
      for (std::size_t i = 0; i < RECL; ++i)
        b[scan_record * RECL + i] = zeros ? 0 : static_cast<unsigned char>('a' + (i * 7) % 23);
      s.write("in.avf", b);
      Result r = e2e::avfmend(s, {"-i", "in.avf"});
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ(std::string::npos, r.err.find("rebuilt")) << r.err;
      if (scan == 0)
        EXPECT_NE(std::string::npos,
                  r.err.find("4 data records found before the first readable scan header were written at the start "
                             "of scan 000\n"))
            << r.err;
      else
        EXPECT_NE(std::string::npos,
                  r.err.find("Records of input scan 1 were appended to scan 000: their own scan header was lost\n"))
            << r.err;
      const std::map<std::string, std::string> sources = output_sources(s);
      for (int rec = 0; rec < RECORDS; ++rec)
        EXPECT_EQ(1u, sources.count(payload(b, record_at(scan, rec)))) << "record " << rec;
    }
}

// Text that reads "DATA" inside a payload, after the point where a record
// lost bytes: taken only with a sound signature that continues the records
// taken. The repair is the one of the file without it.
TEST(SalvageOf, PlantedSignaturesInAPayload) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "3", "-r", "4", "-L", "0:1:100"}).status);
  ASSERT_EQ(0, e2e::avfmend(s, {"-i", "in.avf"}).status);
  const Bytes without = s.read("avfmend_out.avf");
  Bytes b = s.read("in.avf");
  const std::size_t damaged = record_at(0, 1) * RECL;
  const std::vector<std::string> fakes = {"DATAjunk.00002", "DATA0005.00002", "DATA0000.0000x", "DATA00000.0000"};
  for (std::size_t i = 0; i < fakes.size(); ++i)
    std::memcpy(b.data() + damaged + 1000 + 500 * i, fakes[i].data(), fakes[i].size());
  s.write("in.avf", b);
  Result r = e2e::avfmend(s, {"-i", "in.avf"});
  EXPECT_EQ(0, r.status) << r.err;
  const Bytes with = s.read("avfmend_out.avf");
  ASSERT_EQ(without.size(), with.size());
  // Only the payload of the damaged record differs: the planted text itself.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < with.size(); ++i) differing += with[i] != without[i];
  std::size_t planted = 0;
  for (const std::string &f : fakes) planted += f.size();
  EXPECT_LE(differing, planted);
  EXPECT_GT(differing, 0u);
}

} // namespace
