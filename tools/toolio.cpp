/*
 * Prints at most a record's first 14 bytes, passed through avf::terminal_safe, as one line on
 * standard output.
 */
#include "toolio.h"

#include <cstdio>

#include "textf.h"

namespace toolio {

void echo_record(const unsigned char *rec, std::size_t len) {
  const std::size_t n = len < 14 ? len : 14;
  std::printf("%s\n", avf::terminal_safe(reinterpret_cast<const char *>(rec), n).c_str());
}

} // namespace toolio
