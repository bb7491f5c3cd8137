// Number texts: the validity flags and the conversions with their warnings.
#include "opt_test_support.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

using opttest::Capture;
using opttest::OptTest;

namespace {

using OptNumbers = OptTest;

// Flags combine: 1 for a valid number text, 2 for a point or a negative exponent, 4 for a leading
// minus, so "-.5" gives 7 and "1e-5" gives 3. A null text gives 0, blank texts count as valid, and
// surrounding whitespace is allowed, but inner spaces, hex, doubled signs and exponents without
// digits on both sides are not.
TEST_F(OptNumbers, ValidityFlagsMarkNumbersFractionsAndNegatives) {
  struct Case {
    const char *text;
    int flags;
  } cases[] = {
      {nullptr, 0}, {"", 1},      {"   ", 1},  {"12", 1},   {" 7 ", 1},    {"+3", 1},    {"-3", 5},    {"1.5", 3},
      {"-.5", 7},   {".", 3},     {"1e5", 1},  {"1E+5", 1}, {"1e-5", 3},   {"-1e-5", 7}, {"1e", 0},    {"e5", 0},
      {"-E5", 0},   {"12abc", 0}, {"0x10", 0}, {"1 2", 0},  {"\t-2\n", 5}, {"abc", 0},   {"1.2.3", 0}, {"--1", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(opt_isvalidnumber(c.text), c.flags) << (c.text ? c.text : "(null)");
}

// Storing a text into a variable: the value stored and the warning given (if any).
TEST_F(OptNumbers, ConversionTableStoresTheValueAndWarnsExactly) {
  // Each case stores text as type and compares the rendering from opt_getstrval; a text that is
  // only partly a number warns and keeps the part read, so "0x10" becomes 16, while "1e5" is whole
  // and silent and "1e-5" counts as a fraction and warns. For OPT_UINT, "-1" is stored as
  // 4294967295 while the warning shows 18446744073709551615.
  struct Case {
    opt_TYPE type;
    const char *text;
    const char *rendered;
    const char *warning; // "" for none
  } cases[] = {
      {OPT_INT, "12abc", "12", "String [12abc] is not a valid integer, will use [12]"},
      {OPT_INT, "0x10", "16", "String [0x10] is not a valid integer, will use [16]"},
      {OPT_INT, "1.5", "1", "String [1.5] is not a valid integer, will use [1]"},
      {OPT_INT, "-1.9", "-1", "String [-1.9] is not a valid integer, will use [-1]"},
      {OPT_INT, "1e5", "100000", ""},
      {OPT_INT, "1e-5", "0", "String [1e-5] is not a valid integer, will use [0]"},
      {OPT_INT, "", "0", ""},
      {OPT_INT, " 7 ", "7", ""},
      {OPT_INT, "1 2", "1", "String [1 2] is not a valid integer, will use [1]"},
      {OPT_INT, "-42", "-42", ""},
      {OPT_LONG, "-9000000000", "-9000000000", ""},
      // Whole numbers beyond 2^53 are taken exactly, not through a double.
      {OPT_LONG, " 9007199254740993 ", "9007199254740993", ""},
      {OPT_LONG, "9223372036854775807", "9223372036854775807", ""},
      {OPT_ULONG, "18446744073709551614", "18446744073709551614", ""},
      {OPT_SHORT, "-12", "-12", ""},
      {OPT_UINT, "-1", "4294967295", "String [-1] is not a valid positive integer, will use [18446744073709551615]"},
      {OPT_ULONG, "-1", "18446744073709551615",
       "String [-1] is not a valid positive integer, will use [18446744073709551615]"},
      {OPT_UINT, "2.5", "2", "String [2.5] is not a valid positive integer, will use [2]"},
      {OPT_USHORT, "65535", "65535", ""},
      {OPT_ULONG, "4000000000", "4000000000", ""},
      {OPT_DOUBLE, "1.5", "1.5", ""},
      {OPT_DOUBLE, "abc", "0", "String [abc] is not a valid number, will use [0]"},
      {OPT_DOUBLE, "-2e-3", "-0.002", ""},
      {OPT_FLOAT, "0.25", "0.25", ""},
      {OPT_CHAR, "xyz", "x", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as type " + std::to_string(c.type));
    // Eight zeroed bytes aligned to 8 hold any scalar type in the table, long and double included,
    // and give each case the same starting value.
    alignas(8) unsigned char var[8] = {};
    Capture cap;
    opt_setvalue(var, c.type, c.text);
    EXPECT_STREQ(opt_getstrval(var, c.type), c.rendered);
    // An empty warning in the table means standard error must be empty.
    const std::string expected = *c.warning ? "OPT Warning: " + std::string(c.warning) + "\n" : "";
    EXPECT_EQ(cap.take().second, expected);
  }
}

TEST_F(OptNumbers, OutOfRangeTextsSaturateInsteadOfOverflowing) {
  Capture cap;
  // opt_atoi returns a long clamped at LONG_MIN and LONG_MAX; the clamping is silent, and only the
  // texts that are no numbers warn, as the check at the end shows.
  EXPECT_EQ(opt_atoi("1e30"), LONG_MAX);
  EXPECT_EQ(opt_atoi("-1e30"), LONG_MIN);
  EXPECT_EQ(opt_atoi("inf"), LONG_MAX);
  EXPECT_EQ(opt_atoi("nan"), 0);
  // opt_atou clamps at LLONG_MAX, cast to unsigned long, not at ULONG_MAX.
  EXPECT_EQ(opt_atou("1e30"), static_cast<unsigned long>(LLONG_MAX));
  float f = 0;
  // Through opt_setvalue a float given 1e300 becomes infinity; the refusal tested below belongs to
  // the option-line path, not to this one.
  opt_setvalue(&f, OPT_FLOAT, "1e300");
  EXPECT_TRUE(std::isinf(f));
  // Stored directly, narrower types saturate too: nothing wraps round.
  int i = 0;
  // 4294967297 is 2^32 + 1; stored as an int it clamps to INT_MAX instead of wrapping to 1.
  opt_setvalue(&i, OPT_INT, "4294967297");
  EXPECT_EQ(i, INT_MAX);
  opt_setvalue(&i, OPT_INT, "-99999999999999999999");
  EXPECT_EQ(i, INT_MIN);
  short h = 0;
  opt_setvalue(&h, OPT_SHORT, "-40000");
  EXPECT_EQ(h, SHRT_MIN);
  unsigned u = 0;
  // 4294967298 is 2^32 + 2; it clamps to UINT_MAX rather than wrapping to 2.
  opt_setvalue(&u, OPT_UINT, "4294967298");
  EXPECT_EQ(u, UINT_MAX);
  // The largest float, as an options file writes it, is no infinity.
  opt_setvalue(&f, OPT_FLOAT, "3.40282347e+38");
  EXPECT_EQ(f, FLT_MAX);
  // Only the two texts that are no numbers warned; every out-of-range number above was clamped
  // without a word.
  const std::string err = cap.take().second;
  EXPECT_EQ(err, "OPT Warning: String [inf] is not a valid integer, will use "
                 "[9223372036854775807]\n"
                 "OPT Warning: String [nan] is not a valid integer, will use [0]\n");
}

// A value text whose value the option's type cannot hold is refused with one line naming the
// option and the text as given, and the variable keeps its value. The menu goes on after the
// line (elsewhere the program ends with status 1, as the programs' tests show); texts that are
// no numbers keep their warnings, and "-1" for an unsigned type stays its largest value.
TEST_F(OptNumbers, ValuesBeyondTheTypeAreRefusedNotReduced) {
  // A null stored marks a refusal, and range is the span the refusal message must quote.
  struct Case {
    opt_TYPE type;
    const char *text;
    const char *stored; // rendering after the assignment; null: refused
    const char *range;  // of the refusal
  } cases[] = {
      {OPT_INT, "2147483647", "2147483647", ""},
      {OPT_INT, "-2147483648", "-2147483648", ""},
      {OPT_INT, "2147483648", nullptr, "-2147483648 to 2147483647"},
      {OPT_INT, "4294967297", nullptr, "-2147483648 to 2147483647"},
      {OPT_INT, "-2147483649", nullptr, "-2147483648 to 2147483647"},
      {OPT_INT, "99999999999999999999", nullptr, "-2147483648 to 2147483647"},
      {OPT_INT, " 1e10 ", nullptr, "-2147483648 to 2147483647"},
      {OPT_INT, "0x100000000", nullptr, "-2147483648 to 2147483647"},
      {OPT_INT, "inf", nullptr, "-2147483648 to 2147483647"},
      {OPT_INT, "12abc", "12", ""},
      {OPT_SHORT, "32767", "32767", ""},
      {OPT_SHORT, "32768", nullptr, "-32768 to 32767"},
      {OPT_SHORT, "-32769", nullptr, "-32768 to 32767"},
      {OPT_LONG, "-9223372036854775808", "-9223372036854775808", ""},
      {OPT_LONG, "9223372036854775808", nullptr, "-9223372036854775808 to 9223372036854775807"},
      {OPT_LONG, "-1e19", nullptr, "-9223372036854775808 to 9223372036854775807"},
      {OPT_UINT, "4294967295", "4294967295", ""},
      {OPT_UINT, "-1", "4294967295", ""},
      {OPT_UINT, "4294967296", nullptr, "0 to 4294967295"},
      {OPT_UINT, "-2147483649", nullptr, "0 to 4294967295"},
      {OPT_USHORT, "-1", "65535", ""},
      {OPT_USHORT, "65536", nullptr, "0 to 65535"},
      {OPT_ULONG, "18446744073709551615", "18446744073709551615", ""},
      {OPT_ULONG, "18446744073709551616", nullptr, "0 to 18446744073709551615"},
      {OPT_ULONG, "-9223372036854775809", nullptr, "0 to 18446744073709551615"},
      {OPT_FLOAT, "3.40282347e+38", "3.40282e+38", ""},
      {OPT_FLOAT, "1e39", nullptr, "-3.40282e+38 to 3.40282e+38"},
      {OPT_FLOAT, "-1e300", nullptr, "-3.40282e+38 to 3.40282e+38"},
      {OPT_FLOAT, "1e-60", "0", ""},
      {OPT_FLOAT, "inf", "inf", ""},
      {OPT_DOUBLE, "1e308", "1e+308", ""},
      {OPT_DOUBLE, "1e309", nullptr, "-1.79769e+308 to 1.79769e+308"},
      {OPT_DOUBLE, "-1e999", nullptr, "-1.79769e+308 to 1.79769e+308"},
  };
  char prog[] = "prog";
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as type " + std::to_string(c.type));
    // Each case registers its own -a/--alpha option as entry 0, so the registry and program name
    // are set up again per case.
    reset();
    optProgName(prog);
    alignas(8) unsigned char var[8] = {};
    optrega(var, c.type, 'a', "alpha", "d");
    // reset() clears the menu flag, so it is raised again for each case, and a refusal then does
    // not end the process.
    opt_menuflag = 1;
    // The rendering before the line is kept so a refused case can show the variable unchanged.
    const std::string before = opt_getstrval(var, c.type);
    Capture cap;
    // The value is quoted so texts with spaces, such as " 1e10 ", arrive as one value.
    opt_lineprocess(("-a \"" + std::string(c.text) + "\"").c_str());
    const std::string err = cap.take().second;
    if (c.stored) {
      EXPECT_STREQ(opt_getstrval(var, c.type), c.stored);
      EXPECT_EQ(err.find("out of range"), std::string::npos) << err;
      // optinvoked_n(0) counts uses of the only registered option: one for an accepted value, none
      // for a refused one.
      EXPECT_EQ(optinvoked_n(0), 1);
    } else {
      EXPECT_EQ(err, "prog: -a (--alpha): '" + std::string(c.text) + "' is out of range (want " + c.range + ")\n");
      EXPECT_EQ(opt_getstrval(var, c.type), before);
      EXPECT_EQ(optinvoked_n(0), 0);
    }
  }
}

// In an array each element is checked before the array is touched, and the one refused is named.
TEST_F(OptNumbers, ArrayElementBeyondTheTypeIsRefusedWhole) {
  char prog[] = "prog";
  optProgName(prog);
  int n = 0;
  int *values = nullptr;
  // Registered by long name only, so the refusal names just --list.
  optregs_array(&n, &values, OPT_INT, "list");
  // Sets the array to {1, 2} first, before the menu flag is raised.
  opt_lineprocess("--list=1,2");
  opt_menuflag = 1;
  Capture cap;
  // 4294967297 does not fit an int, so the whole list is refused: n stays 2 and neither 7 nor 8 is
  // stored.
  opt_lineprocess("--list=7,4294967297,8");
  EXPECT_EQ(cap.take().second, "prog: --list: '4294967297' is out of range (want -2147483648 to 2147483647)\n");
  ASSERT_EQ(n, 2);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
}

// A string option ends up pointing at a buffer of its own: s differs from text yet holds the same
// characters, so text can change without changing s.
TEST_F(OptNumbers, StringValueIsALibraryCopy) {
  char text[] = "value";
  char *s = nullptr;
  opt_setvalue(&s, OPT_STRING, text);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s, text);
  EXPECT_STREQ(s, "value");
}

} // namespace
