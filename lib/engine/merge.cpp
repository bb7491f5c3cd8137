#include "merge.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "diag.h"
#include "layout.h"
#include "pipeline.h"
#include "reasons.h"
#include "recio.h"

namespace avf {

namespace {

// What later inputs are measured against: the first input's header.
struct Reference {
  std::string name;
  int recl = 0;
  AvfHdr lhdr;
  CorrType corr;
};

// The first keyword in which a later input's record layout differs from the
// first input's, with its value here and there.
struct LayoutDifference {
  const char *key = nullptr; // null when the layouts agree
  int here = 0, first = 0;
};

// Records of a later input must fit the output's header: same length and the
// same data record layout.
LayoutDifference layout_difference(const Reference &ref, const AvfInfo &in) {
  const AvfHdr &a = ref.lhdr, &b = in.lhdr;
  const struct {
    const char *key;
    int first, here;
  } fields[] = {
      {"RECL", ref.recl, in.recl},
      {"FLG_OFF", a.flg_off, b.flg_off},
      {"FLG_SIZE", a.flg_size, b.flg_size},
      {"FLGRECOF", a.flg_rec_off, b.flg_rec_off},
      {"FLGRECSZ", a.flg_rec_size, b.flg_rec_size},
      {"FLGANTOF", a.flg_ant_off, b.flg_ant_off},
      {"FLGANTSZ", a.flg_ant_size, b.flg_ant_size},
      {"FLGSMPOF", a.flg_smp_off, b.flg_smp_off},
      {"FLGSMPSZ", a.flg_smp_size, b.flg_smp_size},
      {"FLGBASOF", a.flg_bas_off, b.flg_bas_off},
      {"FLGBASSZ", a.flg_bas_size, b.flg_bas_size},
      {"FLGDATOF", a.flg_dat_off, b.flg_dat_off},
      {"FLGDATSZ", a.flg_dat_size, b.flg_dat_size},
      {"TIME_OFF", a.time_off, b.time_off},
      {"TIMESIZE", a.time_size, b.time_size},
      {"WT_OFF", a.wt_off, b.wt_off},
      {"WT_SIZE", a.wt_size, b.wt_size},
      {"PAR_OFF", a.par_off, b.par_off},
      {"PAR_SIZE", a.par_size, b.par_size},
      {"DATA_OFF", a.data_off, b.data_off},
      {"DATASIZE", a.data_size, b.data_size},
  };
  for (const auto &f : fields)
    if (f.first != f.here) return {f.key, f.here, f.first};
  return {};
}

// Returns false after reporting the first difference.
bool same_layout(const Reference &ref, const AvfInfo &in, const char *name, MergeEvents &ev) {
  const LayoutDifference d = layout_difference(ref, in);
  if (d.key) ev.layout_differs(name, ref.name.c_str(), d.key, d.here, d.first);
  return !d.key;
}

// The first input's header, kept to measure later inputs against.
std::unique_ptr<Reference> make_reference(const char *name, const AvfInfo &info) {
  std::unique_ptr<Reference> ref;
  try {
    ref = std::make_unique<Reference>();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  ref->name = name;
  ref->recl = info.recl;
  ref->lhdr = info.lhdr;
  ref->corr = info.corr;
  return ref;
}

// Whether a later input's configuration matches the first's, as the merge
// compares them (antennas, bands, channels, samplers, baselines).
bool same_configuration(const Reference &ref, const AvfInfo &in) {
  auto ref_info = std::make_unique<AvfInfo>();
  ref_info->corr = ref.corr;
  return cmp_global_hdr(ref_info.get(), &in, "abcsB") == 0;
}

// A later input's times are moved by the difference of the two epochs: both
// must be numbers of a plausible size, or every record time of the input
// would become NaN, infinite or meaningless. Says why when they are not.
bool plausible_shift(const char *name, double first_mjd, double mjd) {
  const double dt = (mjd - first_mjd) * 86400.0;
  if (plausible_epoch(mjd) && std::isfinite(dt)) return true;
  avf_message("The reference epoch of %s (MJD %g) is not a plausible date: not merged\n", name, mjd);
  return false;
}

// Everything that can refuse an input short of its records, done for one
// input without writing: its global header and scan table are read and, for
// a later input, its configuration and record layout compared with the
// first's. The library's messages go to the channel as usual.
MergeStop check_input(const char *name, std::unique_ptr<Reference> &ref, LayoutDifference &layout, bool &header_read,
                      std::string &difference) {
  int error = 0;
  File in = open_regular(name, true, error);
  if (!in) return MergeStop::CannotOpen;
  auto info = std::make_unique<AvfInfo>();
  header_read = get_avf_hdr(in.get(), info.get()) == 0;
  if (!header_read || make_scantab(in.get(), info.get()) != 0) return MergeStop::Unreadable;
  if (!ref) {
    ref = make_reference(name, *info);
    return ref ? MergeStop::None : MergeStop::NoMemory;
  }
  if (!same_configuration(*ref, *info)) {
    auto first = std::make_unique<AvfInfo>();
    first->corr = ref->corr;
    difference = configuration_difference(name, *first, *info);
    return MergeStop::HeadersDiffer;
  }
  layout = layout_difference(*ref, *info);
  if (layout.key) return MergeStop::LayoutDiffers;
  if (!plausible_shift(name, ref->corr.daspar.mjd_ref, info->corr.daspar.mjd_ref)) return MergeStop::BadEpoch;
  return MergeStop::None;
}

// Checks every input before anything is written, so that an input the merge
// would refuse costs no output: the previous one stays as it was. Nothing is
// said of inputs that pass; when one is refused, the messages of the inputs
// before it come out as the merge would have sent them, then its "input"
// event and its own messages.
MergeResult check_inputs(const std::vector<std::string> &names, MergeEvents &ev) {
  std::string earlier; // the messages of the inputs that passed
  std::unique_ptr<Reference> ref;
  for (std::size_t i = 0; i < names.size(); ++i) {
    LayoutDifference layout;
    MergeStop why;
    std::string said;
    bool header_read = false;
    std::string difference;
    {
      MessageCapture cap;
      why = check_input(names[i].c_str(), ref, layout, header_read, difference);
      said = cap.take();
    }
    if (why == MergeStop::None) {
      earlier += said;
      continue;
    }
    if (!earlier.empty()) avf_message("%s", earlier.c_str());
    if (why != MergeStop::CannotOpen) ev.input(names[i].c_str());
    if (!said.empty()) avf_message("%s", said.c_str());
    if (layout.key) ev.layout_differs(names[i].c_str(), ref->name.c_str(), layout.key, layout.here, layout.first);
    return {1, why, static_cast<int>(i), earlier + said, header_read, difference};
  }
  return {0, MergeStop::None};
}

class Merger {
public:
  Merger(std::FILE *out, MergeEvents &ev) : out_(out), headers_(out), ev_(ev) {}
  MergeResult merge_input(const char *name, bool first);

private:
  MergeResult copy_scan(AvfInfo &info, int j, const char *name);
  static MergeResult stop(MergeStop why) { return {1, why}; }
  static MergeResult header_failed(int r) {
    return r < 0 ? MergeResult{-1, MergeStop::HeaderNoMemory} : MergeResult{1, MergeStop::WriteError};
  }

  std::FILE *out_;
  HeaderSink headers_;
  MergeEvents &ev_;
  long long done_ = 0;                   // input bytes of the inputs finished
  std::unique_ptr<RecordPipeline> pipe_; // the current input's records
  std::unique_ptr<Reference> ref_;
  int scanno_ = 0;
  double dt_ = 0.0;
  int in_srecs_ = 0, in_sbrecs_ = 0;
};

MergeResult Merger::copy_scan(AvfInfo &info, int j, const char *name) {
  ScanHdrTab &e = info.stab[j];
  if (dt_ != 0.0) e.scan.t = static_cast<float>(static_cast<double>(e.scan.t) + dt_);
  if (!pipe_->flush()) return stop(MergeStop::WriteError);
  if (std::FILE *h = headers_.get()) {
    if (int r = write_scan(&e.scan, &info, j, e.shdr.date_obs, h); r != 0) return header_failed(r);
  }
  // The input's own scan header length, not the one just written.
  info.srecs = in_srecs_;
  info.sbrecs = in_sbrecs_;
  long long pos = (static_cast<long long>(e.start_rec) + in_srecs_) * info.recl;
  RecordChanges c;
  c.stamp = c.always = true;
  c.scan = scanno_;
  c.dt = dt_;
  for (uint32_t k = 0; k < e.recs; ++k, pos += info.recl) {
    unsigned char *rec = pipe_->read(pos);
    if (pipe_->failed()) return stop(MergeStop::WriteError);
    if (!rec) {
      ev_.record_unreadable(name, j, k);
      return stop(pipe_->flush() ? MergeStop::RecordUnreadable : MergeStop::WriteError);
    }
    c.rec = static_cast<int>(k);
    if (!pipe_->put(c)) return stop(MergeStop::WriteError);
    ev_.progress(done_ + pos + info.recl);
  }
  ev_.scan_done(scanno_, e.shdr.object, e.recs);
  ++scanno_;
  return {0, MergeStop::None};
}

MergeResult Merger::merge_input(const char *name, bool first) {
  int error = 0;
  File in = open_regular(name, true, error);
  if (!in) return stop(MergeStop::CannotOpen);
  ev_.input(name);
  auto info = std::make_unique<AvfInfo>();
  if (get_avf_hdr(in.get(), info.get()) != 0 || make_scantab(in.get(), info.get()) != 0)
    return stop(MergeStop::Unreadable);
  in_srecs_ = info->srecs;
  in_sbrecs_ = info->sbrecs;

  if (first) {
    // Kept before write_hdr, which sets the header record counts to those it wrote.
    ref_ = make_reference(name, *info);
    if (!ref_) return stop(MergeStop::NoMemory);
    if (std::FILE *h = headers_.get()) {
      if (int r = write_hdr(info.get(), h); r != 0) return header_failed(r);
    }
  } else {
    if (!same_configuration(*ref_, *info)) return stop(MergeStop::HeadersDiffer);
    if (!same_layout(*ref_, *info, name, ev_)) return stop(MergeStop::LayoutDiffers);
    if (!plausible_shift(name, ref_->corr.daspar.mjd_ref, info->corr.daspar.mjd_ref)) return stop(MergeStop::BadEpoch);
    dt_ = (info->corr.daspar.mjd_ref - ref_->corr.daspar.mjd_ref) * 86400.0;
    ev_.time_shift(dt_);
    // Its times now count from the first input's epoch, and so does every
    // scan header written for it.
    info->corr.daspar.mjd_ref = ref_->corr.daspar.mjd_ref;
  }
  const bool flip = info->data_byte_order != info->local_byte_order;
  pipe_ = std::make_unique<RecordPipeline>(fileno(in.get()), static_cast<std::size_t>(info->recl), info->lhdr, flip,
                                           out_, true);
  if (!pipe_->ok()) return stop(MergeStop::NoMemory);
  for (int j = 0; j < info->scans; ++j)
    if (MergeResult r = copy_scan(*info, j, name); r.status != 0) return r;
  struct stat st;
  if (fstat(fileno(in.get()), &st) == 0) done_ += static_cast<long long>(st.st_size);
  // Nothing may wait on this input's buffer once it is closed.
  const bool flushed = pipe_->flush();
  pipe_.reset();
  return flushed ? MergeResult{0, MergeStop::None} : stop(MergeStop::WriteError);
}

} // namespace

HeaderComparison compare_headers(const char *first_name, const AvfInfo &first, const AvfInfo &in) {
  HeaderComparison c;
  const std::unique_ptr<Reference> ref = make_reference(first_name, first);
  if (!ref) {
    c.stop = MergeStop::NoMemory;
    return c;
  }
  if (!capture_messages(c.said, [&] { return same_configuration(*ref, in); })) {
    c.stop = MergeStop::HeadersDiffer;
    return c;
  }
  const LayoutDifference d = layout_difference(*ref, in);
  if (d.key) {
    c.stop = MergeStop::LayoutDiffers;
    c.key = d.key;
    c.here = d.here;
    c.first = d.first;
  }
  return c;
}

MergeResult merge_files(const std::vector<std::string> &names, Output *output, MergeEvents &events) {
  if (output && !output->get()) return {1, MergeStop::WriteError};
  std::FILE *out = output ? output->get() : nullptr;
  if (out) {
    if (MergeResult r = check_inputs(names, events); r.status != 0) return r;
  }
  Merger m(out, events);
  for (std::size_t i = 0; i < names.size(); ++i) {
    MergeResult r = m.merge_input(names[i].c_str(), i == 0);
    if (r.status != 0) {
      r.input = static_cast<int>(i);
      return r;
    }
  }
  return {0, MergeStop::None};
}

} // namespace avf
