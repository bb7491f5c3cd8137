// Buffers of megabytes: the header records of long records, read-ahead
// windows. Memory fresh from the system costs a page fault for each 4 KiB
// page it is first touched in, and on a virtual machine a fault costs
// microseconds: 12 MiB touched took 30 ms in faults alone where the same
// memory in huge pages took 1 ms.
#ifndef AVF_BIGBUF_H
#define AVF_BIGBUF_H

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace avf {

struct FreeMemory {
  void operator()(void *p) const { std::free(p); }
};
template <class T> using BigBuffer = std::unique_ptr<T[], FreeMemory>;

// Uninitialised memory for n bytes (at least one), or null. From 2 MiB on it
// is aligned to huge pages and the system is asked to back it with them.
void *big_alloc(std::size_t n);

template <class T> BigBuffer<T> big_buffer(std::size_t n) {
  return BigBuffer<T>(static_cast<T *>(big_alloc(n * sizeof(T))));
}

} // namespace avf

#endif
