// The menu: option lines and pages in-process; whole sessions on a scripted standard input in
// the child test program (the menu ends the process at '.' and at the end of its input).
#include "opt_test_support.h"

#include <cstdlib>
#include <string>
#include <vector>

using opttest::Capture;
using opttest::OptTest;
using opttest::run_probe;

namespace {

// Inheriting OptTest's SetUp and TearDown, each in-process test here begins and ends with the
// registry emptied and the globals reset.
class OptMenu : public OptTest {};

// Returns n spaces; the expected menu lines pad an option and its value to column 35 before the
// description, so "-a OFF" (6 characters) needs sp(29).
std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// opt_mstring hands back a buffer this helper releases with free(); a null result becomes
// "(none)", which the tests expect for unnamed and positional entries and for indices outside the
// registry.
std::string mstring(int i) {
  char *p = opt_mstring(i);
  if (!p) return "(none)";
  std::string s = p;
  std::free(p);
  return s;
}

// Registers one option per rendering rule and compares every menu line: level 0 shows OFF, 1 shows
// ON and 5 shows ON:5; characters that print poorly are escaped; booleans read TRUE or FALSE.
TEST_F(OptMenu, OptionLinesShowValuesInTheirMenuForm) {
  // The variable nameless is registered twice and both registrations count as entries: the empty
  // long name gives no line, and the missing description leaves the -z line ending in its padding.
  int level0 = 0, level1 = 1, level5 = 5, on = 1, off = 0, neg = 1, d = 0, depth = 7, pos = 0, nameless = 0;
  char c0 = '\0', ctab = '\t', cnl = '\n', cspace = ' ', cx = 'x';
  char *wide = nullptr;
  Capture cap;
  optrega(&level0, OPT_INTLEVEL, 'a', nullptr, "L0");
  optrega(&level1, OPT_INTLEVEL, 'b', nullptr, "L1");
  optrega(&level5, OPT_INTLEVEL, 'c', nullptr, "L5");
  optrega(&c0, OPT_CHAR, 'e', nullptr, "C");
  optrega(&ctab, OPT_CHAR, 'f', nullptr, "C");
  optrega(&cnl, OPT_CHAR, 'g', nullptr, "C");
  optrega(&cspace, OPT_CHAR, 'h', nullptr, "C");
  optrega(&cx, OPT_CHAR, 'j', nullptr, "C");
  optrega(&on, OPT_BOOL, 'k', nullptr, "B");
  optrega(&off, OPT_TOGGLE, 'l', nullptr, "B");
  optrega(&neg, OPT_NEGBOOL, 'n', nullptr, "B"); // 1 renders as '-'
  optrega(&d, OPT_INT, 'd', nullptr, "A rather long description of this option that wraps");
  optrega(&depth, OPT_INT, '\0', "depth", "Depth");
  optrega(&wide, OPT_STRING, 'w', nullptr, "Wide");
  optregp(&pos, OPT_INT, "pos", "Positional");
  optrega(&nameless, OPT_INT, '\0', "", "No name");
  optrega(&nameless, OPT_INT, 'z', nullptr, nullptr);
  // Sets -w through a typed line to a 40-character value, so its quoted form of 45 characters
  // overruns the 35-column field.
  opt_lineprocess(("-w " + std::string(40, 'v')).c_str());
  const std::vector<std::string> want = {
      "-a OFF" + sp(29) + "L0",
      "-b ON" + sp(30) + "L1",
      "-c ON:5" + sp(28) + "L5",
      "-e '\\0'" + sp(28) + "C",
      "-f '\\t'" + sp(28) + "C",
      "-g '\\n'" + sp(28) + "C",
      "-h '  '" + sp(28) + "C",
      "-j x" + sp(31) + "C",
      "-k TRUE" + sp(28) + "B",
      "-l FALSE" + sp(27) + "B",
      "-n FALSE" + sp(27) + "B",
      "-d 0" + sp(31) + "A rather long description of this\n" + sp(35) + "option that wraps",
      "--depth=7" + sp(26) + "Depth",
      // Wider than its field: the negative width pads by its magnitude all the same.
      "-w \"" + std::string(40, 'v') + "\"" + sp(10) + "Wide",
      "(none)",
      "(none)",
      "-z 0" + sp(31),
  };
  // Seventeen registrations, positional and nameless ones included, make seventeen entries; the
  // index of any mismatch is printed with it.
  ASSERT_EQ(opt_nreg, static_cast<int>(want.size()));
  for (int i = 0; i < opt_nreg; ++i) EXPECT_EQ(mstring(i), want[static_cast<std::size_t>(i)]) << i;
  // Indices just outside 0 to opt_nreg-1 give no line.
  EXPECT_EQ(mstring(-1), "(none)");
  EXPECT_EQ(mstring(opt_nreg), "(none)");
  // Ends the capture; whatever registration and the -w line printed is not checked here.
  cap.take();
}

// write_the_menu(from, to) writes options from index from up to but not including to; a range
// covering all four prints no header and no '+ Additional options' line, while a part gets 'menu:
// from->to [total]' and that line.
TEST_F(OptMenu, PagesHaveAHeaderUnlessTheyHoldTheWholeMenu) {
  opttest::Mend m;
  m.reg();
  struct Case {
    int from, to;
    std::string out;
  } cases[] = {
      {0, 4,
       "-i \"\"" + sp(30) + "Input AVF File\n-m 64" + sp(30) + "Max no of scans\n-e 0" + sp(31) +
           "Records to eat\n-v 0" + sp(31) + "verbose\n(Type ? for Help)\n"},
      {1, 3,
       "menu: 1->3 [4]\n-m 64" + sp(30) + "Max no of scans\n-e 0" + sp(31) +
           "Records to eat\n+ Additional options\n(Type ? for Help)\n"},
      {3, 9, // an end past the last option stops at it
       "menu: 3->4 [4]\n-v 0" + sp(31) + "verbose\n+ Additional options\n(Type ? for Help)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.from);
    Capture cap;
    // The page goes to standard output, so only the first element of take() is compared.
    write_the_menu(c.from, c.to);
    EXPECT_EQ(cap.take().first, c.out);
  }
}

// ---- sessions in the child test program (the repair tool's registrations) ----

const char *const title = "\"Cleans\" up format errors AVF Files\n\n";

// The title followed by the whole four-option menu without a header, as the probe prints them when
// its menu starts.
std::string first_page() {
  return std::string(title) + "-i \"\"" + sp(30) + "Input AVF File\n-m 64" + sp(30) + "Max no of scans\n-e 0" + sp(31) +
         "Records to eat\n-v 0" + sp(31) + "verbose\n(Type ? for Help)\n";
}

// Each '-> ' is the prompt before a response: 'm 3' sets the scan limit silently, '= a b' and '='
// run the tool with '=' as argv[0] and come back, and '$' leaves, after which the probe prints the
// settings and runs the tool once under its program name.
TEST(OptMenuSession, RunCommandRunsTheToolAndComesBack) {
  const auto r = run_probe({"mend", "avfmend", "--menu"}, {}, "m 3\n= a b\n=\n$\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, first_page() + "-> -> tool ran: argc=3 [=] [a] [b]\n"
                                  "-> tool ran: argc=1 [=]\n"
                                  "-> in=[(null)] m=3 e=0 v=0\n"
                                  "tool ran: argc=1 [avfmend]\n");
  EXPECT_EQ(r.err, "");
}

// Quitting with '.', with or without text after it, and reaching the end of input, on a full line,
// on a line without a newline or at once, all end with status 0 through the quit function.
TEST(OptMenuSession, QuitAndTheEndOfInputEndTheProgramWithoutRunningTheTool) {
  for (const char *input : {".\n", ". trailing\n", "m 3\n", "m 3", ""}) {
    SCOPED_TRACE(input);
    const auto r = run_probe({"mend", "avfmend", "--menu", "-e", "1"}, {}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("-> quit fn\n")) << r.out;
    EXPECT_EQ(r.out.find("tool ran"), std::string::npos) << r.out;
  }
}

// A '$' argument starts the menu as --menu does. '~' prints a block of empty fields with no final
// newline, '.x' is refused, '!' runs a shell line, options are set with or without their dash, and
// 'zzz' prints nothing, so five prompts follow the shell output.
TEST(OptMenuSession, ResponsesOfTheTable) {
  const auto r = run_probe({"mend", "avfmend", "$"}, {},
                           "~\n"
                           ".x\n"
                           "!echo from the shell\n"
                           "-e 4\n"
                           "v 2\n"
                           "i x.avf\n"
                           "zzz\n"
                           "$\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, first_page() + "-> Option Information: To be implemented.\n"
                                  "\n   Name:        "
                                  "\n   Type:        "
                                  "\n   Reason:      "
                                  "-> Invalid line: [.x]\n"
                                  "-> from the shell\n"
                                  "-> -> -> -> -> in=[x.avf] m=64 e=4 v=2\n"
                                  "tool ran: argc=1 [avfmend]\n");
}

TEST(OptMenuSession, LongResponsesAreCutAndTheirRestIsDiscarded) {
  // Characters 281 on of the typed line would set the scan limit if they were kept, or if
  // they were read as a line of their own.
  const std::string line = "e 1" + sp(277) + "-m 9";
  // 'e 1' and 277 spaces fill 280 characters, so '-m 9' takes characters 281 to 284.
  ASSERT_EQ(line.size(), 284u);
  const auto r = run_probe({"mend", "avfmend", "--menu"}, {}, line + "\n$\n");
  EXPECT_EQ(r.status, 0);
  // Exactly two prompts, one for the long line and one for '$', and m still 64: the tail was
  // neither applied nor read as a line.
  EXPECT_TRUE(r.out.ends_with("-> -> in=[(null)] m=64 e=1 v=0\ntool ran: argc=1 [avfmend]\n")) << r.out;
}

TEST(OptMenuSession, PagingThroughFourOptions) {
  // '+' alone pages forward, '+2' sets two options a page, and '+abc' has no digits and so sets a
  // page of all four; the third '+' wraps back to the first page.
  const auto r = run_probe({"mend", "avfmend", "--menu"}, {}, "+\n+2\n+\n+\n+abc\n$\n");
  const std::string page0 = "menu: 0->2 [4]\n-i \"\"" + sp(30) + "Input AVF File\n-m 64" + sp(30) +
                            "Max no of scans\n+ Additional options\n(Type ? for Help)\n";
  const std::string page1 = "menu: 2->4 [4]\n-e 0" + sp(31) + "Records to eat\n-v 0" + sp(31) +
                            "verbose\n+ Additional options\n(Type ? for Help)\n";
  // Pages redisplayed inside the session repeat the menu without the title.
  const std::string whole = first_page().substr(std::string(title).size());
  EXPECT_EQ(r.out, first_page() + "-> " + whole +        // '+': the whole menu again
                       "-> Scroll 2 options\n" + page0 + //
                       "-> " + page1 +                   //
                       "-> " + page0 +                   //
                       "-> Scroll 4 options\n" + whole + // no digits: every option
                       "-> in=[(null)] m=64 e=0 v=0\ntool ran: argc=1 [avfmend]\n");
}

// Collects each 'menu: ' header line of the output, in order and without its newline, so page
// sequences can be compared apart from the options.
std::vector<std::string> headers(const std::string &out) {
  std::vector<std::string> h;
  for (std::size_t p = out.find("menu: "); p != std::string::npos; p = out.find("menu: ", p + 1))
    h.push_back(out.substr(p, out.find('\n', p) - p));
  return h;
}

TEST(OptMenuSession, FortyOptionsPageByTwenty) {
  // With 40 options a page holds 20: the opening page and three '+' steps alternate between 0->20
  // and 20->40.
  const auto r = run_probe({"many", "40", "prog", "--menu"}, {}, "+\n+\n+\n$\n");
  EXPECT_EQ(headers(r.out), (std::vector<std::string>{"menu: 0->20 [40]", "menu: 20->40 [40]", "menu: 0->20 [40]",
                                                      "menu: 20->40 [40]"}));
  const std::size_t second = r.out.find("menu: 20->40 [40]\n");
  ASSERT_NE(second, std::string::npos);
  // The second page starts at index 20 with long-name-only options padded to column 35:
  // '--opt20=0' is 9 characters plus 26 spaces.
  const std::string start = "menu: 20->40 [40]\n--opt20=0" + sp(26) + "d\n--opt21=0" + sp(26) + "d\n";
  EXPECT_EQ(r.out.substr(second, start.size()), start);
}

TEST(OptMenuSession, PageSizeIsKeptWhenTheMenuStartsAgain) {
  // '+5' shrinks the page and '$' leaves; the '$' argument then starts the menu again, whose first
  // page still shows five options, and the second '$' leaves for good.
  const auto r = run_probe({"many", "40", "prog", "--menu", "$"}, {}, "+5\n$\n$\n");
  EXPECT_EQ(headers(r.out), (std::vector<std::string>{"menu: 0->20 [40]", "menu: 0->5 [40]", "menu: 0->5 [40]"}));
  EXPECT_TRUE(r.out.ends_with("tool ran: argc=1 [prog]\n"));
}

TEST(OptMenuSession, NestedMenuIsLeftWithTheOuterOne) {
  // Typing --menu inside the menu reprints the title and page, yet one '$' leaves and the tool
  // runs once.
  const auto r = run_probe({"mend", "avfmend", "--menu"}, {}, "--menu\n$\n");
  EXPECT_EQ(r.out, first_page() + "-> " + first_page() + "-> in=[(null)] m=64 e=0 v=0\ntool ran: argc=1 [avfmend]\n");
}

} // namespace
