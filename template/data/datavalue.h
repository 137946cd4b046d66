// The values of one record of a merge as a tree: text, numbers and booleans as the data
// writes them, objects of named members and arrays of elements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

class TDataValue {
 public:
  enum class TKind : uint8_t { Null, Bool, Number, String, Object, Array };

  TDataValue() = default;
  static TDataValue Scalar(TKind kind, std::string text);
  static TDataValue Object() { return Container(TKind::Object); }
  static TDataValue Array() { return Container(TKind::Array); }

  TKind Kind() const { return kind_; }
  bool IsScalar() const { return kind_ != TKind::Object && kind_ != TKind::Array; }
  /// A scalar as the data wrote it ("" for null); empty for an object or array.
  const std::string& Text() const { return text_; }

  /// The member of that name (letter case ignored, the last one of it), or none.
  const TDataValue* Member(std::string_view name) const;
  /// Element i of an array, or none.
  const TDataValue* Element(size_t i) const;
  /// Members of an object, elements of an array.
  size_t Count() const { return kind_ == TKind::Object ? members_.size() : items_.size(); }
  const std::vector<std::pair<std::string, TDataValue>>& Members() const { return members_; }
  const std::vector<TDataValue>& Elements() const { return items_; }

  /// The value at a dotted path ("customer.name", "lines.0.sku"): members by name,
  /// elements by number. None when a step is missing.
  const TDataValue* Find(std::string_view path) const;
  /// Present, not empty, not false, not 0 and not an empty array or object.
  bool Truthy() const;

  /// Builds the tree: a member added to an object, an element to an array.
  TDataValue& Add(std::string name, TDataValue value);
  TDataValue& Push(TDataValue value);
  /// Sets the value at a dotted path, making the objects and arrays on the way (a step of
  /// digits is an element of an array when the container is new or an array); a value
  /// already there is replaced. False when a step runs into a scalar, or the index or the
  /// number of steps (64) is beyond what a record may hold.
  bool Set(std::string_view path, TDataValue value);

 private:
  static TDataValue Container(TKind kind) {
    TDataValue v;
    v.kind_ = kind;
    return v;
  }
  TKind kind_ = TKind::Null;
  std::string text_;
  std::vector<std::pair<std::string, TDataValue>> members_;
  std::vector<TDataValue> items_;
};

/// The number of an array step ("0", "12"), or -1 for a name.
int64_t IndexStep(std::string_view step);

}  // namespace quillet
