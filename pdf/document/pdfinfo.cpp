/*
 * Reads and writes document dates and the catalog's view settings directly in the underlying PDF
 * dictionaries, so no second copy has to be kept in step. Dates pass through a fixed-width text
 * form, and enum settings through name tables indexed by the enum value. A missing or unrecognised
 * setting reads as a default, whereas a missing page tree throws. Viewer preferences sit in a
 * nested dictionary that is created only when a setter needs it.
 */
#include "pdf/document/pdfinfo.h"

#include <cstring>

#include "pdf/document/pdfdocument.h"
#include "platform/base/exceptions.h"

namespace quillet {

namespace {

// Position equals the TPdfPageLayout value, since the accessors cast between the two; reordering
// one without the other would change what documents mean.
constexpr const char* kPageLayoutNames[] = {"SinglePage", "OneColumn", "TwoColumnLeft",
                                            "TwoColumnRight"};
constexpr const char* kPageModeNames[] = {"UseNone", "UseOutlines", "UseThumbs", "FullScreen"};
constexpr const char* kViewerPreferenceKeys[] = {"HideToolbar", "HideMenubar",  "HideWindowUI",
                                                 "FitWindow",   "CenterWindow", "PrintScaling"};

// Returns -1 both for a missing entry and for a name outside the table, which lets callers apply
// one default to either case.
template <size_t N>
int NameIndex(const TPdfName* name, const char* const (&names)[N]) {
  if (!name) return -1;
  for (size_t i = 0; i < N; ++i)
    if (name->Value() == names[i]) return static_cast<int>(i);
  return -1;
}

// Sets the name in place when the entry is a name, else adds the entry.
void SetName(TPdfDictionary* d, std::string_view key, const char* value) {
  if (TPdfName* n = d->PdfNameByName(key))
    n->SetValue(value);
  else
    d->AddItem(key, value);
}

// The caller must make sure that from + count lies within the text, as only the characters are
// checked here.
int Digits(std::string_view s, size_t from, size_t count) {
  int v = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') throw EConvertError("Invalid argument to date encode");
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Fills the buffer from the right, so 7 at width 2 becomes "07"; digits beyond the width are
// dropped, and the width may not exceed the 8-byte buffer.
void Put(std::string& s, int v, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  s.append(buf, static_cast<size_t>(width));
}

}  // namespace

std::string PdfDateString(TDateTime DateTime) {
  const TDateTimeParts p = DecodeDateTime(DateTime);
  std::string s = "D:";
  Put(s, p.Year, 4);
  Put(s, p.Month, 2);
  Put(s, p.Day, 2);
  Put(s, p.Hour, 2);
  Put(s, p.Minute, 2);
  Put(s, p.Second, 2);
  s += 'Z';
  return s;
}

TDateTime PdfDateToDateTime(std::string_view Text) {
  // Two prefix characters plus 14 digits make 16, so "D:20240305140709Z" yields 2024, 3, 5, 14, 7,
  // 9. The prefix itself is not compared, and nothing after the seconds is read.
  if (Text.size() < 16) throw EConvertError("Invalid argument to date encode");
  return EncodeDateTime(Digits(Text, 2, 4), Digits(Text, 6, 2), Digits(Text, 8, 2),
                        Digits(Text, 10, 2), Digits(Text, 12, 2), Digits(Text, 14, 2));
}

// ---- TPdfInfo ----

namespace {
// A date of 0 stands for both an absent entry and text that fails to convert, so a malformed date
// does not stop the caller.
TDateTime ReadDate(const TPdfDictionary* d, std::string_view key) {
  const std::string text = d->PdfTextValueByName(key);
  if (text.empty()) return 0;
  try {
    return PdfDateToDateTime(text);
  } catch (const EConvertError&) {
    return 0;
  }
}
}  // namespace

TDateTime TPdfInfo::CreationDate() const { return ReadDate(Data(), "CreationDate"); }
void TPdfInfo::SetCreationDate(TDateTime Value) {
  Data()->AddItemText("CreationDate", PdfDateString(Value));
}
TDateTime TPdfInfo::ModDate() const { return ReadDate(Data(), "ModDate"); }
void TPdfInfo::SetModDate(TDateTime Value) { Data()->AddItemText("ModDate", PdfDateString(Value)); }

// ---- TPdfCatalog ----

TPdfPageLayout TPdfCatalog::PageLayout() const {
  const int i = NameIndex(Data()->PdfNameByName("PageLayout"), kPageLayoutNames);
  return i < 0 ? plSinglePage : static_cast<TPdfPageLayout>(i);
}

void TPdfCatalog::SetPageLayout(TPdfPageLayout Value) {
  SetName(Data(), "PageLayout", kPageLayoutNames[Value]);
}

TPdfPageMode TPdfCatalog::PageMode() const {
  const int i = NameIndex(Data()->PdfNameByName("PageMode"), kPageModeNames);
  return i < 0 ? pmUseNone : static_cast<TPdfPageMode>(i);
}

void TPdfCatalog::SetPageMode(TPdfPageMode Value) {
  SetName(Data(), "PageMode", kPageModeNames[Value]);
}

TPdfDictionary* TPdfCatalog::ViewerPreferencesDict(bool create) {
  TPdfDictionary* vp = Data()->PdfDictionaryByName("ViewerPreferences");
  if (!vp && create) {
    auto made = std::make_unique<TPdfDictionary>(Data()->ObjectMgr());
    // The pointer is taken before the move, which leaves the unique_ptr empty.
    vp = made.get();
    Data()->AddItem("ViewerPreferences", std::move(made));
  }
  return vp;
}

TPdfPageMode TPdfCatalog::NonFullScreenPageMode() const {
  TPdfDictionary* vp = Data()->PdfDictionaryByName("ViewerPreferences");
  if (!vp) return pmUseNone;
  const int i = NameIndex(vp->PdfNameByName("NonFullScreenPageMode"), kPageModeNames);
  return i < 0 ? pmUseNone : static_cast<TPdfPageMode>(i);
}

void TPdfCatalog::SetNonFullScreenPageMode(TPdfPageMode Value) {
  TPdfDictionary* vp = ViewerPreferencesDict(true);
  // Only these two modes are stored; any other removes the entry, which then reads back as
  // pmUseNone.
  if (Value == pmUseOutlines || Value == pmUseThumbs)
    SetName(vp, "NonFullScreenPageMode", kPageModeNames[Value]);
  else
    vp->RemoveItem("NonFullScreenPageMode");
}

TPdfViewerPreferences TPdfCatalog::ViewerPreference() const {
  TPdfViewerPreferences result;
  TPdfDictionary* vp = Data()->PdfDictionaryByName("ViewerPreferences");
  if (!vp) return result;
  for (int i = vpHideToolbar; i <= vpEnforcePrintScaling; ++i)
    if (vp->ValueByName(kViewerPreferenceKeys[i]))
      result.Include(static_cast<TPdfViewerPreference>(i));
  return result;
}

void TPdfCatalog::SetViewerPreference(const TPdfViewerPreferences& Value) {
  // An empty set does not create a dictionary, but an existing one is still cleared of its flags
  // below.
  TPdfDictionary* vp = ViewerPreferencesDict(!Value.Empty());
  if (!vp) return;
  for (int i = vpHideToolbar; i <= vpEnforcePrintScaling; ++i) {
    const auto v = static_cast<TPdfViewerPreference>(i);
    // A cleared flag is removed rather than written as false, because ViewerPreference tests only
    // whether the key is present.
    if (!Value.Contains(v))
      vp->RemoveItem(kViewerPreferenceKeys[i]);
    else if (v == vpEnforcePrintScaling)
      vp->AddItem(kViewerPreferenceKeys[i], "None");
    else
      vp->AddItem(kViewerPreferenceKeys[i], std::make_unique<TPdfBoolean>(true));
  }
  // Enforce names PrintScaling only when the loop has just written that key, so the two entries
  // appear and disappear together.
  if (Value.Contains(vpEnforcePrintScaling)) {
    vp->AddItem("Enforce", TPdfArray::CreateNames(nullptr, {"PrintScaling"}));
    if (FOwner) FOwner->fFileFormat = pdf16;
  } else {
    vp->RemoveItem("Enforce");
  }
}

TPdfDictionary* TPdfCatalog::Pages() const {
  TPdfDictionary* pages = Data()->PdfDictionaryByName("Pages");
  if (!pages) throw EPdfInvalidOperation("GetPages");
  return pages;
}

void TPdfCatalog::SetPages(TPdfDictionary* Value) {
  // A null or a dictionary of another type is ignored without an error, leaving the current page
  // tree in place.
  if (Value && Value->TypeOf() == "Pages") Data()->AddItem("Pages", Value);
}

}  // namespace quillet
