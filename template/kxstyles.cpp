// The style table and the conversions of OpenDocument lengths.
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/base/codepage.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "template/kxlayout_private.h"

namespace quillet {

namespace {

// Cuts towards zero; values outside 32 bits stay at the nearest end.
int32_t TruncToInt32(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it, so it
  // goes first.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// A decimal number with "." as its separator, allowing surrounding spaces and a sign.
bool TryStrToFloat(std::string_view s, double& value) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be used up, so "12pt" fails instead of giving 12. from_chars also reads
  // "inf" and "nan", which isfinite turns away.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

float Inches2Points(double AInches) { return static_cast<float>(AInches * 72.0); }

// An inch is 2.54 cm or 72 points: 2.5cm gives 70.87, which ExtractPixelString cuts to 70.
// Narrowing to float also rounds a result a hair below a whole number up to it, so the cut loses
// no point.
float Centimeters2Points(double ACentimeters) {
  return static_cast<float>(ACentimeters / 2.54 * 72.0);
}

int32_t ExtractPixelString(std::string_view s) {
  // The number ends at the last character below "A": digits, ".", "-" and "," all are.
  size_t last = s.size();
  while (last > 0 && static_cast<unsigned char>(s[last - 1]) >= 65) --last;
  if (last == 0) return 0;
  double number = 0;
  // "7 in" works, as spaces around the number are allowed. "2,5cm" and "50%" become 0, since the
  // comma and the percent sign stay in the number part.
  if (!TryStrToFloat(s.substr(0, last), number)) number = 0;
  std::string_view unit = s.substr(last);
  if (SameTextAscii(unit, "IN")) return TruncToInt32(Inches2Points(number));
  if (SameTextAscii(unit, "CM")) return TruncToInt32(Centimeters2Points(number));
  return TruncToInt32(number);
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Tested at each digit, so v cannot overflow however long the text is. 2147483648 passes here
    // because, negated, it is the lowest 32-bit value; without a minus sign the check below
    // refuses it.
    if (v > int64_t{1} << 31) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view s) {
  int32_t v = 0;
  if (!TryStrToInt(s, v)) throw EConvertError(Format("'%s' is not a valid integer value", s));
  return v;
}

TKXStyle* TKXLayout::AddStyle(const std::string& name, const std::string& family, TKXNode* kx) {
  auto style = std::make_unique<TKXStyle>();
  style->name = name;
  style->family = family;
  style->kxnode = kx;
  // The first registration of a name wins; a later one gets the existing record.
  return kxstyles.Add(name, std::move(style));
}

TKXStyle* TKXLayout::GetStyle(std::string_view stylename) const {
  if (stylename.empty()) return nullptr;
  return kxstyles.Find(stylename);
}

// The first attribute matching both parts of the name wins. A null node, a missing attribute and
// an empty value all give an empty string, so callers cannot tell them apart.
std::string TKXLayout::GetSubAttrSub(const TKXNode* kx, std::string_view name,
                                     std::string_view nametype) {
  if (!kx) return std::string();
  for (const auto& entry : kx->attributes) {
    const TKXAttrib* a = entry.object;
    if (a && SameTextAscii(a->name, name) && SameTextAscii(a->nametype, nametype))
      return a->data.str();
  }
  return std::string();
}

// The style's own attributes come first, then the first child with a non-empty value. When nothing
// is found the result is empty, which ExtractPixelString turns into 0.
std::string TKXLayout::GetSubAttr(std::string_view stylename, std::string_view name,
                                  std::string_view nametype) const {
  TKXStyle* style = GetStyle(stylename);
  if (!style) return std::string();
  std::string value = GetSubAttrSub(style->kxnode, name, nametype);
  if (!value.empty() || !style->kxnode) return value;
  // One level deep: a table style keeps its width on its properties child.
  for (const auto& entry : style->kxnode->subnodes) {
    value = GetSubAttrSub(entry.object, name, nametype);
    if (!value.empty()) break;
  }
  return value;
}

// Serves a style element and its properties child alike. The style registers a record under its
// name; the child writes weight and size into the record its parent's stylename leads to. A parent
// therefore has to pass through here before its children.
void TKXLayout::StyleNode(TKXNode* node) {
  std::string stylename;
  std::string family;
  int32_t span = 1;
  bool bold = false;
  const std::string_view parentname =
      node->parent ? node->parent->stylename.view() : std::string_view();
  for (const auto& entry : node->attributes) {
    const TKXAttrib* a = entry.object;
    if (!a) continue;
    if (SameTextAscii(a->name, "STYLE")) {
      if (SameTextAscii(a->nametype, "NAME")) {
        stylename = a->data;
        // Written only when it changes: a tree laid out once is only read by later
        // layouts, so the letters of a merge can share it across threads.
        if (node->stylename != a->data) node->stylename = a->data;
      } else if (SameTextAscii(a->nametype, "FAMILY")) {
        family = a->data;
      } else if (SameTextAscii(a->nametype, "number-columns-spanned")) {
        if (!TryStrToInt(a->data, span)) span = 1;
      } else if (SameTextAscii(a->nametype, "TEXT-PROPERITES")) {
        bold = false;
      }
    } else if (SameTextAscii(a->name, "FO")) {
      if (SameTextAscii(a->nametype, "font-weight")) {
        bold = LowerCaseAscii(a->data).find("bold") != std::string::npos;
        stylename = parentname;
        if (TKXStyle* style = GetStyle(stylename)) style->dobold = bold;
      } else if (SameTextAscii(a->nametype, "font-size")) {
        // Whole points: 12pt gives 12 and 10.5pt gives 10; 120% is that share of the
        // default size.
        std::string_view value = a->data;
        size_t end = 0;
        while (
            end < value.size() && value[end] != '.' && value[end] != '%' &&
            !((value[end] >= 'A' && value[end] <= 'Z') || (value[end] >= 'a' && value[end] <= 'z')))
          ++end;
        int32_t size;
        // A value without leading digits, such as "large", leaves an empty string and fails here.
        // The error is raised again to add the whole attribute and the style's name.
        try {
          size = StrToInt(value.substr(0, end));
        } catch (const EConvertError& e) {
          throw EConvertError(
              Format("%s in fo:font-size=\"%s\" of style %s", e.what(), value, parentname));
        }
        // The share is read again with its fraction, which the scan above cut off. With a default
        // of 9 points, 120% gives 10.8 and so 10.
        if (value.ends_with('%')) {
          double number = size;
          if (!TryStrToFloat(value.substr(0, value.size() - 1), number)) number = size;
          size = TruncToInt32(number * settings_.fontsize / 100.0);
        }
        // Zero and negative sizes are dropped, because 0 in the record means that the style gives
        // no size.
        if (size > 0) {
          stylename = parentname;
          if (TKXStyle* style = GetStyle(stylename)) style->fontsize = size;
        }
      }
    }
    // Runs after each attribute, so name, family and span may come in any order: once name and
    // family are known, further attributes update the same record. If the name was registered
    // before, its node and family stay, but span and bold are overwritten.
    if (!stylename.empty() && !family.empty()) {
      TKXStyle* style = AddStyle(stylename, family, node);
      style->columnsspanned = span;
      style->dobold = bold;
    }
  }
}

}  // namespace quillet
