// The formats of a placeholder, after its bars: %%amount|number:2%%, %%date|date:long%%,
// %%name|upper%%, %%items|count%%, %%note|default:none%%. Locales other than "C" go
// through ICU, loaded on first use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/exceptions.h"
#include "template/data/datavalue.h"

namespace quillet {

/// A value that a format cannot take ("number" of a word); the letter fails, not the merge.
class EDataValueError : public Exception {
 public:
  using Exception::Exception;
};

/// The names of the formats, for messages: "number, currency, date, upper, lower, count,
/// default".
const char* FormatNames();

/// Empty when every format of `formats` (the text after the key's first bar, formats
/// separated by bars) exists and is well written; else why not.
std::string CheckFormats(std::string_view formats);

/// The text of `value` (none: missing) after `formats`, for `locale` ("C", "de-CH", ...);
/// none when the result is a missing value (no value and no default). Raises
/// EDataValueError naming `key` when a value is of the wrong kind.
std::optional<std::string> ApplyFormats(const TDataValue* value, std::string_view formats,
                                        const std::string& locale, std::string_view key);

/// The plain text of a scalar as a placeholder shows it (none for a missing value, an
/// object or an array).
std::optional<std::string> PlainText(const TDataValue* value);

/// A number as the data writes it ("1234.5", "-3e2") rounded half away from zero to
/// `decimals` places, in plain digits ("1234.50"); none when it is not a number.
std::optional<std::string> RoundDecimal(std::string_view number, int decimals);

}  // namespace quillet
