/*
 * Opens an AVF file and hands out its headers and checked data records, throwing avf::Error with a
 * code and the path on each failure. The constructor runs its checks in a fixed order: open as a
 * regular file, global header, record length, layout, counts, then the scan table. On each failure
 * the captured library text goes into messages before the throw. All state lives in one heap
 * State, so a moved-from Reader has none and every accessor goes through state(), which throws. A
 * record is found by arithmetic on the scan table, read with pread, checked by its signature, then
 * brought to this host's byte order.
 */
#include "reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "diag.h"
#include "layout.h"
#include "reasons.h"
#include "recio.h"
#include "textf.h"

namespace avf {

namespace {

// What reads a file whose scans cannot be found from its end, short of a repair.
constexpr const char *READ_WITH_A_WALK = "read it with the Python package's avf.open, which walks it as avfmend does";

} // namespace

struct Reader::State {
  std::string path;
  File stream;
  std::unique_ptr<AvfInfo> info = std::make_unique<AvfInfo>();
  std::string messages;
};

// The path is stored first so that every later Error can name it.
Reader::Reader(const std::string &path) : s_(std::make_unique<State>()) {
  s_->path = path;
  // Only a regular file, as avfinfo checks: a directory reads as nothing, and a
  // FIFO would hold the open until something writes to it.
  int error = 0;
  struct stat st {};
  s_->stream = open_regular(path.c_str(), true, error, &st);
  if (!s_->stream) throw Error(ErrorCode::CannotOpen, "cannot open " + path + ": " + open_failure_text(error), path);
  AvfInfo &info = *s_->info;
  // From here on, what the library says while reading is collected, and each exit takes it into
  // messages.
  MessageCapture said;
  if (get_avf_hdr(s_->stream.get(), &info) != 0) {
    s_->messages = said.take();
    // The size from open_regular's fstat separates a file of zero bytes from one whose header is
    // unreadable.
    throw Error(ErrorCode::NoHeader,
                st.st_size == 0 ? path + ": empty file"
                                : path + ": no readable global header: " + reasons_once(s_->messages),
                path, 0);
  }
  // signature_is in read_record reads the first SIGNATURE_LEN bytes, so a shorter record could
  // never be checked.
  if (info.recl < SIGNATURE_LEN)
    throw Error(ErrorCode::BadLayout,
                path + ": record length " + std::to_string(info.recl) + " cannot hold a signature", path, 0);
  if (const std::string why = record_layout_problem(info); !why.empty())
    throw Error(ErrorCode::BadLayout, path + ": " + why, path, 0);
  if (const std::string why = count_disagreement(info); !why.empty())
    throw Error(ErrorCode::BadLayout, path + ": " + why + "; its visibilities cannot be placed", path, 0);
  if (make_scantab(s_->stream.get(), &info) != 0) {
    s_->messages = said.take();
    throw Error(ErrorCode::NoScanTable, no_scan_table_text(path, s_->messages, READ_WITH_A_WALK), path);
  }
  s_->messages = said.take();
}

Reader::~Reader() = default;
Reader::Reader(Reader &&) noexcept = default;
Reader &Reader::operator=(Reader &&) noexcept = default;

const Reader::State &Reader::state() const {
  // Reached only after a move, because the constructor either fills s_ or throws.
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

long long Reader::record_offset(int scan_no, int rec) const {
  const State &st = state();
  const ScanHdrTab &e = scan(scan_no);
  if (rec < 0 || static_cast<unsigned>(rec) >= e.recs)
    throw Error(ErrorCode::NoSuchRecord,
                st.path + ": no record " + std::to_string(rec) + " in scan " + std::to_string(scan_no) + " (" +
                    std::to_string(e.recs) + " records)",
                st.path);
  const AvfInfo &info = *st.info;
  // Computed in long long so the product cannot overflow int: start_rec 10, srecs 2, rec 3 and
  // recl 1000 give (10 + 2 + 3) * 1000 = byte 15000.
  return (static_cast<long long>(e.start_rec) + info.srecs + rec) * info.recl;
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
  // pread may return fewer bytes than asked, so the loop keeps reading until the whole record is
  // in, retrying after EINTR.
  while (done < recl) {
    // pread takes its own offset and leaves the stream's position where it was.
    const ssize_t n = pread(fileno(st.stream.get()), out.data() + done, recl - done, static_cast<off_t>(at) + done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file ends inside the record, and a negative one is a system error;
    // either way nothing partial is handed out.
    if (n <= 0)
      throw Error(ErrorCode::ReadFailed,
                  st.path + ": record " + std::to_string(rec) + " of scan " + std::to_string(scan_no) +
                      (n == 0 ? " is cut off by the end of the file" : std::string(": ") + system_text(errno)),
                  st.path, at);
    done += static_cast<std::size_t>(n);
  }
  // The signature is checked on the bytes as read, before any byte reversal.
  if (!signature_is(out.data(), scan_no, rec))
    throw Error(ErrorCode::BadSignature,
                st.path + ": the record at byte " + std::to_string(at) + " is not record " + std::to_string(rec) +
                    " of scan " + std::to_string(scan_no),
                st.path, at);
  // The record's numbers are reversed only when the file's data order differs from this host's,
  // following the layout in lhdr.
  if (info.data_byte_order != info.local_byte_order) flipData(out.data(), recl, &info.lhdr);
}

std::vector<unsigned char> Reader::record(int scan, int rec) const {
  std::vector<unsigned char> buf(static_cast<std::size_t>(info().recl));
  read_record(scan, rec, buf);
  return buf;
}

} // namespace avf
