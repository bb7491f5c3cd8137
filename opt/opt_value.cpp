// Typed values: element sizes, storing a value text into a variable, renderings and type tags,
// the value texts of options files, array options' texts and elements, and assignment from a
// cursor with the short, long and positional option parsers that choose the entry.
#include "opt.h"
#include "opt_lib.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::size_t cstring_len = 80; // the fixed width of an OPT_CSTRING variable

bool valid(int i) { return i >= 0 && i < opt_nreg; }

template <class T> T load(const void *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T> void store(void *p, T v) { std::memcpy(p, &v, sizeof v); }

// Bounded copy into an 80-byte character array: NUL-filled when shorter, no terminator when
// the text has 80 characters or more.
void cstring_copy(void *dst, const char *text) {
  char buf[cstring_len] = {};
  const std::size_t n = strnlen(text, cstring_len);
  std::memcpy(buf, text, n);
  std::memcpy(dst, buf, cstring_len);
}

// Slot size of one array element. An OPT_CSTRING element is stored as its 80-byte character
// array, so the bounded copy always fits its slot.
std::size_t element_size(opt_TYPE type) {
  if (type == OPT_CSTRING) {
    optlib::cstring_warning();
    return cstring_len;
  }
  return static_cast<std::size_t>(optsizeof(type));
}

bool in_enum(opt_TYPE type) { return type >= OPT_NUL && type <= OPT_UNDELIMC; }

} // namespace

// A program that keeps the deprecated types builds the library with OPT_DEPRECATED_OK defined,
// as the warnings advise, and they are left out.
void optlib::cstring_warning() {
#ifndef OPT_DEPRECATED_OK
  opt_warning("OPT_CSTRING is deprecated...you should use OPT_STRING instead");
  opt_warning("If this warning message is a problem, then recompile the source");
  opt_warning("with the symbol OPT_DEPRECATED_OK defined.");
#endif
}

void optlib::undelim_warning() {
#ifndef OPT_DEPRECATED_OK
  opt_warning("OPT_UNDELIM and OPT_UNDELIMC are deprecated...");
  opt_warning("You should use positional options instead.");
  opt_warning("If this warning message is a problem, then recompile the source");
  opt_warning("with the symbol OPT_DEPRECATED_OK defined.");
#endif
}

// ---------------------------------------------------------------- values

int optsizeof(opt_TYPE type) {
  switch (type) {
  case OPT_NUL:
    return sizeof(int);
  case OPT_INT:
    return sizeof(int);
  case OPT_SHORT:
    return sizeof(short);
  case OPT_LONG:
    return sizeof(long);
  case OPT_CHAR:
    return 1;
  case OPT_UINT:
    return sizeof(unsigned int);
  case OPT_USHORT:
    return sizeof(unsigned short);
  case OPT_ULONG:
    return sizeof(unsigned long);
  case OPT_UCHAR:
    return 1;
  case OPT_FLOAT:
    return sizeof(float);
  case OPT_DOUBLE:
    return sizeof(double);
  case OPT_TOGGLE:
  case OPT_BOOL:
  case OPT_NEGTOGGLE:
  case OPT_NEGBOOL:
  case OPT_INTLEVEL:
    return sizeof(int);
  case OPT_STRING:
    return sizeof(char *);
  case OPT_CSTRING:
    optlib::cstring_warning();
    return sizeof(char *);
  default:
    opt_fatal("optsizeof: Undefined o-type");
  }
}

void opt_setvalue(void *value, opt_TYPE type, const char *text) {
  const char *t = text ? text : "";
  if (!value) return; // nowhere to store
  switch (type) {
  case OPT_INT:
  case OPT_LONG:
  case OPT_SHORT:
  case OPT_UINT:
  case OPT_ULONG:
  case OPT_USHORT:
  case OPT_FLOAT:
  case OPT_DOUBLE:
    optlib::store_number(value, type, t);
    break;
  case OPT_CHAR:
  case OPT_UCHAR:
    store(value, t[0]);
    break;
  case OPT_STRING:
    store(value, optlib::pool_strdup(t));
    break;
  case OPT_CSTRING:
    optlib::cstring_warning();
    cstring_copy(value, t);
    break;
  default:
    opt_fatal("Invalid type");
  }
}

char *opt_getstrval(void *value, opt_TYPE type) {
  static char buf[80];
  constexpr std::size_t n = sizeof buf;
  buf[0] = '\0';
  if (!in_enum(type) || type == OPT_UNDELIM || type == OPT_UNDELIMC) opt_fatal("opt_getstrval: Undefined o-type");
  if (type == OPT_NUL || !value) return buf;
  switch (type) {
  case OPT_INT:
    std::snprintf(buf, n, "%d", load<int>(value));
    break;
  case OPT_SHORT:
    std::snprintf(buf, n, "%d", load<short>(value));
    break;
  case OPT_LONG:
    std::snprintf(buf, n, "%ld", load<long>(value));
    break;
  case OPT_CHAR:
    std::snprintf(buf, n, "%c", load<char>(value));
    break;
  case OPT_UINT:
    std::snprintf(buf, n, "%u", load<unsigned int>(value));
    break;
  case OPT_USHORT:
    std::snprintf(buf, n, "%u", load<unsigned short>(value));
    break;
  case OPT_ULONG:
    std::snprintf(buf, n, "%lu", load<unsigned long>(value));
    break;
  case OPT_UCHAR:
    std::snprintf(buf, n, "%c", load<unsigned char>(value));
    break;
  case OPT_FLOAT:
    std::snprintf(buf, n, "%g", static_cast<double>(load<float>(value)));
    break;
  case OPT_DOUBLE:
    std::snprintf(buf, n, "%g", load<double>(value));
    break;
  case OPT_TOGGLE:
  case OPT_BOOL:
    std::snprintf(buf, n, "%s", load<int>(value) == 1 ? "+" : "-");
    break;
  case OPT_NEGTOGGLE:
  case OPT_NEGBOOL:
    std::snprintf(buf, n, "%s", load<int>(value) == 1 ? "-" : "+");
    break;
  case OPT_INTLEVEL: {
    const int v = load<int>(value);
    if (v < 0) optlib::fatalf("Invalid (negative) value [v=%d] for OPT_INTLEVEL", v);
    if (v > 9)
      optlib::warningf("Cannot set string for OPT_INTLEVEL v=%d > 9", v); // renders ""
    else
      std::snprintf(buf, n, "%1d", v);
    break;
  }
  case OPT_STRING: {
    const char *s = load<char *>(value);
    std::snprintf(buf, n, "\"%s\"", s ? s : "");
    break;
  }
  case OPT_CSTRING: {
    optlib::cstring_warning();
    // The array may hold 80 characters without a terminator: read no further.
    const char *s = static_cast<const char *>(value);
    std::snprintf(buf, n, "\"%.*s\"", static_cast<int>(strnlen(s, cstring_len)), s);
    break;
  }
  default:
    break;
  }
  return buf;
}

namespace {

// The shortest "%.*g" text, from the usual six digits up to `most`, that reads back as `v`
// through `back`: values "%g" shows whole keep their usual text.
template <class F, class Back> std::string exact_float(F v, int most, Back back) {
  char buf[64];
  for (int digits = 6;; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    const F again = back(std::strtod(buf, nullptr));
    if (digits >= most || again == v || (std::isnan(again) && std::isnan(v))) return buf;
  }
}

} // namespace

std::string optlib::value_text(const void *value, opt_TYPE type) {
  if (!in_enum(type) || type == OPT_UNDELIM || type == OPT_UNDELIMC) opt_fatal("opt_getstrval: Undefined o-type");
  if (type == OPT_NUL || !value) return "";
  switch (type) {
  case OPT_CHAR:
  case OPT_UCHAR: {
    const char c = load<char>(value);
    return c ? std::string(1, c) : std::string();
  }
  case OPT_FLOAT:
    return exact_float(load<float>(value), 9, optlib::narrow_float);
  case OPT_DOUBLE:
    return exact_float(load<double>(value), 17, [](double d) { return d; });
  case OPT_STRING: {
    const char *s = load<char *>(value);
    return s ? s : "";
  }
  case OPT_CSTRING: {
    optlib::cstring_warning();
    const char *s = static_cast<const char *>(value);
    return std::string(s, strnlen(s, cstring_len));
  }
  default:
    // Integers and flags: their renderings are short and whole. A level above 9 has none.
    return opt_getstrval(const_cast<void *>(value), type);
  }
}

bool optlib::array_text(const OptArray_t &a, std::string &text) {
  text.clear();
  switch (a.base_type) {
  case OPT_INT:
  case OPT_SHORT:
  case OPT_LONG:
  case OPT_UINT:
  case OPT_USHORT:
  case OPT_ULONG:
  case OPT_FLOAT:
  case OPT_DOUBLE:
  case OPT_STRING:
  case OPT_CHAR:
  case OPT_UCHAR:
  case OPT_CSTRING:
    break;
  default:
    return false; // no value text sets such an array
  }
  const int count = a.size ? *a.size : 0;
  const char *block = a.value ? static_cast<const char *>(*a.value) : nullptr;
  if (count <= 0 || !block) return true;
  const std::size_t step = element_size(a.base_type);
  for (int k = 0; k < count; ++k) {
    if (k > 0) text += a.delim;
    std::string element = value_text(block + static_cast<std::size_t>(k) * step, a.base_type);
    // An element holding the separator would read back as two.
    std::erase(element, a.delim);
    text += element;
  }
  return true;
}

char *optstrval(int i) {
  if (!valid(i)) {
    static char none[1] = {'\0'};
    return none;
  }
  const Option_t &o = optlist[i];
  return opt_getstrval(o.value, o.type);
}

char *optstrtyp(int i) {
  static char buf[80];
  buf[0] = '\0';
  if (!valid(i)) return buf;
  const Option_t &o = optlist[i];
  const opt_TYPE type = o.array ? o.array->base_type : o.type;
  static const char *const tags[] = {"<NUL>",      "<INT>",    "<SHORT>", "<LONG>",      "<CHAR>",
                                     "<UINT>",     "<USHORT>", "<ULONG>", "<UCHAR>",     "<FLOAT>",
                                     "<DOUBLE>",   "<TOGGLE>", "<BOOL>",  "<NEGTOGGLE>", "<NEGBOOL>",
                                     "<INTLEVEL>", "<STRING>", nullptr,   "<STRING>",    nullptr};
  if (!in_enum(type) || !tags[type]) opt_fatal("usage: undefined o-type");
  std::string tag = tags[type];
  if (o.array) tag.insert(tag.size() - 1, " ARRAY");
  std::snprintf(buf, sizeof buf, "%s", tag.c_str());
  return buf;
}

char *optarray_getstrval(int size, void *array, opt_TYPE type, char delim) {
  if (size <= 0 || !array) return nullptr;
  const std::size_t step = element_size(type);
  std::string joined;
  for (int k = 0; k < size; ++k) {
    if (k > 0) joined += delim;
    joined += opt_getstrval(static_cast<char *>(array) + static_cast<std::size_t>(k) * step, type);
  }
  return optlib::pool_strdup(joined.c_str());
}

namespace {

// The elements of an array option's value text: the parts between separators. A separator
// that ends the text ends the last element; an empty text has none.
std::vector<std::string> array_elements(const char *text, char delim) {
  const std::string s = text ? text : "";
  std::vector<std::string> elements;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t end = s.find(delim, pos);
    if (end == std::string::npos) end = s.size();
    elements.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return elements;
}

} // namespace

void optarray_action(OptArray_t *a, const char *text) {
  if (!a || !a->value || !a->size) return;
  const std::vector<std::string> elements = array_elements(text, a->delim);
  // Only a block the library built is released; an initial array stays the program's.
  optlib::pool_release(*a->value);
  *a->value = nullptr;
  *a->size = 0;
  if (elements.empty()) return;
  const std::size_t step = element_size(a->base_type);
  std::vector<unsigned char> block(elements.size() * step);
  int count = 0;
  for (const std::string &element : elements)
    opt_setvalue(block.data() + static_cast<std::size_t>(count++) * step, a->base_type, element.c_str());
  void *out = optlib::pool_alloc(block.size());
  std::memcpy(out, block.data(), block.size());
  *a->value = out;
  *a->size = count;
}

// ---------------------------------------------------------------- assignment

namespace {

// How a refusal names an option: by its letter and its long name, as far as it has them.
std::string option_label(const Option_t &o) {
  const bool has_long = o.longname && *o.longname;
  if (o.name && has_long) return std::string{'-', o.name} + " (--" + o.longname + ")";
  if (o.name) return std::string{'-', o.name};
  if (has_long) return std::string("--") + o.longname;
  return "argument";
}

template <class T> std::string whole_range() {
  return std::to_string(std::numeric_limits<T>::min()) + " to " + std::to_string(std::numeric_limits<T>::max());
}

template <class T> std::string real_range() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g to %g", -static_cast<double>(std::numeric_limits<T>::max()),
                static_cast<double>(std::numeric_limits<T>::max()));
  return buf;
}

std::string range_of(opt_TYPE type) {
  switch (type) {
  case OPT_INT:
    return whole_range<int>();
  case OPT_SHORT:
    return whole_range<short>();
  case OPT_LONG:
    return whole_range<long>();
  case OPT_UINT:
    return whole_range<unsigned int>();
  case OPT_USHORT:
    return whole_range<unsigned short>();
  case OPT_ULONG:
    return whole_range<unsigned long>();
  case OPT_FLOAT:
    return real_range<float>();
  default:
    return real_range<double>();
  }
}

// A value text of option `o` for a value of type `type`, as the user gave it, whose value that
// type cannot hold is refused rather than stored reduced: true when it fits.
bool value_fits(const Option_t &o, opt_TYPE type, const char *text) {
  if (optlib::number_fits(type, text)) return true;
  optlib::refuse("%s: '%s' is out of range (want %s)", option_label(o).c_str(), text ? text : "",
                 range_of(type).c_str());
  return false;
}

bool elements_fit(const Option_t &o, const char *text) {
  for (const std::string &element : array_elements(text, o.array->delim))
    if (!value_fits(o, o.array->base_type, element.c_str())) return false;
  return true;
}

} // namespace

int opt_action(int i, ARGVECTOR *ag) {
  if (!valid(i)) {
    optlib::warningf("opt_action: invalid number %d\n", i);
    return 0;
  }
  // A hook may register options and move the registry: always index afresh.
  auto entry = [i]() -> Option_t & { return optlist[i]; };
  void *value = entry().value;
  const opt_TYPE type = entry().type;
  switch (type) {
  case OPT_NUL:
    break;
  case OPT_CHAR:
  case OPT_UCHAR:
    store(value, ag_c_advance(ag));
    break;
  case OPT_TOGGLE:
  case OPT_BOOL:
  case OPT_NEGTOGGLE:
  case OPT_NEGBOOL: {
    const int on = (type == OPT_TOGGLE || type == OPT_BOOL) ? 1 : 0;
    const char c = ag_c(ag);
    if (c == '+' || c == '1') {
      store(value, on);
      ag_c_advance(ag);
    } else if (c == '-' || c == '0') {
      store(value, 1 - on);
      ag_c_advance(ag);
    } else if (type == OPT_BOOL || type == OPT_NEGBOOL) {
      store(value, on);
    } else {
      store(value, load<int>(value) == 1 ? 0 : 1);
    }
    break;
  }
  case OPT_INTLEVEL: {
    int v = load<int>(value);
    if (v < INT_MAX) ++v;
    const char c = ag_c(ag);
    if (c >= '0' && c <= '9') {
      v = c - '0';
      ag_c_advance(ag);
    } else if (c == '+') {
      ag_c_advance(ag);
    } else if (c == '-') {
      v = 0;
      ag_c_advance(ag);
    }
    store(value, v);
    break;
  }
  case OPT_STRING: {
    const char *text = argnext(ag);
    if (entry().array && !elements_fit(entry(), text)) return 0;
    auto **slot = static_cast<char **>(value);
    if (entry().invoked > 0) optlib::pool_release(*slot); // only a string the library stored there
    *slot = optlib::pool_strdup(text);
    if (entry().array) optarray_action(entry().array, text);
    break;
  }
  case OPT_CSTRING:
    optlib::cstring_warning();
    cstring_copy(value, argnext(ag));
    break;
  case OPT_INT:
  case OPT_SHORT:
  case OPT_LONG:
  case OPT_UINT:
  case OPT_USHORT:
  case OPT_ULONG:
  case OPT_FLOAT:
  case OPT_DOUBLE: {
    const char *text = argnext(ag);
    if (!value_fits(entry(), type, text)) return 0;
    opt_setvalue(value, type, text);
    break;
  }
  default:
    opt_fatal("opt_delim: don't know this type");
  }
  if (entry().invoked < INT_MAX) ++entry().invoked;
  if (OPT_HOOK hook = entry().hook) {
    switch (hook(value)) {
    case 2:
      if (!opt_menuflag) std::exit(opt_exit_number);
      break;
    case 3:
      opt_quit();
    case 4:
      std::exit(opt_exit_number);
    default:
      break;
    }
  }
  return 1;
}

// ---------------------------------------------------------------- option parsers

int opt_parse_delim(ARGVECTOR *ag) {
  const char c = ag_c_advance(ag);
  const int i = opt_char_number(c);
  if (i < 0) {
    if (opt_refuse_unknown)
      optlib::refuse("unknown option '-%c' (see --help)", c);
    else
      optlib::warningf("%c not a registered option name\n", c);
    return 0;
  }
  return opt_action(i, ag);
}

int opt_parse_longdelim(ARGVECTOR *ag) {
  const char *rest = ag_s(ag);
  if (!rest) return 0;
  const std::string name(rest, std::strcspn(rest, "="));
  for (std::size_t k = 0; k < name.size(); ++k) ag_c_advance(ag);
  if (ag_c(ag) == '=') ag_c_advance(ag);
  const int i = opt_longname_number(name.c_str());
  if (i < 0) {
    if (opt_refuse_unknown)
      optlib::refuse("unknown option '--%s' (see --help)", name.c_str());
    else
      optlib::warningf("%s not a registered option name\n", name.c_str());
    return 0;
  }
  return opt_action(i, ag);
}

int opt_parse_positional(ARGVECTOR *ag) {
  for (int i = 0; i < opt_nreg; ++i)
    if (optlist[i].mode != OPT_DELIMITED && optlist[i].invoked == 0) return opt_action(i, ag);
  return 0;
}
