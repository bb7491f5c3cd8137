// Buffers of megabytes: every byte asked for is there to write and read
// back, whatever the size, and a failed request gives null, not a throw.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "bigbuf.h"

TEST(BigBuffer, EveryByteAskedForHoldsWhatWasWritten) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, (std::size_t{2} << 20) - 1,
                        std::size_t{2} << 20, (std::size_t{5} << 20) + 3}) {
    avf::BigBuffer<unsigned char> b = avf::big_buffer<unsigned char>(n);
    ASSERT_NE(nullptr, b.get()) << n;
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 31 + 7);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) wrong += b[i] != static_cast<unsigned char>(i * 31 + 7);
    EXPECT_EQ(0u, wrong) << n;
  }
}

TEST(BigBuffer, ARequestTheSystemCannotMeetIsNull) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's heap stops the program on such a request";
#endif
  EXPECT_EQ(nullptr, avf::big_buffer<unsigned char>(SIZE_MAX - 100).get());
  EXPECT_EQ(nullptr, avf::big_buffer<unsigned char>(std::size_t{1} << 60).get());
}
