#include "output.h"

#include "recio.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace avf {

namespace {

// ---- The outputs being written, for the exit and signal handlers ----
//
// A table of fixed size, so that a signal handler can read it without a lock
// or an allocation. Each slot's temporary name is guarded by a sequence
// number: odd while the slot holds no name to remove (free, or its name being
// written), even while it does. The handler copies a name and removes the
// file only when it read the same even number before and after the copy, so
// a name rewritten under it is never used. Slots are taken and given back
// under a mutex the handler never takes; their owner and thread are read only
// under it.
//
// Registering and a signal race in two places. Between creating the file and
// publishing its name, the creating thread holds the handled signals blocked:
// one sent to it, or to a process whose other threads all block it too (a
// single-threaded program), waits until the name is published and is then
// handled with the name in the table. One delivered meanwhile to another
// thread of the process finds no name yet, and that temporary file stays
// behind. The name is published only once the file exists: publishing first
// could remove a file of the same name that another process made meanwhile.
// After a rename onto the output's name the name is withdrawn: a signal in
// between removes a name that no longer exists, which changes nothing.

constexpr int LIVE_OUTPUTS = 64;

struct Slot {
  std::atomic<unsigned> seq{1};
  std::atomic<char> temp[PATH_MAX + 1];
  Output *owner = nullptr; // under the mutex; null when free
  std::thread::id thread;  // that opened the output
};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<char>::is_always_lock_free,
              "the signal handler reads the table with no lock");

std::mutex slots_mutex;
Slot slots[LIVE_OUTPUTS];

// Takes a free slot for `owner` and publishes its temporary name; -1 when
// every slot is taken (the output is then left out of the clean-up).
int publish(Output *owner, const std::string &temp) {
  int i = 0;
  {
    std::lock_guard<std::mutex> lock(slots_mutex);
    while (i < LIVE_OUTPUTS && slots[i].owner) ++i;
    if (i == LIVE_OUTPUTS) return -1;
    slots[i].owner = owner;
    slots[i].thread = std::this_thread::get_id();
  }
  // The number is odd here. Every access to the table is sequentially
  // consistent: a handler that sees any new byte sees the number changed.
  Slot &s = slots[i];
  for (std::size_t k = 0; k <= temp.size(); ++k) s.temp[k] = temp[k];
  ++s.seq;
  return i;
}

void withdraw(int i) {
  if (i < 0) return;
  ++slots[i].seq;
  std::lock_guard<std::mutex> lock(slots_mutex);
  slots[i].owner = nullptr;
}

// Removes the temporary file of every output still being written. Safe in a
// signal handler: atomic loads and unlink only.
void remove_temporaries() {
  for (Slot &s : slots) {
    const unsigned before = s.seq;
    if (before % 2 != 0) continue;
    char name[PATH_MAX + 1];
    std::size_t k = 0;
    for (; k < PATH_MAX && (name[k] = s.temp[k]) != '\0'; ++k) {
    }
    name[k] = '\0';
    if (s.seq == before) unlink(name);
  }
}

// An interrupted or terminated run removes its half-written files; the
// previous outputs were never touched.
void remove_temp_and_die(int sig) {
  remove_temporaries();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// A run that ends the process from deeper down (exit inside a library call)
// still leaves what it wrote under the output's name. Outputs that other
// threads are still writing are removed, as a signal removes them: finishing
// them would race with their writers.
void finish_at_exit() {
  std::vector<Output *> mine;
  {
    std::lock_guard<std::mutex> lock(slots_mutex);
    for (Slot &s : slots)
      if (s.owner && s.thread == std::this_thread::get_id()) mine.push_back(s.owner);
  }
  for (Output *o : mine) o->finish();
  remove_temporaries();
}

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

// The terminating signals held on this thread while it lives.
class SignalsHeld {
public:
  SignalsHeld() {
    static const sigset_t held = [] {
      sigset_t set;
      sigemptyset(&set);
      for (int sig : terminating_signals()) sigaddset(&set, sig);
      return set;
    }();
    pthread_sigmask(SIG_BLOCK, &held, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
  sigset_t old_;
};

void install_handlers() {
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

// A name for the six X at the end of `pattern`, from the system's random
// bytes, or failing those from the clock, the thread and the attempt.
void fill_unique(std::string &pattern, int attempt) {
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long v = 0;
  if (getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    v = static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(ts.tv_sec) << 30) ^
        (static_cast<unsigned long long>(getpid()) << 40) ^ std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
        (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ull);
  }
  for (std::size_t k = pattern.size() - 6; k < pattern.size(); ++k, v /= 62) pattern[k] = LETTERS[v % 62];
}

// Creates a new file for `pattern`, whose last six characters (X) are
// replaced as mkstemp replaces them. Unlike mkstemp it creates the file with
// `mode`, to which the process's file-creation mask applies as to any new
// file: knowing the mask otherwise means setting it, for every thread.
int create_unique(std::string &pattern, mode_t mode) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fill_unique(pattern, attempt);
    const int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

} // namespace

void Output::finish_on_exit_and_signals() {
  static std::once_flag once;
  std::call_once(once, install_handlers);
}

bool Output::open(const char *name) {
  finish();
  std::string target = name;
  bool existing = false;
  mode_t mode = 0666; // a new file: the file-creation mask applies
  struct stat st;
  if (stat(name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISREG(st.st_mode)) { // a device or a pipe: written where it is
      file_ = std::fopen(name, "wb");
      if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
      name_ = target;
      return file_ != nullptr;
    }
    if (access(name, W_OK) != 0) return false; // a protected output stays protected
    existing = true;
    mode = st.st_mode & 01777; // never the set-user-ID or set-group-ID bits
    struct stat lst;
    if (lstat(name, &lst) == 0 && S_ISLNK(lst.st_mode)) {
      char real[PATH_MAX];
      if (!realpath(name, real)) return false;
      target = real;
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name is 8 characters longer: an output whose name is near
  // the longest a directory takes must not fail for its temporary name alone.
  if (base.size() > NAME_MAX - 8 && base.size() <= NAME_MAX) base.resize(NAME_MAX - 8);
  std::string temp = dir + "." + base + ".XXXXXX";
  if (temp.size() > PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }

  SignalsHeld held; // until the name is published: a signal here would leave the file behind
  const int fd = create_unique(temp, existing ? 0600 : mode);
  if (fd < 0) return false;
  std::FILE *f = !existing || fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    const int why = errno;
    ::close(fd);
    unlink(temp.c_str());
    errno = why;
    return false;
  }
  std::setvbuf(f, nullptr, _IONBF, 0); // whole records and runs only, as open_stream gives them
  file_ = f;
  name_ = target;
  temp_ = temp;
  slot_ = publish(this, temp);
  return true;
}

bool Output::finish() {
  if (!file_) return true;
  struct stat st;
  const bool wrote = fstat(fileno(file_), &st) == 0 && st.st_size > 0;
  // A close that fails (a full disk found at the last flush) means the file
  // is not whole: it must not replace the previous output.
  File closing(std::exchange(file_, nullptr), nullptr);
  bool ok = close_output(closing);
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
  std::fclose(std::exchange(file_, nullptr));
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  forget();
}

void Output::forget() { withdraw(std::exchange(slot_, -1)); }

Output::RunEnd Output::end_run(int status, bool write_error) {
  RunEnd end;
  end.status = status;
  if (write_error) {
    discard(); // an output not written whole never replaces the previous one
    return end;
  }
  const std::string name = name_;
  if (!finish()) {
    end.finish_failed = true;
    if (status == 0) end.status = 1;
    return end;
  }
  struct stat st;
  end.written = !name.empty() && stat(name.c_str(), &st) == 0;
  return end;
}

} // namespace avf
