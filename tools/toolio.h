// What the programs print of records: the echo of a record's first characters.
#ifndef AVF_TOOLIO_H
#define AVF_TOOLIO_H

#include <cstddef>

namespace toolio {

// Echo of a record's first 14 characters (fewer if a NUL comes first), as one
// line on the standard output.
void echo_record(const unsigned char *rec, std::size_t len);

} // namespace toolio

#endif
