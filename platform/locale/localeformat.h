// Numbers, currencies, dates and letter case as a locale ("de-CH", "fr-FR") writes them,
// through ICU, which the first call loads (a run that never asks does not). Raise
// ELibraryLoadError when ICU cannot be loaded and Exception when it refuses.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

/// `digits` in plain decimal ("-1234.50"), grouped and with the locale's separators;
/// `decimals` places (-1: those of `digits`, or the currency's), as an amount of
/// `currency` (an ISO 4217 code) when one is given.
std::string LocaleNumber(const std::string& locale, const std::string& digits, int decimals,
                         std::string_view currency);
/// A date (milliseconds since 1970, shown as UTC) in one of the locale's styles (0 short,
/// 1 medium, 2 long, 3 full) or, with `style` -1, by `pattern` (dd.MM.yyyy).
std::string LocaleDate(const std::string& locale, int style, std::string_view pattern,
                       double milliseconds);
/// UTF-8 text in capitals or small letters by the locale's rules ("C": the root's).
std::string LocaleCase(std::string_view text, bool upper, const std::string& locale);
/// True once a call has loaded (or tried to load) ICU in this process.
bool LocaleLibraryLoaded();

}  // namespace quillet
