// Option lines processed against the registrations of avfmend and of
// avfmerge in turn, each time in a fresh registry with the variables at their
// defaults. Lines that would end the process or wait for a terminal are not
// processed: the options-file commands ('@' reads any file named, '%' writes
// one and quits), the menu ('$', "--menu") and the reserved names that print
// and quit ("--help", "--xml-opt-interface", "--optVersion", "--version").
// No main or run function is registered, so '=' never starts a run; '!' and
// '.' are commands only inside the menu. A number an int cannot hold ends the
// process too (status 1), so lines that may hold one are not processed either.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "opt.h"
#include "opt_lib.h"

namespace {

// Ten digits in a row, an exponent, a hexadecimal number or an infinity: what
// a number beyond an int needs (this passes over many that fit as well).
bool may_hold_a_large_number(const std::string &line) {
  std::string lower;
  for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("0x") != std::string::npos || lower.find("inf") != std::string::npos) return true;
  int digits = 0;
  for (std::size_t k = 0; k < lower.size(); ++k) {
    const bool digit = std::isdigit(static_cast<unsigned char>(lower[k]));
    digits = digit ? digits + 1 : 0;
    if (digits >= 10) return true;
    if (lower[k] == 'e' && k > 0 && (std::isdigit(static_cast<unsigned char>(lower[k - 1])) || lower[k - 1] == '.'))
      return true;
  }
  return false;
}

bool harmless(const std::string &line) {
  if (line.find_first_of("@%$") != std::string::npos) return false;
  if (may_hold_a_large_number(line)) return false;
  for (const char *name : {"--help", "--xml-opt-interface", "--optVersion", "--version", "--menu"})
    if (line.find(name) != std::string::npos) return false;
  return true;
}

// Strings the library stored in a scalar option stay its own after opt_free;
// they are given back here so that a long run does not grow.
void release_string(char *&s) {
  optlib::pool_release(s);
  s = nullptr;
}
void release_strings(char **&v, int &n) {
  if (v)
    for (int i = 0; i < n; ++i) optlib::pool_release(v[i]);
  optlib::pool_release(v);
  v = nullptr;
  n = 0;
}

void mend_line(const char *line) {
  char *in = nullptr;
  int max_scan = 64, eat = 0, verbose = 0;
  optrega(&in, OPT_STRING, 'i', "in", "Input AVF File");
  optrega(&max_scan, OPT_INT, 'm', "maxscans", "Max no of scans");
  optrega(&eat, OPT_INT, 'e', "eat", "Records to eat");
  optrega(&verbose, OPT_INT, 'v', "verbose", "verbose");
  optUsage("Usage: avfmend -i InputAvfFile [-m (maxscans)][-e (eat)][-v (verbose)]\n");
  optTitle("\"Cleans\" up format errors AVF Files\n");
  opt_lineprocess(line);
  opt_free();
  release_string(in);
}

void merge_line(const char *line) {
  char **in = nullptr;
  int files = 0;
  optrega_array(&files, &in, OPT_STRING, 'i', "in", "Input AVF Files");
  optUsage("Usage: avfmerge -i InputAvfFile1[,File2[,File3...]\n");
  optTitle("Combines AVF files\n");
  opt_lineprocess(line);
  opt_free();
  release_strings(in, files);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string line(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  if (!harmless(line)) return 0;
  mend_line(line.c_str());
  merge_line(line.c_str());
  return 0;
}
