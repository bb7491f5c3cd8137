// _avf: the format library as seen from Python. It reads a file's global header and scan table,
// and runs the repair and merge engines, handing plain Python values to the package around it
// (python/avf), which does the numpy side. Every message of the library is taken through the
// diagnostics channel, so nothing this module does writes to the process's standard error.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "avf.h"
#include "check.h"
#include "diag.h"
#include "layout.h"
#include "lines.h"
#include "mend.h"
#include "merge.h"
#include "newcorr.h"
#include "output.h"
#include "recio.h"

namespace py = pybind11;

namespace {

// Carries the library's messages to avf.AvfError.
struct AvfFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A fixed-size text field that may lack its NUL, as Python text: a byte that
// is no UTF-8 becomes a lone surrogate, as os.fsdecode makes it (os.fsencode
// gives the byte back), so that no byte of a name or date makes a file
// unreadable.
py::str text(const char *p, std::size_t cap) {
  PyObject *s = PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(strnlen(p, cap)), "surrogateescape");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

template <std::size_t N> py::str text(const char (&p)[N]) { return text(p, N); }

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

py::dict scan_dict(const AvfInfo &info, int i) {
  const ScanHdrTab &e = info.stab[i];
  const SourceParType &src = e.scan.source;
  py::dict d;
  d["number"] = i;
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
  d["records"] = e.recs;
  d["header_record"] = e.start_rec;
  const long long first = static_cast<long long>(e.start_rec) + info.srecs;
  d["first_record"] = first;
  d["offset"] = first * info.recl;
  return d;
}

// The global header and the scan table of a file, as avfmerge indexes it.
py::dict read_file(const std::string &path) {
  auto info = std::make_unique<AvfInfo>();
  info->local_byte_order = host_byte_order();
  std::string messages;
  avf::File in;
  int hdr = 0, tab = 0;
  {
    py::gil_scoped_release unlocked;
    avf::MessageCapture cap;
    in = avf::open_stream(path.c_str(), "rb");
    if (in) {
      hdr = get_avf_hdr(in.get(), info.get());
      if (hdr == 0) tab = make_scantab(in.get(), info.get());
    }
    messages = cap.take();
  }
  if (!in) throw AvfFailure(avf::cannot_open_line(path.c_str()));
  if (hdr != 0) throw AvfFailure(messages + avf::error_reading_line(path.c_str()));
  if (tab != 0) throw AvfFailure(messages + "Cannot index the scans of " + path + "; avfmend can repair the file\n");
  // A layout that would have the arrays read from outside the records.
  if (std::string why = avf::record_layout_problem(*info); !why.empty()) {
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    throw AvfFailure(why + "\n");
  }
  py::dict d;
  d["header"] = header_dict(*info);
  py::list scans;
  for (int i = 0; i < info->scans; ++i) scans.append(scan_dict(*info, i));
  d["scans"] = scans;
  d["messages"] = messages;
  return d;
}

std::string joined(const std::string &dir, const char *name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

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
  void scan_done(int scan, const char *object, int records, bool recovered) override {
    scans.push_back({scan, object, records, recovered});
    log.out(avf::mend_scan_line(scan, object, records, recovered));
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

py::dict finish_result(int status, Log &log) {
  py::dict d;
  d["status"] = status & 0xff; // as the program's exit status
  py::list lines;
  for (auto &[stream, s] : log.pending) lines.append(py::make_tuple(stream, s));
  d["lines"] = lines;
  return d;
}

py::dict mend(const std::string &path, const std::string &workdir, int eat, int maxscans) {
  static constexpr const char *OUT_NAME = "avfmend_out.avf";
  const std::string out_name = joined(workdir, OUT_NAME);
  Log log;
  MendLog events(log);
  int status = 1;
  avf::MendResult result{0, avf::MendStop::None};
  {
    py::gil_scoped_release unlocked;
    avf::MessageCapture cap([&](const std::string &m) { log.err(m); });
    [&] {
      if (eat < 0) {
        log.err(avf::mend_eat_refusal(eat));
        return;
      }
      if (avf::same_file(path.c_str(), out_name.c_str())) {
        log.err(avf::same_file_refusal(path.c_str(), OUT_NAME));
        return;
      }
      auto info = std::make_unique<AvfInfo>();
      info->local_byte_order = host_byte_order();
      avf::File in = avf::open_stream(path.c_str(), "rb");
      if (!in) {
        log.err(avf::cannot_open_line(path.c_str()));
        return;
      }
      if (avf::get_avf_hdr_to_mend(in.get(), info.get()) != 0) {
        log.err(avf::error_reading_line(path.c_str()));
        return;
      }
      avf::Output out;
      if (!out.open(out_name.c_str())) {
        log.err(avf::mend_output_refusal(OUT_NAME));
        return;
      }
      avf::MendOptions options;
      options.maxscans = maxscans;
      options.eat = eat;
      result = avf::mend_file(in.get(), info.get(), out.get(), options, events);
      log.err_lines(avf::mend_stop_text(result.stop, maxscans, OUT_NAME));
      status = result.status;
      if (result.stop == avf::MendStop::WriteError)
        out.discard(); // an output not written whole never replaces the previous one
      else if (!out.finish() && status == 0) {
        log.err(avf::error_writing_line(OUT_NAME));
        status = 1;
      }
    }();
  }
  py::dict d = finish_result(status, log);
  py::list scans;
  for (const auto &s : events.scans)
    scans.append(py::dict(py::arg("scan") = s.scan, py::arg("object") = s.object, py::arg("records") = s.records,
                          py::arg("recovered") = s.recovered));
  d["scans"] = scans;
  py::list lost;
  for (const auto &[input_scan, scan] : events.lost)
    lost.append(py::dict(py::arg("input_scan") = input_scan, py::arg("scan") = scan));
  d["lost_scan_records"] = lost;
  d["unplaced"] = events.unplaced;
  d["output"] = out_name;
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

py::dict merge(const std::vector<std::string> &names, const std::string &workdir) {
  static constexpr const char *OUT_NAME = "avfmerge_out.avf";
  const std::string out_name = joined(workdir, OUT_NAME);
  Log log;
  MergeLog events(log);
  int status = 1;
  {
    py::gil_scoped_release unlocked;
    avf::MessageCapture cap([&](const std::string &m) { log.err(m); });
    [&] {
      if (names.empty()) {
        log.err("avfmerge: no input files\n");
        return;
      }
      for (const std::string &n : names)
        if (avf::same_file(n.c_str(), out_name.c_str())) {
          log.err(avf::same_file_refusal(n.c_str(), OUT_NAME));
          return;
        }
      for (const std::string &n : names)
        if (n.empty() || !avf::open_stream(n.c_str(), "rb", false)) {
          log.err(avf::cannot_open_line(n.c_str()));
          return;
        }
      avf::Output out;
      if (!out.open(out_name.c_str())) {
        log.err(avf::merge_output_refusal(OUT_NAME));
        return;
      }
      const avf::MergeResult r = avf::merge_files(names, out.get(), events);
      log.err_lines(avf::merge_stop_text(r, names, OUT_NAME));
      const bool finished = r.stop == avf::MergeStop::WriteError ? (out.discard(), false) : out.finish();
      status = r.status;
      if (status == 0 && !finished) {
        log.err(avf::error_writing_line(OUT_NAME));
        status = 1;
      }
    }();
  }
  py::dict d = finish_result(status, log);
  py::list scans;
  for (const auto &s : events.scans)
    scans.append(py::dict(py::arg("scan") = s.scan, py::arg("object") = s.object, py::arg("records") = s.records));
  d["scans"] = scans;
  d["time_shifts"] = events.shifts;
  d["output"] = out_name;
  return d;
}

bool c_contiguous(const py::buffer_info &b) {
  py::ssize_t step = b.itemsize;
  for (py::ssize_t i = b.ndim; i-- > 0;) {
    if (b.shape[i] > 1 && b.strides[i] != step) return false;
    step *= b.shape[i];
  }
  return true;
}

// Reads `count` records of `recl` bytes from byte `offset` of the open file `fd`: the `data_len`
// bytes at `data_off` of record i go straight into row i of `data`, and the record's other bytes,
// in their order, into row i of `rest`. One copy from the kernel into the arrays the caller hands
// back, many records a call. With `swap`, each 32-bit word of the data areas is reversed as soon as
// its records are in, while they are still in the processor's cache. Returns the number of whole
// records read: fewer at the end of the file.
long long scatter_records(int fd, long long offset, long long count, long long recl, long long data_off,
                          long long data_len, const py::buffer &data, const py::buffer &rest, bool swap) {
  if (offset < 0 || count < 0 || recl <= 0 || data_off < 0 || data_len < 0 || data_off > recl - data_len)
    throw std::invalid_argument("scatter_records: the data area does not lie within the record");
  if (swap && (data_len % 4 != 0 || data_len / 4 > INT_MAX))
    throw std::invalid_argument("scatter_records: the data area is no whole number of 32-bit words");
  const py::buffer_info d = data.request(true), r = rest.request(true);
  const long long rest_len = recl - data_len;
  const auto bytes = [](const py::buffer_info &b) { return static_cast<long long>(b.size * b.itemsize); };
  if (!c_contiguous(d) || !c_contiguous(r))
    throw std::invalid_argument("scatter_records: the arrays must be C-contiguous");
  // Checked by division: products of the numbers asked for could overflow.
  const auto holds = [count](long long have, long long each) { return each == 0 || count <= have / each; };
  if (!holds(bytes(d), data_len) || !holds(bytes(r), rest_len))
    throw std::invalid_argument("scatter_records: the arrays are smaller than the records asked for");
  if (count > 0 && offset > LLONG_MAX - (count - 1) * recl - recl)
    throw std::invalid_argument("scatter_records: the records lie beyond any file");
  auto *const data_at = static_cast<char *>(d.ptr);
  auto *const rest_at = static_cast<char *>(r.ptr);
  long long done = 0;
  int error = 0;
  {
    py::gil_scoped_release unlocked;
    constexpr long long PER_CALL = IOV_MAX / 3;
    std::vector<iovec> iov;
    iov.reserve(3 * PER_CALL);
    while (done < count) {
      const long long n = std::min(PER_CALL, count - done);
      iov.clear();
      for (long long i = done; i < done + n; ++i) {
        char *const rest_row = rest_at + i * rest_len;
        iov.push_back({rest_row, static_cast<std::size_t>(data_off)});
        iov.push_back({data_at + i * data_len, static_cast<std::size_t>(data_len)});
        iov.push_back({rest_row + data_off, static_cast<std::size_t>(rest_len - data_off)});
      }
      const ssize_t got = preadv(fd, iov.data(), static_cast<int>(iov.size()), offset + done * recl);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        break;
      }
      const long long whole = got / recl;
      if (swap)
        for (long long i = done; i < done + whole; ++i)
          swap_long(data_at + i * data_len, static_cast<int>(data_len / 4));
      done += whole;
      if (whole == 0) break; // the end of the file, or a record cut by it
    }
  }
  if (error) {
    errno = error;
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
  }
  return done;
}

// avfinfo's verdict on a file: the JSON object avfinfo --json prints for it.
std::string check(const std::string &path, bool quick) {
  avf::CheckReport r;
  {
    py::gil_scoped_release unlocked;
    r = avf::check_file(path.c_str(), quick);
  }
  return r.json;
}

} // namespace

PYBIND11_MODULE(_avf, m) {
  m.doc() = "The AVF format library: header and scan table readers, repair and merge engines.";
  static py::exception<AvfFailure> error(m, "AvfError", PyExc_Exception);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const AvfFailure &e) {
      error(e.what());
    }
  });
  m.def("read_file", &read_file, py::arg("path"),
        "The global header and the scan table of a file: a dict with 'header', 'scans' and 'messages'.");
  m.def("mend", &mend, py::arg("path"), py::arg("workdir"), py::arg("eat"), py::arg("maxscans"),
        "Repairs path into workdir/avfmend_out.avf with the repair engine.");
  m.def("merge", &merge, py::arg("paths"), py::arg("workdir"),
        "Merges the files into workdir/avfmerge_out.avf with the merge engine.");
  m.def("scatter_records", &scatter_records, py::arg("fd"), py::arg("offset"), py::arg("count"), py::arg("recl"),
        py::arg("data_off"), py::arg("data_len"), py::arg("data"), py::arg("rest"), py::arg("swap"),
        "Reads records straight into two arrays: each record's data area into a row of data, the rest of its "
        "bytes into a row of rest. Returns the number of whole records read.");
  m.def("check", &check, py::arg("path"), py::arg("quick"),
        "avfinfo's check of a file: the JSON object avfinfo --json prints for it.");
}
