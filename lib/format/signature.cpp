/*
 * Builds and parses the data-record signatures laid out in signature.h. signature_text formats one
 * signature. signature_fields reads the fields back whatever byte separates them, and
 * data_signature also demands the ".". bear_signatures checks many rows, counting the record
 * digits on in place instead of formatting each row again.
 */
#include "signature.h"

#include <cstdio>
#include <cstring>

#include "avf.h"

namespace avf {

std::string signature_text(long long scan, long long rec, bool blanks) {
  // Only the low digits are kept: scan 12345 gives 2345, and a rec of -3 gives 0, so each field
  // stays at four or five digits.
  const long long s = scan < 0 ? 0 : scan % SIGNATURE_SCAN_MOD, r = rec < 0 ? 0 : rec % SIGNATURE_REC_MOD;
  char sig[32];
  std::snprintf(sig, sizeof sig, "DATA%04lld.%05lld%s", s, r, blanks ? "   " : "");
  return sig;
}

std::optional<int> decimal(const unsigned char *s, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::optional<SignatureFields> signature_fields(const unsigned char *rec) {
  if (std::memcmp(rec, "DATA", 4) != 0) return std::nullopt;
  const std::optional<int> scan = decimal(rec + 4, 4), r = decimal(rec + 9, 5);
  if (!scan || !r) return std::nullopt;
  return SignatureFields{*scan, *r, rec[8] == '.'};
}

std::optional<DataSignature> data_signature(const unsigned char *rec) {
  const std::optional<SignatureFields> f = signature_fields(rec);
  if (!f || !f->dot) return std::nullopt;
  return DataSignature{f->scan, f->rec};
}

bool bears_signature(const unsigned char *rec, long long scan, long long r) {
  return std::memcmp(rec, signature_text(scan, r).data(), SIGNATURE_TEXT_LEN) == 0;
}

void bear_signatures(const unsigned char *rows, long long n, long long stride, long long scan, long long first,
                     bool *ok) {
  // Formatted once. The loop then changes only bytes 9 to 13, so 00099 becomes 00100 and the scan
  // digits stay as they are.
  std::string want = signature_text(scan, first);
  for (long long i = 0; i < n; ++i, rows += stride) {
    ok[i] = std::memcmp(rows, want.data(), SIGNATURE_TEXT_LEN) == 0;
    // The next record number: the five digits counted on, 99999 turning to 00000.
    for (int d = SIGNATURE_TEXT_LEN - 1; d >= 9 && ++want[static_cast<std::size_t>(d)] > '9'; --d)
      want[static_cast<std::size_t>(d)] = '0';
  }
}

} // namespace avf
// Keeps the length in signature.h and the one in avf.h in step.
static_assert(avf::SIGNATURE_BYTES == SIGNATURE_LEN);
