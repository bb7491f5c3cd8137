// What a run does to the output it replaces: a run that fails before it has
// written anything leaves the previous output exactly as it was (or creates
// none), a killed run leaves it whole, and no temporary file outlives a run
// that ended by itself.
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

#include "tool_runner.h"

namespace {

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

// Names in the directory that begin with `prefix`.
std::vector<std::string> names_with(const Scratch &s, const std::string &prefix) {
  std::vector<std::string> found;
  for (const auto &e : std::filesystem::directory_iterator(s.path("")))
    if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path().filename().string());
  return found;
}

struct EarlyFailure {
  const char *name;
  bool merge; // avfmerge, else avfmend
  std::vector<std::string> args;
  std::string err;     // the standard error stream, whole, in a directory that holds the output
  std::string err_has; // or a part of it, where the text is long
  std::string out;     // the standard output
};

void PrintTo(const EarlyFailure &c, std::ostream *os) { *os << c.name; }

std::string mend_usage() {
  return "Usage: " + std::string(AVFMEND_PATH) + " -i InputAvfFile [-m (maxscans)][-e (eat)][-v (verbose)]\n";
}
std::string merge_usage() { return "Usage: " + std::string(AVFMERGE_PATH) + " -i InputAvfFile1[,File2[,File3...]\n"; }

std::string out_of_range(const std::string &option, const std::string &text) {
  return "avfmend: " + option + ": '" + text + "' is out of range (want -2147483648 to 2147483647)\n";
}

class EarlyFailures : public testing::TestWithParam<EarlyFailure> {};

// Each case runs twice: in a directory that already holds the output (its
// bytes must not change) and in one that does not (none may appear).
TEST_P(EarlyFailures, LeaveTheOutputAlone) {
  const EarlyFailure &c = GetParam();
  const std::string out_name = c.merge ? "avfmerge_out.avf" : "avfmend_out.avf";
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "output held" : "no output");
    Scratch s;
    gen(s, "a.avf", {"-n", "2", "-r", "3"});
    gen(s, "b.avf", {"-n", "1", "-r", "2", "-S", "4"});
    s.write("junk.avf", fixture::Bytes(100, 'j'));
    if (held) s.write(out_name, PREVIOUS);

    Result r = c.merge ? e2e::avfmerge(s, c.args) : e2e::avfmend(s, c.args);
    EXPECT_EQ(1, r.status) << r.err;
    if (held) {
      if (!c.err_has.empty())
        EXPECT_NE(std::string::npos, r.err.find(c.err_has)) << r.err;
      else
        EXPECT_EQ(c.err, r.err);
      EXPECT_EQ(c.out, r.out);
      EXPECT_EQ(PREVIOUS, s.read(out_name));
    } else {
      EXPECT_FALSE(s.exists(out_name));
    }
    EXPECT_TRUE(names_with(s, "." + out_name).empty()) << "a temporary file was left behind";
  }
}

const char *LEFTOVER_HINT = "comma-separated list";

INSTANTIATE_TEST_SUITE_P(
    BothTools, EarlyFailures,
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
                     {"-i", "avfmend_out.avf"},
                     "",
                     // with no output present the input is simply missing
                     "avfmend_out.avf",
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
        EarlyFailure{"MergeInputIsOutput", true, {"-i", "a.avf,avfmerge_out.avf"}, "", "avfmerge_out.avf", ""}),
    [](const testing::TestParamInfo<EarlyFailure> &i) { return std::string(i.param.name); });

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

// A run that ends by itself, well or with status 1 after writing, leaves its
// output under the output's name and no temporary file; the output is a new
// file with the permissions the previous one had.
TEST(FinishedRuns, LeaveTheirOutputAndNoTemporaryFile) {
  Scratch s;
  gen(s, "a.avf", {"-n", "2", "-r", "3"});
  // A last record that is neither data nor a scan header: "File Read Error", status 1.
  gen(s, "tail.avf", {"-n", "2", "-r", "3", "-g", "1:2"});
  s.write("avfmend_out.avf", PREVIOUS);
  std::filesystem::permissions(s.path("avfmend_out.avf"), std::filesystem::perms(0640));

  Result ok = e2e::avfmend(s, {"-i", "a.avf"});
  EXPECT_EQ(0, ok.status) << ok.err;
  EXPECT_EQ(s.read("a.avf"), s.read("avfmend_out.avf"));
  EXPECT_EQ(std::filesystem::perms(0640),
            std::filesystem::status(s.path("avfmend_out.avf")).permissions() & std::filesystem::perms::mask);

  Result failed = e2e::avfmend(s, {"-i", "tail.avf"});
  EXPECT_EQ(1, failed.status);
  EXPECT_NE(std::string::npos, failed.err.find("File Read Error\n")) << failed.err;
  EXPECT_NE(s.read("a.avf"), s.read("avfmend_out.avf")); // what the failed run wrote replaced it
  EXPECT_GT(s.read("avfmend_out.avf").size(), 0u);

  Result merged = e2e::avfmerge(s, {"-i", "a.avf,a.avf"});
  EXPECT_EQ(0, merged.status) << merged.err;
  const fixture::Bytes whole_merge = s.read("avfmerge_out.avf");
  EXPECT_GT(whole_merge.size(), s.read("a.avf").size());
  // A later input that cannot be merged is refused before anything is
  // written: the previous merge stays.
  gen(s, "other.avf", {"-n", "1", "-r", "1", "-a", "3"});
  Result stopped = e2e::avfmerge(s, {"-i", "a.avf,other.avf"});
  EXPECT_EQ(1, stopped.status);
  EXPECT_EQ(whole_merge, s.read("avfmerge_out.avf"));

  EXPECT_TRUE(names_with(s, ".avfm").empty());
}

// The permissions of a replaced output are kept, but never the set-user-ID
// or set-group-ID bits: a run must not hand out privileges. The sticky bit
// and the permission bits stay.
TEST(FinishedRuns, NeverCarryPrivilegeBits) {
  Scratch s;
  gen(s, "a.avf", {"-n", "1", "-r", "2"});
  for (const char *out_name : {"avfmend_out.avf", "avfmerge_out.avf"}) {
    SCOPED_TRACE(out_name);
    s.write(out_name, PREVIOUS);
    ASSERT_EQ(0, chmod(s.path(out_name).c_str(), 07751));
    const bool merge = std::string(out_name) == "avfmerge_out.avf";
    Result r = merge ? e2e::avfmerge(s, {"-i", "a.avf"}) : e2e::avfmend(s, {"-i", "a.avf"});
    EXPECT_EQ(0, r.status) << r.err;
    struct stat st {};
    ASSERT_EQ(0, stat(s.path(out_name).c_str(), &st));
    EXPECT_EQ(01751u, st.st_mode & 07777u);
  }
}

// A symbolic link as the output: the file it names is replaced, the link stays.
TEST(FinishedRuns, FollowALinkToTheOutput) {
  Scratch s;
  gen(s, "a.avf", {"-n", "1", "-r", "2"});
  std::filesystem::create_directory(s.path("keep"));
  s.write("keep/real.avf", PREVIOUS);
  std::filesystem::create_symlink("keep/real.avf", s.path("avfmend_out.avf"));
  Result r = e2e::avfmend(s, {"-i", "a.avf"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(s.path("avfmend_out.avf")));
  EXPECT_EQ(s.read("a.avf"), s.read("keep/real.avf"));
}

// avfmend run with its standard output on a full pipe: it blocks on its
// first summary line, with the output's header and scan 0 written, until it
// gets `sig`.
struct Stuck {
  pid_t pid = -1;
  int pipe_read = -1;
};

Stuck start_stuck_repair(const Scratch &s, const std::string &input) {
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
    execl(AVFMEND_PATH, AVFMEND_PATH, "-i", input.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  st.pid = pid;
  st.pipe_read = fds[0];
  return st;
}

// Waits until the run has written at least `bytes` under its temporary name
// and then sits blocked on its standard output.
bool wait_until_written(const Scratch &s, pid_t pid, std::uintmax_t bytes) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string &n : names_with(s, ".avfmend_out.avf.")) {
      std::error_code ec;
      if (std::filesystem::file_size(s.path(n), ec) >= bytes) {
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
void signal_stuck_repair(const Scratch &s, const std::string &input, int sig) {
  Stuck st = start_stuck_repair(s, input);
  ASSERT_GT(st.pid, 0);
  const bool stuck = wait_until_written(s, st.pid, 1u << 20);
  kill(st.pid, sig);
  int status = 0;
  waitpid(st.pid, &status, 0);
  close(st.pipe_read);
  ASSERT_TRUE(stuck) << "the repair never reached its first summary line";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(sig, WTERMSIG(status));
}

class KilledRepair : public testing::TestWithParam<int> {};

TEST_P(KilledRepair, LeavesThePreviousOutputWhole) {
  const int sig = GetParam();
  Scratch s;
  // Records of about 2 MB, big-endian: 40 MB a scan to reverse and write.
  gen(s, "big.avf", {"-a", "16", "-c", "512", "-n", "3", "-r", "20", "-B", "1"});
  s.write("avfmend_out.avf", PREVIOUS);

  ASSERT_NO_FATAL_FAILURE(signal_stuck_repair(s, "big.avf", sig));

  EXPECT_EQ(PREVIOUS, s.read("avfmend_out.avf"));
  const std::vector<std::string> temps = names_with(s, ".avfmend_out.avf.");
  if (sig == SIGKILL) {
    EXPECT_EQ(1u, temps.size()); // the half-written file stays where it was, under its own name
  } else {
    EXPECT_TRUE(temps.empty()); // a terminated run removes it
  }
  // The next run is not hindered by what the killed one left.
  Result again = e2e::avfmend(s, {"-i", "big.avf"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(s.read("big.avf").size(), s.read("avfmend_out.avf").size());
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRepair, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int> &i) {
                           return std::string(i.param == SIGKILL ? "SIGKILL" : "SIGTERM");
                         });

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
  // The shell line that runs `args` (already quoted) in the disk's folder.
  std::string command(const std::string &program, const std::string &args) const {
    const std::string limit = mounted_ ? "" : "trap '' XFSZ; ulimit -f 200; ";
    return limit + "cd disk && exec " + e2e::quote(program) + " " + args;
  }

private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

TEST(FullDisk, KeepsThePreviousOutputAndNoTemporaryFile) {
  for (bool merge : {false, true}) {
    for (bool held : {true, false}) {
      SCOPED_TRACE(std::string(merge ? "avfmerge" : "avfmend") + (held ? ", output held" : ", no output"));
      Scratch s;
      gen(s, "a.avf", {"-n", "4", "-r", "20"}); // about 450 KB: more than the disk holds
      SmallDisk disk(s);
      const std::string out_name = merge ? "avfmerge_out.avf" : "avfmend_out.avf";
      if (held) s.write("disk/" + out_name, PREVIOUS);
      const std::string program = merge ? AVFMERGE_PATH : AVFMEND_PATH;
      Result r = s.run("/bin/sh", {"-c", disk.command(program, "-i ../a.avf")});
      EXPECT_EQ(1, r.status) << r.err;
      EXPECT_NE(std::string::npos, r.err.find("Error writing " + out_name + "\n")) << r.err;
      if (held)
        EXPECT_EQ(PREVIOUS, s.read("disk/" + out_name));
      else
        EXPECT_FALSE(s.exists("disk/" + out_name));
      std::vector<std::string> temps;
      for (const auto &e : std::filesystem::directory_iterator(s.path("disk")))
        if (e.path().filename().string().starts_with(".")) temps.push_back(e.path().filename().string());
      EXPECT_TRUE(temps.empty()) << "a temporary file was left behind: " << temps.front();
    }
  }
}

// Every signal whose default action ends the process removes the temporary
// file of the run it ends; the previous output stays whole.
class SignalledRepair : public testing::TestWithParam<int> {};

TEST_P(SignalledRepair, LeavesNoTemporaryFile) {
  const int sig = GetParam();
  Scratch s;
  gen(s, "big.avf", {"-a", "16", "-c", "512", "-n", "2", "-r", "4"}); // records of about 2 MB
  s.write("avfmend_out.avf", PREVIOUS);
  ASSERT_NO_FATAL_FAILURE(signal_stuck_repair(s, "big.avf", sig));
  EXPECT_EQ(PREVIOUS, s.read("avfmend_out.avf"));
  EXPECT_TRUE(names_with(s, ".avfmend_out.avf.").empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledRepair,
                         testing::Values(SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGXCPU,
                                         SIGVTALRM, SIGPROF, SIGPIPE, SIGRTMIN + 1),
                         [](const testing::TestParamInfo<int> &i) {
                           const char *abbrev = sigabbrev_np(i.param);
                           return abbrev ? std::string(abbrev) : "SIG" + std::to_string(i.param);
                         });

// A reader that stops after the first line closes the pipe: the repair dies
// of SIGPIPE at its next line and leaves no temporary file.
TEST(SignalledRepair, ClosedPipeLeavesNoTemporaryFile) {
  Scratch s;
  gen(s, "big.avf", {"-a", "16", "-c", "512", "-n", "6", "-r", "3"});
  s.write("avfmend_out.avf", PREVIOUS);
  Result r = s.run("/bin/sh", {"-c", "\"$0\" -i big.avf | head -1", AVFMEND_PATH});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("SCAN 000: SRC0000      [   3 recs]\n", r.out);
  EXPECT_TRUE(names_with(s, ".avfmend_out.avf.").empty());
}

} // namespace
