#include "hdrdiff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
// Input is compared in pieces of this size.
constexpr std::size_t CHUNK = LINE * 16384;
// The most header text read to compare its keywords: far more than any
// header's lines, never the whole of a header of long records.
constexpr std::size_t TEXT_CAP = std::size_t{16} << 20;

// Lines that describe the host that wrote the file, whatever it holds.
constexpr std::string_view HOST_KEYS[] = {"D_TYPE", "D_SIZE", "D_ALIGN", "INT_REP", "FL_REP", "BYTE_SEQ"};
// Lines that state the header's own size, as the first line does.
constexpr std::string_view COUNT_KEYS[] = {"RECL", "HDR_RECS"};

template <std::size_t N> bool among(std::string_view key, const std::string_view (&keys)[N]) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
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

// Where `len` bytes of the input from `pos` first differ from `r` (or end),
// relative to both; nothing when they are the same.
std::optional<std::size_t> first_difference(int fd, long long pos, Bytes r) {
  std::vector<unsigned char> buf(std::min(CHUNK, r.size()));
  for (std::size_t done = 0; done < r.size();) {
    const std::size_t n = std::min(CHUNK, r.size() - done);
    const std::size_t got = read_at(fd, buf.data(), n, pos + static_cast<long long>(done));
    if (std::memcmp(buf.data(), r.data() + done, got) != 0) {
      std::size_t x = 0;
      while (buf[x] == r[done + x]) ++x;
      return done + x;
    }
    if (got < n) return done + got;
    done += n;
  }
  return std::nullopt;
}

// The counts of a header's first line ("HDR", the record length and the
// counts; "SCANnnnn" and the counts): its records and the binary ones.
struct Counts {
  long long records = -1, binary = -1;
};
Counts first_line_counts(std::string_view text, bool global) {
  const std::size_t nl = text.find('\n');
  const avf_text::LineCopy<LINE + 1> first(text.substr(0, std::min(nl, LINE)));
  int recl = 0, n = -1, b = -1;
  const int got =
      global ? std::sscanf(first.text, "%*s %d %d %d", &recl, &n, &b) : std::sscanf(first.text, "%*s %d %d", &n, &b);
  if (got != (global ? 3 : 2)) return {};
  return {n, b};
}

// One line of header text as a reader takes it.
struct TextLine {
  enum class Kind { Keyword, Other } kind;
  std::size_t offset;             // in the header
  std::string key;                // a keyword line's name
  std::vector<std::string> words; // and its value's words
  std::string_view raw;           // without trailing blanks
};

std::vector<std::string> words_of(std::string_view v) {
  std::vector<std::string> w;
  for (std::size_t i = 0; i < v.size();) {
    while (i < v.size() && blank(v[i])) ++i;
    const std::size_t j = i;
    while (i < v.size() && !blank(v[i])) ++i;
    if (i > j) w.emplace_back(v.substr(j, i - j));
  }
  return w;
}

// The lines after the first, up to END_OF_HEADER. A line with "=" that is
// not a comment is a keyword line; comments and other text state no value.
std::vector<TextLine> text_lines(std::string_view text, bool &ended) {
  std::vector<TextLine> lines;
  avf_text::LineCursor cursor(text.data(), text.size());
  std::string_view line;
  ended = false;
  while (cursor.next(line)) {
    if (avf_text::begins_with(line, avf_text::END_OF_HEADER)) {
      ended = true;
      break;
    }
    const std::string_view raw = trimmed(line);
    if (raw.empty()) continue;
    const std::size_t offset = static_cast<std::size_t>(line.data() - text.data());
    const std::size_t eq = line.find('=');
    if (line.front() == '*' || eq == std::string_view::npos) {
      lines.push_back({TextLine::Kind::Other, offset, {}, {}, raw});
      continue;
    }
    lines.push_back({TextLine::Kind::Keyword, offset, std::string(trimmed(line.substr(0, eq))),
                     words_of(line.substr(eq + 1)), raw});
  }
  return lines;
}

// Whether two words state the same value: the same text, or numbers of the
// same value ("8" and "08", "0.50" and "0.5").
bool same_word(const std::string &a, const std::string &b) {
  if (a == b) return true;
  char *ea = nullptr, *eb = nullptr;
  const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
  return *ea == '\0' && *eb == '\0' && ea != a.c_str() && eb != b.c_str() && std::isfinite(x) && x == y;
}
bool same_value(const TextLine &a, const TextLine &b) {
  return a.words.size() == b.words.size() && std::equal(a.words.begin(), a.words.end(), b.words.begin(), same_word);
}

// The binary record of a header by the values the reader takes from it.
class Comparison {
public:
  Comparison(const HeaderContext &c, int scan, Bytes rendered, int fd, long long at, long long replaced)
      : c_(c), scan_(scan), r_(rendered), fd_(fd), at_(at), replaced_(replaced) {}

  std::optional<HeaderDifference> run();

private:
  bool global() const { return scan_ < 0; }
  void value(long long offset, std::string part) {
    if (first_value_ < 0 || offset < first_value_) first_value_ = offset;
    parts_.push_back(std::move(part));
  }
  void rendering(std::string part) {
    if (std::find(rendering_.begin(), rendering_.end(), part) == rendering_.end())
      rendering_.push_back(std::move(part));
  }
  std::string input_text(std::size_t limit);
  void compare_first_line(std::string_view in);
  void compare_text(std::string_view in, std::size_t in_text_end, long long in_records);
  void compare_block(std::size_t in_block);
  void compare_fillings(std::size_t in_eoh, std::size_t in_text_end, std::size_t in_block);
  std::size_t block_size() const;
  bool same_text_but_for_order(std::string_view in) const;
  std::size_t end_of_lines(std::string_view text, std::size_t limit) const;

  const HeaderContext &c_;
  int scan_;
  Bytes r_;
  int fd_;
  long long at_, replaced_;
  std::size_t text_end_ = 0; // of the rendered header
  ScanHdrTab dated_{};       // a scan header's date, which decides its scan record's version
  bool dated_ok_ = false;    // that date reads
  long long first_value_ = -1;
  std::vector<std::string> parts_, rendering_;
  bool cut_ = false; // the input ends inside the header
};

// The end of the line END_OF_HEADER within the first `limit` bytes of a
// header's text (the limit when it has none).
std::size_t Comparison::end_of_lines(std::string_view text, std::size_t limit) const {
  text = text.substr(0, std::min(limit, text.size()));
  const std::size_t e = text.find(std::string("\n") + std::string(avf_text::END_OF_HEADER));
  if (e == std::string_view::npos) return text.size();
  const std::size_t nl = text.find('\n', e + 1);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// The input header's text, up to its END_OF_HEADER line (read in pieces,
// at most `limit` bytes).
std::string Comparison::input_text(std::size_t limit) {
  std::string text;
  constexpr std::size_t PIECE = std::size_t{64} << 10;
  while (text.size() < limit) {
    const std::size_t n = std::min(PIECE, limit - text.size()), old = text.size();
    text.resize(old + n);
    const std::size_t got =
        read_at(fd_, reinterpret_cast<unsigned char *>(text.data()) + old, n, at_ + static_cast<long long>(old));
    text.resize(old + got);
    const std::size_t from = old >= 64 ? old - 64 : 0;
    if (got < n || text.find(std::string("\n") + std::string(avf_text::END_OF_HEADER), from) != std::string::npos)
      break;
  }
  return text;
}

void Comparison::compare_first_line(std::string_view in) {
  const std::size_t n = std::min({LINE, r_.size(), in.size()});
  if (in.size() >= LINE && std::memcmp(in.data(), r_.data(), n) == 0) return;
  if (global()) {
    rendering("the HDR line");
    return;
  }
  const bool number_only = in.size() >= LINE && r_.size() >= LINE && std::memcmp(in.data(), r_.data(), 4) == 0 &&
                           std::memcmp(in.data() + 8, r_.data() + 8, LINE - 8) == 0;
  rendering(number_only ? SCAN_NUMBER_PART : "the SCAN line");
}

void Comparison::compare_text(std::string_view in, std::size_t in_text_end, long long in_records) {
  const std::string_view out(reinterpret_cast<const char *>(r_.data()), text_end_);
  bool in_ended = false, out_ended = false;
  std::vector<TextLine> a = text_lines(in.substr(0, std::min(in.size(), in_text_end)), in_ended),
                        b = text_lines(out, out_ended);
  // Host and size lines are the writer's own; the rest are matched by name
  // and value, in any order.
  auto own = [](const TextLine &l) {
    return l.kind == TextLine::Kind::Keyword && (among(l.key, HOST_KEYS) || among(l.key, COUNT_KEYS));
  };
  // A file of the other byte order is converted: its BYTE_SEQ line, as a
  // writer of that order writes it, is the one avfmend writes for this host.
  const std::string file_order_line = textf("BYTE_SEQ=  %s Endian", c_.order == BigEndian ? "Big" : "Little");
  const auto rendered_order_line =
      std::find_if(b.begin(), b.end(), [](const TextLine &l) { return l.key == "BYTE_SEQ"; });
  std::vector<std::string_view> host_a, host_b, other_a, other_b;
  for (const TextLine &l : a)
    if (l.kind == TextLine::Kind::Other)
      other_a.push_back(l.raw);
    else if (own(l) && among(l.key, HOST_KEYS))
      host_a.push_back(c_.other_order && l.raw == file_order_line && rendered_order_line != b.end()
                           ? rendered_order_line->raw
                           : l.raw);
  for (const TextLine &l : b)
    if (l.kind == TextLine::Kind::Other)
      other_b.push_back(l.raw);
    else if (own(l) && among(l.key, HOST_KEYS))
      host_b.push_back(l.raw);
  if (host_a != host_b) rendering(HOST_PART);
  if (other_a != other_b) rendering("comment lines");

  std::vector<bool> used(b.size(), false);
  std::vector<const TextLine *> unmatched;
  for (const TextLine &l : a) {
    if (l.kind != TextLine::Kind::Keyword) continue;
    if (own(l)) {
      if (among(l.key, COUNT_KEYS)) {
        // A count the file bears out is the writer's to render; one it does
        // not bear out is a value that avfmend changes.
        const long long bears = l.key == "RECL" ? static_cast<long long>(c_.recl) : in_records;
        char *end = nullptr;
        const long long stated = l.words.size() == 1 ? std::strtoll(l.words[0].c_str(), &end, 10) : -1;
        if (l.words.size() != 1 || *end != '\0' || stated != bears) {
          value(static_cast<long long>(l.offset), "keyword " + l.key);
          continue;
        }
        const auto same = std::find_if(b.begin(), b.end(), [&](const TextLine &o) { return o.key == l.key; });
        if (same == b.end() || same->raw != l.raw) rendering("the record counts");
      }
      continue;
    }
    std::size_t match = b.size();
    for (std::size_t j = 0; j < b.size() && match == b.size(); ++j)
      if (!used[j] && b[j].kind == TextLine::Kind::Keyword && b[j].key == l.key && same_value(l, b[j])) match = j;
    if (match == b.size()) {
      unmatched.push_back(&l);
      continue;
    }
    used[match] = true;
    if (b[match].raw != l.raw) rendering("the spacing of keyword " + l.key);
  }
  for (const TextLine *l : unmatched) value(static_cast<long long>(l->offset), "keyword " + l->key);
  for (std::size_t j = 0; j < b.size(); ++j)
    if (!used[j] && b[j].kind == TextLine::Kind::Keyword && !own(b[j]) &&
        std::none_of(unmatched.begin(), unmatched.end(), [&](const TextLine *l) { return l->key == b[j].key; }))
      rendering("keyword " + b[j].key + ", which the input does not hold");
  if (out_ended && !in_ended) value(static_cast<long long>(std::min(in.size(), in_text_end)), "the END_OF_HEADER line");
}

// Whether the input's text lines are the rendered ones byte for byte, but for a
// BYTE_SEQ line that names the file's own byte order as its writers write it.
bool Comparison::same_text_but_for_order(std::string_view in) const {
  // Its lines: the fillings after them are compared on their own.
  std::string_view out(reinterpret_cast<const char *>(r_.data()), text_end_);
  out = out.substr(0, end_of_lines(out, text_end_));
  if (in.size() < out.size()) return false;
  std::string text(in.substr(0, out.size()));
  const std::size_t at = text.find("\nBYTE_SEQ="), was = out.find("\nBYTE_SEQ=");
  if (at != std::string::npos && at == was && at + 1 + LINE <= text.size()) {
    const std::string mine = textf("BYTE_SEQ=  %s Endian", c_.order == BigEndian ? "Big" : "Little");
    if (trimmed(std::string_view(text).substr(at + 1, LINE)) == mine)
      text.replace(at + 1, LINE, out.substr(at + 1, LINE));
  }
  return text == out;
}

std::size_t Comparison::block_size() const {
  if (global()) return corr_block_size(corr_read_version(c_.old_version.c_str()));
  return scan_block_size(dated_ok_ && scan_record_version1(c_.version.c_str(), dated_.shdr));
}

// The binary record at `in_block` of the input against the rendered one, by
// the values the reader takes: both brought to the reference layout and this
// host's byte order, as the reader brings the file's.
void Comparison::compare_block(std::size_t in_block) {
  const std::size_t size = std::min(block_size(), r_.size() - std::min(text_end_, r_.size()));
  if (size == 0) return;
  std::vector<unsigned char> in(size, 0);
  const std::size_t got = read_at(fd_, in.data(), size, at_ + static_cast<long long>(in_block));
  const std::string what = global() ? "the binary correlator record" : "the binary scan record";
  if (got < size || static_cast<long long>(in_block + size) > replaced_) {
    value(static_cast<long long>(in_block), what);
    return;
  }
  const Bytes out = r_.subspan(text_end_, size);
  bool same, unused_same = true;
  if (global()) {
    const int version = corr_read_version(c_.old_version.c_str());
    auto held = [&](Bytes block, bool flip) {
      auto info = std::make_unique<AvfInfo>();
      std::memcpy(&info->corr, block.data(), std::min(block.size(), sizeof(CorrType)));
      corr_stored_to_ref(info.get(), version);
      if (flip) flipCorr(&info->corr);
      return info;
    };
    // The reader replaces the start of the record's version text: that text
    // is compared as stored.
    constexpr std::size_t V = offsetof(CorrType, version), VN = sizeof(CorrType::version);
    same = std::memcmp(&held(in, c_.other_order)->corr, &held(out, false)->corr, sizeof(CorrType)) == 0 &&
           (size < V + VN || std::memcmp(in.data() + V, out.data() + V, VN) == 0);
    // Bytes of the block that the reader does not take state no value.
    const std::size_t taken = std::min(corr_block_taken(version), size);
    unused_same = std::memcmp(in.data() + taken, out.data() + taken, size - taken) == 0;
  } else {
    auto held = [&](Bytes block, bool flip) {
      ScanHdrTab e = dated_;
      std::memcpy(&e.scan, block.data(), std::min(block.size(), sizeof(ScanInfoType)));
      scan1_to_scan2(&e, c_.version.c_str());
      if (flip) flipScanInfo(&e.scan);
      return e.scan;
    };
    const ScanInfoType a = held(in, c_.other_order), b = held(out, false);
    same = std::memcmp(&a, &b, sizeof a) == 0;
  }
  if (!same) value(static_cast<long long>(in_block), what);
  if (!unused_same) rendering("the bytes of " + what + " that no reader takes");
}

void Comparison::compare_fillings(std::size_t in_eoh, std::size_t in_text_end, std::size_t in_block) {
  const std::string_view out(reinterpret_cast<const char *>(r_.data()), r_.size());
  const std::size_t eoh = end_of_lines(out, text_end_);
  auto differs = [&](std::size_t in_from, std::size_t in_to, std::size_t from, std::size_t to) {
    if (in_to - std::min(in_from, in_to) != to - std::min(from, to)) return true;
    return from < to && first_difference(fd_, at_ + static_cast<long long>(in_from), r_.subspan(from, to - from));
  };
  if (differs(in_eoh, in_text_end, eoh, text_end_)) rendering("the filling after END_OF_HEADER");
  const std::size_t block_end = std::min(r_.size(), text_end_ + block_size());
  const std::size_t in_block_end = std::min(static_cast<std::size_t>(replaced_), in_block + block_size());
  if (differs(in_block_end, static_cast<std::size_t>(replaced_), block_end, r_.size()))
    rendering("the filling after the binary record");
}

std::optional<HeaderDifference> Comparison::run() {
  const long long recl = c_.recl;
  const std::size_t common = static_cast<std::size_t>(std::min(replaced_, static_cast<long long>(r_.size())));
  const std::optional<std::size_t> first = first_difference(fd_, at_, r_.subspan(0, common));
  if (!first && replaced_ == static_cast<long long>(r_.size())) return std::nullopt;

  const std::string_view rendered(reinterpret_cast<const char *>(r_.data()), r_.size());
  const Counts rc = first_line_counts(rendered, global());
  text_end_ = static_cast<std::size_t>(std::clamp((std::max(rc.records, 0LL) - std::max(rc.binary, 0LL)) * recl, 0LL,
                                                  static_cast<long long>(r_.size())));
  if (!global()) {
    // The rendered header's date decides its scan record's version.
    const std::size_t d = rendered.substr(0, text_end_).find("\nDATE-OBS=");
    if (d != std::string_view::npos) {
      const std::string_view date = trimmed(rendered.substr(d + 11, LINE - 10));
      std::memcpy(dated_.shdr.date_obs, date.data(), std::min(date.size(), sizeof dated_.shdr.date_obs - 1));
    }
    MessageCapture quiet; // a date the reader refuses leaves its scan unread: no such header is rendered
    dated_ok_ = decompose_date(&dated_.shdr) == 0;
  }

  // The input's parts, by its own first line where that agrees with the
  // length avfmend read it with, else by the rendered header's binary records.
  const std::string in = input_text(std::min(static_cast<std::size_t>(replaced_), TEXT_CAP));
  const Counts ic = first_line_counts(in, global());
  const long long in_records = replaced_ / recl;
  const long long in_binary =
      ic.records == in_records && ic.binary >= 0 && ic.binary <= in_records ? ic.binary : std::max(rc.binary, 0LL);
  const std::size_t in_text_end = static_cast<std::size_t>(std::max(0LL, in_records - in_binary) * recl);

  struct stat st;
  cut_ = fstat(fd_, &st) == 0 && at_ + replaced_ > static_cast<long long>(st.st_size);

  compare_first_line(in);
  compare_text(in, in_text_end, in_records);
  compare_block(in_text_end);
  compare_fillings(end_of_lines(in, in_text_end), in_text_end, in_text_end);
  if (cut_)
    value(static_cast<long long>(st.st_size - at_),
          textf("its length (the file ends %lld bytes into it)", static_cast<long long>(st.st_size - at_)));
  else if (replaced_ != static_cast<long long>(r_.size()))
    rendering(textf("the length (%lld records where avfmend writes %lld)", replaced_ / recl,
                    static_cast<long long>(r_.size()) / recl));
  if (parts_.empty() && rendering_.empty()) {
    // Converted, a file's binary numbers are other bytes that state the same
    // values; its text is written as it stands.
    if (c_.other_order && same_text_but_for_order(in)) return std::nullopt;
    rendering("bytes that state no value");
  }
  const long long where = first_value_ >= 0 ? first_value_ : static_cast<long long>(first.value_or(common));
  return HeaderDifference{at_ + where, std::move(parts_), std::move(rendering_)};
}

} // namespace

std::optional<HeaderDifference> compare_header(int fd, const HeaderContext &c, int scan, long long at,
                                               long long replaced, std::span<const unsigned char> rendered) {
  if (c.recl <= 0 || replaced < 0) return std::nullopt;
  return Comparison(c, scan, rendered, fd, at, replaced).run();
}

} // namespace avf
