#include "output_option.h"

#include <cstdio>
#include <cstdlib>

#include "opt.h"
#include "textf.h"

namespace toolio {

namespace {

char *OutFile = nullptr;
const char *DefaultName = "";
int GivenOnCommandLine = 0;
std::string FirstGiven;

// Refused as the option library refuses a value it cannot take: one line
// naming the program and the option, status 1, before anything is opened.
[[noreturn]] void refuse(const std::string &text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: -o (--out): %s\n", opt_program_name && *opt_program_name ? opt_program_name : "opt",
               text.c_str());
  std::exit(1);
}

int check_given(void *value) {
  if (opt_fileflag || opt_menuflag) return 0;
  const std::string name = *static_cast<char **>(value) ? *static_cast<char **>(value) : "";
  // The option library hands an -o at the end of the line an empty name, and
  // `-o -i in.avf` the word "-i": either way the name was left out.
  if (name.empty()) refuse("needs a file name");
  if (name[0] == '-') refuse("needs a file name, not '" + name + "'");
  if (++GivenOnCommandLine > 1) refuse("given twice ('" + FirstGiven + "' and '" + name + "')");
  FirstGiven = name;
  return 0;
}

} // namespace

void register_output_option(const char *default_name) {
  DefaultName = default_name;
  optrega(&OutFile, OPT_STRING, 'o', "out", "Output AVF File");
  opthook(&OutFile, check_given);
}

const char *output_name() { return OutFile && *OutFile ? OutFile : DefaultName; }

std::string output_refusal(const std::string &line, int error) {
  if (!(OutFile && *OutFile) || error == 0 || line.empty() || line.back() != '\n') return line;
  return line.substr(0, line.size() - 1) + ": " + avf::system_text(error) + "\n";
}

} // namespace toolio
