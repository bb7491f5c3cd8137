// Options files in-process: the written body, the backup of the previous version, write
// failures, reading back (values of every type and any length), line lengths, the end of
// reading and the current file name.
#include "opt_test_support.h"

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using opttest::Capture;
using opttest::file_exists;
using opttest::Mend;
using opttest::Merge;
using opttest::OptTest;
using opttest::read_file;
using opttest::TempDir;
using opttest::write_file;

namespace {

// Derives from OptTest, so each test starts and ends with an empty registry, no program name and
// the file and menu flags cleared.
class OptFile : public OptTest {};

// Returns n spaces; written lines pad an option and its value to column 37 before '; ', and
// descriptions moved to lines of their own are indented 20.
std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Forty characters, longer than the 37-column field, so its entry is written with no padding: '=0
// ; Long'.
const std::string long40 = "alongoptionnamethatrunsonandonandonfor40";

// A registry with every kind of line the writer knows.
struct Varied {
  int quiet = 1, level = 3, pos = 0, depth = 7, far = 0;
  char *name = nullptr;
  // 36 characters, of which the file header keeps only the first 30.
  char progname[40] = "abcdefghijklmnopqrstuvwxyz0123456789";
  void reg() {
    optProgName(progname);
    // A set boolean is written '-q+', and an option with both names is followed by a '; -q ==
    // --quiet' line.
    optrega(&quiet, OPT_BOOL, 'q', "quiet", "Quiet mode: print nothing but errors.");
    // Too long to follow the value, this description is re-flowed onto lines of its own indented
    // 20 spaces.
    optrega(&name, OPT_STRING, 'n', "name",
            "A description long enough to be re-flowed onto lines of their own below the "
            "value");
    // The level is written straight after the letter, as '-L3'.
    optrega(&level, OPT_INTLEVEL, 'L', nullptr, "Level");
    // Neither this positional option nor the optexec command appears in the written body.
    optregp(&pos, OPT_INT, "pos", "Positional");
    optexec(
        "go", [](void *) { return 0; }, "Goes");
    optrega(&depth, OPT_INT, '\0', "depth", "Depth of the search in whole levels.");
    optrega(&far, OPT_INT, '\0', long40.c_str(), "Long");
    // Gives name the value 'x y', which has to be written quoted to read back as one value.
    opt_lineprocess("-n \"x y\"");
  }
};

// The body opens with a header naming the program and a rule of dashes as long as that header,
// then one entry per named option in registration order.
TEST_F(OptFile, BodyListsEveryOptionWithItsValueAndDescription) {
  Varied v;
  v.reg();
  TempDir dir;
  const std::string f = dir.file("v.opt");
  // opt_tofname returns 1 on success and records the name it wrote as opt_filename.
  ASSERT_EQ(opt_tofname(f.c_str()), 1);
  EXPECT_EQ(read_file(f),
            ";Options file created by: [abcdefghijklmnopqrstuvwxyz0123];\n"
            ";" +
                std::string(57, '-') + ";\n" + "-q+" + sp(34) + "; Quiet mode: print nothing but errors.\n" + sp(37) +
                "; -q == --quiet\n" + "-n \"x y\"" + sp(29) + "\n" + sp(20) +
                "; A description long enough to be re-flowed onto lines\n" + sp(20) +
                "; of their own below the value\n" + sp(20) + "; -n == --name\n" + "-L3" + sp(34) + "; Level\n" +
                "--depth=7" + sp(28) + "\n" + sp(20) + "; Depth of the search in whole levels.\n" + "--" + long40 +
                "=0 ; Long\n"); // never "=0;": see the read-back test
  EXPECT_STREQ(opt_filename, f.c_str());
}

TEST_F(OptFile, WrittenFileReadsBackTheSameValues) {
  Varied v;
  v.reg();
  TempDir dir;
  const std::string f = dir.file("v.opt");
  ASSERT_EQ(opt_tofname(f.c_str()), 1);
  // Changes every written value, quiet to 0 with '-q-', so the read below has to restore each of
  // them.
  opt_lineprocess("-q- -L0 -n other --depth 1");
  ASSERT_EQ(v.quiet, 0);
  Capture cap;
  EXPECT_EQ(opt_fromfname(f.c_str()), 1);
  // No description word reaches an option: the positional one stays untouched.
  EXPECT_EQ(cap.take().second, "");
  EXPECT_EQ(v.pos, 0);
  EXPECT_EQ(optinvoked(&v.pos), 0);
  EXPECT_EQ(v.quiet, 1);
  EXPECT_EQ(v.level, 3);
  EXPECT_STREQ(v.name, "x y");
  EXPECT_EQ(v.depth, 7);
  // The file flag is down again once reading ends.
  EXPECT_EQ(opt_fileflag, 0);
}

TEST_F(OptFile, RewritingKeepsThePreviousVersionAsBackup) {
  Mend m;
  m.reg();
  TempDir dir;
  const std::string f = dir.file("avfmend.opt");
  // Makes f the current file name without writing anything.
  opt_setstring(&opt_filename, f.c_str());
  {
    Capture cap;
    ASSERT_EQ(opt_tofname("%%"), 1); // the current file name
    // No backup note: f did not exist before this write.
    EXPECT_EQ(cap.take().first, "");
  }
  const std::string first = read_file(f);
  opt_lineprocess("-m 10");
  Capture cap;
  // Writing the same name again first keeps the old body under the name with '~' appended and
  // reports that on standard output.
  ASSERT_EQ(opt_tofname("%"), 1);
  EXPECT_EQ(cap.take().first, "Options file [" + f + "~] has been overwritten\n");
  EXPECT_EQ(read_file(f + "~"), first);
  // '-m 10 ' with its trailing space: the value is padded to its field.
  EXPECT_NE(read_file(f).find("-m 10 "), std::string::npos);
}

TEST_F(OptFile, WriteFailuresAreReportedAndGiveZero) {
  Mend m;
  m.reg();
  TempDir dir;
  struct Case {
    std::string name, out;
  } cases[] = {
      {"", "cant open opt file [] for writing\n"},
      {dir.file("none/x.opt"), "cant open opt file [" + dir.file("none/x.opt") + "] for writing\n"},
      // Opens, but no byte can be written; a device is never copied to a backup.
      {"/dev/full", "error writing opt file [/dev/full]\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    // Each failure returns 0 and prints its message on standard output, not on standard error.
    EXPECT_EQ(opt_tofname(c.name.c_str()), 0);
    EXPECT_EQ(cap.take().first, c.out);
    EXPECT_EQ(opt_filename, c.name); // the name tried becomes the current one
  }
  // /dev/full opened, yet no '/dev/full~' backup was made.
  EXPECT_FALSE(file_exists("/dev/full~"));
}

TEST_F(OptFile, ReadingWithANameKeepsTheCurrentNameAndWritingWithANameChangesIt) {
  Mend m;
  m.reg();
  TempDir dir;
  write_file(dir.file("other.opt"), "-m 7\n");
  opt_setstring(&opt_filename, dir.file("avfmend.opt").c_str());
  // '@name' reads the named file; the current name stays avfmend.opt.
  opt_lineprocess(("@" + dir.file("other.opt")).c_str());
  EXPECT_EQ(m.MaxScan, 7);
  EXPECT_EQ(opt_filename, dir.file("avfmend.opt"));

  opt_menuflag = 1; // in the menu writing does not end the program
  Capture cap;
  // '%name' writes the named file and makes it the current name.
  opt_lineprocess(("%" + dir.file("mine.opt")).c_str());
  cap.take();
  EXPECT_EQ(opt_filename, dir.file("mine.opt"));
  EXPECT_TRUE(file_exists(dir.file("mine.opt")));
}

TEST_F(OptFile, ReadingStopsAtAnEmptyLineOrTheEnd) {
  Mend m;
  m.reg();
  TempDir dir;
  // The empty third line ends reading, so '-e 2' after it is never applied while '-m 5' before it
  // is.
  write_file(dir.file("a.opt"), "; comment\n-m 5\n\n-e 2\n");
  Capture cap;
  EXPECT_EQ(opt_fromfname(dir.file("a.opt").c_str()), 1);
  EXPECT_EQ(m.MaxScan, 5);
  EXPECT_EQ(m.EatRec, 0);

  // A last line without a newline is still applied.
  write_file(dir.file("b.opt"), "-e 2\n-v 1"); // no newline at the end
  EXPECT_EQ(opt_fromfname(dir.file("b.opt").c_str()), 1);
  EXPECT_EQ(m.EatRec, 2);
  EXPECT_EQ(m.Verbose, 1);
  EXPECT_EQ(cap.take().second, "");
}

// An options file is text: its text ends at a NUL byte (the line before it is still applied),
// and reading ends at a read error as at the end of the file.
TEST_F(OptFile, ReadingEndsAtANulByteOrAReadError) {
  Mend m;
  m.reg();
  TempDir dir;
  // The NUL bytes follow '-e 2' with no newline between, so that line ends at the first NUL and is
  // still applied; nothing after the NULs is, as -i stays unset.
  write_file(dir.file("nul.opt"), std::string("-m 5\n-e 2\0-v 1\n-v 3\n") + std::string(5000, '\0') + "-i x\n");
  Capture cap;
  EXPECT_EQ(opt_fromfname(dir.file("nul.opt").c_str()), 1);
  EXPECT_EQ(m.MaxScan, 5);
  EXPECT_EQ(m.EatRec, 2);
  EXPECT_EQ(m.Verbose, 0);
  EXPECT_EQ(m.in(), "(null)");

  // 3 * OPT_MAXLINE NUL bytes: the text ends at once, so no line is read and none is too long.
  write_file(dir.file("zeros.opt"), std::string(3 * OPT_MAXLINE, '\0'));
  EXPECT_EQ(opt_fromfname(dir.file("zeros.opt").c_str()), 1);
  // A directory opens for reading, but every read of it fails.
  EXPECT_EQ(opt_fromfname(dir.path().c_str()), 1);
  EXPECT_EQ(cap.take().second, ""); // no line was too long: none was read
  EXPECT_EQ(opt_fileflag, 0);
}

TEST_F(OptFile, MissingOrUnnamedFiles) {
  Mend m;
  m.reg();
  TempDir dir;
  // The current name points at a file that does not exist.
  opt_setstring(&opt_filename, dir.file("avfmend.opt").c_str());
  struct Case {
    const char *line;
    std::string err;
  } cases[] = {
      {"@@", "OPT Warning: Cannot open options file [" + dir.file("avfmend.opt") + "]\n\n"},
      {"@", "OPT Warning: @file.opt fails to specify file.opt\n\nOPT Warning: Cannot open "
            "options file [" +
                dir.file("avfmend.opt") + "]\n\n"},
      {"@nowhere.opt", "OPT Warning: Cannot open options file [nowhere.opt]\n\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Capture cap;
    // '@@' reads the current file; '@' with no name warns and then tries the current file; a
    // missing named file warns once; each warning is followed by an empty line.
    opt_lineprocess(c.line);
    EXPECT_EQ(cap.take().second, c.err);
  }
  Capture cap;
  // Called directly, a null name gives 0 and the 'fails to specify' warning.
  EXPECT_EQ(opt_fromfname(nullptr), 0);
  EXPECT_EQ(opt_fromfname(dir.file("nowhere.opt").c_str()), 0); // no message of its own
  EXPECT_EQ(cap.take().second, "OPT Warning: @file.opt fails to specify file.opt\n\n");
}

TEST_F(OptFile, LongLinesSplitAfter2558Characters) {
  TempDir dir;
  // '-e 1 -i ' is 8 characters, so 2550 x's bring the head to exactly 2558, the most the reader
  // takes as one line.
  const std::string head = "-e 1 -i " + std::string(2550, 'x'); // 2558 characters
  ASSERT_EQ(head.size(), 2558u);
  struct Case {
    std::string text;
    std::string in;
    int m;
    const char *err;
  } cases[] = {
      // 3000 characters: 2558, then 442 read as the next line.
      {head + "-m 9" + sp(438) + "\n-v 1\n", std::string(2550, 'x'), 9, "OPT Warning: Options line too long\n"},
      // Exactly 2558: read whole; its newline ends it and the next line is read too.
      {head + "\n-m 9\n", std::string(2550, 'x'), 9, ""},
      {head + "y\n-m 9\n", std::string(2550, 'x'), 9, "OPT Warning: Options line too long\n"},
      // Cut inside a quoted value: the line is read to its end, the value whole.
      {"-e 1 -i \"" + std::string(3000, 'x') + "\" -m 9   ; note\n", std::string(3000, 'x'), 9, ""},
  };
  for (const auto &c : cases) {
    // Clears the previous case's registrations before a fresh Mend is registered.
    reset();
    Mend mm;
    mm.reg();
    write_file(dir.file("long.opt"), c.text);
    Capture cap;
    EXPECT_EQ(opt_fromfname(dir.file("long.opt").c_str()), 1);
    EXPECT_EQ(cap.take().second, c.err);
    EXPECT_EQ(mm.in(), c.in);
    EXPECT_EQ(mm.EatRec, 1);
    // Each case still applies -e 1 and the -m 9 that follows the cut, on the same line or on the
    // next.
    EXPECT_EQ(mm.MaxScan, c.m);
  }
}

// opt_getline writes at most OPT_MAXLINE characters plus two NULs, so the buffer is two longer and
// filled with 'q' to show what each call writes.
TEST_F(OptFile, GetlineStoresTwoTerminators) {
  TempDir dir;
  write_file(dir.file("g.txt"), "ab\n\n" + std::string(2560, 'z'));
  FILE *f = std::fopen(dir.file("g.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[OPT_MAXLINE + 2];
  std::memset(line, 'q', sizeof line);
  // 'ab' gives 2 and is followed by two NULs, not by its newline.
  EXPECT_EQ(opt_getline(line, f), 2);
  EXPECT_EQ(std::string(line, 4), std::string("ab\0\0", 4));
  // The empty line gives 0, as the end of the file does at the last call.
  EXPECT_EQ(opt_getline(line, f), 0);
  Capture cap;
  // Of 2560 z's the first call returns OPT_MAXLINE characters and warns, leaving 2560 - 2558 = 2
  // for the next call.
  EXPECT_EQ(opt_getline(line, f), OPT_MAXLINE);
  EXPECT_EQ(line[OPT_MAXLINE], '\0');
  EXPECT_EQ(line[OPT_MAXLINE + 1], '\0');
  EXPECT_EQ(opt_getline(line, f), 2);
  EXPECT_EQ(opt_getline(line, f), 0);
  std::fclose(f);
  EXPECT_EQ(cap.take().second, "OPT Warning: Options line too long\n");
}

TEST_F(OptFile, AFileThatReadsItselfEnds) {
  Mend m;
  m.reg();
  TempDir dir;
  const std::string f = dir.file("self.opt");
  // The file's first line reads the file itself, which nests until the limit; its warnings appear
  // once and the '-m 5' line after it is still applied.
  write_file(f, "@" + f + "\n-m 5\n");
  Capture cap;
  EXPECT_EQ(opt_fromfname(f.c_str()), 1);
  EXPECT_EQ(cap.take().second, "OPT Warning: Options files nested too deeply\n"
                               "OPT Warning: Cannot open options file [" +
                                   f + "]\n\n");
  EXPECT_EQ(m.MaxScan, 5);
  EXPECT_EQ(opt_fileflag, 0);
}

// Writes the current values to a file, lets `clobber` change them, reads the file back and
// returns what the reading wrote on standard error.
template <class F> std::string write_change_read(const std::string &file, F clobber) {
  {
    Capture quiet; // the note on a backup of an earlier round's file
    // The write must succeed before clobber runs.
    EXPECT_EQ(opt_tofname(file.c_str()), 1);
  }
  // Changes the variables between writing and reading, so values found afterwards were restored by
  // the file.
  clobber();
  Capture cap;
  EXPECT_EQ(opt_fromfname(file.c_str()), 1);
  // Only the read's standard error is returned; anything on standard output is dropped.
  return cap.take().second;
}

TEST_F(OptFile, MergeListOfLongNamesReadsBackWhole) {
  char progname[] = "avfmerge";
  optProgName(progname);
  Merge m;
  m.reg();
  const std::vector<std::string> names = {
      "/data/archive/2024/session-0417/station-north/observation-run-001-first-half.avf",
      "/data/archive/2024/session-0417/station-north/observation-run-001-second-half.avf",
      "/data/archive/2024/session-0417/station-south/observation-run-001-calibration.avf"};
  const std::string list = names[0] + "," + names[1] + "," + names[2];
  // Over 200 characters, the list is still written on one quoted line after '-i'.
  ASSERT_GT(list.size(), 200u);
  opt_lineprocess(("-i " + list).c_str());
  TempDir dir;
  const std::string f = dir.file("avfmerge.opt");
  // The list is replaced by a single file before the read.
  EXPECT_EQ(write_change_read(f, [] { opt_lineprocess("-i other.avf"); }), "");
  EXPECT_EQ(m.files(), names);
  // With a value longer than the field, the description follows after one space and the alias line
  // comes next.
  EXPECT_EQ(read_file(f), ";Options file created by: [avfmerge];\n"
                          ";-----------------------------------;\n"
                          "-i \"" +
                              list + "\" ; Input AVF Files\n" + sp(37) + "; -i == --in\n");
}

// Strings of every length, by one-letter and by long name, around the line length the reader
// takes in one piece: the value whole, the other options on their own lines.
TEST_F(OptFile, StringsOfAnyLengthReadBackWhole) {
  TempDir dir;
  const std::string f = dir.file("s.opt");
  // Short lengths, every length from 2530 to 2560 around the 2558-character line, and one far
  // beyond it.
  std::vector<std::size_t> lengths = {77, 78, 79, 300, 6000};
  for (std::size_t n = 2530; n <= 2560; ++n) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    SCOPED_TRACE(n);
    reset();
    Mend m;
    m.reg();
    char *note = nullptr;
    optrega(&note, OPT_STRING, '\0', "note", "A note");
    int pos = 0;
    optregp(&pos, OPT_INT, "pos", "Positional");
    std::string text;
    // Cycles through 'abc ;,-', so the value holds spaces, semicolons, commas and dashes at every
    // offset.
    for (std::size_t k = 0; k < n; ++k) text += "abc ;,-"[k % 7];
    // Both string options get the same text, one by letter and one by long name, among other
    // options that must still read back.
    opt_lineprocess(("-i \"" + text + "\" --note \"" + text + "\" -m 5 -e 2 -v 1").c_str());
    ASSERT_EQ(m.in(), text);
    // The clobber line changes every value, so each later check sees a value the file restored.
    const std::string err = write_change_read(f, [] { opt_lineprocess("-i x --note y -m 0 -e 0 -v 0"); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(m.in(), text);
    EXPECT_STREQ(note, text.c_str());
    EXPECT_EQ(m.MaxScan, 5);
    EXPECT_EQ(m.EatRec, 2);
    EXPECT_EQ(m.Verbose, 1);
    EXPECT_EQ(optinvoked(&pos), 0); // no piece of a line read as a word of its own
    if (n == 300) {                 // the layout of a value that fits on its line, written whole
      const std::string body = read_file(f);
      EXPECT_NE(body.find("\n-i \"" + text + "\" ; Input AVF File\n" + sp(37) + "; -i == --in\n-m 5 "),
                std::string::npos);
      // The long-name-only option is written with '=' and its value quoted.
      EXPECT_NE(body.find("\n--note=\"" + text + "\" ; A note\n"), std::string::npos);
    }
  }
}

// One variable of every value type and of every array element type that value texts set.
struct Values {
  int i = 0;
  short s = 0;
  long l = 0;
  char c = 0;
  unsigned u = 0;
  unsigned short us = 0;
  unsigned long ul = 0;
  unsigned char uc = 0;
  float f = 0;
  double d = 0;
  int toggle = 0, boolean = 0, negtoggle = 0, negbool = 0, level = 0;
  // cstr is the text meant for an 80-byte OPT_CSTRING buffer, where a longer text is cut at 80.
  std::string str, cstr;
  std::vector<long> longs;
  std::vector<double> dbls;
  std::vector<std::string> strs;
};

// Holds one variable per registered type plus the storage the program's own pointers point into.
struct Typed {
  int i = 0;
  short s = 0;
  long l = 0;
  char c = 0;
  unsigned u = 0;
  unsigned short us = 0;
  unsigned long ul = 0;
  unsigned char uc = 0;
  float f = 0;
  double d = 0;
  int toggle = 0, boolean = 0, negtoggle = 0, negbool = 0, level = 0;
  char *str = nullptr;
  char cstr[80] = {};
  // Element counts of the three arrays; expect() reads the arrays through them.
  int nlongs = 0, ndbls = 0, nstrs = 0;
  long *longs = nullptr;
  double *dbls = nullptr;
  char **strs = nullptr;
  // The program's own copies of what it assigns.
  std::string str_store;
  std::vector<long> longs_store;
  std::vector<double> dbls_store;
  std::vector<std::string> strs_text;
  // strs points into strs_store, whose pointers point into strs_text.
  std::vector<char *> strs_store;

  // With one-letter names (`p` "A") or with long names only, starting with `p`.
  void reg(const std::string &p) {
    // p equal to "A" chooses letters; any other p prefixes each long name, as in 'x-int'.
    const bool letters = p == "A";
    // Twenty letters for the seventeen single options and three arrays, used in registration
    // order.
    const char *next_letter = "isluUSLCfdtbnNvxXIDA";
    // Advances through the letters only when letters are used; otherwise each option gets '\0'.
    auto letter = [&] { return letters ? *next_letter++ : '\0'; };
    auto add = [&](void *v, opt_TYPE t, const char *name) {
      // With letters the long name is null; either way the type name doubles as the description.
      optrega(v, t, letter(), letters ? nullptr : (p + name).c_str(), name);
    };
    add(&i, OPT_INT, "int");
    add(&s, OPT_SHORT, "short");
    add(&l, OPT_LONG, "long");
    add(&c, OPT_CHAR, "char");
    add(&u, OPT_UINT, "uint");
    add(&us, OPT_USHORT, "ushort");
    add(&ul, OPT_ULONG, "ulong");
    add(&uc, OPT_UCHAR, "uchar");
    add(&f, OPT_FLOAT, "float");
    add(&d, OPT_DOUBLE, "double");
    add(&toggle, OPT_TOGGLE, "toggle");
    add(&boolean, OPT_BOOL, "bool");
    add(&negtoggle, OPT_NEGTOGGLE, "negtoggle");
    add(&negbool, OPT_NEGBOOL, "negbool");
    add(&level, OPT_INTLEVEL, "level");
    add(&str, OPT_STRING, "string");
    // cstr is passed as the array itself, so OPT_CSTRING values land in the 80-byte buffer.
    add(cstr, OPT_CSTRING, "cstring");
    auto add_array = [&](int *n, void *v, opt_TYPE t, const char *name) {
      optrega_array(n, v, t, letter(), letters ? nullptr : (p + name).c_str(), name);
    };
    add_array(&nlongs, &longs, OPT_LONG, "longs");
    add_array(&ndbls, &dbls, OPT_DOUBLE, "doubles");
    add_array(&nstrs, &strs, OPT_STRING, "strings");
  }

  // As a program assigns its variables directly, arrays included.
  void set(const Values &v) {
    i = v.i, s = v.s, l = v.l, c = v.c, u = v.u, us = v.us, ul = v.ul, uc = v.uc;
    f = v.f, d = v.d;
    toggle = v.toggle, boolean = v.boolean, negtoggle = v.negtoggle, negbool = v.negbool;
    level = v.level;
    str_store = v.str;
    // str points into str_store, memory the program owns, as a program's own string would.
    str = str_store.data();
    std::memset(cstr, 0, sizeof cstr);
    // Copies at most 80 bytes, so an 80-character text leaves no terminator; expect() reads it
    // with strnlen.
    std::memcpy(cstr, v.cstr.data(), std::min(v.cstr.size(), sizeof cstr));
    longs_store = v.longs;
    longs = longs_store.data();
    nlongs = static_cast<int>(longs_store.size());
    dbls_store = v.dbls;
    dbls = dbls_store.data();
    ndbls = static_cast<int>(dbls_store.size());
    strs_text = v.strs;
    strs_store.clear();
    for (auto &t : strs_text) strs_store.push_back(t.data());
    strs = strs_store.data();
    nstrs = static_cast<int>(strs_store.size());
  }

  void expect(const Values &v) const {
    EXPECT_EQ(i, v.i);
    EXPECT_EQ(s, v.s);
    EXPECT_EQ(l, v.l);
    EXPECT_EQ(c, v.c);
    EXPECT_EQ(u, v.u);
    EXPECT_EQ(us, v.us);
    EXPECT_EQ(ul, v.ul);
    EXPECT_EQ(uc, v.uc);
    // Floats are compared bit by bit, so -0.0 against 0.0 or a difference in the last bit fails.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(v.f)) << f;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(v.d)) << d;
    EXPECT_EQ(toggle, v.toggle);
    EXPECT_EQ(boolean, v.boolean);
    EXPECT_EQ(negtoggle, v.negtoggle);
    EXPECT_EQ(negbool, v.negbool);
    EXPECT_EQ(level, v.level);
    EXPECT_EQ(std::string(str ? str : "(null)"), v.str);
    EXPECT_EQ(std::string(cstr, strnlen(cstr, sizeof cstr)), v.cstr);
    EXPECT_EQ(std::vector<long>(longs, longs + nlongs), v.longs);
    std::vector<std::uint64_t> bits, want;
    for (int k = 0; k < ndbls; ++k) bits.push_back(std::bit_cast<std::uint64_t>(dbls[k]));
    for (const double x : v.dbls) want.push_back(std::bit_cast<std::uint64_t>(x));
    EXPECT_EQ(bits, want);
    EXPECT_EQ(std::vector<std::string>(strs, strs + nstrs), v.strs);
  }
};

// What reading gave on standard error, less the warnings every use of OPT_CSTRING gives.
std::string without_cstring_warnings(std::string err) {
  const std::string w = "OPT Warning: OPT_CSTRING is deprecated...you should use OPT_STRING instead\n"
                        "OPT Warning: If this warning message is a problem, then recompile the "
                        "source\nOPT Warning: with the symbol OPT_DEPRECATED_OK defined.\n";
  // Erases every copy of the warning, not only the first.
  for (std::size_t at; (at = err.find(w)) != std::string::npos;) err.erase(at, w.size());
  return err;
}

TEST_F(OptFile, EveryTypeReadsBackTheValueWritten) {
  std::string long_text;
  // Repeats text holding semicolons, commas, a tab, a dash, '@', '%', '=' and '$' until it reaches
  // 300 characters.
  for (int k = 0; long_text.size() < 300; ++k) long_text += "word " + std::to_string(k) + "; a,b \t-x @f %g =$ ";
  // Fields in Values order: the eight integer types, float, double, the five flag ints, then
  // string, cstring and the three arrays.
  const Values short_values = {-7, 3, 42, 'x', 5, 6,        7,    'y',    0.25f, 1.5,
                               0,  1, 0,  1,   3, "in.avf", "ab", {1, 2}, {0.5}, {"a.avf", "b.avf"}};
  // Extremes: type limits, a space char, 0xe9 as unsigned char, 0.1 + 0.2 (which is not 0.3), an
  // 80-character cstring with no terminator, a long one past -2^53, a subnormal double, -0.0, and
  // strings opening with '-' or '@'.
  const Values long_values = {INT_MIN,
                              SHRT_MIN,
                              LONG_MAX - 1,
                              ' ',
                              UINT_MAX,
                              USHRT_MAX,
                              ULONG_MAX - 1,
                              0xe9,
                              3.14159274f,
                              0.1 + 0.2,
                              1,
                              0,
                              1,
                              0,
                              12,
                              long_text,
                              std::string(80, 'C'),
                              {LONG_MIN, LONG_MAX, -9007199254740993L, 0},
                              {DBL_MAX, DBL_TRUE_MIN, -0.0, 1.0 / 3},
                              {std::string(90, 'p') + " ; x", "-" + std::string(90, 'q'), "@" + std::string(90, 'r')}};
  // Zeros and empties: a NUL char, ';' as unsigned char, the smallest float, an empty string, an
  // empty long array, and string elements that are empty or hold spaces and ';'.
  const Values edge_values = {0,
                              0,
                              0,
                              '\0',
                              0,
                              0,
                              0,
                              ';',
                              FLT_TRUE_MIN,
                              -DBL_MIN,
                              1,
                              0,
                              1,
                              0,
                              0,
                              "",
                              " lead; and trail ",
                              {},
                              {1e300},
                              {"", "; b", " c "}};
  struct Case {
    const char *name;
    const Values &values, &clobber;
  } cases[] = {
      {"short", short_values, long_values},
      {"long", long_values, short_values},
      {"edge", edge_values, short_values},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Two registries of the same twenty types side by side: one by letters, one by 'x-' long
    // names.
    Typed by_letter, by_name;
    {
      Capture quiet; // the warnings on OPT_CSTRING
      by_letter.reg("A");
      by_name.reg("x-");
    }
    by_letter.set(c.values);
    by_name.set(c.values);
    const std::string err = write_change_read(dir.file("t.opt"), [&] {
      by_letter.set(c.clobber);
      by_name.set(c.clobber);
    });
    // With the OPT_CSTRING notes removed, reading must print nothing.
    EXPECT_EQ(without_cstring_warnings(err), "");
    {
      SCOPED_TRACE("by letter");
      by_letter.expect(c.values);
    }
    {
      SCOPED_TRACE("by long name");
      by_name.expect(c.values);
    }
  }
}

// A double quote and a newline cannot stand in a value of an options line, nor an array's
// separator inside one element: they are left out, and the rest of the file reads as written.
TEST_F(OptFile, CharactersAFileCannotHoldAreLeftOut) {
  Mend m;
  m.reg();
  Merge g;
  optrega_array(&g.NFiles, &g.AvfFile, OPT_STRING, 'j', "files", "Files");
  // A double quote as a char value reads back as '\0'.
  char c = '"';
  optrega(&c, OPT_CHAR, 'c', "char", "A character");
  int pos = 0;
  // Must stay unused: no dropped character may let text spill into a positional word.
  optregp(&pos, OPT_INT, "pos", "Positional");
  // Quotes and a newline inside the value are dropped on writing, which gives 'say a b ; xy'.
  char quote_text[] = "say \"a b\" ; x\ny";
  m.AvfFile = quote_text;
  m.MaxScan = 5;
  // An element holding the ',' separator loses it, so "x,y" reads back as "xy".
  char one[] = "x,y", two[] = "z";
  char *files[] = {one, two};
  g.AvfFile = files;
  g.NFiles = 2;
  TempDir dir;
  // Only MaxScan is changed in between; the strings and the char are checked against what the file
  // held.
  EXPECT_EQ(write_change_read(dir.file("q.opt"), [&] { m.MaxScan = 0; }), "");
  EXPECT_EQ(m.in(), "say a b ; xy");
  EXPECT_EQ(m.MaxScan, 5);
  EXPECT_EQ(g.files(), (std::vector<std::string>{"xy", "z"}));
  EXPECT_EQ(c, '\0');
  EXPECT_EQ(optinvoked(&pos), 0);
}

} // namespace
