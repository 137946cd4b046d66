/*
 * Splits an output pattern into parts, each literal text or a field, and joins them again into one
 * file name per record. Expand looks a field's value up with RecordValue and passes it through
 * SafeFileNamePart, while literal text goes in unchanged. Keys and FixedDirectory answer from the
 * same parts without needing a record.
 */
#include "service/outputnames.h"

#include "platform/base/codepage.h"

namespace quillet {

TOutputPattern::TOutputPattern(const std::string& pattern) {
  size_t i = 0;
  while (i < pattern.size()) {
    size_t open = pattern.find('{', i);
    size_t close = pattern.find('}', i);
    // A missing brace gives npos, the largest size_t, so this also catches a "}" with no "{" after
    // it.
    if (close < open) throw EDataError("-o " + pattern + ": a \"}\" without its \"{\"");
    if (open == std::string::npos) {
      parts_.push_back({pattern.substr(i), false});
      break;
    }
    if (open > i) parts_.push_back({pattern.substr(i, open - i), false});
    close = pattern.find('}', open);
    if (close == std::string::npos) throw EDataError("-o " + pattern + ": a \"{\" is not closed");
    std::string key = pattern.substr(open + 1, close - open - 1);
    // "{a{b}" gives the key "a{b" and is refused here.
    if (key.empty() || key.find('{') != std::string::npos)
      throw EDataError("-o " + pattern + ": \"{" + key + "}\" names no key");
    parts_.push_back({std::move(key), true});
    ++fields_;
    i = close + 1;
  }
}

TOutputPattern TOutputPattern::Literal(const std::string& text) {
  TOutputPattern p;
  p.parts_ = {{text, false}};
  return p;
}

TOutputPattern TOutputPattern::Numbered(const std::string& prefix, const std::string& suffix) {
  TOutputPattern p;
  p.parts_ = {{prefix, false}, {"n", true}, {suffix, false}};
  p.fields_ = 1;
  return p;
}

std::vector<std::string> TOutputPattern::Keys() const {
  std::vector<std::string> keys;
  // Only a lower-case "n" is the number; "{N}" is looked up in the record.
  for (const TPart& p : parts_)
    if (p.field && p.text != "n") keys.push_back(p.text);
  return keys;
}

std::optional<std::string> TOutputPattern::FixedDirectory() const {
  std::string prefix;
  bool field = false;
  for (const TPart& p : parts_) {
    if (p.field) {
      field = true;
    } else if (!field) {
      prefix += p.text;
    } else if (p.text.find('/') != std::string::npos) {
      // A "/" after a field makes the directory vary: "out/{n}.pdf" gives "out/", but
      // "{KEY}/a.pdf" gives none. Field values need no such check, since their separators become
      // "_".
      return std::nullopt;
    }
  }
  const size_t slash = prefix.rfind('/');
  return slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
}

std::string TOutputPattern::Expand(const TRecord& record, int64_t number, int64_t count) const {
  std::string name;
  for (const TPart& p : parts_) {
    if (!p.field) {
      name += p.text;
    } else if (p.text == "n") {
      std::string digits = std::to_string(number);
      const size_t width = std::to_string(count).size();
      // Record 7 of 120 becomes "007", so names sort in record order.
      if (digits.size() < width) name.append(width - digits.size(), '0');
      name += digits;
    } else {
      const std::string* value = RecordValue(record, p.text);
      name += SafeFileNamePart(value ? *value : std::string());
    }
  }
  return name;
}

std::string SafeFileNamePart(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters.
    auto b = static_cast<unsigned char>(c);
    out += (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) ? '_' : c;
  }
  if (!out.empty() && out.front() == '.') out.front() = '_';
  constexpr size_t kMaxPart = 200;
  out.resize(Utf8PrefixLength(out, kMaxPart));
  if (out.empty()) out.push_back('_');
  return out;
}

const std::string* RecordValue(const TRecord& record, const std::string& key) {
  // Searched from the end so that the last duplicate wins. The pointer is into the record and
  // lasts no longer than its values.
  for (auto it = record.Values.rbegin(); it != record.Values.rend(); ++it)
    if (SameTextAscii(it->first, key)) return &it->second;
  return nullptr;
}

std::string WithExtension(const std::string& path, const std::string& extension) {
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot in a directory or at the start of the name begins no extension: "a.b/c" and "a/.c" are
  // appended to.
  if (dot == std::string::npos || dot <= base) return path + extension;
  return path.substr(0, dot) + extension;
}

}  // namespace quillet
