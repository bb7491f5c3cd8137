// The repair engine over a file holding the input, run twice: writing to a
// scratch output, and as a dry run. Both must report the same walk (every
// event, in order, and the same result), and the engine must never read or
// write out of bounds whatever the input holds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "avf.h"
#include "diag.h"
#include "harness.h"
#include "mend.h"

namespace {

// The walk's events as one text, to compare two walks.
struct Record : avf::MendEvents {
  std::string log;
  void sync_lost() override { log += "sync lost\n"; }
  void scan_done(int scan, const char *object, int records, bool recovered, bool) override {
    log += std::to_string(scan) + " " + object + " " + std::to_string(records) + (recovered ? " recovered\n" : "\n");
  }
  void records_unplaced(int n) override { log += "unplaced " + std::to_string(n) + "\n"; }
};

std::string walk(const uint8_t *data, std::size_t size, avf::Output *out, AvfInfo &info) {
  fuzz::File in = fuzz::file_from(data, size);
  info = AvfInfo{};
  std::string messages;
  avf::MessageCapture cap;
  if (get_avf_hdr(in.get(), &info) != 0) return "unreadable";
  Record ev;
  avf::MendOptions options;
  options.maxscans = 16;
  const avf::MendResult r = avf::mend_file(in.get(), &info, out, options, ev);
  return ev.log + "status " + std::to_string(r.status) + " stop " + std::to_string(static_cast<int>(r.stop)) +
         "\nmessages:\n" + cap.take();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  static const auto real = std::make_unique<AvfInfo>();
  static const auto dry = std::make_unique<AvfInfo>();
  avf::Output out;
  if (!out.open(fuzz::ScratchDir::get().file("out.avf").c_str())) std::abort();
  const std::string written = walk(data, size, &out, *real);
  out.discard();
  const std::string dry_run = walk(data, size, nullptr, *dry);
  if (written != dry_run) {
    std::fprintf(stderr, "the dry run differs from the real one:\n%s\n---\n%s\n", written.c_str(), dry_run.c_str());
    std::abort();
  }
  return 0;
}
