// avfinfo: shows what an AVF file holds and whether it is damaged. It only
// reads: it never writes a file.
//
//   avfinfo [-V] [-s | --json] [-i] file.avf [more files...]
//     -i, --in      the file (also taken as a bare word; more names may follow)
//     -s, --short   one line per file: name, verdict, scans, records, first fault
//     -j, --json    one JSON document, an array of one object per file (keys in
//                   man/avfinfo.1); the predicted repair comes from a dry run of
//                   the repair engine. Not together with -s (status 1).
//     -V, --verify  walk every record forwards and check every signature
//     -q, --quick   build the scan table from the end only
//
// What is checked is described in lib/engine/check.h, the report printed for
// each file in lib/report/report.h. Exit status: the worst of the files'
// statuses: 1 when any is unreadable, else 2 when any is damaged, else 0.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "opt.h"
#include <avf/report.h>

namespace {

char *AvfFile = nullptr;
int Verify = 1; // every record is walked unless -q asks for the index from the end only
int Quick = 0;
int Json = 0;      // --json: one JSON document for all the files
int ShortMode = 0; // -s: one line per file
std::string Usage;

// Words the option processing handed back are more file names, except a word
// beginning with a command character of the option library: avfinfo reads no
// options files, has no menu and no help commands, and such a word is no file
// to check either. A file of such a name is given as ./name or after -i.
bool refuse_command_words(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char c = argv[i][0];
    if (c == '@' || c == '%' || c == '$' || c == '?') {
      std::fprintf(stderr,
                   "avfinfo: unexpected argument '%s': avfinfo reads no options files and has no menu or help "
                   "commands; a file of that name is given as ./%s\n",
                   argv[i], argv[i]);
      return true;
    }
  }
  return false;
}

// Checks every named file, both cores at work when there are several, and
// prints each file's report in the order of the names. The status is the
// worst: 1 when any file is unreadable, else 2 when any is damaged, else 0.
int avfinfo(int argc, char **argv) {
  if (refuse_command_words(argc, argv)) return 1;
  // Either form is for a script; given both, which it wanted is not known.
  if (Json && ShortMode) {
    std::fputs("avfinfo: -s and --json cannot be given together\n", stderr);
    return 1;
  }
  std::vector<std::string> names;
  if (AvfFile && *AvfFile) names.emplace_back(AvfFile);
  for (int i = 1; i < argc; ++i) names.emplace_back(argv[i]);
  if (names.empty()) {
    std::fputs(Usage.c_str(), stderr);
    return avf::CHECK_UNREADABLE;
  }
  std::vector<avf::CheckReport> results(names.size());
  const bool quick = Quick || !Verify;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < names.size();) results[i] = avf::check_file(names[i].c_str(), quick);
  };
  const unsigned cores = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < cores && t < names.size(); ++t) helpers.emplace_back(work);
  work();
  for (std::thread &t : helpers) t.join();

  int worst = avf::CHECK_INTACT;
  if (Json) std::printf("[");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const avf::CheckReport &r = results[i];
    if (Json) {
      std::printf("%s\n  %s", i ? "," : "", r.json.c_str());
    } else if (ShortMode) {
      std::fputs(r.line.c_str(), stdout);
    } else {
      if (i) std::printf("\n");
      std::fflush(stdout);
      std::fputs(r.err.c_str(), stderr);
      std::fputs(r.out.c_str(), stdout);
    }
    if (r.status == avf::CHECK_UNREADABLE)
      worst = avf::CHECK_UNREADABLE;
    else if (r.status == avf::CHECK_DAMAGED && worst != avf::CHECK_UNREADABLE)
      worst = avf::CHECK_DAMAGED;
  }
  if (Json) std::printf("\n]\n");
  return worst;
}

} // namespace

int main(int argc, char **argv) {
  optrega(&AvfFile, OPT_STRING, 'i', "in", "Input AVF File");
  optmode(&AvfFile, OPT_FLEXIBLE);
  optrega(&Verify, OPT_BOOL, 'V', "verify", "Check every record (the default)");
  optrega(&Quick, OPT_BOOL, 'q', "quick", "Index from the end only: checks the structure");
  optrega(&ShortMode, OPT_BOOL, 's', "short", "One line per file");
  optrega(&Json, OPT_BOOL, 'j', "json", "One JSON document for scripts");
  constexpr const char *ARGS = "[-i] InputAvfFile [more files...] [-q (quick)] [-s (short)] [--json]\n";
  Usage = std::string("Usage: ") + (argc > 0 ? argv[0] : "avfinfo") + " " + ARGS;
  optUsage(ARGS); // the option library's help puts "Usage:" and the name before it
  optTitle("Shows what an AVF file holds and whether it is damaged\n");
  optMain(avfinfo);
  // avfinfo only reads: no options file is written or read, and a mistyped
  // option stops it before it checks anything.
  optDisableCommands();
  optRefuseUnknownOptions();
  opt(&argc, &argv);
  return avfinfo(argc, argv);
}
