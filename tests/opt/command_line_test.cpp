// Command-line processing: opt and getopts with the two tools' registrations, option lines and
// their word splitter, and the command characters in their three contexts.
#include "opt_test_support.h"

#include <cstdlib>
#include <string>
#include <vector>

using opttest::Argv;
using opttest::Capture;
using opttest::Mend;
using opttest::Merge;
using opttest::OptTest;

namespace {

using Words = std::vector<std::string>;
using OptCommandLine = OptTest;

// Each case runs the repair tool's registrations over one argument list and checks the fields, the
// words handed back and the warnings; MaxScan reads 64 whenever no -m value was taken, as the bare
// {"avfmend"} case shows. A bare word stops processing and is handed back with everything after
// it, while ";" stops it and drops the rest: "-i in.avf ; -m 5" leaves MaxScan at 64 and only the
// program name.
TEST_F(OptCommandLine, RepairToolCommandLines) {
  // in is what Mend's in() returns, "(null)" when unset; m, e and v are the expected MaxScan,
  // EatRec and Verbose; rest is the vector after opt; err is the exact standard-error text.
  struct Case {
    std::initializer_list<std::string> args;
    const char *in;
    int m, e, v;
    Words rest;
    const char *err;
  } cases[] = {
      {{"avfmend", "-i", "in.avf", "-m", "5", "-e", "2", "-v", "1"}, "in.avf", 5, 2, 1, {"avfmend"}, ""},
      {{"avfmend", "-iin.avf", "-m5"}, "in.avf", 5, 0, 0, {"avfmend"}, ""},
      {{"avfmend", "--in=in.avf", "--maxscans", "5"}, "in.avf", 5, 0, 0, {"avfmend"}, ""},
      {{"avfmend", "--in", "in.avf", "--maxscans=5"}, "in.avf", 5, 0, 0, {"avfmend"}, ""},
      {{"avfmend", "--maxscans="}, "(null)", 0, 0, 0, {"avfmend"}, ""},
      {{"avfmend", "-e", "3", "-m"}, "(null)", 0, 3, 0, {"avfmend"}, ""},
      {{"avfmend", "-x", "-i", "in.avf"},
       "in.avf",
       64,
       0,
       0,
       {"avfmend"},
       "OPT Warning: x not a registered option name\n\n"},
      {{"avfmend", "in.avf", "-i", "other.avf"}, "(null)", 64, 0, 0, {"avfmend", "in.avf", "-i", "other.avf"}, ""},
      {{"avfmend", "--", "-i", "x"}, "(null)", 64, 0, 0, {"avfmend", "-i", "x"}, ""},
      {{"avfmend", "-m", "3", "--"}, "(null)", 3, 0, 0, {"avfmend"}, ""},
      {{"avfmend", "-", "-m", "3"}, "(null)", 64, 0, 0, {"avfmend", "-", "-m", "3"}, ""},
      {{"avfmend", "-i", "in.avf", ";", "-m", "5"}, "in.avf", 64, 0, 0, {"avfmend"}, ""},
      {{"avfmend", "--version", "-e", "1"},
       "(null)",
       64,
       1,
       0,
       {"avfmend"},
       "OPT Warning: version not a registered option name\n\n"},
      {{"avfmend", "=", "-m", "1"}, "(null)", 64, 0, 0, {"avfmend", "=", "-m", "1"}, ""},
      {{"avfmend", "-m", "2", "!", "."}, "(null)", 2, 0, 0, {"avfmend", "!", "."}, ""},
      {{"avfmend", "-vm5"},
       "(null)",
       64,
       0,
       0,
       {"avfmend"},
       "OPT Warning: String [m5] is not a valid integer, will use [0]\n"},
      {{"avfmend", "--nosuch=val"},
       "(null)",
       64,
       0,
       0,
       {"avfmend", "--nosuch=val"},
       "OPT Warning: nosuch not a registered option name\n\n"},
      {{"avfmend", "-i", "", "-m", "4"}, "", 4, 0, 0, {"avfmend"}, ""},
      {{"avfmend"}, "(null)", 64, 0, 0, {"avfmend"}, ""},
  };
  for (const auto &c : cases) {
    std::string trace;
    for (const auto &a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    reset();
    Mend m;
    m.reg();
    Argv a(c.args);
    // Capture collects what is printed meanwhile; take() hands back the standard-output and
    // standard-error texts as a pair.
    Capture cap;
    // opt may replace argc and argv with a vector of the words it left, and its result must equal
    // the new count.
    const int n = opt(&a.argc, &a.argv);
    const auto [out, err] = cap.take();
    EXPECT_EQ(m.in(), c.in);
    EXPECT_EQ(m.MaxScan, c.m);
    EXPECT_EQ(m.EatRec, c.e);
    EXPECT_EQ(m.Verbose, c.v);
    EXPECT_EQ(n, a.argc);
    EXPECT_EQ(a.current(), c.rest);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, "");
    // With words beyond the program name left, argv[argc] must be null, as in a program's own
    // argv.
    if (a.argc > 1) {
      EXPECT_EQ(a.argv[a.argc], nullptr); // a handed-back vector is terminated
    }
  }
}

// One -i splits its whole text at commas into files; a second file after it is a bare word, so it
// ends processing and is handed back.
TEST_F(OptCommandLine, MergeToolTakesOneArgumentWithSeparators) {
  {
    Merge m;
    m.reg();
    Argv a({"avfmerge", "-i", "a.avf,b.avf"});
    opt(&a.argc, &a.argv);
    EXPECT_EQ(m.files(), (Words{"a.avf", "b.avf"}));
    EXPECT_EQ(a.current(), Words{"avfmerge"});
  }
  reset();
  {
    Merge m;
    m.reg();
    Argv a({"avfmerge", "-i", "a.avf", "b.avf"});
    opt(&a.argc, &a.argv);
    EXPECT_EQ(m.files(), Words{"a.avf"});
    EXPECT_EQ(a.current(), (Words{"avfmerge", "b.avf"}));
  }
}

// The program name is argv[0] without directories or ".exe", and the options file name is that
// name plus ".opt"; the file name lives only while opt runs, so the "peek" function, called when
// "--peek" is met, copies it into a static string.
TEST_F(OptCommandLine, ProgramNameAndOptionsFileNameComeFromTheFirstArgument) {
  static std::string file_seen;
  file_seen.clear();
  optexec(
      "peek",
      [](void *) {
        file_seen = opt_filename ? opt_filename : "(null)";
        return 0;
      },
      "records the options file name");
  Argv a({"/usr/local/bin/avfmend.exe", "--peek"});
  opt(&a.argc, &a.argv);
  EXPECT_STREQ(opt_program_name, "avfmend");
  EXPECT_EQ(file_seen, "avfmend.opt");
  EXPECT_EQ(opt_filename, nullptr); // released when opt returns
  EXPECT_STREQ(optgetTitle(), "avfmend");
  optTitle("A title\n");
  EXPECT_STREQ(optgetTitle(), "A title\n");
}

// Directories end at '/', '\\' or a drive colon; ".exe" goes only in all lower or all upper case,
// so "avfmend.Exe" keeps it, as does ".exe" with nothing before it; a trailing separator leaves an
// empty name.
TEST_F(OptCommandLine, ShortProgramName) {
  struct Case {
    const char *path, *name;
  } cases[] = {
      {"/usr/local/bin/avfmend.exe", "avfmend"},
      {"C:\\tools\\AVFMERGE.EXE", "AVFMERGE"},
      {"d:avfmend", "avfmend"},
      {"avfmend.Exe", "avfmend.Exe"},
      {"bin/.exe", ".exe"},
      {"a.exe", "a"},
      {"dir/", ""},
  };
  for (const auto &c : cases) {
    std::string buf = c.path;
    EXPECT_STREQ(short_progname(buf.data()), c.name) << c.path;
  }
  EXPECT_EQ(short_progname(nullptr), nullptr);
}

// getopts sets the variables without touching argv or argc and returns where processing stopped:
// avfmend, -m and 9 are taken and "in.avf" is bare, so the result is 3.
TEST_F(OptCommandLine, GetoptsLeavesTheVectorAloneAndReturnsTheCount) {
  Mend m;
  m.reg();
  Argv a({"avfmend", "-m", "9", "in.avf", "x"});
  char **before = a.argv;
  EXPECT_EQ(getopts(a.argc, a.argv), 3);
  EXPECT_EQ(a.argv, before);
  EXPECT_EQ(a.argc, 5);
  EXPECT_EQ(m.MaxScan, 9);
  EXPECT_EQ(getopts(0, nullptr), 0);
}

// The default string is read first, then the environment line, then the command line, each
// overriding the last: MaxScan 7 comes from the default alone, EatRec 2 replaces 1, and Verbose 4
// replaces the quoted "3".
TEST_F(OptCommandLine, DefaultStringAndEnvironmentLineComeBeforeTheCommandLine) {
  Mend m;
  m.reg();
  optDefaultString("-m 7 -e 1");
  optEnvVarName("OPT_TEST_OPTIONS");
  ::setenv("OPT_TEST_OPTIONS", "-e 2 -v \"3\"", 1);
  Argv a({"avfmend", "-v", "4"});
  opt(&a.argc, &a.argv);
  ::unsetenv("OPT_TEST_OPTIONS");
  EXPECT_EQ(m.MaxScan, 7);
  EXPECT_EQ(m.EatRec, 2);
  EXPECT_EQ(m.Verbose, 4);
}

// With argc 0 opt returns 0 and leaves argv as it was, yet the default string has still been
// applied, as MaxScan 3 shows.
TEST_F(OptCommandLine, ZeroCountReturnsAtOnce) {
  Mend m;
  m.reg();
  optDefaultString("-m 3");
  int argc = 0;
  char *none[] = {nullptr};
  char **argv = none;
  EXPECT_EQ(opt(&argc, &argv), 0);
  EXPECT_EQ(argv, none);
  EXPECT_EQ(m.MaxScan, 3);
}

// The word splitter, seen through the words that positional options receive.
TEST_F(OptCommandLine, LineSplitterQuoteRules) {
  // count is what opt_lineprocess returns and includes empty words such as the "" in "x \"\" y";
  // words lists only the slots that received text.
  struct Case {
    const char *line;
    int count;
    Words words; // the non-empty words, in order
  } cases[] = {
      {"  a   b  ", 2, {"a", "b"}},
      {"ab\"cd ef\"", 2, {"ab", "cd ef"}},
      {"\"a b\" c", 2, {"a b", "c"}},
      {"\"\"", 1, {}},
      {"x \"\" y", 3, {"x", "y"}},
      {"\"a\"\"b\"", 2, {"a", "b"}},
      {"x \"never closed y", 2, {"x", "never closed y"}},
      {"\"cd ef\"gh", 2, {"cd ef", "gh"}},
      {"\t a\r\n", 1, {"a"}},
      {"   ", 0, {}},
      {"", 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    reset();
    // Four unnamed positional string slots, more than any case fills; each starts null so
    // untouched slots can be told apart.
    char *p[4] = {};
    for (auto &slot : p) optregp(&slot, OPT_STRING, nullptr, nullptr);
    // A quote opens a new word even inside one and its closing quote ends it: "ab\"cd ef\"" gives
    // "ab" and "cd ef"; an unclosed quote runs to the end of the line.
    EXPECT_EQ(opt_lineprocess(c.line), c.count);
    Words got;
    for (char *s : p)
      if (s) got.emplace_back(s);
    EXPECT_EQ(got, c.words);
  }
  EXPECT_EQ(opt_lineprocess(nullptr), 0);
}

// Bare words fill positional options in registration order while "-n 3" between them is still
// processed; the optregf option takes "two", and "three", left once both are full, is handed back.
TEST_F(OptCommandLine, PositionalOptionsTakeBareWordsInRegistrationOrder) {
  char *first = nullptr, *second = nullptr;
  int n = 0;
  optregp(&first, OPT_STRING, "first", "first file");
  optrega(&n, OPT_INT, 'n', "num", "a number");
  optregf(&second, OPT_STRING, 's', "second", "second file");
  Argv a({"prog", "one", "-n", "3", "two", "three"});
  opt(&a.argc, &a.argv);
  EXPECT_STREQ(first, "one");
  EXPECT_STREQ(second, "two");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(a.current(), (Words{"prog", "three"}));
}

// The same characters in the three contexts: command line, options-file line, menu line.
TEST_F(OptCommandLine, CommandCharactersDependOnTheirContext) {
  // menu and file are stored into opt_menuflag and opt_fileflag to choose the context; menu_after
  // is opt_menuflag afterwards, showing whether the line left the menu.
  struct Case {
    int menu, file;
    const char *line;
    int m, e;
    int menu_after;
    const char *err;
  } cases[] = {
      {0, 1, "-m 5 ; -e 2", 5, 0, 0, ""},
      {1, 0, "-m 5 ; -e 2", 5, 0, 1, ""},
      {0, 1, "? -m 5", 5, 0, 0, ""}, // in a file the '?' alone is skipped
      {0, 1, "= -m 5", 5, 0, 0, "OPT Warning: No Run Function has been registered\n"},
      {1, 0, "= -m 5", 64, 0, 0, ""}, // leaves the menu, rest of the line ignored
      {1, 0, "$ -m 5", 64, 0, 0, ""},
      {1, 0, "! -m 5", 5, 0, 1,
       "OPT Warning: Shell to system invalid unless '!' is the first character in the "
       "line\n\n"},
      {0, 1, "! -m 5", 64, 0, 0, ""}, // a bare word: the line ends there
      {0, 1, ". -m 5", 64, 0, 0, ""},
      {1, 0, "--help -m 5", 64, 0, 1, ""}, // in the menu the name becomes a bare word
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.line) + " menu " + std::to_string(c.menu) + " file " + std::to_string(c.file));
    reset();
    Mend mend;
    mend.reg();
    opt_menuflag = c.menu;
    opt_fileflag = c.file;
    Capture cap;
    // The line is processed as if typed in that context; ";" ends it in a file and in the menu
    // alike, so EatRec stays 0 in the first two cases.
    opt_lineprocess(c.line);
    const auto [out, err] = cap.take();
    EXPECT_EQ(mend.MaxScan, c.m);
    EXPECT_EQ(mend.EatRec, c.e);
    EXPECT_EQ(opt_menuflag, c.menu_after);
    EXPECT_EQ(err, c.err);
  }
}

// In the menu --optVersion only prints its line and processing returns; on a command line it ends
// the program, as the exit tests show.
TEST_F(OptCommandLine, OptVersionInTheMenuPrintsAndGoesOn) {
  Mend m;
  m.reg();
  opt_menuflag = 1;
  Capture cap;
  opt_lineprocess("--optVersion");
  EXPECT_EQ(cap.take().first, "OPT Version 3.19\n");
}

// With the menu disabled "--menu" and "$" each print the same warning and are passed over, so -m 3
// and -e 2 are both taken.
TEST_F(OptCommandLine, MenuRequestsWhenTheMenuIsDisabled) {
  Mend m;
  m.reg();
  optDisableMenu();
  Argv a({"avfmend", "--menu", "-m", "3", "$", "-e", "2"});
  Capture cap;
  opt(&a.argc, &a.argv);
  EXPECT_EQ(cap.take().second, "OPT Warning: menu not available for this application\n"
                               "OPT Warning: menu not available for this application\n");
  EXPECT_EQ(m.MaxScan, 3);
  EXPECT_EQ(m.EatRec, 2);
}

// A program without options files and menu: a word beginning with '@', '%', '?' or '$' ends the
// processing and is handed back whole, never offered to a positional option; the other command
// characters stay the bare words they are on a command line.
TEST_F(OptCommandLine, WithCommandsDisabledCommandWordsAreHandedBack) {
  struct Case {
    std::initializer_list<std::string> args;
    int m;
    const char *word; // the positional option's value
    Words rest;
    const char *err;
  } cases[] = {
      {{"prog", "-m", "3", "%disabled.opt", "-e", "2"}, 3, "(null)", {"prog", "%disabled.opt", "-e", "2"}, ""},
      {{"prog", "%%"}, 64, "(null)", {"prog", "%%"}, ""},
      {{"prog", "@disabled.opt"}, 64, "(null)", {"prog", "@disabled.opt"}, ""},
      {{"prog", "?"}, 64, "(null)", {"prog", "?"}, ""},
      {{"prog", "?m", "-m", "3"}, 64, "(null)", {"prog", "?m", "-m", "3"}, ""},
      {{"prog", "$", "-m", "3"}, 64, "(null)", {"prog", "$", "-m", "3"}, ""},
      {{"prog", "=x", "-m", "3"}, 3, "=x", {"prog"}, ""},
      {{"prog", "--menu", "-m", "3"}, 3, "(null)", {"prog"}, "OPT Warning: menu not a registered option name\n\n"},
  };
  for (const auto &c : cases) {
    std::string trace;
    for (const auto &a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    reset();
    Mend m;
    m.reg();
    // The positional word shows what is offered to positional options: "=x" fills it and MaxScan
    // still gets 3, while words starting with '%', '@', '?' or '$' never reach it.
    char *word = nullptr;
    optregp(&word, OPT_STRING, "word", "A positional word");
    optDisableCommands();
    Argv a(c.args);
    Capture cap;
    opt(&a.argc, &a.argv);
    const auto [out, err] = cap.take();
    EXPECT_EQ(m.MaxScan, c.m);
    EXPECT_EQ(std::string(word ? word : "(null)"), c.word);
    EXPECT_EQ(a.current(), c.rest);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, c.err);
    // Neither the named options file nor the program's own exists afterwards, so the '%' words
    // wrote nothing.
    EXPECT_FALSE(opttest::file_exists("disabled.opt"));
    EXPECT_FALSE(opttest::file_exists("prog.opt"));
    // While the command line the program name points into is alive.
    Capture usage;
    long_usage();
    EXPECT_EQ(usage.take().first.find("menu"), std::string::npos); // no menu to point to
  }
}

// With unknown options refused, the menu gives the refusal line and goes on with the line.
TEST_F(OptCommandLine, RefusedUnknownOptionsInTheMenu) {
  Mend m;
  m.reg();
  char prog[] = "prog";
  optProgName(prog);
  // Refusing unknown options replaces the "not a registered option name" warning with a one-line
  // refusal naming the program; the known options between them are still set.
  optRefuseUnknownOptions();
  opt_menuflag = 1;
  Capture cap;
  opt_lineprocess("-x -m 3 --nosuch -e 2");
  EXPECT_EQ(cap.take().second, "prog: unknown option '-x' (see --help)\n"
                               "prog: unknown option '--nosuch' (see --help)\n");
  EXPECT_EQ(m.MaxScan, 3);
  EXPECT_EQ(m.EatRec, 2);
}

// On a command line "?" prints help for the next word and consumes it, so "-i" never sets the
// input and "in.avf", now bare, is handed back.
TEST_F(OptCommandLine, HelpOnTheCommandLineTakesTheNextWordAsItsSubject) {
  Mend m;
  m.reg();
  Argv a({"avfmend", "?", "-i", "in.avf"});
  Capture cap;
  opt(&a.argc, &a.argv);
  EXPECT_EQ(cap.take().first, "Help unavailable for: [-i]\n");
  EXPECT_EQ(m.in(), "(null)");
  EXPECT_EQ(a.current(), (Words{"avfmend", "in.avf"}));
}

} // namespace
