// Exits performed by the library, observed on a child test program: reserved long names,
// the quit procedure, hook and run results, and fatal errors with their exit status.
#include "opt_test_support.h"

#include <string>
#include <vector>

using opttest::run_probe;

namespace {

// Text the probe prints when the tool's own work runs; its absence means the program ended while
// options were being read.
const std::string mend_tool_ran_prefix = "tool ran:";

// Each reserved word ends the program with status 0 during option processing, so "-e 3" and the
// tool are never reached.
TEST(OptExit, ReservedNamesEndTheProgramWithoutRunningTheTool) {
  for (const char *word : {"--help", "--xml-opt-interface", "--optVersion"}) {
    SCOPED_TRACE(word);
    const auto r = run_probe({"mend", "avfmend", "-m", "5", word, "-e", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(mend_tool_ran_prefix), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("quit fn"), std::string::npos); // outside a run: the quit procedure
  }
}

TEST(OptExit, OptVersionPrintsTheLibraryVersion) {
  const auto r = run_probe({"mend", "avfmend", "--optVersion"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OPT Version 3.19\nquit fn\n");
  EXPECT_EQ(r.err, "");
}

// --version is an option only when the probe's environment gives a version; otherwise it is an
// unknown name, warned about and passed over, and the tool runs with -m 5.
TEST(OptExit, VersionIsReservedOnlyWhenTheProgramSetsOne) {
  const auto set = run_probe({"mend", "avfmend", "--version"}, {"OPT_PROBE_VERSION=2.0"});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.out, "\"Cleans\" up format errors AVF Files\n: Version 2.0\nquit fn\n");

  const auto unset = run_probe({"mend", "avfmend", "--version", "-m", "5"});
  EXPECT_EQ(unset.status, 0);
  EXPECT_EQ(unset.err, "OPT Warning: version not a registered option name\n\n");
  EXPECT_EQ(unset.out, "in=[(null)] m=5 e=0 v=0\ntool ran: argc=1 [avfmend]\n");
}

// A trailing "?" prints the command-character help with avfmend.opt as the default file, and the
// tool still runs; the handed-back argv[0] loses ".exe" but keeps its directories.
TEST(OptExit, ToolRunsWithTheOptionsGiven) {
  const auto r =
      run_probe({"mend", "/usr/local/bin/avfmend.exe", "-i", "in.avf", "-m", "5", "-e", "2", "-v", "1", "?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\t- Options delimiter   \n"
                   "\t? Help                \n"
                   "\t= Run program and return to menu\n"
                   "\t! Shell to Operating System\n"
                   "\t$ Invoke menu         \n"
                   "\t+ Additional options  \n"
                   "\t@<filename> Get options from file [avfmend.opt]\n"
                   "\t@@ Get options from file [avfmend.opt]\n"
                   "\t%<filename> Put options in file \n"
                   "\t%% Put options in file [avfmend.opt]\n"
                   "\t. Quit                \n"
                   "in=[in.avf] m=5 e=2 v=1\ntool ran: argc=1 [/usr/local/bin/avfmend]\n");

  // The comma list fills two files and "c.avf" is handed back, giving argc 2.
  const auto merge = run_probe({"merge", "avfmerge", "-i", "a.avf,b.avf", "c.avf"});
  EXPECT_EQ(merge.out, "files=2 [a.avf] [b.avf]\ntool ran: argc=2 [avfmerge] [c.avf]\n");
}

// The vector opt hands back is the program's; one that keeps it until it ends, as programs keep
// argv, ends cleanly, under a sanitizer build's leak check too.
TEST(OptExit, HandedBackVectorKeptToTheEndIsNotLost) {
  // The bare "in.avf" stops processing, so "-e 2" is not applied and travels with it among the
  // four handed-back words.
  const auto r = run_probe({"mend", "avfmend", "-m", "5", "in.avf", "-e", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "in=[(null)] m=5 e=0 v=0\ntool ran: argc=4 [avfmend] [in.avf] [-e] [2]\n");
}

TEST(OptExit, ProcessingGoesOnAfterTheMenuEnds) {
  // "--menu" steps past its own word first; '$' goes on with the next word. Each menu is
  // left with a '$' typed at its prompt.
  const auto r = run_probe({"mend", "avfmend", "--menu", "-m", "3", "$", "-e", "2"}, {}, "$\n$\n");
  EXPECT_EQ(r.status, 0);
  // The menus' prompts come first, so only the end of the output is compared.
  EXPECT_TRUE(r.out.ends_with("-> in=[(null)] m=3 e=2 v=0\ntool ran: argc=1 [avfmend]\n")) << r.out;
}

// "%%" writes avfmend.opt into the temporary working directory and quits, so "-m 3" and the tool
// are never reached.
TEST(OptExit, WritingAnOptionsFileFromTheCommandLineQuits) {
  opttest::TempDir dir;
  const auto r = run_probe({"mend", "avfmend", "-i", "in.avf", "%%", "-m", "3"}, {}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quit fn\n");
  EXPECT_TRUE(opttest::file_exists(dir.file("avfmend.opt")));
}

// Hook results 0 and 1 let the probe go on to "after"; 2, 3 and 4 each end it with status 3, and
// only 3 runs the quit procedure first.
TEST(OptExit, HookResultsDecideWhetherTheProgramEnds) {
  struct Case {
    const char *result;
    int status;
    const char *out;
  } cases[] = {
      {"0", 0, "after\n"},   {"1", 0, "after\n"}, {"2", 3, ""}, // immediate exit outside the menu
      {"3", 3, "quit fn\n"}, {"4", 3, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.result);
    const auto r = run_probe({"hook", c.result});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

// Run results act as hook results do, with -1 like 0; "menuquit" quits from the menu with status 3
// after the quit procedure.
TEST(OptExit, RunResultsDecideWhetherTheProgramEnds) {
  struct Case {
    const char *scenario, *result;
    int status;
    const char *out;
  } cases[] = {
      {"run", "0", 0, "main ran\nafter\n"},
      {"run", "-1", 0, "main ran\nafter\n"},
      {"run", "2", 3, "main ran\nquit fn\n"},
      {"run", "3", 3, "main ran\nquit fn\n"},
      {"run", "4", 3, "main ran\n"},
      // The run ends the process itself: so does the program that started it.
      {"runexit", "5", 5, "main ran\n"},
      {"menuquit", "0", 3, "quit fn\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.result);
    const auto r = run_probe({c.scenario, c.result});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

// Each fatal error prints its text, some without a final newline, and exits with status 0 unless
// an exit number was set, 7 in the last case; nothing reaches standard output.
TEST(OptExit, FatalErrorsPrintTheirTextAndExitWithTheExitNumber) {
  struct Case {
    const char *which;
    int status;
    const char *err;
  } cases[] = {
      {"null", 0,
       "OPT Warning: Name: -x\nOPT Warning: Name: --xx\n"
       "OPT Fatal error: optrega: invalid first argument=NULL\n"},
      {"blank", 0, "OPT Fatal error: invalid longname [max scans] contains whitespace\n"},
      {"sizeof", 0, "OPT Fatal error: optsizeof: Undefined o-type"},
      {"setvalue", 0, "OPT Fatal error: Invalid type"},
      {"getstrval", 0, "OPT Fatal error: opt_getstrval: Undefined o-type"},
      {"strtyp", 0, "OPT Fatal error: usage: undefined o-type"},
      {"level", 0, "OPT Fatal error: Invalid (negative) value [v=-1] for OPT_INTLEVEL"},
      {"action", 0, "OPT Fatal error: opt_delim: don't know this type"},
      {"arraytype", 0, "OPT Fatal error: opt_getstrval: Undefined o-type"},
      {"exitnumber", 7, "OPT Fatal error: optrega: invalid first argument=NULL\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.which);
    const auto r = run_probe({"fatal", c.which});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

} // namespace
