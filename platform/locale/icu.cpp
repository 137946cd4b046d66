// Opens ICU's common and i18n libraries once per process, on first use.
#include <atomic>

#include "platform/base/dynload_private.h"
#include "platform/base/exceptions.h"
#include "platform/locale/icu_private.h"

namespace quillet::icu {

namespace {

// The # operator takes its argument unexpanded, so two steps are needed: with the headers of ICU
// 72 this gives "72", while a single step would give "U_ICU_VERSION_MAJOR_NUM".
#define QUILLET_ICU_TEXT2(x) #x
#define QUILLET_ICU_TEXT(x) QUILLET_ICU_TEXT2(x)

const char* const kCommonName = "libicuuc.so." QUILLET_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);
const char* const kI18nName = "libicui18n.so." QUILLET_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

std::atomic<bool> gLoaded{false};

// The argument is expanded first, so the versioned name ("unum_open_72") is looked up.
#define QUILLET_ICU_FIND(name) dynload::Find(handle, QUILLET_ICU_TEXT(name), table.name, reason);

// The lookup macro uses handle, table and reason by name, so these parameters must keep their
// names.
void FillCommon(void* handle, TFunctions& table, std::string& reason) {
  QUILLET_ICU_COMMON_FUNCTIONS(QUILLET_ICU_FIND)
}

void FillI18n(void* handle, TFunctions& table, std::string& reason) {
  QUILLET_ICU_I18N_FUNCTIONS(QUILLET_ICU_FIND)
}

#undef QUILLET_ICU_FIND

struct TBoth {
  TFunctions table;
  std::string error;
};

TBoth LoadBoth() {
  TBoth both;
  dynload::TLoaded<TFunctions> common = dynload::Load(kCommonName, FillCommon);
  if (!common.reason.empty()) {
    both.error = "Cannot load " + common.name + ": " + common.reason;
    return both;
  }
  // The i18n library fills the rest of the same table.
  dynload::TLoaded<TFunctions> i18n = dynload::Load(kI18nName, FillI18n);
  if (!i18n.reason.empty()) {
    both.error = "Cannot load " + i18n.name + ": " + i18n.reason;
    return both;
  }
  // Each load filled only its own functions. The i18n pointers are copied one by one because
  // assigning that table whole would overwrite the common ones.
  both.table = common.table;
#define QUILLET_ICU_COPY(name) both.table.name = i18n.table.name;
  QUILLET_ICU_I18N_FUNCTIONS(QUILLET_ICU_COPY)
#undef QUILLET_ICU_COPY
  return both;
}

}  // namespace

const TFunctions& Functions() {
  gLoaded = true;
  // Initialised once, while other threads wait. LoadBoth returns a failed load as text, since a
  // throw from the initialiser would make the next call load again.
  static const TBoth loaded = LoadBoth();
  if (!loaded.error.empty()) throw ELibraryLoadError(loaded.error);
  return loaded.table;
}

bool Loaded() { return gLoaded; }

std::u16string ToUtf16(const TFunctions& f, std::string_view utf8) {
  // No UTF-8 byte needs more than one UTF-16 unit (four bytes make a pair), so this always fits,
  // with one unit for the terminator. Malformed input gives an empty string.
  std::u16string out(utf8.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  f.u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                  utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return std::u16string();
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string ToUtf8(const TFunctions& f, std::u16string_view utf16) {
  // A unit needs at most three bytes, and a surrogate pair four for its two units.
  std::string out(utf16.size() * 3 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  f.u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length,
                reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                &status);
  if (U_FAILURE(status)) return std::string();
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace quillet::icu
