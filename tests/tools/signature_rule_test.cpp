// One rule says whether a data record bears its signature, and every caller
// takes it: the repair's walk, the check, the library's Reader and the
// Python package (whose row check is bear_signatures). The rule: "DATA", the
// scan number in four digits, ".", the record number in five, their low
// digits where the numbers are larger; the three blanks after them are not
// looked at by a reader (the check names them, the repair writes them anew).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avf.h"
#include "check.h"
#include "reader.h"
#include "signature.h"
#include "tool_runner.h"

using e2e::Scratch;

namespace {

struct SignatureCase {
  const char *name;
  std::string bytes; // the first 17 bytes of record 1 of scan 0
  bool sound;        // data_signature reads scan 0, record 1 from it
  bool borne;        // a reader takes it as record 1 of scan 0
  int mend_records;  // avfmend writes so many records of the three
  avf::CheckVerdict verdict;
};

const std::vector<SignatureCase> &cases() {
  static const std::vector<SignatureCase> all = {
      {"Sound", "DATA0000.00001   ", true, true, 3, avf::CheckVerdict::Intact},
      {"DamagedBlanks", std::string("DATA0000.00001x\x01z", 17), true, true, 3, avf::CheckVerdict::Damaged},
      {"AnotherSeparator", "DATA0000-00001   ", false, false, 3, avf::CheckVerdict::Damaged},
      {"LettersForDigits", "DATA0000.0000l   ", false, false, 3, avf::CheckVerdict::Damaged},
  };
  return all;
}

class SignatureRule : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureRule, IsTheSameForEveryCaller) {
  const SignatureCase &c = GetParam();
  ASSERT_EQ(17u, c.bytes.size());
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "1", "-r", "3", "-c", "4"}).status);
  long long at = 0;
  {
    const avf::Reader clean(s.path("in.avf").string());
    at = clean.record_offset(0, 1);
  }
  fixture::Bytes b = s.read("in.avf");
  std::memcpy(b.data() + at, c.bytes.data(), 17);
  s.write("in.avf", b);
  const auto *rec = reinterpret_cast<const unsigned char *>(c.bytes.data());

  // The format's own functions.
  const std::optional<avf::DataSignature> d = avf::data_signature(rec);
  EXPECT_EQ(c.sound, d.has_value() && d->scan == 0 && d->rec == 1);
  EXPECT_EQ(c.borne, avf::bears_signature(rec, 0, 1));
  // The rows check of the Python package: records 0, 1, 2 of scan 0 in a row.
  std::vector<unsigned char> rows;
  for (int r = 0; r < 3; ++r) {
    const std::string sig = r == 1 ? c.bytes.substr(0, 14) : avf::signature_text(0, r);
    rows.insert(rows.end(), sig.begin(), sig.end());
  }
  bool ok[3];
  avf::bear_signatures(rows.data(), 3, avf::SIGNATURE_TEXT_LEN, 0, 0, ok);
  EXPECT_TRUE(ok[0] && ok[2]);
  EXPECT_EQ(c.borne, ok[1]);

  // The library's Reader.
  const avf::Reader f(s.path("in.avf").string());
  bool read = true;
  try {
    f.record(0, 1);
  } catch (const avf::Error &e) {
    EXPECT_EQ(avf::ErrorCode::BadSignature, e.code()) << e.what();
    read = false;
  }
  EXPECT_EQ(c.borne, read);

  // The repair: a record it keeps bears its own signature, stamped anew.
  ASSERT_EQ(0, e2e::avfmend(s, {"-i", "in.avf"}).status);
  const fixture::Bytes out = s.read("avfmend_out.avf");
  const avf::Reader repaired(s.path("avfmend_out.avf").string());
  EXPECT_EQ(c.mend_records, repaired.records(0));
  for (long long r = 0; r < repaired.records(0); ++r) {
    const std::vector<unsigned char> got = repaired.record(0, static_cast<int>(r));
    EXPECT_EQ(avf::signature_text(0, r, true), std::string(got.begin(), got.begin() + 17));
  }

  // The check.
  EXPECT_EQ(c.verdict, avf::check(s.path("in.avf").string()).verdict);
}

INSTANTIATE_TEST_SUITE_P(Signatures, SignatureRule, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<SignatureCase> &i) { return std::string(i.param.name); });

// Numbers too large for their fields keep their low digits, written and read alike.
TEST(SignatureRule, NumbersTooLargeKeepTheirLowDigits) {
  unsigned char rec[avf::SIGNATURE_BYTES];
  update_signature(rec, 12345, 123456);
  EXPECT_EQ(avf::signature_text(12345, 123456, true), std::string(rec, rec + 17));
  EXPECT_EQ("DATA2345.23456   ", std::string(rec, rec + 17));
  EXPECT_TRUE(avf::bears_signature(rec, 12345, 123456));
  EXPECT_TRUE(avf::bears_signature(rec, 2345, 23456));
  EXPECT_TRUE(signature_is(rec, 12345, 123456));
  const std::optional<avf::DataSignature> d = avf::data_signature(rec);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(2345, d->scan);
  EXPECT_EQ(23456, d->rec);
  // The rows check counts on over 99999 as the writers do.
  std::vector<unsigned char> rows;
  for (long long r : {99998, 99999, 100000}) {
    const std::string sig = avf::signature_text(3, r);
    rows.insert(rows.end(), sig.begin(), sig.end());
  }
  bool ok[3];
  avf::bear_signatures(rows.data(), 3, avf::SIGNATURE_TEXT_LEN, 10003, 99998, ok);
  EXPECT_TRUE(ok[0] && ok[1] && ok[2]);
}

} // namespace
