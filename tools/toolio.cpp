#include "toolio.h"

#include <malloc.h>

#include <cstdio>

namespace toolio {

void echo_record(const unsigned char *rec, std::size_t len) {
  int n = len < 14 ? static_cast<int>(len) : 14;
  std::printf("%.*s\n", n, reinterpret_cast<const char *>(rec));
}

void keep_freed_memory() {
  // Blocks up to 32 MiB (the C library's largest threshold) come from the
  // heap, and the heap is trimmed only past 256 MiB free.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

} // namespace toolio
