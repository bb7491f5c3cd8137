#include "bigbuf.h"

#include <sys/mman.h>

#include <cstdlib>

namespace avf {

namespace {
constexpr std::size_t HUGE_PAGE = 2u << 20;

// Under the address sanitizer every buffer comes from its heap, so that a
// read or write past the end of one is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif
} // namespace

void BigFree::operator()(void *p) const {
  if (!p) return;
  if (mapped)
    munmap(p, mapped);
  else
    std::free(p);
}

std::unique_ptr<void, BigFree> big_alloc(std::size_t n) {
  if (n == 0) n = 1;
  if (n < HUGE_PAGE || SANITIZED) return std::unique_ptr<void, BigFree>(std::malloc(n), BigFree{});
  const std::size_t whole = (n + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  if (whole < n) return std::unique_ptr<void, BigFree>(nullptr, BigFree{});
  void *p = mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return std::unique_ptr<void, BigFree>(nullptr, BigFree{});
#ifdef MADV_HUGEPAGE
  madvise(p, whole, MADV_HUGEPAGE); // advice only: without it the memory is the same
#endif
  return std::unique_ptr<void, BigFree>(p, BigFree{whole});
}

} // namespace avf
