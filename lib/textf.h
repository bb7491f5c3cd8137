// printf into a std::string, for the texts the library forms itself.
#ifndef AVF_TEXTF_H
#define AVF_TEXTF_H

#include <cstdarg>
#include <string>

namespace avf {

// Appends the text fmt and ap form to `to`; nothing when they form none.
void vappend(std::string &to, const char *fmt, va_list ap);
// The text fmt and the arguments form.
std::string textf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace avf

#endif
