// The placeholder values a letter is filled from, and the lists of what it reports: the
// name=value lines and plain string lists of the template engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/codepage.h"

namespace quillet {

/// Lines of the form name=value; a name is looked up without regard to letter case and
/// the first line with that name wins.
class TKXNameValueList {
 public:
  /// The value of the first line named `name`; empty when there is none.
  std::string Value(std::string_view name) const {
    int i = IndexOfName(name);
    return i < 0 ? std::string() : lines_[static_cast<size_t>(i)].substr(name.size() + 1);
  }
  /// Replaces the value of the line named `name`, or appends a new line.
  void SetValue(std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line += name;
    line += '=';
    line += value;
    int i = IndexOfName(name);
    if (i < 0)
      lines_.push_back(std::move(line));
    else
      lines_[static_cast<size_t>(i)] = std::move(line);
  }
  /// Appends a raw line (which need not hold a "=").
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  /// Index of the first line whose name (the text before its first "=") is `name`, or -1.
  int IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      std::string_view line = lines_[i];
      size_t eq = line.find('=');
      if (eq != std::string_view::npos && SameTextAscii(line.substr(0, eq), name))
        return static_cast<int>(i);
    }
    return -1;
  }
  size_t Count() const { return lines_.size(); }
  const std::string& operator[](size_t i) const { return lines_[i]; }
  void Clear() { lines_.clear(); }
  void Reserve(size_t n) { lines_.reserve(n); }

  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }

 private:
  std::vector<std::string> lines_;
};

/// An unsorted list of strings: insertion order, duplicates kept.
using TKXStringList = std::vector<std::string>;

}  // namespace quillet
