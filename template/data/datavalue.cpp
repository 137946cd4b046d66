/*
 * Builds and reads the tree of one record. Set grows it along a dotted path, through Add for a new
 * member, while Find follows the same kind of path and changes nothing. Both cut the path at its
 * dots and let IndexStep tell element numbers from names, and both match names through Member, so
 * letter case is ignored either way.
 */
#include "template/data/datavalue.h"

#include "platform/base/codepage.h"

namespace quillet {

namespace {

// Elements a dotted name may reach: a column named "a.99999999" makes no huge array.
constexpr int64_t kMaxIndex = 100000;
// Steps of a dotted name: as deep as a JSON record may nest.
constexpr int kMaxSteps = 64;

}  // namespace

int64_t IndexStep(std::string_view step) {
  // Nine digits at most keep the sum far from overflow; a longer run of digits counts as a name.
  // Leading zeros pass, so "007" gives 7.
  if (step.empty() || step.size() > 9) return -1;
  int64_t n = 0;
  for (const char c : step) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

TDataValue TDataValue::Scalar(TKind kind, std::string text) {
  TDataValue v;
  v.kind_ = kind;
  v.text_ = std::move(text);
  return v;
}

const TDataValue* TDataValue::Member(std::string_view name) const {
  if (kind_ != TKind::Object) return nullptr;
  // Searched from the back, so that of members with the same name the one added last wins.
  for (size_t i = members_.size(); i-- > 0;)
    if (SameTextAscii(members_[i].first, name)) return &members_[i].second;
  return nullptr;
}

const TDataValue* TDataValue::Element(size_t i) const {
  if (kind_ != TKind::Array || i >= items_.size()) return nullptr;
  return &items_[i];
}

const TDataValue* TDataValue::Find(std::string_view path) const {
  const TDataValue* v = this;
  while (v) {
    const size_t dot = path.find('.');
    const std::string_view step = path.substr(0, dot);
    // Digits are an index only inside an array; in an object "0" is looked up as a member name.
    const int64_t index = v->kind_ == TKind::Array ? IndexStep(step) : -1;
    v = index >= 0 ? v->Element(static_cast<size_t>(index)) : v->Member(step);
    if (dot == std::string_view::npos) return v;
    path.remove_prefix(dot + 1);
  }
  return nullptr;
}

bool TDataValue::Truthy() const {
  switch (kind_) {
    case TKind::Null: return false;
    case TKind::Bool: return text_ == "true";
    case TKind::Number: {
      // 0, 0.0, -0 and 0e5 are all zero.
      for (const char c : text_) {
        // Digits of the exponent do not count: 0e5 stops here and is false, while 0.05 has
        // returned true at its 5.
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return true;
      }
      return false;
    }
    case TKind::String: return !text_.empty() && text_ != "0" && !SameTextAscii(text_, "false");
    case TKind::Object:
    case TKind::Array: return Count() > 0;
  }
  return false;
}

TDataValue& TDataValue::Add(std::string name, TDataValue value) {
  // Duplicates are not looked for. The reference returned holds only until the next Add to this
  // object, which may move the members.
  members_.emplace_back(std::move(name), std::move(value));
  return members_.back().second;
}

TDataValue& TDataValue::Push(TDataValue value) {
  items_.push_back(std::move(value));
  return items_.back();
}

bool TDataValue::Set(std::string_view path, TDataValue value) {
  TDataValue* v = this;
  for (int steps = 0;; ++steps) {
    if (steps >= kMaxSteps) return false;
    const size_t dot = path.find('.');
    const std::string_view step = path.substr(0, dot);
    const int64_t index = IndexStep(step);
    TDataValue* next = nullptr;
    // A null takes the kind its step asks for: "lines.0.sku" set on a null root makes an object,
    // an array in "lines" and an object as its element 0.
    if (v->kind_ == TKind::Null) v->kind_ = index >= 0 ? TKind::Array : TKind::Object;
    if (v->kind_ == TKind::Array) {
      if (index < 0 || index >= kMaxIndex) return false;
      // Skipped elements become nulls: index 2 in an empty array makes three elements.
      if (static_cast<size_t>(index) >= v->items_.size())
        v->items_.resize(static_cast<size_t>(index) + 1);
      next = &v->items_[static_cast<size_t>(index)];
    } else if (v->kind_ == TKind::Object) {
      next = const_cast<TDataValue*>(v->Member(step));
      if (!next) next = &v->Add(std::string(step), TDataValue());
    } else {
      return false;
    }
    if (dot == std::string_view::npos) {
      *next = std::move(value);
      return true;
    }
    v = next;
    path.remove_prefix(dot + 1);
  }
}

}  // namespace quillet
