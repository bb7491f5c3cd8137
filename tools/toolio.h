// What the programs share: the echo of a record's first characters, and how
// they keep memory.
#ifndef AVF_TOOLIO_H
#define AVF_TOOLIO_H

#include <cstddef>

namespace toolio {

// Echo of a record's first 14 characters (fewer if a NUL comes first), as one
// line on the standard output.
void echo_record(const unsigned char *rec, std::size_t len);

// Keeps memory the program frees for its next use instead of handing it back
// to the system. Header records of long records are megabytes, read and
// rendered once per scan, and memory fresh from the system costs a page fault
// per page each time; peak memory is the same either way.
void keep_freed_memory();

} // namespace toolio

#endif
