#include "index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "diag.h"
#include "layout.h"
#include "mend.h"
#include "signature.h"

namespace avf {

long long IndexedScan::offset(long long rec, long long recl, const RecordRun **run) const {
  for (const RecordRun &r : runs)
    if (rec >= r.first && rec < r.first + r.count) {
      if (run) *run = &r;
      return r.pos + (rec - r.first) * recl;
    }
  if (run) *run = nullptr;
  return -1;
}

bool IndexedScan::is_cut(long long rec) const {
  return std::any_of(cuts.begin(), cuts.end(), [&](const CutRecord &c) { return c.record == rec; });
}

namespace {

// The scans as the scan table from the end lists them: one run a scan, its
// records numbered from 0 in signatures that carry the scan's number.
std::vector<IndexedScan> scans_from_table(const AvfInfo &info) {
  std::vector<IndexedScan> out;
  for (int i = 0; i < info.scans; ++i) {
    const ScanHdrTab &e = info.stab[i];
    IndexedScan p;
    p.entry = i;
    p.header = static_cast<long long>(e.start_rec) * info.recl;
    p.records = e.recs;
    p.sig_scan = i;
    p.runs.push_back({p.header + static_cast<long long>(info.srecs) * info.recl, p.records, 0, 0});
    out.push_back(std::move(p));
  }
  return out;
}

// What the repair engine's walk finds, in the order it finds it.
struct WalkEvents : MendEvents {
  enum class Kind { Header, Data, Found };
  struct Item {
    long long pos;
    int scan;
    Kind kind;
  };
  std::vector<Item> items;
  void scan_header(long long pos, int scan) override { items.push_back({pos, scan, Kind::Header}); }
  void data_record(long long pos, int scan, int) override { items.push_back({pos, scan, Kind::Data}); }
  // Where a search after a loss of sync found a signature: inside the last
  // record taken, that record lost bytes.
  void sync_found(long long pos, bool) override { items.push_back({pos, -1, Kind::Found}); }
};

// The numbers a run's signatures are to carry: those of its first record
// that carries one, counted back to the run's first record. Returns that
// record's scan number.
std::optional<int> number_run(int fd, long long recl, RecordRun &run) {
  run.base = NO_RUN_BASE;
  unsigned char sig[SIGNATURE_BYTES];
  for (long long k = 0; k < run.count; ++k) {
    if (pread(fd, sig, sizeof sig, run.pos + k * recl) != static_cast<ssize_t>(sizeof sig)) break;
    if (const std::optional<DataSignature> n = data_signature(sig)) {
      run.base = n->rec - k;
      return n->scan;
    }
  }
  return std::nullopt;
}

// Numbers a walked scan's records as their signatures do: the scan takes the
// scan number of its first record that carries one, and each run of its
// records the record numbers its signatures carry, where they follow the
// runs before it. A run that does not (another scan's records, found after a
// loss of sync, or numbers that go back) takes the numbers after the run
// before it, and its records will not bear their signatures. The scan's gaps
// follow their records.
void number_scan(int fd, long long recl, IndexedScan &p) {
  std::vector<std::optional<int>> scans;
  for (RecordRun &r : p.runs) scans.push_back(number_run(fd, recl, r));
  p.sig_scan = p.entry;
  for (const auto &s : scans)
    if (s) {
      p.sig_scan = *s;
      break;
    }
  std::vector<long long> placed; // the first index of each run before renumbering
  long long next = 0;
  for (std::size_t i = 0; i < p.runs.size(); ++i) {
    RecordRun &r = p.runs[i];
    placed.push_back(r.first);
    const bool own = r.base != NO_RUN_BASE && scans[i] == p.sig_scan && r.base >= next;
    r.first = own ? r.base : next;
    next = r.first + r.count;
  }
  // A record's index as found by the walk, renumbered with the run that holds it.
  auto renumbered = [&](long long found) {
    std::size_t i = 0;
    while (i + 1 < p.runs.size() && placed[i + 1] <= found) ++i;
    return p.runs[i].first + (found - placed[i]);
  };
  for (ScanGap &g : p.gaps)
    if (g.after >= 0) g.after = renumbered(g.after);
  for (CutRecord &c : p.cuts) c.record = renumbered(c.record);
  p.records = next;
}

// The scans as the repair engine's walk finds them. Bytes the walk passes
// over are the scans' gaps; those before the first readable scan header are
// in no scan, and `notes` says so.
std::vector<IndexedScan> scans_from_walk(std::FILE *in, AvfInfo &info, long long size, std::string &notes) {
  const long long recl = info.recl;
  const long long header_len = static_cast<long long>(info.srecs) * recl;
  MendOptions options;
  // No file holds more scans than it holds scan headers; a scan found after a
  // loss of sync may take one entry more while it is read.
  const long long most = (size / std::max(1LL, header_len)) + 2;
  options.maxscans = static_cast<int>(std::min<long long>(most, INT_MAX));
  WalkEvents events;
  mend_file(in, &info, nullptr, options, events);

  std::vector<IndexedScan> out;
  const int fd = fileno(in);
  long long end = static_cast<long long>(info.lrecs) * recl; // where the last thing found ends
  const long long start = end;
  // The last data record taken: its scan and its index there, and its byte offset.
  struct Taken {
    int scan = -1;
    long long record = 0, pos = 0;
  } last;
  for (const WalkEvents::Item &it : events.items) {
    if (it.kind == WalkEvents::Kind::Found) {
      if (last.scan >= 0 && it.pos > last.pos && it.pos < last.pos + recl)
        out[static_cast<std::size_t>(last.scan)].cuts.push_back({last.record, last.pos, it.pos});
      continue;
    }
    if (it.scan < 0) continue;
    const bool header = it.kind == WalkEvents::Kind::Header;
    while (static_cast<int>(out.size()) <= it.scan) {
      IndexedScan p;
      p.entry = static_cast<int>(out.size());
      out.push_back(std::move(p));
    }
    IndexedScan &p = out[static_cast<std::size_t>(it.scan)];
    if (it.pos > end) {
      if (header && it.scan > 0)
        out[static_cast<std::size_t>(it.scan) - 1].gaps.push_back(
            {out[static_cast<std::size_t>(it.scan) - 1].records - 1, end, it.pos - end});
      else if (!header)
        p.gaps.push_back({p.records - 1, end, it.pos - end});
      else if (end == start)
        notes += "The " + std::to_string(it.pos - end) + " bytes at byte offset " + std::to_string(end) +
                 ", before the first readable scan header, are in no scan\n";
    }
    if (header) {
      p.header = it.pos;
      end = std::max(end, it.pos + header_len);
      continue;
    }
    if (!p.runs.empty() && p.runs.back().pos + p.runs.back().count * recl == it.pos)
      ++p.runs.back().count;
    else
      p.runs.push_back({it.pos, 1, p.records, NO_RUN_BASE});
    last = {it.scan, p.records, it.pos};
    ++p.records;
    end = std::max(end, it.pos + recl);
  }
  if (!out.empty() && size > end) out.back().gaps.push_back({out.back().records - 1, end, size - end});
  for (IndexedScan &p : out) number_scan(fd, recl, p);
  return out;
}

} // namespace

IndexedFile index_file(std::FILE *in) {
  IndexedFile f;
  f.info = std::make_unique<AvfInfo>();
  MessageCapture cap;
  struct stat st;
  f.size = fstat(fileno(in), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  f.header_status = get_avf_hdr(in, f.info.get());
  if (f.header_status == 0 && make_scantab(in, f.info.get()) == 0) {
    f.index.scans = scans_from_table(*f.info);
  } else if (f.header_status == 0 || get_avf_hdr_to_mend(in, f.info.get()) == 0) {
    // A header that reads only where the walk finds the first scan header by
    // its signature is read after all.
    f.header_status = 0;
    f.index.kind = IndexKind::Walk;
    // The walk changes the header counts of the AvfInfo it is given (it
    // renders the headers it would write): it walks one of its own.
    auto walked = std::make_unique<AvfInfo>();
    if (get_avf_hdr_to_mend(in, walked.get()) == 0) {
      walked->stab.reset();
      f.index.scans = scans_from_walk(in, *walked, std::max(0LL, f.size), f.notes);
      f.info->stab = std::move(walked->stab);
      f.info->scans = static_cast<int>(f.index.scans.size());
    }
  }
  f.messages = cap.take();
  if (f.header_status == 0) {
    f.layout_problem = record_layout_problem(*f.info);
    f.count_problem = count_disagreement(*f.info);
  }
  return f;
}

} // namespace avf
