// The library's one message channel: by default the standard error stream,
// or, for a scope, the caller's text, with nothing written to fd 2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "avf.h"
#include "diag.h"
#include "fixture.h"
#include "tempfile.h"

namespace {

// Everything written to file descriptor 2 while it lives.
class Fd2Recorder {
public:
  Fd2Recorder() {
    std::fflush(stderr);
    saved_ = dup(2);
    fd_ = open(file_.path().c_str(), O_WRONLY | O_TRUNC);
    dup2(fd_, 2);
  }
  ~Fd2Recorder() { restore(); }
  std::string finish() {
    restore();
    auto b = file_.read();
    return std::string(b.begin(), b.end());
  }

private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(fd_);
    saved_ = -1;
  }
  fixture::TempFile file_;
  int saved_ = -1, fd_ = -1;
};

// A global header read that fails: the reader's exact texts.
int read_junk_header() {
  fixture::TempFile junk(fixture::Bytes(100, 'j'));
  auto f = junk.open();
  auto info = std::make_unique<AvfInfo>();
  return get_avf_hdr(f.get(), info.get());
}

TEST(Messages, CapturedForAScopeWithNothingOnFd2) {
  Fd2Recorder fd2;
  std::string text;
  {
    avf::MessageCapture cap;
    EXPECT_EQ(1, read_junk_header());
    text = cap.text();
  }
  EXPECT_EQ("No HDR keyword found!\n", text);
  EXPECT_EQ("", fd2.finish());
}

TEST(Messages, GoToTheStandardErrorStreamByDefault) {
  Fd2Recorder fd2;
  EXPECT_EQ(1, read_junk_header());
  avf_message("%s %d%s", "a number:", 42, "\n");
  EXPECT_EQ("No HDR keyword found!\na number: 42\n", fd2.finish());
}

TEST(Messages, CapturedForOneCall) {
  std::string text;
  EXPECT_EQ(1, avf::capture_messages(text, read_junk_header));
  EXPECT_EQ("No HDR keyword found!\n", text);
  avf::capture_messages(text, [] { avf_message("%s", std::string(1000, 'x').c_str()); });
  EXPECT_EQ(std::string(1000, 'x'), text); // longer than any fixed buffer
}

TEST(Messages, InnermostCaptureTakesThemAndEachThreadHasItsOwn) {
  Fd2Recorder fd2;
  avf::MessageCapture outer;
  {
    avf::MessageCapture inner;
    avf_message("inner\n");
    EXPECT_EQ("inner\n", inner.take());
    EXPECT_EQ("", inner.text());
  }
  avf_message("outer\n");
  std::thread([] { avf_message("other thread\n"); }).join();
  EXPECT_EQ("outer\n", outer.text());
  EXPECT_EQ("other thread\n", fd2.finish());
}

} // namespace
