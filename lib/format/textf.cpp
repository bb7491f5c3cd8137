/*
 * Formats printf-style text into a std::string, and makes text from a file or the library's
 * messages fit for one line of output. vappend formats into a 512-byte stack buffer first. Only
 * when the result is longer does it format again, into a string of exactly the needed size. The
 * other helpers replace bytes or join lines.
 */
#include "textf.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

namespace avf {

void vappend(std::string &to, const char *fmt, va_list ap) {
  char small[512];
  va_list again;
  // The first vsnprintf uses up ap, so the second pass needs this copy.
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  // n leaves out the NUL: a 600-character result gives n 600, too long for small, so big holds 601
  // bytes.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    to.append(small, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, again);
    to.append(big.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
}

std::string textf(const char *fmt, ...) {
  std::string text;
  va_list ap;
  va_start(ap, fmt);
  vappend(text, fmt, ap);
  va_end(ap);
  return text;
}

std::string terminal_safe(const char *s, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < max && s[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes of 128 and up pass through unchanged here; ascii_printable turns those into "?" as
    // well.
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  return out;
}

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string single_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (char &c : text)
    if (c == '\n') c = ' ';
  return text;
}

std::string ascii_printable(const char *s, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < max && s[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string joined_lines(std::string text, bool each_once) {
  if (each_once) {
    std::vector<std::string> seen;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(at, nl - at);
      at = nl + 1;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // Lines are compared after trimming, so "b" and "b " count once: "a\nb \na\nb" gives "a; b".
      if (line.empty() || std::find(seen.begin(), seen.end(), line) != seen.end()) continue;
      out += (out.empty() ? "" : "; ") + line;
      seen.push_back(std::move(line));
    }
    return out;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Empty lines in the middle are kept, so "a\n\nb" becomes "a; ; b".
  for (std::size_t i = 0; (i = text.find('\n', i)) != std::string::npos;) text.replace(i, 1, "; ");
  return text;
}

} // namespace avf
