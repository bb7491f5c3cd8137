// What avfmend and avfmerge print and write, pinned: for a set of clean and
// damaged files in both byte orders, the standard output, the standard error,
// the exit status and the output's bytes (size and hash) are compared with
// tests/tools/golden/outputs.txt, recorded from the programs once. Any change
// to a byte the programs write or print shows here.
//
// AVF_GOLDEN_RECORD=FILE writes the expected file anew instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using e2e::Result;
using e2e::Scratch;
using fixture::Bytes;

// One generated file, named as the tool later sees it after -i.
struct Input {
  std::string name;
  std::vector<std::string> avfgen; // avfgen arguments after -o NAME
  uint64_t seed = 0;               // non-zero: seeded byte damage on top
};

// merge selects avfmerge over avfmend; args go to the tool unchanged; name plus the tool suffix is
// the key into the expected file.
struct Case {
  std::string name;
  bool merge;
  std::vector<Input> inputs;
  std::vector<std::string> args;
};

uint64_t fnv1a(const Bytes &b) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Every byte is xored in and then multiplied, in order, so a changed, added, removed or
  // reordered byte almost surely changes the hash; the constants must stay fixed or every recorded
  // hash goes stale.
  for (unsigned char c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// A few flipped bytes, a deleted span and an inserted span, all placed by the
// seed after the global header (avfgen's is 10 records of 5012 bytes).
Bytes damage(Bytes b, uint64_t seed) {
  constexpr std::size_t HEADER = 10 * 5012;
  // A fixed shift-xor sequence derived from the seed, so one seed always gives the same damage and
  // the recorded outputs stay reproducible.
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&] {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  };
  // Files no longer than the header plus 1000 bytes come back untouched.
  if (b.size() <= HEADER + 1000) return b;
  // Returns an offset in [HEADER, size), recomputed on each call because the erase and insert
  // change the size.
  auto place = [&] { return HEADER + next() % (b.size() - HEADER); };
  // The xor mask runs from 1 to 255, so each chosen byte is certain to change.
  for (int i = 0; i < 3; ++i) b[place()] ^= static_cast<unsigned char>(1 + next() % 255);
  std::size_t at = place(), len = 1 + next() % 700;
  // Deletes 1 to 700 bytes, clipped by min at the end of the file.
  b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), at + len)));
  at = place();
  Bytes ins(1 + next() % 300);
  for (auto &c : ins) c = static_cast<unsigned char>(next());
  // Inserts 1 to 300 pseudo-random bytes before an existing byte, at a freshly placed offset.
  b.insert(b.begin() + static_cast<long>(at), ins.begin(), ins.end());
  return b;
}

std::vector<Case> cases() {
  std::vector<Case> v;
  // Every mend case reads in.avf; extra flags follow "-i in.avf".
  auto mend = [&](std::string name, std::vector<std::string> gen, std::vector<std::string> extra = {},
                  uint64_t seed = 0) {
    std::vector<std::string> args = {"-i", "in.avf"};
    args.insert(args.end(), extra.begin(), extra.end());
    v.push_back({name, false, {{"in.avf", gen, seed}}, args});
  };
  for (const char *order : {"0", "1"}) {
    // Byte order 1 gets the "-be" suffix and 0 gets "-le", so each mend case name appears once per
    // order.
    const std::string o = order[0] == '1' ? "-be" : "-le";
    mend("clean" + o, {"-n", "3", "-r", "4,2,5", "-B", order});
    mend("clean-v2" + o, {"-n", "2", "-r", "3", "-V", "2", "-B", order});
    mend("clean-v3-scan1" + o, {"-n", "2", "-r", "3", "-V", "3", "-O", "1", "-B", order});
    mend("garbage" + o, {"-n", "4", "-r", "5", "-g", "1:2,3:h", "-B", order});
    mend("inserted" + o, {"-n", "4", "-r", "5", "-I", "2:0,3:3", "-B", order});
    mend("lost-bytes" + o, {"-n", "3", "-r", "5", "-L", "1:1:2,2:3:40", "-B", order});
    mend("padded" + o, {"-n", "3", "-r", "5", "-P", "1:2:7,2:0:5012", "-B", order});
    mend("bad-scan-sig" + o, {"-n", "4", "-r", "3", "-k", "0,2", "-B", order});
    mend("bad-keys" + o, {"-n", "4", "-r", "3", "-K", "1", "-B", order});
    mend("cut" + o, {"-n", "3", "-r", "4", "-x", "2100", "-B", order});
    mend("eat" + o, {"-n", "3", "-r", "6", "-I", "1:4", "-B", order}, {"-e", "2"});
    mend("maxscan" + o, {"-n", "5", "-r", "2", "-B", order}, {"-m", "3"});
    mend("verbose" + o, {"-n", "2", "-r", "2", "-g", "1:0", "-B", order}, {"-v", "1"});
    for (uint64_t seed = 1; seed <= 8; ++seed)
      mend("seeded" + std::to_string(seed) + o, {"-n", "4", "-r", "4", "-B", order, "-S", std::to_string(seed)}, {},
           seed);
  }
  auto merge = [&](std::string name, std::vector<Input> inputs) {
    std::string list;
    // Input names are joined with commas into one -i value, e.g. "a.avf,b.avf".
    for (const Input &in : inputs) list += (list.empty() ? "" : ",") + in.name;
    v.push_back({name, true, inputs, {"-i", list}});
  };
  merge("one", {{"a.avf", {"-n", "3", "-r", "2,3"}}});
  merge("two-days", {{"a.avf", {"-n", "2", "-r", "3"}}, {"b.avf", {"-n", "3", "-r", "2", "-j", "60001"}}});
  merge("le-then-be",
        {{"a.avf", {"-n", "2", "-r", "3"}}, {"b.avf", {"-n", "2", "-r", "2", "-B", "1", "-j", "59999.5"}}});
  merge("be-then-le", {{"a.avf", {"-n", "2", "-r", "3", "-B", "1"}}, {"b.avf", {"-n", "1", "-r", "4", "-S", "3"}}});
  merge("versions", {{"a.avf", {"-V", "3"}}, {"b.avf", {"-V", "2", "-S", "5", "-j", "60002"}}});
  merge("three", {{"a.avf", {"-n", "1", "-r", "1"}}, {"b.avf", {"-n", "2", "-r", "0,2"}}, {"c.avf", {"-S", "9"}}});
  merge("mismatch", {{"a.avf", {"-n", "2", "-r", "2"}}, {"b.avf", {"-a", "3"}}});
  merge("damaged-tail",
        {{"a.avf", {"-n", "2", "-r", "2"}}, {"b.avf", {"-n", "2", "-r", "6", "-g", "1:1,1:2,1:3,1:4,1:5"}}});
  merge("bad-last-header", {{"a.avf", {"-n", "2", "-r", "2"}}, {"b.avf", {"-n", "3", "-r", "2", "-k", "2"}}});
  return v;
}

std::string escape(const std::string &s) {
  std::string e;
  for (unsigned char c : s) {
    // The backslash is doubled so the escapes stay unambiguous; the newline becomes \n and other
    // non-printable bytes become \xNN (a tab is \x09), which keeps each field on one line.
    if (c == '\\') {
      e += "\\\\";
    } else if (c == '\n') {
      e += "\\n";
    } else if (c < 32 || c > 126) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      e += b;
    } else {
      e += static_cast<char>(c);
    }
  }
  return e;
}

// One case's record: a few lines of `key: value`.
std::string run_case(const Case &c) {
  Scratch s;
  for (const Input &in : c.inputs) {
    std::vector<std::string> args = {"-o", in.name};
    args.insert(args.end(), in.avfgen.begin(), in.avfgen.end());
    Result g = e2e::avfgen(s, args);
    // A failed generation becomes the case's record, so it shows as a mismatch instead of stopping
    // the run.
    if (g.status != 0) return "avfgen failed: " + escape(g.err) + "\n";
    // Damage rewrites the generated file in place before the tool runs.
    if (in.seed) s.write(in.name, damage(s.read(in.name), in.seed));
  }
  Result r = c.merge ? e2e::avfmerge(s, c.args) : e2e::avfmend(s, c.args);
  const std::string out_name = c.merge ? "avfmerge_out.avf" : "avfmend_out.avf";
  std::ostringstream o;
  o << "status: " << r.status << "\n";
  o << "stdout: " << escape(r.out) << "\n";
  o << "stderr: " << escape(r.err) << "\n";
  // The output file's existence separates "none" from an empty output.
  if (s.exists(out_name)) {
    const Bytes b = s.read(out_name);
    char h[32];
    std::snprintf(h, sizeof h, "%016llx", static_cast<unsigned long long>(fnv1a(b)));
    o << "output: " << b.size() << " bytes, fnv1a " << h << "\n";
  } else {
    o << "output: none\n";
  }
  return o.str();
}

// The expected file: "case NAME" lines, each followed by its record.
std::map<std::string, std::string> read_expected(const std::string &path) {
  std::map<std::string, std::string> m;
  std::ifstream f(path);
  std::string line, name;
  // Lines before the first "case " line are dropped; the name keeps its tool suffix, which is why
  // the lookup below appends one; a repeated name collects both records.
  while (std::getline(f, line)) {
    if (line.starts_with("case "))
      name = line.substr(5);
    else if (!name.empty())
      m[name] += line + "\n";
  }
  return m;
}

TEST(Golden, ProgramsPrintAndWriteWhatTheyDidBefore) {
  // When set, nothing is read or compared: every case runs and its record is written.
  const char *record = std::getenv("AVF_GOLDEN_RECORD");
  std::ostringstream all;
  const std::map<std::string, std::string> expected =
      record ? std::map<std::string, std::string>{} : read_expected(GOLDEN_PATH);
  if (!record) {
    // An empty map means the file was missing, unreadable or held no case lines.
    ASSERT_FALSE(expected.empty()) << "no expected outputs at " << GOLDEN_PATH;
  }
  for (const Case &c : cases()) {
    const std::string got = run_case(c);
    all << "case " << c.name << (c.merge ? " (avfmerge)" : " (avfmend)") << "\n" << got;
    if (record) continue;
    auto it = expected.find(c.name + (c.merge ? " (avfmerge)" : " (avfmend)"));
    // A case with no record fails on its own, and the remaining cases are still compared.
    if (it == expected.end()) {
      ADD_FAILURE() << "no expected record for " << c.name;
      continue;
    }
    EXPECT_EQ(it->second, got) << c.name;
  }
  // The temporary stream writes all records at once and flushes when it is destroyed at the end of
  // the statement.
  if (record) std::ofstream(record) << all.str();
}

} // namespace
