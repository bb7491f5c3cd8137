// Usage and help text: the usage synopsis, the table of arguments and options, the summary of
// command characters, the help line of one option, and the word-wrapping routine shared with
// the options file and the menu. Everything here writes to standard output.
#include "opt.h"
#include "opt_lib.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lets printf receive "" instead of a null `%s` argument.
const char *or_empty(const char *s) { return s ? s : ""; }

// These are the only separators `justify` knows; \v and \f stay inside words.
bool is_gap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Width and indent of the description column of the usage table.
constexpr int usage_width = 43;
// 38 is the width of " %-20s %-14s  " (1+20+1+14+2), so wrapped description lines line up under
// the first one.
constexpr int usage_indent = 38;

} // namespace

namespace optlib {

// Wraps text into lines and returns it. Runs of space, tab, CR and LF fold to one space. A word
// joins the current line while line + w + 1 < width. Otherwise a newline, `indent` spaces and
// `prefix` begin a new line. Words are never split. For example, with width 10, "abc defgh ij"
// gives "abc defgh" (3+5+1=9) and then "ij" on a new line (9+2+1=12). The `initial` spaces and the
// prefixes do not count toward `line`.
std::string justify(const char *s, int width, int indent, int initial, const char *prefix) {
  std::string out;
  // Null or empty text yields an empty string with no initial indent and no prefix.
  if (!s || !*s) return out;
  out.append(static_cast<std::size_t>(initial > 0 ? initial : 0), ' ');
  if (prefix) out += prefix;
  long line = 0; // characters of words and separating spaces on the current line
  const char *p = s;
  while (*p) {
    while (*p && is_gap(*p)) ++p;
    if (!*p) break;
    const char *start = p;
    while (*p && !is_gap(*p)) ++p;
    const long w = p - start;
    // The +1 counts a separating space even for a line's first word. So on an empty line, a word
    // of width-1 or more characters takes the else branch.
    if (line + w + 1 < width) {
      if (line != 0) {
        out += ' ';
        ++line;
      }
    } else if (line != 0) {
      out += '\n';
      out.append(static_cast<std::size_t>(indent > 0 ? indent : 0), ' ');
      if (prefix) out += prefix;
      line = 0;
    }
    out.append(start, static_cast<std::size_t>(w));
    line += w;
  }
  return out;
}

// Copies the string with its terminator into malloc'd memory that the caller releases with free.
char *heap_copy(const std::string &s, const char *failure) {
  auto *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (!p) opt_fatal(failure);
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

} // namespace optlib

// The same wrapping, returned as a malloc'd C string. Empty or null text still gives a one-byte
// empty string.
char *opt_justify(const char *s, int width, int indent, int initial, const char *prefix) {
  return optlib::heap_copy(optlib::justify(s, width, indent, initial, prefix),
                           "unable to allocate memory for string processing");
}

void short_usage() {
  if (opt_titlestring) std::fputs(opt_titlestring, stdout);
  std::printf("Usage: %s ", or_empty(opt_program_name));
  // Without a registered usage string, the synopsis reads "[options] ".
  std::printf("%s\n", opt_usagestring ? opt_usagestring : "[options] ");
  if (opt_menu_enabled) std::printf("To invoke the menu, type:\n\t%s --menu\n", or_empty(opt_program_name));
}

// Makes two passes over the registry. Arguments are every option not in delimited mode. Options
// skip positional ones and those with neither a short nor a long name. Each header is printed only
// when its first entry is found.
void opt_usage() {
  bool header = false;
  for (int i = 0; i < opt_nreg; ++i) {
    const Option_t &o = optlist[i];
    if (o.mode == OPT_DELIMITED) continue;
    if (!header) {
      std::printf("The arguments are:\n");
      header = true;
    }
    const std::string d = optlib::justify(o.descript, usage_width, usage_indent, 0, nullptr);
    if (o.descript && *o.descript)
      std::printf(" %-20s %-14s  %s\n", or_empty(o.longname), optstrtyp(i), d.c_str());
    else
      std::printf(" %-10s                              %s\n", optstrtyp(i), d.c_str());
  }

  header = false;
  for (int i = 0; i < opt_nreg; ++i) {
    const Option_t &o = optlist[i];
    const bool has_long = o.longname && *o.longname;
    if (o.mode == OPT_POSITIONAL || (!o.name && !has_long)) continue;
    if (!header) {
      std::printf("The options are:\n");
      header = true;
    }
    // A long name over 14 characters overflows its field. Its description then goes on its own
    // following line, indented by usage_indent from the start.
    const bool long_long = has_long && std::strlen(o.longname) > 14;
    std::string d;
    // Flexible options appear in both tables, so the option row points back to the argument row.
    if (o.mode == OPT_FLEXIBLE)
      d = optlib::justify("(See argument description above)", usage_width, usage_indent, 0, nullptr);
    else
      d = optlib::justify(o.descript, usage_width, usage_indent, long_long ? usage_indent : 0, nullptr);
    const char *tag = optstrtyp(i);
    if (!has_long)
      std::printf(" -%c                   %-14s  %s\n", o.name, tag, d.c_str());
    else if (o.name)
      std::printf(" -%c, --%-14s %-14s  %s\n", o.name, o.longname, tag, long_long ? "" : d.c_str());
    else
      std::printf("     --%-14s %-14s  %s\n", o.longname, tag, long_long ? "" : d.c_str());
    if (has_long && long_long) std::printf("%s\n", d.c_str());
  }

  // The program's extra usage text follows a " --" separator line.
  if (opt_additional_usage_fcn) {
    std::printf(" --\n");
    opt_additional_usage_fcn();
  }
}

void long_usage() {
  short_usage();
  opt_usage();
}

void optPrintUsage() { long_usage(); }

// Prints the option's help text, or the unavailable message when no option uses `c` or it has no
// help.
void opt_get_help(char c) {
  const int i = opt_char_number(c);
  if (i >= 0 && optlist[i].help)
    std::printf("%c: %s\n", c, optlist[i].help);
  else
    std::printf("Help unavailable for '%c'\n", c);
}

void opt_help(const char *s) {
  // A single character asks for one option's help.
  if (s && s[0] && !s[1]) {
    opt_get_help(s[0]);
    return;
  }
  // Any longer text has no help.
  if (s && s[0]) {
    std::printf("Help unavailable for: [%s]\n", s);
    return;
  }
  const char *file = or_empty(opt_filename);
  std::printf("\t%c %-20s\n", '-', "Options delimiter");
  std::printf("\t%c %-20s\n", '?', "Help");
  std::printf("\t%c %-20s\n", '=', "Run program and return to menu");
  std::printf("\t%c %-20s\n", '!', "Shell to Operating System");
  // '$' leaves the menu when already inside it, and opens it otherwise.
  std::printf("\t%c %-20s\n", '$', opt_menuflag ? "Exit menu" : "Invoke menu");
  std::printf("\t%c %-20s\n", '+', "Additional options");
  std::printf("\t%c<filename> %-20s [%s]\n", '@', "Get options from file", file);
  // The doubled character reuses the current options file shown in brackets.
  std::printf("\t%c%c %-2s [%s]\n", '@', '@', "Get options from file", file);
  std::printf("\t%c<filename> %-20s\n", '%', "Put options in file");
  std::printf("\t%c%c %-2s [%s]\n", '%', '%', "Put options in file", file);
  std::printf("\t%c %-20s\n", '.', "Quit");
}
