// Format: the system's message formatting with printf-style %d, %s, %c, %x, %u, %f and %%.
// Arguments are type-checked at run time; a mismatched argument is written in its own
// natural form rather than read as the wrong type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quillet {

class FormatArg {
 public:
  enum class Kind { Int, UInt, Double, Str, Char };

  FormatArg(int v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(double v) : kind_(Kind::Double), d_(v) {}
  FormatArg(char v) : kind_(Kind::Char), c_(v) {}
  FormatArg(const char* v) : kind_(Kind::Str), s_(v ? v : "") {}
  FormatArg(const std::string& v) : kind_(Kind::Str), s_(v) {}
  FormatArg(std::string_view v) : kind_(Kind::Str), s_(v) {}

  Kind kind() const { return kind_; }
  long long AsInt() const;
  unsigned long long AsUInt() const;
  double AsDouble() const;
  std::string AsString() const;

 private:
  Kind kind_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double d_ = 0;
  char c_ = 0;
  std::string_view s_;
};

std::string FormatList(std::string_view fmt, std::initializer_list<FormatArg> args);

template <class... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  return FormatList(fmt, {FormatArg(args)...});
}

}  // namespace quillet
