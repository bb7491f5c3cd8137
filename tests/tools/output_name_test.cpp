// avfmend -o and avfmerge -o: the output under a name of the user's, written
// with the same bytes and lines as under the program's own name, and refused
// for the reasons a path can give before anything is written. What a run does
// to an output it replaces (kept on a failure, a signal, a full disk, its
// permissions) is tested under both names with the other output tests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tool_runner.h"

using e2e::Result;
using e2e::Scratch;

namespace {

namespace fs = std::filesystem;

void gen(const Scratch &s, const std::string &name, std::vector<std::string> args) {
  args.insert(args.begin(), {"-o", name});
  Result r = e2e::avfgen(s, args);
  ASSERT_EQ(0, r.status) << r.err;
}

Result run(bool merge, const Scratch &s, const std::vector<std::string> &args) {
  return merge ? e2e::avfmerge(s, args) : e2e::avfmend(s, args);
}

std::string default_name(bool merge) { return merge ? "avfmerge_out.avf" : "avfmend_out.avf"; }

// Every name under the scratch directory with what it holds (a file's bytes,
// a link's target, a folder), apart from the files the runner keeps the
// streams in: a run that is refused must leave it exactly as it was.
std::map<std::string, std::string> contents(const Scratch &s) {
  std::map<std::string, std::string> all;
  for (const auto &e : fs::recursive_directory_iterator(s.path(""))) {
    const std::string name = fs::relative(e.path(), s.path("")).string();
    if (name.starts_with(".std")) continue;
    if (e.is_symlink())
      all[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      all[name] = "folder";
    else
      all[name] = e2e::slurp(e.path());
  }
  return all;
}

// The temporary names left in `folder`: its hidden files but the runner's.
std::vector<std::string> temporaries(const fs::path &folder) {
  std::vector<std::string> found;
  for (const auto &e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".") && !name.starts_with(".std")) found.push_back(name);
  }
  return found;
}

// ---- The same output under any name ----

struct Inputs {
  const char *name;
  bool merge;
  std::vector<std::vector<std::string>> gen; // avfgen's arguments of in0.avf, in1.avf, ...
};

void PrintTo(const Inputs &c, std::ostream *os) { *os << c.name; }

class SameOutput : public testing::TestWithParam<Inputs> {};

// A run with -o prints what the run without it prints, and writes the same
// bytes, wherever the name points: into another folder, by a whole path,
// through a linked folder, up and back down, the program's own name, and a
// name as long as a folder takes. No file of the program's own name appears.
TEST_P(SameOutput, UnderEveryName) {
  const Inputs &c = GetParam();
  Scratch s;
  std::string list;
  for (std::size_t i = 0; i < c.gen.size(); ++i) {
    const std::string in = "in" + std::to_string(i) + ".avf";
    gen(s, in, c.gen[i]);
    list += (i ? "," : "") + in;
  }
  fs::create_directory(s.path("results"));
  fs::create_directory(s.path("real"));
  fs::create_directory_symlink("real", s.path("linked"));
  const std::string root = s.path("").parent_path().filename().string();
  const std::string longest(251, 'n');

  struct Named {
    std::string given; // -o
    std::string lands; // where the output is, in the scratch directory
  };
  const std::vector<Named> names = {
      {"results/night.avf", "results/night.avf"},
      {s.path("results/whole-path.avf").string(), "results/whole-path.avf"},
      {"linked/night.avf", "real/night.avf"},
      {"../" + root + "/results/up.avf", "results/up.avf"},
      {"results/" + longest + ".avf", "results/" + longest + ".avf"},
  };
  std::vector<Result> named;
  for (const Named &n : names) {
    SCOPED_TRACE(n.given);
    named.push_back(run(c.merge, s, {"-i", list, "-o", n.given}));
    EXPECT_TRUE(s.exists(n.lands));
    EXPECT_FALSE(s.exists(default_name(c.merge))) << "-o was not followed";
  }
  const Result own = run(c.merge, s, {"-i", list});
  ASSERT_EQ(0, own.status) << own.err;
  const fixture::Bytes bytes = s.read(default_name(c.merge));
  ASSERT_GT(bytes.size(), 0u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].given);
    EXPECT_EQ(own.status, named[i].status);
    EXPECT_EQ(own.out, named[i].out);
    EXPECT_EQ(own.err, named[i].err);
    EXPECT_TRUE(bytes == s.read(names[i].lands));
  }
  // The program's own name given with -o: the same run.
  fs::remove(s.path(default_name(c.merge)));
  const Result again = run(c.merge, s, {"-o", default_name(c.merge), "-i", list});
  EXPECT_EQ(own.out, again.out);
  EXPECT_EQ(own.err, again.err);
  EXPECT_TRUE(bytes == s.read(default_name(c.merge)));

  for (const char *folder : {"", "results", "real"}) EXPECT_TRUE(temporaries(s.path(folder)).empty()) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    BothTools, SameOutput,
    testing::Values(Inputs{"MendClean", false, {{"-n", "3", "-r", "4"}}},
                    Inputs{
                        "MendDamagedBigEndian", false, {{"-n", "3", "-r", "6", "-B", "1", "-g", "0:3", "-x", "100"}}},
                    Inputs{"MergeTwoDays", true, {{"-n", "2", "-r", "3"}, {"-n", "2", "-r", "2", "-j", "60001"}}},
                    Inputs{"MergeBothByteOrders", true, {{"-n", "1", "-r", "3"}, {"-n", "2", "-r", "2", "-B", "1"}}}),
    [](const testing::TestParamInfo<Inputs> &i) { return std::string(i.param.name); });

// ---- Names refused before anything is written ----

// Run by both programs. In `args`, "{in}" stands for the inputs (avfmend's
// one, avfmerge's two); in `err`, "{prog}" for the program's name and
// "{cannot}" for its words of an output it cannot create.
struct Refusal {
  const char *name;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

std::string fill(std::string text, bool merge) {
  auto put = [&](const std::string &key, const std::string &value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  };
  put("{in}", merge ? "a.avf,b.avf" : "a.avf");
  put("{prog}", merge ? "avfmerge" : "avfmend");
  put("{cannot}", merge ? "Cannot open file" : "cannot open");
  return text;
}

class RefusedOutput : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedOutput, TouchesNothing) {
  const Refusal &c = GetParam();
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "avfmerge" : "avfmend");
    Scratch s;
    gen(s, "a.avf", {"-n", "1", "-r", "2"});
    gen(s, "b.avf", {"-n", "1", "-r", "2"});
    fs::create_directory(s.path("d"));
    fs::create_directory(s.path("real"));
    gen(s, "real/r.avf", {"-n", "1", "-r", "2"});
    fs::create_directory_symlink("real", s.path("linked"));
    fs::create_hard_link(s.path("a.avf"), s.path("hard.avf"));
    fs::create_symlink("a.avf", s.path("soft.avf"));
    s.write(default_name(merge), {'o', 'l', 'd'});
    const auto before = contents(s);

    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(fill(a, merge));
    const Result r = run(merge, s, args);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(fill(c.err, merge), r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(before == contents(s)) << "a refused run changed the directory";
  }
}

const std::string TOO_LONG = std::string(252, 'n') + ".avf"; // one more than a folder takes

INSTANTIATE_TEST_SUITE_P(
    BothTools, RefusedOutput,
    testing::Values(
        // What the system says of the path.
        Refusal{"AFolder", {"-i", "{in}", "-o", "d"}, "{cannot} d: Is a directory\n"},
        Refusal{"AFolderWithItsSlash", {"-i", "{in}", "-o", "d/"}, "{cannot} d/: Is a directory\n"},
        Refusal{"InAMissingFolder",
                {"-i", "{in}", "-o", "nosuch/night.avf"},
                "{cannot} nosuch/night.avf: No such file or directory\n"},
        Refusal{"UnderAFile", {"-i", "{in}", "-o", "b.avf/night.avf"}, "{cannot} b.avf/night.avf: Not a directory\n"},
        Refusal{
            "NameTooLong", {"-i", "{in}", "-o", "d/" + TOO_LONG}, "{cannot} d/" + TOO_LONG + ": File name too long\n"},
        // An input by any name.
        Refusal{
            "TheInput", {"-i", "{in}", "-o", "a.avf"}, "Input a.avf is the output file a.avf: not overwriting it\n"},
        Refusal{"TheInputByAnotherPath",
                {"-i", "{in}", "-o", "d/../a.avf"},
                "Input a.avf is the output file d/../a.avf: not overwriting it\n"},
        Refusal{"AHardLinkToTheInput",
                {"-i", "{in}", "-o", "hard.avf"},
                "Input a.avf is the output file hard.avf: not overwriting it\n"},
        Refusal{"ASymbolicLinkToTheInput",
                {"-i", "{in}", "-o", "soft.avf"},
                "Input a.avf is the output file soft.avf: not overwriting it\n"},
        Refusal{"TheInputThroughALinkedFolder",
                {"-i", "real/r.avf", "-o", "linked/r.avf"},
                "Input real/r.avf is the output file linked/r.avf: not overwriting it\n"},
        // The option itself, as the option library refuses a value.
        Refusal{"GivenTwice",
                {"-i", "{in}", "-o", "x.avf", "-o", "y.avf"},
                "{prog}: -o (--out): given twice ('x.avf' and 'y.avf')\n"},
        Refusal{"GivenTwiceByBothNames",
                {"--out=x.avf", "-i", "{in}", "--out", "x.avf"},
                "{prog}: -o (--out): given twice ('x.avf' and 'x.avf')\n"},
        Refusal{"NameMissingAtTheEnd", {"-i", "{in}", "-o"}, "{prog}: -o (--out): needs a file name\n"},
        Refusal{"NameEmpty", {"-o", "", "-i", "{in}"}, "{prog}: -o (--out): needs a file name\n"},
        Refusal{"NameEmptyAfterEquals", {"-i", "{in}", "--out="}, "{prog}: -o (--out): needs a file name\n"},
        Refusal{"NameLeftOutBeforeTheNextOption",
                {"-o", "-i", "{in}"},
                "{prog}: -o (--out): needs a file name, not '-i'\n"}),
    [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// ---- Options files and help ----

// An options file that % wrote holds -o as it stood: empty for a run without
// it, which reads back as the program's own name, not as a name left out.
// -o on the command line after the file sets the name the file held, as any
// option given again after a file does.
TEST(OutputOption, ReadsBackFromAnOptionsFile) {
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "avfmerge" : "avfmend");
    Scratch s;
    gen(s, "a.avf", {"-n", "1", "-r", "2"});
    fs::create_directory(s.path("results"));
    ASSERT_EQ(0, run(merge, s, {"-i", "a.avf", "%own.opt"}).status);
    ASSERT_EQ(0, run(merge, s, {"-i", "a.avf", "-o", "results/saved.avf", "%named.opt"}).status);
    EXPECT_FALSE(s.exists(default_name(merge))) << "% ran the tool";

    Result own = run(merge, s, {"@own.opt"});
    EXPECT_EQ(0, own.status) << own.err;
    EXPECT_TRUE(s.exists(default_name(merge)));
    fs::remove(s.path(default_name(merge)));

    Result named = run(merge, s, {"@named.opt"});
    EXPECT_EQ(0, named.status) << named.err;
    EXPECT_TRUE(s.exists("results/saved.avf"));

    Result over = run(merge, s, {"@own.opt", "-o", "results/over.avf"});
    EXPECT_EQ(0, over.status) << over.err;
    EXPECT_TRUE(s.exists("results/over.avf"));
    EXPECT_FALSE(s.exists(default_name(merge)));
  }
}

// In the menu -o is a value like the others, changed as often as wanted
// before a run; the run writes where it stands then.
TEST(OutputOption, IsSetInTheMenuAsOftenAsWanted) {
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "avfmerge" : "avfmend");
    Scratch s;
    gen(s, "a.avf", {"-n", "1", "-r", "2"});
    fs::create_directory(s.path("results"));
    const Result r = s.run(merge ? AVFMERGE_PATH : AVFMEND_PATH, {"-i", "a.avf", "--menu"},
                           "o results/first.avf\no results/then.avf\n=\n.\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(s.exists("results/then.avf"));
    EXPECT_FALSE(s.exists("results/first.avf"));
    EXPECT_FALSE(s.exists(default_name(merge)));
  }
}

TEST(OutputOption, IsInTheUsageAndTheHelp) {
  Scratch s;
  for (bool merge : {false, true}) {
    const Result usage = run(merge, s, {});
    EXPECT_NE(std::string::npos, usage.err.find("[-o OutputAvfFile]")) << usage.err;
    const Result help = run(merge, s, {"--help"});
    EXPECT_EQ(0, help.status);
    const std::size_t line = help.out.find("\n -o, --out ");
    EXPECT_LT(line, help.out.find("Output AVF File\n")) << help.out;
  }
}

} // namespace
