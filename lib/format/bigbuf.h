// Buffers of megabytes: the header records of long records, read-ahead
// windows. Memory fresh from the system costs a page fault for each 4 KiB
// page it is first touched in, and on a virtual machine a fault costs
// microseconds: 12 MiB touched took 30 ms in faults alone where the same
// memory in huge pages took 1 ms.
#ifndef AVF_BIGBUF_H
#define AVF_BIGBUF_H

#include <cstddef>
#include <memory>

namespace avf {

// Gives back what big_alloc gave: `mapped` bytes mapped for it, or 0 when it
// came from the C library's heap.
struct BigFree {
  std::size_t mapped = 0;
  void operator()(void *p) const;
};
template <class T> using BigBuffer = std::unique_ptr<T[], BigFree>;

// Uninitialised memory for n bytes (at least one), or null. From 2 MiB on it
// is mapped for itself, in huge pages where the system gives them, and handed
// back to the system when freed.
std::unique_ptr<void, BigFree> big_alloc(std::size_t n);

template <class T> BigBuffer<T> big_buffer(std::size_t n) {
  std::unique_ptr<void, BigFree> p = big_alloc(n * sizeof(T));
  const BigFree how = p.get_deleter();
  return BigBuffer<T>(static_cast<T *>(p.release()), how);
}

} // namespace avf

#endif
