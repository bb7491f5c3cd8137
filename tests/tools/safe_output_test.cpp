// What a run does to the output it replaces: a run that fails before it has
// written anything leaves the previous output exactly as it was (or creates
// none), a killed run leaves it whole, and no temporary file outlives a run
// that ended by itself. Each holds for the program's own output name and for
// one given with -o in another folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "output_names.h"
#include "tool_runner.h"

namespace {

using e2e::OutputName;
using e2e::Result;
using e2e::Scratch;

const fixture::Bytes PREVIOUS = [] {
  std::string s;
  for (int i = 0; i < 64; ++i) s += "the previous output, byte for byte " + std::to_string(i) + "\n";
  return fixture::Bytes(s.begin(), s.end());
}();

void gen(const Scratch &s, const std::string &name, std::vector<std::string> args) {
  args.insert(args.begin(), {"-o", name});
  Result r = e2e::avfgen(s, args);
  ASSERT_EQ(0, r.status) << r.err;
}

// Names in the directory (or its folder `folder`) that begin with `prefix`.
std::vector<std::string> names_with(const Scratch &s, const std::string &prefix, const std::string &folder = "") {
  std::vector<std::string> found;
  for (const auto &e : std::filesystem::directory_iterator(s.path(folder)))
    if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path().filename().string());
  return found;
}

// Where an argument or an expected text holds "{out}", it stands for the
// output as the program is told it.
struct EarlyFailure {
  const char *name;
  bool merge; // avfmerge, else avfmend
  std::vector<std::string> args;
  std::string err;     // the standard error stream, whole, in a directory that holds the output
  std::string err_has; // or a part of it, where the text is long
  std::string out;     // the standard output
};

void PrintTo(const EarlyFailure &c, std::ostream *os) { *os << c.name; }

// A parameterised case under each output naming, named by both.
template <typename Case> std::string name_of(const testing::TestParamInfo<std::tuple<Case, OutputName>> &i) {
  return std::string(std::get<0>(i.param).name) + std::get<1>(i.param).suffix();
}

std::string mend_usage() {
  return "Usage: " + std::string(AVFMEND_PATH) +
         " -i InputAvfFile [-o OutputAvfFile][-m (maxscans)][-e (eat)][-v (verbose)]\n";
}
std::string merge_usage() {
  return "Usage: " + std::string(AVFMERGE_PATH) + " -i InputAvfFile1[,File2[,File3...] [-o OutputAvfFile]\n";
}

std::string out_of_range(const std::string &option, const std::string &text) {
  return "avfmend: " + option + ": '" + text + "' is out of range (want -2147483648 to 2147483647)\n";
}

class EarlyFailures : public testing::TestWithParam<std::tuple<EarlyFailure, OutputName>> {};

// Each case runs twice: in a directory that already holds the output (its
// bytes must not change) and in one that does not (none may appear).
TEST_P(EarlyFailures, LeaveTheOutputAlone) {
  const auto &[c, o] = GetParam();
  const std::string out_name = o.path(c.merge);
  std::vector<std::string> args;
  for (const std::string &a : c.args) args.push_back(e2e::with_out(a, out_name));
  args = o.with(c.merge, args);
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "output held" : "no output");
    Scratch s;
    gen(s, "a.avf", {"-n", "2", "-r", "3"});
    gen(s, "b.avf", {"-n", "1", "-r", "2", "-S", "4"});
    s.write("junk.avf", fixture::Bytes(100, 'j'));
    o.prepare(s);
    if (held) s.write(out_name, PREVIOUS);

    Result r = c.merge ? e2e::avfmerge(s, args) : e2e::avfmend(s, args);
    EXPECT_EQ(1, r.status) << r.err;
    if (held) {
      if (!c.err_has.empty())
        EXPECT_NE(std::string::npos, r.err.find(e2e::with_out(c.err_has, out_name))) << r.err;
      else
        EXPECT_EQ(e2e::with_out(c.err, out_name), r.err);
      EXPECT_EQ(c.out, r.out);
      EXPECT_EQ(PREVIOUS, s.read(out_name));
    } else {
      EXPECT_FALSE(s.exists(out_name));
    }
    EXPECT_TRUE(names_with(s, o.temp_prefix(c.merge), o.where()).empty()) << "a temporary file was left behind";
    EXPECT_FALSE(o.given && s.exists(OutputName{"", false}.file(c.merge))) << "the default output was made";
  }
}

const char *LEFTOVER_HINT = "comma-separated list";

INSTANTIATE_TEST_SUITE_P(
    BothTools, EarlyFailures,
    testing::Combine(
        testing::Values(
            EarlyFailure{"MendNoInput", false, {}, mend_usage(), "", ""},
            EarlyFailure{"MendEmptyInputName", false, {"-i", ""}, mend_usage(), "", ""},
            EarlyFailure{"MendMissingInput", false, {"-i", "goood.avf"}, "Cannot open goood.avf\n", "", ""},
            EarlyFailure{"MendUnreadableHeader",
                         false,
                         {"-i", "junk.avf"},
                         "No HDR keyword found!\nError reading junk.avf\n",
                         "",
                         ""},
            EarlyFailure{"MendLeftoverWord", false, {"-i", "a.avf", "b.avf"}, "", "unexpected argument 'b.avf'", ""},
            EarlyFailure{"MendNegativeEat", false, {"-i", "a.avf", "-e", "-1"}, "", "-e", ""},
            EarlyFailure{"MendMostNegativeEat", false, {"-i", "a.avf", "-e", "-2147483648"}, "", "not -2147483648", ""},
            // Numbers an int cannot hold: refused as typed, not run reduced to one it can.
            EarlyFailure{"MendEatWrapsToOne",
                         false,
                         {"-i", "a.avf", "-e", "4294967297"},
                         out_of_range("-e (--eat)", "4294967297"),
                         "",
                         ""},
            EarlyFailure{"MendScansWrapToTwo",
                         false,
                         {"-i", "a.avf", "-m", "4294967298"},
                         out_of_range("-m (--maxscans)", "4294967298"),
                         "",
                         ""},
            EarlyFailure{"MendEatBeyondALong",
                         false,
                         {"-i", "a.avf", "-e", "99999999999999999999"},
                         out_of_range("-e (--eat)", "99999999999999999999"),
                         "",
                         ""},
            EarlyFailure{"MendEatJustPastAnInt",
                         false,
                         {"-e2147483648", "-i", "a.avf"},
                         out_of_range("-e (--eat)", "2147483648"),
                         "",
                         ""},
            EarlyFailure{"MendScansBelowAnInt",
                         false,
                         {"--maxscans=-2147483649", "-i", "a.avf"},
                         out_of_range("-m (--maxscans)", "-2147483649"),
                         "",
                         ""},
            EarlyFailure{"MendScansByExponent",
                         false,
                         {"-i", "a.avf", "--maxscans", "1e10"},
                         out_of_range("-m (--maxscans)", "1e10"),
                         "",
                         ""},
            EarlyFailure{"MendVerboseInHex",
                         false,
                         {"-i", "a.avf", "-v", "0x100000001"},
                         out_of_range("-v (--verbose)", "0x100000001"),
                         "",
                         ""},
            EarlyFailure{"MendInputIsOutput",
                         false,
                         {"-i", "{out}"},
                         "",
                         // with no output present the input is simply missing
                         "{out}",
                         ""},
            EarlyFailure{"MergeNoInput", true, {}, merge_usage(), "", ""},
            EarlyFailure{
                "MergeMissingLaterInput", true, {"-i", "a.avf,b.avf,goood.avf"}, "Cannot open goood.avf\n", "", ""},
            EarlyFailure{"MergeEmptyListItem", true, {"-i", "a.avf,,b.avf"}, "Cannot open \n", "", ""},
            EarlyFailure{"MergeUnreadableHeader",
                         true,
                         {"-i", "junk.avf,a.avf"},
                         "No HDR keyword found!\n",
                         "",
                         "INPUT   : junk.avf\n"},
            EarlyFailure{"MergeLeftoverWord", true, {"-i", "a.avf", "b.avf"}, "", LEFTOVER_HINT, ""},
            EarlyFailure{"MergeInputIsOutput", true, {"-i", "a.avf,{out}"}, "", "{out}", ""}),
        testing::ValuesIn(e2e::output_names())),
    name_of<EarlyFailure>);

// The refusal of a leftover word is one line that names the word and says
// how several inputs are given.
TEST(LeftoverWords, AreNamedWithTheWayToGiveSeveralInputs) {
  Scratch s;
  gen(s, "part1.avf", {"-n", "1", "-r", "2"});
  gen(s, "part2.avf", {"-n", "1", "-r", "2"});
  for (const auto &run : {e2e::avfmend, e2e::avfmerge}) {
    Result r = run(s, {"-i", "part1.avf", "part2.avf"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("'part2.avf'")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("-i a.avf,b.avf")) << r.err;
    EXPECT_EQ("", r.out);
  }
  EXPECT_FALSE(s.exists("avfmend_out.avf"));
  EXPECT_FALSE(s.exists("avfmerge_out.avf"));
}

class FinishedRuns : public testing::TestWithParam<OutputName> {};

// A run that ends by itself, well or with status 1 after writing, leaves its
// output under the output's name and no temporary file; the output is a new
// file with the permissions the previous one had.
TEST_P(FinishedRuns, LeaveTheirOutputAndNoTemporaryFile) {
  const OutputName &o = GetParam();
  const std::string mended = o.path(false), merged_name = o.path(true);
  Scratch s;
  o.prepare(s);
  gen(s, "a.avf", {"-n", "2", "-r", "3"});
  // A last record that is neither data nor a scan header: "File Read Error", status 1.
  gen(s, "tail.avf", {"-n", "2", "-r", "3", "-g", "1:2"});
  s.write(mended, PREVIOUS);
  std::filesystem::permissions(s.path(mended), std::filesystem::perms(0640));

  Result ok = e2e::avfmend(s, o.with(false, {"-i", "a.avf"}));
  EXPECT_EQ(0, ok.status) << ok.err;
  EXPECT_EQ(s.read("a.avf"), s.read(mended));
  EXPECT_EQ(std::filesystem::perms(0640),
            std::filesystem::status(s.path(mended)).permissions() & std::filesystem::perms::mask);

  Result failed = e2e::avfmend(s, o.with(false, {"-i", "tail.avf"}));
  EXPECT_EQ(1, failed.status);
  EXPECT_NE(std::string::npos, failed.err.find("File Read Error\n")) << failed.err;
  EXPECT_NE(s.read("a.avf"), s.read(mended)); // what the failed run wrote replaced it
  EXPECT_GT(s.read(mended).size(), 0u);

  Result merged = e2e::avfmerge(s, o.with(true, {"-i", "a.avf,a.avf"}));
  EXPECT_EQ(0, merged.status) << merged.err;
  const fixture::Bytes whole_merge = s.read(merged_name);
  EXPECT_GT(whole_merge.size(), s.read("a.avf").size());
  // A later input that cannot be merged is refused before anything is
  // written: the previous merge stays.
  gen(s, "other.avf", {"-n", "1", "-r", "1", "-a", "3"});
  Result stopped = e2e::avfmerge(s, o.with(true, {"-i", "a.avf,other.avf"}));
  EXPECT_EQ(1, stopped.status);
  EXPECT_EQ(whole_merge, s.read(merged_name));

  for (bool merge : {false, true}) EXPECT_TRUE(names_with(s, o.temp_prefix(merge), o.where()).empty());
}

// The permissions of a replaced output are kept, but never the set-user-ID
// or set-group-ID bits: a run must not hand out privileges. The sticky bit
// and the permission bits stay.
TEST_P(FinishedRuns, NeverCarryPrivilegeBits) {
  const OutputName &o = GetParam();
  Scratch s;
  o.prepare(s);
  gen(s, "a.avf", {"-n", "1", "-r", "2"});
  for (bool merge : {false, true}) {
    const std::string out_name = o.path(merge);
    SCOPED_TRACE(out_name);
    s.write(out_name, PREVIOUS);
    ASSERT_EQ(0, chmod(s.path(out_name).c_str(), 07751));
    Result r =
        merge ? e2e::avfmerge(s, o.with(merge, {"-i", "a.avf"})) : e2e::avfmend(s, o.with(merge, {"-i", "a.avf"}));
    EXPECT_EQ(0, r.status) << r.err;
    struct stat st {};
    ASSERT_EQ(0, stat(s.path(out_name).c_str(), &st));
    EXPECT_EQ(01751u, st.st_mode & 07777u);
  }
}

// A symbolic link as the output: the file it names is replaced, the link stays.
TEST_P(FinishedRuns, FollowALinkToTheOutput) {
  const OutputName &o = GetParam();
  const std::string out_name = o.path(false);
  Scratch s;
  o.prepare(s);
  gen(s, "a.avf", {"-n", "1", "-r", "2"});
  std::filesystem::create_directory(s.path("keep"));
  s.write("keep/real.avf", PREVIOUS);
  std::filesystem::create_symlink(o.from_output_folder("keep/real.avf"), s.path(out_name));
  Result r = e2e::avfmend(s, o.with(false, {"-i", "a.avf"}));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(s.path(out_name)));
  EXPECT_EQ(s.read("a.avf"), s.read("keep/real.avf"));
}

INSTANTIATE_TEST_SUITE_P(Outputs, FinishedRuns, testing::ValuesIn(e2e::output_names()),
                         [](const testing::TestParamInfo<OutputName> &i) { return std::string(i.param.label); });

// avfmend run on `input` into the output `o` names, with its standard output
// on a full pipe: it blocks on its first summary line, with the output's
// header and scan 0 written, until it gets `sig`.
struct Stuck {
  pid_t pid = -1;
  int pipe_read = -1;
};

Stuck start_stuck_repair(const Scratch &s, const std::string &input, const OutputName &o) {
  std::vector<std::string> args = o.with(false, {"-i", input});
  std::vector<char *> argv = {const_cast<char *>(AVFMEND_PATH)};
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Stuck st;
  int fds[2];
  if (pipe(fds) != 0) return st;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string fill(4096, 'x');
  while (write(fds[1], fill.data(), fill.size()) > 0) {
  }
  fcntl(fds[1], F_SETFL, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (chdir(s.path("").c_str()) != 0) _exit(127);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execv(AVFMEND_PATH, argv.data());
    _exit(127);
  }
  close(fds[1]);
  st.pid = pid;
  st.pipe_read = fds[0];
  return st;
}

// Waits until the run has written at least `bytes` under its temporary name
// and then sits blocked on its standard output.
bool wait_until_written(const Scratch &s, pid_t pid, std::uintmax_t bytes, const OutputName &o) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string &n : names_with(s, o.temp_prefix(false), o.where())) {
      std::error_code ec;
      if (std::filesystem::file_size(s.path(o.where()) / n, ec) >= bytes) {
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
        std::string w;
        wchan >> w;
        if (w.find("pipe") != std::string::npos || w.find("wait") != std::string::npos) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Starts avfmend on `input`, sends `sig` once it sits on its first summary
// line with 1 MiB written, and checks that the signal ended it.
void signal_stuck_repair(const Scratch &s, const std::string &input, int sig, const OutputName &o) {
  Stuck st = start_stuck_repair(s, input, o);
  ASSERT_GT(st.pid, 0);
  const bool stuck = wait_until_written(s, st.pid, 1u << 20, o);
  kill(st.pid, sig);
  int status = 0;
  waitpid(st.pid, &status, 0);
  close(st.pipe_read);
  ASSERT_TRUE(stuck) << "the repair never reached its first summary line";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(sig, WTERMSIG(status));
}

// The name of a signal, for a test's name.
std::string signal_name(int sig) {
  const char *abbrev = sigabbrev_np(sig);
  return abbrev ? "SIG" + std::string(abbrev) : "SIG" + std::to_string(sig);
}

std::string signal_and_naming(const testing::TestParamInfo<std::tuple<int, OutputName>> &i) {
  return signal_name(std::get<0>(i.param)) + std::get<1>(i.param).suffix();
}

class KilledRepair : public testing::TestWithParam<std::tuple<int, OutputName>> {};

TEST_P(KilledRepair, LeavesThePreviousOutputWhole) {
  const auto &[sig, o] = GetParam();
  const std::string out_name = o.path(false);
  Scratch s;
  o.prepare(s);
  // Records of about 2 MB, big-endian: 40 MB a scan to reverse and write.
  gen(s, "big.avf", {"-a", "16", "-c", "512", "-n", "3", "-r", "20", "-B", "1"});
  s.write(out_name, PREVIOUS);

  ASSERT_NO_FATAL_FAILURE(signal_stuck_repair(s, "big.avf", sig, o));

  EXPECT_EQ(PREVIOUS, s.read(out_name));
  const std::vector<std::string> temps = names_with(s, o.temp_prefix(false), o.where());
  if (sig == SIGKILL) {
    EXPECT_EQ(1u, temps.size()); // the half-written file stays where it was, under its own name
  } else {
    EXPECT_TRUE(temps.empty()); // a terminated run removes it
  }
  // The next run is not hindered by what the killed one left.
  Result again = e2e::avfmend(s, o.with(false, {"-i", "big.avf"}));
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(s.read("big.avf").size(), s.read(out_name).size());
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRepair,
                         testing::Combine(testing::Values(SIGKILL, SIGTERM), testing::ValuesIn(e2e::output_names())),
                         signal_and_naming);

// A disk that fills while the output is written: the run ends with status 1
// and "Error writing", the temporary file is removed and the previous output
// keeps its bytes. On a small tmpfs where this process may mount one, else
// under a file-size limit with SIGXFSZ ignored (so the write itself fails).
class SmallDisk {
public:
  explicit SmallDisk(const Scratch &s) : dir_(s.path("disk")) {
    std::filesystem::create_directory(dir_);
    mounted_ =
        geteuid() == 0 &&
        std::system(("mount -t tmpfs -o size=200k tmpfs " + e2e::quote(dir_.string()) + " 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount " + e2e::quote(dir_.string())).c_str());
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  // The shell line that runs `args` (already quoted) in the disk's folder,
  // or in `folder`.
  std::string command(const std::string &program, const std::string &args, const std::string &folder = "disk") const {
    const std::string limit = mounted_ ? "" : "trap '' XFSZ; ulimit -f 200; ";
    return limit + "cd " + folder + " && exec " + e2e::quote(program) + " " + args;
  }

private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// The program's own output is written in the disk's folder, where it runs; a
// named one is written there from the folder above.
TEST(FullDisk, KeepsThePreviousOutputAndNoTemporaryFile) {
  for (const OutputName &naming : e2e::output_names())
    for (bool merge : {false, true}) {
      for (bool held : {true, false}) {
        SCOPED_TRACE(std::string(merge ? "avfmerge" : "avfmend") + (held ? ", output held" : ", no output") +
                     naming.suffix());
        const OutputName o = naming.in("disk");
        Scratch s;
        gen(s, "a.avf", {"-n", "4", "-r", "20"}); // about 450 KB: more than the disk holds
        SmallDisk disk(s);
        const std::string out_name = o.path(merge), out_file = "disk/" + o.file(merge);
        if (held) s.write(out_file, PREVIOUS);
        const std::string program = merge ? AVFMERGE_PATH : AVFMEND_PATH;
        Result r = s.run("/bin/sh", {"-c", o.given ? disk.command(program, "-o " + out_name + " -i a.avf", ".")
                                                   : disk.command(program, "-i ../a.avf")});
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Error writing " + out_name + "\n")) << r.err;
        if (held)
          EXPECT_EQ(PREVIOUS, s.read(out_file));
        else
          EXPECT_FALSE(s.exists(out_file));
        std::vector<std::string> temps;
        for (const auto &e : std::filesystem::directory_iterator(s.path("disk")))
          if (e.path().filename().string().starts_with(".")) temps.push_back(e.path().filename().string());
        EXPECT_TRUE(temps.empty()) << "a temporary file was left behind: " << temps.front();
      }
    }
}

// Every signal whose default action ends the process removes the temporary
// file of the run it ends; the previous output stays whole.
class SignalledRepair : public testing::TestWithParam<std::tuple<int, OutputName>> {};

TEST_P(SignalledRepair, LeavesNoTemporaryFile) {
  const auto &[sig, o] = GetParam();
  const std::string out_name = o.path(false);
  Scratch s;
  o.prepare(s);
  gen(s, "big.avf", {"-a", "16", "-c", "512", "-n", "2", "-r", "4"}); // records of about 2 MB
  s.write(out_name, PREVIOUS);
  ASSERT_NO_FATAL_FAILURE(signal_stuck_repair(s, "big.avf", sig, o));
  EXPECT_EQ(PREVIOUS, s.read(out_name));
  EXPECT_TRUE(names_with(s, o.temp_prefix(false), o.where()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledRepair,
                         testing::Combine(testing::Values(SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ,
                                                          SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE, SIGRTMIN + 1),
                                          testing::ValuesIn(e2e::output_names())),
                         [](const testing::TestParamInfo<std::tuple<int, OutputName>> &i) {
                           const int sig = std::get<0>(i.param);
                           const char *abbrev = sigabbrev_np(sig);
                           return (abbrev ? std::string(abbrev) : "SIG" + std::to_string(sig)) +
                                  std::get<1>(i.param).suffix();
                         });

// A reader that stops after the first line closes the pipe: the repair dies
// of SIGPIPE at its next line and leaves no temporary file.
TEST(SignalledRepair, ClosedPipeLeavesNoTemporaryFile) {
  for (const OutputName &o : e2e::output_names()) {
    SCOPED_TRACE(o.label);
    Scratch s;
    o.prepare(s);
    gen(s, "big.avf", {"-a", "16", "-c", "512", "-n", "6", "-r", "3"});
    s.write(o.path(false), PREVIOUS);
    std::vector<std::string> args = {"-c", "\"$0\" \"$@\" | head -1", AVFMEND_PATH};
    for (const std::string &a : o.with(false, {"-i", "big.avf"})) args.push_back(a);
    Result r = s.run("/bin/sh", args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("SCAN 000: SRC0000      [   3 recs]\n", r.out);
    EXPECT_TRUE(names_with(s, o.temp_prefix(false), o.where()).empty());
  }
}

} // namespace
