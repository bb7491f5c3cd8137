// The one error of the library's path-based calls (reader.h, run.h): what went
// wrong, in a code a program can act on and a message a person can read,
// with the file and the byte offset where they apply. The Part-level
// functions (avf.h) keep their int results and send their messages through
// the message channel (diag.h).
//
//   try {
//     avf::Reader f("night.avf");
//   } catch (const avf::Error &e) {
//     std::printf("%s (%s, byte %lld)\n", e.what(), avf::error_code_name(e.code()), e.offset());
//   }
#ifndef AVF_ERROR_H
#define AVF_ERROR_H

#include <stdexcept>
#include <string>

namespace avf {

enum class ErrorCode {
  CannotOpen,    // the file cannot be opened (message: the system's reason)
  NoHeader,      // no readable global header
  NoScanTable,   // the scans cannot be found from the end of the file
  BadLayout,     // the header lays out records that cannot be read
  NoSuchRecord,  // a scan or record number outside the file
  BadSignature,  // a record that does not bear its own signature
  ReadFailed,    // the file ended or could not be read where a record lies
  OutputRefused, // the output cannot be created, or is the input itself
  BadArgument,   // an argument no call can take
};

// The name of a code, as in the enum ("CannotOpen").
const char *error_code_name(ErrorCode code);

class Error : public std::runtime_error {
public:
  // offset: byte offset in the file, -1 when none applies.
  Error(ErrorCode code, const std::string &message, std::string path = {}, long long offset = -1)
      : std::runtime_error(message), code_(code), path_(std::move(path)), offset_(offset) {}
  ErrorCode code() const { return code_; }
  const std::string &path() const { return path_; }
  long long offset() const { return offset_; }

private:
  ErrorCode code_;
  std::string path_;
  long long offset_;
};

} // namespace avf

#endif
