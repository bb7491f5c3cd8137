#include "hdrdiff.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "diag.h"
#include "textf.h"
#include "textlines.h"

namespace avf {

HeaderContext::HeaderContext(const AvfInfo &info)
    : recl(info.recl), order(info.data_byte_order), other_order(info.data_byte_order != info.local_byte_order),
      old_version(info.lhdr.old_version, strnlen(info.lhdr.old_version, sizeof info.lhdr.old_version)),
      version(info.lhdr.version, strnlen(info.lhdr.version, sizeof info.lhdr.version)) {}

namespace {

using Bytes = std::span<const unsigned char>;

constexpr std::size_t LINE = LineLen;
// Input is read in whole lines, so that a line of text never spans two reads.
constexpr std::size_t CHUNK = LINE * 16384;

// Lines every header has as avfmend writes them, whatever the file held:
// the record counts and the description of the writing host.
constexpr std::string_view RESTORED_KEYS[] = {"RECL",     "HDR_RECS", "D_TYPE",   "D_SIZE",   "D_ALIGN",
                                              "INT_REP",  "FL_REP",   "BYTE_SEQ", "BAD_RECS", "BAD_ANTS",
                                              "BAD_SAMP", "BAD_BASE", "BAD_CHAN"};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Up to n bytes at pos of the file open on fd; the number read, fewer at its end.
std::size_t read_at(int fd, unsigned char *buf, std::size_t n, long long pos) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(pos + static_cast<long long>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// The BYTE_SEQ line a writer on a host of byte order `order` puts in a global header.
std::string byte_seq_line(int order) {
  char line[LineLen + 1];
  std::snprintf(line, sizeof line, "%-8s= %s Endian", "BYTE_SEQ", order == BigEndian ? " Big" : " Little");
  fill_line(line);
  return std::string(line, LineLen);
}

class Comparison {
public:
  Comparison(const HeaderContext &c, int scan, Bytes rendered) : c_(c), scan_(scan), r_(rendered) { find_parts(); }

  std::optional<HeaderDifference> run(int fd, long long at, long long replaced);

private:
  void find_parts();
  bool global() const { return scan_ < 0; }
  // Compares [from, to) of the header byte for byte; false when the file
  // ends first (`end` then says where).
  bool compare_bytes(int fd, long long at, std::size_t from, std::size_t to, std::size_t &end);
  // What the difference at x is part of; the end of that part, past which
  // the next difference is looked for.
  std::size_t note_byte(std::size_t x, const unsigned char *input_line);
  void compare_values(int fd, long long at);
  void note(std::size_t x, std::string part, bool restored) {
    if (first_ < 0) first_ = static_cast<long long>(x);
    parts_.push_back(std::move(part));
    restored_ = restored_ && restored;
  }
  std::string_view line(std::size_t i) const { return {reinterpret_cast<const char *>(r_.data()) + i * LINE, LINE}; }

  const HeaderContext &c_;
  int scan_;
  Bytes r_;
  // Where the parts of the rendered header end, in bytes from its start.
  std::size_t lines_end_ = 0, text_end_ = 0, block_end_ = 0;
  ScanHdrTab dated_{}; // a scan header's date, which decides its scan record's version
  long long first_ = -1;
  std::vector<std::string> parts_;
  bool restored_ = true;
};

void Comparison::find_parts() {
  const std::string_view text(reinterpret_cast<const char *>(r_.data()), r_.size());
  const std::size_t nl = text.find('\n');
  const avf_text::LineCopy<80> first(text.substr(0, nl == std::string_view::npos ? text.size() : nl));
  // "HDR", the record length and the counts; "SCANnnnn" and the counts.
  int recl = 0, n = 0, b = 0;
  if (global())
    std::sscanf(first.text, "%*s %d %d %d", &recl, &n, &b);
  else
    std::sscanf(first.text, "%*s %d %d", &n, &b);
  const long long t = std::max(0LL, static_cast<long long>(n) - b) * c_.recl;
  text_end_ = static_cast<std::size_t>(std::min(t, static_cast<long long>(r_.size())));
  lines_end_ = text_end_ - text_end_ % LINE;
  for (std::size_t i = 0; (i + 1) * LINE <= text_end_; ++i) {
    const std::string_view l = line(i);
    if (avf_text::begins_with(l, avf_text::END_OF_HEADER)) {
      lines_end_ = (i + 1) * LINE;
      break;
    }
    if (!global() && avf_text::begins_with(l, "DATE-OBS=")) {
      const std::string_view date = trimmed(l.substr(10));
      std::memcpy(dated_.shdr.date_obs, date.data(), std::min(date.size(), sizeof dated_.shdr.date_obs - 1));
    }
  }
  std::size_t block = corr_block_size(corr_read_version(c_.old_version.c_str()));
  if (!global()) {
    MessageCapture quiet; // a date the reader refuses leaves its scan unread: no such header is rendered
    const bool dated = decompose_date(&dated_.shdr) == 0;
    block = scan_block_size(dated && scan_record_version1(c_.version.c_str(), dated_.shdr));
  }
  block_end_ = std::min(text_end_ + block, r_.size());
}

std::size_t Comparison::note_byte(std::size_t x, const unsigned char *input_line) {
  if (x < lines_end_) {
    const std::size_t i = x / LINE, end = (i + 1) * LINE;
    const std::string_view l = line(i);
    if (i == 0) {
      const bool number_only = !global() && input_line && x >= 4 && std::memcmp(input_line, r_.data(), 4) == 0 &&
                               std::memcmp(input_line + 8, r_.data() + 8, LINE - 8) == 0;
      note(x, global() ? "the HDR line" : number_only ? SCAN_NUMBER_PART : "the SCAN line", true);
    } else if (l[8] == '=') {
      const std::string_view key = trimmed(l.substr(0, 8));
      const bool restored =
          std::find(std::begin(RESTORED_KEYS), std::end(RESTORED_KEYS), key) != std::end(RESTORED_KEYS);
      if (key == "BYTE_SEQ" && global() && c_.other_order && input_line &&
          byte_seq_line(c_.order) == std::string_view(reinterpret_cast<const char *>(input_line), LINE))
        return end; // the line of the file's own byte order, which a conversion replaces
      note(x, "keyword " + std::string(key), restored);
    } else {
      std::string shown;
      for (char ch : trimmed(l).substr(0, 24)) shown += ch >= 0x20 && ch < 0x7f ? ch : '?';
      note(x, textf("line %zu (\"%s\")", i + 1, shown.c_str()), false);
    }
    return end;
  }
  if (x < text_end_) {
    note(x, "the filling after END_OF_HEADER", true);
    return text_end_;
  }
  if (x < block_end_) {
    note(x, global() ? "the binary correlator record" : "the binary scan record", false);
    return block_end_;
  }
  note(x, "the filling after the binary record", true);
  return r_.size();
}

bool Comparison::compare_bytes(int fd, long long at, std::size_t from, std::size_t to, std::size_t &end) {
  std::vector<unsigned char> buf(std::min(CHUNK, to - std::min(from, to)));
  for (std::size_t pos = from; pos < to;) {
    // Reads start on a line of the header, so that each holds its lines whole.
    const std::size_t start = pos - pos % LINE, n = std::min(CHUNK, to - start);
    if (buf.size() < n) buf.resize(n);
    const std::size_t got = read_at(fd, buf.data(), n, at + static_cast<long long>(start));
    const std::size_t stop = start + got;
    std::size_t x = pos;
    while (x < stop) {
      if (std::memcmp(buf.data() + (x - start), r_.data() + x, stop - x) == 0) break;
      while (x < stop && buf[x - start] == r_[x]) ++x;
      const std::size_t l = x - x % LINE;
      const unsigned char *input_line = l >= start && l + LINE <= stop ? buf.data() + (l - start) : nullptr;
      x = std::max(x + 1, note_byte(x, input_line));
    }
    if (got < n) {
      end = stop;
      return false;
    }
    pos = std::max(x, stop);
  }
  return true;
}

// The binary record of a file in the other byte order, by the values the
// reader takes from it: both records brought to the reference layout and
// this host's byte order, as the reader brings the file's.
void Comparison::compare_values(int fd, long long at) {
  const std::size_t size = block_end_ - text_end_;
  std::vector<unsigned char> in(size, 0);
  read_at(fd, in.data(), size, at + static_cast<long long>(text_end_));
  const Bytes out = r_.subspan(text_end_, size);
  bool same;
  if (global()) {
    auto held = [&](Bytes block, bool flip) {
      auto info = std::make_unique<AvfInfo>();
      std::memcpy(&info->corr, block.data(), std::min(block.size(), sizeof(CorrType)));
      corr_stored_to_ref(info.get(), corr_read_version(c_.old_version.c_str()));
      if (flip) flipCorr(&info->corr);
      return info;
    };
    // The reader replaces the start of the record's version text: that text
    // is compared as stored.
    constexpr std::size_t V = offsetof(CorrType, version), VN = sizeof(CorrType::version);
    same = std::memcmp(&held(in, true)->corr, &held(out, false)->corr, sizeof(CorrType)) == 0 &&
           (size < V + VN || std::memcmp(in.data() + V, out.data() + V, VN) == 0);
    // Bytes of the block that the reader does not take are no numbers of
    // it: they count as stored.
    const std::size_t taken = std::min(corr_block_taken(corr_read_version(c_.old_version.c_str())), size);
    same = same && std::memcmp(in.data() + taken, out.data() + taken, size - taken) == 0;
  } else {
    auto held = [&](Bytes block, bool flip) {
      ScanHdrTab e = dated_;
      std::memcpy(&e.scan, block.data(), std::min(block.size(), sizeof(ScanInfoType)));
      scan1_to_scan2(&e, c_.version.c_str());
      if (flip) flipScanInfo(&e.scan);
      return e.scan;
    };
    const ScanInfoType a = held(in, true), b = held(out, false);
    same = std::memcmp(&a, &b, sizeof a) == 0;
  }
  if (!same) note(text_end_, global() ? "the binary correlator record" : "the binary scan record", false);
}

std::optional<HeaderDifference> Comparison::run(int fd, long long at, long long replaced) {
  const std::size_t common = static_cast<std::size_t>(std::min(replaced, static_cast<long long>(r_.size())));
  std::size_t end = common;
  bool whole;
  if (c_.other_order) {
    whole = compare_bytes(fd, at, 0, std::min(text_end_, common), end);
    if (whole && block_end_ <= common) compare_values(fd, at);
    whole = whole && compare_bytes(fd, at, std::min(block_end_, common), common, end);
  } else {
    whole = compare_bytes(fd, at, 0, common, end);
  }
  const long long recl = c_.recl;
  if (!whole)
    note(end, textf("its length (the file ends %lld bytes into it)", static_cast<long long>(end)), false);
  else if (replaced != static_cast<long long>(r_.size()))
    note(common,
         textf("its length (%lld records where avfmend writes %lld)", replaced / recl,
               static_cast<long long>(r_.size()) / recl),
         false);
  if (parts_.empty()) return std::nullopt;
  return HeaderDifference{at + first_, std::move(parts_), restored_};
}

} // namespace

std::optional<HeaderDifference> compare_header(int fd, const HeaderContext &c, int scan, long long at,
                                               long long replaced, std::span<const unsigned char> rendered) {
  if (c.recl <= 0) return std::nullopt;
  return Comparison(c, scan, rendered).run(fd, at, replaced);
}

} // namespace avf
