#include "template/data/formats.h"

#include <cstdio>

#include "platform/base/codepage.h"
#include "platform/locale/localeformat.h"

namespace quillet {

namespace {

constexpr int kMaxDecimals = 12;

struct TFormat {
  std::string_view name;
  std::string_view argument;  // after the first ":", empty without one
  bool hasArgument = false;
};

TFormat SplitFormat(std::string_view text) {
  TFormat f;
  const size_t colon = text.find(':');
  f.name = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    f.argument = text.substr(colon + 1);
    f.hasArgument = true;
  }
  while (!f.name.empty() && f.name.front() == ' ') f.name.remove_prefix(1);
  while (!f.name.empty() && f.name.back() == ' ') f.name.remove_suffix(1);
  return f;
}

// Calls `each` with every format of a bar-separated list.
template <class TEach>
void EachFormat(std::string_view formats, TEach each) {
  for (;;) {
    const size_t bar = formats.find('|');
    each(SplitFormat(formats.substr(0, bar)));
    if (bar == std::string_view::npos) return;
    formats.remove_prefix(bar + 1);
  }
}

int DecimalsOf(std::string_view argument) {
  const int64_t n = IndexStep(argument);
  return n < 0 || n > kMaxDecimals ? -1 : static_cast<int>(n);
}

bool IsCurrencyCode(std::string_view code) {
  if (code.size() != 3) return false;
  for (const char c : code)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

const char* const kDateStyles[] = {"short", "medium", "long", "full"};

int DateStyle(std::string_view argument) {
  for (int i = 0; i < 4; ++i)
    if (argument == kDateStyles[i]) return i;
  return -1;
}

std::string Quoted(std::string_view s) {
  std::string out(1, '"');
  out.append(s);
  out += '"';
  return out;
}

// ---- dates ---------------------------------------------------------------------------

struct TDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool Digits(std::string_view s, size_t at, size_t count, int& out) {
  if (at + count > s.size()) return false;
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + (s[i] - '0');
  }
  out = n;
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// ISO 8601: 2027-01-04, or with a time (T or space) and an offset, which is kept as
// written: the letter shows the wall clock of the data.
std::optional<TDate> ParseIsoDate(std::string_view s) {
  TDate d;
  if (!Digits(s, 0, 4, d.year) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, d.month) ||
      s[7] != '-' || !Digits(s, 8, 2, d.day))
    return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month))
    return std::nullopt;
  if (s.size() > 10) {
    if ((s[10] != 'T' && s[10] != ' ') || !Digits(s, 11, 2, d.hour) || s.size() < 16 ||
        s[13] != ':' || !Digits(s, 14, 2, d.minute))
      return std::nullopt;
    if (s.size() > 16 && s[16] == ':' && !Digits(s, 17, 2, d.second)) return std::nullopt;
    if (d.hour > 23 || d.minute > 59 || d.second > 60) return std::nullopt;
  }
  return d;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
const char* const kWeekdays[] = {"Thursday", "Friday",  "Saturday", "Sunday",
                                 "Monday",   "Tuesday", "Wednesday"};

std::string Padded(int n, size_t width) {
  std::string s = std::to_string(n);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

// A date pattern in the C locale: d dd M MM MMM MMMM yy yyyy EEE EEEE H HH mm ss, text in
// single quotes ('' a quote), other letters refused, anything else as written.
std::optional<std::string> FormatPatternC(std::string_view pattern, const TDate& d) {
  std::string out;
  const int64_t days = DaysFromCivil(d.year, d.month, d.day);
  const std::string weekday = kWeekdays[((days % 7) + 7) % 7];
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\'') {
      const size_t end = pattern.find('\'', i + 1);
      if (end == i + 1) {
        out += '\'';
      } else {
        out.append(
            pattern.substr(i + 1, (end == std::string_view::npos ? pattern.size() : end) - i - 1));
      }
      i = end == std::string_view::npos ? pattern.size() : end + 1;
      continue;
    }
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out += c;
      ++i;
      continue;
    }
    size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    i += n;
    switch (c) {
      case 'd': out += Padded(d.day, n); break;
      case 'M':
        if (n >= 4)
          out += kMonths[d.month - 1];
        else if (n == 3)
          out += std::string(kMonths[d.month - 1]).substr(0, 3);
        else
          out += Padded(d.month, n);
        break;
      case 'y': out += n == 2 ? Padded(d.year % 100, 2) : Padded(d.year, n); break;
      case 'E': out += n >= 4 ? weekday : weekday.substr(0, 3); break;
      case 'H': out += Padded(d.hour, n); break;
      case 'm': out += Padded(d.minute, n); break;
      case 's': out += Padded(d.second, n); break;
      default: return std::nullopt;
    }
  }
  return out;
}

const char* const kCPatterns[] = {"yyyy-MM-dd", "d MMM yyyy", "d MMMM yyyy", "EEEE, d MMMM yyyy"};

bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Digits with a "." every three from the right are the C locale's number: none.
std::string WrongKind(std::string_view key, const std::string& text, const char* wanted,
                      std::string_view format) {
  return "the value of " + Quoted(key) + " (" + Quoted(text) + ") is not " + wanted +
         ", which the format " + Quoted(format) + " needs";
}

}  // namespace

const char* FormatNames() { return "number, currency, date, upper, lower, count, default"; }

std::string CheckFormats(std::string_view formats) {
  std::string problem;
  EachFormat(formats, [&](const TFormat& f) {
    if (!problem.empty()) return;
    const std::string written(f.name);
    if (f.name == "number") {
      if (f.hasArgument && DecimalsOf(f.argument) < 0)
        problem = "the format \"number\" takes a count of decimals from 0 to 12, not " +
                  Quoted(f.argument);
    } else if (f.name == "currency") {
      if (!IsCurrencyCode(f.argument))
        problem =
            "the format \"currency\" takes a currency code such as EUR, not " + Quoted(f.argument);
    } else if (f.name == "date") {
      if (f.argument.empty())
        problem =
            "the format \"date\" takes short, medium, long, full or a pattern such as "
            "dd.MM.yyyy";
      else if (DateStyle(f.argument) < 0 && !FormatPatternC(f.argument, TDate{2000, 1, 1}))
        problem = "the date pattern " + Quoted(f.argument) +
                  " holds a letter that is not one of d, M, y, E, H, m, s";
    } else if (f.name == "upper" || f.name == "lower" || f.name == "count") {
      if (f.hasArgument) problem = "the format " + Quoted(f.name) + " takes no argument";
    } else if (f.name != "default") {
      problem = "unknown format " + Quoted(f.name) + "; the formats are " + FormatNames();
    }
  });
  return problem;
}

std::optional<std::string> PlainText(const TDataValue* value) {
  if (!value || !value->IsScalar()) return std::nullopt;
  return value->Text();
}

std::optional<std::string> RoundDecimal(std::string_view s, int decimals) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string digits;  // every digit, the point after `point` of them
  int64_t point = -1;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && point < 0) {
      point = static_cast<int64_t>(digits.size());
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;
  if (point < 0) point = static_cast<int64_t>(digits.size());
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
    ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) minus = s[i++] == '-';
    int exponent = 0;
    if (i == s.size() || s.size() - i > 3 || !Digits(s, i, s.size() - i, exponent))
      return std::nullopt;
    point += minus ? -exponent : exponent;
  }
  // Align: at least one integer digit and `decimals` + 1 fraction digits.
  while (point <= 0) {
    digits.insert(digits.begin(), '0');
    ++point;
  }
  const auto want = static_cast<size_t>(point) + static_cast<size_t>(decimals);
  while (digits.size() < want + 1) digits += '0';
  const bool up = digits[want] >= '5';
  digits.resize(want);
  if (up) {
    size_t k = want;
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) {
      digits.insert(digits.begin(), '1');
      ++point;
    } else {
      ++digits[k - 1];
    }
  }
  std::string integer = digits.substr(0, static_cast<size_t>(point));
  while (integer.size() > 1 && integer.front() == '0') integer.erase(integer.begin());
  std::string out = integer;
  if (decimals > 0) out.append(1, '.').append(digits, static_cast<size_t>(point));
  if (negative && out.find_first_not_of("0.") != std::string::npos) out.insert(out.begin(), '-');
  return out;
}

std::optional<std::string> ApplyFormats(const TDataValue* value, std::string_view formats,
                                        const std::string& locale, std::string_view key) {
  std::optional<std::string> text;
  const bool c = locale.empty() || locale == "C";
  bool counted = false;  // "count" turned the value into its number
  EachFormat(formats, [&](const TFormat& f) {
    const std::string format =
        f.hasArgument ? std::string(f.name) + ":" + std::string(f.argument) : std::string(f.name);
    if (f.name == "count") {
      if (value && value->IsScalar() && value->Kind() != TDataValue::TKind::Null)
        throw EDataValueError(WrongKind(key, value->Text(), "an array", format));
      text = std::to_string(value ? value->Count() : 0);
      counted = true;
      return;
    }
    if (f.name == "default") {
      if (!text && !counted) text = PlainText(value);
      if (!text || text->empty()) text = std::string(f.argument);
      counted = true;
      return;
    }
    if (!counted) {
      text = PlainText(value);
      counted = true;
      if (value && !value->IsScalar())
        throw EDataValueError("the value of " + Quoted(key) +
                              " is an object or an array, not text; the format " + Quoted(format) +
                              " takes text");
    }
    if (!text) return;  // missing stays missing
    if (f.name == "upper" || f.name == "lower") {
      if (!c || !IsAscii(*text)) {
        *text = LocaleCase(*text, f.name == "upper", locale);
      } else {
        for (char& ch : *text)
          ch = static_cast<char>(f.name == "upper" ? std::toupper(static_cast<unsigned char>(ch))
                                                   : std::tolower(static_cast<unsigned char>(ch)));
      }
    } else if (f.name == "number" || f.name == "currency") {
      const int decimals = f.name == "number" ? (f.hasArgument ? DecimalsOf(f.argument) : -1) : 2;
      if (text->empty()) return;
      // Without a count of decimals the number keeps those it has.
      std::optional<std::string> digits = RoundDecimal(*text, kMaxDecimals * 2);
      if (!digits) throw EDataValueError(WrongKind(key, *text, "a number", format));
      if (decimals >= 0) digits = RoundDecimal(*text, decimals);
      if (c) {
        if (decimals < 0) {
          // Trailing zeros of the long rounding go.
          std::string& d = *digits;
          if (d.find('.') != std::string::npos) {
            while (d.back() == '0') d.pop_back();
            if (d.back() == '.') d.pop_back();
          }
        }
        *text = f.name == "currency" ? std::string(f.argument) + " " + *digits : *digits;
      } else {
        *text = LocaleNumber(locale, *digits, f.name == "currency" ? -1 : decimals,
                             f.name == "currency" ? f.argument : std::string_view());
      }
    } else if (f.name == "date") {
      if (text->empty()) return;
      const std::optional<TDate> date = ParseIsoDate(*text);
      if (!date) throw EDataValueError(WrongKind(key, *text, "an ISO 8601 date", format));
      const int style = DateStyle(f.argument);
      if (c) {
        *text = *FormatPatternC(style >= 0 ? kCPatterns[style] : f.argument, *date);
      } else {
        *text = LocaleDate(
            locale, style, f.argument,
            (static_cast<double>(DaysFromCivil(date->year, date->month, date->day)) * 86400.0 +
             date->hour * 3600.0 + date->minute * 60.0 + date->second) *
                1000.0);
      }
    }
  });
  return text;
}

}  // namespace quillet
