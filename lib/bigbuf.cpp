#include "bigbuf.h"

#include <sys/mman.h>

namespace avf {

namespace {
constexpr std::size_t HUGE_PAGE = 2u << 20;
} // namespace

void *big_alloc(std::size_t n) {
  if (n == 0) n = 1;
  if (n < HUGE_PAGE) return std::malloc(n);
  const std::size_t whole = (n + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  if (whole < n) return nullptr;
  void *p = std::aligned_alloc(HUGE_PAGE, whole);
#ifdef MADV_HUGEPAGE
  if (p) madvise(p, whole, MADV_HUGEPAGE); // advice only: without it the memory is the same
#endif
  return p;
}

} // namespace avf
