// Numbers, currencies, dates and letter case as a locale writes them, through ICU.
#include "platform/locale/localeformat.h"

#include <algorithm>
#include <map>

#include "platform/base/exceptions.h"
#include "platform/locale/icu_private.h"

namespace quillet {

namespace {

constexpr int kMaxDecimals = 12;

// The formatters a thread opened, by locale and kind: opening one costs far more than a
// use, and a merge asks for the same few again and again.
class TIcuFormatters {
 public:
  // Runs when the thread ends. A thread that opened nothing returns early, so that ending it
  // neither loads ICU nor throws; a filled map means that Functions() has already succeeded.
  ~TIcuFormatters() {
    if (numbers_.empty() && dates_.empty()) return;
    const icu::TFunctions& f = icu::Functions();
    for (auto& [key, fmt] : numbers_) f.unum_close(fmt);
    for (auto& [key, fmt] : dates_) f.udat_close(fmt);
  }

  // The formatter returned belongs to the cache and is closed with it, so callers must not close
  // it.
  UNumberFormat* Number(const icu::TFunctions& f, const std::string& locale, int decimals,
                        std::string_view currency) {
    // The NUL characters keep the parts apart, so that different requests cannot run together into
    // one key.
    const std::string key = locale + '\0' + std::to_string(decimals) + '\0' + std::string(currency);
    auto found = numbers_.find(key);
    if (found != numbers_.end()) return found->second;
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* fmt = f.unum_open(currency.empty() ? UNUM_DECIMAL : UNUM_CURRENCY, nullptr, 0,
                                     locale.c_str(), nullptr, &status);
    if (U_FAILURE(status) || !fmt) throw Exception(Failed(f, "a number format", status));
    if (!currency.empty()) {
      // The locale decides the layout and this code the currency: "USD" under "de-DE" is written
      // the German way but in dollars. Without it ICU would take the locale's own currency.
      const std::u16string code = icu::ToUtf16(f, currency);
      f.unum_setTextAttribute(fmt, UNUM_CURRENCY_CODE, reinterpret_cast<const UChar*>(code.data()),
                              static_cast<int32_t>(code.size()), &status);
    }
    // ICU rounds halves to the even digit by default; with this, 0.125 to two places gives 0.13
    // and not 0.12.
    f.unum_setAttribute(fmt, UNUM_ROUNDING_MODE, UNUM_ROUND_HALFUP);
    if (decimals >= 0) {
      // Equal minimum and maximum both pad and round: with 2, "1.5" shows two places and "1.239"
      // becomes 1.24.
      f.unum_setAttribute(fmt, UNUM_MIN_FRACTION_DIGITS, decimals);
      f.unum_setAttribute(fmt, UNUM_MAX_FRACTION_DIGITS, decimals);
    } else if (currency.empty()) {
      // ICU's usual decimal pattern stops at three places and would round 1.23456 to 1.235. A
      // currency is left alone here, as it brings its own number of places.
      f.unum_setAttribute(fmt, UNUM_MAX_FRACTION_DIGITS, 2 * kMaxDecimals);
    }
    numbers_.emplace(key, fmt);
    return fmt;
  }

  UDateFormat* Date(const icu::TFunctions& f, const std::string& locale, int style,
                    std::string_view argument) {
    const std::string key = locale + '\0' + std::to_string(style) + '\0' + std::string(argument);
    auto found = dates_.find(key);
    if (found != dates_.end()) return found->second;
    UErrorCode status = U_ZERO_ERROR;
    // Indexed by style, so the order is that of the style numbers and a style must not exceed 3.
    static const UDateFormatStyle kStyles[] = {UDAT_SHORT, UDAT_MEDIUM, UDAT_LONG, UDAT_FULL};
    const std::u16string pattern = icu::ToUtf16(f, argument);
    // UDAT_NONE leaves out the time of day. UTC is fixed so that the machine's time zone cannot
    // move a date to the day before or after. A negative style selects the pattern instead.
    UDateFormat* fmt = style >= 0 ? f.udat_open(UDAT_NONE, kStyles[style], locale.c_str(), u"UTC",
                                                -1, nullptr, 0, &status)
                                  : f.udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.c_str(), u"UTC",
                                                -1, reinterpret_cast<const UChar*>(pattern.data()),
                                                static_cast<int32_t>(pattern.size()), &status);
    if (U_FAILURE(status) || !fmt) throw Exception(Failed(f, "a date format", status));
    dates_.emplace(key, fmt);
    return fmt;
  }

  static std::string Failed(const icu::TFunctions& f, const char* what, UErrorCode status) {
    return std::string("ICU cannot open ") + what + ": " + f.u_errorName(status);
  }

 private:
  std::map<std::string, UNumberFormat*> numbers_;
  std::map<std::string, UDateFormat*> dates_;
};

// One cache per thread, so the maps need no lock and no formatter is shared between threads.
TIcuFormatters& Formatters() {
  thread_local TIcuFormatters formatters;
  return formatters;
}

}  // namespace

std::string LocaleNumber(const std::string& locale, const std::string& digits, int decimals,
                         std::string_view currency) {
  const icu::TFunctions& f = icu::Functions();
  UNumberFormat* fmt = Formatters().Number(f, locale, decimals, currency);
  UChar buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  // The digits go to ICU as decimal text, not through a double, so long amounts keep their exact
  // value. A result too long for the buffer counts as a failure and throws.
  const int32_t n = f.unum_formatDecimal(fmt, digits.c_str(), static_cast<int32_t>(digits.size()),
                                         buffer, 256, nullptr, &status);
  if (U_FAILURE(status)) throw Exception(TIcuFormatters::Failed(f, "a number", status));
  return icu::ToUtf8(f, std::u16string_view(reinterpret_cast<const char16_t*>(buffer),
                                            static_cast<size_t>(std::min(n, 255))));
}

std::string LocaleDate(const std::string& locale, int style, std::string_view pattern,
                       double milliseconds) {
  const icu::TFunctions& f = icu::Functions();
  UDateFormat* fmt = Formatters().Date(f, locale, style, pattern);
  UChar buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  // The time is counted from the start of 1970: 86400000 with the pattern dd.MM.yyyy gives
  // 02.01.1970.
  const int32_t n = f.udat_format(fmt, milliseconds, buffer, 256, nullptr, &status);
  if (U_FAILURE(status)) throw Exception(TIcuFormatters::Failed(f, "a date", status));
  return icu::ToUtf8(f, std::u16string_view(reinterpret_cast<const char16_t*>(buffer),
                                            static_cast<size_t>(std::min(n, 255))));
}

std::string LocaleCase(std::string_view text, bool upper, const std::string& locale) {
  const icu::TFunctions& f = icu::Functions();
  const std::u16string in = icu::ToUtf16(f, text);
  // Changing case can lengthen text: the German sharp s becomes "SS", and some Greek letters with
  // accents become three units.
  std::u16string out(in.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  // ICU reads an empty locale as the root, whose rules suit no language in particular. The locale
  // matters for Turkish, say, where a small i becomes a dotted capital.
  const char* loc = locale == "C" ? "" : locale.c_str();
  auto fn = upper ? f.u_strToUpper : f.u_strToLower;
  const int32_t n =
      fn(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
         reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), loc, &status);
  // Unlike numbers and dates, a failed conversion does not throw: the text comes back as it was.
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(n));
  return icu::ToUtf8(f, out);
}

bool LocaleLibraryLoaded() { return icu::Loaded(); }

}  // namespace quillet
