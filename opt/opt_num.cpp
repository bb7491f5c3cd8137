// Number texts: the validity check, the three conversions with their warnings, and whether the
// value a text converts to fits a value type.
#include "opt.h"
#include "opt_lib.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole value as a conversion yields it, and whether that is the value the text stands for:
// not when the text's value is beyond what the conversion holds and was saturated.
template <class I> struct Whole {
  I value;
  bool exact;
};

// Truncation toward zero, saturating at the type's limits (NaN gives 0, as a text that is no
// number gives 0), so that no text can make the conversion overflow.
template <class I> Whole<I> truncate_to(double d) {
  if (std::isnan(d)) return {0, true};
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max()); // 2^(bits-1)
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  if (d >= hi) return {std::numeric_limits<I>::max(), false};
  if (d < lo) return {std::numeric_limits<I>::min(), false};
  return {static_cast<I>(d), true};
}

// Blanks, an optional sign, at least one digit, blanks: a whole number written out. Such texts
// are converted exactly, since a double holds integers only up to 2^53 and the longs written
// to an options file must read back as they were.
bool plain_integer(const char *s) {
  while (optlib::is_ws(*s)) ++s;
  if (*s == '-' || *s == '+') ++s;
  if (!is_digit(*s)) return false;
  while (is_digit(*s)) ++s;
  while (optlib::is_ws(*s)) ++s;
  return *s == '\0';
}

bool negative(const char *s) {
  while (optlib::is_ws(*s)) ++s;
  return *s == '-';
}

// strtol and its kin saturate and say so in errno.
template <class I, class Conv> Whole<I> convert_plain(const char *t, Conv conv) {
  errno = 0;
  const I v = conv(t, nullptr, 10);
  return {v, errno != ERANGE};
}

Whole<long> to_long(const char *t) {
  if (plain_integer(t)) return convert_plain<long>(t, std::strtol);
  return truncate_to<long>(std::strtod(t, nullptr));
}

// A negative text gives its 64-bit two's complement, so "-1" is the largest unsigned long.
Whole<unsigned long> to_ulong(const char *t) {
  if (!plain_integer(t)) {
    const Whole<std::int64_t> w = truncate_to<std::int64_t>(std::strtod(t, nullptr));
    return {static_cast<unsigned long>(w.value), w.exact};
  }
  if (negative(t)) {
    const Whole<long long> w = convert_plain<long long>(t, std::strtoll);
    return {static_cast<unsigned long>(static_cast<std::int64_t>(w.value)), w.exact};
  }
  return convert_plain<unsigned long>(t, std::strtoul); // every unsigned long
}

template <class T> bool holds(long v) {
  return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// An unsigned type holds the values up to its largest, and the negative texts its signed
// counterpart holds, which stand for their two's complement ("-1" for the largest value).
template <class U> bool holds_unsigned(unsigned long v, bool negative_text) {
  if (!negative_text) return v <= std::numeric_limits<U>::max();
  return static_cast<long>(v) >= std::numeric_limits<std::make_signed_t<U>>::min();
}

// Past this a double rounds to an infinite float: FLT_MAX and half its last place.
constexpr double float_rounding_limit = 0x1.ffffffp+127;

// A real text overflows when its value is too large for the type although it is not written as
// an infinity (that is no number, and its warning says what is stored).
bool real_fits(const char *t, bool as_float) {
  errno = 0;
  const double d = std::strtod(t, nullptr);
  if (std::isinf(d)) return errno != ERANGE;
  return !as_float || !std::isinf(optlib::narrow_float(d));
}

} // namespace

int opt_isvalidnumber(const char *text) {
  if (!text) return 0;
  const char *s = text;
  while (optlib::is_ws(*s)) ++s;
  if (*s == '\0') return 1;
  int flags = 1;
  if (*s == '-') {
    flags = 5;
    ++s;
  } else if (*s == '+') {
    ++s;
  }
  if (*s == 'e' || *s == 'E') return 0;
  while (is_digit(*s)) ++s;
  if (*s == '.') {
    flags |= 2;
    ++s;
    while (is_digit(*s)) ++s;
  }
  if (*s == 'e' || *s == 'E') {
    ++s;
    if (*s == '\0') return 0;
    if (*s == '-') {
      flags |= 2;
      ++s;
    } else if (*s == '+') {
      ++s;
    }
    while (is_digit(*s)) ++s;
  }
  while (optlib::is_ws(*s)) ++s;
  return *s == '\0' ? flags : 0;
}

long opt_atoi(const char *text) {
  const char *t = text ? text : "";
  const long v = to_long(t).value;
  const int f = opt_isvalidnumber(t);
  if (f == 0 || (f & 2)) optlib::warningf("String [%s] is not a valid integer, will use [%ld]", t, v);
  return v;
}

unsigned long opt_atou(const char *text) {
  const char *t = text ? text : "";
  const unsigned long v = to_ulong(t).value;
  const int f = opt_isvalidnumber(t);
  if (f == 0 || (f & 2) || (f & 4))
    optlib::warningf("String [%s] is not a valid positive integer, will use [%lu]", t, v);
  return v;
}

double opt_atof(const char *text) {
  const char *t = text ? text : "";
  const double v = std::strtod(t, nullptr);
  if (opt_isvalidnumber(t) == 0) optlib::warningf("String [%s] is not a valid number, will use [%g]", t, v);
  return v;
}

bool optlib::number_fits(opt_TYPE type, const char *text) {
  const char *t = text ? text : "";
  switch (type) {
  case OPT_INT:
  case OPT_SHORT:
  case OPT_LONG: {
    const Whole<long> w = to_long(t);
    if (!w.exact) return false;
    return type == OPT_INT ? holds<int>(w.value) : type == OPT_SHORT ? holds<short>(w.value) : true;
  }
  case OPT_UINT:
  case OPT_USHORT:
  case OPT_ULONG: {
    const Whole<unsigned long> w = to_ulong(t);
    if (!w.exact) return false;
    if (type == OPT_UINT) return holds_unsigned<unsigned int>(w.value, negative(t));
    if (type == OPT_USHORT) return holds_unsigned<unsigned short>(w.value, negative(t));
    return true;
  }
  case OPT_FLOAT:
    return real_fits(t, true);
  case OPT_DOUBLE:
    return real_fits(t, false);
  default:
    return true;
  }
}

float optlib::narrow_float(double d) {
  if (std::fabs(d) >= float_rounding_limit) return std::signbit(d) ? -HUGE_VALF : HUGE_VALF;
  return static_cast<float>(d);
}

namespace {

template <class T> void store(void *p, T v) { std::memcpy(p, &v, sizeof v); }

template <class T> T saturate(long v) {
  if (v > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  if (v < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  return static_cast<T>(v);
}

template <class U> U saturate_unsigned(unsigned long v, bool negative_text) {
  return holds_unsigned<U>(v, negative_text) ? static_cast<U>(v) : std::numeric_limits<U>::max();
}

} // namespace

void optlib::store_number(void *value, opt_TYPE type, const char *text) {
  const char *t = text ? text : "";
  switch (type) {
  case OPT_INT:
    store(value, saturate<int>(opt_atoi(t)));
    break;
  case OPT_SHORT:
    store(value, saturate<short>(opt_atoi(t)));
    break;
  case OPT_LONG:
    store(value, opt_atoi(t));
    break;
  case OPT_UINT:
    store(value, saturate_unsigned<unsigned int>(opt_atou(t), negative(t)));
    break;
  case OPT_USHORT:
    store(value, saturate_unsigned<unsigned short>(opt_atou(t), negative(t)));
    break;
  case OPT_ULONG:
    store(value, opt_atou(t));
    break;
  case OPT_FLOAT:
    store(value, narrow_float(opt_atof(t)));
    break;
  case OPT_DOUBLE:
    store(value, opt_atof(t));
    break;
  default:
    break;
  }
}
