// A user's program that runs the engines itself, as the public headers let
// it: it opens its input with fopen and its output through the library, and
// writes what avfmend and avfmerge write, byte for byte. The engines copy
// records by the system around stdio, so they take no stream of a caller's,
// which could hold bytes in a buffer they would write around.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "avf.h"
#include "diag.h"
#include "mend.h"
#include "merge.h"
#include "output.h"
#include "tool_runner.h"

using e2e::Scratch;

namespace {

static_assert(!std::is_invocable_v<decltype(&avf::mend_file), std::FILE *, AvfInfo *, std::FILE *,
                                   const avf::MendOptions &, avf::MendEvents &>);
static_assert(std::is_invocable_v<decltype(&avf::mend_file), std::FILE *, AvfInfo *, avf::Output *,
                                  const avf::MendOptions &, avf::MendEvents &>);
static_assert(!std::is_invocable_v<decltype(&avf::merge_files), const std::vector<std::string> &, std::FILE *,
                                   avf::MergeEvents &>);
static_assert(std::is_invocable_v<decltype(&avf::merge_files), const std::vector<std::string> &, avf::Output *,
                                  avf::MergeEvents &>);

// The repair as a user's program writes it: a plain fopen for the input, a
// value-initialised AvfInfo, the library's output. Its status, or -1 when
// the input or the output cannot be had.
int users_mend(const std::string &in_path, const std::string &out_path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(in_path.c_str(), "rb"), std::fclose);
  if (!in) return -1;
  auto info = std::make_unique<AvfInfo>();
  avf::MessageCapture quiet;
  if (avf::get_avf_hdr_to_mend(in.get(), info.get()) != 0) return -1;
  avf::Output out;
  if (!out.open(out_path.c_str())) return -1;
  avf::MendEvents events;
  const avf::MendResult r = avf::mend_file(in.get(), info.get(), &out, avf::MendOptions{}, events);
  return out.finish() ? r.status : -1;
}

struct Case {
  const char *name;
  std::vector<std::string> avfgen;
  bool copied; // avfmend's output is the input as it stands
};

const Case CASES[] = {
    {"Clean", {"-n", "3", "-r", "20"}, true},
    {"LongRecords", {"-n", "2", "-r", "6", "-c", "1024"}, true},
    {"BigEndian", {"-n", "3", "-r", "20", "-B", "1"}, false},
    {"GarbageAndCut", {"-n", "3", "-r", "20", "-I", "1:2", "-x", "100"}, false},
};

TEST(UsersProgram, WritesWhatAvfmendWritesThroughTheLibrarysOutput) {
  for (const Case &c : CASES) {
    Scratch s;
    std::vector<std::string> gen = {"-o", "in.avf"};
    gen.insert(gen.end(), c.avfgen.begin(), c.avfgen.end());
    ASSERT_EQ(0, e2e::avfgen(s, gen).status) << c.name;
    ASSERT_EQ(0, e2e::avfmend(s, {"-i", "in.avf"}).status) << c.name;
    ASSERT_EQ(0, users_mend(s.path("in.avf"), s.path("mine.avf"))) << c.name;
    const fixture::Bytes mine = s.read("mine.avf");
    EXPECT_GT(mine.size(), 65536u) << c.name;
    EXPECT_TRUE(mine == s.read("avfmend_out.avf")) << c.name;
    if (c.copied) {
      EXPECT_TRUE(mine == s.read("in.avf")) << c.name;
    }
  }
}

TEST(UsersProgram, MergesWhatAvfmergeMergesThroughTheLibrarysOutput) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "a.avf", "-n", "3", "-r", "20"}).status);
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "b.avf", "-n", "2", "-r", "9", "-j", "60001", "-B", "1"}).status);
  ASSERT_EQ(0, e2e::avfmerge(s, {"-i", "a.avf,b.avf"}).status);
  avf::Output out;
  ASSERT_TRUE(out.open(s.path("mine.avf").c_str()));
  avf::MergeEvents events;
  const avf::MergeResult r = avf::merge_files({s.path("a.avf"), s.path("b.avf")}, &out, events);
  ASSERT_EQ(0, r.status);
  ASSERT_TRUE(out.finish());
  EXPECT_TRUE(s.read("mine.avf") == s.read("avfmerge_out.avf"));
}

} // namespace
