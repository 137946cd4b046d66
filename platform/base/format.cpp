/*
 * Expands a format text by walking it once, copying plain characters and taking the next argument
 * for each conversion. The conversion's letter picks which FormatArg accessor supplies the value,
 * so the C library's snprintf is handed a type that matches its specifier. Text arguments under
 * numeric conversions are written as they are, and arguments left over at the end are ignored.
 */
#include "platform/base/format.h"

#include <cstdio>

namespace quillet {

long long FormatArg::AsInt() const {
  switch (kind_) {
    case Kind::Int: return i_;
    case Kind::UInt: return static_cast<long long>(u_);
    case Kind::Double: return static_cast<long long>(d_);
    // Through unsigned char, so bytes above 127 do not turn negative.
    case Kind::Char: return static_cast<unsigned char>(c_);
    case Kind::Str: return 0;
  }
  return 0;
}

unsigned long long FormatArg::AsUInt() const {
  // A negative integer wraps to 64 bits: -1 under %x prints sixteen f's.
  return kind_ == Kind::UInt ? u_ : static_cast<unsigned long long>(AsInt());
}

double FormatArg::AsDouble() const {
  switch (kind_) {
    case Kind::Double: return d_;
    case Kind::UInt: return static_cast<double>(u_);
    default: return static_cast<double>(AsInt());
  }
}

std::string FormatArg::AsString() const {
  switch (kind_) {
    case Kind::Str: return std::string(s_);
    case Kind::Char: return std::string(1, c_);
    case Kind::Int: return std::to_string(i_);
    case Kind::UInt: return std::to_string(u_);
    case Kind::Double: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", d_);
      return buf;
    }
  }
  return {};
}

std::string FormatList(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  auto next = args.begin();
  size_t i = 0;
  while (i < fmt.size()) {
    char ch = fmt[i];
    if (ch != '%') {
      out += ch;
      ++i;
      continue;
    }
    // A conversion: %[flags][width][.precision]type
    size_t start = i++;
    // The specifier is rebuilt without its type letter, so that a length modifier can be put in:
    // %05d with 42 becomes %05lld and gives 00042.
    std::string spec = "%";
    while (i < fmt.size() && (fmt[i] == '-' || fmt[i] == '0' || fmt[i] == '+' || fmt[i] == ' '))
      spec += fmt[i++];
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') spec += fmt[i++];
    if (i < fmt.size() && fmt[i] == '.') {
      spec += fmt[i++];
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') spec += fmt[i++];
    }
    // The text ended inside a conversion; the unfinished piece is kept as written.
    if (i >= fmt.size()) {
      out.append(fmt.substr(start));
      break;
    }
    char type = fmt[i++];
    if (type == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {  // more conversions than arguments: keep the text as written
      out.append(fmt.substr(start, i - start));
      continue;
    }
    const FormatArg& a = *next++;
    char buf[128];
    int n = 0;
    switch (type) {
      case 'd':
      case 'i':
        if (a.kind() == FormatArg::Kind::Str) {
          out += a.AsString();
          continue;
        }
        n = std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), a.AsInt());
        break;
      case 'u':
      case 'x':
      case 'X':
        if (a.kind() == FormatArg::Kind::Str) {
          out += a.AsString();
          continue;
        }
        n = std::snprintf(buf, sizeof buf, (spec + "ll" + type).c_str(), a.AsUInt());
        break;
      case 'f':
      case 'g':
      case 'e':
        if (a.kind() == FormatArg::Kind::Str) {
          out += a.AsString();
          continue;
        }
        n = std::snprintf(buf, sizeof buf, (spec + type).c_str(), a.AsDouble());
        break;
      case 'c':
        if (a.kind() == FormatArg::Kind::Str) {
          out += a.AsString();
          continue;
        }
        out += static_cast<char>(a.AsInt());
        continue;
      case 's': {
        std::string s = a.AsString();
        // A plain %s skips the buffer, so text of any length goes through whole.
        if (spec.size() == 1) {
          out += s;
          continue;
        }
        n = std::snprintf(buf, sizeof buf, (spec + "s").c_str(), s.c_str());
        // snprintf returns the length it needed, so 128 or more means the text did not fit; it is
        // then added without width or precision.
        if (n >= static_cast<int>(sizeof buf)) {
          out += s;
          continue;
        }
        break;
      }
      // An unknown type letter stays in the text as written, but its argument has already been
      // used up.
      default: out.append(fmt.substr(start, i - start)); continue;
    }
    // A negative n, an snprintf error, adds nothing; a number too long for the buffer is cut to
    // 127 characters.
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
  }
  return out;
}

}  // namespace quillet
