// Every way into a file opens it by one rule: only a regular file is read,
// and nothing waits on the name. A FIFO would hold an open until something
// writes to it, a directory reads as nothing; each is refused at once, with
// the system's reason where the caller gives one. The programs say what the
// format's tools have always said of an input they cannot open ("Cannot
// open NAME", avfinfo its reason); the calls raise with the reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "check.h"
#include "error.h"
#include "reader.h"
#include "run.h"
#include "tool_runner.h"

using e2e::Result;
using e2e::Scratch;

namespace {

struct Input {
  const char *name;
  const char *reason; // what the system says of it, as the calls give it
  std::function<void(const Scratch &, const std::string &)> make;
};

const std::vector<Input> &inputs() {
  static const std::vector<Input> all = {
      {"fifo.avf", "not a regular file", [](const Scratch &, const std::string &p) { mkfifo(p.c_str(), 0600); }},
      {"dir.avf", "Is a directory", [](const Scratch &, const std::string &p) { mkdir(p.c_str(), 0700); }},
      {"none.avf", "No such file or directory", [](const Scratch &, const std::string &) {}},
      {"locked.avf", "Permission denied",
       [](const Scratch &s, const std::string &p) {
         e2e::avfgen(s, {"-o", p, "-n", "1", "-r", "1"});
         chmod(p.c_str(), 0);
       }},
  };
  return all;
}

// Root reads a file whatever its mode: the case of no permission needs another user.
bool skipped(const Input &in) { return std::string(in.name) == "locked.avf" && geteuid() == 0; }

// Runs `call`, and fails the test when it is still waiting after a long
// while: it then opens the FIFO for writing, which lets a caller that waits
// on it go on, so that the test ends.
template <typename F> void within_limit(const std::string &fifo, F call) {
  auto pending = std::async(std::launch::async, call);
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "waited on " << fifo;
  }
  pending.get();
}

// The message of the avf::Error that `call` throws, with its code.
template <typename F> std::string error_of(F call, avf::ErrorCode &code) {
  try {
    call();
  } catch (const avf::Error &e) {
    code = e.code();
    return e.what();
  }
  return "(no error)";
}

TEST(NonRegularInput, EveryCallerRefusesAtOnceWithTheReason) {
  for (const Input &in : inputs()) {
    if (skipped(in)) continue;
    SCOPED_TRACE(in.name);
    Scratch s;
    ASSERT_EQ(0, e2e::avfgen(s, {"-o", "good.avf", "-n", "1", "-r", "2"}).status);
    const std::string path = s.path(in.name).string(), good = s.path("good.avf").string();
    in.make(s, path);
    const std::string fifo = s.path("fifo.avf").string();

    // The programs: status 1, and an output of before kept as it was. `timeout` keeps a program
    // that waits from holding the test.
    const fixture::Bytes previous = {'o', 'l', 'd'};
    s.write("avfmerge_out.avf", previous);
    within_limit(fifo, [&] {
      const Result mend = s.run("timeout", {"30", AVFMEND_PATH, "-i", in.name});
      EXPECT_EQ(1, mend.status) << mend.err;
      EXPECT_EQ(std::string("Cannot open ") + in.name + "\n", mend.err);
      EXPECT_FALSE(s.exists("avfmend_out.avf"));
      const Result merge = s.run("timeout", {"30", AVFMERGE_PATH, "-i", std::string("good.avf,") + in.name});
      EXPECT_EQ(1, merge.status) << merge.err;
      EXPECT_NE(std::string::npos, merge.err.find(std::string("Cannot open ") + in.name + "\n")) << merge.err;
      EXPECT_TRUE(s.read("avfmerge_out.avf") == previous);
      const Result info = s.run("timeout", {"30", AVFINFO_PATH, in.name});
      EXPECT_EQ(1, info.status) << info.err;
      if (std::string(in.name) != "dir.avf") { // a folder is named as one, with how to check its files
        EXPECT_EQ(std::string("avfinfo: cannot open ") + in.name + ": " + in.reason + "\n", info.err);
      }
    });

    // The calls: avf::Error CannotOpen, with the path and the reason.
    within_limit(fifo, [&] {
      avf::ErrorCode code = avf::ErrorCode::BadArgument;
      EXPECT_EQ("cannot open " + path + ": " + in.reason, error_of([&] { avf::Reader r(path); }, code));
      EXPECT_EQ(avf::ErrorCode::CannotOpen, code);
      code = avf::ErrorCode::BadArgument;
      EXPECT_EQ("cannot open " + path + ": " + in.reason,
                error_of([&] { avf::repair(path, s.path("out.avf").string()); }, code));
      EXPECT_EQ(avf::ErrorCode::CannotOpen, code);
      code = avf::ErrorCode::BadArgument;
      EXPECT_EQ("cannot open " + path + ": " + in.reason, error_of(
                                                              [&] {
                                                                avf::merge({good, path}, s.path("out.avf").string());
                                                              },
                                                              code));
      EXPECT_EQ(avf::ErrorCode::CannotOpen, code);
      EXPECT_FALSE(s.exists("out.avf"));
      const avf::CheckResult r = avf::check(path);
      EXPECT_EQ(avf::CheckFailure::CannotOpen, r.failure);
      EXPECT_EQ(in.reason, r.failure_detail);
    });
  }
}

} // namespace
