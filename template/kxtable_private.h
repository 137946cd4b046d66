// The table records of the layout: the geometry of columns, rows and cells, and the
// table that holds them. The safety values let the layout notice a damaged record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "template/kxlists_private.h"

namespace quillet {

constexpr uint32_t kTableSafety = 0x1234FEED;
constexpr uint32_t kRowSafety = 0x034FB18C;
constexpr uint32_t kColumnSafety = 0x12344321;

class TKXTableElement {
 public:
  virtual ~TKXTableElement() = default;

  std::string name;
  uint32_t safetysig = 0;
  int32_t columnsspanned = 0;
  int32_t pxleft = 0;
  int32_t pxright = 0;
  int32_t pxtop = 0;
  int32_t pxbottom = 0;
  int32_t width = 0;
  int32_t effectivewidth = 0;
  int32_t savetop = 0;
  int32_t toppage = 0;
  int32_t rightmost = 0;
};

class TKXTableColumn : public TKXTableElement {};
class TKXTableRow : public TKXTableElement {};

class TKXTable {
 public:
  uint32_t safety = kTableSafety;
  bool isequalized = false;
  int32_t pagestart = 0;
  int32_t pxtop = 0;
  TKXObjectList<TKXTableColumn> columns;  // keyed by column name
  int32_t width = 0;
  int32_t cellindex = 0;
  std::unique_ptr<TKXTableRow> currow;
  TKXTableColumn* curcol = nullptr;  // one of `columns`, or none
  std::unique_ptr<TKXTableElement> curcell;
};

}  // namespace quillet
