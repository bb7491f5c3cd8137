// avfgen: writes synthetic AVF files for demonstrations, benchmarks and tests.
//
// The layout (antennas, samplers, baselines, channels) fixes the record
// length by the format's layout rule. Headers are written by the library's
// header writer; a big-endian file is produced by reversing, after the
// writer, everything that the writer stored in this host's order, and by
// stating the order in the BYTE_SEQ line. Damage is applied while the file
// is streamed out, so files of any size need no more memory than a record.
// The data records hold payload bytes drawn from the seed, or with --sky the
// visibilities of a sky model (sky.h), which damage treats like any others.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout.h"
#include "opt.h"
#include "recio.h"
#include "salvage.h"
#include "sky.h"
#include <avf/avf.h>

namespace {

// ---- Options ----
char *OutFile = nullptr;
int Antennas = 4;
int SamplerCount = 0; // 0: two per antenna
int Baselines = 0;    // 0: every pair of samplers, self-pairs included
int Channels = 16;
int Scans = 3;
int *RecordsArg = nullptr; // -r as the option library reads it
int NRecordsArg = 0;
std::vector<int> Records; // data records per scan; the last value repeats
int BigEndianOut = 0;
int RecVersion = 4; // 2, 3, 4, or 0 for the reference layout
int ScanVersion1 = 0;
double MjdRef = 60000.0;
double RecordSeconds = 0.0; // seconds per record; 0: from the correlator settings
int Seed = 1;
char **Garbage = nullptr; // "S:R" or "S:h": overwrite that record with garbage
int NGarbage = 0;
char **Insert = nullptr; // insert a garbage record before it
int NInsert = 0;
char **Lose = nullptr; // "S:R:B": drop B bytes at the end of that record
int NLose = 0;
char **Pad = nullptr; // "S:R:B": B garbage bytes before that record
int NPad = 0;
int *BadScanArg = nullptr;
int NBadScanArg = 0;
std::vector<int> BadScan; // scans whose header signature is damaged
int *BadKeysArg = nullptr;
int NBadKeysArg = 0;
std::vector<int> BadKeys; // scans whose header loses its DATE-OBS keyword
int Cut = 0;              // bytes cut from the end of the file
int Sky = 0;              // 1: data from the sky model, not payload bytes
double Flux = sky::DEFAULT_FLUX;

// The option library takes "4x" as 4, an empty value as 0 and wraps a number
// too large for an int, with a warning at most. So avfgen takes its numbers
// as texts and reads them itself. Only a command line that may show the
// options (usage, interface description, menu, help, options files) has them
// registered with their own types, for those to show them as they always have;
// avfgen then reads back what the library stored, which it checks the same way.
struct Option {
  char name; // NUL: a long name only
  const char *longname, *descript;
  opt_TYPE type;        // OPT_STRING, OPT_INT, OPT_DOUBLE or OPT_BOOL
  void *value;          // the variable; for a list the address of its element pointer
  int *count;           // a list's element count; null for one value
  char *text = nullptr; // a number as given (null: not given)
};

Option Options[] = {
    {'o', "out", "Output AVF file", OPT_STRING, &OutFile, nullptr},
    {'a', "antennas", "Antennas", OPT_INT, &Antennas, nullptr},
    {'s', "samplers", "SamplerCount (0: two per antenna)", OPT_INT, &SamplerCount, nullptr},
    {'b', "baselines", "Baselines (0: every sampler pair)", OPT_INT, &Baselines, nullptr},
    {'c', "channels", "Channels", OPT_INT, &Channels, nullptr},
    {'n', "scans", "Scans", OPT_INT, &Scans, nullptr},
    {'r', "records", "Data records per scan (last repeats)", OPT_INT, &RecordsArg, &NRecordsArg},
    {'B', "big", "Big-endian file (1)", OPT_INT, &BigEndianOut, nullptr},
    {'V', "recversion", "Correlator record version 2, 3, 4 or 0", OPT_INT, &RecVersion, nullptr},
    {'O', "scan1", "First scan record version, dated 2001 (1)", OPT_INT, &ScanVersion1, nullptr},
    {'j', "mjdref", "Reference epoch (MJD)", OPT_DOUBLE, &MjdRef, nullptr},
    {'t', "integ", "Seconds per record (0: from the correlator)", OPT_DOUBLE, &RecordSeconds, nullptr},
    {'S', "seed", "Payload seed", OPT_INT, &Seed, nullptr},
    {'g', "garbage", "Overwrite SCAN:REC (REC h: header)", OPT_STRING, &Garbage, &NGarbage},
    {'I', "insert", "Insert a garbage record before SCAN:REC", OPT_STRING, &Insert, &NInsert},
    {'L', "lose", "Drop BYTES at the end of SCAN:REC:BYTES", OPT_STRING, &Lose, &NLose},
    {'P', "pad", "Insert BYTES garbage before SCAN:REC:BYTES", OPT_STRING, &Pad, &NPad},
    {'k', "badscan", "Damage these scans' header signatures", OPT_INT, &BadScanArg, &NBadScanArg},
    {'K', "badkeys", "Damage these scans' header keywords", OPT_INT, &BadKeysArg, &NBadKeysArg},
    {'x', "cut", "Bytes cut from the end of the file", OPT_INT, &Cut, nullptr},
    {'\0', "sky", "Data of a sky model: a point source, noise, flags", OPT_BOOL, &Sky, nullptr},
    {'\0', "flux", "The --sky source's flux (Jy)", OPT_DOUBLE, &Flux, nullptr},
};
bool NumbersAsText = true;

const Option &option(char name) {
  for (const Option &o : Options)
    if (o.name && o.name == name) return o;
  std::abort(); // every name asked for is in the table
}

const Option &option(const char *longname) {
  for (const Option &o : Options)
    if (!std::strcmp(o.longname, longname)) return o;
  std::abort();
}

// Words on which the option library may show the registered options: the
// usage, the interface description, the menu, help, writing an options file,
// or reading one (which may ask for any of these).
bool may_show_options(int argc, char **argv) {
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char *w = argv[i];
    if (w[0] == '?' || w[0] == '$' || w[0] == '%' || w[0] == '@') return true;
    if (!std::strcmp(w, "--help") || !std::strcmp(w, "--xml-opt-interface") || !std::strcmp(w, "--menu")) return true;
  }
  return false;
}

void register_options() {
  for (Option &o : Options) {
    if (NumbersAsText && (o.type == OPT_INT || o.type == OPT_DOUBLE))
      optrega(&o.text, OPT_STRING, o.name, o.longname, o.descript);
    else if (o.count)
      optrega_array(o.count, o.value, o.type, o.name, o.longname, o.descript);
    else
      optrega(o.value, o.type, o.name, o.longname, o.descript);
  }
}

__attribute__((format(printf, 2, 3))) bool refuse(const Option &o, const char *fmt, ...) {
  if (o.name)
    std::fprintf(stderr, "avfgen: -%c (--%s): ", o.name, o.longname);
  else
    std::fprintf(stderr, "avfgen: --%s: ", o.longname);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  return false;
}

// ---- Numbers ----

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char *digits(const char *s) {
  while (*s >= '0' && *s <= '9') ++s;
  return s;
}

// A whole number as the option library takes one without a warning (blanks
// around it, a sign, digits, perhaps a positive exponent as in "1e3"), and
// nothing else; its value may be out of any range (even infinite).
bool whole(const char *text, double &v) {
  const char *s = text;
  while (blank(*s)) ++s;
  if (*s == '+' || *s == '-') ++s;
  const char *e = digits(s);
  if (e == s) return false;
  if (*e == 'e' || *e == 'E') {
    const char *x = e + 1;
    if (*x == '+') ++x;
    e = digits(x);
    if (e == x) return false;
  }
  while (blank(*e)) ++e;
  if (*e) return false;
  v = std::strtod(text, nullptr);
  return true;
}

// A decimal number, perhaps with a fraction and an exponent; a finite value.
bool real(const char *text, double &v) {
  const char *s = text;
  while (blank(*s)) ++s;
  if (*s == '+' || *s == '-') ++s;
  const char *e = digits(s);
  bool any = e != s;
  if (*e == '.') {
    const char *f = e + 1;
    e = digits(f);
    any = any || e != f;
  }
  if (!any) return false;
  if (*e == 'e' || *e == 'E') {
    const char *x = e + 1;
    if (*x == '+' || *x == '-') ++x;
    e = digits(x);
    if (e == x) return false;
  }
  while (blank(*e)) ++e;
  if (*e) return false;
  v = std::strtod(text, nullptr);
  return std::isfinite(v);
}

// One whole number from lo to hi; `want` says what is wanted, if not "lo to hi".
bool read_whole(const Option &o, const char *text, long long lo, long long hi, int &out, const char *want = nullptr) {
  double v = 0;
  if (!*text) return refuse(o, "no value given");
  if (!whole(text, v)) return refuse(o, "'%s' is not a whole number", text);
  if (v < static_cast<double>(lo) || v > static_cast<double>(hi)) {
    if (want) return refuse(o, "'%s' is out of range (want %s)", text, want);
    return refuse(o, "'%s' is out of range (want %lld to %lld)", text, lo, hi);
  }
  out = static_cast<int>(v);
  return true;
}

// The parts of a text between delimiters. As the option library splits a
// list, a last delimiter ends the text; with `keep_last` a part follows it.
std::vector<std::string> split(const std::string &text, char delim, bool keep_last = false) {
  std::vector<std::string> out;
  for (std::size_t pos = 0;;) {
    const std::size_t end = text.find(delim, pos);
    if (end == std::string::npos) {
      if (pos < text.size() || (keep_last && pos > 0)) out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The text of a number option: as given, or as what the option library
// stored reads back. Null: not given.
std::optional<std::string> number_text(const Option &o) {
  if (NumbersAsText) return o.text ? std::optional<std::string>(o.text) : std::nullopt;
  std::string t;
  if (o.count) {
    const int *v = *static_cast<int **>(o.value);
    for (int i = 0; i < *o.count; ++i) t += (i ? "," : "") + std::to_string(v[i]);
  } else if (o.type == OPT_DOUBLE) {
    // The fewest digits that read back as the value stored.
    const double v = *static_cast<double *>(o.value);
    char buf[40];
    for (int precision = 6; precision <= 17; ++precision) {
      std::snprintf(buf, sizeof buf, "%.*g", precision, v);
      if (std::strtod(buf, nullptr) == v) break;
    }
    t = buf;
  } else {
    t = std::to_string(*static_cast<int *>(o.value));
  }
  return t;
}

bool read_int(char name, int &out, long long lo, long long hi, const char *want = nullptr) {
  const Option &o = option(name);
  const std::optional<std::string> t = number_text(o);
  return !t || read_whole(o, t->c_str(), lo, hi, out, want);
}

bool read_real(const Option &o, double &out, double lo, double hi, const char *want) {
  const std::optional<std::string> t = number_text(o);
  if (!t) return true;
  double v = 0;
  if (t->empty()) return refuse(o, "no value given");
  if (!real(t->c_str(), v)) return refuse(o, "'%s' is not a finite number", t->c_str());
  if (v < lo || v > hi) return refuse(o, "'%s' is out of range (want %s)", t->c_str(), want);
  out = v;
  return true;
}

// A list of whole numbers from lo to hi (an empty text: none). Not given: the list stays.
bool read_list(char name, std::vector<int> &out, long long lo, long long hi) {
  const Option &o = option(name);
  const std::optional<std::string> t = number_text(o);
  if (!t) return true;
  out.clear();
  for (const std::string &e : split(*t, ',')) {
    int v = 0;
    if (e.empty()) return refuse(o, "'%s' has an empty element", t->c_str());
    if (!read_whole(o, e.c_str(), lo, hi, v)) return false;
    out.push_back(v);
  }
  return true;
}

constexpr int HEADER = -1; // record index of a scan header's first record

// ---- Layout ----
struct Layout {
  int ants, samps, bases, chans;
  bool params;
  int flg_rec, flg_ant, flg_smp, flg_bas, flg_dat, flg_size;
  int time_off, wt_off, par_off, par_size, data_off, data_size, recl;

  Layout(int a, int s, int b, int c, bool with_params) : ants(a), samps(s), bases(b), chans(c), params(with_params) {
    const avf::RecordLayout l = avf::record_layout(a, s, b, c, with_params);
    flg_rec = static_cast<int>(l.flg_rec);
    flg_ant = static_cast<int>(l.flg_ant);
    flg_smp = static_cast<int>(l.flg_smp);
    flg_bas = static_cast<int>(l.flg_bas);
    flg_dat = static_cast<int>(l.flg_dat);
    flg_size = static_cast<int>(l.flg_size);
    time_off = static_cast<int>(l.time_off);
    wt_off = static_cast<int>(l.wt_off);
    par_off = static_cast<int>(l.par_off);
    par_size = static_cast<int>(l.par_size);
    data_off = static_cast<int>(l.data_off);
    data_size = static_cast<int>(l.data_size);
    recl = static_cast<int>(l.recl);
  }
};

struct Damage {
  int scan, rec, bytes;
};

struct Places {
  std::vector<Damage> garbage, insert, lose, pad;
};

int records_in(int scan) {
  return Records.empty() ? 5 : Records[std::min(static_cast<std::size_t>(scan), Records.size() - 1)];
}

std::string scans_held() {
  if (Scans == 0) return "the file has no scans";
  if (Scans == 1) return "the file has scan 0 only";
  return "the file has scans 0 to " + std::to_string(Scans - 1);
}

std::string records_held(int scan) {
  const int n = records_in(scan);
  if (n == 0) return "no data records";
  if (n == 1) return "record 0 only";
  return "records 0 to " + std::to_string(n - 1);
}

// Places to damage: SCAN:REC, or SCAN:REC:BYTES for -L and -P; REC a data
// record or h for the scan's header, scan -1 with h for the global header.
// Each must be in the file being made.
bool read_places(char name, int recl, std::vector<Damage> &out) {
  const Option &o = option(name);
  const bool with_bytes = name == 'L' || name == 'P';
  char **texts = *static_cast<char ***>(o.value);
  out.clear();
  for (int i = 0; i < *o.count; ++i) {
    const std::string text = texts[i] ? texts[i] : "";
    const std::vector<std::string> f = split(text, ':', true);
    double scan = 0, rec = 0, bytes = 0;
    if (f.size() != (with_bytes ? 3u : 2u) || !whole(f[0].c_str(), scan) ||
        (f[1] != "h" && !whole(f[1].c_str(), rec)) || (with_bytes && !whole(f[2].c_str(), bytes)))
      return refuse(o, "bad place '%s' (want SCAN:REC%s, REC a number or h)", text.c_str(), with_bytes ? ":BYTES" : "");
    const bool header = f[1] == "h";
    if (scan == -1 && !header)
      return refuse(o, "'%s' names a record of the global header, which is named -1:h", text.c_str());
    if (scan != -1 && (scan < 0 || scan >= Scans))
      return refuse(o, "'%s' names scan %s, but %s", text.c_str(), f[0].c_str(), scans_held().c_str());
    if (!header && (rec < 0 || rec >= records_in(static_cast<int>(scan))))
      return refuse(o, "'%s' names record %s of scan %d, which has %s", text.c_str(), f[1].c_str(),
                    static_cast<int>(scan), records_held(static_cast<int>(scan)).c_str());
    // Lost bytes come from the record itself; padding is written in pieces, so any size will do.
    const int most = name == 'L' ? recl : INT_MAX;
    if (with_bytes && (bytes < 0 || bytes > most))
      return refuse(o, "'%s' has %s bytes (want 0 to %d%s)", text.c_str(), f[2].c_str(), most,
                    name == 'L' ? ", the record length" : "");
    out.push_back({static_cast<int>(scan), header ? HEADER : static_cast<int>(rec), static_cast<int>(bytes)});
  }
  return true;
}

const Damage *find(const std::vector<Damage> &v, int scan, int rec) {
  for (const Damage &d : v)
    if (d.scan == scan && d.rec == rec) return &d;
  return nullptr;
}

// ---- Deterministic content ----
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567) {}
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Garbage as a stream: made in pieces, it is the same as made at once.
class GarbageStream {
public:
  explicit GarbageStream(uint64_t seed) : r_(seed ^ 0xBADBADull) {}
  void fill(unsigned char *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(r_.next());
      p[i] = c == 'D' || c == 'S' ? 'g' : c; // never a signature
    }
  }

private:
  Rng r_;
};

void fill_garbage(unsigned char *p, std::size_t n, uint64_t seed) { GarbageStream(seed).fill(p, n); }

// The seed of the garbage at a place: in 64 bits, so that no scan number overflows it.
uint64_t place_seed(int scan, int rec, int64_t k) { return static_cast<uint64_t>(scan * k + rec); }

// ---- Integration ----

// The header states a record's integration as AVF short accumulations of
// STATIME microseconds each, whole numbers whose product is a 32-bit int.
constexpr int STATIME_USEC = 131072; // the correlator's short accumulation
int IntegUsec = 0;                   // -t in microseconds; 0: one short accumulation

// -t in the header: AVF short accumulations of the correlator's length where
// -t is a multiple of it, else one accumulation as long as -t.
void state_integration(CorrType &c) {
  if (IntegUsec <= 0) return;
  if (IntegUsec % STATIME_USEC == 0)
    c.daspar.avf = IntegUsec / STATIME_USEC;
  else
    c.corrpar.statime = IntegUsec;
}

// -t: 0 for the correlator's integration, or what the header can state.
bool read_integ() {
  constexpr double MOST = INT32_MAX / 1.0e6;
  if (!read_real(option('t'), RecordSeconds, 0, MOST, "0, or 0.000001 to 2147.483647 seconds")) return false;
  const long long usec = std::llround(RecordSeconds * 1.0e6);
  if (static_cast<double>(usec) / 1.0e6 != RecordSeconds)
    return refuse(option('t'),
                  "'%s' is not a whole number of microseconds (the header states a record's integration as "
                  "AVF x STATIME usec)",
                  number_text(option('t'))->c_str());
  IntegUsec = static_cast<int>(usec);
  return true;
}

const char *version_text() {
  // Without "AVF" in the version text, scans before 15 September 2001 carry
  // the first scan record version.
  switch (RecVersion) {
  case 2:
    return ScanVersion1 ? "CORR30 DAS1.00" : "CORR30 AVF1.00 DAS1.00";
  case 3:
    return ScanVersion1 ? "COR30x2 DAS2.01 HST00" : "COR30x2 AVF1.10 DAS2.01 HST00";
  case 4:
    return ScanVersion1 ? "COR30x2 DAS2.01 HST03" : "COR30x2 AVF1.10 DAS2.01 HST03";
  default:
    return ScanVersion1 ? "CORR DAS2.01 HST03" : "AVF1.10 DAS2.01 HST03";
  }
}

void build_header(AvfInfo &info, const Layout &l) {
  AvfHdr &h = info.lhdr;
  info.recl = l.recl;
  info.keep_version = 1;
  std::snprintf(h.rec_form, sizeof h.rec_form, "FIXED");
  std::snprintf(h.obs_mode, sizeof h.obs_mode, "CORR");
  std::snprintf(h.version, sizeof h.version, "%s", version_text());
  std::snprintf(h.old_version, sizeof h.old_version, "%s", version_text());
  std::snprintf(h.vinfo.corrlite.old_version, sizeof h.vinfo.corrlite.old_version, "%s", version_text());
  std::snprintf(h.data_fmt, sizeof h.data_fmt, "IEEE_FLOAT");
  h.recl = l.recl;
  h.vinfo.antennas = l.ants;
  h.vinfo.samplers = l.samps;
  h.vinfo.baselines = l.bases;
  h.vinfo.channels = l.chans;
  h.flg_off = 80;
  h.flg_size = l.flg_size;
  h.flg_rec_off = 80;
  h.flg_rec_size = l.flg_rec;
  h.flg_ant_off = h.flg_rec_off + l.flg_rec;
  h.flg_ant_size = l.flg_ant;
  h.flg_smp_off = h.flg_ant_off + l.flg_ant;
  h.flg_smp_size = l.flg_smp;
  h.flg_bas_off = h.flg_smp_off + l.flg_smp;
  h.flg_bas_size = l.flg_bas;
  h.flg_dat_off = h.flg_bas_off + l.flg_bas;
  h.flg_dat_size = l.flg_dat;
  h.time_off = l.time_off;
  h.time_size = 8;
  h.wt_off = l.wt_off;
  h.wt_size = 8;
  h.par_off = l.par_off;
  h.par_size = l.par_size;
  h.data_off = l.data_off;
  h.data_size = l.data_size;

  CorrType &c = info.corr;
  c.endian = static_cast<unsigned char>(host_byte_order());
  std::snprintf(c.version, sizeof c.version, "%s", version_text());
  const char *bands[] = {"USB-130", "USB-175", "LSB-130", "LSB-175"};
  for (int b = 0; b < MAX_BANDS; ++b) std::snprintf(c.bandname[b], sizeof c.bandname[b], "%s", bands[b]);
  // Record versions 2 and 3 hold 30 antenna slots: the other two read as zero.
  const int slots = RecVersion == 2 || RecVersion == 3 ? 30 : MAX_ANTS;
  for (int a = 0; a < slots; ++a) {
    AntennaParType &ant = c.antenna[a];
    std::snprintf(ant.name, sizeof ant.name, "A%02d", a % 100);
    std::memset(ant.samp_id, UNUSED_SLOT, sizeof ant.samp_id);
    ant.bx = 125.5 * a;
    ant.by = -310.25 * a;
    ant.bz = 12.0 + a;
    for (int b = 0; b < MAX_BANDS; ++b) {
      ant.d0[b] = 0.5 * b + a;
      ant.p0[b] = -0.125 * b;
    }
  }
  for (int s = 0; s < MAX_SAMPS; ++s) c.sampler[s] = {0, 0, 0, UNUSED_SLOT};
  for (int s = 0; s < l.samps; ++s) {
    SamplerType &sp = c.sampler[s];
    sp.ant_id = static_cast<unsigned char>((s / 2) % l.ants);
    sp.band = static_cast<unsigned char>(s % 2);
    sp.fft_id = static_cast<unsigned char>(s);
    sp.dpc = static_cast<unsigned char>(s);
    if (s / 2 < l.ants) c.antenna[s / 2].samp_id[s % 2] = static_cast<unsigned char>(s);
  }
  for (int i = 0; i < MAX_BASE; ++i) {
    c.baseline[i] = BaseParType{};
    c.baseline[i].samp[0].dpc = c.baseline[i].samp[1].dpc = UNUSED_SLOT;
  }
  int k = 0;
  for (int i = 0; i < l.samps && k < l.bases; ++i)
    for (int j = i; j < l.samps && k < l.bases; ++j, ++k) {
      BaseParType &b = c.baseline[k];
      b.samp[0] = c.sampler[i];
      b.samp[1] = c.sampler[j];
      b.card = static_cast<unsigned char>(k / 64);
      b.chip = static_cast<unsigned char>(k % 64);
      b.pol = static_cast<unsigned char>((i + j) % 2);
    }
  c.corrpar.macs = l.bases;
  c.corrpar.channels = l.chans;
  c.corrpar.pols = 2;
  c.corrpar.sta = 4096;
  c.corrpar.statime = STATIME_USEC;
  c.corrpar.f_step = 62500.0f;
  c.corrpar.clock = 32.0e6f;
  c.corrpar.dpcmux = 228;
  c.corrpar.macmode = static_cast<unsigned char>(MacModeType::RRLL);
  DasParType &d = c.daspar;
  d.antmask = l.ants >= 32 ? -1 : static_cast<int32_t>((1u << l.ants) - 1);
  d.samplers = l.samps;
  d.baselines = l.bases;
  d.channels = l.chans;
  d.avf = 1;
  state_integration(c);
  d.bandmask = 3;
  d.mode = 0x11;
  for (int i = 0; i < l.chans; ++i) d.chan_num[i] = static_cast<int16_t>(i);
  d.mjd_ref = MjdRef;
  d.t_unit = 1.0e-6;
  d.dut1 = 0.1;
}

// Seconds per record, as the header states them.
double record_seconds(const AvfInfo &info) {
  return static_cast<double>(info.corr.daspar.avf) * info.corr.corrpar.statime / 1.0e6;
}

ScanInfoType scan_record(int scan, double t) {
  ScanInfoType s{};
  s.t = static_cast<float>(t);
  std::snprintf(s.proj.code, sizeof s.proj.code, "GEN%02d", scan % 100);
  std::snprintf(s.proj.title, sizeof s.proj.title, "synthetic");
  s.proj.antmask = 0xffffu;
  s.proj.bandmask = 3;
  s.proj.seq = static_cast<uint16_t>(scan);
  std::snprintf(s.source.object, sizeof s.source.object, "SRC%04d", scan % 10000);
  s.source.mjd0 = MjdRef;
  s.source.ra_app = s.source.ra_mean = 0.1 * (scan % 60);
  s.source.dec_app = s.source.dec_mean = 0.5 - 0.01 * (scan % 90);
  s.source.freq[0] = s.source.freq[1] = 325.0e6;
  s.source.first_lo[0] = s.source.first_lo[1] = 300.0e6;
  s.source.bb_lo[0] = s.source.bb_lo[1] = 25.0e6;
  s.source.ch_width = 62500.0;
  for (int b = 0; b < MAX_BANDS; ++b) s.source.net_sign[b] = b % 2 ? -1 : 1;
  return s;
}

void state_big_endian(std::vector<unsigned char> &hdr, std::size_t text_bytes) {
  static const char KEY[] = "\nBYTE_SEQ=";
  for (std::size_t i = 0; i + sizeof KEY + 80 < text_bytes; ++i)
    if (std::memcmp(hdr.data() + i, KEY, sizeof KEY - 1) == 0) {
      char line[81];
      std::snprintf(line, sizeof line, "%-79s\n", "BYTE_SEQ=  Big Endian");
      std::memcpy(hdr.data() + i + 1, line, 80);
      return;
    }
}

// The data records of the whole file: the scans listed by -r, then the last
// count repeated, without a walk over every scan.
long long total_records() {
  const int listed = static_cast<int>(std::min<std::size_t>(Records.size(), static_cast<std::size_t>(Scans)));
  long long n = 0;
  for (int s = 0; s < listed; ++s) n += records_in(s);
  return n + static_cast<long long>(Scans - listed) * records_in(Scans > 0 ? Scans - 1 : 0);
}

// ---- Output ----

class Generator {
public:
  // With no output the file is only measured: its bytes are counted, not made.
  Generator(std::FILE *out, const Layout &l, Places p)
      : out_(out), l_(l), rec_(static_cast<std::size_t>(l.recl)), garbage_(std::move(p.garbage)),
        insert_(std::move(p.insert)), lose_(std::move(p.lose)), pad_(std::move(p.pad)) {}
  bool run();
  long long bytes() const { return bytes_; }

private:
  bool emit(const unsigned char *p, std::size_t n) {
    bytes_ += static_cast<long long>(n);
    return !out_ || avf::write_whole(out_, p, n);
  }
  bool emit_record(std::vector<unsigned char> &rec, int scan, int r);
  bool capture(const std::function<int(std::FILE *)> &writer, std::vector<unsigned char> &bytes);
  void make_data(int scan, int r, double t);
  void make_sky(int scan, int r, double t);

  std::FILE *out_;
  Layout l_;
  std::vector<unsigned char> rec_;
  std::vector<Damage> garbage_, insert_, lose_, pad_;
  long long bytes_ = 0;
  std::optional<sky::Model> sky_; // with --sky
  long long record_ = 0;          // data records made so far
};

bool Generator::capture(const std::function<int(std::FILE *)> &writer, std::vector<unsigned char> &bytes) {
  char *buf = nullptr;
  std::size_t size = 0;
  std::FILE *mem = open_memstream(&buf, &size);
  if (!mem) return false;
  int r = writer(mem);
  std::fclose(mem);
  std::unique_ptr<char, decltype(&std::free)> owned(buf, &std::free);
  if (r != 0) return false;
  bytes.assign(buf, buf + size);
  return true;
}

void Generator::make_data(int scan, int r, double t) {
  Rng g(static_cast<uint64_t>(Seed) * 1000003u + static_cast<uint64_t>(scan) * 7919u + static_cast<uint64_t>(r));
  unsigned char *p = rec_.data();
  // Whole: a garbage record made in this buffer must leave nothing behind
  // (the weight's second word and any tail are never written below).
  std::memset(p, 0, static_cast<std::size_t>(l_.recl));
  for (int i = l_.par_off; i + 8 <= l_.recl; i += 8) {
    uint64_t v = g.next();
    std::memcpy(p + i, &v, 8);
  }
  update_signature(p, scan, r);
  std::memcpy(p + l_.time_off, &t, 8);
  const float weight = 1.0f;
  std::memcpy(p + l_.wt_off, &weight, 4);
}

// A record of the sky model: its signature, time and weight as make_data
// writes them, its flags and data from the model, zeros elsewhere.
void Generator::make_sky(int scan, int r, double t) {
  unsigned char *p = rec_.data();
  std::memset(p, 0, static_cast<std::size_t>(l_.recl));
  update_signature(p, scan, r);
  std::memcpy(p + l_.time_off, &t, 8);
  const float weight = 1.0f;
  std::memcpy(p + l_.wt_off, &weight, 4);
  const uint64_t noise = static_cast<uint64_t>(Seed) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(record_);
  sky_->fill(p, record_, t, noise);
}

bool Generator::emit_record(std::vector<unsigned char> &rec, int scan, int r) {
  if (const Damage *d = find(pad_, scan, r)) {
    GarbageStream pad(place_seed(scan, r, 131));
    std::vector<unsigned char> g(std::min<std::size_t>(static_cast<std::size_t>(d->bytes), 1 << 16));
    for (std::size_t left = static_cast<std::size_t>(d->bytes); left > 0;) {
      const std::size_t n = std::min(left, g.size());
      pad.fill(g.data(), n);
      if (!emit(g.data(), n)) return false;
      left -= n;
    }
  }
  if (find(insert_, scan, r)) {
    std::vector<unsigned char> g(static_cast<std::size_t>(l_.recl));
    fill_garbage(g.data(), g.size(), place_seed(scan, r, 977));
    if (!emit(g.data(), g.size())) return false;
  }
  if (find(garbage_, scan, r)) fill_garbage(rec.data(), static_cast<std::size_t>(l_.recl), place_seed(scan, r, 31));
  std::size_t n = static_cast<std::size_t>(l_.recl);
  if (const Damage *d = find(lose_, scan, r)) n -= std::min<std::size_t>(n, static_cast<std::size_t>(d->bytes));
  return emit(rec.data(), n);
}

bool Generator::run() {
  auto info = std::make_unique<AvfInfo>();
  build_header(*info, l_);
  const double integ = record_seconds(*info);
  const double mjd0 = MjdRef;
  if (Sky) sky_.emplace(*info, Flux, Seed, total_records());

  std::vector<unsigned char> hdr;
  if (!capture([&](std::FILE *f) { return write_hdr(info.get(), f); }, hdr)) return false;
  const int version = corr_write_version(info.get());
  if (BigEndianOut) {
    std::size_t text = static_cast<std::size_t>(info->lrecs - info->lbrecs) * l_.recl;
    state_big_endian(hdr, text);
    flip_stored_corr(hdr.data() + text, version);
  }
  // The scan headers' record version follows the first scan's date.
  info->scans = 1;
  info->stab = std::make_unique<ScanHdrTab[]>(1);
  std::snprintf(info->stab[0].shdr.date_obs, sizeof info->stab[0].shdr.date_obs, "%s",
                avf::date_obs_text(mjd0).c_str());
  decompose_date(&info->stab[0].shdr);
  std::vector<unsigned char> first(hdr.begin(), hdr.begin() + l_.recl);
  if (!emit_record(first, -1, HEADER) || !emit(hdr.data() + l_.recl, hdr.size() - l_.recl)) return false;

  double t = 0.0;
  for (int s = 0; s < Scans; ++s) {
    const int nrec = records_in(s);
    ScanInfoType sr = scan_record(s, t);
    if (sky_) {
      sr.source.flux.i = static_cast<float>(Flux);
      sky_->begin_scan(sr);
    }
    std::string date = avf::date_obs_text(mjd0 + t / 86400.0);
    std::vector<unsigned char> sh;
    if (!capture([&](std::FILE *f) { return write_scan(&sr, info.get(), s, date.c_str(), f); }, sh)) return false;
    if (BigEndianOut) {
      const bool v1 = info->sbrecs > 0 && ScanVersion1;
      flip_stored_scan(sh.data() + static_cast<std::size_t>(info->srecs - info->sbrecs) * l_.recl, v1);
    }
    if (std::find(BadScan.begin(), BadScan.end(), s) != BadScan.end()) std::memcpy(sh.data(), "SCXN", 4);
    if (std::find(BadKeys.begin(), BadKeys.end(), s) != BadKeys.end()) {
      // A header that still begins with "SCAN" but cannot be read.
      static const char KEY[] = "\nDATE-OBS=";
      for (std::size_t k = 0; k + sizeof KEY < sh.size(); ++k)
        if (std::memcmp(sh.data() + k, KEY, sizeof KEY - 1) == 0) {
          std::memcpy(sh.data() + k + 1, "DATE_OBS", 8);
          break;
        }
    }
    std::vector<unsigned char> firstrec(sh.begin(), sh.begin() + l_.recl);
    if (!emit_record(firstrec, s, HEADER) || !emit(sh.data() + l_.recl, sh.size() - l_.recl)) return false;
    for (int r = 0; r < nrec; ++r) {
      if (out_) {
        if (sky_)
          make_sky(s, r, t + r * integ);
        else
          make_data(s, r, t + r * integ);
        if (BigEndianOut) flipData(rec_.data(), rec_.size(), &info->lhdr);
      }
      if (!emit_record(rec_, s, r)) return false;
      ++record_;
    }
    t += (nrec + 1) * integ;
  }
  return true;
}

// A file without a single data record has no scan table to build from its
// end, which avfmerge refuses: some scan must have records.
bool read_some_records() {
  for (int s = 0; s < Scans; ++s) {
    if (records_in(s) > 0) return true;
    if (static_cast<std::size_t>(s) + 1 >= Records.size()) break; // the last value repeats from here
  }
  return refuse(option('r'), "'%s' leaves every scan without data records (want more than 0 in one scan at least)",
                number_text(option('r'))->c_str());
}

// -x cuts at most the whole file.
bool read_cut(const Layout &l, const Places &places) {
  if (Cut == 0) return true;
  Generator measure(nullptr, l, places);
  if (!measure.run()) return refuse(option('x'), "the file's size cannot be worked out");
  if (Cut > measure.bytes())
    return refuse(option('x'), "'%s' is more than the file's %lld bytes", number_text(option('x'))->c_str(),
                  measure.bytes());
  return true;
}

// The last MJD a DATE-OBS can carry (31 December 9999).
constexpr double LAST_MJD = 2973483.0;

// Every option checked, before anything is written.
bool read_options(std::optional<Layout> &layout, Places &places) {
  // The record version first: the layout's limits follow from it.
  if (!read_int('V', RecVersion, 0, 4, "2, 3, 4 or 0 for the reference layout")) return false;
  if (RecVersion == 1) return refuse(option('V'), "'1' is out of range (want 2, 3, 4 or 0 for the reference layout)");
  struct Cap {
    int ants, samps, bases, chans;
  } cap = RecVersion == 2   ? Cap{30, 60, 1056, 128}
          : RecVersion == 3 ? Cap{30, 120, 2112, 256}
          : RecVersion == 4 ? Cap{32, 64, 2112, 1024}
                            : Cap{32, 120, 2112, 1024};
  char want[80];
  std::snprintf(want, sizeof want, "1 to %d for record version %d", cap.ants, RecVersion);
  if (!read_int('a', Antennas, 1, cap.ants, want)) return false;
  std::snprintf(want, sizeof want, "0 to %d for record version %d, 0 for two per antenna", cap.samps, RecVersion);
  if (!read_int('s', SamplerCount, 0, cap.samps, want)) return false;
  std::snprintf(want, sizeof want, "0 to %d for record version %d, 0 for every pair", cap.bases, RecVersion);
  if (!read_int('b', Baselines, 0, cap.bases, want)) return false;
  std::snprintf(want, sizeof want, "1 to %d for record version %d", cap.chans, RecVersion);
  if (!read_int('c', Channels, 1, cap.chans, want)) return false;
  const int samps = SamplerCount > 0 ? SamplerCount : 2 * Antennas;
  const int pairs = samps * (samps + 1) / 2;
  if (Baselines > pairs)
    return refuse(option('b'), "'%d' is more than the %d pairs of %d samplers", Baselines, pairs, samps);
  if (Baselines == 0 && pairs > cap.bases)
    return refuse(option('b'),
                  "every pair of %d samplers makes %d baselines, more than record version %d "
                  "holds (%d): give -b %d or fewer",
                  samps, pairs, RecVersion, cap.bases, cap.bases);

  if (!read_int('n', Scans, 1, INT_MAX) || !read_list('r', Records, 0, 100000) || !read_some_records() ||
      !read_int('B', BigEndianOut, 0, 1, "0 or 1") || !read_int('O', ScanVersion1, 0, 1, "0 or 1") ||
      !read_real(option('j'), MjdRef, 0, LAST_MJD, "0 to 2973483, 17 Nov 1858 to 31 Dec 9999") || !read_integ() ||
      !read_int('S', Seed, INT_MIN, INT_MAX) || !read_int('x', Cut, 0, INT_MAX) ||
      !read_list('k', BadScan, 0, INT_MAX) || !read_list('K', BadKeys, 0, INT_MAX) ||
      !read_real(option("flux"), Flux, 0.001, 1.0e6, "0.001 to 1000000 Jy"))
    return false;
  // A flux without the sky it shines in would change nothing in the file.
  if (!Sky && Flux != sky::DEFAULT_FLUX)
    return refuse(option("flux"), "'%s' is the flux of the sky model, which only --sky writes",
                  number_text(option("flux"))->c_str());
  for (char name : {'k', 'K'})
    for (int s : name == 'k' ? BadScan : BadKeys)
      if (s >= Scans) return refuse(option(name), "scan %d does not exist: %s", s, scans_held().c_str());
  if (ScanVersion1) MjdRef = 52166.5; // 14 September 2001: before the second scan record version

  const Layout &l = layout.emplace(Antennas, samps, Baselines > 0 ? Baselines : pairs, Channels, RecVersion != 4);
  // The last scan must begin on a date DATE-OBS can write.
  auto info = std::make_unique<AvfInfo>();
  build_header(*info, l);
  const int listed = static_cast<int>(std::min<std::size_t>(Records.size(), static_cast<std::size_t>(Scans)));
  double spans = 0; // records and scan headers, each a record's time
  for (int s = 0; s < listed; ++s) spans += records_in(s) + 1.0;
  spans += (static_cast<double>(Scans) - listed) * (records_in(Scans > 0 ? Scans - 1 : 0) + 1.0);
  const double last = MjdRef + spans * record_seconds(*info) / 86400.0;
  if (last > LAST_MJD)
    return refuse(option('t'),
                  "the scans would run past 31 Dec 9999 (MJD %.0f); want a shorter -t or an "
                  "earlier -j",
                  LAST_MJD);

  return read_places('g', l.recl, places.garbage) && read_places('I', l.recl, places.insert) &&
         read_places('L', l.recl, places.lose) && read_places('P', l.recl, places.pad) && read_cut(l, places);
}

int avfgen(int argc, char **argv) {
  // A word the options leave over is a mistake (a value without its option,
  // a name without -o), not something to pass over.
  if (argc > 1) {
    std::fprintf(stderr, "avfgen: unexpected argument '%s': avfgen takes options only (see --help)\n", argv[1]);
    return 1;
  }
  if (!OutFile || !*OutFile) {
    std::fprintf(stderr, "avfgen: name the output file with -o\n");
    return 1;
  }
  std::optional<Layout> layout;
  Places places;
  if (!read_options(layout, places)) return 1;
  avf::File out = avf::open_stream(OutFile, "wb");
  if (!out) {
    std::fprintf(stderr, "avfgen: cannot create %s\n", OutFile);
    return 1;
  }
  Generator g(out.get(), *layout, std::move(places));
  if (!g.run() || !avf::close_output(out)) {
    std::fprintf(stderr, "avfgen: error writing %s\n", OutFile);
    return 1;
  }
  if (Cut > 0 && truncate(OutFile, static_cast<off_t>(g.bytes() - Cut)) != 0) {
    std::fprintf(stderr, "avfgen: cannot cut %s\n", OutFile);
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  NumbersAsText = !may_show_options(argc, argv);
  register_options();
  optUsage("-o out.avf [options]\n"); // the option library puts "Usage:" and the name before it
  optTitle("Writes synthetic AVF files\n");
  optMain(avfgen);
  optRefuseUnknownOptions(); // a mistyped option would make another file than asked for
  opt(&argc, &argv);
  return avfgen(argc, argv);
}
