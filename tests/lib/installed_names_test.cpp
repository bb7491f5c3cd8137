// The installed headers keep generic names out of the global scope: a
// program that includes them all may declare names like these of its own.
// This file compiles only while no installed header declares one of them
// there (an unscoped enumerator, say).
#include <avf/avf.h>
#include <avf/check.h>
#include <avf/diag.h>
#include <avf/error.h>
#include <avf/gather.h>
#include <avf/index.h>
#include <avf/mend.h>
#include <avf/merge.h>
#include <avf/newcorr.h>
#include <avf/output.h>
#include <avf/reader.h>
#include <avf/report.h>
#include <avf/run.h>
#include <avf/value.h>
#include <avf/version.h>

#include <gtest/gtest.h>

#include <type_traits>

static int Version, Ants, Samplers, Macs, Mode, Object, Observer, Project, Code, MJD, Avf, Vars;
static int Char, Short, Int, Long, Float, Double;
static int USB_130, RRLL, RR__, DAS_CARD0, NativePolar, UsbCopy;

namespace {

TEST(InstalledHeaders, LeaveGenericNamesToTheIncluder) {
  int *const own[] = {&Version, &Ants,   &Samplers, &Macs, &Mode, &Object,    &Observer,    &Project,
                      &Code,    &MJD,    &Avf,      &Vars, &Char, &Short,     &Int,         &Long,
                      &Float,   &Double, &USB_130,  &RRLL, &RR__, &DAS_CARD0, &NativePolar, &UsbCopy};
  int n = 0;
  for (int *p : own) *p = ++n;
  EXPECT_EQ(1, Version);
  EXPECT_EQ(24, UsbCopy);
}

// Everything a caller needs of a file is named in avf::, the file model's types too.
TEST(InstalledHeaders, NameTheFileModelInTheirNamespace) {
  static_assert(std::is_same_v<avf::ScanHdrTab, ScanHdrTab>);
  static_assert(std::is_same_v<avf::AvfInfo, AvfInfo>);
  static_assert(std::is_same_v<avf::ScanInfoType, ScanInfoType>);
  const avf::ScanHdrTab entry{};
  EXPECT_EQ(0u, entry.recs);
}

} // namespace
