// Text of the template between its two forms: the UTF-8 of content.xml (and of the
// replacement values and the miss list) and the document's code page, in which the flow
// measures and draws its words.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/codepage.h"

namespace quillet {

// True when every byte is below 0x80: the same text in UTF-8 and in any code page.
bool IsAsciiText(std::string_view s);

// UTF-8 to code-page bytes. A character the code page cannot hold becomes "?"; a byte
// that starts no valid UTF-8 sequence is taken as a code-page byte of its own, so that
// text stored in the code page itself comes through unchanged.
std::string Utf8ToCodePageText(int codePage, std::string_view s);
// The same, telling in `exact` whether every character had a byte of the code page (no
// "?" stands in for one).
std::string Utf8ToCodePageText(int codePage, std::string_view s, bool& exact);
// Code-page bytes to UTF-8.
RawUtf8 CodePageTextToUtf8(int codePage, std::string_view s);

}  // namespace quillet
