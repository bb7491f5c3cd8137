// _avf: the format library as seen from Python. It indexes a file (its global header, and where
// every data record of every scan lies), reads the parts of records a caller asks for straight
// into numpy's arrays, and runs the repair and merge engines, handing plain Python values to the
// package around it (python/avf), which does the numpy side. Every message of the library is taken
// through the diagnostics channel, so nothing this module does writes to the process's standard
// error. Text taken from a file or from the library is decoded as UTF-8 with every byte that is not
// UTF-8 replaced by U+FFFD, so no file can make a call raise UnicodeDecodeError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "gather.h"
#include "index.h"
#include "layout.h"
#include "lines.h"
#include "reader.h"
#include "reasons.h"
#include "recio.h"
#include "salvage.h"
#include "signature.h"
#include "start.h"
#include "textf.h"
#include <avf/avf.h>
#include <avf/check.h>
#include <avf/diag.h>
#include <avf/error.h>
#include <avf/mend.h>
#include <avf/merge.h>
#include <avf/newcorr.h>
#include <avf/output.h>
#include <avf/report.h>

#ifndef AVF_VERSION
#define AVF_VERSION "0"
#endif

namespace py = pybind11;

namespace {

// The base of the package's errors.
struct AvfFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file the format library cannot read (its global header, or any scan at all): raised as
// avf.FormatError with the library's reason as one line.
struct FormatFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

py::str decoded(const char *p, std::size_t n) {
  PyObject *s = PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), "replace");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str decoded(const std::string &s) { return decoded(s.data(), s.size()); }

// A fixed-size text field that may lack its NUL.
py::str text(const char *p, std::size_t cap) { return decoded(p, strnlen(p, cap)); }

template <std::size_t N> py::str text(const char (&p)[N]) { return text(p, N); }

// How the package reads a file whose scans cannot be found from its end.
constexpr const char *READ_WITH_A_WALK = "read it with avf.open, which walks it as avfmend does";

// Why the global header of `name`, a file of `size` bytes, does not read: each reason once.
std::string header_refusal(const std::string &name, const std::string &said, long long size) {
  if (size == 0) return name + ": " + avf::header_failure_reason(said, size);
  return avf::reasons_once(said + avf::error_reading_line(name.c_str()));
}

long long size_of(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Why a merge cannot take the input `name` it stopped at, unreadable: its global header, or its
// scans from the end of the file, do not read. Only what the library said of that input.
std::string unreadable_input(const std::string &name, const avf::MergeResult &r) {
  if (r.header_read) return avf::no_scan_table_text(name, r.said, READ_WITH_A_WALK);
  return header_refusal(name, r.said, size_of(name));
}

py::dict header_dict(const AvfInfo &info) {
  const AvfHdr &h = info.lhdr;
  const VisInfo &v = h.vinfo;
  py::dict d;
  d["recl"] = info.recl;
  d["byte_order"] = info.data_byte_order == BigEndian ? "big" : "little";
  d["version_text"] = text(h.old_version);
  d["record_version"] = corr_read_version(h.old_version);
  d["mjd_ref"] = info.corr.daspar.mjd_ref;
  // The integration of one record as the scan headers state it (INTEG).
  const int32_t product = static_cast<int32_t>(static_cast<int64_t>(info.corr.daspar.avf) * info.corr.corrpar.statime);
  d["integration"] = product / 1000000.0;
  d["header_records"] = info.lrecs;
  d["binary_header_records"] = info.lbrecs;
  d["scan_header_records"] = info.srecs;
  py::list ants;
  for (int i = 0; i < v.antennas && i < MAX_ANTS; ++i) {
    const AntennaParType &a = v.antenna[i];
    ants.append(py::make_tuple(text(a.name, sizeof a.name), a.bx, a.by, a.bz));
  }
  d["antennas"] = ants;
  py::list samps;
  for (int i = 0; i < v.samplers && i < MAX_SAMPS; ++i)
    samps.append(py::make_tuple(text(v.samp[i].ant), text(v.samp[i].band), v.samp[i].fft_id));
  d["samplers"] = samps;
  py::list bases;
  for (int i = 0; i < v.baselines && i < MAX_BASE; ++i) {
    const BaselineType &b = v.base[i];
    bases.append(py::make_tuple(b.ant[0], b.band[0], b.ant[1], b.band[1], text(b.antname[0]), text(b.bandname[0]),
                                text(b.antname[1]), text(b.bandname[1])));
  }
  d["baselines"] = bases;
  py::list pols; // the polarisation product index of each baseline, from the correlator record
  for (int i = 0; i < v.baselines && i < MAX_BASE; ++i) pols.append(static_cast<int>(info.corr.baseline[i].pol));
  d["baseline_pols"] = pols;
  py::list chans;
  for (int i = 0; i < v.channels && i < MAX_CHANS; ++i) chans.append(v.chan_num[i]);
  d["channels"] = chans;
  py::dict layout;
  const std::pair<const char *, int> fields[] = {
      {"flg_off", h.flg_off},           {"flg_size", h.flg_size},         {"flg_rec_off", h.flg_rec_off},
      {"flg_rec_size", h.flg_rec_size}, {"flg_ant_off", h.flg_ant_off},   {"flg_ant_size", h.flg_ant_size},
      {"flg_smp_off", h.flg_smp_off},   {"flg_smp_size", h.flg_smp_size}, {"flg_bas_off", h.flg_bas_off},
      {"flg_bas_size", h.flg_bas_size}, {"flg_dat_off", h.flg_dat_off},   {"flg_dat_size", h.flg_dat_size},
      {"time_off", h.time_off},         {"time_size", h.time_size},       {"wt_off", h.wt_off},
      {"wt_size", h.wt_size},           {"par_off", h.par_off},           {"par_size", h.par_size},
      {"data_off", h.data_off},         {"data_size", h.data_size}};
  for (const auto &[name, value] : fields) layout[name] = value;
  d["layout"] = layout;
  return d;
}

py::dict scan_dict(const ScanHdrTab &e, int number) {
  const SourceParType &src = e.scan.source;
  py::dict d;
  d["number"] = number;
  d["object"] = text(e.shdr.object);
  d["date_obs_text"] = text(e.shdr.date_obs);
  d["year"] = e.shdr.year;
  d["month"] = e.shdr.month + 1;
  d["day"] = e.shdr.day;
  d["seconds_of_day"] = e.shdr.ist;
  d["ra_app"] = src.ra_app;
  d["dec_app"] = src.dec_app;
  d["ra_mean"] = src.ra_mean;
  d["dec_mean"] = src.dec_mean;
  d["freq"] = py::make_tuple(src.freq[0], src.freq[1]);
  d["first_lo"] = py::make_tuple(src.first_lo[0], src.first_lo[1]);
  d["bb_lo"] = py::make_tuple(src.bb_lo[0], src.bb_lo[1]);
  d["ch_width"] = src.ch_width;
  d["net_sign"] = py::make_tuple(src.net_sign[0], src.net_sign[1], src.net_sign[2], src.net_sign[3]);
  return d;
}

// ---- Where a file's data records lie ----

py::dict place_dict(const avf::IndexedScan &p, const AvfInfo &info) {
  py::dict d = scan_dict(info.stab[p.entry], p.entry);
  const long long recl = info.recl;
  const long long first = p.runs.empty() ? p.header + static_cast<long long>(info.srecs) * recl : p.runs[0].pos;
  d["records"] = p.records;
  d["header_offset"] = p.header;
  d["header_record"] = p.header >= 0 && p.header % recl == 0 ? py::cast(p.header / recl) : py::none();
  d["offset"] = first;
  d["first_record"] = first >= 0 && first % recl == 0 ? py::cast(first / recl) : py::none();
  d["signature_scan"] = p.sig_scan;
  py::list runs, gaps, cuts;
  for (const avf::RecordRun &r : p.runs) runs.append(py::make_tuple(r.pos, r.count, r.first));
  for (const avf::ScanGap &g : p.gaps) gaps.append(py::make_tuple(g.after, g.pos, g.len));
  for (const avf::CutRecord &c : p.cuts) cuts.append(py::make_tuple(c.record, c.pos, c.next));
  d["runs"] = runs;
  d["gaps"] = gaps;
  d["cuts"] = cuts;
  return d;
}

// A file's global header as index_file read it, kept to compare with other files' headers
// without reading them again.
struct HeldHeader {
  std::shared_ptr<const AvfInfo> info;
};

std::vector<avf::RecordPiece> pieces_of(const char *who, const py::list &wanted, long long count, long long recl);

// Raises the OSError (its subclass by errno) of a file `filename` that cannot be opened for
// reading by the library's rule for inputs.
[[noreturn]] void raise_open_failure(int error, const py::object &filename) {
  const int code = error ? error : EINVAL;
  const std::string text = avf::open_failure_text(error);
  PyObject *e = PyObject_CallFunction(PyExc_OSError, "isO", code, text.c_str(), filename.ptr());
  if (e) {
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(e)), e);
    Py_DECREF(e);
  }
  throw py::error_already_set();
}

// A file opened by the library's rule for inputs (only a regular file, never waited on): its
// descriptor, which the caller owns; OSError (errno, reason, filename) when it cannot be.
int open_regular(const std::string &path, const py::object &filename) {
  int error = 0;
  int fd = -1;
  {
    py::gil_scoped_release unlocked;
    avf::File in = avf::open_regular(path.c_str(), false, error);
    if (in) {
      fd = dup(fileno(in.get()));
      if (fd < 0) error = errno;
    }
  }
  if (fd < 0) raise_open_failure(error, filename);
  return fd;
}

// An unpacking of 4-bit values checked while the interpreter holds its lock, to run without it:
// (words, runs, out) as unpack_nibbles takes them, of `rows` rows at least. The arrays are held.
struct NibbleJob {
  py::array_t<std::uint32_t, py::array::c_style> words;
  py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> runs;
  py::array_t<std::uint8_t, py::array::c_style> out;
  const std::uint32_t *w = nullptr;
  const avf::NibbleRun *r = nullptr;
  std::uint8_t *o = nullptr;
  void run(long long rows) const {
    avf::unpack_nibbles(w, std::min<long long>(rows, words.shape(0)), words.shape(1), r, runs.shape(0), o,
                        out.shape(1));
  }
};

NibbleJob nibble_job(const char *call, const py::tuple &t, long long rows) {
  if (t.size() != 3) throw std::invalid_argument(std::string(call) + ": nibbles is (words, runs, out)");
  NibbleJob j{t[0].cast<py::array_t<std::uint32_t, py::array::c_style>>(),
              py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(t[1]),
              t[2].cast<py::array_t<std::uint8_t, py::array::c_style>>()};
  // The arrays must be the caller's own (no converted copies): out is written in place, and
  // words is one of the arrays the pieces fill.
  if (!j.runs || !py::isinstance<py::array_t<std::uint32_t>>(t[0]) ||
      !py::isinstance<py::array_t<std::uint8_t>>(t[2]) || !j.words.is(t[0]) || !j.out.is(t[2]))
    throw std::invalid_argument(std::string(call) + ": nibbles: words uint32 and out uint8, C-contiguous");
  if (j.words.ndim() != 2 || j.out.ndim() != 2 || j.runs.ndim() != 2 || j.runs.shape(1) != 3 ||
      j.words.shape(0) != j.out.shape(0) || j.words.shape(0) < rows)
    throw std::invalid_argument(std::string(call) +
                                ": nibbles: words (rows, words), runs (runs, 3), out (rows, values)");
  static_assert(sizeof(avf::NibbleRun) == 3 * sizeof(std::int64_t));
  j.r = reinterpret_cast<const avf::NibbleRun *>(j.runs.data());
  if (avf::nibble_problem(j.r, j.runs.shape(0), j.words.shape(1), j.out.shape(1)) != "")
    throw std::invalid_argument(std::string(call) + ": nibbles: a run lies outside the words or the values");
  j.w = j.words.data();
  j.o = j.out.mutable_data();
  return j;
}

// A file open for the package's AvfFile: the library's Reader, and its index as the package
// takes it (header, scans, messages, index: 'table' or 'walk').
class FileReader {
public:
  // Opens `path` (named `name` in the texts, `filename` in an OSError) and indexes it: OSError
  // when it cannot be opened, FormatError when it cannot be read.
  FileReader(const std::string &path, const std::string &name, const py::object &filename) {
    avf::IndexedFile f;
    int error = 0, fd = -1;
    {
      py::gil_scoped_release unlocked;
      avf::File in = avf::open_regular(path.c_str(), false, error);
      if (in) {
        f = avf::index_file(in.get());
        fd = dup(fileno(in.get()));
        if (fd < 0) error = errno;
      }
    }
    if (fd < 0) raise_open_failure(error, filename);
    const auto refuse = [&](const std::string &why) {
      ::close(fd);
      throw FormatFailure(why);
    };
    if (!f.header_read()) refuse(header_refusal(name, f.messages, f.size));
    if (!f.scans_found())
      refuse(avf::reasons_once(f.messages + "No scan of " + name + " could be found: no scan header can be read"));
    // A layout that would have the arrays read from outside the records.
    if (std::string why = f.layout_problem; !why.empty()) {
      why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
      refuse(why);
    }
    // Counts of the text that the binary record and the layout do not bear
    // out: read by either, the visibilities would come from the wrong places.
    if (!f.count_problem.empty()) refuse(name + ": " + f.count_problem + "; its visibilities cannot be placed");
    py::dict d;
    d["header"] = header_dict(*f.info);
    py::list scans;
    for (const avf::IndexedScan &p : f.index.scans) scans.append(place_dict(p, *f.info));
    d["scans"] = scans;
    d["messages"] = decoded(f.messages + f.notes);
    d["index"] = f.index.kind == avf::IndexKind::Walk ? "walk" : "table";
    index_ = d;
    reader_ = std::make_shared<avf::Reader>(path, fd, std::move(f));
  }

  py::dict index() const { return index_; }
  // A copy of the global header (without the scan table): it outlives the file's close.
  HeldHeader held() const {
    const AvfInfo &info = reader().info();
    auto copy = std::make_shared<AvfInfo>();
    copy->recl = info.recl;
    copy->lrecs = info.lrecs;
    copy->srecs = info.srecs;
    copy->lbrecs = info.lbrecs;
    copy->sbrecs = info.sbrecs;
    copy->lhdr = info.lhdr;
    copy->corr = info.corr;
    copy->scans = 0;
    copy->local_byte_order = info.local_byte_order;
    copy->data_byte_order = info.data_byte_order;
    copy->keep_version = info.keep_version;
    return HeldHeader{std::move(copy)};
  }

  // Reads the pieces (off, len, array, col, swap) of records [start, stop) of scan `scan` into
  // their arrays, a row a record, as avf::Reader::read_rows reads them. Returns (rows read,
  // present, byte offsets, good, signatures): per row whether the scan holds the record, where
  // it lies, whether it bears its own signature (checked) and its first 14 bytes. With `nibbles`
  // (words, runs, out) the 4-bit values of the words read (an array among the pieces') are
  // unpacked into out in the same call, as unpack_nibbles does, for the rows read.
  py::tuple read_rows(int scan, long long start, long long stop, const py::list &wanted, bool whole, long long gap,
                      long long small, long long whole_bytes, bool checked, const py::object &nibbles) const {
    if (start < 0 || stop < start || gap < 0 || small < 0 || small > (1 << 20) || whole_bytes < 0)
      throw std::invalid_argument("read_rows: a negative range, gap or buffer, or a small piece of more than 1 MiB");
    std::optional<NibbleJob> unpack;
    if (!nibbles.is_none()) unpack = nibble_job("read_rows", nibbles.cast<py::tuple>(), stop - start);
    // Held while the interpreter is unlocked: a close() from another thread meanwhile leaves the
    // file open until this read is done.
    const std::shared_ptr<const avf::Reader> keep = held_reader();
    const avf::Reader &r = *keep;
    const std::vector<avf::RecordPiece> pieces = pieces_of("read_rows", wanted, stop - start, r.record_length());
    avf::Reader::ReadTuning tuning;
    tuning.gap = gap;
    tuning.small = small;
    tuning.whole_bytes = whole_bytes;
    tuning.whole = whole;
    tuning.checked = checked;
    avf::Reader::Rows rows;
    {
      py::gil_scoped_release unlocked;
      rows = r.read_rows(scan, start, stop - start, pieces, tuning);
      if (unpack) unpack->run(rows.done);
    }
    const auto n = static_cast<py::ssize_t>(rows.done);
    py::array_t<bool> present(n), good(n);
    py::array_t<std::int64_t> offsets(n);
    py::array_t<std::uint8_t> sig({n, static_cast<py::ssize_t>(checked ? avf::SIGNATURE_TEXT_LEN : 0)});
    std::copy(rows.present.begin(), rows.present.end(), present.mutable_data());
    std::copy(rows.good.begin(), rows.good.end(), good.mutable_data());
    std::copy(rows.offsets.begin(), rows.offsets.end(), offsets.mutable_data());
    std::copy(rows.signatures.begin(), rows.signatures.end(), sig.mutable_data());
    return py::make_tuple(rows.done, present, offsets, good, sig);
  }

  // The keyword lines of the global header's text, as the library finds them, up to
  // END_OF_HEADER: (keyword field, value field) pairs of bytes, in order. Only the text up to
  // that line is read: the text records of long records are mostly padding.
  py::list keyword_lines() const {
    const std::shared_ptr<const avf::Reader> keep = held_reader();
    const AvfInfo &info = keep->info();
    const long long limit = static_cast<long long>(info.recl) * std::max(0, info.lrecs - info.lbrecs);
    static constexpr std::string_view MARKER = "\nEND_OF_HEADER";
    // The lines point into raw: it lives until they are copied out.
    std::vector<unsigned char> raw;
    std::vector<avf::KeywordLine> lines;
    {
      py::gil_scoped_release unlocked;
      while (static_cast<long long>(raw.size()) < limit) {
        const std::vector<unsigned char> piece =
            keep->bytes(static_cast<long long>(raw.size()),
                        std::min<long long>(1 << 18, limit - static_cast<long long>(raw.size())));
        if (piece.empty()) break;
        const std::size_t at = raw.size() > MARKER.size() ? raw.size() - MARKER.size() : 0;
        raw.insert(raw.end(), piece.begin(), piece.end());
        const std::string_view text(reinterpret_cast<const char *>(raw.data()), raw.size());
        if (text.find(MARKER, at) != std::string_view::npos) break;
      }
      lines = avf::keyword_lines(reinterpret_cast<const char *>(raw.data()), raw.size());
    }
    py::list out;
    for (const avf::KeywordLine &k : lines)
      out.append(py::make_tuple(py::bytes(k.key.data(), k.key.size()), py::bytes(k.value.data(), k.value.size())));
    return out;
  }

  long long size() const {
    const std::shared_ptr<const avf::Reader> keep = held_reader();
    py::gil_scoped_release unlocked;
    return keep->size_now();
  }
  py::bytes bytes(long long pos, long long n) const {
    const std::shared_ptr<const avf::Reader> keep = held_reader();
    std::vector<unsigned char> b;
    {
      py::gil_scoped_release unlocked;
      b = keep->bytes(pos, n);
    }
    return py::bytes(reinterpret_cast<const char *>(b.data()), b.size());
  }
  void close() { reader_.reset(); }

private:
  const avf::Reader &reader() const { return *held_reader(); }
  std::shared_ptr<const avf::Reader> held_reader() const {
    if (!reader_) throw std::invalid_argument("I/O operation on a closed AVF file");
    return reader_;
  }
  py::dict index_;
  std::shared_ptr<avf::Reader> reader_;
};

// ---- Reading parts of records ----

bool c_contiguous(const py::buffer_info &b) {
  py::ssize_t step = b.itemsize;
  for (py::ssize_t i = b.ndim; i-- > 0;) {
    if (b.shape[i] > 1 && b.strides[i] != step) return false;
    step *= b.shape[i];
  }
  return true;
}

// The pieces (off, len, array, col, swap) of `count` records: bytes [off, off + len) of every
// record into row i of the array for record i, from byte `col` of the row; numbers of `swap`
// bytes (0, 4 or 8) in the other byte order are reversed.
std::vector<avf::RecordPiece> pieces_of(const char *who, const py::list &wanted, long long count, long long recl) {
  std::vector<avf::RecordPiece> pieces;
  for (const py::handle &h : wanted) {
    const auto t = h.cast<py::tuple>();
    if (t.size() != 5) throw std::invalid_argument(std::string(who) + ": a piece is (off, len, array, col, swap)");
    const long long off = t[0].cast<long long>(), len = t[1].cast<long long>(), col = t[3].cast<long long>();
    const int swap = t[4].cast<int>();
    const py::buffer_info b = t[2].cast<py::buffer>().request(true);
    if (!c_contiguous(b) || b.ndim < 1)
      throw std::invalid_argument(std::string(who) + ": the arrays must be C-contiguous, a row a record");
    const long long rows = b.shape[0];
    const long long stride = rows > 0 ? static_cast<long long>(b.size * b.itemsize) / rows : 0;
    if (count > 0 && (col < 0 || col > stride - len || rows < count))
      throw std::invalid_argument(std::string(who) + ": the arrays are smaller than the records asked for");
    pieces.push_back({off, len, static_cast<unsigned char *>(b.ptr) + col, stride, swap});
  }
  if (const std::string why = avf::piece_problem(pieces, recl); !why.empty())
    throw std::invalid_argument(std::string(who) + ": " + why);
  return pieces;
}

void raise_errno(int error) {
  errno = error;
  PyErr_SetFromErrno(PyExc_OSError);
  throw py::error_already_set();
}

// Reads the given pieces of `count` records of `recl` bytes from byte `pos` of the file open on
// `fd` into their arrays (one row a record), as avf::gather_pieces reads them. Returns the number
// of whole records read: fewer where the file ends.
long long read_pieces(int fd, long long pos, long long count, long long recl, const py::list &wanted, long long gap,
                      long long small) {
  if (pos < 0 || count < 0 || recl <= 0 || gap < 0 || small < 0 || small > (1 << 20))
    throw std::invalid_argument("read_pieces: a negative position, count or gap, no record length, or a small "
                                "piece of more than 1 MiB");
  if (count > 0 && pos > LLONG_MAX - recl - (count - 1 > LLONG_MAX / recl ? LLONG_MAX : (count - 1) * recl))
    throw std::invalid_argument("read_pieces: the records lie beyond any file");
  const std::vector<avf::RecordPiece> pieces = pieces_of("read_pieces", wanted, count, recl);
  if (avf::pieces_overlap(pieces)) throw std::invalid_argument("read_pieces: pieces overlap");
  long long done = 0;
  int error = 0;
  {
    py::gil_scoped_release unlocked;
    done = avf::gather_pieces(fd, pos, count, recl, pieces, gap, small, error);
  }
  if (error) raise_errno(error);
  return done;
}

// Which rows of `sig` (the first bytes of records, SIGNATURE_TEXT_LEN a row) are the signatures
// DATAssss.rrrrr of records `first`, `first` + 1, ... of scan `scan`, the numbers keeping their
// low digits as the writers stamp them. Done here rather than with numpy: a few operations a
// record, where numpy's would cost more than reading the records.
py::array_t<bool> bear_signatures(const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> &sig,
                                  long long scan, long long first) {
  if (sig.ndim() != 2 || sig.shape(1) != avf::SIGNATURE_TEXT_LEN || scan < 0 || first < 0)
    throw std::invalid_argument("bear_signatures: rows of 14 bytes, a scan and a first record of 0 or more");
  const py::ssize_t n = sig.shape(0);
  py::array_t<bool> ok(n);
  avf::bear_signatures(sig.data(), n, avf::SIGNATURE_TEXT_LEN, scan, first, ok.mutable_data());
  return ok;
}

// The 4-bit values of rows of 32-bit words (host order; each word's least significant nibble
// first), run by run: a run (nibble, count, column) puts `count` nibbles from nibble `nibble` of
// a row of `words` into columns `column`... of the same row of `out`.
void unpack_nibbles(const py::array_t<std::uint32_t, py::array::c_style> &words,
                    const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> &runs,
                    py::array_t<std::uint8_t, py::array::c_style> &out) {
  if (words.ndim() != 2 || out.ndim() != 2 || runs.ndim() != 2 || runs.shape(1) != 3 || words.shape(0) != out.shape(0))
    throw std::invalid_argument("unpack_nibbles: words (rows, words), runs (runs, 3), out (rows, values)");
  static_assert(sizeof(avf::NibbleRun) == 3 * sizeof(std::int64_t));
  const auto *r = reinterpret_cast<const avf::NibbleRun *>(runs.data());
  if (avf::nibble_problem(r, runs.shape(0), words.shape(1), out.shape(1)) != "")
    throw std::invalid_argument("unpack_nibbles: a run lies outside the words or the values");
  const std::uint32_t *w = words.data();
  std::uint8_t *o = out.mutable_data();
  py::gil_scoped_release unlocked;
  avf::unpack_nibbles(w, words.shape(0), words.shape(1), r, runs.shape(0), o, out.shape(1));
}

// ---- The repair and the merge ----

// What a run reports, in order: the lines the program prints on its standard output ("out"), and
// the library's messages with the program's lines on its standard error ("err").
// Gathered while the interpreter is unlocked, so plain C++ values.
struct Log {
  std::vector<std::pair<const char *, std::string>> pending;
  void out(std::string s) { pending.emplace_back("out", std::move(s)); }
  void err(std::string s) { pending.emplace_back("err", std::move(s)); }
  // A text of whole lines, each as the program writes it: one entry a line.
  void err_lines(const std::string &text) {
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      err(text.substr(at, nl + 1 - at));
  }
};

// Why a run could not start; nothing was written. `what`: "same" (an input is the output),
// "open" (an input cannot be opened, errno `error`), "header" (an input's header or scan table
// cannot be read, `message`), "output" (the output cannot be created, errno `error`).
struct Refusal {
  std::string what;
  int error = 0;
  std::string path;
  std::string message;
  std::string reason; // "open": the system's words, or "not a regular file"
};

py::object refusal_value(const std::optional<Refusal> &r) {
  if (!r) return py::none();
  return py::dict(py::arg("what") = r->what, py::arg("errno") = r->error, py::arg("path") = py::bytes(r->path),
                  py::arg("message") = decoded(avf::joined_lines(r->message)),
                  py::arg("reason") = r->reason.empty() ? py::object(py::none()) : py::object(decoded(r->reason)));
}

// errno of an output that cannot be created.
int output_errno(const std::string &name, int e) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  return e ? e : EACCES;
}

// A refusal of the start other than an unreadable header, as the programs say it; `output_line`
// is what the program says of an output it cannot create.
Refusal start_refusal(const avf::StartResult &start, const std::string &out_path, const std::string &out_name,
                      const std::string &output_line) {
  const std::string &name = start.name;
  switch (start.refusal) {
  case avf::StartRefusal::SameFile:
    return Refusal{"same", 0, name, avf::same_file_refusal(name.c_str(), out_name.c_str()), ""};
  case avf::StartRefusal::CannotOpen:
    return Refusal{"open", start.error ? start.error : EINVAL, name, avf::cannot_open_line(name.c_str()),
                   avf::open_failure_text(start.error)};
  default:
    return Refusal{"output", output_errno(out_path, start.error), out_path, output_line, ""};
  }
}

py::dict finish_result(int status, Log &log, const std::optional<Refusal> &refused, bool written) {
  py::dict d;
  d["status"] = status & 0xff; // as the program's exit status
  py::list lines;
  for (auto &[stream, s] : log.pending) lines.append(py::make_tuple(stream, decoded(s)));
  d["lines"] = lines;
  d["refused"] = refusal_value(refused);
  d["written"] = written;
  return d;
}

struct MendLog : avf::MendEvents {
  Log &log;
  struct Scan {
    int scan;
    std::string object;
    int records;
    bool recovered;
  };
  std::vector<Scan> scans;
  std::vector<std::pair<int, int>> lost;
  int unplaced = 0;
  explicit MendLog(Log &l) : log(l) {}
  void sync_lost() override { log.err(avf::SYNC_LOST_LINE); }
  void scan_done(int scan, const char *object, int records, bool recovered, bool ends_input) override {
    scans.push_back({scan, object, records, recovered});
    log.out(avf::mend_scan_line(scan, object, records, recovered, ends_input));
  }
  void records_from_lost_scan(int input_scan, int scan) override {
    lost.emplace_back(input_scan, scan);
    log.err(avf::mend_lost_scan_line(input_scan, scan));
  }
  void records_unplaced(int n) override {
    unplaced += n;
    log.err(avf::mend_unplaced_line(n));
  }
};

// Repairs `path` into `out_path` as avfmend does; `out_name` is how its lines name the output.
py::dict mend(const std::string &path, const std::string &out_path, const std::string &out_name, int eat,
              int maxscans) {
  Log log;
  MendLog events(log);
  int status = 1;
  bool written = false;
  std::optional<Refusal> refused;
  {
    py::gil_scoped_release unlocked;
    avf::MessageCapture cap([&](const std::string &m) { log.err(m); });
    [&] {
      // The start refuses an output that is the input, an input that is no readable regular
      // file, a header that does not read and an output that cannot be created, in that order.
      avf::Output out;
      std::string said;
      avf::RepairStart start = avf::capture_messages(said, [&] { return avf::start_repair(path, out_path, eat, out); });
      if (start.refusal == avf::StartRefusal::NoHeader) {
        refused = Refusal{"header", 0, path, header_refusal(path, said, size_of(path)), ""};
        return;
      }
      if (!start) {
        refused = start_refusal(start, out_path, out_name, avf::mend_output_refusal(out_name.c_str()));
        return;
      }
      avf::File &in = start.in;
      AvfInfo *info = start.info.get();
      avf::MendOptions options;
      options.maxscans = maxscans;
      options.eat = eat;
      const avf::MendResult result = avf::mend_file(in.get(), info, &out, options, events);
      log.err_lines(avf::mend_stop_text(result.stop, maxscans, out_name.c_str()));
      const avf::Output::RunEnd end = out.end_run(result.status, result.stop == avf::MendStop::WriteError);
      if (end.finish_failed && result.status == 0) log.err(avf::error_writing_line(out_name.c_str()));
      status = end.status;
      written = end.written;
    }();
  }
  py::dict d = finish_result(status, log, refused, written);
  py::list scans;
  for (const auto &s : events.scans)
    scans.append(py::dict(py::arg("scan") = s.scan, py::arg("object") = decoded(s.object),
                          py::arg("records") = s.records, py::arg("recovered") = s.recovered));
  d["scans"] = scans;
  py::list lost;
  for (const auto &[input_scan, scan] : events.lost)
    lost.append(py::dict(py::arg("input_scan") = input_scan, py::arg("scan") = scan));
  d["lost_scan_records"] = lost;
  d["unplaced"] = events.unplaced;
  return d;
}

struct MergeLog : avf::MergeEvents {
  Log &log;
  struct Scan {
    int scan;
    std::string object;
    unsigned records;
  };
  std::vector<Scan> scans;
  std::vector<double> shifts;
  explicit MergeLog(Log &l) : log(l) {}
  void input(const char *name) override { log.out(avf::merge_input_line(name)); }
  void time_shift(double dt) override {
    shifts.push_back(dt);
    log.out(avf::merge_shift_line(dt));
  }
  void scan_done(int scan, const char *object, unsigned records) override {
    scans.push_back({scan, object, records});
    log.out(avf::merge_scan_line(scan, object, records));
  }
  void layout_differs(const char *name, const char *first, const char *key, int here, int there) override {
    log.err(avf::merge_layout_line(name, first, key, here, there));
  }
  void record_unreadable(const char *name, int scan, unsigned record) override {
    log.err(avf::merge_unreadable_line(name, scan, record));
  }
};

// Merges the files into `out_path` as avfmerge does; `out_name` is how its lines name the output.
py::dict merge(const std::vector<std::string> &names, const std::string &out_path, const std::string &out_name) {
  Log log;
  MergeLog events(log);
  int status = 1;
  bool written = false;
  std::optional<Refusal> refused;
  std::string reason; // why the merge stopped, in plain words, where the program's lines do not say it so
  {
    py::gil_scoped_release unlocked;
    avf::MessageCapture cap([&](const std::string &m) { log.err(m); });
    [&] {
      // The start refuses an output that is an input, an input that is no readable regular file
      // and an output that cannot be created, in that order.
      avf::Output out;
      if (const avf::StartResult start = avf::start_merge(names, out_path, out); !start) {
        refused = start_refusal(start, out_path, out_name, avf::merge_output_refusal(out_name.c_str()));
        return;
      }
      const avf::MergeResult r = avf::merge_files(names, &out, events);
      // Every input is read and indexed before anything is written: one whose header or scan
      // table cannot be read stops the merge before it starts.
      if (r.stop == avf::MergeStop::Unreadable && r.input >= 0) {
        out.discard();
        const std::string &name = names[static_cast<std::size_t>(r.input)];
        refused = Refusal{"header", 0, name, unreadable_input(name, r), ""};
        return;
      }
      if (r.stop == avf::MergeStop::HeadersDiffer && r.input > 0) reason = r.difference;
      log.err_lines(avf::merge_stop_text(r, names, out_name.c_str()));
      const avf::Output::RunEnd end = out.end_run(r.status, r.stop == avf::MergeStop::WriteError);
      if (end.finish_failed && r.status == 0) log.err(avf::error_writing_line(out_name.c_str()));
      status = end.status;
      written = end.written;
    }();
  }
  py::dict d = finish_result(status, log, refused, written);
  py::list scans;
  for (const auto &s : events.scans)
    scans.append(
        py::dict(py::arg("scan") = s.scan, py::arg("object") = decoded(s.object), py::arg("records") = s.records));
  d["scans"] = scans;
  d["time_shifts"] = events.shifts;
  d["reason"] = reason.empty() ? py::object(py::none()) : py::object(decoded(reason));
  return d;
}

// The keyword lines of a header text, as the library finds them: (keyword field, value field)
// pairs of bytes, in order.
py::list keyword_lines(const py::bytes &text) {
  const std::string_view t = text;
  py::list out;
  for (const avf::KeywordLine &k : avf::keyword_lines(t.data(), t.size()))
    out.append(py::make_tuple(py::bytes(k.key.data(), k.key.size()), py::bytes(k.value.data(), k.value.size())));
  return out;
}

// A report's value as Python objects: what json.loads gives of its JSON text
// (a real that text gives as a whole number is an int; a text is decoded as
// UTF-8 with every byte that is no part of it as a lone surrogate, as the
// JSON text escapes it).
py::object to_python(const avf::ReportValue &v) {
  using Kind = avf::ReportValue::Kind;
  switch (v.kind()) {
  case Kind::Null:
    return py::none();
  case Kind::Bool:
    return py::bool_(v.as_bool());
  case Kind::Int:
    return py::int_(v.as_int());
  case Kind::Real:
    if (v.real_is_whole()) return py::reinterpret_steal<py::object>(PyLong_FromDouble(v.as_real()));
    return py::float_(v.as_real());
  case Kind::Text: {
    PyObject *s =
        PyUnicode_DecodeUTF8(v.as_text().data(), static_cast<Py_ssize_t>(v.as_text().size()), "surrogateescape");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
  }
  case Kind::List: {
    py::list l;
    for (const avf::ReportValue &item : v.items()) l.append(to_python(item));
    return l;
  }
  case Kind::Object: {
    py::dict d;
    for (const auto &[key, item] : v.members()) d[py::str(key)] = to_python(item);
    return d;
  }
  }
  return py::none();
}

// avfinfo's verdict on a file: the object avfinfo --json prints for it.
py::object check(const std::string &path, bool quick) {
  avf::CheckResult r;
  {
    py::gil_scoped_release unlocked;
    avf::CheckOptions options;
    options.quick = quick;
    r = avf::check(path, options);
  }
  return to_python(avf::check_value(r));
}

// The first of the files after the first whose global header (as index_file read it) differs
// from the first's, as a merge compares a later input with the first: None when a merge would take
// them all, else (its index, the merge's words as one line). `names` name the files in the words.
py::object header_difference(const std::vector<std::string> &names, const std::vector<HeldHeader> &held) {
  if (names.size() != held.size()) throw std::invalid_argument("header_difference: a name for each header");
  for (const HeldHeader &h : held)
    if (!h.info) throw std::invalid_argument("header_difference: a header that was not read");
  std::string why;
  std::size_t at = 1;
  {
    py::gil_scoped_release unlocked;
    for (; at < held.size() && why.empty(); ++at) {
      const AvfInfo &first = *held[0].info, &in = *held[at].info;
      why = avf::configuration_difference(names[at], first, in);
      if (why.empty()) why = avf::merge_header_difference(names[0].c_str(), first, names[at].c_str(), in);
    }
  }
  if (why.empty()) return py::none();
  return py::make_tuple(at - 1, decoded(avf::joined_lines(why)));
}

} // namespace

PYBIND11_MODULE(_avf, m) {
  py::class_<HeldHeader>(m, "HeldHeader", "A file's global header as the library read it (for header_difference).");
  m.doc() = "The AVF format library: the file index, record reads, and the repair and merge engines.";
  m.attr("__version__") = AVF_VERSION;
  m.attr("SIGNATURE_TEXT_LEN") = avf::SIGNATURE_TEXT_LEN;
  static py::exception<AvfFailure> avf_error(m, "AvfError", PyExc_Exception);
  avf_error.attr("__doc__") = "An AVF file the format library cannot read.";
  static py::exception<FormatFailure> format_error(m, "FormatError",
                                                   py::make_tuple(avf_error, py::handle(PyExc_ValueError)));
  format_error.attr("__doc__") =
      "A file whose global header cannot be read, or in which no scan can be found: an AvfError and a ValueError.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FormatFailure &e) {
      format_error(e.what());
    } catch (const std::system_error &e) {
      errno = e.code().value();
      PyErr_SetFromErrno(PyExc_OSError);
    } catch (const avf::Error &e) {
      // The library's error, in the package's terms: what cannot be opened or read is an
      // OSError, a call no file can answer a ValueError or IndexError, the rest FormatError.
      switch (e.code()) {
      case avf::ErrorCode::CannotOpen:
      case avf::ErrorCode::ReadFailed:
        PyErr_SetObject(PyExc_OSError, py::make_tuple(EIO, e.what(), e.path()).ptr());
        break;
      case avf::ErrorCode::NoSuchRecord:
        PyErr_SetString(PyExc_IndexError, e.what());
        break;
      case avf::ErrorCode::BadArgument:
        PyErr_SetString(PyExc_ValueError, e.what());
        break;
      default:
        format_error(e.what());
      }
    }
  });
  py::class_<FileReader>(m, "FileReader", "An AVF file open for reading: the library's Reader and its index.")
      .def(py::init<const std::string &, const std::string &, const py::object &>(), py::arg("path"), py::arg("name"),
           py::arg("filename"))
      .def_property_readonly("index", &FileReader::index,
                             "The global header and the scans, with where their data records lie: a dict with "
                             "'header', 'scans', 'messages' and 'index' ('table' or 'walk').")
      .def_property_readonly("held", &FileReader::held, "The global header, for header_difference.")
      .def("read_rows", &FileReader::read_rows, py::arg("scan"), py::arg("start"), py::arg("stop"), py::arg("pieces"),
           py::arg("whole"), py::arg("gap"), py::arg("small"), py::arg("whole_bytes"), py::arg("checked"),
           py::arg("nibbles") = py::none(),
           "Reads pieces (off, len, array, col, swap) of records [start, stop) of a scan into their arrays: "
           "(rows read, present, offsets, good, signatures). nibbles (words, runs, out): the 4-bit values of "
           "the rows read of words (one of the arrays) are unpacked into out as unpack_nibbles does.")
      .def("keyword_lines", &FileReader::keyword_lines,
           "The keyword lines of the global header's text up to END_OF_HEADER: (keyword field, value field) pairs of "
           "bytes.")
      .def("size", &FileReader::size, "The size of the file now, in bytes.")
      .def("bytes", &FileReader::bytes, py::arg("pos"), py::arg("n"), "n bytes from byte pos (fewer where it ends).")
      .def("close", &FileReader::close, "Closes the file.");
  m.def("open_regular", &open_regular, py::arg("path"), py::arg("filename"),
        "A descriptor of the file at path, opened by the library's rule for inputs (only a regular file, never "
        "waited on); OSError naming filename when it cannot be.");
  m.def("read_pieces", &read_pieces, py::arg("fd"), py::arg("pos"), py::arg("count"), py::arg("recl"),
        py::arg("pieces"), py::arg("gap"), py::arg("small"),
        "Reads pieces (off, len, array, col, swap: 0, 4 or 8) of count records from byte pos into their arrays, a row "
        "a record. Returns the number of whole records read.");
  m.def("unpack_nibbles", &unpack_nibbles, py::arg("words").noconvert(), py::arg("runs"), py::arg("out").noconvert(),
        "Fills out with the 4-bit values of runs of nibbles of the rows of words.");
  m.def("bear_signatures", &bear_signatures, py::arg("sig"), py::arg("scan"), py::arg("first"),
        "Which rows of sig (n, 14) are the signatures DATAssss.rrrrr of records first, first + 1, ... of scan.");
  m.def("mend", &mend, py::arg("path"), py::arg("out_path"), py::arg("out_name"), py::arg("eat"), py::arg("maxscans"),
        "Repairs path into out_path with the repair engine.");
  m.def("merge", &merge, py::arg("paths"), py::arg("out_path"), py::arg("out_name"),
        "Merges the files into out_path with the merge engine.");
  m.def("keyword_lines", &keyword_lines, py::arg("text"),
        "The keyword lines of a header text up to END_OF_HEADER: (keyword field, value field) pairs of bytes.");
  m.def("check", &check, py::arg("path"), py::arg("quick"),
        "avfinfo's check of a file: the object avfinfo --json prints for it, as a dict.");
  m.def("header_difference", &header_difference, py::arg("names"), py::arg("headers"),
        "The first of headers[1:] (index_file's 'held') that differs from headers[0], as a merge compares them: "
        "None, or (its index, the merge's words, naming the files by names).");
}
