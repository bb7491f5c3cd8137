// The repair and the merge as calls on paths (run.h): they write what
// avfmend and avfmerge write, report as data the scans those programs print,
// and refuse what the programs refuse, as an avf::Error, before anything is
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag.h"
#include "run.h"
#include "start.h"
#include "tool_runner.h"

using e2e::Scratch;

namespace {

// avfmend's scan lines, rebuilt from the call's scans.
std::string scan_lines(const avf::RepairResult &r) {
  std::string s;
  for (const avf::RepairedScan &x : r.scans)
    s += std::to_string(x.scan) + " " + x.object + " " + std::to_string(x.records) + (x.recovered ? " R\n" : "\n");
  return s;
}
std::string scan_lines(const std::string &avfmend_out) {
  std::string s;
  for (std::size_t at = 0; (at = avfmend_out.find("SCAN ", at)) != std::string::npos; ++at) {
    int scan = 0, records = 0;
    char object[64] = "";
    const bool recovered = at >= 10 && avfmend_out.compare(at - 10, 10, "RECOVERED:") == 0;
    if (std::sscanf(avfmend_out.c_str() + at, "SCAN %d: %63s [ %d recs]", &scan, object, &records) == 3)
      s += std::to_string(scan) + " " + object + " " + std::to_string(records) + (recovered ? " R\n" : "\n");
  }
  return s;
}

TEST(RepairCall, WritesAndReportsWhatAvfmendDoes) {
  const std::vector<std::vector<std::string>> files = {{"-n", "3", "-r", "4", "-I", "1:2", "-x", "100"},
                                                       {"-n", "2", "-r", "5", "-B", "1"},
                                                       {"-n", "4", "-r", "3", "-k", "2"}};
  for (const auto &gen : files) {
    Scratch s;
    std::vector<std::string> args = {"-o", "in.avf"};
    args.insert(args.end(), gen.begin(), gen.end());
    ASSERT_EQ(0, e2e::avfgen(s, args).status);
    const e2e::Result mend = e2e::avfmend(s, {"-i", "in.avf"});
    const avf::RepairResult r = avf::repair(s.path("in.avf"), s.path("mine.avf"));
    EXPECT_EQ(mend.status, r.status) << args[3];
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(s.read("mine.avf") == s.read("avfmend_out.avf")) << args[3];
    EXPECT_EQ(scan_lines(mend.out), scan_lines(r)) << args[3];
    EXPECT_EQ(mend.err.find("Sync lost") != std::string::npos, r.sync_losses > 0);
  }
}

TEST(RepairCall, RefusesBeforeWritingAnything) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "1", "-r", "2"}).status);
  s.write("old.avf", fixture::Bytes{'o', 'l', 'd'});
  s.write("junk.avf", fixture::Bytes(20000, 'j'));
  using C = avf::ErrorCode;
  struct Case {
    std::string in, out;
    int eat;
    C code;
  } cases[] = {
      {s.path("in.avf"), s.path("in.avf"), 0, C::OutputRefused},
      {s.path("missing.avf"), s.path("old.avf"), 0, C::CannotOpen},
      {s.path("junk.avf"), s.path("old.avf"), 0, C::NoHeader},
      {s.path("in.avf"), s.path("old.avf"), -1, C::BadArgument},
      {s.path("in.avf"), s.path("nodir/out.avf"), 0, C::OutputRefused},
  };
  // A file of no bytes is said to be empty, in those words; junk gives the library's reason once.
  s.write("empty.avf", fixture::Bytes{});
  const std::string empty = s.path("empty.avf").string(), junk = s.path("junk.avf").string();
  const std::pair<std::string, std::string> said_of[] = {
      {empty, empty + ": empty file"}, {junk, junk + ": no readable global header: No HDR keyword found!"}};
  for (const auto &[in, said] : said_of) {
    try {
      avf::repair(in, s.path("old.avf"));
      ADD_FAILURE() << in << " was not refused";
    } catch (const avf::Error &e) {
      EXPECT_EQ(C::NoHeader, e.code());
      EXPECT_EQ(said, e.what());
    }
  }
  try {
    avf::repair(s.path("in.avf"), s.path(""));
    ADD_FAILURE() << "repaired into a directory";
  } catch (const avf::Error &e) {
    EXPECT_EQ(C::OutputRefused, e.code());
    EXPECT_NE(std::string::npos, std::string(e.what()).find(": Is a directory")) << e.what();
  }
  for (const Case &c : cases) {
    avf::MendOptions o;
    o.eat = c.eat;
    try {
      avf::repair(c.in, c.out, o);
      ADD_FAILURE() << c.in << " -> " << c.out << " was not refused";
    } catch (const avf::Error &e) {
      EXPECT_EQ(c.code, e.code()) << e.what();
      // The message names the file it is about (the output when that is refused), or the value refused.
      const std::string named = c.code == C::BadArgument ? "-1" : c.code == C::OutputRefused ? c.out : c.in;
      EXPECT_NE(std::string::npos, std::string(e.what()).find(named)) << e.what();
      if (c.code != C::BadArgument) {
        EXPECT_EQ(named, e.path());
      }
    }
    EXPECT_TRUE(s.read("old.avf") == (fixture::Bytes{'o', 'l', 'd'})) << c.in;
  }
}

TEST(MergeCall, WritesAndReportsWhatAvfmergeDoes) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "a.avf", "-n", "2", "-r", "3"}).status);
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "b.avf", "-n", "2", "-r", "4", "-j", "60001", "-B", "1"}).status);
  ASSERT_EQ(0, e2e::avfmerge(s, {"-i", "a.avf,b.avf"}).status);
  const avf::MergeRunResult r = avf::merge({s.path("a.avf"), s.path("b.avf")}, s.path("mine.avf"));
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(r.written);
  EXPECT_TRUE(s.read("mine.avf") == s.read("avfmerge_out.avf"));
  ASSERT_EQ(4u, r.scans.size());
  EXPECT_EQ(3, r.scans[3].scan);
  EXPECT_EQ(4u, r.scans[3].records);
  EXPECT_EQ(std::vector<double>{86400.0}, r.time_shifts);

  // A later input that cannot be opened costs nothing: the previous output stays.
  s.write("old.avf", fixture::Bytes{'o', 'l', 'd'});
  try {
    avf::merge({s.path("a.avf"), s.path("missing.avf")}, s.path("old.avf"));
    ADD_FAILURE() << "merged a missing input";
  } catch (const avf::Error &e) {
    EXPECT_EQ(avf::ErrorCode::CannotOpen, e.code());
    EXPECT_EQ(s.path("missing.avf").string(), e.path());
  }
  EXPECT_TRUE(s.read("old.avf") == (fixture::Bytes{'o', 'l', 'd'}));
}

// The one start of every repair and merge: each refusal in its turn, with
// the file it names, and no output made.
TEST(Start, RefusesInTurnAndMakesNoOutput) {
  Scratch s;
  ASSERT_EQ(0, e2e::avfgen(s, {"-o", "in.avf", "-n", "1", "-r", "2"}).status);
  s.write("junk.avf", fixture::Bytes(20000, 'j'));
  std::filesystem::create_directory(s.path("dir"));
  const std::string in = s.path("in.avf"), junk = s.path("junk.avf"), out = s.path("out.avf");
  const std::string missing = s.path("missing.avf"), no_dir = s.path("dir/none/out.avf");
  using R = avf::StartRefusal;
  struct Case {
    std::string in, out;
    int eat;
    R refusal;
    std::string name;
  };
  for (const Case &c : {Case{in, in, -1, R::BadEat, in}, Case{in, in, 0, R::SameFile, in},
                        Case{missing, out, 0, R::CannotOpen, missing}, Case{junk, out, 0, R::NoHeader, junk},
                        Case{in, no_dir, 0, R::CannotCreate, no_dir}, Case{in, out, 0, R::None, ""}}) {
    avf::Output o;
    std::string said;
    const avf::RepairStart r = avf::capture_messages(said, [&] { return avf::start_repair(c.in, c.out, c.eat, o); });
    EXPECT_EQ(c.refusal, r.refusal) << c.in << " " << c.out;
    EXPECT_EQ(c.name, r.name) << c.in << " " << c.out;
    EXPECT_EQ(c.refusal == R::None, o.get() != nullptr);
    if (c.refusal == R::CannotOpen) {
      EXPECT_EQ(ENOENT, r.error);
    }
    if (c.refusal == R::None) {
      ASSERT_TRUE(r.info && r.in);
      EXPECT_GT(r.info->recl, 0);
    }
    o.discard();
    EXPECT_FALSE(s.exists("out.avf"));
  }
  // A merge refuses an output among its inputs before an input it cannot open.
  avf::Output o;
  EXPECT_EQ(R::SameFile, avf::start_merge({missing, in}, in, o).refusal);
  const avf::StartResult r = avf::start_merge({in, missing, ""}, out, o);
  EXPECT_EQ(R::CannotOpen, r.refusal);
  EXPECT_EQ(missing, r.name);
  EXPECT_EQ(R::CannotOpen, avf::start_merge({in, ""}, out, o).refusal);
  EXPECT_EQ(R::CannotCreate, avf::start_merge({in}, no_dir, o).refusal);
  EXPECT_FALSE(o.get());
}

} // namespace
