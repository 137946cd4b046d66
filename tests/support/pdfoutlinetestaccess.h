// The one way tests look inside an outline entry: its links, set by hand to build a tree
// whose writing a test pins byte for byte.
#pragma once

#include <string>

#include "pdf/navigation/pdfdestination.h"

namespace quillet {

struct TPdfOutlineTestAccess {
  static TPdfOutlineEntry*& FParent(TPdfOutlineEntry& e) { return e.FParent; }
  static TPdfOutlineEntry*& FNext(TPdfOutlineEntry& e) { return e.FNext; }
  static TPdfOutlineEntry*& FPrev(TPdfOutlineEntry& e) { return e.FPrev; }
  static TPdfOutlineEntry*& FFirst(TPdfOutlineEntry& e) { return e.FFirst; }
  static TPdfOutlineEntry*& FLast(TPdfOutlineEntry& e) { return e.FLast; }
  static int32_t& FCount(TPdfOutlineEntry& e) { return e.FCount; }
};

}  // namespace quillet
