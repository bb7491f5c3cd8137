// The registry: registrations, lookups, setters, array options, assignments and renderings.
#include "opt_test_support.h"

#include <climits>
#include <cstring>
#include <string>

using opttest::Capture;
using opttest::Mend;
using opttest::Merge;
using opttest::OptTest;

namespace {

using OptRegistry = OptTest;

// Mend's reg() must register four options silently, all delimited with no hook, array or help. The
// test also checks the three lookups: opt_number by the variable's address, opt_char_number by the
// short name and opt_longname_number by the long name. The long-name lookup is case-sensitive, and
// empty or null text gives -1.
TEST_F(OptRegistry, RepairToolRegistrationsAreFourDelimitedEntries) {
  Mend m;
  Capture cap;
  m.reg();
  const auto [out, err] = cap.take();
  EXPECT_EQ(err, "");
  // ASSERT rather than EXPECT, so the loop below never reads optlist past a shorter registry.
  ASSERT_EQ(opt_nreg, 4);
  const char *tags[] = {"<STRING>", "<INT>", "<INT>", "<INT>"};
  // Index i of each table matches the i-th registration made by reg().
  const char names[] = {'i', 'm', 'e', 'v'};
  const char *longs[] = {"in", "maxscans", "eat", "verbose"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(optlist[i].mode, OPT_DELIMITED);
    EXPECT_STREQ(optstrtyp(i), tags[i]);
    EXPECT_EQ(optlist[i].name, names[i]);
    EXPECT_STREQ(optlist[i].longname, longs[i]);
    EXPECT_EQ(optlist[i].invoked, 0);
    EXPECT_EQ(optlist[i].hook, nullptr);
    EXPECT_EQ(optlist[i].array, nullptr);
    EXPECT_EQ(optlist[i].help, nullptr);
  }
  EXPECT_STREQ(optlist[0].descript, "Input AVF File");
  EXPECT_STREQ(optstrval(0), "\"\""); // null string
  EXPECT_STREQ(optstrval(1), "64");
  // opt_number takes the address of the program's own variable, not a name, and returns that
  // entry's index in optlist.
  EXPECT_EQ(opt_number(&m.EatRec), 2);
  EXPECT_EQ(opt_char_number('v'), 3);
  EXPECT_EQ(opt_longname_number("maxscans"), 1);
  // This text differs from the registered "maxscans" only in case, and it is not found.
  EXPECT_EQ(opt_longname_number("Maxscans"), -1);
  EXPECT_EQ(opt_longname_number(""), -1);
  EXPECT_EQ(opt_longname_number(nullptr), -1);
}

// One string-array option is registered. optstrtyp reports "<STRING ARRAY>", while the entry's own
// type is the element type OPT_STRING. Its array descriptor carries ',' as the default separator.
TEST_F(OptRegistry, MergeToolRegistrationIsOneStringArray) {
  Merge m;
  m.reg();
  ASSERT_EQ(opt_nreg, 1);
  EXPECT_STREQ(optstrtyp(0), "<STRING ARRAY>");
  EXPECT_EQ(*static_cast<char **>(optlist[0].value), nullptr); // the holder holds nothing
  EXPECT_STREQ(optstrval(0), "\"\"");
  // ASSERT so the array fields below are never read through a null pointer.
  ASSERT_NE(optlist[0].array, nullptr);
  EXPECT_EQ(optlist[0].array->delim, ',');
  EXPECT_EQ(optlist[0].array->base_type, OPT_STRING);
  EXPECT_EQ(optlist[0].type, OPT_STRING);
  EXPECT_EQ(opt_number(&m.AvfFile), 0); // found through its descriptor
}

// Each assignment replaces the whole list rather than appending. After "a.avf,b.avf,c.avf" and
// then "d.avf", only "d.avf" remains, and the option counts two invocations.
TEST_F(OptRegistry, ArrayValueReplacesTheWholeArray) {
  Merge m;
  m.reg();
  opt_lineprocess("-i a.avf,b.avf,c.avf");
  EXPECT_EQ(m.files(), (std::vector<std::string>{"a.avf", "b.avf", "c.avf"}));
  // The rendering joins the elements with the separator and quotes the result as one string.
  EXPECT_STREQ(optstrval(0), "\"a.avf,b.avf,c.avf\"");
  opt_lineprocess("-i d.avf");
  EXPECT_EQ(m.files(), (std::vector<std::string>{"d.avf"}));
  EXPECT_EQ(optinvoked(&m.AvfFile), 2);
}

// optarray_action is fed separator edge texts directly, with no line parsing in between. Empty
// text yields no elements and leaves the holder null. A leading or doubled separator produces an
// empty element. A single trailing separator adds none, so "a," gives just "a" and "," gives one
// empty element.
TEST_F(OptRegistry, ArraySplittingOfEmptyAndSeparatorEdgeTexts) {
  struct Case {
    const char *text;
    std::vector<std::string> elements;
  } cases[] = {
      {"", {}}, {"a,,b", {"a", "", "b"}}, {",a", {"", "a"}}, {"a,", {"a"}}, {",", {""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from an empty registry, so Merge's option is always optlist[0].
    opt_free();
    Merge m;
    m.reg();
    optarray_action(optlist[0].array, c.text);
    EXPECT_EQ(m.files(), c.elements);
    if (c.elements.empty()) {
      EXPECT_EQ(m.AvfFile, nullptr);
    }
  }
}

// The program's own block {4,-5,6} only seeds the rendering. An assignment stores the values in a
// new block, then updates both the count and the program's pointer.
TEST_F(OptRegistry, NumericArrayRendersInitialValuesAndLeavesTheProgramsBlockAlone) {
  int initial[3] = {4, -5, 6};
  int *values = initial;
  int n = 3;
  // The count and the pointer are both passed by address; n=3 tells the library how many initial
  // elements to read.
  optrega_array(&n, &values, OPT_INT, 'n', "nums", "numbers");
  EXPECT_STREQ(optstrval(0), "\"4,-5,6\"");
  opt_lineprocess("--nums=7,8");
  ASSERT_EQ(n, 2);
  // The pointer now refers to a block other than the program's array.
  EXPECT_NE(values, initial);
  EXPECT_EQ(values[0], 7);
  EXPECT_EQ(values[1], 8);
  EXPECT_EQ(initial[0], 4);    // never released nor written: it is the program's
  opt_lineprocess("--nums=9"); // the library's own block is replaced
  // A one-element assignment resets the count to 1.
  ASSERT_EQ(n, 1);
  EXPECT_EQ(values[0], 9);
}

// optarraydelim with an option's address changes only that option's separator and re-renders its
// current value with it. A null address changes opt_array_delim and every registered array option,
// and later registrations start with that default.
TEST_F(OptRegistry, ChangingTheSeparatorReRendersTheHolder) {
  Merge m;
  m.reg();
  opt_lineprocess("-i a,b");
  optarraydelim(&m.AvfFile, ';');
  EXPECT_EQ(optlist[0].array->delim, ';');
  EXPECT_STREQ(optstrval(0), "\"\"a\";\"b\"\""); // elements rendered in quotes, then joined
  // With ';' as the separator, "c;d,e" splits only at ';', so the comma stays inside the element
  // "d,e".
  opt_lineprocess("-i c;d,e");
  EXPECT_EQ(m.files(), (std::vector<std::string>{"c", "d,e"}));

  // A null address changes the default and every registered array option.
  optarraydelim(nullptr, ':');
  EXPECT_EQ(opt_array_delim, ':');
  EXPECT_EQ(optlist[0].array->delim, ':');
  int n = 0;
  double *d = nullptr;
  // Registered after the default changed, so this entry at index 1 starts with ':'.
  optrega_array(&n, &d, OPT_DOUBLE, 'd', "dbl", "doubles");
  EXPECT_EQ(optlist[1].array->delim, ':');
}

// A duplicate short name and a duplicate long name each print one warning, yet all three entries
// are still registered. Lookups return the first match, index 0. So "-i 5 --in 6" assigns a twice,
// ending at 6, while b and c stay 0.
TEST_F(OptRegistry, DuplicateNamesWarnAndTheFirstRegistrationWins) {
  int a = 0, b = 0, c = 0;
  Capture cap;
  optrega(&a, OPT_INT, 'i', "in", "first");
  optrega(&b, OPT_INT, 'i', "other", "second");
  optrega(&c, OPT_INT, 'x', "in", "third");
  const auto [out, err] = cap.take();
  EXPECT_EQ(err, "OPT Warning: optrega: Duplicate option name 'i'\n"
                 "OPT Warning: optrega: Duplicate option longname \"in\"\n");
  EXPECT_EQ(opt_nreg, 3);
  EXPECT_EQ(opt_char_number('i'), 0);
  EXPECT_EQ(opt_longname_number("in"), 0);
  opt_lineprocess("-i 5 --in 6");
  EXPECT_EQ(a, 6);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
}

TEST_F(OptRegistry, RegistrationShapesSetNamesModesAndDescriptions) {
  int v[8] = {};
  // A registration returns the new entry's index: 0 here, and 7 for optexec below.
  EXPECT_EQ(optreg(&v[0], OPT_INT, 'a', "desc a"), 0);
  // The registration shapes checked below are these. optreg gives no long name, and optregc no
  // description. optregs uses its text as both long name and description, with no short name.
  // optregp gives a positional entry and optregf a flexible one. optexec adds a NUL-typed entry
  // with a null value.
  optregcb(&v[1], OPT_INT, 'b', "desc b");
  optregc(&v[2], OPT_INT, 'c');
  optregs(&v[3], OPT_INT, "dee");
  optregp(&v[4], OPT_INT, "pos", "a positional");
  optregf(&v[5], OPT_INT, 'f', "flex", "a flexible");
  optrega(&v[6], OPT_INT, '\0', nullptr, "unnamed");
  EXPECT_EQ(optexec("cmd", nullptr, "a command"), 7);

  EXPECT_EQ(optlist[0].longname, nullptr);
  EXPECT_STREQ(optlist[0].descript, "desc a");
  EXPECT_EQ(optlist[2].descript, nullptr);
  EXPECT_STREQ(optlist[3].longname, "dee");
  EXPECT_STREQ(optlist[3].descript, "dee");
  EXPECT_EQ(optlist[3].name, '\0');
  const opt_MODE modes[] = {OPT_DELIMITED,  OPT_DELIMITED, OPT_DELIMITED,  OPT_DELIMITED,
                            OPT_POSITIONAL, OPT_FLEXIBLE,  OPT_POSITIONAL, OPT_DELIMITED};
  // Entry 6, from optrega with neither short nor long name, comes out positional rather than
  // delimited.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(optlist[i].mode, modes[i]) << i;
  EXPECT_EQ(optlist[7].type, OPT_NUL);
  EXPECT_EQ(optlist[7].value, nullptr);
  EXPECT_STREQ(optstrtyp(7), "<NUL>");
  EXPECT_STREQ(optstrval(7), "");
}

// Setters called with a variable's address find the entry through that address. optchar replaces
// the short name, so 'x' no longer resolves. An address or number matching no entry changes
// nothing and reports zero invocations.
TEST_F(OptRegistry, SettersWorkByNumberAndByAddressAndIgnoreUnknownOptions) {
  int x = 0, y = 0;
  optrega(&x, OPT_INT, 'x', "ex", "old");
  optchar(&x, 'q');
  optlongname(&x, "queue");
  optdescript(&x, "new description");
  opthelp(&x, "some help");
  EXPECT_EQ(opt_char_number('q'), 0);
  EXPECT_EQ(opt_char_number('x'), -1);
  EXPECT_EQ(opt_longname_number("queue"), 0);
  EXPECT_STREQ(optlist[0].descript, "new description");
  EXPECT_STREQ(optlist[0].help, "some help");

  optchar(&y, 'z'); // not registered: nothing happens
  // 5 is past the single entry and -1 is negative; neither call changes anything.
  optchar_n(5, 'z');
  optchar_n(-1, 'z');
  EXPECT_EQ(opt_char_number('z'), -1);
  EXPECT_EQ(optinvoked(&y), 0);
  EXPECT_EQ(optinvoked_n(9), 0);

  Capture cap;
  // An out-of-range mode prints a warning, yet the value is still stored, as the next check shows.
  optmode(&x, static_cast<opt_MODE>(7));
  EXPECT_EQ(cap.take().second, "OPT Warning: optmode() was passed an invalid mode\n");
  EXPECT_EQ(optlist[0].mode, 7);
  optmode_n(0, OPT_FLEXIBLE);
  EXPECT_EQ(optlist[0].mode, OPT_FLEXIBLE);
}

// Each deprecated type prints the same four-line warning. Both register as positional: OPT_UNDELIM
// as OPT_STRING and OPT_UNDELIMC as OPT_CSTRING.
TEST_F(OptRegistry, DeprecatedTypesWarnAndRegisterAsPositionalStrings) {
  char *s = nullptr;
  char c[80] = {};
  Capture cap;
  optrega(&s, OPT_UNDELIM, 'u', "und", "d");
  optrega(&c, OPT_UNDELIMC, 'w', "undc", "d");
  const std::string undelim = "OPT Warning: OPT_UNDELIM and OPT_UNDELIMC are deprecated...\n"
                              "OPT Warning: You should use positional options instead.\n"
                              "OPT Warning: If this warning message is a problem, then "
                              "recompile the source\n"
                              "OPT Warning: with the symbol OPT_DEPRECATED_OK defined.\n";
  // One warning block per registration, hence the text twice.
  EXPECT_EQ(cap.take().second, undelim + undelim);
  EXPECT_EQ(optlist[0].type, OPT_STRING);
  EXPECT_EQ(optlist[0].mode, OPT_POSITIONAL);
  EXPECT_EQ(optlist[1].type, OPT_CSTRING);
  EXPECT_EQ(optlist[1].mode, OPT_POSITIONAL);
}

// An OPT_NUL array prints only the array warning. An OPT_BOOL array also prints the deprecation
// text before it, yet it still renders its type as "<BOOL ARRAY>".
TEST_F(OptRegistry, UnsupportedArrayElementTypesWarn) {
  int n = 0;
  void *p = nullptr;
  Capture cap;
  optrega_array(&n, &p, OPT_NUL, 'a', "a", "d");
  EXPECT_EQ(cap.take().second, "OPT Warning: Undefined behavior for <STRING> array\n");
  Capture cap2;
  optrega_array(&n, &p, OPT_BOOL, 'b', "b", "d");
  const std::string err = cap2.take().second;
  EXPECT_NE(err.find("OPT Warning: OPT_UNDELIM and OPT_UNDELIMC are deprecated...\n"), std::string::npos);
  EXPECT_TRUE(err.ends_with("OPT Warning: Undefined behavior for <STRING> array\n")) << err;
  // Index 1, because the OPT_NUL array registered first still occupies index 0.
  EXPECT_STREQ(optstrtyp(1), "<BOOL ARRAY>");
}

// One-letter flags, levels and characters: the value after a line of options.
TEST_F(OptRegistry, FlagsLevelsAndCharactersFollowTheirSignCharacters) {
  // Each case gives a type, a starting value, one line and the value expected afterwards. Bare or
  // '+' sets, '-' clears, and a digit sets that number; the NEG types invert. A toggle flips, so
  // "-ff" from 0 flips twice back to 0. A level counts repeats, so "-ff" from 0 gives 2, '+' takes
  // 4 to 5, and INT_MAX stays INT_MAX.
  struct Case {
    opt_TYPE type;
    int initial;
    const char *line;
    int expected;
  } cases[] = {
      {OPT_BOOL, 0, "-f", 1},           {OPT_BOOL, 1, "-f-", 0},
      {OPT_BOOL, 1, "-f0", 0},          {OPT_BOOL, 0, "-f+", 1},
      {OPT_BOOL, 1, "-f -f", 1},        {OPT_NEGBOOL, 1, "-f", 0},
      {OPT_NEGBOOL, 0, "-f-", 1},       {OPT_NEGBOOL, 1, "-f+", 0},
      {OPT_TOGGLE, 0, "-f", 1},         {OPT_TOGGLE, 0, "-f -f", 0},
      {OPT_TOGGLE, 0, "-ff", 0},        {OPT_TOGGLE, 5, "-f", 1},
      {OPT_TOGGLE, 1, "-f1", 1},        {OPT_NEGTOGGLE, 1, "-f", 0},
      {OPT_NEGTOGGLE, 0, "-f+", 0},     {OPT_NEGTOGGLE, 0, "-f0", 1},
      {OPT_INTLEVEL, 0, "-f -f", 2},    {OPT_INTLEVEL, 0, "-ff", 2},
      {OPT_INTLEVEL, 0, "-f3", 3},      {OPT_INTLEVEL, 5, "-f-", 0},
      {OPT_INTLEVEL, 4, "-f+", 5},      {OPT_INTLEVEL, INT_MAX, "-f", INT_MAX},
      {OPT_BOOL, 0, "--flag=-", 0},     {OPT_BOOL, 1, "--flag=-", 0},
      {OPT_NEGBOOL, 0, "--flag=+", 0},  {OPT_TOGGLE, 0, "--flag", 1},
      {OPT_INTLEVEL, 0, "--flag=7", 7},
  };
  // A fresh registry and a fresh variable per case; no case may print a warning.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.line) + " type " + std::to_string(c.type));
    opt_free();
    int v = c.initial;
    optrega(&v, c.type, 'f', "flag", "a flag");
    Capture cap;
    opt_lineprocess(c.line);
    EXPECT_EQ(cap.take().second, "");
    EXPECT_EQ(v, c.expected);
  }
}

// OPT_CHAR takes the character right after the flag in the same word, so "-cx" sets 'x'. In "-c
// next" the word ends after 'c', so c becomes '\0' and "next" goes to the positional option.
TEST_F(OptRegistry, CharacterOptionTakesTheNextCharacterOfItsWordOnly) {
  char c = 'a';
  char *word = nullptr;
  optrega(&c, OPT_CHAR, 'c', "chr", "a character");
  optregp(&word, OPT_STRING, "word", "a positional");
  opt_lineprocess("-cx");
  EXPECT_EQ(c, 'x');
  opt_lineprocess("-c next");
  EXPECT_EQ(c, '\0');
  ASSERT_NE(word, nullptr); // the next word was left for the positional option
  EXPECT_STREQ(word, "next");
}

// "-i" as the last word stores an empty string rather than leaving null, and it still counts as
// one invocation.
TEST_F(OptRegistry, StringAsTheLastWordReceivesTheEmptyString) {
  Mend m;
  m.reg();
  opt_lineprocess("-i");
  ASSERT_NE(m.AvfFile, nullptr);
  EXPECT_STREQ(m.AvfFile, "");
  EXPECT_EQ(optinvoked(&m.AvfFile), 1);
}

// Each assignment replaces the pointer with a new string, and the library releases only strings it
// stored itself. The stack arrays initial and program_value are never released, and the last check
// shows program_value's contents are unchanged.
TEST_F(OptRegistry, RepeatedStringReleasesOnlyWhatTheLibraryStored) {
  char initial[] = "initial";
  char *s = initial;
  optrega(&s, OPT_STRING, 's', "str", "a string");
  opt_lineprocess("-s first");
  EXPECT_STREQ(s, "first");
  opt_lineprocess("-s second");
  EXPECT_STREQ(s, "second");
  char program_value[] = "the program's own";
  s = program_value; // the program changes its variable between two assignments
  opt_lineprocess("-s third");
  EXPECT_STREQ(s, "third");
  EXPECT_STREQ(program_value, "the program's own");
}

TEST_F(OptRegistry, HookRunsAfterEachAssignmentWithTheValueAddress) {
  // Static so the captureless lambda can reach them; a lambda without captures converts to a plain
  // function pointer. Both are reset because statics outlive a single run.
  static int calls;
  static void *seen;
  calls = 0;
  seen = nullptr;
  int v = 0;
  optrega(&v, OPT_INT, 'n', "num", "number");
  opthook(&v, [](void *p) {
    ++calls;
    seen = p;
    return *static_cast<int *>(p) == 2 ? 0 : 1; // ordinary results: processing goes on
  });
  // The hook sees 2 and returns 0, then sees 3 and returns 1. Neither result stops the line, so
  // both assignments happen.
  opt_lineprocess("-n 2 -n 3");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(seen, &v);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(optinvoked(&v), 2);
}

TEST_F(OptRegistry, ActionOnAnUnknownNumberWarnsAndDoesNothing) {
  Capture cap;
  // An out-of-range number returns 0 and warns. Each message ends with an extra blank line.
  EXPECT_EQ(opt_action(5, nullptr), 0);
  EXPECT_EQ(opt_action(-1, nullptr), 0);
  EXPECT_EQ(cap.take().second, "OPT Warning: opt_action: invalid number 5\n\n"
                               "OPT Warning: opt_action: invalid number -1\n\n");
}

// opt_getstrval renders straight from an address and a type, with no registration. Booleans render
// as '+' or '-': i=-3 renders "-" as BOOL and "+" as NEGBOOL. Strings are quoted, and OPT_NUL with
// a null address renders empty. The ULONG_MAX text assumes a 64-bit unsigned long.
TEST_F(OptRegistry, RenderingsFollowTheirTypes) {
  int i = -3, tog = 1, neg = 1, lvl = 7;
  short sh = -2;
  long l = 1234567890123L;
  unsigned int u = 4000000000u;
  unsigned short us = 65535;
  unsigned long ul = ULONG_MAX;
  char c = 'z';
  unsigned char uc = 'y';
  float f = 1.5f;
  double d = 2.25e-10;
  char str[] = "text";
  char *s = str;
  struct Case {
    void *v;
    opt_TYPE t;
    const char *expected;
  } cases[] = {
      {&i, OPT_INT, "-3"},          {&sh, OPT_SHORT, "-2"},     {&l, OPT_LONG, "1234567890123"},
      {&u, OPT_UINT, "4000000000"}, {&us, OPT_USHORT, "65535"}, {&ul, OPT_ULONG, "18446744073709551615"},
      {&c, OPT_CHAR, "z"},          {&uc, OPT_UCHAR, "y"},      {&f, OPT_FLOAT, "1.5"},
      {&d, OPT_DOUBLE, "2.25e-10"}, {&tog, OPT_TOGGLE, "+"},    {&tog, OPT_BOOL, "+"},
      {&i, OPT_BOOL, "-"},          {&neg, OPT_NEGTOGGLE, "-"}, {&neg, OPT_NEGBOOL, "-"},
      {&i, OPT_NEGBOOL, "+"},       {&lvl, OPT_INTLEVEL, "7"},  {&s, OPT_STRING, "\"text\""},
      {nullptr, OPT_NUL, ""},
  };
  for (const auto &cs : cases) EXPECT_STREQ(opt_getstrval(cs.v, cs.t), cs.expected) << cs.t;
}

// 78 characters plus the opening quote already fill 79, so the closing quote is dropped. With 77
// characters, both quotes fit in exactly 79.
TEST_F(OptRegistry, LongStringRenderingIsCutTo79Characters) {
  const std::string text(78, 'x');
  char *s = const_cast<char *>(text.c_str());
  const char *r = opt_getstrval(&s, OPT_STRING);
  EXPECT_EQ(std::strlen(r), 79u);
  EXPECT_EQ(std::string(r), "\"" + text); // no closing quote
  const std::string shorter(77, 'y');
  s = const_cast<char *>(shorter.c_str());
  EXPECT_EQ(std::string(opt_getstrval(&s, OPT_STRING)), "\"" + shorter + "\"");
}

// Levels above 9 cannot be rendered: 12 gives empty text and a warning naming the value.
TEST_F(OptRegistry, LevelAboveNineWarnsAndRendersNothing) {
  int lvl = 12;
  Capture cap;
  EXPECT_STREQ(opt_getstrval(&lvl, OPT_INTLEVEL), "");
  EXPECT_EQ(cap.take().second, "OPT Warning: Cannot set string for OPT_INTLEVEL v=12 > 9\n");
}

// A guard filled with '#' sits right after the 80-character field and shows any write past it. A
// 100-character value fills all 80 characters with no terminator. The following "-c ab" stores
// "ab", and the field's last byte comes out zero.
TEST_F(OptRegistry, FixedCharacterArrayCopiesAtMost80Characters) {
  struct {
    char text[80];
    char guard[8];
  } var;
  std::memset(&var, '#', sizeof var);
  optrega(var.text, OPT_CSTRING, 'c', "cs", "fixed");
  const std::string long_text(100, 'L');
  Capture cap;
  opt_lineprocess(("-c " + long_text).c_str());
  EXPECT_EQ(std::string(var.text, 80), std::string(80, 'L'));
  EXPECT_EQ(std::string(var.guard, 8), "########"); // nothing written past the array
  // The rendering reads no further than the 80 characters either.
  EXPECT_EQ(std::string(optstrval(0)), "\"" + std::string(78, 'L'));
  opt_lineprocess("-c ab");
  EXPECT_STREQ(var.text, "ab");
  EXPECT_EQ(var.text[79], '\0');
  const std::string err = cap.take().second;
  EXPECT_NE(err.find("OPT Warning: OPT_CSTRING is deprecated...you should use OPT_STRING "
                     "instead\n"),
            std::string::npos);
}

// opt_free clears the entries, the count and the title, usage and version strings. Lookups fail
// afterwards, and the next registration starts again at index 0.
TEST_F(OptRegistry, FreeEmptiesTheRegistryAndTheSettings) {
  Mend m;
  m.reg();
  optTitle("title\n");
  optUsage("usage");
  optVersion("1.0");
  opt_free();
  EXPECT_EQ(opt_nreg, 0);
  EXPECT_EQ(optlist, nullptr);
  EXPECT_EQ(opt_titlestring, nullptr);
  EXPECT_EQ(opt_usagestring, nullptr);
  EXPECT_EQ(opt_pkg_version, nullptr);
  EXPECT_EQ(opt_char_number('i'), -1);
  int x = 0;
  EXPECT_EQ(optrega(&x, OPT_INT, 'i', "in", "again"), 0);
}

// Empty or null version text is ignored, leaving the earlier "2.1" in place.
TEST_F(OptRegistry, VersionIgnoresEmptyText) {
  optVersion("2.1");
  optVersion("");
  optVersion(nullptr);
  EXPECT_STREQ(opt_pkg_version, "2.1");
}

} // namespace
