#include "gather.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "avf.h"

namespace avf {

namespace {

void reverse(char *p, long long len, int swap) {
  if (swap == 4) swap_long(p, static_cast<int>(len / 4));
  if (swap == 8) swap_d(reinterpret_cast<double *>(p), static_cast<int>(len / 8));
}

// The pieces of records gathered into one system call: the file's bytes from the first piece to
// the end of the last. A piece of `small` bytes or more goes straight into its array; smaller
// pieces go, with the few bytes between them, into one buffer and are copied from there, as every
// part of a call costs the system a step of its own. Other bytes between pieces go to a scratch
// buffer.
class Gather {
public:
  Gather(int fd, long long gap, long long small)
      : fd_(fd), gap_(gap), small_(small), bounce_size_(CALL_BYTES + 2 * small) {
    char *work = work_buffer(static_cast<std::size_t>(std::max(1LL, gap) + bounce_size_));
    scratch_ = work;
    bounce_ = work + std::max(1LL, gap);
    iov_.reserve(IOV_MAX);
  }

  // Whether a piece of `len` bytes at file position `at` joins the call; when not, the call must
  // go first.
  bool fits(long long at, long long len) const {
    if (iov_.empty()) return true;
    const long long skip = at - end_;
    return skip >= 0 && skip <= gap_ && bytes_ < CALL_BYTES && iov_.size() + 2 <= IOV_MAX &&
           (len >= small_ || used_ + skip + len <= bounce_size_);
  }
  void add(long long at, char *dest, long long len, int swap, long long rec) {
    if (iov_.empty()) start_ = end_ = at;
    const long long skip = at - end_;
    if (len < small_ && last_bounced_ && skip <= small_) {
      // The bytes between go into the buffer too: the part grows instead of adding two.
      iov_.back().iov_len += static_cast<std::size_t>(skip + len);
      copies_.push_back({used_ + skip, dest, len, swap, at + len - start_});
      used_ += skip + len;
    } else {
      if (skip > 0) iov_.push_back({scratch_, static_cast<std::size_t>(skip)});
      if (len < small_) {
        iov_.push_back({bounce_ + used_, static_cast<std::size_t>(len)});
        copies_.push_back({used_, dest, len, swap, at + len - start_});
        used_ += len;
      } else {
        iov_.push_back({dest, static_cast<std::size_t>(len)});
        if (swap) swaps_.push_back({dest, len, swap, at + len - start_});
      }
    }
    last_bounced_ = len < small_;
    end_ = at + len;
    bytes_ = end_ - start_;
    rec_end_.push_back({rec, end_ - start_});
  }
  bool empty() const { return iov_.empty(); }

  // Reads what was added, whose pieces belong to records `first` to `last` (the last one may
  // have more pieces to come): the number of records from `first` whose pieces all arrived, at
  // most last - first, or -1 with errno after a failed read.
  long long run(long long first, long long last) {
    long long got = 0;
    const long long want = end_ - start_;
    std::size_t at = 0;
    std::vector<iovec> iov = iov_;
    while (got < want) {
      const ssize_t n = preadv(fd_, iov.data() + at, static_cast<int>(iov.size() - at), start_ + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += n;
      // Moves past what arrived, for a read that stopped short.
      std::size_t left = static_cast<std::size_t>(n);
      while (at < iov.size() && left >= iov[at].iov_len) left -= iov[at++].iov_len;
      if (at < iov.size()) {
        iov[at].iov_base = static_cast<char *>(iov[at].iov_base) + left;
        iov[at].iov_len -= left;
      }
    }
    for (const Swap &s : swaps_)
      if (s.end <= got) reverse(s.dest, s.len, s.swap);
    for (const Copy &c : copies_)
      if (c.end <= got) {
        std::memcpy(c.dest, bounce_ + c.from, static_cast<std::size_t>(c.len));
        reverse(c.dest, c.len, c.swap);
      }
    long long whole = last - first;
    for (const auto &[rec, end] : rec_end_)
      if (end > got) {
        whole = rec - first;
        break;
      }
    iov_.clear();
    swaps_.clear();
    copies_.clear();
    rec_end_.clear();
    bytes_ = used_ = 0;
    last_bounced_ = false;
    return whole;
  }

private:
  // Bytes read a call at most: pieces to reverse are reversed while they are still in the cache.
  static constexpr long long CALL_BYTES = 4 << 20;
  struct Swap {
    char *dest;
    long long len;
    int swap;
    long long end;
  };
  struct Copy {
    long long from;
    char *dest;
    long long len;
    int swap;
    long long end;
  };
  // The thread's buffer for the bytes between pieces and the small pieces, kept from call to
  // call: a buffer of megabytes taken and given back every call would also make the C library
  // give back the memory of the arrays read, which the next read then has to fault in again.
  static char *work_buffer(std::size_t n) {
    thread_local std::unique_ptr<char[]> buf;
    thread_local std::size_t size = 0;
    if (size < n) {
      buf = std::make_unique_for_overwrite<char[]>(n); // left uninitialised: only what is read is used
      size = n;
    }
    return buf.get();
  }
  int fd_;
  long long gap_, small_, bounce_size_;
  char *scratch_, *bounce_;
  std::vector<iovec> iov_;
  std::vector<Swap> swaps_;
  std::vector<Copy> copies_;
  std::vector<std::pair<long long, long long>> rec_end_;
  long long start_ = 0, end_ = 0, bytes_ = 0, used_ = 0;
  bool last_bounced_ = false;
};

} // namespace

std::string piece_problem(const std::vector<RecordPiece> &pieces, long long recl) {
  for (const RecordPiece &p : pieces) {
    if (p.off < 0 || p.len < 0 || p.off > recl - p.len) return "a piece does not lie within the record";
    if ((p.swap != 0 && p.swap != 4 && p.swap != 8) || (p.swap && p.len % p.swap != 0))
      return "a piece to reverse is no whole number of 4- or 8-byte numbers";
  }
  return "";
}

bool pieces_overlap(std::vector<RecordPiece> pieces) {
  std::erase_if(pieces, [](const RecordPiece &p) { return p.len <= 0; });
  std::sort(pieces.begin(), pieces.end(), [](const RecordPiece &a, const RecordPiece &b) { return a.off < b.off; });
  for (std::size_t i = 1; i < pieces.size(); ++i)
    if (pieces[i].off < pieces[i - 1].off + pieces[i - 1].len) return true;
  return false;
}

long long gather_pieces(int fd, long long pos, long long count, long long recl, std::vector<RecordPiece> pieces,
                        long long gap, long long small, int &error) {
  error = 0;
  std::erase_if(pieces, [](const RecordPiece &p) { return p.len <= 0; });
  std::sort(pieces.begin(), pieces.end(), [](const RecordPiece &a, const RecordPiece &b) { return a.off < b.off; });
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = errno;
    return -1;
  }
  // Only whole records are read: a record the end of the file cuts is no record.
  const long long size = static_cast<long long>(st.st_size);
  const long long whole = size > pos ? (size - pos) / recl : 0;
  const long long n = std::min(count, whole);
  Gather r(fd, gap, small);
  long long first = 0; // the first record with pieces in the call being gathered
  long long done = n;
  bool stopped = false;
  // Reads the call gathered; records [first, upto) are then whole unless it stopped short.
  auto run = [&](long long upto) {
    const long long got = r.run(first, upto);
    if (got < 0) error = errno;
    stopped = got < upto - first;
    done = first + std::max(0LL, got);
    first = upto;
  };
  for (long long i = 0; i < n && !stopped; ++i)
    for (const RecordPiece &p : pieces) {
      const long long at = pos + i * recl + p.off;
      if (!r.fits(at, p.len)) {
        run(i);
        if (stopped) break;
      }
      r.add(at, reinterpret_cast<char *>(p.dest) + i * p.stride, p.len, p.swap, i);
    }
  if (!stopped && !r.empty()) run(n);
  return error ? -1 : done;
}

long long read_whole_records(int fd, long long pos, long long count, long long recl,
                             const std::vector<RecordPiece> &pieces, long long read_bytes, int &error) {
  error = 0;
  const long long per_read = std::max(1LL, std::min(count, read_bytes / recl));
  std::vector<unsigned char> buf(static_cast<std::size_t>(per_read * recl));
  long long done = 0;
  while (done < count) {
    const long long k = std::min(per_read, count - done);
    long long got = 0;
    const long long want = k * recl;
    while (got < want) {
      const ssize_t n = pread(fd, buf.data() + got, static_cast<std::size_t>(want - got), pos + done * recl + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        return -1;
      }
      if (n == 0) break;
      got += n;
    }
    const long long records = got / recl;
    for (long long i = 0; i < records; ++i)
      for (const RecordPiece &p : pieces) {
        if (p.len <= 0) continue;
        char *dest = reinterpret_cast<char *>(p.dest) + (done + i) * p.stride;
        std::memcpy(dest, buf.data() + i * recl + p.off, static_cast<std::size_t>(p.len));
        reverse(dest, p.len, p.swap);
      }
    done += records;
    if (records < k) break;
  }
  return done;
}

std::string nibble_problem(const NibbleRun *runs, long long n, long long words, long long columns) {
  const long long nibbles = 8 * words;
  for (long long k = 0; k < n; ++k) {
    const NibbleRun &r = runs[k];
    if (r.nibble < 0 || r.count < 0 || r.column < 0 || r.count > nibbles - r.nibble || r.count > columns - r.column)
      return "a run lies outside the words or the values";
  }
  return "";
}

void unpack_nibbles(const std::uint32_t *w, long long rows, long long words, const NibbleRun *runs, long long n,
                    std::uint8_t *o, long long columns) {
  for (long long i = 0; i < rows; ++i, w += words, o += columns) {
    for (long long k = 0; k < n; ++k) {
      std::int64_t m = runs[k].nibble;
      const std::int64_t end = m + runs[k].count;
      std::uint8_t *dst = o + runs[k].column;
      const auto one = [&] { *dst++ = static_cast<std::uint8_t>((w[m >> 3] >> ((m & 7) * 4)) & 15u), ++m; };
      while (m < end && (m & 7) != 0) one();
      for (; end - m >= 8; m += 8, dst += 8) { // a whole word at a time
        const std::uint32_t v = w[m >> 3];
        for (int b = 0; b < 8; ++b) dst[b] = static_cast<std::uint8_t>((v >> (4 * b)) & 15u);
      }
      while (m < end) one();
    }
  }
}

} // namespace avf
