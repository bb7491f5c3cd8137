// The deprecated value types warn at every use, as the warnings say, unless the library is built
// with OPT_DEPRECATED_OK defined: then they keep working and say nothing.
#include "opt_test_support.h"

#include <string>

namespace {

TEST(OptDeprecatedOk, LibraryBuiltWithTheSymbolLeavesTheWarningsOut) {
  const auto warned = opttest::run_program(OPT_PROBE_PATH, "probe", {"deprecated"});
  const auto quiet = opttest::run_program(OPT_PROBE_DEPRECATED_OK_PATH, "probe", {"deprecated"});
  const std::string out = "fixed=[text] loose=[word] rendered=[\"text\"] size=" + std::to_string(sizeof(char *)) + "\n";
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.out, out);
  const std::string advice = "OPT Warning: If this warning message is a problem, then recompile "
                             "the source\nOPT Warning: with the symbol OPT_DEPRECATED_OK defined.\n";
  const std::string cstring = "OPT Warning: OPT_CSTRING is deprecated...you should use OPT_STRING instead\n" + advice;
  const std::string undelim = "OPT Warning: OPT_UNDELIM and OPT_UNDELIMC are deprecated...\n"
                              "OPT Warning: You should use positional options instead.\n" +
                              advice;
  // Registering the positional string, setting the fixed one, rendering it, its size.
  EXPECT_EQ(warned.err, undelim + cstring + cstring + cstring);

  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, out);
  EXPECT_EQ(quiet.err, "");
}

} // namespace
