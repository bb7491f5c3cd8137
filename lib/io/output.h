// The output file of a run, replaced only when the run has something to put
// in its place.
//
// The output is written under a temporary name in its own directory and
// renamed onto its name when the run ends, so a run that is killed, or that
// fails before it writes anything, leaves the previous output exactly as it
// was. A run that ends after it has written something leaves what it wrote
// under the output's name, unless writing itself failed: a file that could
// not be written whole never replaces the previous output.
//
// An output name that stands for something other than a regular file (a
// device such as /dev/full, a pipe) is written in place: nothing could be
// renamed onto it. A symbolic link to a regular file is followed, and the
// file it names is replaced.
//
//   avf::Output out;
//   if (!out.open("night.avf")) ...          // cannot be created: errno says why
//   std::fwrite(bytes, 1, n, out.get());
//   if (!out.finish()) ...                   // not written whole: the previous file stays
#ifndef AVF_OUTPUT_H
#define AVF_OUTPUT_H

#include <cstdio>
#include <string>

namespace avf {

class Output {
public:
  Output() = default;
  ~Output() { finish(); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // For programs: a run ended by any signal whose default action ends the
  // process (where that action is still the default: SIGINT, SIGTERM, SIGPIPE,
  // SIGXFSZ, SIGUSR1, ...) removes the temporary file of every output being
  // written, and one that calls exit() while writing leaves what it wrote, as
  // if it had finished; outputs other threads are writing then are removed.
  // The first 64 outputs alive at once are looked after; any more are not.
  static void finish_on_exit_and_signals();

  // Creates the output for `name` (not yet under that name). False when it
  // cannot be, with errno saying why: the name is a directory or a file we
  // may not write, or its directory takes no new file.
  bool open(const char *name);
  // The stream, unbuffered: whatever is written to it is in the file at once.
  std::FILE *get() const { return file_; }

  // Ends the output: closes it and, when anything was written and the close
  // succeeded, renames it onto its name; an empty output, or one whose last
  // flush or close failed, is removed and the previous file stays. False when
  // a write, the close or the rename failed. Called again, or from the
  // destructor or at process exit, it does nothing more.
  bool finish();

  // Ends an output that could not be written whole (a full disk, an I/O
  // error): it is removed and the previous file stays exactly as it was. An
  // output written in place (a device, a pipe) is only closed.
  void discard();

  // How a run ends its output, the one way every face of the library ends
  // one (the programs, the path-based calls, the Python package): after a
  // write error it is discarded; otherwise it is finished. The run's status
  // stays, but a run that succeeded and whose output could not be finished
  // fails (1).
  struct RunEnd {
    int status = 0;
    bool finish_failed = false; // finishing failed (the run had not stopped on a write error)
    bool written = false;       // the output's name now holds what the run wrote
  };
  RunEnd end_run(int status, bool write_error);

private:
  void forget();              // no longer among the outputs the exit and signal handlers look after
  std::FILE *file_ = nullptr; // unbuffered; closed by finish or discard
  std::string name_;          // the name the output replaces
  std::string temp_;          // where it is written meanwhile; empty when in place
  int slot_ = -1;             // its place among those outputs; -1 when none
};

} // namespace avf

#endif
