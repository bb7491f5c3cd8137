// The registry: registration, setters and queries, lookups and release. Values (their sizes,
// storing from text, renderings and tags, arrays, assignment from a cursor) are in opt_value.cpp.
#include "opt.h"
#include "opt_lib.h"

#include <cstring>
#include <memory>
#include <vector>

// Points into the entry vector's storage and is reset by publish() after every registration and by
// opt_free(). A push_back may move that storage, so a pointer or reference taken into optlist
// before a later registration can be left dangling.
Option_t *optlist = nullptr;
// Always equals the vector's size once publish() has run. The lookups below loop over optlist up
// to this count.
int opt_nreg = 0;
// Default separator for array options. Each array registration copies it into its descriptor, and
// optarraydelim(nullptr, c) replaces it.
char opt_array_delim = ',';
// Exit status used by opt_fatal and opt_quit. It is set through optExitNumber.
int opt_exit_number = 0;

namespace {

// What an array option owns besides its entry: the string holder and the descriptor.
struct ArrayAux {
  // The registered entry's value is &holder, so the entry's OPT_STRING variable is this field. It
  // must stay at one address, which is why ArrayAux is held by unique_ptr.
  char *holder = nullptr;
  OptArray_t desc{};
};

// Function-local statics are built on first use, so registering from another file's static
// initializer still finds the vector constructed.
std::vector<Option_t> &entries() {
  static std::vector<Option_t> list;
  return list;
}

std::vector<std::unique_ptr<ArrayAux>> &arrays() {
  static std::vector<std::unique_ptr<ArrayAux>> list;
  return list;
}

// Must follow any change in the vector's size. Otherwise optlist and opt_nreg, which every lookup
// uses, describe stale storage.
void publish() {
  optlist = entries().empty() ? nullptr : entries().data();
  opt_nreg = static_cast<int>(entries().size());
}

bool valid(int i) { return i >= 0 && i < static_cast<int>(entries().size()); }

// Only a block the pool owns is released; any other old pointer is simply overwritten. A null text
// leaves the slot null.
void set_string(char **slot, const char *text) {
  optlib::pool_release(*slot);
  *slot = optlib::pool_strdup(text);
}

} // namespace

// ---------------------------------------------------------------- registration

int optrega(void *value, opt_TYPE type, char name, const char *longname, const char *descript) {
  // Duplicates only warn and are still added. Lookups return the first match, so the earlier entry
  // keeps the name.
  if (name != '\0' && opt_char_number(name) >= 0) optlib::warningf("optrega: Duplicate option name '%c'", name);
  if (longname && *longname && opt_longname_number(longname) >= 0)
    optlib::warningf("optrega: Duplicate option longname \"%s\"", longname);
  // Only OPT_NUL entries, such as optexec's, may have no variable.
  if (!value && type != OPT_NUL) {
    if (name != '\0') optlib::warningf("Name: -%c", name);
    if (longname) optlib::warningf("Name: --%s", longname);
    opt_fatal("optrega: invalid first argument=NULL\n");
  }
  // An entry with a letter or a non-empty long name is delimited. For example, optrega(&x,
  // OPT_INT, '\0', "", d) gives a positional entry.
  opt_MODE mode = (name != '\0' || (longname && *longname)) ? OPT_DELIMITED : OPT_POSITIONAL;
  // Deprecated types are stored as their string types and forced positional, even if a name was
  // given.
  if (type == OPT_UNDELIM) {
    optlib::undelim_warning();
    type = OPT_STRING;
    mode = OPT_POSITIONAL;
  } else if (type == OPT_UNDELIMC) {
    optlib::undelim_warning();
    type = OPT_CSTRING;
    mode = OPT_POSITIONAL;
  }
  if (longname) {
    for (const char *p = longname; *p; ++p)
      if (optlib::is_ws(*p)) optlib::fatalf("invalid longname [%s] contains whitespace\n", longname);
  }
  Option_t o{};
  o.value = value;
  o.type = type;
  o.name = name;
  o.longname = optlib::pool_strdup(longname);
  o.mode = mode;
  o.descript = optlib::pool_strdup(descript);
  o.help = nullptr;
  o.invoked = 0;
  o.hook = nullptr;
  o.array = nullptr;
  // This may reallocate, so publish() must run before anyone reads optlist again.
  entries().push_back(o);
  publish();
  // The new entry is always the last one, so its index is the count minus one.
  return opt_nreg - 1;
}

int optreg(void *value, opt_TYPE type, char name, const char *descript) {
  return optrega(value, type, name, nullptr, descript);
}

int optregcb(void *value, opt_TYPE type, char name, const char *descript) {
  return optrega(value, type, name, nullptr, descript);
}

int optregc(void *value, opt_TYPE type, char name) { return optrega(value, type, name, nullptr, nullptr); }

// The long name doubles as the description.
int optregs(void *value, opt_TYPE type, const char *longname) { return optrega(value, type, '\0', longname, longname); }

int optregp(void *value, opt_TYPE type, const char *longname, const char *descript) {
  // The entry is registered as delimited because it has a long name, then switched to positional.
  const int i = optrega(value, type, '\0', longname, descript);
  optmode_n(i, OPT_POSITIONAL);
  return i;
}

int optregf(void *value, opt_TYPE type, char name, const char *longname, const char *descript) {
  const int i = optrega(value, type, name, longname, descript);
  optmode_n(i, OPT_FLEXIBLE);
  return i;
}

// The entry stores nothing and has no value; invoking it only runs the hook.
int optexec(const char *longname, OPT_HOOK hook, const char *descript) {
  const int i = optrega(nullptr, OPT_NUL, '\0', longname, descript);
  opthook_n(i, hook);
  return i;
}

int optrega_array(int *size, void *value, opt_TYPE type, char name, const char *longname, const char *descript) {
  // The count and the array pointer are written by every assignment: both must exist.
  if (!size || !value) {
    if (name != '\0') optlib::warningf("Name: -%c", name);
    if (longname) optlib::warningf("Name: --%s", longname);
    opt_fatal("optrega: invalid first argument=NULL\n");
  }
  auto aux = std::make_unique<ArrayAux>();
  // value is the address of the program's array pointer. That pointer is read here and replaced
  // later by optarray_action.
  auto **array = static_cast<void **>(value);
  // Renders the current elements with the current separator. For example, {1,2} with ',' gives
  // "1,2". The result is null when the size is zero or less.
  aux->holder = optarray_getstrval(*size, *array, type, opt_array_delim);
  // The array is registered as a plain string option aimed at the holder. opt_action's OPT_STRING
  // case then stores the text and, through the descriptor set below, rebuilds the array.
  const int i = optrega(&aux->holder, OPT_STRING, name, longname, descript);
  // The entry already exists at this point. Unsupported element types only warn, and an unknown
  // type is fatal.
  switch (type) {
  case OPT_INT:
  case OPT_SHORT:
  case OPT_LONG:
  case OPT_UINT:
  case OPT_USHORT:
  case OPT_ULONG:
  case OPT_FLOAT:
  case OPT_DOUBLE:
  case OPT_STRING:
    break;
  case OPT_CSTRING:
  case OPT_UNDELIMC:
    optlib::cstring_warning();
    optlib::undelim_warning();
    optlib::warningf("Undefined behavior for %s array", optstrtyp(i));
    break;
  case OPT_CHAR:
  case OPT_UCHAR:
  case OPT_TOGGLE:
  case OPT_BOOL:
  case OPT_NEGTOGGLE:
  case OPT_NEGBOOL:
  case OPT_INTLEVEL:
  case OPT_UNDELIM:
    optlib::undelim_warning();
    optlib::warningf("Undefined behavior for %s array", optstrtyp(i));
    break;
  case OPT_NUL:
    optlib::warningf("Undefined behavior for %s array", optstrtyp(i));
    break;
  default:
    opt_fatal("opt_getstrval: Undefined o-type");
  }
  aux->desc.value = array;
  aux->desc.size = size;
  aux->desc.base_type = type;
  aux->desc.delim = opt_array_delim;
  // The vector is indexed afresh because optrega may have moved it.
  entries()[static_cast<std::size_t>(i)].array = &aux->desc;
  // Moving the unique_ptr does not move ArrayAux, so the entry's pointers to holder and desc stay
  // valid.
  arrays().push_back(std::move(aux));
  return i;
}

int optreg_array(int *size, void *value, opt_TYPE type, char name, const char *descript) {
  return optrega_array(size, value, type, name, nullptr, descript);
}

int optregcb_array(int *size, void *value, opt_TYPE type, char name, const char *descript) {
  return optrega_array(size, value, type, name, nullptr, descript);
}

int optregc_array(int *size, void *value, opt_TYPE type, char name) {
  return optrega_array(size, value, type, name, nullptr, nullptr);
}

int optregs_array(int *size, void *value, opt_TYPE type, const char *longname) {
  return optrega_array(size, value, type, '\0', longname, longname);
}

int optregp_array(int *size, void *value, opt_TYPE type, const char *longname, const char *descript) {
  const int i = optrega_array(size, value, type, '\0', longname, descript);
  optmode_n(i, OPT_POSITIONAL);
  return i;
}

int optregf_array(int *size, void *value, opt_TYPE type, char name, const char *longname, const char *descript) {
  const int i = optrega_array(size, value, type, name, longname, descript);
  optmode_n(i, OPT_FLEXIBLE);
  return i;
}

// ---------------------------------------------------------------- setters and queries

void optchar_n(int i, char name) {
  if (valid(i)) entries()[static_cast<std::size_t>(i)].name = name;
}
void optchar(void *value, char name) { optchar_n(opt_number(value), name); }

void optlongname_n(int i, const char *longname) {
  if (valid(i)) set_string(&entries()[static_cast<std::size_t>(i)].longname, longname);
}
void optlongname(void *value, const char *longname) { optlongname_n(opt_number(value), longname); }

void optdescript_n(int i, const char *descript) {
  if (valid(i)) set_string(&entries()[static_cast<std::size_t>(i)].descript, descript);
}
void optdescript(void *value, const char *descript) { optdescript_n(opt_number(value), descript); }

void opthelp_n(int i, const char *help) {
  if (valid(i)) set_string(&entries()[static_cast<std::size_t>(i)].help, help);
}
void opthelp(void *value, const char *help) { opthelp_n(opt_number(value), help); }

void opthook_n(int i, OPT_HOOK hook) {
  if (valid(i)) entries()[static_cast<std::size_t>(i)].hook = hook;
}
void opthook(void *value, OPT_HOOK hook) { opthook_n(opt_number(value), hook); }

void optmode_n(int i, opt_MODE mode) {
  if (!valid(i)) return;
  // An out-of-range mode is warned about but still stored.
  if (mode > 2) opt_warning("optmode() was passed an invalid mode");
  entries()[static_cast<std::size_t>(i)].mode = mode;
}
void optmode(void *value, opt_MODE mode) { optmode_n(opt_number(value), mode); }

int optinvoked_n(int i) { return valid(i) ? entries()[static_cast<std::size_t>(i)].invoked : 0; }
int optinvoked(void *value) { return optinvoked_n(opt_number(value)); }

void optarraydelim_n(int i, char delim) {
  if (!valid(i)) return;
  Option_t &o = entries()[static_cast<std::size_t>(i)];
  OptArray_t *a = o.array;
  // Entries that are not arrays, and arrays that already use this separator, are left unchanged.
  if (!a || a->delim == delim) return;
  a->delim = delim;
  // The holder text is rebuilt only when elements exist. For example, "1,2" becomes "1;2" after
  // switching to ';'. An empty array keeps its old text.
  if (*a->size > 0) {
    char *fresh = optarray_getstrval(*a->size, *a->value, a->base_type, delim);
    // For an array entry, o.value is &aux->holder, as set at registration.
    auto **holder = static_cast<char **>(o.value);
    optlib::pool_release(*holder);
    *holder = fresh;
  }
}

void optarraydelim(void *value, char delim) {
  if (value) {
    optarraydelim_n(opt_number(value), delim);
    return;
  }
  // A null variable means all entries: the default changes for later registrations, and each
  // existing array is rewritten.
  opt_array_delim = delim;
  for (int i = 0; i < opt_nreg; ++i) optarraydelim_n(i, delim);
}

void optExitNumber(int n) { opt_exit_number = n; }

void opt_free() {
  for (Option_t &o : entries()) {
    optlib::pool_release(o.longname);
    optlib::pool_release(o.help);
    optlib::pool_release(o.descript);
    // Array entries are always registered as OPT_STRING, so this releases each holder's text.
    if (o.array && o.type == OPT_STRING) optlib::pool_release(*static_cast<char **>(o.value));
  }
  entries().clear();
  // Destroys the descriptors that entries pointed to, after those entries are already gone.
  // publish() then sets optlist to null and the count to zero.
  arrays().clear(); // the holders and descriptors
  publish();
  opt_freestrings();
}

// ---------------------------------------------------------------- lookups

int opt_char_number(char name) {
  if (name == '\0') return -1; // NUL means "no one-letter name": it never names an entry
  for (int i = 0; i < opt_nreg; ++i)
    if (optlist[i].name == name) return i;
  return -1;
}

int opt_longname_number(const char *longname) {
  // A null or empty long name never matches, and entries registered without a long name are
  // skipped.
  if (!longname || !*longname) return -1;
  for (int i = 0; i < opt_nreg; ++i)
    if (optlist[i].longname && *optlist[i].longname && std::strcmp(optlist[i].longname, longname) == 0) return i;
  return -1;
}

int opt_number(const void *value) {
  for (int i = 0; i < opt_nreg; ++i) {
    if (optlist[i].value == value) return i;
    // An array entry is also found by the address of the program's array pointer, so optchar(&arr,
    // c) reaches it. The first match is returned.
    if (optlist[i].array && optlist[i].array->value == value) return i;
  }
  return -1;
}
