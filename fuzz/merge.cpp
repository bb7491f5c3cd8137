// The merge engine over two inputs cut from the fuzz input (its first four
// bytes, little-endian, give the first input's length), run twice: writing to a scratch output, and as a
// dry run. Both must report the same merge, and the engine must never read
// or write out of bounds whatever the inputs hold.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag.h"
#include "harness.h"
#include "merge.h"

namespace {

struct Record : avf::MergeEvents {
  std::string log;
  void input(const char *name) override { log += std::string("input ") + name + "\n"; }
  void time_shift(double dt) override { log += "dt " + std::to_string(dt) + "\n"; }
  void scan_done(int scan, const char *, unsigned records) override {
    log += std::to_string(scan) + " " + std::to_string(records) + "\n";
  }
  void layout_differs(const char *, const char *, const char *key, int, int) override {
    log += std::string("layout ") + key + "\n";
  }
  void record_unreadable(const char *, int scan, unsigned record) override {
    log += "unreadable " + std::to_string(scan) + " " + std::to_string(record) + "\n";
  }
};

std::string merge(const std::vector<std::string> &names, avf::Output *out) {
  avf::MessageCapture cap;
  Record ev;
  const avf::MergeResult r = avf::merge_files(names, out, ev);
  return ev.log + "status " + std::to_string(r.status) + " stop " + std::to_string(static_cast<int>(r.stop)) +
         "\nmessages:\n" + cap.take();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t rest = size - 4;
  const std::size_t first = static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8 |
                            static_cast<std::size_t>(data[2]) << 16 | static_cast<std::size_t>(data[3]) << 24;
  const std::size_t cut = first < rest ? first : rest;
  const uint8_t *inputs = data + 4;
  const fuzz::ScratchDir &dir = fuzz::ScratchDir::get();
  const std::string a = dir.file("a.avf"), b = dir.file("b.avf");
  if (!dir.put("a.avf", inputs, cut) || !dir.put("b.avf", inputs + cut, rest - cut)) std::abort();
  avf::Output out;
  if (!out.open(dir.file("out.avf").c_str())) std::abort();
  const std::vector<std::string> names = {a, b};
  const std::string written = merge(names, &out);
  out.discard();
  const std::string dry_run = merge(names, nullptr);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
  if (written != dry_run) {
    std::fprintf(stderr, "the dry run differs from the real one:\n%s\n---\n%s\n", written.c_str(), dry_run.c_str());
    std::abort();
  }
  return 0;
}
