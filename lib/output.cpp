#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace avf {

namespace {

// The one output of the process that is still being written, for the exit
// handler and the signal handlers.
Output *active = nullptr;
char active_temp[PATH_MAX + 1];

// An interrupted or terminated run removes its half-written file; the
// previous output was never touched.
extern "C" void remove_temp_and_die(int sig) {
  if (active_temp[0]) unlink(active_temp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// A run that ends the process from deeper down (exit inside a library call)
// still leaves what it wrote under the output's name.
extern "C" void finish_at_exit() {
  if (active) active->finish();
}

} // namespace

namespace {

// Every signal whose default action ends the process: a run that a closed
// pipe (SIGPIPE), a file-size limit (SIGXFSZ), a timer or a user's signal
// ends must not leave its temporary file behind any more than an interrupt.
std::vector<int> terminating_signals() {
  std::vector<int> sigs = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
                           SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
  sigs.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  sigs.push_back(SIGPWR);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}

} // namespace

void Output::finish_on_exit_and_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(finish_at_exit);
  for (int sig : terminating_signals()) {
    struct sigaction old {};
    // Signals a caller chose to ignore or catch stay as they were.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_die;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

namespace {

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

} // namespace

bool Output::open(const char *name) {
  finish();
  std::string target = name;
  mode_t mode = creation_mode();
  struct stat st;
  if (stat(name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return false;
    if (!S_ISREG(st.st_mode)) { // a device or a pipe: written where it is
      file_ = open_stream(name, "wb", false);
      name_ = target;
      return static_cast<bool>(file_);
    }
    if (access(name, W_OK) != 0) return false; // a protected output stays protected
    mode = st.st_mode & 01777;                 // never the set-user-ID or set-group-ID bits
    struct stat lst;
    if (lstat(name, &lst) == 0 && S_ISLNK(lst.st_mode)) {
      char real[PATH_MAX];
      if (!realpath(name, real)) return false;
      target = real;
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  if (temp.size() > PATH_MAX) return false;

  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  std::FILE *f = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    ::close(fd);
    unlink(temp.c_str());
    return false;
  }
  std::setvbuf(f, nullptr, _IONBF, 0); // whole records and runs only, as open_stream gives them
  file_ = File(f, nullptr);
  name_ = target;
  temp_ = temp;
  std::memcpy(active_temp, temp.c_str(), temp.size() + 1);
  active = this;
  return true;
}

bool Output::finish() {
  if (!file_) return true;
  struct stat st;
  const bool wrote = fstat(fileno(file_.get()), &st) == 0 && st.st_size > 0;
  // A close that fails (a full disk found at the last flush) means the file
  // is not whole: it must not replace the previous output.
  bool ok = close_output(file_);
  if (!temp_.empty()) {
    const bool replace = ok && wrote;
    if (!replace || std::rename(temp_.c_str(), name_.c_str()) != 0) {
      unlink(temp_.c_str());
      if (replace) ok = false; // a rename that failed loses the run's output
    }
    temp_.clear();
  }
  forget();
  return ok;
}

void Output::discard() {
  if (!file_) return;
  file_.close();
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  forget();
}

void Output::forget() {
  if (active == this) {
    active = nullptr;
    active_temp[0] = '\0';
  }
}

} // namespace avf
