// The one way tests look inside an outline entry: its links and count, read only (a test
// builds a tree through AddChild).
#pragma once

#include <string>

#include "pdf/navigation/pdfdestination.h"

namespace quillet {

struct TPdfOutlineTestAccess {
  static TPdfOutlineEntry* FParent(const TPdfOutlineEntry& e) { return e.FParent; }
  static TPdfOutlineEntry* FNext(const TPdfOutlineEntry& e) { return e.FNext; }
  static TPdfOutlineEntry* FPrev(const TPdfOutlineEntry& e) { return e.FPrev; }
  static TPdfOutlineEntry* FFirst(const TPdfOutlineEntry& e) { return e.FFirst; }
  static TPdfOutlineEntry* FLast(const TPdfOutlineEntry& e) { return e.FLast; }
  static int32_t FCount(const TPdfOutlineEntry& e) { return e.FCount; }
};

}  // namespace quillet
