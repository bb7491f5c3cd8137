// A data record's signature, the one place its shape is written down: "DATA",
// the scan number in four digits, ".", the record number in five digits and
// three blanks, 17 bytes at the start of every data record. Every reader and
// writer of signatures (the header and record writers, the repair walk, the
// check, the Python package) takes the shape from here.
#ifndef AVF_SIGNATURE_H
#define AVF_SIGNATURE_H

#include <optional>
#include <string>

namespace avf {

// The whole signature, blanks included (also SIGNATURE_LEN in avf.h).
inline constexpr int SIGNATURE_BYTES = 17;
// The part that carries the numbers: "DATAssss.rrrrr".
inline constexpr int SIGNATURE_TEXT_LEN = 14;
// What the fields hold: numbers beyond them keep their low digits, like a
// counter that rolls over.
inline constexpr long long SIGNATURE_SCAN_MOD = 10000, SIGNATURE_REC_MOD = 100000;

// "DATAssss.rrrrr" of scan `scan`, record `rec`, their low digits (a negative
// number counts as 0); with `blanks`, the three blanks after it.
std::string signature_text(long long scan, long long rec, bool blanks = false);

// The number that n decimal digits at s spell, when all n are digits.
std::optional<int> decimal(const unsigned char *s, int n);

// A data record's signature taken apart: "DATA", four digits, one byte that
// separates them (the "." of a sound signature), five digits. The three
// blanks after them are not looked at.
struct SignatureFields {
  int scan = 0, rec = 0;
  bool dot = false; // the separator is the "."
};
// The fields of the SIGNATURE_TEXT_LEN bytes at rec, when they begin with
// "DATA" and their nine number characters are digits, whatever byte
// separates the numbers.
std::optional<SignatureFields> signature_fields(const unsigned char *rec);

// The numbers of a sound data signature: "DATA", four digits, ".", five
// digits.
struct DataSignature {
  int scan = 0, rec = 0;
};
std::optional<DataSignature> data_signature(const unsigned char *rec);

// Whether the record at `rec` bears the signature of record `r` of scan
// `scan` (their low digits), as a reader takes it: the SIGNATURE_TEXT_LEN
// bytes that carry the numbers, whatever the three blanks after them hold.
bool bears_signature(const unsigned char *rec, long long scan, long long r);

// Which of `n` rows of SIGNATURE_TEXT_LEN bytes (`stride` bytes apart) are
// the signatures of records `first`, `first` + 1, ... of scan `scan`, by
// bears_signature's rule: ok[i] for row i.
void bear_signatures(const unsigned char *rows, long long n, long long stride, long long scan, long long first,
                     bool *ok);

} // namespace avf

#endif
