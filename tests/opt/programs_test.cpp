// The help, options-file, menu and interface-description faces of the two programs, run from
// their own command lines as child processes in a scratch directory.
#include "opt_test_support.h"

#include <string>
#include <vector>

#if defined(AVFMEND_PATH) && defined(AVFMERGE_PATH)

using opttest::file_exists;
using opttest::ProbeResult;
using opttest::read_file;
using opttest::run_program;
using opttest::TempDir;

namespace {

// Runs the repair tool as a child with argv[0] set to "avfmend", the given words as arguments,
// `input` fed on standard input and the scratch directory as the working directory. The program
// name is what the help text, the menu and the default options file name "avfmend.opt" show.
ProbeResult mend(const TempDir &dir, const std::vector<std::string> &args, const std::string &input = "") {
  return run_program(AVFMEND_PATH, "avfmend", args, {input, dir.path(), {}});
}

// Same as mend for the merge tool, whose default options file is therefore "avfmerge.opt".
ProbeResult merge(const TempDir &dir, const std::vector<std::string> &args, const std::string &input = "") {
  return run_program(AVFMERGE_PATH, "avfmerge", args, {input, dir.path(), {}});
}

// Expected opening of the '?' command summary outside the menu: "$" reads "Invoke menu" here but
// "Exit menu" once inside it, and the default file name appears in brackets beside "@<filename>",
// "@@" and "%%".
const std::string summary_mend = "\t- Options delimiter   \n"
                                 "\t? Help                \n"
                                 "\t= Run program and return to menu\n"
                                 "\t! Shell to Operating System\n"
                                 "\t$ Invoke menu         \n"
                                 "\t+ Additional options  \n"
                                 "\t@<filename> Get options from file [avfmend.opt]\n"
                                 "\t@@ Get options from file [avfmend.opt]\n"
                                 "\t%<filename> Put options in file \n"
                                 "\t%% Put options in file [avfmend.opt]\n"
                                 "\t. Quit                \n";

// Expected options file after "-i in.avf %%": each option is written as a value line padded to the
// comment column plus a line pairing its short and long names. Only -i differs from its default,
// and the header's dash line is as long as the header line (36 characters for "avfmend").
const std::string mend_file = ";Options file created by: [avfmend];\n"
                              ";----------------------------------;\n"
                              "-i \"in.avf\"                          ; Input AVF File\n"
                              "                                     ; -i == --in\n"
                              "-o \"\"                                ; Output AVF File\n"
                              "                                     ; -o == --out\n"
                              "-m 64                                ; Max no of scans\n"
                              "                                     ; -m == --maxscans\n"
                              "-e 0                                 ; Records to eat\n"
                              "                                     ; -e == --eat\n"
                              "-v 0                                 ; verbose\n"
                              "                                     ; -v == --verbose\n";

// "--help" ends the program with status 0 and prints the title, the usage line and the option
// table, without values. Options given before or after it change nothing in the output.
TEST(OptPrograms, HelpTextOfBothPrograms) {
  TempDir dir;
  const auto m = mend(dir, {"-m", "5", "--help", "-e", "3"});
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.out, "\"Cleans\" up format errors AVF Files\n"
                   "Usage: avfmend Usage: avfmend -i InputAvfFile [-o OutputAvfFile][-m (maxscans)][-e "
                   "(eat)][-v (verbose)]\n"
                   "\n"
                   "To invoke the menu, type:\n"
                   "\tavfmend --menu\n"
                   "The options are:\n"
                   " -i, --in             <STRING>        Input AVF File\n"
                   " -o, --out            <STRING>        Output AVF File\n"
                   " -m, --maxscans       <INT>           Max no of scans\n"
                   " -e, --eat            <INT>           Records to eat\n"
                   " -v, --verbose        <INT>           verbose\n");
  EXPECT_EQ(m.err, "");

  const auto g = merge(dir, {"--help"});
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.out, "Combines AVF files\n"
                   "Usage: avfmerge Usage: avfmerge -i InputAvfFile1[,File2[,File3...] [-o OutputAvfFile]\n"
                   "\n"
                   "To invoke the menu, type:\n"
                   "\tavfmerge --menu\n"
                   "The options are:\n"
                   " -i, --in             <STRING ARRAY>  Input AVF Files\n"
                   " -o, --out            <STRING>        Output AVF File\n");
  EXPECT_EQ(g.err, "");
  // The tools' output file is absent, so neither tool's main body ran after the help.
  EXPECT_FALSE(file_exists(dir.file("avfmend_out.avf"))); // nothing was run
  EXPECT_FALSE(file_exists(dir.file("avfmerge_out.avf")));
}

TEST(OptPrograms, CommandSummaryAndOptionHelp) {
  TempDir dir;
  // A lone "?" prints the command summary; only the start is compared because more output follows
  // it.
  const auto alone = mend(dir, {"?"});
  EXPECT_TRUE(alone.out.starts_with(summary_mend)) << alone.out;

  struct Case {
    bool merge;
    const char *word, *out;
  } cases[] = {
      {false, "?i", "Help unavailable for 'i'\n"},   {false, "?in", "Help unavailable for: [in]\n"},
      {false, "?x", "Help unavailable for 'x'\n"},   {true, "?i", "Help unavailable for 'i'\n"},
      {true, "?in", "Help unavailable for: [in]\n"}, {true, "?x", "Help unavailable for 'x'\n"},
  };
  // Each case asks for help on a registered short name (i), a registered long name (in) or an
  // unknown name (x). All three print "Help unavailable", with the short form quoted and the long
  // form in brackets.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.merge ? "avfmerge " : "avfmend ") + c.word);
    // "%%" after it ends the program before the tool runs, so the help is all there is.
    TempDir own;
    // A fresh directory per case matters: writing an options file that already exists prints an
    // "overwritten" line, which would break the exact comparison of the output.
    const auto r = c.merge ? merge(own, {c.word, "%%"}) : mend(own, {c.word, "%%"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(OptPrograms, InterfaceDescriptionOfBothPrograms) {
  TempDir dir;
  const auto m = mend(dir, {"--xml-opt-interface"});
  EXPECT_EQ(m.status, 0);
  // Each registered option becomes one element carrying its type, short name, long name and
  // description, in registration order, and the run ends with status 0.
  EXPECT_EQ(m.out, "<opt-interface program=\"avfmend\">\n"
                   "  <option type=\"STRING\">\n"
                   "    <short>i</short>\n"
                   "    <long>in</long>\n"
                   "    <description>Input AVF File</description>\n"
                   "  </option>\n"
                   "  <option type=\"STRING\">\n"
                   "    <short>o</short>\n"
                   "    <long>out</long>\n"
                   "    <description>Output AVF File</description>\n"
                   "  </option>\n"
                   "  <option type=\"INT\">\n"
                   "    <short>m</short>\n"
                   "    <long>maxscans</long>\n"
                   "    <description>Max no of scans</description>\n"
                   "  </option>\n"
                   "  <option type=\"INT\">\n"
                   "    <short>e</short>\n"
                   "    <long>eat</long>\n"
                   "    <description>Records to eat</description>\n"
                   "  </option>\n"
                   "  <option type=\"INT\">\n"
                   "    <short>v</short>\n"
                   "    <long>verbose</long>\n"
                   "    <description>verbose</description>\n"
                   "  </option>\n"
                   "</opt-interface>\n");

  const auto g = merge(dir, {"--xml-opt-interface"});
  EXPECT_EQ(g.status, 0);
  // An array option's type is "STRING ARRAY", and it carries the delimiter, ',', that separates
  // its items.
  EXPECT_EQ(g.out, "<opt-interface program=\"avfmerge\">\n"
                   "  <option type=\"STRING ARRAY\">\n"
                   "    <short>i</short>\n"
                   "    <long>in</long>\n"
                   "    <description>Input AVF Files</description>\n"
                   "    <array-delimiter>,</array-delimiter>\n"
                   "  </option>\n"
                   "  <option type=\"STRING\">\n"
                   "    <short>o</short>\n"
                   "    <long>out</long>\n"
                   "    <description>Output AVF File</description>\n"
                   "  </option>\n"
                   "</opt-interface>\n");
  EXPECT_FALSE(file_exists(dir.file("avfmend_out.avf")));
}

TEST(OptPrograms, OptionsFileWrittenBackedUpAndReadBack) {
  TempDir dir;
  // "%%" writes the file and ends the run, so the "-m 3" after it is never applied: the file still
  // holds 64, stdout stays empty and no repair runs.
  const auto first = mend(dir, {"-i", "in.avf", "%%", "-m", "3"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(read_file(dir.file("avfmend.opt")), mend_file);
  EXPECT_FALSE(file_exists(dir.file("avfmend_out.avf"))); // no repair

  // A second write under the same name first keeps the old file as "avfmend.opt~" and says so. The
  // backup therefore holds exactly the first run's contents.
  const auto again = mend(dir, {"-i", "other.avf", "%%"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Options file [avfmend.opt~] has been overwritten\n");
  EXPECT_EQ(read_file(dir.file("avfmend.opt~")), mend_file);

  // "@@" reads the current file; "%name" then writes its values under a new name.
  const auto back = mend(dir, {"-m", "5", "@avfmend.opt~", "%copy.opt"});
  // The file read after "-m 5" sets m back to 64 and i to in.avf, so the copy comes out byte for
  // byte equal to mend_file.
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(read_file(dir.file("copy.opt")), mend_file);
  // "@@" reads avfmend.opt, which the second run wrote with other.avf. The trailing spaces in the
  // searched text match the padding after each value.
  const auto atat = mend(dir, {"-m", "5", "@@", "%copy2.opt"});
  EXPECT_EQ(atat.status, 0);
  const std::string other = read_file(dir.file("copy2.opt"));
  EXPECT_NE(other.find("-i \"other.avf\" "), std::string::npos) << other;
  EXPECT_NE(other.find("-m 64 "), std::string::npos) << other;
  EXPECT_FALSE(file_exists(dir.file("avfmend_out.avf")));
}

TEST(OptPrograms, MergeOptionsFileKeepsTheList) {
  TempDir dir;
  // The comma list is stored as one quoted value, not one line per file.
  const auto w = merge(dir, {"-i", "a.avf,b.avf", "%%"});
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(read_file(dir.file("avfmerge.opt")), ";Options file created by: [avfmerge];\n"
                                                 ";-----------------------------------;\n"
                                                 "-i \"a.avf,b.avf\"                     ; Input AVF Files\n"
                                                 "                                     ; -i == --in\n"
                                                 "-o \"\"                                ; Output AVF File\n"
                                                 "                                     ; -o == --out\n");
  // Read back, the list is two files again: written out once more, it is unchanged.
  const auto r = merge(dir, {"@@", "%copy.opt"});
  EXPECT_EQ(r.status, 0);
  // Equality shows the list was split back into the same files and joined again with the same
  // delimiter.
  EXPECT_EQ(read_file(dir.file("copy.opt")), read_file(dir.file("avfmerge.opt")));
}

// A list far longer than the value column: written whole, read back as the same three files,
// which are the ones then merged.
TEST(OptPrograms, MergeOptionsFileKeepsALongListWhole) {
  TempDir dir;
  const std::vector<std::string> names = {"observation-run-001-north-station-first-half-of-the-session-recorded.avf",
                                          "observation-run-001-north-station-second-half-of-the-session-recorded.avf",
                                          "observation-run-001-south-station-calibration-scans-of-the-session.avf"};
  const std::string list = names[0] + "," + names[1] + "," + names[2];
  // Keeps the list longer than the value column, so the case being tested is a value that
  // overflows the column.
  ASSERT_GT(list.size(), 200u);
  const auto w = merge(dir, {"-i", list, "%%"});
  EXPECT_EQ(w.status, 0);
  // When a value overruns the column, a single space separates it from the ';' comment instead of
  // padding.
  EXPECT_EQ(read_file(dir.file("avfmerge.opt")), ";Options file created by: [avfmerge];\n"
                                                 ";-----------------------------------;\n"
                                                 "-i \"" +
                                                     list +
                                                     "\" ; Input AVF Files\n"
                                                     "                                     ; -i == --in\n"
                                                     "-o \"\"                                ; Output AVF File\n"
                                                     "                                     ; -o == --out\n");
  const auto r = merge(dir, {"@@", "%copy.opt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("copy.opt")), read_file(dir.file("avfmerge.opt")));
#ifdef AVFGEN_PATH
  for (const auto &name : names) {
    // Creates each listed input file, so that the merge reading the options file has real inputs.
    const auto gen = run_program(AVFGEN_PATH, "avfgen", {"-o", name, "-n", "2"}, {"", dir.path(), {}});
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  // "@@" on its own loads the options and the tool then runs with them.
  const auto run = merge(dir, {"@@"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The search resumes where the previous name was found, so the three inputs must be reported in
  // the listed order.
  std::size_t at = 0;
  for (const auto &name : names) {
    at = run.out.find("INPUT   : " + name + "\n", at);
    EXPECT_NE(at, std::string::npos) << name << "\n" << run.out;
  }
  EXPECT_TRUE(file_exists(dir.file("avfmerge_out.avf")));
#endif
}

TEST(OptPrograms, MissingOptionsFileAndEmptyName) {
  TempDir dir;
  {
    // This directory holds no options file, so "@@" only warns on stderr and the tools go on; only
    // the start of stderr is checked because their own complaints follow.
    TempDir scratch; // the tools then run, without an input
    const auto m = mend(scratch, {"@@"});
    EXPECT_TRUE(m.err.starts_with("OPT Warning: Cannot open options file [avfmend.opt]\n\n")) << m.err;
    const auto g = merge(scratch, {"@@"});
    EXPECT_TRUE(g.err.starts_with("OPT Warning: Cannot open options file [avfmerge.opt]\n\n")) << g.err;
  }
  // "%" with nothing after it names an empty file: opening it fails, the message goes to stdout
  // and the run ends with status 1 before the tool runs.
  const auto empty = mend(dir, {"-i", "in.avf", "%"});
  EXPECT_EQ(empty.status, 1); // no file written: a failure
  EXPECT_EQ(empty.out, "cant open opt file [] for writing\n");
  EXPECT_FALSE(file_exists(dir.file("avfmend_out.avf")));
}

// Writing an options file that fails ends the program with status 1, whatever the reason; in
// the menu the failure is reported and the menu goes on.
TEST(OptPrograms, FailedOptionsFileWritesEndWithStatusOne) {
  TempDir dir;
  struct Case {
    const char *word, *out;
    int status;
  } cases[] = {
      {"%nodir/x.opt", "cant open opt file [nodir/x.opt] for writing\n", 1},
      {"%/dev/full", "error writing opt file [/dev/full]\n", 1},
      {"%ok.opt", "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    // /dev/full accepts the open but fails the write, which gives the second message; the case is
    // skipped on systems without it.
    if (std::string(c.word) == "%/dev/full" && !file_exists("/dev/full")) continue;
    const auto r = mend(dir, {"-i", "in.avf", c.word});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(file_exists(dir.file("avfmend_out.avf"))); // nothing was run
  }
  // The successful case wrote its file, ended with status 0 and printed nothing.
  EXPECT_TRUE(file_exists(dir.file("ok.opt")));
  // In the menu the same open failure is printed, followed by the next "-> " prompt, and "." then
  // leaves with status 0.
  const auto menu = mend(dir, {"--menu"}, "%nodir/x.opt\n.\n");
  EXPECT_EQ(menu.status, 0);
  EXPECT_NE(menu.out.find("cant open opt file [nodir/x.opt] for writing\n-> "), std::string::npos) << menu.out;
}

// A file that never ends but holds no text, /dev/zero, is read to its first byte: the words after
// it are processed and the program ends by itself (the timeout only guards the test).
TEST(OptPrograms, ReadingAnEndlessFileOfZerosEnds) {
  if (!file_exists("/dev/zero") || !file_exists("/usr/bin/timeout")) GTEST_SKIP() << "no /dev/zero or timeout";
  TempDir dir;
  // The timeout wraps the run so that a hang fails the test instead of blocking it; status 124
  // would mean it was still reading.
  const auto r = run_program("/usr/bin/timeout", "timeout", {"60", AVFMEND_PATH, "@/dev/zero", "-m", "7", "%%"},
                             {"", dir.path(), {}});
  EXPECT_EQ(r.status, 0) << r.err; // 124: still reading when the time ran out
  EXPECT_EQ(r.err, "");
  // The "-m 7" after the endless file was processed and written out, which proves the read
  // stopped.
  EXPECT_NE(read_file(dir.file("avfmend.opt")).find("-m 7 "), std::string::npos);
}

// The interface description is XML an XML parser reads, even when the program's name holds
// every character of markup: the name comes back as it was.
TEST(OptPrograms, InterfaceDescriptionParsesWhateverTheProgramName) {
  if (!file_exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  // The name holds a double quote, '<', '>' and '&', all of which must be escaped inside an XML
  // attribute.
  const std::string name = "a\"b<c>&d";
  // The script parses the description from stdin and prints the program attribute and the number
  // of option elements, separated by a space.
  const std::string parse = "import sys, xml.dom.minidom\n"
                            "root = xml.dom.minidom.parseString(sys.stdin.buffer.read()).documentElement\n"
                            "print(root.getAttribute('program'), len(root.getElementsByTagName('option')))\n";
  TempDir dir;
  struct Program {
    std::string path;
    // Expected option count per program, kept as text to compare with the script's output.
    const char *options;
  } programs[] = {
      {AVFMEND_PATH, "5"},
      {AVFMERGE_PATH, "2"},
#ifdef AVFGEN_PATH
      {AVFGEN_PATH, "22"},
#endif
  };
  for (const auto &p : programs) {
    SCOPED_TRACE(p.path);
    const auto xml = run_program(p.path, name, {"--xml-opt-interface"}, {"", dir.path(), {}});
    ASSERT_EQ(xml.status, 0);
    // The escaped attribute text; the parser must turn it back into the original name.
    EXPECT_NE(xml.out.find("program=\"a&quot;b&lt;c&gt;&amp;d\""), std::string::npos) << xml.out;
    const auto parsed = run_program("/usr/bin/python3", "python3", {"-c", parse}, {xml.out, dir.path(), {}});
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.out, name + " " + p.options + "\n");
  }
}

// Expected menu page with default values: the title, a blank line, one line per option showing its
// value and description (without the name-pairing lines of the options file), then the help hint.
const std::string mend_page = "\"Cleans\" up format errors AVF Files\n"
                              "\n"
                              "-i \"\"                              Input AVF File\n"
                              "-o \"\"                              Output AVF File\n"
                              "-m 64                              Max no of scans\n"
                              "-e 0                               Records to eat\n"
                              "-v 0                               verbose\n"
                              "(Type ? for Help)\n";

TEST(OptPrograms, MenuOfTheRepairTool) {
  TempDir dir;
  // "." quits at once: the page, one prompt and status 0.
  const auto quit = mend(dir, {"--menu"}, ".\n");
  EXPECT_EQ(quit.status, 0);
  EXPECT_EQ(quit.out, mend_page + "-> ");
  EXPECT_EQ(quit.err, "");

  // "$" on the command line opens the menu. "m 10" sets maxscans without a dash and prints only
  // the next prompt; the empty line redraws the option lines, without the title, showing the new
  // value.
  const auto set = mend(dir, {"$"}, "m 10\n\n.\n");
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.out, mend_page + "-> -> " +
                         "-i \"\"                              Input AVF File\n"
                         "-o \"\"                              Output AVF File\n"
                         "-m 10                              Max no of scans\n"
                         "-e 0                               Records to eat\n"
                         "-v 0                               verbose\n"
                         "(Type ? for Help)\n"
                         "-> ");

  // Writing from the menu stays in it, under the name written last.
  const auto write = mend(dir, {"--menu"}, "%mine.opt\n?\n.\n");
  EXPECT_EQ(write.status, 0);
  EXPECT_TRUE(file_exists(dir.file("mine.opt")));
  EXPECT_NE(write.out.find("\t%% Put options in file [mine.opt]\n"), std::string::npos);
  EXPECT_NE(write.out.find("\t$ Exit menu           \n"), std::string::npos);
  EXPECT_FALSE(file_exists(dir.file("avfmend_out.avf")));
}

#ifdef AVFGEN_PATH
TEST(OptPrograms, RunFromTheMenuRepairsAndComesBack) {
  TempDir dir;
  const auto gen = run_program(AVFGEN_PATH, "avfgen", {"-o", "in.avf", "-n", "2"}, {"", dir.path(), {}});
  ASSERT_EQ(gen.status, 0) << gen.err;

  // "=" runs the repair from the menu: its scan output follows the prompt directly, and afterwards
  // the menu prompts again before "." quits.
  const auto run = mend(dir, {"-i", "in.avf", "--menu"}, "=\n.\n");
  EXPECT_EQ(run.status, 0);
  const std::string page = "\"Cleans\" up format errors AVF Files\n\n-i \"in.avf\"";
  ASSERT_TRUE(run.out.starts_with(page)) << run.out;
  const std::size_t scans = run.out.find("(Type ? for Help)\n-> SCAN 000:");
  ASSERT_NE(scans, std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("]\n-> ")) << run.out; // back at the prompt after the repair
  EXPECT_TRUE(file_exists(dir.file("avfmend_out.avf")));

  // Removed so that the next check proves the second session made a new output file.
  std::filesystem::remove(dir.file("avfmend_out.avf"));
  // "i in.avf" sets the input inside the menu, and "$" leaves the menu, after which the repair
  // runs with status 0.
  const auto leave = mend(dir, {"--menu"}, "i in.avf\n$\n");
  EXPECT_EQ(leave.status, 0);
  EXPECT_NE(leave.out.find("-> SCAN 000:"), std::string::npos) << leave.out;
  EXPECT_TRUE(file_exists(dir.file("avfmend_out.avf")));
}
#endif

} // namespace

#endif
