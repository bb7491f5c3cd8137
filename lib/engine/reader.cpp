#include "reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "diag.h"
#include "layout.h"
#include "reasons.h"
#include "recio.h"
#include "signature.h"
#include "textf.h"

namespace avf {

struct Reader::State {
  std::string path;
  File stream;
  std::unique_ptr<AvfInfo> info;
  Index index;
  std::string messages;
};

Reader::Reader(const std::string &path) : s_(std::make_unique<State>()) {
  s_->path = path;
  int error = 0;
  s_->stream = open_regular(path.c_str(), true, error);
  if (!s_->stream) throw Error(ErrorCode::CannotOpen, "cannot open " + path + ": " + open_failure_text(error), path);
  IndexedFile f = index_file(s_->stream.get());
  s_->messages = f.messages + f.notes;
  if (!f.header_read())
    throw Error(ErrorCode::NoHeader,
                f.size == 0 ? path + ": empty file" : path + ": no readable global header: " + reasons_once(f.messages),
                path, 0);
  const AvfInfo &info = *f.info;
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
  s_->info = std::move(f.info);
  s_->index = std::move(f.index);
}

Reader::~Reader() = default;
Reader::Reader(Reader &&) noexcept = default;
Reader &Reader::operator=(Reader &&) noexcept = default;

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
  scan(scan_no);
  return state().index.scans[static_cast<std::size_t>(scan_no)].records;
}

bool Reader::holds(int scan_no, long long rec) const {
  scan(scan_no);
  const IndexedScan &x = state().index.scans[static_cast<std::size_t>(scan_no)];
  return x.offset(rec, state().info->recl) >= 0 && !x.is_cut(rec);
}

long long Reader::record_offset(int scan_no, int rec) const {
  const State &st = state();
  const long long n = records(scan_no);
  const IndexedScan &x = st.index.scans[static_cast<std::size_t>(scan_no)];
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
  if (info.data_byte_order != info.local_byte_order) flipData(out.data(), recl, &info.lhdr);
}

std::vector<unsigned char> Reader::record(int scan, int rec) const {
  std::vector<unsigned char> buf(static_cast<std::size_t>(info().recl));
  read_record(scan, rec, buf);
  return buf;
}

} // namespace avf
