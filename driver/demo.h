// The demonstration run of the quillet program: its fixed replacement table and the
// console report of the placeholders that had no value.
#pragma once

#include <ostream>

#include "template/kxdocument.h"

namespace quillet {

// The demonstration record of the offer letter, in the order it is set.
inline constexpr const char* kDemoReplacements[][2] = {
    {"salutation", "Dr"},
    {"firstname", "Arlen"},
    {"surname", "Vossberg"},
    {"employeeid", "123345"},
    {"dobmmddyy", "090266"},
    {"street", "41 Larchmont Road"},
    {"city", "Eastholm"},
    {"province", "Northvale"},
    {"country", "Freeland"},
    {"postalcode", "K7Q 2B9"},
    {"startdatemmddyyyy", "09232020"},
    {"chairdirector", "Marit Olsby"},
    {"salary", "$100,000"},
    {"dutiesdescription", "Fun job"},
};

// Empties the document's replacement list and sets the demonstration rows.
inline void FillDemoReplacements(TKXPDFDocument& document) {
  document.replacements().Clear();
  for (const auto& row : kDemoReplacements) document.replacements().SetValue(row[0], row[1]);
}

// Writes "No concerns", or the misses in the order the layout met them.
inline void ReportMissingReplacements(const TKXPDFDocument& document, std::ostream& out) {
  if (document.replacementserror().empty()) {
    out << "No concerns\n";
    return;
  }
  out << "The following replacements were empty or missing:\n";
  for (const auto& miss : document.replacementserror()) out << "   " << miss << '\n';
}

// Writes the pictures of the template that the letter lacks, when there are any.
inline void ReportSkippedPictures(const TKXPDFDocument& document, std::ostream& out) {
  if (document.picturesskipped().empty()) return;
  out << "The following pictures could not be drawn:\n";
  for (const auto& picture : document.picturesskipped()) out << "   " << picture << '\n';
}

}  // namespace quillet
