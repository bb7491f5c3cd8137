// avfrepair: repairs an AVF file, checks the result and reads it back. An
// example of the library's path-based calls, built against the installed
// package (see CMakeLists.txt beside it):
//
//   avfrepair damaged.avf repaired.avf
//
// reads the input with avf::Reader (a damaged file through the walk avfmend
// makes: the records that do not bear their own signature are counted and
// left out), checks it as
// avfinfo does (avf::check: the verdict and every fault, by kind and byte
// offset, then avfinfo -s's line for it from the report), repairs it into
// repaired.avf as avfmend does (avf::repair), checks the result and reads
// every record of every scan of it back, each checked by its signature. Exit
// status 0 when the repaired file is intact and every record reads back, 1
// otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include <avf/check.h>
#include <avf/error.h>
#include <avf/reader.h>
#include <avf/report.h>
#include <avf/run.h>
#include <avf/version.h>

namespace {

// Reads every data record of every scan that the file holds whole; the
// number read, and in `refused` those that do not bear their own signature.
long long read_all(const avf::Reader &file, long long &refused) {
  std::vector<unsigned char> rec(static_cast<std::size_t>(file.record_length()));
  long long n = 0;
  refused = 0;
  for (int s = 0; s < file.scans(); ++s)
    for (long long r = 0; r < file.records(s); ++r) {
      if (!file.holds(s, r)) continue;
      try {
        file.read_record(s, static_cast<int>(r), rec);
        ++n;
      } catch (const avf::Error &e) {
        if (e.code() != avf::ErrorCode::BadSignature) throw;
        ++refused;
      }
    }
  return n;
}

void describe(const char *what, const avf::Error &e) {
  std::printf("%s: %s (%s", what, e.what(), avf::error_code_name(e.code()));
  if (e.offset() >= 0) std::printf(", byte %lld", e.offset());
  std::printf(")\n");
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: avfrepair damaged.avf repaired.avf\n");
    return 1;
  }
  const std::string in = argv[1], out = argv[2];
  std::printf("library %s\n", avf::version().text);
  try {
    const avf::Reader input(in);
    long long refused = 0;
    const long long n = read_all(input, refused);
    std::printf("input: %d scans (%s), %lld records read, %lld refused\n", input.scans(),
                input.index().kind == avf::IndexKind::Walk ? "walked" : "from the end", n, refused);
  } catch (const avf::Error &e) {
    describe("input", e);
  }
  const avf::CheckResult before = avf::check(in);
  std::printf("input check: status %d, %zu faults\n", before.status(), before.faults.size());
  for (const avf::CheckFault &f : before.faults)
    std::printf("  %s at byte %lld\n", std::string(avf::fault_kind_name(f.kind)).c_str(), f.byte_offset);
  std::printf("input line: %s", avf::check_line(before).c_str());
  try {
    const avf::RepairResult r = avf::repair(in, out);
    for (const avf::RepairedScan &s : r.scans)
      std::printf("scan %d %s %d records%s\n", s.scan, s.object.c_str(), s.records, s.recovered ? " recovered" : "");
    if (r.status != 0 || !r.written) {
      std::printf("repair stopped (status %d)\n", r.status);
      return 1;
    }
    const avf::CheckResult check = avf::check(out);
    std::printf("check: status %d\n", check.status());
    const avf::Reader output(out);
    long long refused = 0;
    const long long n = read_all(output, refused);
    std::printf("output: %d scans, %lld records read\n", output.scans(), n);
    if (refused) return 1;
    return check.verdict == avf::CheckVerdict::Intact ? 0 : 1;
  } catch (const avf::Error &e) {
    describe("repair", e);
    return 1;
  }
}
