// Library-private helpers shared by the option library's sources. Not for programs.
#ifndef OPT_OPT_LIB_H
#define OPT_OPT_LIB_H

#include "opt.h"

#include <cstddef>
#include <string>

namespace optlib {

// Library-owned heap blocks. Every string or array block the library hands out is recorded
// here, so that it releases exactly what it allocated and never a program's own value.
char *pool_strdup(const char *s);    // null for a null text
void *pool_alloc(std::size_t bytes); // zero-filled; bytes may be 0
bool pool_release(const void *p);    // false (and nothing done) when p is not library-owned

// Warnings and fatal errors with placeholders: formatted into 1024 bytes, cut to fit.
void warningf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatalf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether numeric value type `type` holds the value that `text` converts to: not when the
// conversion had to saturate (a whole number beyond 64 bits, a real one beyond a double), nor
// when the value is beyond the type (4294967297 for an int, 1e39 for a float). A negative text
// for an unsigned type fits when the signed type of its width holds it ("-1": the largest).
bool number_fits(opt_TYPE type, const char *text);
// Converts `text` (with the conversion's warnings) and stores it into a variable of numeric
// value type `type`, saturating at the type's limits: a value never wraps.
void store_number(void *value, opt_TYPE type, const char *text);
// double to float: values too large to round to a finite float become infinities.
float narrow_float(double d);

// A refusal of what the user gave: "<program>: " and the text as one line on standard error;
// outside the menu the program then ends with status 1. In the menu it goes on, and the caller
// leaves alone what was refused.
void refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The quit procedure with exit status `status`.
[[noreturn]] void quit_with(int status);

// The warnings of the deprecated value types: OPT_CSTRING, and OPT_UNDELIM with OPT_UNDELIMC.
void cstring_warning();
void undelim_warning();

// A value as an options file holds it: whole, and such that reading the text back stores the
// same value (floating-point values with as many digits as that takes). Strings are given as
// they are, without quotes; a level above 9 has no text (the rendering's warning is given).
std::string value_text(const void *value, opt_TYPE type);
// The elements of array option `a`, each as value_text gives it without the separator, joined
// by the separator. False for an element type that no value text can set.
bool array_text(const OptArray_t &a, std::string &text);

// The word-wrapping of opt_justify, as a string.
std::string justify(const char *s, int width, int indent, int initial, const char *prefix);
// A malloc'd copy of `s`; the fatal error `failure` when it cannot be allocated.
char *heap_copy(const std::string &s, const char *failure);

// The white-space characters of option texts: space, \t, \n, \v, \f, \r.
inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace optlib

#endif
