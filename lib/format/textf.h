// printf into a std::string, for the texts the library forms itself.
#ifndef AVF_TEXTF_H
#define AVF_TEXTF_H

#include <cstdarg>
#include <cstddef>
#include <string>

namespace avf {

// Appends the text fmt and ap form to `to`; nothing when they form none.
void vappend(std::string &to, const char *fmt, va_list ap);
// The text fmt and the arguments form.
std::string textf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Text taken from a file, fit for a terminal: every control byte (below 32, a
// newline included, and 127) shown as "?", so that no escape sequence or line
// break of a file's reaches the screen; printable text is unchanged. Stops at
// a NUL or after `max` bytes.
std::string terminal_safe(const char *s, std::size_t max = static_cast<std::size_t>(-1));
// The same, and every byte outside ASCII "?" as well: text from a file for a
// report in plain ASCII.
std::string ascii_printable(const char *s, std::size_t max);

// The system's words for errno value `error` ("No such file or directory"),
// safe to call from several threads.
std::string system_text(int error);
// The library's messages as one line: the newlines at the end dropped, the
// others made blanks.
std::string single_line(std::string text);
// The library's messages as one line of reasons, joined by "; ": the
// newlines and blanks at the end dropped. With `each_once`, every line is
// taken once, in the order first said, without its trailing blanks, and
// empty lines are left out.
std::string joined_lines(std::string text, bool each_once = false);

} // namespace avf

#endif
