// Reading parts of data records straight into a caller's arrays: the
// pieces of every record (its time, weight, flags, a selection of its data)
// gathered into few system calls, numbers of the other byte order reversed
// on the way, and the 4-bit data flags unpacked. The Reader (reader.h) reads
// through these; so does every face of the library that reads records.
//
//   std::vector<double> times(n);
//   const std::vector<avf::RecordPiece> pieces = {{time_off, 8, (unsigned char *)times.data(), 8, 0}};
//   int error = 0;
//   const long long got = avf::gather_pieces(fd, first_record_pos, n, recl, pieces, 32 << 10, 4096, error);
#ifndef AVF_GATHER_H
#define AVF_GATHER_H

#include <cstdint>
#include <string>
#include <vector>

namespace avf {

// Bytes [off, off + len) of every record, into `dest` + i * `stride` for
// record i; numbers of `swap` bytes (0, 4 or 8) in the other byte order are
// reversed.
struct RecordPiece {
  long long off = 0, len = 0;
  unsigned char *dest = nullptr;
  long long stride = 0;
  int swap = 0;
};

// "" when the pieces can be read from records of `recl` bytes: each within
// the record, a whole number of the numbers it reverses; else what is wrong.
std::string piece_problem(const std::vector<RecordPiece> &pieces, long long recl);
// Whether two pieces share bytes of the record (they are then read from
// whole records, read_whole_records).
bool pieces_overlap(std::vector<RecordPiece> pieces);

// Reads the pieces of `count` records of `recl` bytes from byte `pos` of the
// file open on `fd`, many records a system call: pieces of `small` bytes or
// more straight into their arrays, smaller ones through a buffer. Bytes
// between two pieces, when there are at most `gap` of them, are read too
// rather than skipped, as a call costs more than so many bytes. Only whole
// records are read: returns how many, fewer where the file ends; -1 with
// `error` set when a read fails. The pieces must not overlap.
long long gather_pieces(int fd, long long pos, long long count, long long recl, std::vector<RecordPiece> pieces,
                        long long gap, long long small, int &error);

// The same for pieces that may overlap: whole records, at most `read_bytes`
// bytes at a time (at least one record), each piece copied from them.
long long read_whole_records(int fd, long long pos, long long count, long long recl,
                             const std::vector<RecordPiece> &pieces, long long read_bytes, int &error);

// A run of 4-bit values: `count` nibbles from nibble `nibble` of a row of
// words (each word's least significant nibble first) into columns `column`...
// of the same row of the values.
struct NibbleRun {
  std::int64_t nibble = 0, count = 0, column = 0;
};
// "" when every run lies within rows of `words` words and `columns` values.
std::string nibble_problem(const NibbleRun *runs, long long n, long long words, long long columns);
// Unpacks the runs from `rows` rows of `words` 32-bit words (host order)
// into rows of `columns` values.
void unpack_nibbles(const std::uint32_t *w, long long rows, long long words, const NibbleRun *runs, long long n,
                    std::uint8_t *out, long long columns);

} // namespace avf

#endif
