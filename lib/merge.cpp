/*
 * Merges several input files into one output, keeping one Merger alive across all of them. The
 * first input's global header is written once and kept as the reference; each later input must
 * match that header and its record layout, and its times are shifted onto the first input's epoch.
 * Every scan of every input gets its own header (unless the sink gives no stream) and then has its
 * data records read, restamped and sent on through a RecordPipeline. Scan numbers run on across
 * inputs, and progress counts the bytes of every input finished so far.
 */
#include "merge.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "pipeline.h"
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

// Records of a later input must fit the output's header: same length and the
// same data record layout. Returns false after reporting the first difference.
bool same_layout(const Reference &ref, const AvfInfo &in, const char *name, MergeEvents &ev) {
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
    if (f.first != f.here) {
      // The later input's value is passed before the first input's, and only the first field that
      // differs, in table order, is reported.
      ev.layout_differs(name, ref.name.c_str(), f.key, f.here, f.first);
      return false;
    }
  return true;
}

class Merger {
public:
  Merger(std::FILE *out, MergeEvents &ev) : out_(out), headers_(out), ev_(ev) {}
  MergeResult merge_input(const char *name, bool first);

private:
  MergeResult copy_scan(AvfInfo &info, int j, const char *name);
  static MergeResult stop(MergeStop why) { return {1, why}; }
  // A negative result from a header writer means no memory and gives status -1; any other nonzero
  // result counts as a write error.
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
  // Seconds added to every time of the current input; stays 0 for the first input.
  double dt_ = 0.0;
  int in_srecs_ = 0, in_sbrecs_ = 0;
};

MergeResult Merger::copy_scan(AvfInfo &info, int j, const char *name) {
  ScanHdrTab &e = info.stab[j];
  if (dt_ != 0.0) e.scan.t = static_cast<float>(static_cast<double>(e.scan.t) + dt_);
  // Records of the previous scan may still be pending in the pipeline, and they must reach the
  // output before this header is written to it directly.
  if (!pipe_->flush()) return stop(MergeStop::WriteError);
  if (std::FILE *h = headers_.get()) {
    if (int r = write_scan(&e.scan, 1, &info, j, e.shdr.date_obs, h); r != 0) return header_failed(r);
  }
  // The input's own scan header length, not the one just written.
  info.srecs = in_srecs_;
  info.sbrecs = in_sbrecs_;
  // Data records start after the scan header's records: with start_rec 10, srecs 2 and recl 1024,
  // the first is at (10 + 2) * 1024 = 12288.
  long long pos = (static_cast<long long>(e.start_rec) + in_srecs_) * info.recl;
  RecordChanges c;
  c.stamp = c.always = true;
  c.scan = scanno_;
  c.dt = dt_;
  for (uint32_t k = 0; k < e.recs; ++k, pos += info.recl) {
    unsigned char *rec = pipe_->read(pos);
    // A pipeline failure is tested before the missing record, so it is reported as a write error
    // even when read gave null.
    if (pipe_->failed()) return stop(MergeStop::WriteError);
    if (!rec) {
      ev_.record_unreadable(name, j, k);
      // Records already put are flushed first, so everything before the unreadable record reaches
      // the output.
      return stop(pipe_->flush() ? MergeStop::RecordUnreadable : MergeStop::WriteError);
    }
    c.rec = static_cast<int>(k);
    if (!pipe_->put(c)) return stop(MergeStop::WriteError);
    // Progress is the input bytes of finished inputs plus the end of this record in the current
    // one.
    ev_.progress(done_ + pos + info.recl);
  }
  ev_.scan_done(scanno_, e.shdr.object, e.recs);
  // Output scans are numbered consecutively across all inputs, not per input.
  ++scanno_;
  return {0, MergeStop::None};
}

MergeResult Merger::merge_input(const char *name, bool first) {
  File in = open_stream(name, "rb");
  if (!in) return stop(MergeStop::CannotOpen);
  ev_.input(name);
  auto info = std::make_unique<AvfInfo>();
  info->local_byte_order = host_byte_order();
  if (get_avf_hdr(in.get(), info.get()) != 0 || make_scantab(in.get(), info.get()) != 0)
    return stop(MergeStop::Unreadable);
  // Kept because writing scan headers may change info's lengths, while record positions need the
  // input's own.
  in_srecs_ = info->srecs;
  in_sbrecs_ = info->sbrecs;

  if (first) {
    try {
      ref_ = std::make_unique<Reference>();
    } catch (const std::bad_alloc &) {
      return stop(MergeStop::NoMemory);
    }
    if (std::FILE *h = headers_.get()) {
      // The global header goes out once, for the first input only.
      if (int r = write_hdr(info.get(), h); r != 0) return header_failed(r);
    }
    ref_->name = name;
    ref_->recl = info->recl;
    ref_->lhdr = info->lhdr;
    ref_->corr = info->corr;
  } else {
    // The comparison gets a fresh AvfInfo that holds only the first input's corr.
    auto ref_info = std::make_unique<AvfInfo>();
    ref_info->corr = ref_->corr;
    if (cmp_global_hdr(ref_info.get(), info.get(), "abcsB") != 0) return stop(MergeStop::HeadersDiffer);
    if (!same_layout(*ref_, *info, name, ev_)) return stop(MergeStop::LayoutDiffers);
    // An epoch half a day after the first input's gives 0.5 * 86400 = 43200 s added to every scan
    // time.
    dt_ = (info->corr.daspar.mjd_ref - ref_->corr.daspar.mjd_ref) * 86400.0;
    ev_.time_shift(dt_);
    // Its times now count from the first input's epoch, and so does every
    // scan header written for it.
    info->corr.daspar.mjd_ref = ref_->corr.daspar.mjd_ref;
  }
  // The pipeline swaps bytes only when the file's data order differs from this host's.
  const bool flip = info->data_byte_order != info->local_byte_order;
  pipe_ = std::make_unique<RecordPipeline>(fileno(in.get()), static_cast<std::size_t>(info->recl), info->lhdr, flip,
                                           out_, true);
  if (!pipe_->ok()) return stop(MergeStop::NoMemory);
  for (int j = 0; j < info->scans; ++j)
    if (MergeResult r = copy_scan(*info, j, name); r.status != 0) return r;
  struct stat st;
  // When fstat fails, done_ is left as it was, so later progress counts this input as 0 bytes.
  if (fstat(fileno(in.get()), &st) == 0) done_ += static_cast<long long>(st.st_size);
  // Nothing may wait on this input's buffer once it is closed.
  const bool flushed = pipe_->flush();
  // The pipeline is destroyed here, before `in` goes out of scope and closes the stream it reads.
  pipe_.reset();
  return flushed ? MergeResult{0, MergeStop::None} : stop(MergeStop::WriteError);
}

} // namespace

MergeResult merge_files(const std::vector<std::string> &names, std::FILE *out, MergeEvents &events) {
  Merger m(out, events);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only index 0 becomes the reference. The first failure stops the merge and is tagged with its
    // input's index, and an empty list succeeds without writing anything.
    MergeResult r = m.merge_input(names[i].c_str(), i == 0);
    if (r.status != 0) {
      r.input = static_cast<int>(i);
      return r;
    }
  }
  return {0, MergeStop::None};
}

} // namespace avf
