// The output's name: -o (--out), or the program's own name in the current
// folder when -o is not given.
//
// -o is an option like the program's others, so it is also read from
// options files and set in the menu. Only on the command line is it held to
// one file name given once: there a second -o, or an -o whose name is empty or
// is the next option (`-o -i in.avf`), says the user meant something else, and
// the output is what a run replaces. An options file that `%` wrote for a run
// without -o holds it empty, which stands for the default name.
#ifndef AVF_OUTPUT_OPTION_H
#define AVF_OUTPUT_OPTION_H

#include <string>

namespace toolio {

// Registers -o with the option library; `default_name` is the output when it
// is not given.
void register_output_option(const char *default_name);

// The output: the name -o gave, or the default name.
const char *output_name();

// What the program says of an output it cannot create: `line`, its own text
// naming the output, as it stands for the default name; for a name -o gave,
// the system's reason for `error` (errno) is added to the line, since a path
// of the user's can fail in ways the current folder does not (a missing
// folder, a file where a folder should be).
std::string output_refusal(const std::string &line, int error);

} // namespace toolio

#endif
