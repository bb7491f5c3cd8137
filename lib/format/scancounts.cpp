#include "scancounts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "diag.h"
#include "salvage.h"

namespace avf {

namespace {

// How far a search for a later scan header goes: records looked at, and
// scan headers tried.
constexpr long long MAX_RECORDS_SEARCHED = 1 << 20;
constexpr int MAX_HEADERS_TRIED = 8;

struct Counts {
  int srecs = 0, sbrecs = 0;
  bool operator==(const Counts &) const = default;
};

class FileView {
public:
  FileView(int fd, int recl) : fd_(fd), recl_(recl) {
    struct stat st;
    size_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
  }
  bool usable() const { return size_ > 0 && recl_ > 0; }
  long long records() const { return size_ / recl_; }
  long long size() const { return size_; }
  // The first n bytes of record `index`, when the file holds them.
  bool head(long long index, char *to, std::size_t n) const {
    if (index < 0 || index > size_ / recl_) return false;
    const long long pos = index * recl_;
    return pos + static_cast<long long>(n) <= size_ &&
           pread(fd_, to, n, static_cast<off_t>(pos)) == static_cast<ssize_t>(n);
  }
  int recl() const { return recl_; }

private:
  int fd_;
  int recl_;
  long long size_;
};

// The scan number and counts of a scan header's SCAN line ("SCAN0003  6  1").
struct ScanLine {
  int number = 0;
  std::optional<Counts> counts; // when both convert
};

std::optional<ScanLine> scan_line(const FileView &f, long long index) {
  char line[81] = {};
  if (!f.head(index, line, f.recl() < 80 ? static_cast<std::size_t>(f.recl()) : 80)) return std::nullopt;
  if (std::memcmp(line, "SCAN", 4) != 0) return std::nullopt;
  const std::optional<int> number = decimal(reinterpret_cast<const unsigned char *>(line) + 4, 4);
  if (!number) return std::nullopt;
  ScanLine s;
  s.number = *number;
  Counts c;
  if (std::sscanf(line, "%*s %d %d", &c.srecs, &c.sbrecs) == 2) s.counts = c;
  return s;
}

// Whether the file bears out `c` for the scan header numbered `scan` at
// record `at`: what follows a header of that length is that scan's first
// data record or the next scan's header, or, where `end_will_do`, the end of
// the file (a last scan without data; too weak a sign to replace counts on).
bool borne_out(const FileView &f, long long at, int scan, const Counts &c, bool end_will_do) {
  if (c.sbrecs <= 0 || c.srecs <= c.sbrecs) return false;
  const long long next = at + c.srecs;
  if (next * f.recl() == f.size()) return end_will_do;
  char sig[SIGNATURE_LEN];
  if (!f.head(next, sig, sizeof sig)) return false;
  if (std::memcmp(sig, "DATA", 4) == 0) return signature_is(sig, scan, 0);
  if (std::memcmp(sig, "SCAN", 4) == 0)
    return decimal(reinterpret_cast<const unsigned char *>(sig) + 4, 4) == std::optional<int>((scan + 1) % 10000);
  return false;
}

} // namespace

void confirm_scan_counts(std::FILE *fp, AvfInfo *linfo) {
  const FileView f(fileno(fp), linfo->recl);
  if (!f.usable()) return;
  const long long first = linfo->lrecs;
  const std::optional<ScanLine> line = scan_line(f, first);
  if (!line) return;
  const Counts read_with{linfo->srecs, linfo->sbrecs};
  if (borne_out(f, first, line->number, read_with, true)) return;

  auto take = [&](const Counts &c, const char *from) {
    avf_message("Scan header counts %d %d do not fit the file; read with %d %d, %s\n", read_with.srecs,
                read_with.sbrecs, c.srecs, c.sbrecs, from);
    linfo->srecs = c.srecs;
    linfo->sbrecs = c.sbrecs;
  };
  const Counts hdr{linfo->lrecs, linfo->lbrecs};
  if (!(hdr == read_with) && borne_out(f, first, line->number, hdr, false)) return take(hdr, "those of the HDR line");

  // A later scan header whose own counts the file bears out, where it stands
  // and for the first scan header too.
  int tried = 0;
  const long long end = std::min(f.records(), first + 1 + MAX_RECORDS_SEARCHED);
  for (long long i = first + 1; i < end && tried < MAX_HEADERS_TRIED; ++i) {
    char tag[4];
    if (!f.head(i, tag, sizeof tag) || std::memcmp(tag, "SCAN", 4) != 0) continue;
    ++tried;
    const std::optional<ScanLine> later = scan_line(f, i);
    if (!later || !later->counts || *later->counts == read_with) continue;
    if (borne_out(f, i, later->number, *later->counts, true) &&
        borne_out(f, first, line->number, *later->counts, false)) {
      char from[64];
      std::snprintf(from, sizeof from, "those of the scan header at record %lld", i);
      return take(*later->counts, from);
    }
  }
}

bool take_later_scan_counts(std::FILE *fp, AvfInfo *linfo) {
  const FileView f(fileno(fp), linfo->recl);
  if (!f.usable()) return false;
  const long long first = linfo->lrecs;
  const long long end = std::min(f.records(), first + 1 + MAX_RECORDS_SEARCHED);
  int tried = 0;
  for (long long i = first + 1; i < end && tried < MAX_HEADERS_TRIED; ++i) {
    char tag[4];
    if (!f.head(i, tag, sizeof tag) || std::memcmp(tag, "SCAN", 4) != 0) continue;
    ++tried;
    const std::optional<ScanLine> line = scan_line(f, i);
    if (!line || !line->counts || !borne_out(f, i, line->number, *line->counts, true)) continue;
    linfo->srecs = line->counts->srecs;
    linfo->sbrecs = line->counts->sbrecs;
    avf_message("No scan header after the global header: scan headers read with %d %d, those of the scan header at "
                "record %lld\n",
                linfo->srecs, linfo->sbrecs, i);
    return true;
  }
  return false;
}

} // namespace avf
