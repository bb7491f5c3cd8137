#include "scancounts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "diag.h"
#include "salvage.h"

namespace avf {

namespace {

// How far a search for a later scan header goes: records looked at where the
// records stand, bytes looked at where they shifted, and scan headers tried.
constexpr long long MAX_RECORDS_SEARCHED = 1 << 20;
constexpr long long MAX_BYTES_SEARCHED = 256LL << 20;
constexpr int MAX_HEADERS_TRIED = 8;
// How far past the end of the global header its first scan header is looked
// for when bytes were added or lost there.
constexpr long long NEAR_RECORDS = 16;
constexpr long long NEAR_BYTES = 4LL << 20;
constexpr std::size_t SEARCH_CHUNK = 1 << 20;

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
  long long size() const { return size_; }
  long long recl() const { return recl_; }
  // The n bytes at byte `pos`, when the file holds them all.
  bool bytes(long long pos, void *to, std::size_t n) const {
    if (pos < 0 || static_cast<long long>(n) > size_ || pos > size_ - static_cast<long long>(n)) return false;
    return pread(fd_, to, n, static_cast<off_t>(pos)) == static_cast<ssize_t>(n);
  }
  // Calls visit(pos) for every byte pos in [from, to) where `tag` begins,
  // in order, until it returns true; true then.
  template <class Visit> bool find(std::string_view tag, long long from, long long to, Visit visit) const {
    from = std::max(from, 0LL);
    to = std::min(to, size_);
    std::vector<char> buf;
    for (long long at = from; at < to; at += static_cast<long long>(SEARCH_CHUNK)) {
      // Each chunk is read with the bytes a tag beginning in it may need.
      const long long want = std::min(static_cast<long long>(SEARCH_CHUNK + tag.size() - 1), size_ - at);
      buf.resize(static_cast<std::size_t>(want));
      if (!bytes(at, buf.data(), buf.size())) return false;
      const std::string_view hay(buf.data(), buf.size());
      const long long starts = std::min(static_cast<long long>(SEARCH_CHUNK), to - at);
      for (std::size_t q = hay.find(tag); q != std::string_view::npos && static_cast<long long>(q) < starts;
           q = hay.find(tag, q + 1))
        if (visit(at + static_cast<long long>(q))) return true;
    }
    return false;
  }

private:
  int fd_;
  long long recl_;
  long long size_;
};

// The scan number and counts of a scan header's SCAN line ("SCAN0003  6  1").
struct ScanLine {
  int number = 0;
  std::optional<Counts> counts; // when both convert
};

std::optional<ScanLine> scan_line(const FileView &f, long long pos) {
  char line[81] = {};
  if (!f.bytes(pos, line, static_cast<std::size_t>(std::min(f.recl(), 80LL)))) return std::nullopt;
  if (std::memcmp(line, "SCAN", 4) != 0) return std::nullopt;
  const std::optional<int> number = decimal(reinterpret_cast<const unsigned char *>(line) + 4, 4);
  if (!number) return std::nullopt;
  ScanLine s;
  s.number = *number;
  Counts c;
  if (std::sscanf(line, "%*s %d %d", &c.srecs, &c.sbrecs) == 2) s.counts = c;
  return s;
}

// Whether the bytes at `pos` read as a sound scan record.
bool scan_record_at(const FileView &f, long long pos) {
  constexpr long long NEED = offsetof(ScanInfoType, source) + sizeof(SourceParType::object);
  if (pos < 0 || f.size() - pos < NEED) return false;
  ScanInfoType s{};
  if (!f.bytes(pos, &s, static_cast<std::size_t>(std::min<long long>(sizeof s, f.size() - pos)))) return false;
  const auto *b = reinterpret_cast<const char *>(&s);
  if (std::memcmp(b, "DATA", 4) == 0 || std::memcmp(b, "SCAN", 4) == 0) return false;
  // As the file holds it: its text, which no byte order changes.
  return sound_scan_text(s);
}

bool scan_signature(const char *sig, int number) {
  return std::memcmp(sig, "SCAN", 4) == 0 &&
         decimal(reinterpret_cast<const unsigned char *>(sig) + 4, 4) == std::optional<int>(number % 10000);
}

// Whether the file bears out `c` for the scan header numbered `scan` at byte
// `at`: the record the counts make its scan record reads as a sound one, and
// what follows a header of that length is that scan's first data record or
// the next scan's header, or, where `end_will_do`, the end of the file (a
// last scan without data; too weak a sign to replace counts on).
bool borne_out(const FileView &f, long long at, int scan, const Counts &c, bool end_will_do) {
  if (c.sbrecs <= 0 || c.srecs <= c.sbrecs) return false;
  if (!scan_record_at(f, at + static_cast<long long>(c.srecs - c.sbrecs) * f.recl())) return false;
  const long long next = at + static_cast<long long>(c.srecs) * f.recl();
  if (next == f.size()) return end_will_do;
  char sig[SIGNATURE_LEN];
  if (!f.bytes(next, sig, sizeof sig)) return false;
  if (std::memcmp(sig, "DATA", 4) == 0) return signature_is(sig, scan, 0);
  return scan_signature(sig, scan + 1);
}

struct Header {
  long long at; // byte
  ScanLine line;
};

// The first scan headers after the one at byte `first` whose SCAN lines
// read, where the records stand.
std::vector<Header> later_headers(const FileView &f, long long first) {
  std::vector<Header> found;
  const long long end = first + (1 + MAX_RECORDS_SEARCHED) * f.recl();
  for (long long at = first + f.recl(); at < std::min(end, f.size()) && found.size() < MAX_HEADERS_TRIED;
       at += f.recl()) {
    char tag[4];
    if (!f.bytes(at, tag, sizeof tag) || std::memcmp(tag, "SCAN", 4) != 0) continue;
    if (std::optional<ScanLine> line = scan_line(f, at)) found.push_back({at, *line});
  }
  return found;
}

// A data record's signature at `pos` that lines up: sound, and followed at
// pos + RECL by the end of the file, a scan header's signature or the
// signature of the next record of its scan.
std::optional<DataSignature> lined_up_data(const FileView &f, long long pos) {
  unsigned char sig[SIGNATURE_LEN];
  if (!f.bytes(pos, sig, sizeof sig)) return std::nullopt;
  const std::optional<DataSignature> s = data_signature(sig);
  if (!s) return std::nullopt;
  const long long next = pos + f.recl();
  if (next == f.size()) return s;
  unsigned char after[SIGNATURE_LEN];
  if (!f.bytes(next, after, sizeof after)) return std::nullopt;
  if (std::memcmp(after, "SCAN", 4) == 0 && decimal(after + 4, 4)) return s;
  const std::optional<DataSignature> n = data_signature(after);
  if (n && n->scan == s->scan && n->rec == s->rec + 1) return s;
  return std::nullopt;
}

struct Found {
  long long at; // byte
  Counts counts;
  bool on_boundary = true; // at a record boundary of the file
};

// The first scan header, found by its signature where bytes were added or
// lost around the end of the global header: a SCAN line at a byte that is
// no record boundary (a shift by whole records is the walk's own to find),
// from a record before the end of the global header up to the first sound
// data record that lines up, whose counts it bears out.
std::optional<Found> shifted_first_scan(const FileView &f, const AvfInfo &info) {
  const long long recl = f.recl(), end = static_cast<long long>(info.lrecs) * recl;
  const long long from = end - recl + 1, to = end + std::min(NEAR_RECORDS * recl, NEAR_BYTES);
  long long data_at = to;
  f.find("DATA", from, to, [&](long long p) {
    if (!lined_up_data(f, p)) return false;
    data_at = p;
    return true;
  });
  std::optional<Found> first;
  f.find("SCAN", from, data_at, [&](long long p) {
    if ((p - end) % recl == 0) return false;
    const std::optional<ScanLine> line = scan_line(f, p);
    if (!line || !line->counts || !borne_out(f, p, line->number, *line->counts, true)) return false;
    first = Found{p, *line->counts};
    return true;
  });
  return first;
}

void take(AvfInfo *linfo, const Counts &c) {
  linfo->srecs = c.srecs;
  linfo->sbrecs = c.sbrecs;
}

// The first later scan header, where the records stand or shifted, that
// bears out its own counts.
std::optional<Found> later_header_counts(const FileView &f, long long first) {
  for (const Header &h : later_headers(f, first))
    if (h.line.counts && borne_out(f, h.at, h.line.number, *h.line.counts, true)) return Found{h.at, *h.line.counts};
  std::optional<Found> found;
  int tried = 0;
  f.find("SCAN", first, first + MAX_BYTES_SEARCHED, [&](long long p) {
    if ((p - first) % f.recl() == 0) return false; // tried above
    const std::optional<ScanLine> line = scan_line(f, p);
    if (!line) return false;
    if (line->counts && borne_out(f, p, line->number, *line->counts, true)) found = Found{p, *line->counts, false};
    return found.has_value() || ++tried >= MAX_HEADERS_TRIED;
  });
  return found;
}

// For a scan header that lost its first records: its length from the
// distance between the global header and the first sound data record that
// lines up, where the record before it is a scan record the walk rebuilds
// the header from.
std::optional<Found> counts_from_first_data(const FileView &f, int fd, const AvfInfo &info) {
  const long long recl = f.recl(), first = static_cast<long long>(info.lrecs) * recl;
  std::optional<Found> found;
  f.find("DATA", first, first + MAX_BYTES_SEARCHED, [&](long long p) {
    if (!lined_up_data(f, p)) return false;
    // The first record that lines up ends the search, whatever stands before it.
    if (p - first >= recl && rebuild_scan_header(fd, p - recl, info, first)) {
      // Within MAX_BYTES_SEARCHED: an int.
      const int recs = static_cast<int>((p - first + recl - 1) / recl);
      found = Found{p, {std::max(recs, 2), 1}};
    }
    return true;
  });
  return found;
}

} // namespace

void confirm_scan_counts(std::FILE *fp, AvfInfo *linfo) {
  const FileView f(fileno(fp), linfo->recl);
  if (!f.usable()) return;
  const long long first = static_cast<long long>(linfo->lrecs) * f.recl();
  const std::optional<ScanLine> line = scan_line(f, first);
  if (!line) return;
  const Counts read_with{linfo->srecs, linfo->sbrecs};
  if (borne_out(f, first, line->number, read_with, true)) return;

  // Other counts are taken only where the file disagrees with the first
  // SCAN line's everywhere the search looks: a record inserted after the
  // first scan header makes a longer header fit there, and only there.
  const std::vector<Header> later = later_headers(f, first);
  for (const Header &h : later)
    if (borne_out(f, h.at, h.line.number, read_with, true)) return;
  auto fits_first = [&](const Counts &c) { return !(c == read_with) && borne_out(f, first, line->number, c, false); };
  auto replace = [&](const Counts &c, const char *from) {
    avf_message("Scan header counts %d %d do not fit the file; read with %d %d, %s\n", read_with.srecs,
                read_with.sbrecs, c.srecs, c.sbrecs, from);
    take(linfo, c);
  };

  const Counts hdr{linfo->lrecs, linfo->lbrecs};
  if (fits_first(hdr))
    for (const Header &h : later)
      if (borne_out(f, h.at, h.line.number, hdr, true)) return replace(hdr, "those of the HDR line");

  // A later scan header whose own counts the file bears out, where it stands
  // and for the first scan header too.
  for (const Header &h : later) {
    if (!h.line.counts || !fits_first(*h.line.counts) || !borne_out(f, h.at, h.line.number, *h.line.counts, true))
      continue;
    char from[64];
    std::snprintf(from, sizeof from, "those of the scan header at record %lld", h.at / f.recl());
    return replace(*h.line.counts, from);
  }
}

bool take_later_scan_counts(std::FILE *fp, AvfInfo *linfo) {
  const FileView f(fileno(fp), linfo->recl);
  if (!f.usable()) return false;
  const long long first = static_cast<long long>(linfo->lrecs) * f.recl();
  if (const std::optional<Found> s = shifted_first_scan(f, *linfo)) {
    take(linfo, s->counts);
    const long long shift = s->at - first;
    avf_message("No scan header after the global header: the first one found %lld bytes %s its end, at byte %lld; "
                "scan headers read with %d %d, its own\n",
                shift < 0 ? -shift : shift, shift < 0 ? "before" : "after", s->at, linfo->srecs, linfo->sbrecs);
    return true;
  }
  if (const std::optional<Found> l = later_header_counts(f, first)) {
    take(linfo, l->counts);
    if (l->on_boundary)
      avf_message("No scan header after the global header: scan headers read with %d %d, those of the scan header at "
                  "record %lld\n",
                  linfo->srecs, linfo->sbrecs, l->at / f.recl());
    else
      avf_message("No scan header after the global header: scan headers read with %d %d, those of the scan header at "
                  "byte %lld\n",
                  linfo->srecs, linfo->sbrecs, l->at);
    return true;
  }
  if (const std::optional<Found> d = counts_from_first_data(f, fileno(fp), *linfo)) {
    take(linfo, d->counts);
    avf_message("No scan header after the global header: scan headers read with %d %d, from the distance to the first "
                "data record, at byte %lld\n",
                linfo->srecs, linfo->sbrecs, d->at);
    return true;
  }
  return false;
}

long long first_scan_header_at(std::FILE *fp, const AvfInfo &info) {
  const FileView f(fileno(fp), info.recl);
  const long long first = static_cast<long long>(info.lrecs) * info.recl;
  char tag[4];
  if (!f.usable() || (f.bytes(first, tag, sizeof tag) && std::memcmp(tag, "SCAN", 4) == 0)) return first;
  const std::optional<Found> s = shifted_first_scan(f, info);
  return s ? s->at : first;
}

} // namespace avf
