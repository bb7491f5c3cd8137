// The two ways a run's output is named, for the tests of what a run does to
// its output: the program's own name in the folder it runs in, or a name
// given with -o in another folder. Each such test runs under both, so every
// rule that guards the output is seen to hold for either.
#ifndef AVF_TESTS_OUTPUT_NAMES_H
#define AVF_TESTS_OUTPUT_NAMES_H

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace e2e {

struct OutputName {
  const char *label; // names the naming in a test's name
  bool given;        // -o names the output
  std::string folder = "results";

  // A case's test name under this naming: the program's own name keeps the
  // case's name as it was before -o.
  std::string suffix() const { return given ? std::string("_") + label : std::string(); }
  // The same naming with the output in `f` (when -o names it).
  OutputName in(const std::string &f) const {
    OutputName o = *this;
    o.folder = f;
    return o;
  }
  // The output's file name, of avfmerge's output or avfmend's.
  std::string file(bool merge) const {
    if (given) return merge ? "merged.avf" : "mended.avf";
    return merge ? "avfmerge_out.avf" : "avfmend_out.avf";
  }
  // The output as the program is told it and names it, from where it runs.
  std::string path(bool merge) const { return given ? folder + "/" + file(merge) : file(merge); }
  // The output's folder, from where the program runs.
  std::string where() const { return given ? folder : ""; }
  // A path from where the program runs, as a link in the output's folder
  // reaches it (the folder is one level down).
  std::string from_output_folder(const std::string &p) const { return given ? "../" + p : p; }
  // The start of the output's temporary names.
  std::string temp_prefix(bool merge) const { return "." + file(merge) + "."; }
  // `args` with the output's name put first.
  std::vector<std::string> with(bool merge, std::vector<std::string> args) const {
    if (given) args.insert(args.begin(), {"-o", path(merge)});
    return args;
  }
  // Makes the output's folder in `s`.
  void prepare(const Scratch &s) const {
    if (given) std::filesystem::create_directories(s.path(folder));
  }
};

inline void PrintTo(const OutputName &o, std::ostream *os) { *os << o.label; }

inline const std::vector<OutputName> &output_names() {
  static const std::vector<OutputName> all = {{"OwnName", false}, {"NamedOutput", true}};
  return all;
}

// `text` with every "{out}" replaced by `out`.
inline std::string with_out(std::string text, const std::string &out) {
  for (std::size_t at = text.find("{out}"); at != std::string::npos; at = text.find("{out}", at + out.size()))
    text.replace(at, 5, out);
  return text;
}

} // namespace e2e

#endif
