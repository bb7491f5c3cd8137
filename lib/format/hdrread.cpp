// Reading the global header and the scan headers of an AVF file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "avf.h"
#include "bigbuf.h"
#include "diag.h"
#include "scancounts.h"
#include "textf.h"
#include "textlines.h"

namespace {

constexpr const char *MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr long SCAN_V2_DATE_KEY = 2001815; // 15 September 2001, month from 0

// Size of the file behind the stream, or -1 when it has none (a pipe).
long long stream_size(std::FILE *fp) {
  struct stat st;
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// The bytes of `recs` records of `recl`, after checking the numbers, which
// come from the file, against the file itself: 0 after "File too short".
std::size_t header_bytes(std::FILE *fp, long long recs, int recl) {
  const long long size = stream_size(fp);
  const long long need = recs * recl; // recs and recl are ints: no overflow in 64 bits
  if (recl <= 0 || recs <= 0 || (size >= 0 && need > size)) {
    avf_message("File too short\n");
    return 0;
  }
  return static_cast<std::size_t>(need);
}

// Room for `bytes` bytes of header records; null after "MallocError".
avf::BigBuffer<char> header_buffer(std::size_t bytes) {
  avf::BigBuffer<char> buf = avf::big_buffer<char>(bytes);
  if (!buf) avf_message("MallocError\n");
  return buf;
}

bool read_records(std::FILE *fp, char *buf, std::size_t bytes) {
  if (std::fread(buf, 1, bytes, fp) == bytes) return true;
  avf_message("File too short\n");
  return false;
}

// Headers longer than this are read in parts: what their parse looks at.
constexpr std::size_t HEADER_PREFIX = 64u << 10;

// The line that ends the parse of a header's text: the parse walks lines that
// begin after a newline and stops at the first that begins with END_OF_HEADER.
constexpr std::string_view END_MARKER = "\nEND_OF_HEADER";
static_assert(END_MARKER.substr(1) == avf_text::END_OF_HEADER);

// All `n` bytes at `pos` of the file open on fd.
bool read_at(int fd, long long pos, char *to, std::size_t n) {
  while (n > 0) {
    const ssize_t got = pread(fd, to, n, static_cast<off_t>(pos));
    if (got <= 0) return false;
    to += got;
    pos += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Bytes of a header read apart from its text (none where it ends before them).
struct Piece {
  std::unique_ptr<char[]> bytes;
  std::size_t len = 0;
};

// A header of `bytes` bytes at byte `start` of a regular file, in the parts
// its parse looks at: the text up to the end of the first line that begins
// with END_OF_HEADER, where that lies within its first `text_limit` bytes,
// read a growing piece at a time; and, for each of `wanted` (offset in the
// header, bytes), the bytes there, fewer where the header ends first. A
// header of long records is megabytes, nearly all of it filling that nothing
// looks at. False where the header must be read whole: the file is no
// regular file or may not hold all of it, or the text does not end early.
class HeaderParts {
public:
  bool read(std::FILE *fp, long long start, std::size_t bytes, std::size_t text_limit,
            std::initializer_list<std::pair<long long, std::size_t>> wanted) {
    const long long size = stream_size(fp);
    if (size < 0 || start < 0 || start + static_cast<long long>(bytes) > size) return false;
    const int fd = fileno(fp);
    constexpr std::string_view marker = END_MARKER;
    text_limit = std::min(text_limit, bytes);
    std::size_t have = 0, cap = 0, at = std::string_view::npos;
    while (at == std::string_view::npos) {
      if (have == text_limit) return false;
      const std::size_t more = std::min(text_limit, std::max(HEADER_PREFIX, 2 * cap));
      auto grown = std::make_unique_for_overwrite<char[]>(more);
      if (have) std::memcpy(grown.get(), text_.get(), have);
      text_ = std::move(grown);
      cap = more;
      if (!read_at(fd, start + static_cast<long long>(have), text_.get() + have, cap - have)) return false;
      const std::size_t from = have > marker.size() ? have - marker.size() : 0;
      have = cap;
      at = std::string_view(text_.get(), have).find(marker, from);
    }
    text_len_ = at + marker.size();
    pieces_.clear();
    for (const auto &[off, want] : wanted) {
      Piece p;
      if (off >= 0 && off < static_cast<long long>(bytes)) {
        p.len = std::min(want, bytes - static_cast<std::size_t>(off));
        p.bytes = std::make_unique_for_overwrite<char[]>(p.len);
        if (!read_at(fd, start + off, p.bytes.get(), p.len)) return false;
      }
      pieces_.push_back(std::move(p));
    }
    return true;
  }
  const char *text() const { return text_.get(); }
  std::size_t text_len() const { return text_len_; }
  const Piece &piece(std::size_t i) const { return pieces_[i]; }

private:
  std::unique_ptr<char[]> text_;
  std::size_t text_len_ = 0;
  std::vector<Piece> pieces_;
};

// A view of `want` bytes at offset `off` of a header read whole into `bytes`
// bytes at buf (fewer where it ends first; none where `off` lies outside it).
std::string_view part_of(const char *buf, std::size_t bytes, long long off, std::size_t want) {
  if (off < 0 || off >= static_cast<long long>(bytes)) return {};
  return {buf + off, std::min(want, bytes - static_cast<std::size_t>(off))};
}

std::string_view part_of(const Piece &p) { return {p.bytes.get(), p.len}; }

// The first line of a record, at most 79 characters, as a C string.
avf_text::LineCopy<80> first_line(const char *rec, std::size_t len) {
  std::string_view v(rec, len);
  std::size_t nl = v.find('\n');
  return avf_text::LineCopy<80>(v.substr(0, nl == std::string_view::npos ? v.size() : nl));
}

bool starts_with(const char *buf, std::size_t bytes, std::string_view tag) {
  return bytes >= tag.size() && std::memcmp(buf, tag.data(), tag.size()) == 0;
}

long date_key(const ScanHdr &s) { return s.year * 1000L + s.month * 100L + s.day; }

// Whether the channel list of a correlator record, as the header writer puts
// it on the CHAN_NUM line (its first 69 characters), reads back as at least
// one channel: an item (a number, or a run first:last:step, which always
// yields its first number) whose first number is a channel below MAX_CHANS,
// before any number with a sign, where the list reader stops. An item cut at
// the end of the line is not counted. Without a channel, no header written
// from the record can be read.
bool lists_a_channel(const CorrType &c) {
  const int n = c.daspar.channels < MAX_CHANS ? c.daspar.channels : MAX_CHANS;
  if (n <= 0) return false;
  std::string list;
  print_range(list, c.daspar.chan_num, n);
  const bool cut = list.size() > 69;
  if (cut) list.resize(69);
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && list[at] == ' ') ++at;
    const std::size_t end = std::min(list.find(' ', at), list.size());
    if (at == end || list[at] == '-' || (cut && end == list.size())) return false;
    long first = 0;
    for (std::size_t i = at; i < end && list[i] >= '0' && list[i] <= '9' && first < MAX_CHANS; ++i)
      first = first * 10 + (list[i] - '0');
    if (first < MAX_CHANS) return true;
    at = end;
  }
  return false;
}

} // namespace

namespace {

// What read_avf_hdr returns, for the repair, when the global header read
// whole but the record after it is no scan header.
constexpr int NO_FIRST_SCAN = 2;

int read_avf_hdr(std::FILE *fp, AvfInfo *linfo, bool first_scan_required) {
  std::rewind(fp);
  char line[80];
  if (!std::fgets(line, sizeof line, fp)) {
    avf_message("GlobalHdrFmtErr\n");
    return 1;
  }
  if (std::strncmp(line, "HDR", 3) != 0) {
    avf_message("No HDR keyword found!\n");
    return 1;
  }
  int recl = 0, h = 0, b = 0;
  if (std::sscanf(line, "%*s %d %d %d", &recl, &h, &b) < 3) avf_message("FmtErr in HDR line\n");
  std::rewind(fp);
  if (h - static_cast<long long>(b) <= 0) {
    avf_message("Total HdrRecs (%d) <= BinHdrRecs (%d)!\n", h, b);
    return 1;
  }
  if (b <= 0) { // no binary block: nothing could be read as the correlator record
    avf_message("File too short\n");
    return 1;
  }

  // The header and the record after it, as far as they are looked at: the
  // text, the correlator record at the binary block and the head of the
  // next record (its first line, at most 79 characters, is all of it read).
  const std::size_t bytes = header_bytes(fp, h + 1LL, recl);
  if (bytes == 0) return 1;
  const long long block = (h - static_cast<long long>(b)) * recl, next = static_cast<long long>(h) * recl;
  const std::size_t next_len = std::min<std::size_t>(static_cast<std::size_t>(recl), 80);
  HeaderParts parts;
  avf::BigBuffer<char> whole;
  const char *text = nullptr;
  std::size_t text_len = 0;
  std::string_view corr, scan;
  if (parts.read(fp, 0, bytes, static_cast<std::size_t>(block), {{block, sizeof(CorrType)}, {next, next_len}}) &&
      fseeko(fp, static_cast<off_t>(bytes), SEEK_SET) == 0) { // where a whole read leaves the stream
    text = parts.text();
    text_len = parts.text_len();
    corr = part_of(parts.piece(0));
    scan = part_of(parts.piece(1));
  } else {
    std::rewind(fp);
    whole = header_buffer(bytes);
    if (!whole || !read_records(fp, whole.get(), bytes)) return 1;
    text = whole.get();
    text_len = bytes;
    corr = part_of(text, bytes, block, sizeof(CorrType));
    scan = part_of(text, bytes, next, static_cast<std::size_t>(recl));
  }

  AvfHdr &lh = linfo->lhdr;
  KeyType keys[MAX_KEYS];
  int nkey = set_avf_keys(&lh, keys);
  if (nkey < 0) return -1;
  if (parse_ascii_hdr(nkey, keys, text, text_len, "*{ Init.def", "*} AddCorr") != AVF_KEYS) {
    avf_message("Too few keywords found\n");
    return -1;
  }
  std::memcpy(lh.old_version, lh.version, sizeof lh.old_version);

  VisInfo &vi = lh.vinfo;
  if (get_corr_lite(text, text_len, &vi.corrlite) != 0 || get_ant_info(text, text_len, vi.antenna) != 0 ||
      get_samp_info(text, text_len, &vi) != 0 || get_base_info(text, text_len, vi.base) != 0 ||
      get_corrsel(text, text_len, &vi) != 0)
    return -1;

  if (!corr.empty()) std::memcpy(&linfo->corr, corr.data(), corr.size());
  linfo->keep_version = 1;
  corr_stored_to_ref(linfo, corr_read_version(lh.version));

  linfo->data_byte_order = std::strstr(lh.byte_seq, "Big") ? BigEndian : LittleEndian;
  if (linfo->data_byte_order != linfo->local_byte_order) flipCorr(&linfo->corr);
  if (!lists_a_channel(linfo->corr)) {
    avf_message("No channels in the correlator record\n");
    return -1;
  }

  linfo->lrecs = h;
  linfo->lbrecs = b;
  linfo->recl = recl;

  if (!starts_with(scan.data(), scan.size(), "SCAN")) {
    if (!first_scan_required) return NO_FIRST_SCAN;
    avf_message("No SCAN keyword found : GET_AVF_HDR!\n");
    return 1;
  }
  int srecs = h, sbrecs = b;
  if (std::sscanf(first_line(scan.data(), scan.size()).text, "%*s %d %d", &srecs, &sbrecs) < 2)
    avf_message("FmtErr in SCAN line\n");
  linfo->srecs = srecs;
  linfo->sbrecs = sbrecs;
  avf::confirm_scan_counts(fp, linfo);
  return 0;
}

} // namespace

int get_avf_hdr(std::FILE *fp, AvfInfo *linfo) { return read_avf_hdr(fp, linfo, true); }

namespace avf {

int get_avf_hdr_to_mend(std::FILE *fp, AvfInfo *linfo) {
  const int r = read_avf_hdr(fp, linfo, false);
  if (r != NO_FIRST_SCAN) return r;
  if (take_later_scan_counts(fp, linfo)) return 0;
  avf_message("No SCAN keyword found : GET_AVF_HDR!\n");
  return 1;
}

} // namespace avf

int decompose_date(ScanHdr *shdr) {
  char weekday[VALLEN] = "", month[VALLEN] = "", time[VALLEN] = "";
  int day = 0, year = 0;
  std::sscanf(shdr->date_obs, "%79s %79s %d %79s %d", weekday, month, &day, time, &year);
  for (char *c = time; *c; ++c)
    if (*c == ':') *c = ' ';
  int hours = 0, minutes = 0;
  float seconds = 0;
  std::sscanf(time, "%d %d %f", &hours, &minutes, &seconds);
  int m = 0;
  while (m < 12 && std::strncmp(month, MONTHS[m], 3) != 0) ++m;
  if (m == 12) {
    avf_message("Bad Date %s\n", avf::terminal_safe(shdr->date_obs, sizeof shdr->date_obs).c_str());
    return -1;
  }
  shdr->year = year;
  shdr->day = day;
  shdr->month = m;
  shdr->ist = hours * 3600.0 + minutes * 60.0 + static_cast<double>(seconds);
  return 0;
}

bool avf::scan_record_version1(const char *version, const ScanHdr &shdr) {
  return !std::strstr(version, "AVF") && date_key(shdr) < SCAN_V2_DATE_KEY;
}

int scan1_to_scan2(ScanHdrTab *entry, const char *version) {
  if (!avf::scan_record_version1(version, entry->shdr)) return 0;
  auto *src = reinterpret_cast<unsigned char *>(&entry->scan.source);
  std::memmove(src + offsetof(SourceParType, ra_mean), src + offsetof(SourceParType, ra_app), 160);
  return 0;
}

int scan2_to_scan1(const ScanInfoType *scan, ScanInfoType *scan1) {
  const auto *from = reinterpret_cast<const unsigned char *>(&scan->source);
  auto *to = reinterpret_cast<unsigned char *>(&scan1->source);
  std::memcpy(to, from, sizeof(SourceParType));
  std::memmove(to + offsetof(SourceParType, ra_mean), from + offsetof(SourceParType, dra),
               sizeof(SourceParType) - offsetof(SourceParType, dra));
  return 0;
}

int get_scan_hdr(std::FILE *fp, AvfInfo *linfo, int nscan) {
  const std::size_t bytes = header_bytes(fp, linfo->srecs, linfo->recl);
  if (bytes == 0) return 1;
  // Where the scan record lies: after the text records.
  const long long block = (static_cast<long long>(linfo->srecs) - linfo->sbrecs) * linfo->recl;
  // A long header is read in parts: its text, when it ends within the first
  // HEADER_PREFIX bytes, and its scan record.
  HeaderParts parts;
  avf::BigBuffer<char> whole;
  const char *text = nullptr;
  std::size_t text_len = 0;
  std::string_view record;
  const long long start = ftello(fp);
  bool in_parts =
      bytes > 2 * HEADER_PREFIX && parts.read(fp, start, bytes, HEADER_PREFIX, {{block, sizeof(ScanInfoType)}});
  if (in_parts && fseeko(fp, start + static_cast<long long>(bytes), SEEK_SET) != 0) { // where a whole read leaves it
    fseeko(fp, start, SEEK_SET);
    in_parts = false;
  }
  if (in_parts) {
    text = parts.text();
    text_len = parts.text_len();
    record = part_of(parts.piece(0));
  } else {
    whole = header_buffer(bytes);
    if (!whole || !read_records(fp, whole.get(), bytes)) return 1;
    text = whole.get();
    text_len = bytes;
    record = part_of(text, bytes, block, sizeof(ScanInfoType));
  }
  if (!starts_with(text, text_len, "SCAN")) {
    avf_message("No SCAN keyword found :GET_SCAN_HDR\n");
    return 1;
  }

  ScanHdrTab &entry = linfo->stab[nscan];
  ScanHdr &sh = entry.shdr;
  XScanPar x{};
  KeyType keys[MAX_KEYS];
  int nkey = set_scan_keys(&sh, keys, &x);
  if (nkey < 0) return -1;
  int found = parse_ascii_hdr(nkey, keys, text, text_len, nullptr, nullptr);
  if (found != nkey) {
    if (found == nkey - 1 && x.net_sign[0] == '\0')
      std::strcpy(x.net_sign, "1 1 1 1 ");
    else {
      avf_message("Too few keywords found\n");
      return 1;
    }
  }
  std::sscanf(x.rf, "%lf %lf", &sh.rf[0], &sh.rf[1]);
  std::sscanf(x.first_lo, "%lf %lf", &sh.first_lo[0], &sh.first_lo[1]);
  std::sscanf(x.bb_lo, "%lf %lf", &sh.bb_lo[0], &sh.bb_lo[1]);
  std::sscanf(x.net_sign, "%d %d %d %d", &sh.net_sign[0], &sh.net_sign[1], &sh.net_sign[2], &sh.net_sign[3]);
  if (decompose_date(&sh) != 0) return -1;
  // A header that lost records holds the record after it where its scan
  // record belongs: a data record or the next scan header is no scan record.
  if (starts_with(record.data(), record.size(), "DATA") || starts_with(record.data(), record.size(), "SCAN")) {
    avf_message("No scan record found :GET_SCAN_HDR\n");
    return 1;
  }

  if (!record.empty()) std::memcpy(&entry.scan, record.data(), record.size());
  scan1_to_scan2(&entry, linfo->lhdr.version);
  if (linfo->data_byte_order != linfo->local_byte_order) flipScanInfo(&entry.scan);
  return 0;
}
