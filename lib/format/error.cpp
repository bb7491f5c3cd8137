/*
 * Gives each ErrorCode its enumerator's name as text.
 */
#include "error.h"

namespace avf {

const char *error_code_name(ErrorCode code) {
  switch (code) {
  case ErrorCode::CannotOpen:
    return "CannotOpen";
  case ErrorCode::NoHeader:
    return "NoHeader";
  case ErrorCode::NoScanTable:
    return "NoScanTable";
  case ErrorCode::BadLayout:
    return "BadLayout";
  case ErrorCode::NoSuchRecord:
    return "NoSuchRecord";
  case ErrorCode::BadSignature:
    return "BadSignature";
  case ErrorCode::ReadFailed:
    return "ReadFailed";
  case ErrorCode::OutputRefused:
    return "OutputRefused";
  case ErrorCode::BadArgument:
    return "BadArgument";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "Unknown";
}

} // namespace avf
