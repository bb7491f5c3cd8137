// avfls: lists the scans of an AVF file. An example of a program built against the installed
// format library (see CMakeLists.txt beside it):
//
//   avfls file.avf
//
// prints the record length, the byte order of the data and one line per scan: its number, object,
// DATE-OBS, data records and the record at which its header starts. Exit status 0, or 1 when the
// file cannot be read, with the library's reasons on the standard error stream.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <avf/avf.h>
#include <avf/diag.h>

namespace {

struct FileCloser {
  void operator()(std::FILE *fp) const { std::fclose(fp); }
};

// The library never prints: its messages come to us as text, one line each, to show as we like.
void print_messages(const char *prog, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    std::fprintf(stderr, "%s: %.*s\n", prog, static_cast<int>(line.size()), line.data());
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

const char *order_name(int order) { return order == BigEndian ? "big-endian" : "little-endian"; }

} // namespace

int main(int argc, char **argv) {
  const char *prog = "avfls";
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s file.avf\n", prog);
    return 1;
  }
  std::unique_ptr<std::FILE, FileCloser> fp(std::fopen(argv[1], "rb"));
  if (!fp) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", prog, argv[1], std::strerror(errno));
    return 1;
  }

  // AvfInfo is large: on the heap, value-initialised: every field zero but the local byte order,
  // which is this host's. The readers convert to it.
  auto info = std::make_unique<AvfInfo>();

  // Everything the library says while reading is taken here instead of going to stderr.
  avf::MessageCapture messages;
  const bool ok = get_avf_hdr(fp.get(), info.get()) == 0 && make_scantab(fp.get(), info.get()) == 0;
  print_messages(prog, messages.text());
  if (!ok) return 1;

  std::printf("Record length: %d bytes\n", info->recl);
  std::printf("Byte order   : %s\n", order_name(info->data_byte_order));
  std::printf("Scan  Object        DATE-OBS                  Records  First record\n");
  for (int i = 0; i < info->scans; ++i) {
    const ScanHdrTab &scan = info->stab[i];
    std::printf("%4d  %-12s  %-24s  %7u  %12u\n", i, scan.shdr.object, scan.shdr.date_obs, scan.recs, scan.start_rec);
  }
  return 0;
}
