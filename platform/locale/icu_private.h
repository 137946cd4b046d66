// ICU, opened on first use for the locale formats of data-driven templates: a letter
// without them never loads it. The functions are looked up by the names of the ICU the
// build saw (ICU versions its symbols), in the libraries of that version.
#pragma once

#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <string>

namespace quillet::icu {

// The functions of libicuuc.
#define QUILLET_ICU_COMMON_FUNCTIONS(X) \
  X(u_errorName)                        \
  X(u_strFromUTF8)                      \
  X(u_strToLower)                       \
  X(u_strToUpper)                       \
  X(u_strToUTF8)

// The functions of libicui18n.
#define QUILLET_ICU_I18N_FUNCTIONS(X) \
  X(udat_close)                       \
  X(udat_format)                      \
  X(udat_open)                        \
  X(unum_close)                       \
  X(unum_formatDecimal)               \
  X(unum_open)                        \
  X(unum_setAttribute)                \
  X(unum_setTextAttribute)

#define QUILLET_ICU_POINTER(name) decltype(&::name) name = nullptr;

struct TFunctions {
  QUILLET_ICU_COMMON_FUNCTIONS(QUILLET_ICU_POINTER)
  QUILLET_ICU_I18N_FUNCTIONS(QUILLET_ICU_POINTER)
};

#undef QUILLET_ICU_POINTER

// ICU's functions, the libraries opened on the first call of the process (any thread).
// Raises ELibraryLoadError ("Cannot load libicui18n.so.72: <reason>") when one cannot be
// opened or lacks a function, on this and every later call.
const TFunctions& Functions();

// True once Functions() has been called in this process, whatever it gave.
bool Loaded();

// UTF-8 to UTF-16 and back through ICU.
std::u16string ToUtf16(const TFunctions& f, std::string_view utf8);
std::string ToUtf8(const TFunctions& f, std::u16string_view utf16);

}  // namespace quillet::icu
