// A report's tree of values and its JSON text: the text every script reads.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "value.h"

namespace {

using V = avf::ReportValue;

TEST(ReportValue, JsonTextOfEveryKind) {
  V v = V::object()
            .add("null", V())
            .add("yes", V::boolean(true))
            .add("no", V::boolean(false))
            .add("int", V::integer(-1234567890123LL))
            .add("real", V::real(0.1))
            .add("whole", V::real(50000.0))
            .add("nan", V::real(std::nan("")))
            .add("inf", V::real(INFINITY))
            .add("empty", V::list())
            .add("list", V::list().push(V::integer(1)).push(V::text("a")))
            .add("none", V::text_or_null(""))
            .add("nested", V::object().add("k", V::object()));
  EXPECT_EQ("{\"null\": null, \"yes\": true, \"no\": false, \"int\": -1234567890123, \"real\": 0.10000000000000001, "
            "\"whole\": 50000, \"nan\": null, \"inf\": null, \"empty\": [], \"list\": [1, \"a\"], \"none\": null, "
            "\"nested\": {\"k\": {}}}",
            avf::to_json(v));
  EXPECT_TRUE(v["whole"].real_is_whole());
  EXPECT_FALSE(v["real"].real_is_whole());
  EXPECT_TRUE(V::real(-0.0).real_is_whole());
  EXPECT_FALSE(V::real(1e300).real_is_whole()); // "1.0000000000000001e+300"
  EXPECT_EQ(V::Kind::Null, v["absent"].kind());
  // An item for a value that is no list, or a member for one that is no object, is refused: it
  // would go missing from the JSON text.
  EXPECT_THROW(V::object().push(V()), std::logic_error);
  EXPECT_THROW(V::list().add("k", V()), std::logic_error);
  EXPECT_THROW(V().add("k", V()), std::logic_error);
}

// Texts from files hold any byte: UTF-8 passes, every other byte b becomes
// the lone surrogate U+DC00 + b, control characters are escaped.
TEST(ReportValue, TextsAreEscapedAndBytesOutsideUtf8KeptAsSurrogates) {
  struct Case {
    std::string in, json;
  };
  for (const Case &c : {Case{"plain", "\"plain\""}, Case{"q\"b\\", "\"q\\\"b\\\\\""},
                        Case{std::string("\x01\n\x7f", 3), "\"\\u0001\\u000a\\u007f\""},
                        Case{"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},           // valid two-byte sequences
                        Case{"\xf0\x9f\x93\xa1", "\"\xf0\x9f\x93\xa1\""},             // valid four-byte sequence
                        Case{"\xff", "\"\\udcff\""},                                  // no UTF-8 at all
                        Case{"\xc0\x80", "\"\\udcc0\\udc80\""},                       // overlong
                        Case{"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},            // a surrogate
                        Case{"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""}, // beyond U+10FFFF
                        Case{"\xe2\x82"
                             "A",
                             "\"\\udce2\\udc82A\""}}) { // cut short
    EXPECT_EQ(c.json, avf::to_json(V::text(c.in))) << c.in;
  }
}

} // namespace
