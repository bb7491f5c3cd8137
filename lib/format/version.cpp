/*
 * Returns the library version, built from the AVF_VERSION_* macros.
 */
#include "version.h"

namespace avf {

Version version() { return {AVF_VERSION_MAJOR, AVF_VERSION_MINOR, AVF_VERSION_PATCH, AVF_VERSION_STRING}; }

} // namespace avf
