/*
 * Opens an AVF file, takes the index that index_file builds of it, and answers every read with
 * positioned reads (pread) on its one stream, so calls share no file position. Both constructors
 * end in take, which checks the indexed file's header, layout and scan table before moving its
 * header and index into the State. Every accessor goes through state(), which refuses a moved-from
 * Reader. Single records are read whole and checked for their signature and for lost bytes.
 * read_rows places pieces of many records at once, run by run of the index, and read builds those
 * pieces from a selection of baselines and channels.
 */
#include "reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "diag.h"
#include "layout.h"
#include "reasons.h"
#include "recio.h"
#include "signature.h"
#include "textf.h"

namespace avf {

// Everything a Reader holds; `info` is set only by take, after all its checks pass, so accessors
// of a constructed Reader can dereference it.
struct Reader::State {
  std::string path;
  File stream;
  std::unique_ptr<AvfInfo> info;
  Index index;
  std::string messages;
};

namespace {

// Takes the indexed file into the Reader's state, or throws why it cannot be read.
void take(Reader::State &st, const std::string &path, IndexedFile f) {
  // An index made by anything but index_file (a default one, say) holds no header to read by.
  if (!f.info) throw Error(ErrorCode::BadArgument, path + ": an index without its file's global header", path);
  // What messages() returns: the library's messages, then the index's notes.
  st.messages = f.messages + f.notes;
  if (!f.header_read())
    throw Error(ErrorCode::NoHeader,
                f.size == 0 ? path + ": empty file" : path + ": no readable global header: " + reasons_once(f.messages),
                path, 0);
  const AvfInfo &info = *f.info;
  // read_record and read_rows check a signature at the start of each record, so a record shorter
  // than one cannot be read at all.
  if (info.recl < SIGNATURE_LEN)
    throw Error(ErrorCode::BadLayout,
                path + ": record length " + std::to_string(info.recl) + " cannot hold a signature", path, 0);
  if (!f.layout_problem.empty()) throw Error(ErrorCode::BadLayout, path + ": " + f.layout_problem, path, 0);
  if (!f.count_problem.empty())
    throw Error(ErrorCode::BadLayout, path + ": " + f.count_problem + "; its visibilities cannot be placed", path, 0);
  if (!f.scans_found())
    throw Error(ErrorCode::NoScanTable,
                path + ": no scan header can be read" +
                    (f.messages.empty() ? std::string() : " (" + reasons_once(f.messages) + ")"),
                path);
  // The table's entries count the records the index found in their scans.
  for (const IndexedScan &x : f.index.scans)
    f.info->stab[x.entry].recs = static_cast<unsigned>(std::min<long long>(x.records, UINT_MAX));
  // Header and index are moved only here, after every check, so a throw above leaves the state
  // without them.
  st.info = std::move(f.info);
  st.index = std::move(f.index);
}

} // namespace

Reader::Reader(const std::string &path) : s_(std::make_unique<State>()) {
  s_->path = path;
  int error = 0;
  s_->stream = open_regular(path.c_str(), true, error);
  if (!s_->stream) throw Error(ErrorCode::CannotOpen, "cannot open " + path + ": " + open_failure_text(error), path);
  // index_file reads through the stream just opened; take then decides whether what it found can
  // be read.
  take(*s_, path, index_file(s_->stream.get()));
}

Reader::Reader(const std::string &path, int fd, IndexedFile indexed) : s_(std::make_unique<State>()) {
  s_->path = path;
  // A negative descriptor is reported as EBADF without calling fdopen.
  std::FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    const int error = fd >= 0 ? errno : EBADF;
    // errno is saved before close, which may change it, and the descriptor is closed here because
    // the Reader promised to take it.
    if (fd >= 0) ::close(fd);
    throw Error(ErrorCode::CannotOpen, "cannot open " + path + ": " + system_text(error), path);
  }
  s_->stream = File(f, nullptr);
  take(*s_, path, std::move(indexed));
}

Reader::~Reader() = default;
Reader::Reader(Reader &&) noexcept = default;
Reader &Reader::operator=(Reader &&) noexcept = default;

// A moved-from Reader has a null `s_`; this check stops every accessor from dereferencing it.
const Reader::State &Reader::state() const {
  if (!s_) throw Error(ErrorCode::BadArgument, "a Reader that was moved from holds no file");
  return *s_;
}

const std::string &Reader::path() const { return state().path; }
const AvfInfo &Reader::info() const { return *state().info; }
const std::string &Reader::messages() const { return state().messages; }

const ScanHdrTab &Reader::scan(int scan) const {
  const State &st = state();
  if (scan < 0 || scan >= st.info->scans)
    throw Error(ErrorCode::NoSuchRecord,
                st.path + ": no scan " + std::to_string(scan) + " (" + std::to_string(st.info->scans) + " scans)",
                st.path);
  return st.info->stab[scan];
}

const Index &Reader::index() const { return state().index; }

long long Reader::records(int scan_no) const {
  // Called only for its bounds check, so an unknown scan throws NoSuchRecord before the index is
  // indexed.
  scan(scan_no);
  return state().index.scans[static_cast<std::size_t>(scan_no)].records;
}

bool Reader::holds(int scan_no, long long rec) const {
  scan(scan_no);
  const IndexedScan &x = state().index.scans[static_cast<std::size_t>(scan_no)];
  // offset is negative for a number the file lost; is_cut marks a record whose last bytes are the
  // head of what follows it.
  return x.offset(rec, state().info->recl) >= 0 && !x.is_cut(rec);
}

long long Reader::record_offset(int scan_no, int rec) const {
  const State &st = state();
  const long long n = records(scan_no);
  const IndexedScan &x = st.index.scans[static_cast<std::size_t>(scan_no)];
  // A negative number never reaches offset. When `rec` is within the count but has no offset, the
  // message says the file lost it.
  const long long at = rec < 0 ? -1 : x.offset(rec, st.info->recl);
  if (at < 0)
    throw Error(ErrorCode::NoSuchRecord,
                st.path + ": no record " + std::to_string(rec) + " in scan " + std::to_string(scan_no) + " (" +
                    std::to_string(n) + " records" + (rec >= 0 && rec < n ? ", of which the file lost this one" : "") +
                    ")",
                st.path);
  return at;
}

void Reader::read_record(int scan_no, int rec, std::span<unsigned char> out) const {
  const State &st = state();
  const AvfInfo &info = *st.info;
  const long long at = record_offset(scan_no, rec);
  const auto recl = static_cast<std::size_t>(info.recl);
  if (out.size() < recl)
    throw Error(ErrorCode::BadArgument,
                "a buffer of " + std::to_string(out.size()) + " bytes for a record of " + std::to_string(recl),
                st.path);
  std::size_t done = 0;
  // pread may return less than asked: the loop retries after EINTR and throws on an error or on 0
  // (end of file).
  while (done < recl) {
    const ssize_t n = pread(fileno(st.stream.get()), out.data() + done, recl - done, static_cast<off_t>(at) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw Error(ErrorCode::ReadFailed,
                  st.path + ": record " + std::to_string(rec) + " of scan " + std::to_string(scan_no) +
                      (n == 0 ? " is cut off by the end of the file" : std::string(": ") + system_text(errno)),
                  st.path, at);
    done += static_cast<std::size_t>(n);
  }
  const IndexedScan &x = st.index.scans[static_cast<std::size_t>(scan_no)];
  // The signature is checked before the cut test, so a misplaced record that is also cut is
  // reported as not its own record.
  if (!bears_signature(out.data(), x.sig_scan, rec))
    throw Error(ErrorCode::BadSignature,
                st.path + ": the record at byte " + std::to_string(at) + " is not record " + std::to_string(rec) +
                    " of scan " + std::to_string(scan_no),
                st.path, at);
  if (x.is_cut(rec))
    throw Error(ErrorCode::BadSignature,
                st.path + ": record " + std::to_string(rec) + " of scan " + std::to_string(scan_no) + " at byte " +
                    std::to_string(at) + " lost bytes: its last bytes are the head of what follows it",
                st.path, at);
  // Numbers are flipped only after both checks, and only when the data's byte order differs from
  // this host's, using the header's layout.
  if (info.data_byte_order != info.local_byte_order) flipData(out.data(), recl, &info.lhdr);
}

std::vector<unsigned char> Reader::record(int scan, int rec) const {
  std::vector<unsigned char> buf(static_cast<std::size_t>(info().recl));
  read_record(scan, rec, buf);
  return buf;
}

Reader::Rows Reader::read_rows(int scan_no, long long first, long long n, const std::vector<RecordPiece> &pieces,
                               const ReadTuning &tuning) const {
  const State &st = state();
  const long long total = records(scan_no);
  // Writing `n > total - first` avoids overflowing `first + n`; `first == total` with `n == 0`
  // passes and reads nothing.
  if (first < 0 || n < 0 || first > total || n > total - first)
    throw Error(ErrorCode::NoSuchRecord,
                st.path + ": no records " + std::to_string(first) + " to " + std::to_string(first + n - 1) +
                    " in scan " + std::to_string(scan_no) + " (" + std::to_string(total) + " records)",
                st.path);
  const long long recl = st.info->recl;
  if (const std::string why = piece_problem(pieces, recl); !why.empty())
    throw Error(ErrorCode::BadArgument, st.path + ": " + why, st.path);
  // Pieces may overlap only when whole records are read, since gather_pieces writes each piece
  // straight from the file.
  if (!tuning.whole && pieces_overlap(pieces))
    throw Error(ErrorCode::BadArgument, st.path + ": pieces overlap", st.path);
  const IndexedScan &x = st.index.scans[static_cast<std::size_t>(scan_no)];
  const int fd = fileno(st.stream.get());
  Rows out;
  const auto rows = static_cast<std::size_t>(n);
  // Rows start absent with offset 0; rows that no run covers stay that way.
  out.present.assign(rows, 0);
  out.offsets.assign(rows, 0);
  if (tuning.checked) out.signatures.assign(rows * SIGNATURE_TEXT_LEN, 0);
  out.done = n;
  for (const RecordRun &run : x.runs) {
    // The part of the requested range inside this run: with first = 10, n = 20 and a run of
    // records 25 to 34, a = 25, b = 30, row = 15, and `at` is the run's own position.
    const long long a = std::max(first, run.first), b = std::min(first + n, run.first + run.count);
    if (a >= b) continue;
    const long long at = run.pos + (a - run.first) * recl, row = a - first;
    // The pieces of these records, row `row` on; the signatures with them.
    std::vector<RecordPiece> here = pieces;
    // Destinations given for row 0 are moved down `row` strides.
    for (RecordPiece &p : here) p.dest += row * p.stride;
    if (tuning.checked)
      here.push_back({0, SIGNATURE_TEXT_LEN, out.signatures.data() + row * SIGNATURE_TEXT_LEN, SIGNATURE_TEXT_LEN, 0});
    int error = 0;
    // That signature piece can overlap the caller's pieces, and then whole records are read even
    // if `whole` was not asked for.
    const long long got = tuning.whole || (tuning.checked && pieces_overlap(here))
                              ? read_whole_records(fd, at, b - a, recl, here, tuning.whole_bytes, error)
                              : gather_pieces(fd, at, b - a, recl, here, tuning.gap, tuning.small, error);
    if (got < 0) throw Error(ErrorCode::ReadFailed, st.path + ": " + system_text(error), st.path, at);
    for (long long k = 0; k < b - a; ++k) {
      out.offsets[static_cast<std::size_t>(row + k)] = at + k * recl;
      out.present[static_cast<std::size_t>(row + k)] = 1;
    }
    // A short count means the file ended: rows from `row + got` on are dropped below, including
    // those just marked present, and no later run is read.
    if (got < b - a) { // the file ends here
      out.done = row + got;
      break;
    }
  }
  const auto done = static_cast<std::size_t>(out.done);
  out.present.resize(done);
  out.offsets.resize(done);
  out.good = out.present;
  if (tuning.checked) {
    out.signatures.resize(done * SIGNATURE_TEXT_LEN);
    // At least one element, so nothing of size zero is allocated when no row was read.
    const std::unique_ptr<bool[]> borne = std::make_unique<bool[]>(std::max<std::size_t>(done, 1));
    bear_signatures(out.signatures.data(), out.done, SIGNATURE_TEXT_LEN, x.sig_scan, first, borne.get());
    // With `checked`, a row is good only if present and its signature is that of its scan and
    // number.
    for (std::size_t i = 0; i < done; ++i) out.good[i] = out.present[i] && borne[i];
  }
  return out;
}

namespace {

// Runs of consecutive numbers of an increasing list: (first, count, index in the list).
std::vector<std::array<long long, 3>> runs_of(const std::vector<int> &v) {
  // For {0, 1, 2, 5, 6}: (0, 3, 0) and (5, 2, 3), the last value being where the run starts in the
  // list, which is its column in a row.
  std::vector<std::array<long long, 3>> out;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!out.empty() && out.back()[0] + out.back()[1] == v[i])
      ++out.back()[1];
    else
      out.push_back({v[i], 1, static_cast<long long>(i)});
  return out;
}

// The list, or 0 to n - 1 when it is empty; "" when it is increasing within [0, n), else why not.
std::string picked(std::vector<int> &v, int n, const char *what) {
  // An empty list stands for all: with n = 4 it becomes {0, 1, 2, 3}.
  if (v.empty()) {
    for (int i = 0; i < n; ++i) v.push_back(i);
    return "";
  }
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] < 0 || v[i] >= n || (i > 0 && v[i] <= v[i - 1]))
      return std::string("the ") + what + " to read are not increasing numbers below " + std::to_string(n);
  return "";
}

} // namespace

Reader::Selected Reader::read(int scan_no, long long first, long long n, const Selection &selection) const {
  const State &st = state();
  const AvfHdr &h = st.info->lhdr;
  // Copies, since picked fills an empty list in place.
  std::vector<int> bases = selection.baselines, chans = selection.channels;
  for (const std::string &why :
       {picked(bases, h.vinfo.baselines, "baselines"), picked(chans, h.vinfo.channels, "channels")})
    if (!why.empty()) throw Error(ErrorCode::BadArgument, st.path + ": " + why, st.path);
  if (n < 0) throw Error(ErrorCode::BadArgument, st.path + ": a negative number of records", st.path);
  Selected out;
  // With `data` off, both counts and so `width` are 0: no data is allocated and only time and
  // weight are read.
  out.baselines = selection.data ? static_cast<int>(bases.size()) : 0;
  out.channels = selection.data ? static_cast<int>(chans.size()) : 0;
  const auto rows = static_cast<std::size_t>(n);
  out.time.assign(rows, 0.0);
  out.weight.assign(rows, 0);
  const long long width = static_cast<long long>(out.baselines) * out.channels; // values a row
  out.data.assign(rows * static_cast<std::size_t>(2 * width), 0.0f);
  const bool other = st.info->data_byte_order != st.info->local_byte_order;
  // The last field is 8 for the double time and 4 for the 32-bit words when byte orders differ,
  // else 0.
  std::vector<RecordPiece> pieces = {
      {h.time_off, 8, reinterpret_cast<unsigned char *>(out.time.data()), 8, other ? 8 : 0},
      {h.wt_off, 4, reinterpret_cast<unsigned char *>(out.weight.data()), 4, other ? 4 : 0}};
  std::size_t data_pieces = 0;
  if (selection.data) {
    const long long nc = h.vinfo.channels, stride = 8 * width;
    auto *dest = reinterpret_cast<unsigned char *>(out.data.data());
    const auto runs = runs_of(chans);
    for (std::size_t j = 0; j < bases.size(); ++j)
      for (const auto &[c0, k, col] : runs) {
        // Each channel is 8 bytes (two floats): with 16 channels, baseline 3 and a run of channels
        // 0 to 7, `at` is data_off + 384 and `len` is 64. Its place in the row is column `col` of
        // baseline row `j`.
        const long long at = h.data_off + (bases[j] * nc + c0) * 8, len = 8 * k;
        unsigned char *to = dest + (static_cast<long long>(j) * out.channels + col) * 8;
        RecordPiece &last = pieces.back();
        // A run adjacent to the previous data piece both in the record and in the row extends it.
        // Selecting every channel of consecutive baselines thus gives one piece, and `data_pieces
        // > 0` keeps time and weight from being extended.
        if (data_pieces > 0 && last.off + last.len == at && last.dest + last.len == to)
          last.len += len; // follows the piece before, in the record and in the row
        else
          pieces.push_back({at, len, to, stride, other ? 4 : 0}), ++data_pieces;
      }
  }
  ReadTuning tuning;
  // Many pieces a record, or areas that share bytes (odd layouts): whole records.
  tuning.whole = data_pieces > 256 || pieces_overlap(pieces);
  out.rows = read_rows(scan_no, first, n, pieces, tuning);
  return out;
}

long long Reader::size_now() const {
  const State &st = state();
  struct stat sb;
  // fstat on the open descriptor gives the size now, not at opening.
  if (fstat(fileno(st.stream.get()), &sb) != 0)
    throw Error(ErrorCode::ReadFailed, st.path + ": " + system_text(errno), st.path);
  return static_cast<long long>(sb.st_size);
}

std::vector<unsigned char> Reader::bytes(long long pos, long long n) const {
  const State &st = state();
  if (pos < 0 || n < 0) throw Error(ErrorCode::BadArgument, "a negative position or length", st.path);
  std::vector<unsigned char> out(static_cast<std::size_t>(n));
  long long got = 0;
  while (got < n) {
    const ssize_t k = pread(fileno(st.stream.get()), out.data() + got, static_cast<std::size_t>(n - got), pos + got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) throw Error(ErrorCode::ReadFailed, st.path + ": " + system_text(errno), st.path, pos + got);
    // A zero read means the file ended; the vector is shrunk to what was read instead of throwing.
    if (k == 0) break;
    got += k;
  }
  out.resize(static_cast<std::size_t>(got));
  return out;
}

} // namespace avf
