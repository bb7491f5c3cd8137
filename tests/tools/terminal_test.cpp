// Text taken from a file reaches the terminal only as printable bytes: an
// escape sequence in a source name, a date or a record's first bytes is shown
// with "?" for every control byte, so a hostile file cannot clear a screen,
// move the cursor or forge a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using e2e::Result;
using e2e::Scratch;

// The offset of the n-th (0-based) occurrence of `what` in `bytes`.
std::size_t nth(const fixture::Bytes &bytes, const std::string &what, int n) {
  const std::string s(bytes.begin(), bytes.end());
  std::size_t at = s.find(what);
  while (n-- > 0 && at != std::string::npos) at = s.find(what, at + 1);
  return at;
}

void put(fixture::Bytes &bytes, std::size_t at, const std::string &text) {
  ASSERT_LE(at + text.size(), bytes.size());
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(at));
}

// Every byte below 32 but the newline, and 127.
std::string control_bytes(const std::string &text) {
  std::string found;
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) found += c;
  return found;
}

TEST(TerminalSafety, NoControlByteOfAFileIsPrinted) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "3", "-r", "2", "-g", "1:1"}).status);
  fixture::Bytes b = s.read("in.avf");
  // Scan 0's source becomes a screen clear, a bell, a delete and an escape;
  // the last scan's date holds a cursor move where its month stands.
  put(b, nth(b, "SRC0000", 0), "\x1b[2J\x07\x7f\x1b");
  put(b, nth(b, "DATE-OBS= Sat ", 2) + 14, "\x1b[H");
  s.write("in.avf", b);

  const std::vector<std::pair<std::string, Result>> runs = {
      {"avfmend", e2e::avfmend(s, {"-i", "in.avf"})},
      {"avfmend -v 1", e2e::avfmend(s, {"-i", "in.avf", "-v", "1"})},
      {"avfmerge", e2e::avfmerge(s, {"-i", "in.avf"})},
  };
  for (const auto &[what, r] : runs) {
    SCOPED_TRACE(what);
    EXPECT_EQ("", control_bytes(r.out)) << r.out;
    EXPECT_EQ("", control_bytes(r.err)) << r.err;
  }
  EXPECT_NE(std::string::npos, runs[0].second.out.find("SCAN 000: ?[2J???      [   2 recs]\n")) << runs[0].second.out;
  EXPECT_NE(std::string::npos, runs[2].second.err.find("Bad Date Sat ?[H 25 00:00:00 2023")) << runs[2].second.err;
  // The echo of the garbage record keeps its printable bytes in place.
  EXPECT_NE(std::string::npos, runs[1].second.out.find("?")) << runs[1].second.out;
}

} // namespace
