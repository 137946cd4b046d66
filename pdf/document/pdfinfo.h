// Typed access to the document information dictionary and the catalog, and the PDF date
// strings they use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pdf/objects/pdfwrapper.h"
#include "platform/base/datetime.h"

namespace quillet {

class TPdfDestination;
class TPdfDocument;

/// "D:YYYYMMDDhhmmssZ" (17 characters) of a date-time, milliseconds dropped.
std::string PdfDateString(TDateTime DateTime);
/// Reads at least "D:YYYYMMDDhhmmss"; raises EConvertError "Invalid argument to date
/// encode" for a shorter text or an invalid date or time.
TDateTime PdfDateToDateTime(std::string_view Text);

class TPdfInfo : public TPdfDictionaryWrapper {
 public:
  /// Stored as text strings: WinAnsi literals or UTF-16 hex. Empty when absent.
  std::u16string Title() const { return Data()->PdfTextStringValueByName("Title"); }
  void SetTitle(std::u16string_view Value) { Data()->AddItemTextString("Title", Value); }
  std::u16string Author() const { return Data()->PdfTextStringValueByName("Author"); }
  void SetAuthor(std::u16string_view Value) { Data()->AddItemTextString("Author", Value); }
  std::u16string Subject() const { return Data()->PdfTextStringValueByName("Subject"); }
  void SetSubject(std::u16string_view Value) { Data()->AddItemTextString("Subject", Value); }
  std::u16string Keywords() const { return Data()->PdfTextStringValueByName("Keywords"); }
  void SetKeywords(std::u16string_view Value) { Data()->AddItemTextString("Keywords", Value); }
  std::u16string Creator() const { return Data()->PdfTextStringValueByName("Creator"); }
  void SetCreator(std::u16string_view Value) { Data()->AddItemTextString("Creator", Value); }
  /// 0 when absent or unreadable.
  TDateTime CreationDate() const;
  void SetCreationDate(TDateTime Value);
  TDateTime ModDate() const;
  void SetModDate(TDateTime Value);
};

enum TPdfPageLayout { plSinglePage, plOneColumn, plTwoColumnLeft, plTwoColumnRight };
enum TPdfPageMode { pmUseNone, pmUseOutlines, pmUseThumbs, pmFullScreen };
enum TPdfViewerPreference {
  vpHideToolbar,
  vpHideMenubar,
  vpHideWindowUI,
  vpFitWindow,
  vpCenterWindow,
  vpEnforcePrintScaling
};

/// A set of viewer preferences.
class TPdfViewerPreferences {
 public:
  TPdfViewerPreferences() = default;
  TPdfViewerPreferences(std::initializer_list<TPdfViewerPreference> values) {
    for (const auto v : values) Include(v);
  }
  bool Contains(TPdfViewerPreference v) const { return bits_ >> v & 1; }
  void Include(TPdfViewerPreference v) { bits_ = static_cast<uint8_t>(bits_ | 1u << v); }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TPdfViewerPreferences& o) const { return bits_ == o.bits_; }

 private:
  uint8_t bits_ = 0;
};

class TPdfCatalog : public TPdfDictionaryWrapper {
 public:
  TPdfPageLayout PageLayout() const;
  void SetPageLayout(TPdfPageLayout Value);
  TPdfPageMode PageMode() const;
  void SetPageMode(TPdfPageMode Value);
  TPdfPageMode NonFullScreenPageMode() const;
  void SetNonFullScreenPageMode(TPdfPageMode Value);
  TPdfViewerPreferences ViewerPreference() const;
  /// vpEnforcePrintScaling raises the owner document to PDF 1.6.
  void SetViewerPreference(const TPdfViewerPreferences& Value);
  /// Raises EPdfInvalidOperation "GetPages" when the catalog has no /Pages.
  TPdfDictionary* Pages() const;
  /// Only a dictionary whose /Type is Pages is taken.
  void SetPages(TPdfDictionary* Value);
  TPdfDestination* OpenAction() const { return FOpenAction; }
  void SetOpenAction(TPdfDestination* Value) { FOpenAction = Value; }
  /// Writes or removes /OpenAction; called at the start of every save.
  void SaveOpenAction();
  /// The document whose version the viewer preferences can raise.
  TPdfDocument* Owner() const { return FOwner; }
  void SetOwner(TPdfDocument* Value) { FOwner = Value; }

 private:
  TPdfDestination* FOpenAction = nullptr;
  TPdfDocument* FOwner = nullptr;

  TPdfDictionary* ViewerPreferencesDict(bool create);
};

}  // namespace quillet
