// Options files (writing with a backup of the previous version, reading line by line) and the
// XML description of the registered options.
#include "opt.h"
#include "opt_lib.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

struct FileCloser {
  void operator()(FILE *f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

const char *or_empty(const char *s) { return s ? s : ""; }

// Options files may read further files; one that (directly or not) reads itself stops here.
constexpr int max_file_depth = 32;
int file_depth = 0;

// Value types written with the letter and the value run together ("-v+"): they take their value
// from the rest of the option's own word.
bool joined_value(opt_TYPE t) {
  return t == OPT_TOGGLE || t == OPT_BOOL || t == OPT_NEGTOGGLE || t == OPT_NEGBOOL || t == OPT_INTLEVEL ||
         t == OPT_CHAR || t == OPT_UCHAR;
}

// A value as a quoted word. A double quote would close the quoted stretch early and a newline
// end the line, so neither can be part of a value read from a file: they are left out, which
// keeps the rest of the line (and the file) reading as written.
std::string quoted(std::string text) {
  std::erase_if(text, [](char c) { return c == '"' || c == '\n' || c == '\0'; });
  return '"' + text + '"';
}

// Levels above 9 have no digit: they are written as 9 and one more naming of the option per
// level above it, while that keeps the line well short of what is read in one piece.
constexpr std::size_t max_level_item = 2000;

// Option `o` with its current value, as the words that set that value when read back. `head`
// is "-c" or "--name=", `gap` what stands between it and a value that is a word of its own.
std::string option_item(const Option_t &o, const std::string &head, const char *gap) {
  if (o.array) {
    std::string text;
    if (!optlib::array_text(*o.array, text)) text = optlib::value_text(o.value, OPT_STRING); // what it was last given
    return head + gap + quoted(text);
  }
  switch (o.type) {
  case OPT_STRING:
  case OPT_CSTRING:
    return head + gap + quoted(optlib::value_text(o.value, o.type));
  case OPT_CHAR:
  case OPT_UCHAR: {
    // The character is the rest of the option's word: a blank one needs the whole word
    // quoted. A quote or a newline cannot be read back and is written as no character.
    std::string c = optlib::value_text(o.value, o.type);
    if (c == "\"" || c == "\n") c.clear();
    if (!c.empty() && optlib::is_ws(c[0])) return '"' + head + c + '"';
    return head + c;
  }
  case OPT_INTLEVEL: {
    int level = 0;
    std::memcpy(&level, o.value, sizeof level);
    if (level <= 9) return head + optlib::value_text(o.value, o.type);
    const std::size_t steps = static_cast<std::size_t>(level) - 9;
    const std::size_t per_step = head.size() + 1;
    if (per_step >= max_level_item || steps > (max_level_item - per_step) / per_step) {
      optlib::value_text(o.value, o.type); // the rendering's warning
      return head + "9";
    }
    std::string item = head + "9";
    for (std::size_t k = 0; k < steps; ++k) item += ' ' + head;
    return item;
  }
  default:
    return head + (joined_value(o.type) ? "" : gap) + optlib::value_text(o.value, o.type);
  }
}

// Ends option line `line` with the description: on the same line when it has at most `room`
// characters and the line stays short enough to be read in one piece, otherwise re-flowed on
// lines of its own. True when it stood on the same line.
bool finish_line(FILE *fp, std::string line, const char *descript, std::size_t room) {
  const std::string d = or_empty(descript);
  if (d.size() <= room && line.size() + 2 + d.size() <= OPT_MAXLINE) {
    std::fprintf(fp, "%s; %s\n", line.c_str(), d.c_str());
    return true;
  }
  // A line too long to be read in one piece ends with the closing quote of its value, so
  // that the reader's cut falls inside the quoted value and the line is read whole.
  if (line.size() > OPT_MAXLINE) line.erase(line.find_last_not_of(' ') + 1);
  std::fprintf(fp, "%s\n", line.c_str());
  const std::string flowed = optlib::justify(d.c_str(), 55, 20, 20, "; ");
  if (!flowed.empty()) // an empty line would end the reading
    std::fprintf(fp, "%s\n", flowed.c_str());
  return false;
}

std::string padded(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// One line of an options file as opt_getline reads it, except that a line whose first
// OPT_MAXLINE characters leave a quoted stretch open is read to its end: that is a value too
// long for one read, which the writer puts last on its line. False when the text of the file
// ends with this line: at the end of the file, at a read error, or at a NUL byte, which no text
// holds (a device that yields NULs for ever, /dev/zero, would otherwise never end).
bool read_line(std::string &line, FILE *fp) {
  line.clear();
  bool in_quotes = false;
  int c;
  while ((c = std::getc(fp)) != '\n') {
    if (c == EOF || c == '\0') return false;
    if (line.size() == OPT_MAXLINE && !in_quotes) {
      opt_warning("Options line too long");
      std::ungetc(c, fp); // the rest is the next line
      return true;
    }
    if (c == '"') in_quotes = !in_quotes;
    line.push_back(static_cast<char>(c));
  }
  return true;
}

// Text as an XML attribute value or element content: the characters of markup as references.
std::string xml_text(const char *s) {
  std::string out;
  for (const char *p = s ? s : ""; *p; ++p) {
    switch (*p) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += *p;
    }
  }
  return out;
}

std::string xml_char(char c) { return xml_text(std::string(1, c).c_str()); }

// Copies the old file into its backup; true when every byte was written and the backup closed.
bool copy_backup(FILE *from, const std::string &backup) {
  File to{std::fopen(backup.c_str(), "w")};
  if (!to) return false;
  std::vector<char> buf(8192);
  std::size_t n;
  bool ok = true;
  while (ok && (n = std::fread(buf.data(), 1, buf.size(), from)) > 0) ok = std::fwrite(buf.data(), 1, n, to.get()) == n;
  ok = ok && !std::ferror(from);
  return std::fclose(to.release()) == 0 && ok;
}

} // namespace

void opt_tofile(FILE *fp) {
  char header[64];
  std::snprintf(header, sizeof header, "Options file created by: [%.30s]", or_empty(opt_program_name));
  std::fprintf(fp, ";%s;\n", header);
  std::fprintf(fp, ";%s;\n", std::string(std::strlen(header), '-').c_str());

  // Laid out as "-%c%-33s  " (joined) or "-%c %-33s ", with every value written whole.
  for (int i = 0; i < opt_nreg; ++i) {
    const Option_t &o = optlist[i];
    if (!o.name || o.type == OPT_NUL || o.mode == OPT_POSITIONAL) continue;
    const bool joined = joined_value(o.type);
    const std::string item = option_item(o, std::string{'-', o.name}, " ");
    const std::string line = joined ? padded(item, 35) + "  " : padded(item, 36) + " ";
    const bool short_descript = finish_line(fp, line, o.descript, 37);
    if (o.longname && *o.longname)
      std::fprintf(fp, short_descript ? "%-37s%c -%c == --%s\n" : "%-20s%c -%c == --%s\n", "", ';', o.name, o.longname);
  }

  for (int i = 0; i < opt_nreg; ++i) {
    const Option_t &o = optlist[i];
    if (o.name || !o.longname || !*o.longname || o.mode == OPT_POSITIONAL || o.type == OPT_NUL || o.hook) continue;
    // "--%s=%-*s": the value padded to 34 less the long name's length, at least 1.
    const std::string head = std::string("--") + o.longname + "=";
    const std::size_t name_len = std::strlen(o.longname);
    const std::size_t field = head.size() + (name_len < 33 ? 34 - name_len : 1);
    const std::string item = option_item(o, head, "");
    std::string line = padded(item, field);
    // A value that fills its field would run into the ';' of a description on the same
    // line and take it (and the words after it) into the option line when read back.
    if (item.size() >= field && std::strlen(or_empty(o.descript)) <= 35) line += ' ';
    finish_line(fp, line, o.descript, 35);
  }
}

int opt_tofname(const char *fname) {
  if (!fname) fname = "";
  if (fname[0] != '%') {
    const std::string name = fname; // fname may be the current name itself
    opt_setstring(&opt_filename, name.c_str());
  }
  const std::string name = or_empty(opt_filename);

  // Keep the previous version. Only an ordinary file is copied: a device or a pipe of that
  // name would never end.
  if (File old{std::fopen(name.c_str(), "r")}) {
    struct stat st {};
    if (::fstat(::fileno(old.get()), &st) == 0 && S_ISREG(st.st_mode)) {
      const std::string backup = name + "~";
      if (copy_backup(old.get(), backup)) std::printf("Options file [%s] has been overwritten\n", backup.c_str());
    }
  }

  File fp{std::fopen(name.c_str(), "w")};
  if (!fp) {
    std::printf("cant open opt file [%s] for writing\n", name.c_str());
    return 0;
  }
  opt_tofile(fp.get());
  const bool written = std::fflush(fp.get()) == 0 && !std::ferror(fp.get());
  if (std::fclose(fp.release()) != 0 || !written) {
    std::printf("error writing opt file [%s]\n", name.c_str());
    return 0;
  }
  return 1;
}

int opt_getline(char *line, FILE *fp) {
  int n = 0;
  int c;
  while ((c = std::getc(fp)) != EOF && c != '\n') {
    if (n == OPT_MAXLINE) {
      opt_warning("Options line too long");
      std::ungetc(c, fp); // the rest is the next line
      break;
    }
    line[n++] = static_cast<char>(c);
  }
  line[n] = '\0';
  line[n + 1] = '\0';
  return n;
}

int opt_fromfname(const char *fname) {
  if (!fname || !*fname) {
    optlib::warningf("%cfile.opt fails to specify file.opt\n", '@');
    return 0;
  }
  const std::string name = fname[0] == '@' ? or_empty(opt_filename) : fname;
  if (file_depth >= max_file_depth) {
    opt_warning("Options files nested too deeply");
    return 0;
  }
  File fp{std::fopen(name.c_str(), "r")};
  if (!fp) return 0;

  const int saved_fileflag = opt_fileflag;
  opt_fileflag = 1;
  ++file_depth;
  // An empty line ends the reading as the end of the text does.
  std::string line;
  for (bool more = true; more;) {
    more = read_line(line, fp.get());
    if (line.empty()) break;
    opt_lineprocess(line.c_str());
  }
  --file_depth;
  opt_fileflag = saved_fileflag;
  return 1;
}

void opt_write_xml_file(FILE *fp) {
  std::fprintf(fp, "<opt-interface program=\"%s\">\n", xml_text(opt_program_name).c_str());
  for (int i = 0; i < opt_nreg; ++i) {
    const Option_t &o = optlist[i];
    std::string type = optstrtyp(i);
    for (char &c : type)
      if (c == '<' || c == '>') c = '"';
    std::fprintf(fp, "  <option type=%s", type.c_str());
    if (o.mode == OPT_POSITIONAL)
      std::fprintf(fp, " mode=\"POSITIONAL\"");
    else if (o.mode == OPT_FLEXIBLE)
      std::fprintf(fp, " mode=\"FLEXIBLE\"");
    std::fprintf(fp, ">\n");
    if (o.name) std::fprintf(fp, "    <short>%s</short>\n", xml_char(o.name).c_str());
    if (o.longname) std::fprintf(fp, "    <long>%s</long>\n", xml_text(o.longname).c_str());
    if (o.descript) std::fprintf(fp, "    <description>%s</description>\n", xml_text(o.descript).c_str());
    if (o.help) std::fprintf(fp, "    <help>%s</help>\n", xml_text(o.help).c_str());
    if (o.array) std::fprintf(fp, "    <array-delimiter>%s</array-delimiter>\n", xml_char(o.array->delim).c_str());
    std::fprintf(fp, "  </option>\n");
  }
  std::fprintf(fp, "</opt-interface>\n");
}
